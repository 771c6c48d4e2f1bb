// The key vault over a fresh IndexedDB per case and real Web Crypto, with fake timers for the
// back-off, the lock-out and the idle lock.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { IDBFactory, IDBObjectStore } from 'fake-indexeddb';

type Vault = typeof import('./key-vault');
let vault: Vault;

const PASSWORD = 'correct horse';
const KEY = 'sk-live-0123456789abcdefWXYZ';

beforeEach(async () => {
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval', 'Date'] });
  vi.setSystemTime(new Date('2026-01-01T00:00:00Z'));
  globalThis.indexedDB = new IDBFactory();
  vi.resetModules();
  vault = await import('./key-vault');
});

afterEach(() => {
  vi.restoreAllMocks();
  vi.useRealTimers();
});

/** Every record of both stores, straight from IndexedDB. */
async function dump(): Promise<Record<string, unknown[]>> {
  const db = await new Promise<IDBDatabase>((resolve, reject) => {
    const open = indexedDB.open('vexmoor-secure');
    open.onsuccess = () => resolve(open.result);
    open.onerror = () => reject(open.error);
  });
  const all = (store: string) =>
    new Promise<unknown[]>((resolve, reject) => {
      const request = db.transaction(store).objectStore(store).getAll();
      request.onsuccess = () => resolve(request.result as unknown[]);
      request.onerror = () => reject(request.error);
    });
  const result = { secrets: await all('secrets'), meta: await all('meta') };
  db.close();
  return result;
}

/** Every string and every byte field of the records, as text, for a plaintext search. */
function asText(value: unknown): string {
  if (typeof value === 'string') return value;
  if (value instanceof ArrayBuffer || ArrayBuffer.isView(value)) {
    const view = value instanceof ArrayBuffer ? new Uint8Array(value) : new Uint8Array(value.buffer, value.byteOffset, value.byteLength);
    return String.fromCharCode(...view);
  }
  if (value && typeof value === 'object') return Object.values(value).map(asText).join('|');
  return String(value);
}

