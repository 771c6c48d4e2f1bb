/**
 * The key vault: the user's API keys, encrypted in IndexedDB under a master password.
 *
 * Every value is sealed with AES-256-GCM (a fresh 12-byte IV per encryption) under a key derived
 * from the password with PBKDF2-SHA256 and a random 16-byte salt. The derived key is created
 * non-extractable and lives only in this module's memory while the vault is unlocked; it is
 * forgotten on lock, after 30 minutes without use and when the page unloads. Wrong passwords back
 * off (1, 2, 4, 8 s) and the fifth locks the vault until the page is loaded again.
 *
 * Operations run one after another: a password change re-encrypts every secret in memory and writes
 * the new salt, verification and all secrets in one transaction over both stores, so an interrupted
 * change leaves the vault wholly under the old password or wholly under the new one.
 *
 * Nothing here ever logs, returns or stores a secret in the clear, except `getSecret`'s answer.
 */
import { LazyConnection, deleteDatabase, runRequest, runTransaction, type DatabaseSchema } from '@/project/storage/indexed-db';

export const VAULT_DB_NAME = 'vexmoor-secure';
const SECRETS = 'secrets';
const META = 'meta';
const SCHEMA: DatabaseSchema = { name: VAULT_DB_NAME, version: 1, stores: [{ name: SECRETS, keyPath: 'id' }, { name: META, keyPath: 'id' }] };

/** Iterations for vaults made now (current guidance for PBKDF2-HMAC-SHA256). */
export const PBKDF2_ITERATIONS = 600_000;
/** Vaults made before the count was stored used this many. */
const LEGACY_PBKDF2_ITERATIONS = 100_000;
export const MIN_PASSWORD_LENGTH = 8;
export const IDLE_LOCK_MS = 30 * 60 * 1000;
const MAX_FAILURES = 5;
const BACKOFF_BASE_MS = 1000;
/** Encrypted at set-up and on every change; its decryption proves the password. The same in every installation. */
export const VERIFICATION_TEXT = 'vexmoor-vault-verify-1';

export const LOCKED_MESSAGE = 'Session is locked. Unlock with master password first.';
export const LOCKED_OUT_MESSAGE = 'Account locked after too many failed attempts. Reset secure storage to regain access.';

export interface VaultSecretRecord {
  id: string;
  label: string;
  encryptedData: ArrayBuffer;
  iv: Uint8Array;
  createdAt: number;
  updatedAt: number;
}

interface VaultMetaRecord {
  id: 'salt' | 'verification' | 'verification_iv' | 'iterations';
  value: unknown;
}

export interface VaultSecretInfo {
  id: string;
  label: string;
  createdAt: number;
  updatedAt: number;
}

const connection = new LazyConnection(SCHEMA, {
  describeFailure: (error) => new Error(`Failed to open secure database: ${error instanceof Error ? error.message : String(error)}`),
});

let heldKey: CryptoKey | null = null;
let idleTimer: ReturnType<typeof setTimeout> | null = null;
let failures = 0;
let lockoutUntil = 0;
const lockListeners: (() => void)[] = [];
let queue: Promise<unknown> = Promise.resolve();

/** Runs vault operations one at a time, in call order; a failure does not stop the ones after it. */
function serial<T>(operation: () => Promise<T>): Promise<T> {
  const run = queue.then(operation, operation);
  queue = run.catch(() => undefined);
  return run;
}

const encoder = new TextEncoder();
const decoder = new TextDecoder();

function bytes(value: unknown): Uint8Array {
  if (value instanceof Uint8Array) return value;
  if (value instanceof ArrayBuffer) return new Uint8Array(value);
  if (ArrayBuffer.isView(value)) return new Uint8Array(value.buffer, value.byteOffset, value.byteLength);
  return new Uint8Array(value as ArrayLike<number>);
}

const randomBytes = (length: number) => crypto.getRandomValues(new Uint8Array(length));

function idbError(error: unknown): Error {
  return new Error(`IDB operation failed: ${error instanceof Error ? error.message : String(error)}`);
}

async function db(): Promise<IDBDatabase> {
  return connection.open();
}

async function request<T>(store: string, mode: IDBTransactionMode, issue: (store: IDBObjectStore) => IDBRequest | void): Promise<T> {
  const database = await db();
  try {
    return await runRequest<T>(database, store, mode, issue);
  } catch (error) {
    throw idbError(error);
  }
}

