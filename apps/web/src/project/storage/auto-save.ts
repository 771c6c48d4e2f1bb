/**
 * Autosave with rotating slots and crash recovery, on the IndexedDB database "vexmoor-autosave".
 *
 * The service saves the current project every `interval` ms and `debounceTime` ms after the last
 * change, but only when the project's change hash has moved. Saves run one at a time: a save asked
 * for while one is being written runs after it, so two saves never take the same slot, and a change
 * made while a save is being written keeps the project dirty until it has been written too.
 */
import type { FullProject, MediaItem, MediaType } from '@/project/types';
import { isRealBlob } from './blob-utils';
import { grabVideoStills } from '@/project/video-stills';

export const AUTOSAVE_DB_NAME = 'vexmoor-autosave';
export const AUTOSAVE_DB_VERSION = 1;
export const AUTOSAVE_STORE = 'autosaves';

export interface AutoSaveConfig {
  interval: number;
  maxSlots: number;
  enabled: boolean;
  debounceTime: number;
}

export const DEFAULT_AUTO_SAVE_CONFIG: Readonly<AutoSaveConfig> = Object.freeze({
  interval: 30000,
  maxSlots: 3,
  enabled: true,
  debounceTime: 2000,
});

export interface AutoSaveRecord {
  /** "<project id>-slot-<slot>". */
  id: string;
  projectId: string;
  projectName: string;
  timestamp: number;
  slot: number;
  /** The full project as compact JSON. */
  data: string;
}

export interface AutoSaveRecoveryEntry {
  id: string;
  projectId: string;
  projectName: string;
  timestamp: number;
  slot: number;
  isRecovery: true;
}

export interface AutoSaveEventMap {
  saved: { projectId: string; timestamp: number; slot: number };
  error: { error: unknown; message: string };
  recoveryAvailable: { saves: AutoSaveRecoveryEntry[] };
  restored: { project: FullProject; timestamp: number };
}

export type AutoSaveEventName = keyof AutoSaveEventMap;
export type AutoSaveListener<E extends AutoSaveEventName> = (payload: AutoSaveEventMap[E]) => void;

/** Hashed for the change test: what moves when the project changes. */
type HashableProject = Pick<FullProject, 'id' | 'modifiedAt'> & {
  timeline?: { tracks?: { clips?: unknown[] }[] };
  mediaLibrary?: { items?: unknown[] };
};

function browserMessage(error: DOMException | Error | null | undefined): string {
  return error ? error.message : 'undefined';
}

export class AutoSave {
  private config: AutoSaveConfig;
  private db: IDBDatabase | null = null;
  private wasOpened = false;
  private intervalTimer: ReturnType<typeof setInterval> | null = null;
  private debounceTimer: ReturnType<typeof setTimeout> | null = null;
  private provider: (() => FullProject) | null = null;
  private lastSavedHash = '';
  private currentSlot = 0;
  private pendingProject: FullProject | null = null;
  private isDirty = false;
  /** Moves with every change; a save clears `isDirty` only when it has not moved meanwhile. */
  private changeCounter = 0;
  private saveInFlight: Promise<void> | null = null;
  private saveRequestedAgain = false;
  private listeners = new Map<AutoSaveEventName, Set<AutoSaveListener<AutoSaveEventName>>>();

  constructor(config: Partial<AutoSaveConfig> = {}) {
    this.config = { ...DEFAULT_AUTO_SAVE_CONFIG, ...config };
  }

  // -------------------------------------------------------------------------------------------------
  // Database
  // -------------------------------------------------------------------------------------------------

  /** Opens the database; a failure is logged and emitted, never thrown. */
  async initialize(): Promise<void> {
    try {
      const db = await this.openDatabase();
      if (this.db && this.db !== db) this.db.close();
      this.db = db;
      this.wasOpened = true;
    } catch (error) {
      console.error('[AutoSave] Failed to initialize:', error);
      this.emit('error', { error, message: 'Failed to initialize auto-save' });
    }
  }

