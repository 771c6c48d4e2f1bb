import { useState } from 'react';
import { ChevronRight, Clock, Layers, Play } from 'lucide-react';
import { Button, Collapsible, CollapsibleContent, CollapsibleTrigger, Dialog, DialogContent, DialogDescription, DialogTitle, mergeClassNames } from '@/ui';
import { formatTemplateLength, type WelcomeTemplate } from './welcome-templates-model';
import { TemplatePlaceholderField } from './TemplatePlaceholderField';
import { applyWelcomeTemplate, type PlaceholderValues } from './welcome-template-apply';

export interface TemplateCustomizeDialogProps {
  template: WelcomeTemplate;
  onClose: () => void;
  onApply: () => void;
}

export function TemplateCustomizeDialog({ template, onClose, onApply }: TemplateCustomizeDialogProps) {
  const [values, setValues] = useState<PlaceholderValues>({});
  const [applying, setApplying] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [advancedOpen, setAdvancedOpen] = useState(false);
  const basic = template.placeholders.filter((placeholder) => !placeholder.uiHints?.advanced);
  const advanced = template.placeholders.filter((placeholder) => placeholder.uiHints?.advanced);

  const apply = async () => {
    setApplying(true);
    setError(null);
    try {
      const message = await applyWelcomeTemplate(template, values);
      if (message) {
        setError(message);
        setApplying(false);
        return;
      }
      setApplying(false);
      onApply();
    } catch (failure) {
      setError(failure instanceof Error && failure.message ? failure.message : 'Failed to apply template');
      setApplying(false);
    }
  };

  const field = (placeholder: (typeof template.placeholders)[number]) => (
    <TemplatePlaceholderField
      key={placeholder.id}
      placeholder={placeholder}
      value={values[placeholder.id]?.value}
      onChange={(value) => setValues((current) => ({ ...current, [placeholder.id]: { type: placeholder.type, value } }))}
    />
  );

  return (
    <Dialog open onOpenChange={(open) => !open && onClose()}>
      <DialogContent className="flex max-h-[90vh] max-w-3xl flex-col gap-0 overflow-hidden bg-background-secondary p-0">
        <div className="border-b border-border p-5">
          <DialogTitle className="text-lg font-semibold">{template.name}</DialogTitle>
          <DialogDescription className="mt-1 flex items-center gap-3 text-xs text-text-muted">
            <span className="inline-flex items-center gap-1">
              <Clock size={12} />
              {formatTemplateLength(template.timeline.duration)}
            </span>
            <span className="inline-flex items-center gap-1">
              <Layers size={12} />
              {template.placeholders.length} editable fields
            </span>
          </DialogDescription>
        </div>
        <div className="grid min-h-0 flex-1 gap-6 overflow-y-auto p-5 md:grid-cols-2">
          <div className="flex flex-col gap-4">
            <div className="flex aspect-video items-center justify-center overflow-hidden rounded-lg" style={template.thumbnailUrl ? undefined : { background: 'linear-gradient(to bottom right, color-mix(in oklab, var(--color-primary) 20%, transparent), #10b98133)' }}>
              {template.thumbnailUrl ? <img src={template.thumbnailUrl} alt="" className="h-full w-full object-cover" /> : <Play size={40} className="text-text-primary/60" />}
            </div>
            {template.description && <p className="text-sm text-text-secondary">{template.description}</p>}
            {template.scenes && template.scenes.length > 0 && (
              <div>
                <div className="mb-2 text-xs font-medium uppercase text-text-muted">Scenes</div>
                <div className="flex flex-wrap gap-2">
                  {template.scenes.map((scene) => (
                    <span key={scene.id} className="inline-flex items-center gap-1.5 rounded bg-background-tertiary px-2 py-1 text-xs text-text-secondary">
                      <span className="h-2 w-2 rounded-full" style={{ background: scene.color ?? '#22c55e' }} />
                      {scene.label} ({formatTemplateLength(scene.endTime - scene.startTime)})
                    </span>
                  ))}
                </div>
              </div>
            )}
          </div>
          <div className="flex flex-col gap-4">
            <h3 className="text-sm font-semibold text-text-primary">Customize Template</h3>
            {basic.map(field)}
            {advanced.length > 0 && (
              <Collapsible open={advancedOpen} onOpenChange={setAdvancedOpen}>
                <CollapsibleTrigger className="inline-flex items-center gap-1 text-sm text-text-secondary hover:text-text-primary">
                  <ChevronRight size={12} className={mergeClassNames('transition-transform', advancedOpen && 'rotate-90')} />
                  Advanced Options ({advanced.length})
                </CollapsibleTrigger>
                <CollapsibleContent>
                  <div className="mt-3 flex flex-col gap-4 border-l border-border pl-4">{advanced.map(field)}</div>
                </CollapsibleContent>
              </Collapsible>
            )}
            {error && <div className="rounded-lg border border-[#ef4444]/30 bg-[#ef4444]/10 p-3 text-sm text-[#f87171]">{error}</div>}
          </div>
        </div>
        <div className="flex justify-end gap-3 border-t border-border p-5">
          <Button variant="ghost" onClick={onClose}>
            Cancel
          </Button>
          <Button disabled={applying} onClick={() => void apply()} className="shadow-[0_0_20px_var(--accent-glow)]">
            {applying ? (
              <>
                <span className="h-4 w-4 animate-spin rounded-full border-2 border-white/40 border-t-white" />
                Applying...
              </>
            ) : (
              <>
                Use Template
                <ChevronRight size={16} />
              </>
            )}
          </Button>
        </div>
      </DialogContent>
    </Dialog>
  );
}
