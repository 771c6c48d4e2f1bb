/**
 * Project store slice: the document, its undo machinery and the operations that replace the whole
 * document (new, load, restore from autosave), the autosave hook-up, plus the publication rules
 * every slice follows (the helpers are in publication.ts; this module hands them on).
 *
 * Publication rules for every slice:
 *  1. A change is published as a new top-level `project` value (subscribers compare by identity).
 *  2. Every published change carries a fresh `modifiedAt` (`withFreshModifiedAt`, `publishProject`).
 *  3. Styles: action in place (`executeActionInPlace`), action on a copy (`executeActionOnCopy`),
 *     direct write (`publishProject` with a new value built along the changed path).
 *  4. An operation that waits on outside work re-reads `get().project` after the wait.
 *  5. After changing a clip held by the title or graphics engine, publish a shallow copy
 *     (`publishProject(set, get().project)`) so subscribers re-read the engines.
 */
import type {
  MediaItem,
  Project,
  SVGClip,
  ShapeClip,
  StickerClip,
  TextClip,
} from '@/project/types';
import { calculateTimelineDuration, createDefaultProject } from '@/project/factory';
import { ActionExecutor } from '@/project/actions/executor';
import { ActionHistory } from '@/project/actions/history';
import { createAction } from '@/project/actions/create-action';
import { deepCopy } from '@/project/actions/clone';
import {
  autoSaveService,
  initializeAutoSaveService,
  restoreRecoveredMediaItem,
} from '@/project/storage/auto-save';
import { loadProjectMedia } from '@/project/storage/storage-engine';
import { isRealBlob } from '@/project/storage/blob-utils';
import { videoFilmstrip } from '@/bridges/media-bridge';
import { projectManager } from '@/project/storage/project-manager';
import { heldEngineItems, useEngineStore } from '../engine-store';
import { installEngineActions, previousValues } from './engine-actions';
import { installCompoundActions } from './compounds';
import { lockedTrackNames, noteLockedRefusal } from '../edit-refusals';
import type { LifecycleSlice, LoadableProject, ProjectSliceCreator, ProjectStoreSet } from '../project-store-types';
import { executeActionInPlace, publishProject } from './publication';
import { runActionOn, withHistoryGroup } from './timeline';

export { executeActionInPlace, executeActionOnCopy, nextModifiedAt, publishProject, withFreshModifiedAt } from './publication';

/** The media slice's background relinking of placeholder media, when that slice is present. */
interface PlaceholderRelinker {
  relinkPlaceholderMedia?: () => Promise<unknown> | void;
}

// ---------------------------------------------------------------------------------------------------
// Engine-held clips
// ---------------------------------------------------------------------------------------------------

interface EngineLists {
  textClips?: TextClip[];
  shapeClips?: ShapeClip[];
  svgClips?: SVGClip[];
  stickerClips?: StickerClip[];
}

/** Hands each given list to its engine; an absent list leaves that engine's clips as they are. */
function loadEngineLists(lists: EngineLists): void {
  const engines = useEngineStore.getState();
  const titles = engines.getTitleEngine();
  const graphics = engines.getGraphicsEngine();
  if (Array.isArray(lists.textClips)) titles?.loadTextClips(lists.textClips);
  if (Array.isArray(lists.shapeClips)) graphics?.loadShapeClips(lists.shapeClips);
  if (Array.isArray(lists.svgClips)) graphics?.loadSVGClips(lists.svgClips);
  if (Array.isArray(lists.stickerClips)) graphics?.loadStickerClips(lists.stickerClips);
}


/** Fields a document keeps when it takes another's content: its identity and its clock. */
const IDENTITY_FIELDS: readonly string[] = ['id', 'createdAt', 'modifiedAt'];

/** The live document without the saved-form lists (they belong to the engines). */
function documentOf(project: LoadableProject): Project {
  const document: LoadableProject = { ...project };
  delete document.textClips;
  delete document.shapeClips;
  delete document.svgClips;
  delete document.stickerClips;
  return document;
}

