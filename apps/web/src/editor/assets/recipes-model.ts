// Which recipes (editing templates) the Recipes panel lists for the selected clip.
import type { EditingTemplate, EditingTemplateTarget } from '@/services/templates/editing-types';
import type { AppliedTemplateRecord, Clip, Project, Track } from '@/project/types';

export interface RecipeTarget {
  clip: Clip;
  track: Track;
  kind: EditingTemplateTarget;
  applied: AppliedTemplateRecord[];
}

/** The one selected media clip on a video or image track; anything else gives none. */
export function findRecipeTarget(project: Project, selectedIds: readonly string[]): RecipeTarget | null {
  if (selectedIds.length !== 1) return null;
  const id = selectedIds[0];
  for (const track of project.timeline.tracks) {
    const clip = track.clips.find((candidate) => candidate.id === id);
    if (!clip) continue;
    if (track.type !== 'video' && track.type !== 'image') return null;
    return { clip, track, kind: track.type, applied: clip.metadata?.appliedTemplates ?? [] };
  }
  return null;
}

export function filterRecipes(
  templates: readonly EditingTemplate[],
  kind: EditingTemplateTarget | null,
  category: string,
  search: string,
): EditingTemplate[] {
  const needle = search.trim().toLowerCase();
  return templates.filter((template) => {
    if (kind && template.supportedTargets?.length && !template.supportedTargets.includes(kind)) return false;
    if (category !== 'all' && template.category !== category) return false;
    if (!needle) return true;
    return (
      template.name.toLowerCase().includes(needle) ||
      template.description.toLowerCase().includes(needle) ||
      template.tags.some((tag) => tag.toLowerCase().includes(needle))
    );
  });
}

export function appliedCount(applied: readonly AppliedTemplateRecord[], templateId: string): number {
  return applied.filter((record) => record.templateId === templateId).length;
}