async function deriveKey(password: string, salt: Uint8Array, iterations: number): Promise<CryptoKey> {
  const material = await crypto.subtle.importKey('raw', encoder.encode(password), 'PBKDF2', false, ['deriveKey']);
  return crypto.subtle.deriveKey({ name: 'PBKDF2', hash: 'SHA-256', salt: salt as BufferSource, iterations }, material, { name: 'AES-GCM', length: 256 }, false, ['encrypt', 'decrypt']);
}

async function seal(key: CryptoKey, text: string): Promise<{ data: ArrayBuffer; iv: Uint8Array }> {
  const iv = randomBytes(12);
  const data = await crypto.subtle.encrypt({ name: 'AES-GCM', iv: iv as BufferSource }, key, encoder.encode(text));
  return { data, iv };
}

async function open(key: CryptoKey, data: unknown, iv: unknown): Promise<string> {
  const plain = await crypto.subtle.decrypt({ name: 'AES-GCM', iv: bytes(iv) as BufferSource }, key, bytes(data) as BufferSource);
  return decoder.decode(plain);
}

function restartIdleTimer(): void {
  if (idleTimer !== null) clearTimeout(idleTimer);
  idleTimer = setTimeout(() => {
    idleTimer = null;
    lockVault();
  }, IDLE_LOCK_MS);
}

function requireKey(message = LOCKED_MESSAGE): CryptoKey {
  if (!heldKey) throw new Error(message);
  return heldKey;
}

async function readMeta(): Promise<Partial<Record<VaultMetaRecord['id'], unknown>>> {
  const records = await request<VaultMetaRecord[]>(META, 'readonly', (store) => store.getAll());
  return Object.fromEntries(records.map((record) => [record.id, record.value]));
}

/** The meta records for a key derived now from `password`: salt, iteration count and verification. */
async function freshMeta(password: string): Promise<{ key: CryptoKey; records: VaultMetaRecord[] }> {
  const salt = randomBytes(16);
  const key = await deriveKey(password, salt, PBKDF2_ITERATIONS);
  const verification = await seal(key, VERIFICATION_TEXT);
  return {
    key,
    records: [
      { id: 'salt', value: salt },
      { id: 'iterations', value: PBKDF2_ITERATIONS },
      { id: 'verification', value: verification.data },
      { id: 'verification_iv', value: verification.iv },
    ],
  };
}

async function writeAll(meta: readonly VaultMetaRecord[], secrets: readonly VaultSecretRecord[]): Promise<void> {
  const database = await db();
  try {
    await runTransaction(database, [META, SECRETS], 'readwrite', (tx) => {
      try {
        const metaStore = tx.objectStore(META);
        const secretStore = tx.objectStore(SECRETS);
        for (const record of meta) metaStore.put(record);
        for (const record of secrets) secretStore.put(record);
      } catch (error) {
        // Writes already issued would otherwise commit on their own: all or nothing.
        tx.abort();
        throw error;
      }
    });
  } catch (error) {
    throw idbError(error);
  }
}

export function isMasterPasswordConfigured(): Promise<boolean> {
  return serial(async () => (await request<VaultMetaRecord | undefined>(META, 'readonly', (store) => store.get('verification'))) !== undefined);
}

export function isVaultUnlocked(): boolean {
  return heldKey !== null;
}

export function setupMasterPassword(password: string): Promise<void> {
  return serial(async () => {
    if (password.length < MIN_PASSWORD_LENGTH) throw new Error(`Master password must be at least ${MIN_PASSWORD_LENGTH} characters`);
    const existing = await request<VaultMetaRecord | undefined>(META, 'readonly', (store) => store.get('verification'));
    if (existing) throw new Error('Master password already configured. Use changeMasterPassword instead.');
    const { key, records } = await freshMeta(password);
    await writeAll(records, []);
    heldKey = key;
    restartIdleTimer();
  });
}

/** The key for `password` when it is right; counts a wrong one. Runs inside the queue. */
async function tryPassword(password: string): Promise<CryptoKey | null> {
  if (failures >= MAX_FAILURES) throw new Error(LOCKED_OUT_MESSAGE);
  const remaining = failures > 0 ? Math.max(0, lockoutUntil - Date.now()) : 0;
  if (remaining > 0) throw new Error(`Too many failed attempts. Try again in ${Math.ceil(remaining / 1000)}s.`);
  const meta = await readMeta();
  if (meta.salt === undefined || meta.verification === undefined || meta.verification_iv === undefined) throw new Error('Master password not configured');
  const iterations = typeof meta.iterations === 'number' && meta.iterations > 0 ? meta.iterations : LEGACY_PBKDF2_ITERATIONS;
  const key = await deriveKey(password, bytes(meta.salt), iterations);
  let verified = false;
  try {
    verified = (await open(key, meta.verification, meta.verification_iv)) === VERIFICATION_TEXT;
  } catch {
    verified = false;
  }
  if (!verified) {
    failures += 1;
    lockoutUntil = Date.now() + BACKOFF_BASE_MS * 2 ** (failures - 1);
    return null;
  }
  failures = 0;
  lockoutUntil = 0;
  return key;
}

