/**
 * The media library's arithmetic and its longer runs: which items show, the card formats, the
 * relink key, the import loop, a drop's file handles and relinking missing files from a folder.
 * The store and storage calls come in as arguments, so the runs can be exercised without them.
 */
import type { MediaItem, Project } from '@/project/types';
import type { MediaStoreResult } from '@/state/slices/media';
import { matchRelinkCandidates } from '@/project/storage/relink-match';

export type MediaViewMode = 'large' | 'small' | 'list';

export const MEDIA_ACCEPT = 'video/*,audio/*,image/*';
/** The data type and text of a media card's drag payload, as the timeline reads it. */
export const MEDIA_DRAG_TYPE = 'application/json';
export const mediaDragPayload = (mediaId: string) => JSON.stringify({ mediaId });

export function visibleMediaItems(items: readonly MediaItem[], search: string, missingOnly: boolean): MediaItem[] {
  const needle = search.toLowerCase();
  return items.filter((item) => item.name.toLowerCase().includes(needle) && (!missingOnly || item.isPlaceholder === true));
}

export const missingCount = (items: readonly MediaItem[]) => items.filter((item) => item.isPlaceholder === true).length;

const pad2 = (value: number) => String(value).padStart(2, '0');

/** Whole minutes and seconds: 75.4 s → "01:15", 3700 s → "61:40". */
export function formatMediaDuration(seconds: number): string {
  const whole = Math.floor(Math.max(0, seconds));
  return `${pad2(Math.floor(whole / 60))}:${pad2(whole % 60)}`;
}

export function formatMediaDimensions(width: number | undefined, height: number | undefined): string | null {
  return width && height ? `${width}×${height}` : null;
}

export function formatMediaSize(bytes: number | undefined): string | null {
  if (!bytes) return null;
  if (bytes < 1024) return `${bytes} B`;
  if (bytes < 1024 * 1024) return `${(bytes / 1024).toFixed(1)} KB`;
  return `${(bytes / (1024 * 1024)).toFixed(1)} MB`;
}

/** The key a missing file is found by: its name lower-cased, a colon and its size in bytes. */
export const relinkKey = (name: string, size: number) => `${name.toLowerCase()}:${Math.trunc(size)}`;

export const aspectRatio = (width: number, height: number) => (height ? (width / height).toFixed(2) : '0.00');

export interface DimensionCheck {
  videoWidth: number;
  videoHeight: number;
  itemToAdd: MediaItem;
}

/** The question to ask before the first media clip when a video's size differs from the project's; null to add at once. */
export function dimensionCheckFor(project: Project, item: MediaItem): DimensionCheck | null {
  const hasClips = project.timeline.tracks.some((track) => track.clips.length > 0);
  const { width, height } = item.metadata ?? { width: 0, height: 0 };
  if (hasClips || item.type !== 'video' || !width || !height) return null;
  if (width === project.settings.width && height === project.settings.height) return null;
  return { videoWidth: width, videoHeight: height, itemToAdd: item };
}

export interface BusyReporter {
  (busy: boolean, message?: string): void;
}

/**
 * The one busy display of the media tab, shared by every run (import loops, relinking, replacing):
 * it shows while any run is active, with the newest message. An import loop queued behind another
 * counts as busy from the moment it is queued and starts when every earlier loop has settled.
 */
export class BusyRuns {
  private readonly active = new Map<number, string>();
  private next = 0;
  private queue: Promise<unknown> = Promise.resolve();
  private queuedRuns = 0;

  constructor(private readonly publish: (busy: boolean, message: string) => void) {}

  get busy(): boolean {
    return this.active.size > 0;
  }

  /** A reporter for one run: its `true` holds the display, its `false` lets go of its own hold only. */
  reporter(): BusyReporter {
    const id = this.next++;
    return (on, message = '') => {
      if (on) this.active.set(id, message);
      else if (!this.active.delete(id)) return;
      const messages = [...this.active.values()].filter(Boolean);
      this.publish(this.active.size > 0, messages.at(-1) ?? '');
    };
  }

  /** Runs `run` at once when no queued run is on, else after every earlier one has settled. */
  queued<T>(run: (busy: BusyReporter) => Promise<T>): Promise<T> {
    const busy = this.reporter();
    const waits = this.queuedRuns++ > 0;
    if (waits) busy(true, '');
    const started = waits ? this.queue.then(() => run(busy)) : (async () => run(busy))();
    const result = started.finally(() => {
      this.queuedRuns--;
      busy(false);
    });
    this.queue = result.catch(() => undefined);
    return result;
  }
}

