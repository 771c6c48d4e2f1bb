import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { IDBFactory } from 'fake-indexeddb';
import { Blob as NodeBlob } from 'node:buffer';
import type { MediaMetadata, Project } from '@/project/types';
import { DB_NAME, STORES, createStorageEngine, type StorageEngine } from './storage-engine';

const META: MediaMetadata = {
  duration: 3,
  width: 640,
  height: 360,
  frameRate: 30,
  codec: 'avc',
  sampleRate: 48000,
  channels: 2,
  fileSize: 4,
};

function project(id: string, modifiedAt: number): Project {
  return {
    id,
    name: `Project ${id}`,
    createdAt: 1,
    modifiedAt,
    settings: { width: 1920, height: 1080, frameRate: 30, sampleRate: 48000, channels: 2 },
    mediaLibrary: { items: [] },
    timeline: { tracks: [], subtitles: [], duration: 0, markers: [] },
  };
}

// happy-dom's Blob does not survive structured cloning; Node's does, as a browser's does.
function nodeBlob(text: string): Blob {
  return new NodeBlob([text], { type: 'video/mp4' }) as unknown as Blob;
}

function handle(name: string): FileSystemFileHandle {
  return { kind: 'file', name } as unknown as FileSystemFileHandle;
}

function rawOpen(version: number, upgrade?: (db: IDBDatabase, tx: IDBTransaction) => void): Promise<IDBDatabase> {
  return new Promise((resolve, reject) => {
    const request = indexedDB.open(DB_NAME, version);
    request.onupgradeneeded = () => upgrade?.(request.result, request.transaction!);
    request.onsuccess = () => resolve(request.result);
    request.onerror = () => reject(request.error);
  });
}

function countAll(db: IDBDatabase, store: string): Promise<number> {
  return new Promise((resolve, reject) => {
    const request = db.transaction(store, 'readonly').objectStore(store).count();
    request.onsuccess = () => resolve(request.result);
    request.onerror = () => reject(request.error);
  });
}

