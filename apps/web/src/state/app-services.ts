// The application shell's access to the project store, autosave and the engines, in one place.
import type { FullProject, Project, ProjectSettings, Transform } from '@/project/types';
import { useProjectStore } from '@/state/project-store';
import { useEngineStore } from '@/state/engine-store';
import type { HeldEngineItem } from '@/state/project-store-types';
import { autoSaveService, type AutoSaveRecoveryEntry } from '@/project/storage/auto-save';
import { clearAllStoredData } from '@/project/storage/project-manager';

export type RecoveryEntry = AutoSaveRecoveryEntry;

export function createProject(name: string, settings: Partial<ProjectSettings>): void {
  useProjectStore.getState().createNewProject(name, settings);
}

export function hasProject(): boolean {
  return Boolean(useProjectStore.getState().project);
}

export function currentProjectId(): string | undefined {
  return useProjectStore.getState().project?.id;
}

/** Whether the project open now has an edit in its history (one that undo would take back). */
export function currentProjectEdited(): boolean {
  return useProjectStore.getState().canUndo();
}

/** Every autosave of every project, newest first. */
export function listAutoSaves(): Promise<RecoveryEntry[]> {
  // The listing opens the database when it is not open yet, and keeps the page's one connection.
  return autoSaveService.checkForRecovery();
}

/** Opens the project of an autosave; `stillWanted` as for the store's `recoverFromAutoSave`. */
export function recoverProject(saveId: string, stillWanted?: () => boolean): Promise<boolean> {
  return useProjectStore.getState().recoverFromAutoSave(saveId, stillWanted);
}

export async function clearAllSavedData(): Promise<void> {
  await autoSaveService.clearAllSaves();
  await clearAllStoredData();
}

export function getTemplateEngine() {
  return useEngineStore.getState().getTemplateEngine();
}

export function getTitleEngine() {
  return useEngineStore.getState().getTitleEngine();
}

export function getGraphicsEngine() {
  return useEngineStore.getState().getGraphicsEngine();
}

/** A text clip to create in the title engine for a project made from a template. */
export interface TemplateTextClipInput {
  id: string;
  trackId: string;
  text: string;
  startTime: number;
  duration: number;
  transform?: Partial<Transform>;
  fontSize: number;
}

export const TEMPLATE_TEXT_STYLE = {
  fontFamily: 'Inter',
  fontWeight: 600,
  fontStyle: 'normal',
  color: '#ffffff',
  textAlign: 'center',
  verticalAlign: 'middle',
  letterSpacing: 0,
  lineHeight: 1.2,
} as const;

export const TEMPLATE_TEXT_ANIMATION = { preset: 'fade', params: { easing: 'ease-out' }, inDuration: 0.5, outDuration: 0.3 } as const;

/** Makes the template's text clips in the title engine: the records it made (none without the engine). */
function makeTemplateTextClips(textClips: readonly TemplateTextClipInput[]): HeldEngineItem[] {
  const titles = getTitleEngine();
  if (!titles) return [];
  return textClips.map((clip) => ({
    kind: 'text' as const,
    item: titles.createTextClip({
      id: clip.id,
      trackId: clip.trackId,
      text: clip.text,
      startTime: clip.startTime,
      duration: clip.duration,
      transform: clip.transform,
      style: { ...TEMPLATE_TEXT_STYLE, fontSize: clip.fontSize },
      animation: { ...TEMPLATE_TEXT_ANIMATION, params: { ...TEMPLATE_TEXT_ANIMATION.params } },
    }),
  }));
}

/**
 * Makes a project built from a template the current one: it is loaded with empty engine lists, so
 * no title or graphic of the previous project carries over (or is autosaved into the new one),
 * the store starts fresh histories, and then the template's text clips are created.
 */
export function openTemplateProject(project: Project, textClips: readonly TemplateTextClipInput[]): void {
  const full: FullProject = { ...project, modifiedAt: Date.now(), textClips: [], shapeClips: [], svgClips: [], stickerClips: [] };
  useProjectStore.getState().loadProject(full);
  makeTemplateTextClips(textClips);
}

/**
 * Gives the open project the content of a project built from a template, its titles and graphics
 * replaced by the template's text clips, as one undo step (the project keeps its identity, so one
 * undo brings back what it held).
 */
export function applyTemplateToProject(project: Project, textClips: readonly TemplateTextClipInput[]): void {
  useProjectStore.getState().replaceContent(project, () => makeTemplateTextClips(textClips));
}
