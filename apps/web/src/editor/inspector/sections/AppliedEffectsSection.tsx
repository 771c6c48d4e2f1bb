/** What has been applied to a media clip: its recipe applications (edit, reset, update, remove) and its own video effects. */
import { useState } from 'react';
import { Pencil, Sparkles, Trash2, WandSparkles } from 'lucide-react';
import { mergeClassNames, Switch, toast } from '@/ui';
import { useProjectStore } from '@/state/project-store';
import { getEditingTemplateDefaultControlValues } from '@/services/templates/editing-resolver';
import type { EditingTemplate, EditingTemplateControlValue, EditingTemplateControlValues } from '@/services/templates/editing-types';

type Values = EditingTemplateControlValues;

/** A recipe's values: the edited ones, else the template's defaults overlaid with the stored plain values. */
export function effectiveRecipeValues(template: EditingTemplate, stored: Record<string, unknown>, edited: Values | undefined): Values {
  if (edited) return edited;
  const plain = Object.fromEntries(Object.entries(stored).filter(([, v]) => ['string', 'number', 'boolean'].includes(typeof v))) as Values;
  return { ...getEditingTemplateDefaultControlValues(template), ...plain };
}

export const categoryLabel = (category: string | undefined) => (category ? category.replaceAll('-', ' ') : 'recipe');

function RecipeControlsEditor({ template, values, onChange }: { template: EditingTemplate; values: Values; onChange(id: string, value: EditingTemplateControlValue): void }) {
  return (
    <div className="flex flex-col gap-1.5">
      {(template.controls ?? []).map((control) => {
        const value = values[control.id] ?? control.defaultValue;
        return (
          <label key={control.id} className="flex flex-col gap-0.5">
            <span className="text-[10px] text-text-secondary">{control.label}</span>
            {control.type === 'number' ? (
              <span className="flex items-center gap-1">
                <input type="range" aria-label={control.label} min={control.min ?? 0} max={control.max ?? 100} step={control.step ?? 1} value={Number(value)} onChange={(e) => onChange(control.id, Number(e.target.value))} className="flex-1" />
                <span>{String(value)}</span>
              </span>
            ) : control.type === 'toggle' ? (
              <Switch checked={value === true} onCheckedChange={(on) => onChange(control.id, on)} aria-label={control.label} />
            ) : control.type === 'select' ? (
              <select
                aria-label={control.label}
                value={(control.options ?? []).some((o) => o.value === value) ? String(value) : String(control.options?.[0]?.value ?? '')}
                onChange={(e) => onChange(control.id, control.options?.find((o) => String(o.value) === e.target.value)?.value ?? e.target.value)}
                className="rounded border border-border bg-background-tertiary"
              >
                {(control.options ?? []).map((o) => (
                  <option key={String(o.value)} value={String(o.value)}>
                    {o.label}
                  </option>
                ))}
              </select>
            ) : control.type === 'color' ? (
              <span className="flex gap-1">
                <input type="color" aria-label={control.label} value={String(value)} onChange={(e) => onChange(control.id, e.target.value)} />
                <input value={String(value)} onChange={(e) => onChange(control.id, e.target.value)} className="flex-1 rounded border border-border bg-background-tertiary px-1" />
              </span>
            ) : (
              <input aria-label={control.label} value={String(value)} onChange={(e) => onChange(control.id, e.target.value)} className="rounded border border-border bg-background-tertiary px-1" />
            )}
          </label>
        );
      })}
    </div>
  );
}

export function AppliedEffectsSection({ clipId }: { clipId: string }) {
  const clip = useProjectStore((state) => state.getClip(clipId));
  const [expanded, setExpanded] = useState<string | null>(null);
  const [edited, setEdited] = useState<Record<string, Values>>({});
  if (!clip) return null;
  const store = useProjectStore.getState;
  const recipes = clip.metadata?.appliedTemplates ?? [];
  const plain = clip.effects.filter((effect) => !effect.metadata?.templateSource);
  const forget = (applicationId: string) => {
    const next = { ...edited };
    delete next[applicationId];
    setEdited(next);
  };

  return (
    <div className="flex flex-col gap-1 text-[11px]" data-testid="applied-effects-section">
      {recipes.map((recipe) => {
        const template = store().getEditingTemplate(recipe.templateId);
        const hasControls = !!template && (template.controls?.length ?? 0) > 0;
        const open = expanded === recipe.applicationId && !!template;
        const values = template ? effectiveRecipeValues(template, recipe.controlValues, edited[recipe.applicationId]) : {};
        return (
          <div key={recipe.applicationId} className="rounded border border-border p-1.5" data-testid="applied-recipe">
            <div className="flex items-center gap-1">
              <Sparkles size={12} aria-hidden />
              <div className="min-w-0 flex-1">
                <div className="truncate font-medium">{recipe.name}</div>
                <div className="text-[10px] capitalize text-text-muted">{categoryLabel(recipe.category)}</div>
              </div>
              {hasControls && (
                <button
                  type="button"
                  aria-pressed={open}
                  onClick={() => {
                    if (open) setExpanded(null);
                    else {
                      setExpanded(recipe.applicationId);
                      if (template && !edited[recipe.applicationId]) setEdited({ ...edited, [recipe.applicationId]: effectiveRecipeValues(template, recipe.controlValues, undefined) });
                    }
                  }}
                  className={mergeClassNames('flex items-center gap-0.5 rounded px-1', open && 'bg-primary/20 text-primary')}
                >
                  <Pencil size={10} aria-hidden />
                  Edit
                </button>
              )}
              <button
                type="button"
                title="Remove recipe"
                onClick={() => {
                  if (!store().removeEditingTemplateApplication(clipId, recipe.applicationId)) {
                    toast.error('Could not remove recipe', 'The recipe could not be removed from this clip.');
                    return;
                  }
                  forget(recipe.applicationId);
                  if (expanded === recipe.applicationId) setExpanded(null);
                }}
                className="rounded p-0.5 hover:bg-white/10"
              >
                <Trash2 size={12} aria-hidden />
              </button>
            </div>
            {open && template && (
              <div className="mt-1 flex flex-col gap-1">
                <RecipeControlsEditor template={template} values={values} onChange={(id, value) => setEdited({ ...edited, [recipe.applicationId]: { ...values, [id]: value } })} />
                <div className="flex gap-1">
                  <button type="button" onClick={() => setEdited({ ...edited, [recipe.applicationId]: effectiveRecipeValues(template, recipe.controlValues, undefined) })} className="flex-1 rounded border border-border px-1">
                    Reset
                  </button>
                  <button type="button" onClick={() => store().updateEditingTemplateApplication(clipId, recipe.applicationId, values)} className="flex-1 rounded bg-primary px-1 text-white">
                    Update
                  </button>
                </div>
              </div>
            )}
          </div>
        );
      })}
      {plain.map((effect) => (
        <div key={effect.id} className="flex items-center gap-1 rounded border border-border p-1.5" data-testid="applied-effect">
          <WandSparkles size={12} aria-hidden />
          <span className="flex-1 capitalize">{effect.type.replaceAll('-', ' ')}</span>
          <span className={effect.enabled !== false ? 'text-green-400' : 'text-text-muted'}>{effect.enabled !== false ? 'On' : 'Off'}</span>
        </div>
      ))}
    </div>
  );
}