export function unlockVault(password: string): Promise<boolean> {
  return serial(async () => {
    const key = await tryPassword(password);
    if (!key) return false;
    heldKey = key;
    restartIdleTimer();
    return true;
  });
}

export function lockVault(): void {
  heldKey = null;
  if (idleTimer !== null) clearTimeout(idleTimer);
  idleTimer = null;
  for (const listener of [...lockListeners]) {
    try {
      listener();
    } catch (error) {
      console.error('[KeyVault] lock listener failed:', error instanceof Error ? error.message : String(error));
    }
  }
}

export function changeMasterPassword(currentPassword: string, newPassword: string): Promise<boolean> {
  return serial(async () => {
    if (newPassword.length < MIN_PASSWORD_LENGTH) throw new Error(`New password must be at least ${MIN_PASSWORD_LENGTH} characters`);
    const oldKey = await tryPassword(currentPassword);
    if (!oldKey) return false;
    const stored = await request<VaultSecretRecord[]>(SECRETS, 'readonly', (store) => store.getAll());
    const plain = await Promise.all(stored.map(async (record) => ({ record, value: await open(oldKey, record.encryptedData, record.iv) })));
    const { key, records } = await freshMeta(newPassword);
    const now = Date.now();
    const resealed = await Promise.all(
      plain.map(async ({ record, value }) => {
        const sealed = await seal(key, value);
        return { id: record.id, label: record.label, encryptedData: sealed.data, iv: sealed.iv, createdAt: record.createdAt, updatedAt: now };
      }),
    );
    await writeAll(records, resealed);
    heldKey = key;
    restartIdleTimer();
    return true;
  });
}

export function storeSecret(id: string, label: string, value: string): Promise<void> {
  return serial(async () => {
    const key = requireKey();
    restartIdleTimer();
    const sealed = await seal(key, value);
    const existing = await request<VaultSecretRecord | undefined>(SECRETS, 'readonly', (store) => store.get(id));
    const now = Date.now();
    const record: VaultSecretRecord = { id, label, encryptedData: sealed.data, iv: sealed.iv, createdAt: existing?.createdAt ?? now, updatedAt: now };
    await request(SECRETS, 'readwrite', (store) => store.put(record));
  });
}

export interface SecretReadOptions {
  /**
   * A read the user did not ask for (a poller in the background): it does not count as use, so it
   * never keeps an idle vault from locking.
   */
  background?: boolean;
}

export function getSecret(id: string, options: SecretReadOptions = {}): Promise<string | null> {
  return serial(async () => {
    const key = requireKey();
    if (!options.background) restartIdleTimer();
    const record = await request<VaultSecretRecord | undefined>(SECRETS, 'readonly', (store) => store.get(id));
    if (!record) return null;
    return open(key, record.encryptedData, record.iv);
  });
}

export function deleteSecret(id: string): Promise<void> {
  return serial(async () => {
    requireKey('Session is locked');
    await request(SECRETS, 'readwrite', (store) => store.delete(id));
  });
}

export function listSecrets(): Promise<VaultSecretInfo[]> {
  return serial(async () => {
    const database = await db();
    const records = await runRequest<VaultSecretRecord[]>(database, SECRETS, 'readonly', (store) => store.getAll());
    return records.map(({ id, label, createdAt, updatedAt }) => ({ id, label, createdAt, updatedAt }));
  });
}

export function onVaultLock(listener: () => void): () => void {
  lockListeners.push(listener);
  return () => {
    const index = lockListeners.indexOf(listener);
    if (index >= 0) lockListeners.splice(index, 1);
  };
}

/**
 * Deletes the vault: the master password and every stored key. The way back for a user who forgot
 * the password or was locked out; the caller asks for confirmation first.
 */
export function resetSecureStorage(): Promise<void> {
  return serial(async () => {
    lockVault();
    connection.close();
    await deleteDatabase(VAULT_DB_NAME);
    failures = 0;
    lockoutUntil = 0;
  });
}

if (typeof window !== 'undefined') {
  window.addEventListener('beforeunload', () => {
    lockVault();
    connection.close();
  });
}
