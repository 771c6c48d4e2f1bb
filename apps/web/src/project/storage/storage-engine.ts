/**
 * The front end's layer over the IndexedDB database "vexmoor-db": media blobs per project, waveform
 * records, file and folder handles for relinking, and (unused here) whole projects and a general cache.
 * Records are stored by structured cloning, so blobs, files and handles are stored as they are.
 */
import type { MediaMetadata, Project } from '@/project/types';
import { deserializeProject, serializeProject } from '@/project/factory';
import { IndexedDBUnavailableError, LazyConnection, runRequest, runTransaction, type DatabaseSchema } from './indexed-db';

export const DB_NAME = 'vexmoor-db';
export const DB_VERSION = 3;

export const STORES = {
  PROJECTS: 'projects',
  MEDIA: 'media',
  CACHE: 'cache',
  WAVEFORMS: 'waveforms',
  FILE_HANDLES: 'fileHandles',
  DIR_HANDLES: 'dirHandles',
} as const;

export type StoreName = (typeof STORES)[keyof typeof STORES];

interface StoreSchema {
  name: StoreName;
  keyPath: string;
  indexes: string[];
}

/** Every store of the database with its key path and (non-unique) indexes. */
const STORE_SCHEMAS: readonly StoreSchema[] = [
  { name: STORES.PROJECTS, keyPath: 'id', indexes: ['modifiedAt', 'name'] },
  { name: STORES.MEDIA, keyPath: 'id', indexes: ['projectId'] },
  { name: STORES.CACHE, keyPath: 'key', indexes: ['timestamp'] },
  { name: STORES.WAVEFORMS, keyPath: 'mediaId', indexes: [] },
  { name: STORES.FILE_HANDLES, keyPath: 'key', indexes: [] },
  { name: STORES.DIR_HANDLES, keyPath: 'key', indexes: [] },
];

export type StorageErrorCode =
  | 'BROWSER_NOT_SUPPORTED'
  | 'DATABASE_ERROR'
  | 'SERIALIZATION_FAILED'
  | 'DESERIALIZATION_FAILED';

export interface StorageQuotaInfo {
  used: number;
  quota: number;
}

/** The record with which storage operations reject. */
export interface StorageError {
  code: StorageErrorCode;
  message: string;
  quotaInfo?: StorageQuotaInfo;
}

export interface StoredProjectRecord {
  id: string;
  name: string;
  createdAt: number;
  modifiedAt: number;
  /** The whole project as JSON text with two-space indentation. */
  data: string;
}

/** What a stored media record keeps of a file referenced where it lies (in the desktop shell). */
export interface MediaFileReference {
  /** The shell's unguessable token for the file. */
  reference: string;
  name: string;
  size: number;
  type: string;
  lastModified: number;
}

/**
 * Where media are referenced instead of copied: makes the reference of a file the user chose (null for
 * data it has no file of), and hands referenced files back as File objects by reference, all at once.
 */
export interface MediaReferrer {
  reference(blob: Blob): Promise<MediaFileReference | null>;
  reopen(references: readonly MediaFileReference[]): Promise<Map<string, File>>;
}

let referrer: MediaReferrer | null = null;

/** Set by the shell's media references at start; without one (a browser) every file is stored as it is. */
export function setMediaReferrer(next: MediaReferrer | null): void {
  referrer = next;
}

/** Blobs that are files the shell already references (reopened, or kept by the shell's worker). */
const referencedBlobs = new WeakMap<Blob, MediaFileReference>();

/** Notes that `blob` is the file the shell references as `file`: storing it stores only that reference. */
export function noteReferencedBlob(blob: Blob, file: MediaFileReference): void {
  referencedBlobs.set(blob, file);
}

export interface StoredMediaRecord {
  id: string;
  projectId: string;
  /** The file's bytes; null for a file referenced where it lies (see `file`). */
  blob: Blob | null;
  metadata: MediaMetadata;
  /** In the shell: the file the user chose, referenced where it lies instead of copied. */
  file?: MediaFileReference;
}

export interface CacheRecord {
  key: string;
  timestamp: number;
  [field: string]: unknown;
}

