/**
 * The inspector's edit state for the recipes applied to the selected clip: which application has
 * its controls open (none again whenever the selection changes) and the values edited per
 * application, which stay while the inspector is mounted, so unsaved edits on one clip are still
 * there on coming back to it. "Update" re-applies the recipe to the clip with the edited values as
 * one undoable step; until then nothing on the clip changes.
 */
import { useState } from 'react';
import { toast } from '@/ui';
import { useProjectStore } from '@/state/project-store';
import { resolveEditingTemplateControlValues } from '@/services/templates/editing-resolver';
import type { EditingTemplate, EditingTemplateControlValue, EditingTemplateControlValues } from '@/services/templates/editing-types';

type Values = EditingTemplateControlValues;
type StoredValues = Readonly<Record<string, unknown>>;

/** What a recipe's controls show: the edited values when there are any, else those on the clip. */
export function effectiveRecipeValues(template: EditingTemplate, stored: StoredValues, edited: Values | undefined): Values {
  return edited ?? resolveEditingTemplateControlValues(template, stored);
}

export interface RecipeControls {
  expandedRecipeApplicationId: string | null;
  recipeControlValues: Readonly<Record<string, Values>>;
  setExpandedRecipeApplicationId(applicationId: string | null): void;
  setRecipeControlValues(update: (current: Readonly<Record<string, Values>>) => Record<string, Values>): void;
  handleRecipeControlChange(applicationId: string, controlId: string, value: EditingTemplateControlValue): void;
  handleToggleRecipeControls(applicationId: string, templateId: string, storedValues: StoredValues): void;
  handleResetRecipeControls(applicationId: string, templateId: string, storedValues: StoredValues): void;
  handleUpdateRecipeControls(applicationId: string, templateId: string, storedValues: StoredValues): void;
  getEditingTemplate(templateId: string): EditingTemplate | undefined;
  removeEditingTemplateApplication(clipId: string, applicationId: string): boolean;
}

/**
 * `selectionKey` names the set of selected clip ids; `timelineClipId` is the selected timeline
 * clip that "Update" writes to (none: it does nothing).
 */
export function useRecipeControls(selectionKey: string, timelineClipId: string | undefined): RecipeControls {
  const [expanded, setExpanded] = useState<string | null>(null);
  const [values, setValues] = useState<Readonly<Record<string, Values>>>({});
  const [expandedFor, setExpandedFor] = useState(selectionKey);
  if (expandedFor !== selectionKey) {
    setExpandedFor(selectionKey);
    setExpanded(null);
  }
  const store = useProjectStore.getState;
  const templateOf = (templateId: string) => store().getEditingTemplate(templateId);

  return {
    expandedRecipeApplicationId: expanded,
    recipeControlValues: values,
    setExpandedRecipeApplicationId: setExpanded,
    setRecipeControlValues: setValues,
    getEditingTemplate: templateOf,
    removeEditingTemplateApplication: (clipId, applicationId) => store().removeEditingTemplateApplication(clipId, applicationId),

    handleRecipeControlChange(applicationId, controlId, value) {
      setValues((current) => ({ ...current, [applicationId]: { ...current[applicationId], [controlId]: value } }));
    },

    handleToggleRecipeControls(applicationId, templateId, storedValues) {
      const template = templateOf(templateId);
      if (!template || (template.controls?.length ?? 0) === 0) return;
      if (expanded === applicationId) {
        setExpanded(null);
        return;
      }
      setExpanded(applicationId);
      setValues((current) => (current[applicationId] ? current : { ...current, [applicationId]: resolveEditingTemplateControlValues(template, storedValues) }));
    },

    handleResetRecipeControls(applicationId, templateId, storedValues) {
      const template = templateOf(templateId);
      if (template) setValues((current) => ({ ...current, [applicationId]: resolveEditingTemplateControlValues(template, storedValues) }));
    },

    handleUpdateRecipeControls(applicationId, templateId, storedValues) {
      if (!timelineClipId) return;
      const template = templateOf(templateId);
      if (!template) {
        toast.error('Recipe unavailable', 'This recipe definition is no longer available.');
        return;
      }
      const next = values[applicationId] ?? resolveEditingTemplateControlValues(template, storedValues);
      if (!store().updateEditingTemplateApplication(timelineClipId, applicationId, next)) {
        toast.error('Could not update recipe', 'The recipe controls could not be saved for this clip.');
        return;
      }
      toast.success('Recipe updated', `${template.name} was updated on this clip.`);
    },
  };
}