describe('key vault', () => {
  it('sets up with 8+ characters, keeps values encrypted, and never stores a key in the clear', async () => {
    await expect(vault.setupMasterPassword('1234567')).rejects.toThrow('Master password must be at least 8 characters');
    expect(await vault.isMasterPasswordConfigured()).toBe(false);
    await vault.setupMasterPassword(PASSWORD);
    await expect(vault.setupMasterPassword(PASSWORD)).rejects.toThrow('Master password already configured. Use changeMasterPassword instead.');
    expect(vault.isVaultUnlocked()).toBe(true);

    await vault.storeSecret('elevenlabs', 'ElevenLabs', KEY);
    const first = (await vault.listSecrets())[0]!;
    vi.advanceTimersByTime(5000);
    await vault.storeSecret('elevenlabs', 'ElevenLabs', KEY);
    const second = (await vault.listSecrets())[0]!;
    expect(second).toEqual({ id: 'elevenlabs', label: 'ElevenLabs', createdAt: first.createdAt, updatedAt: first.updatedAt + 5000 });
    expect(await vault.getSecret('elevenlabs')).toBe(KEY);
    expect(await vault.getSecret('openai')).toBeNull();

    const records = await dump();
    const text = asText(records);
    expect(text).not.toContain(KEY);
    expect(text).not.toContain(KEY.slice(4, 20));
    expect(text).not.toContain(PASSWORD);
    const meta = Object.fromEntries((records.meta as { id: string; value: unknown }[]).map((r) => [r.id, r.value]));
    expect(meta.iterations).toBe(600_000);
    expect((meta.salt as Uint8Array).byteLength).toBe(16);
    // Two encryptions of the same value never share an IV.
    await vault.storeSecret('openai', 'OpenAI', KEY);
    const ivs = (await dump()).secrets!.map((r) => asText((r as { iv: Uint8Array }).iv));
    expect(new Set([...ivs, asText(meta.verification_iv)]).size).toBe(3);

    vault.lockVault();
    await expect(vault.getSecret('elevenlabs')).rejects.toThrow('Session is locked. Unlock with master password first.');
    await expect(vault.storeSecret('x', 'X', 'y')).rejects.toThrow('Session is locked. Unlock with master password first.');
    expect((await vault.listSecrets()).map((s) => s.id)).toEqual(['elevenlabs', 'openai']);
  });

  it('backs off after wrong passwords and locks out at the fifth', async () => {
    await expect(vault.unlockVault(PASSWORD)).rejects.toThrow('Master password not configured');
    await vault.setupMasterPassword(PASSWORD);
    vault.lockVault();
    expect(await vault.unlockVault('wrong password')).toBe(false);
    await expect(vault.unlockVault(PASSWORD)).rejects.toThrow('Too many failed attempts. Try again in 1s.');
    for (const wait of [1000, 2000, 4000]) {
      vi.advanceTimersByTime(wait);
      expect(await vault.unlockVault('wrong password')).toBe(false);
    }
    vi.advanceTimersByTime(3000);
    await expect(vault.unlockVault(PASSWORD)).rejects.toThrow('Too many failed attempts. Try again in 5s.');
    vi.advanceTimersByTime(5000);
    expect(await vault.unlockVault('wrong password')).toBe(false);
    vi.advanceTimersByTime(60_000);
    await expect(vault.unlockVault(PASSWORD)).rejects.toThrow(vault.LOCKED_OUT_MESSAGE);
    expect(vault.isVaultUnlocked()).toBe(false);

    // The way back: resetting deletes the vault, and a new one can be made.
    await vault.resetSecureStorage();
    expect(await vault.isMasterPasswordConfigured()).toBe(false);
    expect(await vault.listSecrets()).toEqual([]);
    await vault.setupMasterPassword('another password');
    expect(vault.isVaultUnlocked()).toBe(true);
  });

  it('clears the count after a right password once the wait is over', async () => {
    await vault.setupMasterPassword(PASSWORD);
    vault.lockVault();
    for (const wait of [0, 1000, 2000]) {
      vi.advanceTimersByTime(wait);
      expect(await vault.unlockVault('nope nope')).toBe(false);
    }
    vi.advanceTimersByTime(4000);
    expect(await vault.unlockVault(PASSWORD)).toBe(true);
    vault.lockVault();
    expect(await vault.unlockVault('nope nope')).toBe(false);
    await expect(vault.unlockVault(PASSWORD)).rejects.toThrow('Try again in 1s.');
  });

  it('re-encrypts every secret on a password change, and an interrupted change loses nothing', async () => {
    await vault.setupMasterPassword(PASSWORD);
    await vault.storeSecret('elevenlabs', 'ElevenLabs', KEY);
    await vault.storeSecret('kie-ai', 'KieAI', 'kie-secret-value');
    await expect(vault.changeMasterPassword(PASSWORD, 'short')).rejects.toThrow('New password must be at least 8 characters');

    // The write fails after its first record: nothing of the change reaches the database.
    const put = IDBObjectStore.prototype.put;
    let puts = 0;
    const spy = vi.spyOn(IDBObjectStore.prototype, 'put').mockImplementation(function (this: IDBObjectStore, ...args: Parameters<IDBObjectStore['put']>) {
      if (++puts === 2) throw new Error('interrupted');
      return put.apply(this, args);
    });
    await expect(vault.changeMasterPassword(PASSWORD, 'new password 1')).rejects.toThrow('interrupted');
    spy.mockRestore();
    vault.lockVault();
    expect(await vault.unlockVault('new password 1')).toBe(false);
    vi.advanceTimersByTime(1000);
    expect(await vault.unlockVault(PASSWORD)).toBe(true);
    expect([await vault.getSecret('elevenlabs'), await vault.getSecret('kie-ai')]).toEqual([KEY, 'kie-secret-value']);

    // Two changes asked at once run one after the other.
    const [first, second] = await Promise.all([vault.changeMasterPassword(PASSWORD, 'new password 1'), vault.changeMasterPassword('new password 1', 'new password 2')]);
    expect([first, second]).toEqual([true, true]);
    vault.lockVault();
    expect(await vault.unlockVault(PASSWORD)).toBe(false);
    vi.advanceTimersByTime(1000);
    expect(await vault.unlockVault('new password 2')).toBe(true);
    expect([await vault.getSecret('elevenlabs'), await vault.getSecret('kie-ai')]).toEqual([KEY, 'kie-secret-value']);
  });

  it('unlocks a vault made before the iteration count was stored with the 100,000 it used', async () => {
    const salt = crypto.getRandomValues(new Uint8Array(16));
    const iv = crypto.getRandomValues(new Uint8Array(12));
    const material = await crypto.subtle.importKey('raw', new TextEncoder().encode(PASSWORD), 'PBKDF2', false, ['deriveKey']);
    const key = await crypto.subtle.deriveKey({ name: 'PBKDF2', hash: 'SHA-256', salt, iterations: 100_000 }, material, { name: 'AES-GCM', length: 256 }, false, ['encrypt']);
    const verification = await crypto.subtle.encrypt({ name: 'AES-GCM', iv }, key, new TextEncoder().encode(vault.VERIFICATION_TEXT));
    await vault.isMasterPasswordConfigured(); // creates the stores
    const db = await new Promise<IDBDatabase>((resolve) => {
      const open = indexedDB.open('vexmoor-secure');
      open.onsuccess = () => resolve(open.result);
    });
    await new Promise<void>((resolve) => {
      const tx = db.transaction('meta', 'readwrite');
      for (const record of [{ id: 'salt', value: salt }, { id: 'verification', value: verification }, { id: 'verification_iv', value: iv }]) tx.objectStore('meta').put(record);
      tx.oncomplete = () => resolve();
    });
    db.close();
    expect(await vault.unlockVault(PASSWORD)).toBe(true);
    // A change moves it to today's count.
    expect(await vault.changeMasterPassword(PASSWORD, 'new password 9')).toBe(true);
    expect((await dump()).meta!.find((r) => (r as { id: string }).id === 'iterations')).toEqual({ id: 'iterations', value: 600_000 });
  });

  it('locks after 30 minutes without use while a background reader polls, and tells its listeners once', async () => {
    await vault.setupMasterPassword(PASSWORD);
    await vault.storeSecret('kie-ai', 'KieAI', 'kie-secret-value');
    const listener = vi.fn();
    vault.onVaultLock(listener);
    const reads: (string | null)[] = [];
    const poller = setInterval(() => {
      // A read queued just before the lock answers the vault's "locked" error, as the poller expects.
      if (vault.isVaultUnlocked()) void vault.getSecret('kie-ai', { background: true }).then((value) => reads.push(value), () => undefined);
    }, 30_000);

    await vi.advanceTimersByTimeAsync(10 * 60_000);
    await vault.getSecret('kie-ai'); // the user's own read postpones the lock
    await vault.deleteSecret('nothing');
    await vi.advanceTimersByTimeAsync(29 * 60_000);
    expect(vault.isVaultUnlocked()).toBe(true);
    expect(reads.length).toBeGreaterThan(0);
    expect(new Set(reads)).toEqual(new Set(['kie-secret-value']));
    await vi.advanceTimersByTimeAsync(60_000);
    expect(vault.isVaultUnlocked()).toBe(false);
    expect(listener).toHaveBeenCalledTimes(1);
    clearInterval(poller);
  });
});