/** `data` holds all peaks, then all RMS values; both halves have equal length. */
export interface WaveformRecord {
  mediaId: string;
  data: number[];
  sampleRate: number;
}

export interface FileHandleRecord {
  key: string;
  handle: FileSystemFileHandle;
}

export interface DirectoryHandleRecord {
  key: string;
  handle: FileSystemDirectoryHandle;
  folderName: string;
}

export interface ProjectSummary {
  id: string;
  name: string;
  createdAt: number;
  modifiedAt: number;
}

export interface StorageUsage {
  used: number;
  quota: number;
  projects: number;
  mediaItems: number;
}

export function createStorageError(code: StorageErrorCode, message: string): StorageError {
  return { code, message };
}

export function isStorageError(value: unknown): value is StorageError {
  if (typeof value !== 'object' || value === null) return false;
  const record = value as Record<string, unknown>;
  return (
    typeof record.message === 'string' &&
    (record.code === 'BROWSER_NOT_SUPPORTED' ||
      record.code === 'DATABASE_ERROR' ||
      record.code === 'SERIALIZATION_FAILED' ||
      record.code === 'DESERIALIZATION_FAILED')
  );
}

function errorMessage(error: unknown): string {
  if (error instanceof Error) return error.message;
  if (typeof error === 'object' && error !== null && typeof (error as { message?: unknown }).message === 'string') {
    return (error as { message: string }).message;
  }
  return String(error);
}

/** The browser's message for a failed request or transaction ("undefined" when it gives no error). */
function browserMessage(error: unknown): string {
  return error ? errorMessage(error) : 'undefined';
}

const DATABASE: DatabaseSchema = { name: DB_NAME, version: DB_VERSION, stores: STORE_SCHEMAS };

export class StorageEngine {
  /** Opened at most once; a failed opening stays failed for this instance. */
  private readonly connection = new LazyConnection(DATABASE, {
    keepFailure: true,
    describeFailure: (error) =>
      error instanceof IndexedDBUnavailableError
        ? createStorageError('BROWSER_NOT_SUPPORTED', 'IndexedDB is not supported in this environment')
        : createStorageError('DATABASE_ERROR', 'Failed to open database: ' + browserMessage(error)),
  });

  /**
   * Requests in one transaction, failing with a storage error whose message starts with `failure`.
   * Reads resolve with the request's result; writes only when the transaction has committed, so a
   * write that aborts at commit (quota, abort) rejects.
   */
  private async run<T>(
    failure: string,
    storeNames: StoreName | readonly StoreName[],
    mode: IDBTransactionMode,
    issue: (tx: IDBTransaction) => IDBRequest | void,
  ): Promise<T> {
    const db = await this.connection.open();
    try {
      return await runTransaction<T>(db, storeNames, mode, issue);
    } catch (error) {
      throw createStorageError('DATABASE_ERROR', failure + browserMessage(error));
    }
  }

  /** One request in its own transaction (see `run`). */
  private request<T>(storeName: StoreName, mode: IDBTransactionMode, issue: (store: IDBObjectStore) => IDBRequest): Promise<T> {
    return this.run<T>('Transaction failed: ', storeName, mode, (tx) => issue(tx.objectStore(storeName)));
  }

  /** All records of a store, or of one index value, in one read-only transaction. */
  private getAll<T>(storeName: StoreName, indexName?: string, query?: IDBValidKey): Promise<T[]> {
    return this.run<T[]>('Failed to get all: ', storeName, 'readonly', (tx) => {
      const store = tx.objectStore(storeName);
      return indexName ? store.index(indexName).getAll(query) : store.getAll();
    });
  }

  /** One request in its own transaction, failing with the browser's own error. */
  private async rawRequest<T>(storeName: StoreName, mode: IDBTransactionMode, issue: (store: IDBObjectStore) => IDBRequest): Promise<T> {
    return runRequest<T>(await this.connection.open(), storeName, mode, issue);
  }

  // -------------------------------------------------------------------------------------------------
  // Projects
  // -------------------------------------------------------------------------------------------------