  private openDatabase(): Promise<IDBDatabase> {
    return new Promise((resolve, reject) => {
      if (typeof indexedDB === 'undefined' || indexedDB === null) {
        reject(new Error('IndexedDB not supported'));
        return;
      }
      const request = indexedDB.open(AUTOSAVE_DB_NAME, AUTOSAVE_DB_VERSION);
      request.onupgradeneeded = () => {
        const db = request.result;
        if (!db.objectStoreNames.contains(AUTOSAVE_STORE)) {
          const store = db.createObjectStore(AUTOSAVE_STORE, { keyPath: 'id' });
          store.createIndex('projectId', 'projectId', { unique: false });
          store.createIndex('timestamp', 'timestamp', { unique: false });
          store.createIndex('slot', 'slot', { unique: false });
        }
      };
      request.onsuccess = () => {
        const db = request.result;
        // Let a deletion (clearing all data) or an upgrade elsewhere go ahead.
        db.onversionchange = () => {
          db.close();
          if (this.db === db) this.db = null;
        };
        resolve(db);
      };
      request.onerror = () => reject(new Error('Failed to open auto-save database: ' + browserMessage(request.error)));
    });
  }

  /** One request in one transaction; writes settle when the transaction has committed. */
  private request<T>(mode: IDBTransactionMode, failure: string, issue: (store: IDBObjectStore) => IDBRequest | void): Promise<T> {
    const db = this.db;
    if (!db) return Promise.reject(new Error('Database not initialized'));
    return new Promise<T>((resolve, reject) => {
      let settled = false;
      const fail = (error: DOMException | Error | null | undefined) => {
        if (settled) return;
        settled = true;
        reject(new Error(failure + browserMessage(error)));
      };
      try {
        const tx = db.transaction(AUTOSAVE_STORE, mode);
        const request = issue(tx.objectStore(AUTOSAVE_STORE));
        if (request) request.onerror = () => fail(request.error);
        tx.onabort = () => fail(tx.error ?? (request ? request.error : null));
        const done = () => {
          if (settled) return;
          settled = true;
          resolve((request ? request.result : undefined) as T);
        };
        if (mode === 'readonly' && request) request.onsuccess = done;
        else tx.oncomplete = done;
      } catch (error) {
        fail(error instanceof Error ? error : new Error(String(error)));
      }
    });
  }

  private async ensureOpen(): Promise<void> {
    if (!this.db) await this.initialize();
  }

  // -------------------------------------------------------------------------------------------------
  // Running
  // -------------------------------------------------------------------------------------------------

  start(provider: () => FullProject): void {
    if (!this.config.enabled) return;
    this.stop();
    this.provider = provider;
    this.pendingProject = provider();
    void this.saveIfDirty();
    this.intervalTimer = setInterval(() => {
      if (this.provider) this.pendingProject = this.provider();
      void this.saveIfDirty();
    }, this.config.interval);
  }

  stop(): void {
    if (this.intervalTimer !== null) clearInterval(this.intervalTimer);
    if (this.debounceTimer !== null) clearTimeout(this.debounceTimer);
    this.intervalTimer = null;
    this.debounceTimer = null;
  }

  markDirty(): void {
    this.isDirty = true;
    this.changeCounter++;
    if (this.debounceTimer !== null) clearTimeout(this.debounceTimer);
    this.debounceTimer = setTimeout(() => {
      this.debounceTimer = null;
      if (this.provider) this.pendingProject = this.provider();
      void this.saveIfDirty();
    }, this.config.debounceTime);
  }

  /**
   * Saves the pending snapshot when it is dirty and its hash has moved. While a save is being
   * written, a further request is coalesced into one more run after it; the promise settles when
   * that run is done too.
   */
  saveIfDirty(): Promise<void> {
    if (this.saveInFlight) {
      this.saveRequestedAgain = true;
      return this.saveInFlight;
    }
    const run = async () => {
      try {
        do {
          this.saveRequestedAgain = false;
          await this.saveOnce();
        } while (this.saveRequestedAgain);
      } finally {
        this.saveInFlight = null;
      }
    };
    this.saveInFlight = run();
    return this.saveInFlight;
  }

  private async saveOnce(): Promise<void> {
    const project = this.pendingProject;
    if (!project || !this.isDirty) return;
    const hash = this.computeHash(project);
    if (hash === this.lastSavedHash) return;
    const counterAtStart = this.changeCounter;
    try {
      await this.save(project);
      this.lastSavedHash = hash;
      if (this.changeCounter === counterAtStart) this.isDirty = false;
    } catch (error) {
      console.error('[AutoSave] Save failed:', error);
      this.emit('error', { error, message: 'Auto-save failed' });
    }
  }

