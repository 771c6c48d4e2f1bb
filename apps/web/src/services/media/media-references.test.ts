// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { IDBFactory } from 'fake-indexeddb';
import { Blob as NodeBlob } from 'node:buffer';
import type { MediaMetadata } from '@/project/types';
import { createStorageEngine, persistMediaBlob, withReferencedFiles, type StorageEngine, type StoredMediaRecord } from '@/project/storage/storage-engine';
import { REOPEN_INPUT_TYPE, installMediaReferences, settleMediaFolder, type ReferenceState } from './media-references';

const META: MediaMetadata = { duration: 3, width: 640, height: 360, frameRate: 30, codec: 'avc', sampleRate: 48000, channels: 2, fileSize: 4 };

type Shell = { __VEXMOOR__?: { core: { invoke(cmd: string, args: Record<string, unknown>): Promise<unknown> } } };

/**
 * A shell that references every file it is told of and, on reopening, hands the files it still has to the
 * page's reopening input as the real one does (its `change` event after the reply).
 */
function fakeShell(
  onDisk: Map<string, File>,
  states: Record<string, ReferenceState> = {},
  options: { storeFails?: boolean | ((bytes: string) => boolean); whileWriting?: (bytes: string) => Promise<void> } = {},
) {
  const calls: { cmd: string; args: Record<string, unknown> }[] = [];
  const stores = new Map<number, { size: number; data: string }>();
  const write = (args: Record<string, unknown>): Promise<unknown> => {
    const fails = typeof options.storeFails === 'function' ? options.storeFails(atob(args.data as string)) : options.storeFails;
    if (fails) return Promise.reject(new Error('cannot write to the media folder: No space left on device'));
    // The channel's bound on one message.
    if (JSON.stringify(args).length > 4 * 1024 * 1024) return Promise.reject(new Error('command message too large'));
    const store = stores.get(args.store as number)!;
    store.data += atob(args.data as string);
    return Promise.resolve(store.data.length < store.size ? { written: store.data.length } : { written: store.data.length, reference: `stored-${args.store as number}:${store.data}` });
  };
  (globalThis as Shell).__VEXMOOR__ = {
    core: {
      invoke(cmd, args) {
        calls.push({ cmd, args });
        if (cmd === 'plugin:media|reference') {
          const file = args.file as { name: string; size: number; sample: string };
          if (file.name.startsWith('unchosen')) return Promise.reject(new Error(`no chosen file matches ${file.name}`));
          return Promise.resolve({ reference: `ref-${file.name}` });
        }
        if (cmd === 'plugin:media|store_open') {
          stores.set(stores.size + 1, { size: args.size as number, data: '' });
          return Promise.resolve({ store: stores.size });
        }
        if (cmd === 'plugin:media|store_write') {
          const meanwhile = options.whileWriting?.(atob(args.data as string)) ?? Promise.resolve();
          return meanwhile.then(() => write(args));
        }
        if (cmd === 'plugin:media|store_cancel') return Promise.resolve(null);
        if (cmd === 'plugin:media|reopen') {
          const wanted = args.references as string[];
          const files = wanted.map((reference) => ({
            reference,
            state: states[reference] ?? (onDisk.has(reference) ? 'present' : 'missing'),
            name: onDisk.get(reference)?.name ?? '',
            size: onDisk.get(reference)?.size ?? 0,
          }));
          const handed = files.filter((f) => f.state === 'present').map((f) => onDisk.get(f.reference)!);
          const input = document.querySelector<HTMLInputElement>(`input[type=file][accept="${REOPEN_INPUT_TYPE}"]`);
          if (input && handed.length > 0)
            setTimeout(() => {
              Object.defineProperty(input, 'files', { value: handed, configurable: true });
              input.dispatchEvent(new Event('change'));
            }, 0);
          return Promise.resolve({ files, handedOver: !!input && handed.length > 0 });
        }
        if (cmd === 'plugin:media|sweep') return Promise.resolve({ removed: 0, forgotten: 0, jobFolders: 0 });
        return Promise.reject(new Error(`unexpected ${cmd}`));
      },
    },
  };
  return calls;
}