  async saveProject(project: Project): Promise<void> {
    try {
      const record: StoredProjectRecord = {
        id: project.id,
        name: project.name,
        createdAt: project.createdAt,
        modifiedAt: project.modifiedAt,
        data: serializeProject(project),
      };
      await this.request<IDBValidKey>(STORES.PROJECTS, 'readwrite', (store) => store.put(record));
    } catch (error) {
      if (isStorageError(error)) throw error;
      throw createStorageError('SERIALIZATION_FAILED', 'Failed to serialize project: ' + errorMessage(error));
    }
  }

  async loadProject(projectId: string): Promise<Project | null> {
    try {
      const record = await this.request<StoredProjectRecord | undefined>(STORES.PROJECTS, 'readonly', (store) =>
        store.get(projectId),
      );
      if (!record) return null;
      return deserializeProject(record.data);
    } catch (error) {
      if (isStorageError(error)) throw error;
      throw createStorageError('DESERIALIZATION_FAILED', 'Failed to deserialize project: ' + errorMessage(error));
    }
  }

  async listProjects(): Promise<ProjectSummary[]> {
    const records = await this.getAll<StoredProjectRecord>(STORES.PROJECTS);
    return records
      .map(({ id, name, createdAt, modifiedAt }) => ({ id, name, createdAt, modifiedAt }))
      .sort((a, b) => b.modifiedAt - a.modifiedAt);
  }

  async deleteProject(projectId: string): Promise<void> {
    const media = await this.getMediaByProject(projectId);
    for (const record of media) await this.deleteMedia(record.id);
    await this.run<undefined>('Failed to delete project: ', STORES.PROJECTS, 'readwrite', (tx) => tx.objectStore(STORES.PROJECTS).delete(projectId));
  }

  // -------------------------------------------------------------------------------------------------
  // Media
  // -------------------------------------------------------------------------------------------------

  async saveMedia(record: StoredMediaRecord): Promise<void> {
    await this.request<IDBValidKey>(STORES.MEDIA, 'readwrite', (store) => store.put(record));
  }

  async loadMedia(mediaId: string): Promise<StoredMediaRecord | null> {
    const record = await this.request<StoredMediaRecord | undefined>(STORES.MEDIA, 'readonly', (store) => store.get(mediaId));
    return record ?? null;
  }

  async deleteMedia(mediaId: string): Promise<void> {
    await this.deleteWaveform(mediaId);
    await this.request<undefined>(STORES.MEDIA, 'readwrite', (store) => store.delete(mediaId));
  }

  /**
   * Puts the reference `file` in place of a media record's stored copy, in one transaction and only while
   * the record is as it was read: holding a copy of `size` bytes and no reference. Answers whether it did;
   * a record stored again meanwhile (relinked, replaced, deleted) is left as it now is.
   */
  async replaceStoredCopy(mediaId: string, size: number, file: MediaFileReference): Promise<boolean> {
    let replaced = false;
    await this.run<undefined>('Failed to reference media: ', STORES.MEDIA, 'readwrite', (tx) => {
      const store = tx.objectStore(STORES.MEDIA);
      const read = store.get(mediaId);
      read.onsuccess = () => {
        const record = read.result as StoredMediaRecord | undefined;
        if (!record || record.file || !record.blob || record.blob.size !== size) return;
        store.put({ ...record, blob: null, file } satisfies StoredMediaRecord);
        replaced = true;
      };
    });
    return replaced;
  }

  /** Every stored media record, of every project. */
  async getAllMedia(): Promise<StoredMediaRecord[]> {
    return this.getAll<StoredMediaRecord>(STORES.MEDIA);
  }

  async getMediaByProject(projectId: string): Promise<StoredMediaRecord[]> {
    return this.getAll<StoredMediaRecord>(STORES.MEDIA, 'projectId', projectId);
  }

  // -------------------------------------------------------------------------------------------------
  // Cache
  // -------------------------------------------------------------------------------------------------

  async saveCache(record: CacheRecord): Promise<void> {
    await this.request<IDBValidKey>(STORES.CACHE, 'readwrite', (store) => store.put(record));
  }