  async forceSave(project: FullProject): Promise<void> {
    this.pendingProject = project;
    this.isDirty = true;
    this.changeCounter++;
    await this.saveIfDirty();
  }

  private async save(project: FullProject): Promise<void> {
    // The browser closes the connection when another page deletes or upgrades the database.
    if (!this.db && this.wasOpened) await this.initialize();
    if (!this.db) throw new Error('Auto-save database not initialized');
    const slot = this.currentSlot;
    const record: AutoSaveRecord = {
      id: `${project.id}-slot-${slot}`,
      projectId: project.id,
      projectName: project.name,
      timestamp: Date.now(),
      slot,
      data: JSON.stringify(project),
    };
    await this.request<IDBValidKey>('readwrite', 'Failed to save: ', (store) => store.put(record));
    this.currentSlot = (slot + 1) % this.config.maxSlots;

    const all = await this.request<AutoSaveRecord[]>('readonly', 'Failed to get saves: ', (store) => store.getAll());
    const own = all.filter((r) => r.projectId === project.id);
    if (own.length > this.config.maxSlots) {
      own.sort((a, b) => b.timestamp - a.timestamp);
      const surplus = own.slice(this.config.maxSlots);
      await this.request<void>('readwrite', 'Failed to delete: ', (store) => {
        for (const old of surplus) store.delete(old.id);
      });
    }
    this.emit('saved', { projectId: project.id, timestamp: record.timestamp, slot });
  }

  // -------------------------------------------------------------------------------------------------
  // Recovery
  // -------------------------------------------------------------------------------------------------

  /** The saves of one project, or of all, newest first; [] on failure. */
  async checkForRecovery(projectId?: string): Promise<AutoSaveRecoveryEntry[]> {
    try {
      await this.ensureOpen();
      if (!this.db) throw new Error('Database not initialized');
      const all = await this.request<AutoSaveRecord[]>('readonly', 'Failed to get saves: ', (store) => store.getAll());
      const saves = (projectId === undefined ? all : all.filter((r) => r.projectId === projectId))
        .sort((a, b) => b.timestamp - a.timestamp)
        .map<AutoSaveRecoveryEntry>((r) => ({
          id: r.id,
          projectId: r.projectId,
          projectName: r.projectName,
          timestamp: r.timestamp,
          slot: r.slot,
          isRecovery: true,
        }));
      if (saves.length > 0) this.emit('recoveryAvailable', { saves });
      return saves;
    } catch (error) {
      console.error('[AutoSave] Failed to check for recovery:', error);
      return [];
    }
  }

  async getMostRecentSave(projectId?: string): Promise<AutoSaveRecoveryEntry | null> {
    const saves = await this.checkForRecovery(projectId);
    return saves[0] ?? null;
  }

  /** The saved project of one record, or null. */
  async recover(id: string): Promise<FullProject | null> {
    try {
      await this.ensureOpen();
      if (!this.db) throw new Error('Database not initialized');
      const record = await this.request<AutoSaveRecord | undefined>('readonly', 'Failed to get record: ', (store) => store.get(id));
      if (!record) {
        console.warn('[AutoSave] No save found with id: ' + id);
        return null;
      }
      const project = JSON.parse(record.data) as FullProject;
      this.emit('restored', { project, timestamp: record.timestamp });
      return project;
    } catch (error) {
      console.error('[AutoSave] Recovery failed:', error);
      this.emit('error', { error, message: 'Failed to recover project' });
      return null;
    }
  }

  async clearProjectSaves(projectId: string): Promise<void> {
    if (!this.db) return;
    const ids = await this.request<IDBValidKey[]>('readonly', 'Failed to get saves: ', (store) =>
      store.index('projectId').getAllKeys(projectId),
    );
    if (ids.length === 0) return;
    await this.request<void>('readwrite', 'Failed to delete: ', (store) => {
      for (const id of ids) store.delete(id);
    });
  }

