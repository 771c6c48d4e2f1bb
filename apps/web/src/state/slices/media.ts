/**
 * Project store slice: the media library — importing files through the media bridge, replacing and
 * relinking assets, KieAI placeholders, deleting and renaming media.
 *
 * Stored blobs follow the library: import, replacement, relinking and KieAI results are written to
 * the "media" store; deleting removes the stored blob, and a deleted item that comes back (undo of
 * the deletion) has its blob written again, so a reload after the undo still finds its data.
 */
import { v4 as uuidv4 } from 'uuid';
import type { ActionResult, FilmstripThumbnail, MediaItem, MediaMetadata, MediaType, Project } from '@/project/types';
import { createAction } from '@/project/actions/create-action';
import {
  deleteMediaBlob,
  loadMediaRecords,
  loadPersistedDirectoryHandle,
  loadPersistedFileHandle,
  persistMediaBlob,
} from '@/project/storage/storage-engine';
import { contentFingerprint, matchRelinkCandidates } from '@/project/storage/relink-match';
import { readyMediaBridge, videoFilmstrip, type BridgeImportResult } from '@/bridges/media-bridge';
import { restoreRecoveredMediaItem } from '@/project/storage/auto-save';
import { installMediaReferences } from '@/services/media/media-references';
import { executeActionInPlace, publishProject } from './publication';
import { placeOnNewTrack, placeOnTrack, runActionOn, withHistoryGroup } from './timeline';
import { calculateTimelineDuration } from '@/project/factory';
import type { MediaSlice, MediaStoreResult, ProjectSliceCreator, ProjectStoreGet, ProjectStoreSet } from '../project-store-types';

export type { MediaStoreResult } from '../project-store-types';


// In the shell, chosen files are kept as references to where they lie (a browser keeps copies).
installMediaReferences();

const TAG = '[ProjectStore]';

/** Files above this size (50 MiB) are imported in quick mode: no stills, no waveform. */
export const QUICK_IMPORT_THRESHOLD = 52_428_800;

function decodeError(message: string, warnings?: string[]): MediaStoreResult {
  const result: MediaStoreResult = { success: false, error: { code: 'DECODE_ERROR', message } };
  if (warnings && warnings.length > 0) result.warnings = warnings;
  return result;
}

function succeeded(result: MediaStoreResult, warnings?: string[]): MediaStoreResult {
  if (warnings && warnings.length > 0) result.warnings = warnings;
  return result;
}
const messageOf = (error: unknown, fallback: string) => (error instanceof Error && error.message ? error.message : fallback);

function withLibrary(project: Project, items: MediaItem[]): Project {
  return { ...project, mediaLibrary: { ...project.mediaLibrary, items } };
}

function coreMetadata(m: Partial<MediaMetadata> | undefined, fileSize: number): MediaMetadata {
  return {
    duration: m?.duration || 0,
    width: m?.width || 0,
    height: m?.height || 0,
    frameRate: m?.frameRate || 0,
    codec: m?.codec || '',
    sampleRate: m?.sampleRate || 0,
    channels: m?.channels || 0,
    fileSize,
    // What the probe found: a file known to be silent is never handed to a sound decoder.
    ...(typeof m?.hasAudio === 'boolean' ? { hasAudio: m.hasAudio } : {}),
  };
}

type ThumbnailLike = { timestamp: number; dataUrl?: string; canvas?: HTMLCanvasElement | OffscreenCanvas };

async function thumbnailUrl(thumbnail: ThumbnailLike): Promise<string | null> {
  if (thumbnail.dataUrl) return thumbnail.dataUrl;
  const canvas = thumbnail.canvas;
  if (typeof OffscreenCanvas !== 'undefined' && canvas instanceof OffscreenCanvas) {
    return URL.createObjectURL(await canvas.convertToBlob({ type: 'image/jpeg', quality: 0.7 }));
  }
  if (canvas && 'toDataURL' in canvas) return canvas.toDataURL('image/jpeg', 0.7);
  return null;
}

async function filmstripOf(thumbnails: readonly ThumbnailLike[]): Promise<FilmstripThumbnail[]> {
  const strip: FilmstripThumbnail[] = [];
  for (const t of thumbnails) {
    try {
      const url = await thumbnailUrl(t);
      if (url) strip.push({ timestamp: t.timestamp, url });
    } catch (error) {
      console.warn('Failed to convert thumbnail canvas to URL:', error);
    }
  }
  return strip;
}

