import { Check, FileText, Image as ImageIcon, Type, Undo2, Video } from 'lucide-react';
import { Button, Input, mergeClassNames } from '@/ui';
import { useProjectStore } from '@/state/project-store';
import type { MediaType } from '@/project/types';
import { missingRequiredLabels, type PlaceholderReplacementValue, type ReplacementValues } from './project-template-apply';

export interface EditorPlaceholder {
  id: string;
  type: string;
  label: string;
  description?: string;
  required?: boolean;
  defaultValue?: unknown;
  constraints?: { maxLength?: number; mediaTypes?: string[] };
}

export interface EditorTemplate {
  id: string;
  name: string;
  placeholders: EditorPlaceholder[];
}

export interface PlaceholderEditorProps {
  placeholder: EditorPlaceholder;
  value: PlaceholderReplacementValue | undefined;
  onChange: (replacement: PlaceholderReplacementValue) => void;
  onClear: () => void;
}

function FieldLabel({ icon: Icon, placeholder }: { icon: typeof Type; placeholder: EditorPlaceholder }) {
  return (
    <span className="inline-flex items-center gap-1.5 text-sm font-medium text-text-primary">
      <Icon size={14} className="text-text-muted" />
      {placeholder.label}
      {placeholder.required && <span className="text-[#f87171]">*</span>}
    </span>
  );
}

/** The label row of a text field, with a reset button once the value differs from the default, and the description. */
function ResettableFieldHeader({ icon, placeholder, changed, onClear }: { icon: typeof Type; placeholder: EditorPlaceholder; changed: boolean; onClear: () => void }) {
  return (
    <>
      <div className="flex items-center justify-between">
        <FieldLabel icon={icon} placeholder={placeholder} />
        {changed && (
          <button type="button" className="inline-flex items-center gap-1 text-xs text-text-muted hover:text-text-primary" onClick={onClear}>
            <Undo2 size={12} />
            Reset to default
          </button>
        )}
      </div>
      {placeholder.description && <p className="text-xs text-text-muted">{placeholder.description}</p>}
    </>
  );
}

export function TextPlaceholderEditor({ placeholder, value, onChange, onClear }: PlaceholderEditorProps) {
  const defaultText = typeof placeholder.defaultValue === 'string' ? placeholder.defaultValue : '';
  const text = value !== undefined ? String(value.value ?? '') : defaultText;
  const max = placeholder.constraints?.maxLength ?? 500;
  const rows = Math.min(4, Math.ceil((text.length || 20) / 40));
  const changed = value !== undefined && value.value !== placeholder.defaultValue;
  return (
    <div className="flex flex-col gap-1.5">
      <ResettableFieldHeader icon={Type} placeholder={placeholder} changed={changed} onClear={onClear} />
      <textarea
        rows={rows}
        maxLength={max}
        value={text}
        placeholder={defaultText || 'Enter text...'}
        onChange={(event) => onChange({ type: 'text', value: event.target.value })}
        className="w-full resize-none rounded-md border border-input bg-background px-3 py-2 text-sm text-text-primary placeholder:text-text-muted"
      />
      <span className="text-right text-[10px] text-text-muted">
        {text.length} / {max} characters
      </span>
    </div>
  );
}

export function SubtitlePlaceholderEditor({ placeholder, value, onChange, onClear }: PlaceholderEditorProps) {
  const defaultText = typeof placeholder.defaultValue === 'string' ? placeholder.defaultValue : '';
  const text = value !== undefined ? String(value.value ?? '') : defaultText;
  const changed = value !== undefined && value.value !== placeholder.defaultValue;
  return (
    <div className="flex flex-col gap-1.5">
      <ResettableFieldHeader icon={FileText} placeholder={placeholder} changed={changed} onClear={onClear} />
      <Input
        value={text}
        maxLength={placeholder.constraints?.maxLength ?? 500}
        placeholder={defaultText || 'Enter subtitle text...'}
        onChange={(event) => onChange({ type: 'subtitle', value: event.target.value })}
      />
    </div>
  );
}