  async clearAllSaves(): Promise<void> {
    if (!this.db) return;
    await this.request<undefined>('readwrite', 'Failed to clear: ', (store) => store.clear());
  }

  // -------------------------------------------------------------------------------------------------
  // Change hash, configuration, events
  // -------------------------------------------------------------------------------------------------

  /** A 32-bit string hash of the project's id, modification time and track, clip and media counts. */
  computeHash(project: HashableProject): string {
    const tracks = project.timeline?.tracks ?? [];
    const text = JSON.stringify({
      id: project.id,
      modifiedAt: project.modifiedAt,
      trackCount: tracks.length,
      clipCount: tracks.reduce((sum, track) => sum + (track.clips?.length ?? 0), 0),
      mediaCount: project.mediaLibrary?.items?.length ?? 0,
    });
    let h = 0;
    for (let i = 0; i < text.length; i++) h = (h * 31 + text.charCodeAt(i)) | 0;
    return h.toString(36);
  }

  updateConfig(config: Partial<AutoSaveConfig>): void {
    this.config = { ...this.config, ...config };
  }

  getConfig(): AutoSaveConfig {
    return { ...this.config };
  }

  on<E extends AutoSaveEventName>(event: E, callback: AutoSaveListener<E>): void {
    let set = this.listeners.get(event);
    if (!set) {
      set = new Set();
      this.listeners.set(event, set);
    }
    set.add(callback as AutoSaveListener<AutoSaveEventName>);
  }

  off<E extends AutoSaveEventName>(event: E, callback: AutoSaveListener<E>): void {
    this.listeners.get(event)?.delete(callback as AutoSaveListener<AutoSaveEventName>);
  }

  destroy(): void {
    this.stop();
    this.db?.close();
    this.db = null;
    this.listeners.clear();
  }

  private emit<E extends AutoSaveEventName>(event: E, payload: AutoSaveEventMap[E]): void {
    for (const callback of this.listeners.get(event) ?? []) {
      try {
        (callback as AutoSaveListener<E>)(payload);
      } catch (error) {
        console.error('[AutoSave] Event callback error:', error);
      }
    }
  }
}

/** The page's one autosave service. */
export const autoSaveService = new AutoSave();

export async function initializeAutoSaveService(): Promise<void> {
  await autoSaveService.initialize();
}

export async function checkAutoSaveRecovery(projectId?: string): Promise<AutoSaveRecoveryEntry[]> {
  return autoSaveService.checkForRecovery(projectId);
}

// ---------------------------------------------------------------------------------------------------
// Putting media back into a restored project
// ---------------------------------------------------------------------------------------------------

const THUMBNAIL_TIMEOUT_MS = 5000;
const THUMBNAIL_MAX_WIDTH = 320;

/**
 * A restored media item with its blob put back: the stored blob, else the item's own when it is
 * real file data. Object-address thumbnails do not survive a page load and are made again.
 */
export async function restoreRecoveredMediaItem(item: MediaItem, storedBlob?: Blob | null): Promise<MediaItem> {
  const blob = isRealBlob(storedBlob) ? storedBlob : isRealBlob(item.blob) ? item.blob : null;
  if (!blob) return item;
  let thumbnailUrl = item.thumbnailUrl;
  if (!thumbnailUrl || thumbnailUrl.startsWith('blob:')) {
    thumbnailUrl = await createRecoveryThumbnail(blob, item.type);
  }
  const restored: MediaItem = { ...item, blob, thumbnailUrl };
  delete restored.filmstripThumbnails;
  return restored;
}

/** An object address of a thumbnail for the blob, or null (audio, or the video could not be read). */
export async function createRecoveryThumbnail(blob: Blob, mediaType: MediaType): Promise<string | null> {
  if (mediaType === 'audio') return null;
  if (mediaType === 'image') return URL.createObjectURL(blob);
  const [still] = await grabVideoStills(blob, {
    at: [0.1],
    width: THUMBNAIL_MAX_WIDTH,
    capToVideo: true,
    encoding: 'object-url',
    quality: 0.7,
    stepTimeoutMs: THUMBNAIL_TIMEOUT_MS,
    totalTimeoutMs: THUMBNAIL_TIMEOUT_MS,
  });
  return still?.url ?? null;
}
