import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { IDBFactory } from 'fake-indexeddb';
import { IndexedDBUnavailableError, LazyConnection, connect, deleteDatabase, runRequest, runTransaction, type DatabaseSchema } from './indexed-db';

const SCHEMA: DatabaseSchema = {
  name: 'test-db',
  version: 2,
  stores: [
    { name: 'items', keyPath: 'id', indexes: ['group'] },
    { name: 'notes', keyPath: 'key' },
  ],
};

describe('the IndexedDB helper', () => {
  beforeEach(() => {
    globalThis.indexedDB = new IDBFactory();
  });
  afterEach(() => vi.restoreAllMocks());

  it('creates the stores with their key paths and indexes, and reads by index', async () => {
    const db = await connect(SCHEMA);
    expect(Array.from(db.objectStoreNames as unknown as ArrayLike<string>).sort()).toEqual(['items', 'notes']);
    await runRequest(db, 'items', 'readwrite', (store) => store.put({ id: 'a', group: 'g1' }));
    await runRequest(db, 'items', 'readwrite', (store) => store.put({ id: 'b', group: 'g2' }));
    const inGroup = await runRequest<{ id: string }[]>(db, 'items', 'readonly', (store) => store.index('group').getAll('g2'));
    expect(inGroup.map((r) => r.id)).toEqual(['b']);
    db.close();
  });

  it('settles a write on commit: a request that succeeds in an aborted transaction rejects and leaves nothing', async () => {
    const db = await connect(SCHEMA);
    const write = runTransaction(db, ['items', 'notes'], 'readwrite', (tx) => {
      tx.objectStore('notes').put({ key: 'n' });
      const request = tx.objectStore('items').put({ id: 'a', group: 'g' });
      request.addEventListener('success', () => tx.abort());
      return request;
    });
    await expect(write).rejects.toBeTruthy();
    expect(await runRequest(db, 'items', 'readonly', (store) => store.count())).toBe(0);
    expect(await runRequest(db, 'notes', 'readonly', (store) => store.count())).toBe(0);
    db.close();
  });

  it('settles a read with its request, and reports an abort after it nowhere', async () => {
    const db = await connect(SCHEMA);
    const unhandled = vi.fn();
    process.on('unhandledRejection', unhandled);
    // The read has its answer; its transaction then aborts.
    const read = runRequest(db, 'items', 'readonly', (store) => {
      const request = store.get('x');
      request.addEventListener('success', () => store.transaction.abort());
      return request;
    });
    expect(await read).toBeUndefined();
    await new Promise((resolve) => setTimeout(resolve, 20));
    process.off('unhandledRejection', unhandled);
    expect(unhandled).not.toHaveBeenCalled();
    db.close();
  });

  it('closes a connection for a deletion elsewhere, and a lazy connection opens again after it', async () => {
    const lazy = new LazyConnection(SCHEMA);
    const first = await lazy.open();
    await runRequest(first, 'notes', 'readwrite', (store) => store.put({ key: 'k' }));
    await deleteDatabase(SCHEMA.name);
    expect(lazy.isOpen).toBe(false);
    const second = await lazy.open();
    expect(second).not.toBe(first);
    expect(await runRequest(second, 'notes', 'readonly', (store) => store.count())).toBe(0);
    lazy.close();
  });

  it('shares one opening between callers, and with keepFailure stays failed without trying again', async () => {
    const shared = new LazyConnection(SCHEMA);
    const [a, b] = await Promise.all([shared.open(), shared.open()]);
    expect(a).toBe(b);
    shared.close();

    const newer = await connect({ ...SCHEMA, version: 5 });
    newer.close();
    const open = vi.spyOn(indexedDB, 'open');
    const sticky = new LazyConnection(SCHEMA, { keepFailure: true, describeFailure: (error) => ({ wrapped: error }) });
    const failure = await sticky.open().catch((error: unknown) => error);
    expect(failure).toMatchObject({ wrapped: expect.objectContaining({ name: 'VersionError' }) });
    expect(await sticky.open().catch((error: unknown) => error)).toBe(failure);
    expect(open).toHaveBeenCalledTimes(1);

    const retrying = new LazyConnection(SCHEMA);
    await expect(retrying.open()).rejects.toMatchObject({ name: 'VersionError' });
    await expect(retrying.open()).rejects.toMatchObject({ name: 'VersionError' });
    expect(open).toHaveBeenCalledTimes(3);
  });

  it('rejects with its own error where the page has no IndexedDB', async () => {
    const saved = globalThis.indexedDB;
    (globalThis as { indexedDB?: IDBFactory }).indexedDB = undefined;
    try {
      await expect(connect(SCHEMA)).rejects.toBeInstanceOf(IndexedDBUnavailableError);
      await expect(deleteDatabase(SCHEMA.name)).resolves.toBeUndefined();
    } finally {
      globalThis.indexedDB = saved;
    }
  });
});