describe('StorageEngine', () => {
  let engine: StorageEngine;

  beforeEach(() => {
    globalThis.indexedDB = new IDBFactory();
    engine = createStorageEngine();
  });

  afterEach(() => {
    engine.close();
    vi.restoreAllMocks();
  });

  it('answers null for keys that are not stored, and for a media record without a blob', async () => {
    expect(await engine.loadMedia('nope')).toBeNull();
    expect(await engine.loadWaveform('nope')).toBeNull();
    expect(await engine.loadFileHandle('clip.mp4', '1')).toBeNull();
    expect(await engine.loadDirectoryHandle('p1')).toBeNull();
    expect(await engine.loadProject('p1')).toBeNull();
    expect(await engine.loadCache('k')).toBeNull();

    await engine.saveMedia({ id: 'm1', projectId: 'p1', blob: null, metadata: META });
    expect((await engine.loadMedia('m1'))?.blob).toBeNull();
  });

  it('keeps file handles under exact name:size keys', async () => {
    await engine.saveFileHandle('Clip.MP4', '1048576', handle('Clip.MP4'));
    await engine.saveFileHandle('clip.mp4', '1048576', handle('clip.mp4'));
    expect((await engine.loadFileHandle('Clip.MP4', '1048576'))?.name).toBe('Clip.MP4');
    expect((await engine.loadFileHandle('clip.mp4', '1048576'))?.name).toBe('clip.mp4');
    expect(await engine.loadFileHandle('clip.mp4', '1048577')).toBeNull();
  });

  it('round-trips media blobs and deletes a project with its media and waveforms', async () => {
    await engine.saveProject(project('p1', 10));
    await engine.saveMedia({ id: 'm1', projectId: 'p1', blob: nodeBlob('abcd'), metadata: META });
    await engine.saveMedia({ id: 'm2', projectId: 'p2', blob: nodeBlob('x'), metadata: META });
    await engine.saveWaveform({ mediaId: 'm1', data: [0.5, 0.25], sampleRate: 100 });

    const stored = await engine.loadMedia('m1');
    expect(stored?.blob?.size).toBe(4);
    expect((await engine.getMediaByProject('p1')).map((r) => r.id)).toEqual(['m1']);
    expect((await engine.loadProject('p1'))?.name).toBe('Project p1');

    await engine.deleteProject('p1');
    expect(await engine.loadProject('p1')).toBeNull();
    expect(await engine.loadMedia('m1')).toBeNull();
    expect(await engine.loadWaveform('m1')).toBeNull();
    expect(await engine.loadMedia('m2')).not.toBeNull();
  });

  it('lists projects newest first', async () => {
    await engine.saveProject(project('a', 100));
    await engine.saveProject(project('b', 300));
    await engine.saveProject(project('c', 200));
    expect((await engine.listProjects()).map((p) => p.id)).toEqual(['b', 'c', 'a']);
  });

  it('refreshes and stores the timestamp of a cache record it reads', async () => {
    await engine.saveCache({ key: 'k', timestamp: 5, value: 1 });
    const read = await engine.loadCache('k');
    expect(read?.timestamp).toBeGreaterThan(5);
    expect(read?.value).toBe(1);
    const again = await engine.loadCache('k');
    expect(again?.timestamp).toBeGreaterThanOrEqual(read!.timestamp);
  });

  it('adds the missing stores to an older database and keeps its records', async () => {
    const old = await rawOpen(1, (db) => {
      db.createObjectStore(STORES.PROJECTS, { keyPath: 'id' });
      db.createObjectStore(STORES.MEDIA, { keyPath: 'id' }).createIndex('projectId', 'projectId');
    });
    await new Promise<void>((resolve) => {
      const tx = old.transaction(STORES.MEDIA, 'readwrite');
      tx.objectStore(STORES.MEDIA).put({ id: 'm-old', projectId: 'p-old', blob: null, metadata: META });
      tx.oncomplete = () => resolve();
    });
    old.close();

    expect((await engine.loadMedia('m-old'))?.projectId).toBe('p-old');
    await engine.saveWaveform({ mediaId: 'm-old', data: [1, 1], sampleRate: 100 });
    await engine.saveFileHandle('a', '1', handle('a'));
    engine.close();

    const upgraded = await rawOpen(3);
    expect(Array.from(upgraded.objectStoreNames as unknown as ArrayLike<string>).sort()).toEqual(Object.values(STORES).sort());
    expect(await countAll(upgraded, STORES.MEDIA)).toBe(1);
    upgraded.close();
  });

  it('stays failed after a refused opening without trying again', async () => {
    (await rawOpen(7)).close(); // a newer database than this build knows
    const openSpy = vi.spyOn(indexedDB, 'open');
    const first = await engine.loadMedia('x').catch((e: unknown) => e);
    expect(first).toMatchObject({ code: 'DATABASE_ERROR' });
    expect((first as { message: string }).message).toMatch(/^Failed to open database: /);
    const second = await engine.saveMedia({ id: 'x', projectId: 'p', blob: null, metadata: META }).catch((e: unknown) => e);
    expect(second).toBe(first);
    expect(openSpy).toHaveBeenCalledTimes(1);
  });

  it('rejects a write whose transaction aborts after the request succeeded', async () => {
    const realPut = IDBObjectStore.prototype.put;
    vi.spyOn(IDBObjectStore.prototype, 'put').mockImplementation(function (this: IDBObjectStore, ...args) {
      const request = realPut.apply(this, args as Parameters<typeof realPut>);
      // The request succeeds; the commit then fails, as a quota error at commit time does.
      request.addEventListener('success', () => this.transaction.abort());
      return request;
    });
    await expect(engine.saveMedia({ id: 'm1', projectId: 'p1', blob: null, metadata: META })).rejects.toMatchObject({
      code: 'DATABASE_ERROR',
      message: expect.stringMatching(/^Transaction failed: /),
    });
    await expect(engine.saveProject(project('p1', 1))).rejects.toMatchObject({ code: 'DATABASE_ERROR' });
    vi.restoreAllMocks();
    expect(await engine.loadMedia('m1')).toBeNull();
    expect(await engine.loadProject('p1')).toBeNull();
  });

  it('empties every store at once, and leaves every store as it was when clearing fails', async () => {
    const fill = async () => {
      await engine.saveProject(project('p1', 1));
      await engine.saveMedia({ id: 'm1', projectId: 'p1', blob: null, metadata: META });
      await engine.saveCache({ key: 'k', timestamp: 1 });
      await engine.saveWaveform({ mediaId: 'm1', data: [1, 1], sampleRate: 100 });
      await engine.saveFileHandle('f', '1', handle('f'));
      await engine.saveDirectoryHandle('p1', { kind: 'directory', name: 'Footage' } as unknown as FileSystemDirectoryHandle);
    };
    await fill();

    const realClear = IDBObjectStore.prototype.clear;
    vi.spyOn(IDBObjectStore.prototype, 'clear').mockImplementation(function (this: IDBObjectStore) {
      const request = realClear.call(this);
      if (this.name === STORES.WAVEFORMS) this.transaction.abort();
      return request;
    });
    await expect(engine.clearAllData()).rejects.toMatchObject({
      code: 'DATABASE_ERROR',
      message: expect.stringMatching(/^Failed to clear all data: /),
    });
    vi.restoreAllMocks();
    expect(await engine.loadProject('p1')).not.toBeNull();
    expect(await engine.loadMedia('m1')).not.toBeNull();
    expect(await engine.loadWaveform('m1')).not.toBeNull();
    expect(await engine.loadFileHandle('f', '1')).not.toBeNull();
    expect((await engine.loadDirectoryHandle('p1'))?.folderName).toBe('Footage');

    await engine.clearAllData();
    expect(await engine.listProjects()).toEqual([]);
    expect(await engine.loadMedia('m1')).toBeNull();
    expect(await engine.loadCache('k')).toBeNull();
    expect(await engine.loadDirectoryHandle('p1')).toBeNull();
  });

  it('reopens after close', async () => {
    await engine.saveMedia({ id: 'm1', projectId: 'p1', blob: null, metadata: META });
    engine.close();
    expect(await engine.loadMedia('m1')).not.toBeNull();
  });
});