interface BuiltItem {
  item: MediaItem;
  blob: Blob;
}

/** Steps shared by import and replacement: import through the bridge and build the library item. */
async function buildItem(
  file: File,
  result: BridgeImportResult,
  typeOf: (probe: MediaMetadata) => MediaType,
  id: string,
  folderName?: string,
): Promise<BuiltItem> {
  const media = result.media!;
  const filmstrip = await filmstripOf(media.thumbnails as ThumbnailLike[]);
  const type = typeOf(media.metadata);
  const blob = media.blob ?? file;
  // A damaged file failed its stills for a reason: no second try through a video element.
  if (type === 'video' && filmstrip.length === 0 && !result.damaged) filmstrip.push(...(await videoFilmstrip(blob)));
  const item: MediaItem = {
    id,
    name: file.name,
    type,
    fileHandle: null,
    blob,
    metadata: coreMetadata(media.metadata, file.size),
    thumbnailUrl: filmstrip[0]?.url ?? null,
    waveformData: media.waveformData?.peaks ?? null,
    sourceFile: { name: file.name, size: file.size, lastModified: file.lastModified },
  };
  if (folderName !== undefined && item.sourceFile) item.sourceFile.folder = folderName;
  const fingerprint = await contentFingerprint(file).catch(() => null);
  if (fingerprint && item.sourceFile) item.sourceFile.fingerprint = fingerprint;
  if (filmstrip.length > 0) item.filmstripThumbnails = filmstrip;
  return { item, blob };
}

function scheduleThumbnailRetry(get: ProjectStoreGet, set: ProjectStoreSet, item: MediaItem, blob: Blob, damaged = false): void {
  if (item.type !== 'video' || item.thumbnailUrl || damaged) return;
  setTimeout(() => {
    void videoFilmstrip(blob).then((strip) => {
      if (strip.length === 0) return;
      const project = get().project;
      if (!project.mediaLibrary.items.some((m) => m.id === item.id)) return;
      const items = project.mediaLibrary.items.map((m) =>
        m.id === item.id ? { ...m, thumbnailUrl: strip[0]?.url ?? null, filmstripThumbnails: strip } : m,
      );
      publishProject(set, withLibrary(project, items));
    });
  }, 100);
}

