// Applying a project template in the editor: text clips placed from the new project's clips,
// chosen library items carried into the new content, and the open project given that content.
import type { MediaItem, Project } from '@/project/types';
import type { PlaceholderReplacement, PlaceholderReplacements } from '@/services/templates/project-templates';
import { applyTemplateToProject, type TemplateTextClipInput } from '@/state/app-services';

export type PlaceholderReplacementValue = PlaceholderReplacement;
export type ReplacementValues = PlaceholderReplacements;

export interface TemplatePlaceholderInfo {
  id: string;
  type: string;
  label: string;
  required?: boolean;
  defaultValue?: unknown;
}

export interface TextClipEntry {
  id: string;
  text: string;
  placeholderId: string;
}

/** Font size of a text clip made from a template in the editor: titles smaller, other text large. */
export function editorTextClipFontSize(placeholderLabel: string): number {
  return placeholderLabel.toLowerCase().includes('title') ? 32 : 48;
}

/**
 * The title-engine clips for a template's text entries: each is placed like the project clip of
 * the same id (first track that holds one); entries without such a clip are skipped.
 */
export function placeTemplateTextClips(
  project: Project,
  entries: readonly TextClipEntry[],
  placeholders: readonly TemplatePlaceholderInfo[],
): TemplateTextClipInput[] {
  const placed: TemplateTextClipInput[] = [];
  for (const entry of entries) {
    const track = project.timeline.tracks.find((candidate) => candidate.clips.some((clip) => clip.id === entry.id));
    const clip = track?.clips.find((candidate) => candidate.id === entry.id);
    if (!track || !clip) continue;
    const label = placeholders.find((placeholder) => placeholder.id === entry.placeholderId)?.label ?? 'Text';
    placed.push({
      id: entry.id,
      trackId: track.id,
      text: entry.text,
      startTime: clip.startTime,
      duration: clip.duration,
      transform: clip.transform,
      fontSize: editorTextClipFontSize(label),
    });
  }
  return placed;
}

/**
 * Puts the library items chosen for media placeholders into the new project's library, each under
 * its placeholder's id (which the template's placeholder clips point at), with its data, name,
 * type and metadata.
 */
export function carryChosenMedia(
  project: Project,
  placeholders: readonly TemplatePlaceholderInfo[],
  values: ReplacementValues,
  library: readonly MediaItem[],
): Project {
  const carried: MediaItem[] = [];
  for (const placeholder of placeholders) {
    const replacement = values[placeholder.id];
    if (placeholder.type !== 'media' || replacement?.type !== 'media' || typeof replacement.value !== 'string') continue;
    const chosen = library.find((item) => item.id === replacement.value);
    if (!chosen) continue;
    carried.push({ ...chosen, id: placeholder.id });
  }
  if (carried.length === 0) return project;
  const carriedIds = new Set(carried.map((item) => item.id));
  const kept = project.mediaLibrary.items.filter((item) => !carriedIds.has(item.id));
  return { ...project, mediaLibrary: { ...project.mediaLibrary, items: [...kept, ...carried] } };
}

/** Required placeholders without a value or a default: their labels. */
export function missingRequiredLabels(placeholders: readonly TemplatePlaceholderInfo[], values: ReplacementValues): string[] {
  const empty = (value: unknown) => value === undefined || value === null || value === '';
  return placeholders
    .filter((placeholder) => placeholder.required && empty(values[placeholder.id]?.value) && empty(placeholder.defaultValue))
    .map((placeholder) => placeholder.label);
}

export interface AppliedProjectTemplate {
  project: Project;
  missingPlaceholders: string[];
  textClips: TextClipEntry[];
}

/** Gives the open project the result of `applyTemplate` with its text clips, as one undo step. */
export function openAppliedTemplate(
  applied: AppliedProjectTemplate,
  placeholders: readonly TemplatePlaceholderInfo[],
  values: ReplacementValues,
  currentLibrary: readonly MediaItem[],
): void {
  const project = carryChosenMedia(applied.project, placeholders, values, currentLibrary);
  applyTemplateToProject(project, placeTemplateTextClips(project, applied.textClips, placeholders));
}

/** "a, b ,, c" → ["a", "b", "c"]. */
export function parseTagList(text: string): string[] {
  return text
    .split(',')
    .map((tag) => tag.trim())
    .filter((tag) => tag.length > 0);
}

/** Gallery duration label: 90 → "1:30", 60 → "1:00", 15 → "15s". */
export function formatGalleryDuration(seconds: number): string {
  const whole = Math.round(seconds);
  if (whole < 60) return `${whole}s`;
  return `${Math.floor(whole / 60)}:${String(whole % 60).padStart(2, '0')}`;
}