  async loadCache(key: string): Promise<CacheRecord | null> {
    const record = await this.request<CacheRecord | undefined>(STORES.CACHE, 'readonly', (store) => store.get(key));
    if (!record) return null;
    const refreshed: CacheRecord = { ...record, timestamp: Date.now() };
    await this.saveCache(refreshed);
    return refreshed;
  }

  async deleteCache(key: string): Promise<void> {
    await this.request<undefined>(STORES.CACHE, 'readwrite', (store) => store.delete(key));
  }

  async clearCache(): Promise<void> {
    try {
      await this.rawRequest<undefined>(STORES.CACHE, 'readwrite', (store) => store.clear());
    } catch (error) {
      if (isStorageError(error)) throw error;
      throw createStorageError('DATABASE_ERROR', 'Failed to clear cache: ' + errorMessage(error));
    }
  }

  // -------------------------------------------------------------------------------------------------
  // Waveforms
  // -------------------------------------------------------------------------------------------------

  async saveWaveform(record: WaveformRecord): Promise<void> {
    await this.request<IDBValidKey>(STORES.WAVEFORMS, 'readwrite', (store) => store.put(record));
  }

  async loadWaveform(mediaId: string): Promise<WaveformRecord | null> {
    const record = await this.request<WaveformRecord | undefined>(STORES.WAVEFORMS, 'readonly', (store) =>
      store.get(mediaId),
    );
    return record ?? null;
  }

  async deleteWaveform(mediaId: string): Promise<void> {
    await this.request<undefined>(STORES.WAVEFORMS, 'readwrite', (store) => store.delete(mediaId));
  }

  // -------------------------------------------------------------------------------------------------
  // Usage
  // -------------------------------------------------------------------------------------------------

  async getStorageUsage(): Promise<StorageUsage> {
    const projects = await this.rawRequest<number>(STORES.PROJECTS, 'readonly', (store) => store.count());
    const mediaItems = await this.rawRequest<number>(STORES.MEDIA, 'readonly', (store) => store.count());
    let used = 0;
    let quota = 0;
    try {
      const estimate = await navigator.storage?.estimate?.();
      used = estimate?.usage ?? 0;
      quota = estimate?.quota ?? 0;
    } catch {
      used = 0;
      quota = 0;
    }
    return { used, quota, projects, mediaItems };
  }

  // -------------------------------------------------------------------------------------------------
  // File and folder handles
  // -------------------------------------------------------------------------------------------------

  async saveFileHandle(firstKeyPart: string, secondKeyPart: string, handle: FileSystemFileHandle): Promise<void> {
    const record: FileHandleRecord = { key: `${firstKeyPart}:${secondKeyPart}`, handle };
    await this.rawRequest<IDBValidKey>(STORES.FILE_HANDLES, 'readwrite', (store) => store.put(record));
  }

  async loadFileHandle(firstKeyPart: string, secondKeyPart: string): Promise<FileSystemFileHandle | null> {
    const record = await this.rawRequest<FileHandleRecord | undefined>(STORES.FILE_HANDLES, 'readonly', (store) =>
      store.get(`${firstKeyPart}:${secondKeyPart}`),
    );
    return record?.handle ?? null;
  }

  async saveDirectoryHandle(projectId: string, handle: FileSystemDirectoryHandle): Promise<void> {
    const record: DirectoryHandleRecord = { key: projectId, handle, folderName: handle.name };
    await this.rawRequest<IDBValidKey>(STORES.DIR_HANDLES, 'readwrite', (store) => store.put(record));
  }

  async loadDirectoryHandle(
    projectId: string,
  ): Promise<{ handle: FileSystemDirectoryHandle; folderName: string } | null> {
    const record = await this.rawRequest<DirectoryHandleRecord | undefined>(STORES.DIR_HANDLES, 'readonly', (store) =>
      store.get(projectId),
    );
    return record ? { handle: record.handle, folderName: record.folderName } : null;
  }

  // -------------------------------------------------------------------------------------------------
  // Clearing and closing
  // -------------------------------------------------------------------------------------------------