function freshHistory(): { actionHistory: ActionHistory; actionExecutor: ActionExecutor } {
  const actionHistory = new ActionHistory();
  const actionExecutor = new ActionExecutor(actionHistory);
  actionExecutor.subscribeRefusals((action, errors, project) => noteLockedRefusal(lockedTrackNames(action, errors, project)));
  installEngineActions(actionExecutor);
  installCompoundActions(actionExecutor);
  return { actionHistory, actionExecutor };
}

/** Whether a saved video's stills were addresses of the page that made them (dead after a reload), or are missing. */
function videoStillsDead(item: MediaItem): boolean {
  const dead = (url: string | null | undefined) => !url || url.startsWith('blob:');
  const strip = item.filmstripThumbnails ?? [];
  return strip.length === 0 || strip.some((still) => dead(still.url)) || dead(item.thumbnailUrl);
}

/**
 * Publishes a replacement document with a new history and executor. `saved`: whether the document
 * as it comes is already kept (made empty, or read from a file or the project store).
 */
function replaceDocument(set: ProjectStoreSet, next: Project, saved = true): void {
  // The store's publication brings the effects and transition bridges in step with `next`.
  set({ project: next, ...freshHistory(), savedVersion: saved ? { projectId: next.id, modifiedAt: next.modifiedAt } : null });
}

// ---------------------------------------------------------------------------------------------------
// The slice
// ---------------------------------------------------------------------------------------------------

// The store's one change listener for autosave: the editor may start autosave on every mount.
let stopMarkingDirty: (() => void) | null = null;