export function MediaPlaceholderEditor({ placeholder, value, onChange, onClear }: PlaceholderEditorProps) {
  const items = useProjectStore((state) => state.project.mediaLibrary.items);
  const allowed = (placeholder.constraints?.mediaTypes as MediaType[] | undefined) ?? ['video', 'image'];
  const offered = items.filter((item) => allowed.includes(item.type));
  const chosen = value?.type === 'media' ? value.value : undefined;
  return (
    <div className="flex flex-col gap-1.5">
      <div className="flex items-center justify-between">
        <FieldLabel icon={allowed.includes('video') ? Video : ImageIcon} placeholder={placeholder} />
        {value !== undefined && (
          <button type="button" className="inline-flex items-center gap-1 text-xs text-text-muted hover:text-text-primary" onClick={onClear}>
            <Undo2 size={12} />
            Reset
          </button>
        )}
      </div>
      {placeholder.description && <p className="text-xs text-text-muted">{placeholder.description}</p>}
      {offered.length === 0 ? (
        <div className="rounded-md border border-dashed border-border p-3 text-center">
          <p className="text-xs text-text-secondary">No media available</p>
          <p className="text-[11px] text-text-muted">Import media to use here</p>
        </div>
      ) : (
        <div className="grid grid-cols-3 gap-2">
          {offered.map((item) => {
            const selected = chosen === item.id;
            const KindIcon = item.type === 'video' ? Video : ImageIcon;
            return (
              <button
                key={item.id}
                type="button"
                title={item.name}
                onClick={() => onChange({ type: 'media', value: item.id })}
                className={mergeClassNames(
                  'relative flex aspect-video items-center justify-center overflow-hidden rounded-md border bg-background-tertiary',
                  selected ? 'border-primary ring-1 ring-primary' : 'border-border hover:border-border-hover',
                )}
              >
                {item.thumbnailUrl ? <img src={item.thumbnailUrl} alt={item.name} className="h-full w-full object-cover" /> : <KindIcon size={16} className="text-text-muted" />}
                {selected && (
                  <span className="absolute right-1 top-1 flex h-4 w-4 items-center justify-center rounded-full bg-primary text-white">
                    <Check size={10} />
                  </span>
                )}
              </button>
            );
          })}
        </div>
      )}
    </div>
  );
}

export interface TemplateVariablesEditorProps {
  template: EditorTemplate | null;
  values: ReplacementValues;
  onChange: (values: ReplacementValues) => void;
  onApply?: () => void;
}

export function TemplateVariablesEditor({ template, values, onChange, onApply }: TemplateVariablesEditorProps) {
  if (!template) return <p className="text-sm text-text-muted">Select a template to edit variables</p>;
  const missing = missingRequiredLabels(template.placeholders, values);
  const set = (id: string, replacement: PlaceholderReplacementValue) => onChange({ ...values, [id]: replacement });
  const clear = (id: string) => {
    const next = { ...values };
    delete next[id];
    onChange(next);
  };
  return (
    <div className="flex flex-col gap-4">
      <div className="flex items-center justify-between">
        <h3 className="text-sm font-semibold text-text-primary">
          Template Variables <span className="text-text-muted">({template.placeholders.length})</span>
        </h3>
        {Object.keys(values).length > 0 && (
          <Button variant="ghost" size="sm" onClick={() => onChange({})}>
            Reset All
          </Button>
        )}
      </div>
      {template.placeholders.length === 0 ? (
        <p className="text-sm text-text-muted">This template has no editable variables</p>
      ) : (
        template.placeholders.map((placeholder) => {
          const props: PlaceholderEditorProps = {
            placeholder,
            value: values[placeholder.id],
            onChange: (replacement) => set(placeholder.id, replacement),
            onClear: () => clear(placeholder.id),
          };
          return (
            <div key={placeholder.id} className="rounded-lg border border-border bg-background-secondary p-3">
              {placeholder.type === 'text' && <TextPlaceholderEditor {...props} />}
              {placeholder.type === 'media' && <MediaPlaceholderEditor {...props} />}
              {placeholder.type === 'subtitle' && <SubtitlePlaceholderEditor {...props} />}
            </div>
          );
        })
      )}
      {missing.length > 0 && <p className="text-xs text-[#f87171]">Fill in required fields: {missing.join(', ')}</p>}
      {onApply && (
        <Button disabled={missing.length > 0} onClick={onApply}>
          Apply Template
        </Button>
      )}
    </div>
  );
}