  /** Empties all six stores in one read-write transaction: all of them or, on failure, none. */
  async clearAllData(): Promise<void> {
    const names = STORE_SCHEMAS.map((schema) => schema.name);
    await this.run<undefined>('Failed to clear all data: ', names, 'readwrite', (tx) => {
      for (const name of names) tx.objectStore(name).clear();
    });
  }

  close(): void {
    this.connection.close();
  }
}

export function createStorageEngine(): StorageEngine {
  return new StorageEngine();
}

/** The instance that serves the program through the module functions below. */
export const sharedStorageEngine = createStorageEngine();

/**
 * Stores a media item's data. In the shell a file the user chose is referenced where it lies and no byte
 * of it is stored; data the page made itself, and everything in a browser, is stored as it is.
 */
export async function persistMediaBlob(
  projectId: string,
  mediaId: string,
  blob: Blob,
  metadata: MediaMetadata,
  engine: StorageEngine = sharedStorageEngine,
): Promise<void> {
  const file = referencedBlobs.get(blob) ?? (referrer ? await referrer.reference(blob) : null);
  if (file) await engine.saveMedia({ id: mediaId, projectId, blob: null, metadata, file });
  else await engine.saveMedia({ id: mediaId, projectId, blob, metadata });
}

/**
 * The records with the files they reference put back as their blobs, where the shell finds them as they
 * were (one hand-over for all); a record whose file is missing or changed keeps a null blob.
 */
export async function withReferencedFiles(records: StoredMediaRecord[]): Promise<StoredMediaRecord[]> {
  const referenced = records.filter((r) => !r.blob && r.file).map((r) => r.file!);
  if (referenced.length === 0 || !referrer) return records;
  const files = await referrer.reopen(referenced).catch(() => new Map<string, File>());
  return records.map((record) => {
    const found = !record.blob && record.file ? files.get(record.file.reference) : undefined;
    if (!found) return record;
    const blob = asRecorded(found, record.file!);
    referencedBlobs.set(blob, record.file!);
    return { ...record, blob };
  });
}

/** The referenced file typed and named as recorded (the same bytes, nothing copied). */
function asRecorded(file: File, recorded: MediaFileReference): File {
  if (file.type === recorded.type && file.name === recorded.name) return file;
  return new File([file], recorded.name, { type: recorded.type || file.type, lastModified: file.lastModified });
}

export async function loadMediaBlob(mediaId: string): Promise<Blob | null> {
  const [record] = await loadMediaRecords([mediaId]);
  return record?.blob ?? null;
}

/** The stored records of these media items (those there are), referenced files handed back together. */
export async function loadMediaRecords(mediaIds: readonly string[]): Promise<StoredMediaRecord[]> {
  const records: StoredMediaRecord[] = [];
  for (const id of mediaIds) {
    const record = await sharedStorageEngine.loadMedia(id);
    if (record) records.push(record);
  }
  return withReferencedFiles(records);
}

export async function loadProjectMedia(projectId: string): Promise<StoredMediaRecord[]> {
  return withReferencedFiles(await sharedStorageEngine.getMediaByProject(projectId));
}

export async function deleteMediaBlob(mediaId: string): Promise<void> {
  await sharedStorageEngine.deleteMedia(mediaId);
}

export async function persistFileHandle(fileName: string, fileSize: number, handle: FileSystemFileHandle): Promise<void> {
  await sharedStorageEngine.saveFileHandle(fileName, String(fileSize), handle);
}

export async function loadPersistedFileHandle(fileName: string, fileSize: number): Promise<FileSystemFileHandle | null> {
  return sharedStorageEngine.loadFileHandle(fileName, String(fileSize));
}

export async function persistDirectoryHandle(projectId: string, handle: FileSystemDirectoryHandle): Promise<void> {
  await sharedStorageEngine.saveDirectoryHandle(projectId, handle);
}

export async function loadPersistedDirectoryHandle(
  projectId: string,
): Promise<{ handle: FileSystemDirectoryHandle; folderName: string } | null> {
  return sharedStorageEngine.loadDirectoryHandle(projectId);
}