/** Imports the files one after another; a refused file is skipped and the others still come in. */
export async function runImportLoop(files: readonly File[], importOne: (file: File) => Promise<MediaStoreResult>, busy: BusyReporter): Promise<number> {
  if (files.length === 0) return 0;
  let imported = 0;
  busy(true, '');
  try {
    for (const [index, file] of files.entries()) {
      busy(true, `Importing ${file.name} (${index + 1}/${files.length})...`);
      const result = await importOne(file);
      if (result.success) imported++;
    }
  } catch (error) {
    console.error('Import failed:', error);
  } finally {
    busy(false, '');
  }
  return imported;
}

type HandleItem = DataTransferItem & { getAsFileSystemHandle?: () => Promise<FileSystemHandle | null> };

/**
 * Starts, inside the drop event itself, the handle request of every dropped file and stores each
 * file handle; the promise settles when all of them have (failures are ignored).
 */
export function persistDroppedHandles(items: DataTransferItemList | null | undefined, persist: (name: string, size: number, handle: FileSystemFileHandle) => Promise<void>): Promise<unknown> {
  const started: Promise<unknown>[] = [];
  for (const item of Array.from(items ?? []) as HandleItem[]) {
    if (item.kind !== 'file' || typeof item.getAsFileSystemHandle !== 'function') continue;
    started.push(
      item.getAsFileSystemHandle().then(async (handle) => {
        if (handle?.kind !== 'file') return;
        const fileHandle = handle as FileSystemFileHandle;
        const file = await fileHandle.getFile();
        await persist(file.name, file.size, fileHandle);
      }),
    );
  }
  return Promise.allSettled(started);
}

export interface RelinkDependencies {
  persistDirectoryHandle(projectId: string, handle: FileSystemDirectoryHandle): Promise<void>;
  persistFileHandle(name: string, size: number, handle: FileSystemFileHandle): Promise<void>;
  replaceMediaAsset(mediaId: string, file: File, folderName?: string): Promise<MediaStoreResult>;
  busy: BusyReporter;
}

export type RelinkOutcome = { kind: 'none-missing' } | { kind: 'relinked'; relinked: number; missing: number };

/** A file of the chosen folder, with its handle when the folder came from the folder picker. */
export interface FolderFile {
  file: File;
  handle?: FileSystemFileHandle;
}

type IterableDirectory = FileSystemDirectoryHandle & { values(): AsyncIterable<FileSystemHandle> };

const missingItems = (project: Project) => project.mediaLibrary.items.filter((item) => item.isPlaceholder === true);

/** Relinks the project's missing items from the folder's own files (not its subfolders). */
export async function relinkFromFolder(folder: FileSystemDirectoryHandle, project: Project, deps: RelinkDependencies): Promise<RelinkOutcome> {
  if (missingItems(project).length === 0) return { kind: 'none-missing' };
  await deps.persistDirectoryHandle(project.id, folder).catch(() => undefined);
  const files: FolderFile[] = [];
  for await (const entry of (folder as IterableDirectory).values()) {
    if (entry.kind !== 'file') continue;
    const handle = entry as FileSystemFileHandle;
    files.push({ file: await handle.getFile(), handle });
  }
  return relinkFromFiles(files, folder.name, project, deps);
}

/**
 * Relinks every missing item that one of the files matches (by size and content fingerprint, or by
 * name and size for items saved without a fingerprint), all in one run.
 */
export async function relinkFromFiles(files: readonly FolderFile[], folderName: string, project: Project, deps: RelinkDependencies): Promise<RelinkOutcome> {
  const missing = missingItems(project);
  if (missing.length === 0) return { kind: 'none-missing' };
  let relinked = 0;
  deps.busy(true, '');
  try {
    const matches = await matchRelinkCandidates(missing, files);
    for (const item of missing) {
      const match = matches.get(item.id);
      if (!match) continue;
      deps.busy(true, `Relinking ${item.name}…`);
      if (match.handle) await deps.persistFileHandle(match.file.name, match.file.size, match.handle).catch(() => undefined);
      try {
        const result = await deps.replaceMediaAsset(item.id, match.file, folderName);
        if (result.success) relinked++;
        else console.error(`[AssetsPanel] Failed to relink ${item.name}:`, result.error);
      } catch (error) {
        console.error(`[AssetsPanel] Failed to relink ${item.name}:`, error);
      }
    }
  } finally {
    deps.busy(false, '');
  }
  return { kind: 'relinked', relinked, missing: missing.length };
}

export const relinkedMessage = (relinked: number, missing: number) => `Relinked ${relinked} of ${missing} asset${missing === 1 ? '' : 's'}`;
