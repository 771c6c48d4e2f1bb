/**
 * What has been applied to a media clip: its recipe applications (edit, reset, update, remove) and
 * its own video effects. The edit state and the recipe handlers are the inspector's.
 */
import { Pencil, Sparkles, Trash2, WandSparkles } from 'lucide-react';
import { mergeClassNames, toast } from '@/ui';
import { useProjectStore } from '@/state/project-store';
import { EditingTemplateControls } from '@/editor/assets/EditingTemplateControls';
import { effectiveRecipeValues, type RecipeControls } from '../recipe-controls';

export const categoryLabel = (category: string | undefined) => (category ? category.replaceAll('-', ' ') : 'recipe');

export function AppliedEffectsSection({ clipId, recipes }: { clipId: string; recipes: RecipeControls }) {
  const clip = useProjectStore((state) => state.getClip(clipId));
  if (!clip) return null;
  const { expandedRecipeApplicationId: expanded, recipeControlValues: edited } = recipes;
  const applications = clip.metadata?.appliedTemplates ?? [];
  const plain = clip.effects.filter((effect) => !effect.metadata?.templateSource);

  const remove = (applicationId: string) => {
    if (!recipes.removeEditingTemplateApplication(clipId, applicationId)) {
      toast.error('Could not remove recipe', 'The recipe could not be removed from this clip.');
      return;
    }
    recipes.setRecipeControlValues((current) => {
      const next = { ...current };
      delete next[applicationId];
      return next;
    });
    if (expanded === applicationId) recipes.setExpandedRecipeApplicationId(null);
  };

  return (
    <div className="flex flex-col gap-1 text-[11px]" data-testid="applied-effects-section">
      {applications.map((recipe) => {
        const { applicationId, templateId, controlValues } = recipe;
        const template = recipes.getEditingTemplate(templateId);
        const hasControls = !!template && (template.controls?.length ?? 0) > 0;
        const open = expanded === applicationId && !!template && !!edited[applicationId];
        return (
          <div key={applicationId} className="rounded border border-border p-1.5" data-testid="applied-recipe">
            <div className="flex items-center gap-1">
              <Sparkles size={12} aria-hidden />
              <div className="min-w-0 flex-1">
                <div className="truncate font-medium">{recipe.name}</div>
                <div className="text-[10px] capitalize text-text-muted">{categoryLabel(recipe.category)}</div>
              </div>
              {hasControls && (
                <button
                  type="button"
                  aria-pressed={expanded === applicationId}
                  onClick={() => recipes.handleToggleRecipeControls(applicationId, templateId, controlValues)}
                  className={mergeClassNames('flex items-center gap-0.5 rounded px-1', expanded === applicationId && 'bg-primary/20 text-primary')}
                >
                  <Pencil size={10} aria-hidden />
                  Edit
                </button>
              )}
              <button type="button" title="Remove recipe" onClick={() => remove(applicationId)} className="rounded p-0.5 hover:bg-white/10">
                <Trash2 size={12} aria-hidden />
              </button>
            </div>
            {open && template && (
              <div className="mt-2 flex flex-col gap-2" data-testid="recipe-controls">
                <EditingTemplateControls
                  template={template}
                  values={effectiveRecipeValues(template, controlValues, edited[applicationId])}
                  onChange={(controlId, value) => recipes.handleRecipeControlChange(applicationId, controlId, value)}
                />
                <div className="flex gap-1">
                  <button type="button" onClick={() => recipes.handleResetRecipeControls(applicationId, templateId, controlValues)} className="flex-1 rounded border border-border px-1">
                    Reset
                  </button>
                  <button type="button" onClick={() => recipes.handleUpdateRecipeControls(applicationId, templateId, controlValues)} className="flex-1 rounded bg-primary px-1 text-white">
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
