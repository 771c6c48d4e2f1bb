/**
 * The one way the front end opens and uses its IndexedDB databases, over the `idb` wrapper.
 *
 * A database is described once: its name, version and stores, each with its key path and
 * (non-unique) indexes. Opening creates the stores that are missing and leaves the ones that exist
 * with their records as they are (an index a store lacks is added to it). An open connection closes itself when another connection asks to
 * delete or upgrade the database, so clearing all data is never blocked by a page left open.
 * A read settles with its request; a write only once its transaction has committed, so a write
 * that fails at commit (quota, abort) rejects.
 *
 * Callers keep the browser's own `IDBDatabase`, `IDBObjectStore` and `IDBRequest` types.
 */
import { deleteDB, openDB, unwrap, wrap } from 'idb';

export interface StoreSchema {
  name: string;
  keyPath: string;
  indexes?: readonly string[];
}

export interface DatabaseSchema {
  name: string;
  version: number;
  stores: readonly StoreSchema[];
}

export interface ConnectOptions {
  /** Told after the connection closed itself for another connection's deletion or upgrade. */
  onClosed?: (db: IDBDatabase) => void;
  /** Told when the opening waits for an older connection that does not close. */
  onBlocked?: () => void;
}

/** The page has no IndexedDB (a private mode, an embedded view without storage). */
export class IndexedDBUnavailableError extends Error {
  constructor() {
    super('IndexedDB not supported');
    this.name = 'IndexedDBUnavailableError';
  }
}

export function hasIndexedDB(): boolean {
  return typeof indexedDB !== 'undefined' && indexedDB !== null;
}

/** Opens the database, creating its missing stores; rejects with the browser's error on failure. */
export async function connect(schema: DatabaseSchema, options: ConnectOptions = {}): Promise<IDBDatabase> {
  if (!hasIndexedDB()) throw new IndexedDBUnavailableError();
  const { onBlocked, onClosed } = options;
  const wrapped = await openDB(schema.name, schema.version, {
    upgrade(database, _oldVersion, _newVersion, transaction) {
      for (const store of schema.stores) {
        const existing = database.objectStoreNames.contains(store.name);
        const target = existing ? unwrap(transaction).objectStore(store.name) : unwrap(database).createObjectStore(store.name, { keyPath: store.keyPath });
        for (const index of store.indexes ?? []) {
          if (!target.indexNames.contains(index)) target.createIndex(index, index, { unique: false });
        }
      }
    },
    blocked: onBlocked ? () => onBlocked() : undefined,
  });
  const db = unwrap(wrapped);
  db.addEventListener('versionchange', () => {
    db.close();
    onClosed?.(db);
  });
  return db;
}

/**
 * Requests in one transaction over the named stores; settles with the result of the request that
 * `issue` returns (undefined when it returns none). Fails with the browser's error: the request's,
 * else the transaction's.
 */
export async function runTransaction<T>(
  db: IDBDatabase,
  storeNames: string | readonly string[],
  mode: IDBTransactionMode,
  issue: (tx: IDBTransaction) => IDBRequest | void,
): Promise<T> {
  const tx = wrap(db).transaction(storeNames as string | string[], mode);
  const committed = tx.done;
  // A read settles with its request alone; its transaction's end is not reported a second time.
  committed.catch(() => undefined);
  const request = issue(unwrap(tx));
  const result = request ? (wrap(request) as Promise<T>) : Promise.resolve(undefined as T);
  if (mode === 'readonly' && request) return result;
  const [value] = await Promise.all([result, committed]);
  return value;
}

/** One request on one store in its own transaction (see `runTransaction`). */
export function runRequest<T>(
  db: IDBDatabase,
  storeName: string,
  mode: IDBTransactionMode,
  issue: (store: IDBObjectStore) => IDBRequest | void,
): Promise<T> {
  return runTransaction<T>(db, storeName, mode, (tx) => issue(tx.objectStore(storeName)));
}

/** Asks the browser to delete a database; blocked (a connection that stays open) or failed counts as done. */
export function deleteDatabase(name: string): Promise<void> {
  return new Promise((resolve) => {
    try {
      deleteDB(name, { blocked: () => resolve() }).then(
        () => resolve(),
        () => resolve(),
      );
    } catch {
      resolve();
    }
  });
}

export interface LazyConnectionOptions {
  /** A failed opening stays failed: later uses reject with the same error without trying again. */
  keepFailure?: boolean;
  /** The error with which a failed opening rejects, made from the browser's. */
  describeFailure?: (error: unknown) => unknown;
}

/**
 * A connection opened on first use, shared by callers that ask while it opens, and opened again
 * after it closed (by `close`, or for another connection's deletion or upgrade).
 */
export class LazyConnection {
  private db: IDBDatabase | null = null;
  private opening: Promise<IDBDatabase> | null = null;
  private failure: { error: unknown } | null = null;

  constructor(
    private readonly schema: DatabaseSchema,
    private readonly options: LazyConnectionOptions = {},
  ) {}

  get isOpen(): boolean {
    return this.db !== null;
  }

  open(): Promise<IDBDatabase> {
    if (this.failure) return Promise.reject(this.failure.error);
    if (this.db) return Promise.resolve(this.db);
    this.opening ??= this.openOnce();
    return this.opening;
  }

  close(): void {
    this.db?.close();
    this.db = null;
  }

  private async openOnce(): Promise<IDBDatabase> {
    try {
      const db = await connect(this.schema, {
        onClosed: (closed) => {
          if (this.db === closed) this.db = null;
        },
      });
      this.db = db;
      return db;
    } catch (error) {
      const described = this.options.describeFailure ? this.options.describeFailure(error) : error;
      if (this.options.keepFailure) this.failure = { error: described };
      throw described;
    } finally {
      this.opening = null;
    }
  }
}