export const createLifecycleSlice: ProjectSliceCreator<LifecycleSlice> = (set, get, api) => {
  let restoring: Promise<void> = Promise.resolve();
  const first = createDefaultProject();
  return {
  project: first,
  photoProjects: new Map(),
  ...freshHistory(),
  savedVersion: { projectId: first.id, modifiedAt: first.modifiedAt },

  markSaved(projectId, modifiedAt) {
    const saved = get().savedVersion;
    // An older write finishing after a newer one does not take the newer one back.
    if (saved && saved.projectId === projectId && saved.modifiedAt >= modifiedAt) return;
    set({ savedVersion: { projectId, modifiedAt } });
  },

  hasUnsavedChanges() {
    const { project, savedVersion } = get();
    return savedVersion === null || savedVersion.projectId !== project.id || project.modifiedAt > savedVersion.modifiedAt;
  },

  createNewProject(name, settings) {
    loadEngineLists({ textClips: [], shapeClips: [], svgClips: [], stickerClips: [] });
    replaceDocument(set, createDefaultProject(name, settings));
  },

  loadProject(incoming) {
    loadEngineLists(incoming);
    let next = documentOf(incoming);
    const end = calculateTimelineDuration(next);
    if (end > 0 && next.timeline.duration === 0) next = { ...next, timeline: { ...next.timeline, duration: end } };
    replaceDocument(set, next);

    // Missing media come back from the local database by id, then from stored handles.
    const hasMissing = next.mediaLibrary.items.some((item) => item.isPlaceholder);
    const relink = (get() as unknown as PlaceholderRelinker).relinkPlaceholderMedia;
    if (hasMissing && relink) {
      restoring = Promise.resolve()
        .then(() => relink())
        .then(
          () => undefined,
          (error: unknown) => console.warn('[ProjectStore] Background relinking failed:', error),
        );
    } else restoring = Promise.resolve();
  },

  replaceContent(content, makeItems) {
    const current = get().project;
    let incoming = content;
    const end = calculateTimelineDuration(incoming);
    if (end > 0 && incoming.timeline.duration === 0) incoming = { ...incoming, timeline: { ...incoming.timeline, duration: end } };
    const fields: Record<string, unknown> = {};
    for (const key of new Set([...Object.keys(current), ...Object.keys(incoming)])) {
      if (!IDENTITY_FIELDS.includes(key)) fields[key] = (incoming as unknown as Record<string, unknown>)[key];
    }
    const draft: Project = { ...current };
    withHistoryGroup(get, 'Apply template', () => {
      runActionOn(get, draft, 'project/setFields', { fields: deepCopy(fields), previous: previousValues(current, fields) });
      for (const held of heldEngineItems()) runActionOn(get, draft, 'engineItem/delete', { ...held });
      for (const made of makeItems()) runActionOn(get, draft, 'engineItem/create', { kind: made.kind, item: deepCopy(made.item) });
    });
    publishProject(set, draft);
  },

  mediaRestored() {
    return restoring;
  },

  async recoverFromAutoSave(autoSaveId, stillWanted) {
    const saved = await autoSaveService.recover(autoSaveId);
    if (!saved || (stillWanted && !stillWanted())) return false;
    const records = await loadProjectMedia(saved.id);
    const blobs = new Map(records.map((record) => [record.id, record.blob]));
    // A video's stills are made again from its file after the document is open: decoding them first
    // kept the user waiting seconds for the work. Until they come the video shows no still.
    const later: { item: MediaItem; blob: Blob }[] = [];
    const items = await Promise.all(
      (saved.mediaLibrary?.items ?? []).map((item) => {
        const blob = blobs.get(item.id) ?? null;
        if (item.type !== 'video' || !isRealBlob(blob) || !videoStillsDead(item)) return restoreRecoveredMediaItem(item, blob, videoFilmstrip);
        later.push({ item, blob });
        const waiting: MediaItem = { ...item, blob, thumbnailUrl: null };
        delete waiting.filmstripThumbnails;
        return waiting;
      }),
    );
    if (stillWanted && !stillWanted()) return false;
    // Saved records carry all four lists; a list missing from an older record empties its engine.
    loadEngineLists({
      textClips: saved.textClips ?? [],
      shapeClips: saved.shapeClips ?? [],
      svgClips: saved.svgClips ?? [],
      stickerClips: saved.stickerClips ?? [],
    });
    const next = documentOf({ ...saved, mediaLibrary: { ...saved.mediaLibrary, items } });
    // Work kept only by an autosave has never been written to a file.
    replaceDocument(set, next, false);
    // The document is the save it came from: saving it again would only write over one of the
    // project's older records, which the user may still want (the offer lists them).
    autoSaveService.adoptAsSaved(next);
    for (const { item, blob } of later) {
      void restoreRecoveredMediaItem(item, blob, videoFilmstrip).then((restored) => {
        const project = get().project;
        if (project.id !== next.id || !project.mediaLibrary.items.some((m) => m.id === item.id)) return;
        // Stills made again from the file are no change of the user's: unedited, it stays as saved.
        const unedited = autoSaveService.isSaved(project);
        const pictures = { thumbnailUrl: restored.thumbnailUrl, filmstripThumbnails: restored.filmstripThumbnails };
        const withPictures = project.mediaLibrary.items.map((m) => (m.id === item.id ? { ...m, ...pictures } : m));
        publishProject(set, { ...project, mediaLibrary: { ...project.mediaLibrary, items: withPictures } });
        if (unedited) autoSaveService.adoptAsSaved(get().project);
      });
    }
    await projectManager.addToRecent(next);
    return true;
  },

  renameProject(name) {
    return executeActionInPlace(get, set, createAction('project/rename', { name }));
  },

  updateSettings(settings) {
    return executeActionInPlace(get, set, createAction('project/updateSettings', settings));
  },

  executeAction(action) {
    return executeActionInPlace(get, set, action);
  },

  getTimelineDuration() {
    return calculateTimelineDuration(get().project);
  },

  getFullProject() {
    const engines = useEngineStore.getState();
    const titles = engines.getTitleEngine();
    const graphics = engines.getGraphicsEngine();
    return {
      ...get().project,
      textClips: titles?.getAllTextClips() ?? [],
      shapeClips: graphics?.getAllShapeClips() ?? [],
      svgClips: graphics?.getAllSVGClips() ?? [],
      stickerClips: graphics?.getAllStickerClips() ?? [],
    };
  },

  async initializeAutoSave() {
    const before = get().project;
    await initializeAutoSaveService();
    autoSaveService.start(() => get().getFullProject());
    stopMarkingDirty?.();
    stopMarkingDirty = api.subscribe((state, previous) => {
      if (state.project !== previous.project) autoSaveService.markDirty();
    });
    // Edits made while the database was opening came before anyone listened: they count now.
    if (get().project !== before) autoSaveService.markDirty();
  },

  checkForRecovery() {
    return autoSaveService.checkForRecovery(get().project.id);
  },

  forceSave() {
    return autoSaveService.forceSave(get().getFullProject());
  },
  };
};