export const createMediaSlice: ProjectSliceCreator<MediaSlice> = (set, get, api) => {
  // Blob writes and deletions per media id run in order, so a restore that follows a deletion
  // re-persists after the deletion has finished.
  const blobOps = new Map<string, Promise<unknown>>();
  const inOrder = (mediaId: string, op: () => Promise<unknown>) => {
    const next = (blobOps.get(mediaId) ?? Promise.resolve()).then(op, op);
    const settled = next.catch(() => undefined);
    blobOps.set(mediaId, settled);
    void settled.then(() => {
      if (blobOps.get(mediaId) === settled) blobOps.delete(mediaId);
    });
    return next;
  };
  const persist = (projectId: string, mediaId: string, blob: Blob, metadata: MediaMetadata, failureLog: string) =>
    inOrder(mediaId, () => persistMediaBlob(projectId, mediaId, blob, metadata)).catch((error: unknown) => console.warn(failureLog, error));

  /**
   * Reads the file through the media bridge into a new library item, which `place` brings into the
   * project (answering whether it did); then its blob is stored and its stills retried if they failed.
   */
  const importWith = async (file: File, place: (item: MediaItem) => { success: boolean; error?: { code: string; message: string } }): Promise<MediaStoreResult> => {
    try {
      const bridge = await readyMediaBridge();
      const quickMode = file.size > QUICK_IMPORT_THRESHOLD;
      const result = await bridge.importFile(file, true, quickMode);
      if (!result.success || !result.media) return decodeError(result.error || 'Failed to import media', result.warnings);
      const typeOf = (probe: MediaMetadata): MediaType => (file.type.startsWith('image/') ? 'image' : probe.hasVideo ? 'video' : probe.hasAudio ? 'audio' : 'image');
      const { item, blob } = await buildItem(file, result, typeOf, uuidv4());
      const placed = place(item);
      if (!placed.success) return { success: false, error: placed.error ?? { code: 'IMPORT_FAILED', message: 'The media could not be added' } };
      await persist(get().project.id, item.id, blob, item.metadata, `${TAG} Failed to persist media blob:`);
      scheduleThumbnailRetry(get, set, item, blob, result.damaged);
      return succeeded({ success: true, actionId: item.id }, result.warnings);
    } catch (error) {
      return decodeError(messageOf(error, 'Unknown import error'));
    }
  };

  /**
   * Imports the file with its item coming into the library as the first entry of the group in which
   * `place` adds its clip (and track): one undo takes them all away, and one redo puts them back.
   */
  const importAndPlace = (file: File, place: (draft: Project, item: MediaItem) => ActionResult) =>
    importWith(file, (item) => {
      const draft: Project = { ...get().project };
      return withHistoryGroup(get, 'Add media to the timeline', () => {
        const restored = runActionOn(get, draft, 'media/restore', { mediaItem: item }).result;
        if (!restored.success) return restored;
        const placed = place(draft, item);
        publishProject(set, draft);
        return placed;
      });
    });

  // Items whose stored blob deleteMedia removed; when one comes back into the library, store it again.
  const deletedBlobs = new Set<string>();
  api?.subscribe((state, previous) => {
    if (deletedBlobs.size === 0 || state.project === previous.project) return;
    for (const item of state.project.mediaLibrary.items) {
      if (!deletedBlobs.has(item.id)) continue;
      deletedBlobs.delete(item.id);
      if (item.blob) void persist(state.project.id, item.id, item.blob, item.metadata, `${TAG} Failed to persist media blob:`);
    }
  });

  return {
    async importMedia(file) {
      return importWith(file, (item) => {
        const project = get().project;
        publishProject(set, withLibrary(project, [...project.mediaLibrary.items, item]));
        return { success: true };
      });
    },

    async importMediaToNewTrack(file, startTime) {
      return importAndPlace(file, (draft, item) => placeOnNewTrack(get, draft, item, startTime ?? calculateTimelineDuration(get().project)).result);
    },

    async importMediaToTrack(file, trackId, startTime) {
      return importAndPlace(file, (draft, item) => placeOnTrack(get, draft, trackId, item.id, startTime));
    },

    async replaceMediaAsset(mediaId, file, folderName) {
      try {
        const bridge = await readyMediaBridge();
        const result = await bridge.importFile(file, true, false);
        if (!result.success || !result.media) return decodeError(result.error || 'Failed to import media', result.warnings);
        const typeOf = (probe: MediaMetadata): MediaType => (probe.hasVideo ? 'video' : probe.hasAudio ? 'audio' : 'image');
        const { item, blob } = await buildItem(file, result, typeOf, mediaId, folderName);
        item.isPlaceholder = false;
        const project = get().project;
        publishProject(set, withLibrary(project, project.mediaLibrary.items.map((m) => (m.id === mediaId ? item : m))));
        // Stored like an import, so an autosave restore re-attaches the new file rather than the old one.
        await persist(project.id, mediaId, blob, item.metadata, `${TAG} Failed to persist media blob:`);
        scheduleThumbnailRetry(get, set, item, blob, result.damaged);
        return succeeded({ success: true }, result.warnings);
      } catch (error) {
        return decodeError(messageOf(error, 'Unknown import error'));
      }
    },

    async deleteMedia(mediaId) {
      const result = await executeActionInPlace(get, set, createAction('media/delete', { mediaId }));
      if (result.success) {
        deletedBlobs.add(mediaId);
        void inOrder(mediaId, () => deleteMediaBlob(mediaId)).catch((error: unknown) =>
          console.warn(`${TAG} Failed to delete media blob:`, error),
        );
      }
      return result;
    },

    renameMedia(mediaId, name) {
      return executeActionInPlace(get, set, createAction('media/rename', { mediaId, name }));
    },

    getMediaItem(mediaId) {
      return get().project.mediaLibrary.items.find((m) => m.id === mediaId);
    },

    addPlaceholderMedia(item) {
      const project = get().project;
      publishProject(set, withLibrary(project, [...project.mediaLibrary.items, item]));
    },

    setKieAIItemState(mediaId, isPending, kieaiError) {
      const project = get().project;
      const items = project.mediaLibrary.items.map((m) => {
        if (m.id !== mediaId) return m;
        const next: MediaItem = { ...m, isPending };
        if (kieaiError === undefined) delete next.kieaiError;
        else next.kieaiError = kieaiError;
        return next;
      });
      publishProject(set, withLibrary(project, items));
    },

    async replacePlaceholderMedia(mediaId, blob, name, projectId) {
      const askedBy = projectId ?? get().project.id;
      let width = 0;
      let height = 0;
      let thumbnail: string | null = null;
      if (blob.size > 0 && blob.type.startsWith('image/')) {
        try {
          const bitmap = await createImageBitmap(blob);
          width = bitmap.width;
          height = bitmap.height;
          const factor = Math.min(320 / width, 320 / height, 1);
          const canvas = new OffscreenCanvas(Math.round(width * factor), Math.round(height * factor));
          canvas.getContext('2d')?.drawImage(bitmap, 0, 0, canvas.width, canvas.height);
          bitmap.close();
          const jpeg = await canvas.convertToBlob({ type: 'image/jpeg', quality: 0.75 });
          thumbnail = await new Promise<string>((resolve, reject) => {
            const reader = new FileReader();
            reader.onload = () => resolve(String(reader.result));
            reader.onerror = () => reject(reader.error);
            reader.readAsDataURL(jpeg);
          });
        } catch (error) {
          console.warn(`${TAG} KieAI thumbnail generation failed:`, error);
          thumbnail = null;
        }
      }
      const file = new File([blob], name, { type: blob.type || 'image/png' });
      const metadata: MediaMetadata = { duration: 0, width, height, frameRate: 0, codec: '', sampleRate: 0, channels: 0, fileSize: file.size };
      const item: MediaItem = {
        id: mediaId,
        name,
        type: 'image',
        fileHandle: null,
        blob: file,
        metadata,
        thumbnailUrl: thumbnail,
        waveformData: null,
        isPlaceholder: false,
        isPending: false,
      };
      // Read after the decoding: the project may have been switched meanwhile.
      const project = get().project;
      if (project.id === askedBy) publishProject(set, withLibrary(project, project.mediaLibrary.items.map((m) => (m.id === mediaId ? item : m))));
      await persist(askedBy, mediaId, file, metadata, `${TAG} Failed to persist KieAI result blob:`);
    },

    async relinkPlaceholderMedia() {
      let restored = 0;
      const restore = async (item: MediaItem, file: File, folder?: string) => {
        try {
          const result = await get().replaceMediaAsset(item.id, file, folder);
          if (result.success) restored++;
          return result.success;
        } catch {
          return false;
        }
      };
      const stillMissing = () => get().project.mediaLibrary.items.filter((m) => m.isPlaceholder);

      // Media whose data is still in the local database come back by their id, without asking; files
      // referenced where they lie come back as they were recorded, none of their bytes read.
      const records = await loadMediaRecords(stillMissing().map((item) => item.id)).catch(() => []);
      for (const record of records) {
        const item = stillMissing().find((m) => m.id === record.id);
        const blob = record.blob;
        if (!item || !blob) continue;
        if (record.file) {
          const back = await restoreRecoveredMediaItem({ ...item, isPlaceholder: false }, blob, videoFilmstrip);
          const project = get().project;
          publishProject(set, withLibrary(project, project.mediaLibrary.items.map((m) => (m.id === item.id ? back : m))));
          restored++;
          continue;
        }
        const name = item.sourceFile?.name ?? item.name;
        await restore(item, new File([blob], name, { type: blob.type, lastModified: item.sourceFile?.lastModified ?? Date.now() }), item.sourceFile?.folder);
      }

      // Then the file handles stored when the files were picked or dropped.
      if (typeof FileSystemFileHandle !== 'undefined') {
        for (const item of stillMissing()) {
          const source = item.sourceFile;
          if (!source) continue;
          try {
            const handle = await loadPersistedFileHandle(source.name, source.size);
            if (handle) await restore(item, await handle.getFile(), source.folder);
          } catch {
            // left for the folder step
          }
        }
      }

      // Then the folder the user relinked this project from before.
      const pending = stillMissing().filter((m) => m.sourceFile);
      if (pending.length > 0) {
        try {
          const stored = await loadPersistedDirectoryHandle(get().project.id);
          if (stored) {
            const files: { file: File }[] = [];
            const entries = (stored.handle as unknown as { values(): AsyncIterable<FileSystemHandle> }).values();
            for await (const entry of entries) {
              if (entry.kind === 'file') files.push({ file: await (entry as FileSystemFileHandle).getFile() });
            }
            const matches = await matchRelinkCandidates(pending, files);
            for (const item of pending) {
              const match = matches.get(item.id);
              if (match) await restore(item, match.file, stored.folderName);
            }
          }
        } catch {
          // the folder step as a whole is optional
        }
      }
      if (restored > 0) console.info(`${TAG} Auto-restored ${restored} asset(s)`);
      return restored;
    },
  };
};