describe('media referenced where they lie (shell)', () => {
  let engine: StorageEngine;
  beforeEach(() => {
    globalThis.indexedDB = new IDBFactory();
    engine = createStorageEngine();
    installMediaReferences();
  });
  afterEach(() => {
    delete (globalThis as Shell).__VEXMOOR__;
    engine.close();
  });

  it('keeps a chosen file as a reference and writes the page’s own data to the media folder; in a browser every file keeps its copy', async () => {
    const calls = fakeShell(new Map());
    const chosen = new File(['0123456789'], 'clip.mp4', { type: 'video/mp4', lastModified: 5 });
    await persistMediaBlob('p', 'chosen', chosen, META, engine);
    const made = new NodeBlob(['made', new Uint8Array(5 * 1024 * 1024)], { type: 'audio/wav' }) as unknown as Blob;
    await persistMediaBlob('p', 'made', made, META, engine);
    const unchosen = new File(['abc'], 'unchosen.webm', { type: 'video/webm' });
    await persistMediaBlob('p', 'unchosen', unchosen, META, engine);
    expect(await engine.loadMedia('chosen')).toMatchObject({
      blob: null,
      file: { reference: 'ref-clip.mp4', name: 'clip.mp4', size: 10, type: 'video/mp4', lastModified: 5 },
    });
    const written = await engine.loadMedia('made');
    expect(written).toMatchObject({ blob: null, file: { name: 'media.wav', size: made.size, type: 'audio/wav' } });
    // The fake's reference carries what it was sent: the whole file, in pieces.
    expect(written!.file!.reference.length).toBe('stored-1:'.length + made.size);
    expect(written!.file!.reference.startsWith('stored-1:made\0')).toBe(true);
    expect(await engine.loadMedia('unchosen')).toMatchObject({ blob: null, file: { reference: 'stored-2:abc', name: 'unchosen.webm' } });
    const referenced = calls.find((c) => c.cmd === 'plugin:media|reference')!.args.file as { sample: string };
    expect(referenced.sample).toMatch(/^[A-Za-z0-9+/]{43}=$/);

    // A media folder that cannot take the file: the stored copy stays.
    fakeShell(new Map(), {}, { storeFails: true });
    await persistMediaBlob('p', 'full', new NodeBlob(['full']) as unknown as Blob, META, engine);
    expect((await engine.loadMedia('full'))?.blob?.size).toBe(4);

    delete (globalThis as Shell).__VEXMOOR__;
    const inBrowser = new NodeBlob(['browser'], { type: 'video/mp4' }) as unknown as Blob;
    await persistMediaBlob('p', 'browser', inBrowser, META, engine);
    const stored = await engine.loadMedia('browser');
    expect(stored?.file).toBeUndefined();
    expect(stored?.blob?.size).toBe(7);
  });

  it('hands the referenced files back in one reopening, as recorded; a missing or changed one stays without data', async () => {
    const there = new File(['abcd'], 'a.mp4', { type: '' });
    const resized = new File(['abc'], 'c.wav', { type: 'audio/wav' });
    const calls = fakeShell(new Map([['ref-a', there], ['ref-c', resized]]));
    const record = (id: string, size: number, type: string): StoredMediaRecord => ({
      id,
      projectId: 'p',
      blob: null,
      metadata: META,
      file: { reference: `ref-${id}`, name: `${id}.mp4`, size, type, lastModified: 1 },
    });
    const kept = new NodeBlob(['kept']) as unknown as Blob;
    const back = await withReferencedFiles([record('a', 4, 'video/mp4'), record('b', 9, 'video/mp4'), record('c', 4, 'audio/wav'), { id: 'd', projectId: 'p', blob: kept, metadata: META }]);
    expect(calls.filter((c) => c.cmd === 'plugin:media|reopen')).toEqual([{ cmd: 'plugin:media|reopen', args: { references: ['ref-a', 'ref-b', 'ref-c'] } }]);
    const a = back[0]!.blob as File;
    expect([a.name, a.type, a.size]).toEqual(['a.mp4', 'video/mp4', 4]);
    expect(back[1]!.blob).toBeNull();
    // The shell found a file of another size than recorded: not taken for it.
    expect(back[2]!.blob).toBeNull();
    expect(back[3]!.blob).toBe(kept);
    expect(document.querySelector(`input[accept="${REOPEN_INPUT_TYPE}"]`)).toBeNull();
  });

  it('moves the stored copies of an earlier profile to the media folder once, keeps a copy it cannot move, and tells the shell every reference held', async () => {
    const record = (id: string, projectId: string, fields: Partial<StoredMediaRecord>): StoredMediaRecord => ({ id, projectId, blob: null, metadata: META, ...fields });
    await engine.saveMedia(record('old', 'p1', { blob: new NodeBlob(['old bytes'], { type: 'video/mp4' }) as unknown as Blob }));
    await engine.saveMedia(record('stuck', 'p1', { blob: new NodeBlob(['FAIL'], { type: 'audio/wav' }) as unknown as Blob }));
    await engine.saveMedia(record('placed', 'p2', { file: { reference: 'ref-x', name: 'x.mp4', size: 3, type: 'video/mp4', lastModified: 1 } }));
    await engine.saveMedia(record('pending', 'p2', {}));
    const calls = fakeShell(new Map(), {}, { storeFails: (bytes) => bytes === 'FAIL' });

    expect(await settleMediaFolder(engine)).toEqual({ moved: 1, kept: 1, swept: { removed: 0, forgotten: 0, jobFolders: 0 } });
    expect(await engine.loadMedia('old')).toMatchObject({ blob: null, file: { reference: 'stored-1:old bytes', name: 'media.mp4', size: 9, type: 'video/mp4' } });
    expect((await engine.loadMedia('stuck'))?.blob?.size).toBe(4);
    const swept = calls.filter((c) => c.cmd === 'plugin:media|sweep');
    expect(swept.length).toBe(1);
    expect([...(swept[0]!.args.references as string[])].sort()).toEqual(['ref-x', 'stored-1:old bytes']);
    // The list speaks for this page's storage, whatever page the shell's view shows by the time it arrives.
    expect(swept[0]!.args.storage).toBe(location.origin);

    // The next start moves nothing again (the copy that failed is tried again), and lists the same.
    const again = fakeShell(new Map(), {}, { storeFails: true });
    expect(await settleMediaFolder(engine)).toMatchObject({ moved: 0, kept: 1 });
    expect(again.filter((c) => c.cmd === 'plugin:media|store_open').length).toBe(1);
  });

  it('leaves a record stored again while its copy was being moved (relinked by a project reopened at start) as it now is', async () => {
    const relinked = { reference: 'ref-relinked', name: 'take.mp4', size: 7, type: 'video/mp4', lastModified: 2 };
    await engine.saveMedia({ id: 'old', projectId: 'p', blob: new NodeBlob(['old copy'], { type: 'video/mp4' }) as unknown as Blob, metadata: META });
    await engine.saveMedia({ id: 'gone', projectId: 'p', blob: new NodeBlob(['gone copy'], { type: 'video/mp4' }) as unknown as Blob, metadata: META });
    const calls = fakeShell(new Map(), {}, {
      whileWriting: async (bytes) => {
        if (bytes === 'old copy') await engine.saveMedia({ id: 'old', projectId: 'p', blob: null, metadata: META, file: relinked });
        if (bytes === 'gone copy') await engine.deleteMedia('gone');
      },
    });
    expect(await settleMediaFolder(engine)).toMatchObject({ moved: 0, kept: 2 });
    expect(await engine.loadMedia('old')).toMatchObject({ blob: null, file: relinked });
    expect(await engine.loadMedia('gone')).toBeNull();
    // The files written for them are in no record: the list leaves them to the clearing of a later start.
    expect(calls.find((c) => c.cmd === 'plugin:media|sweep')!.args.references).toEqual([]);
  });

  it('stores a file handed back by reference again by that reference alone, with no call to the shell', async () => {
    const calls = fakeShell(new Map([['ref-a', new File(['abcd'], 'a.mp4', { type: 'video/mp4' })]]));
    const [back] = await withReferencedFiles([{ id: 'a', projectId: 'p', blob: null, metadata: META, file: { reference: 'ref-a', name: 'a.mp4', size: 4, type: 'video/mp4', lastModified: 1 } }]);
    const before = calls.length;
    await persistMediaBlob('q', 'copy', back!.blob!, META, engine);
    expect(calls.length).toBe(before);
    expect(await engine.loadMedia('copy')).toMatchObject({ blob: null, file: { reference: 'ref-a' } });
  });
});
