import { describe, expect, it } from 'vitest';
import type { Clip, MediaItem } from '@/project/types';
import type { NativeStabilizeOptions } from '@/engines/media/ffmpeg/native-converter';
import { DESKTOP_ONLY_MESSAGE, NOT_LOADED_MESSAGE, VidstabEngine, type NativeStabilizer, type VidstabProgress } from './vidstab-engine';

/** A worker that answers each run when told to, remembering what it was asked. */
function fakeWorker() {
  const asked: NativeStabilizeOptions[] = [];
  const finish: Array<(blob: Blob) => void> = [];
  const fail: Array<(error: Error) => void> = [];
  const worker: NativeStabilizer = {
    stabilize: (_file, options) => {
      asked.push(options);
      return new Promise<Blob>((resolve, reject) => {
        finish.push(resolve);
        fail.push(reject);
        options.signal?.addEventListener('abort', () => reject(Object.assign(new Error('cancelled'), { name: 'AbortError' })));
      });
    },
  };
  return { worker, asked, finish, fail };
}

const clip = (over: Partial<Clip> = {}): Clip => ({ id: 'c1', mediaId: 'm1', trackId: 't1', startTime: 0, duration: 5, inPoint: 2.5, outPoint: 7.5, ...over }) as Clip;
const media = { id: 'm1', name: 'shaky.mp4', type: 'video', blob: new Blob(['src'], { type: 'video/mp4' }), metadata: { duration: 10 } } as unknown as MediaItem;

describe('vid.stab engine', () => {
  it('needs the shell: a plain browser is told so, and nothing runs before loading', async () => {
    const browser = new VidstabEngine(() => null);
    expect(browser.isAvailable()).toBe(false);
    await expect(browser.load()).rejects.toThrow(DESKTOP_ONLY_MESSAGE);
    await expect(browser.stabilize('c1', media.blob!)).rejects.toThrow(NOT_LOADED_MESSAGE);
    const { worker } = fakeWorker();
    await expect(new VidstabEngine(() => worker).stabilize('c1', media.blob!)).rejects.toThrow(NOT_LOADED_MESSAGE);
  });

  it('passes the range and settings, reports each pass on its own scale and keeps the result per clip', async () => {
    const { worker, asked, finish } = fakeWorker();
    const engine = new VidstabEngine(() => worker);
    await engine.load();
    const reports: VidstabProgress[] = [];
    const running = engine.stabilize('c1', media.blob!, { strength: 50, cropMode: 'auto' }, (p) => reports.push(p), { inPoint: 2.5, outPoint: 7.5 });
    await Promise.resolve();
    expect(asked[0]).toMatchObject({ strength: 50, cropMode: 'auto', inPoint: 2.5, outPoint: 7.5 });
    asked[0]!.onProgress!('detecting', 0.25);
    asked[0]!.onProgress!('stabilizing', 0.75);
    expect(reports).toEqual([
      { stage: 'detecting', progress: 0.5 },
      { stage: 'stabilizing', progress: 0.5 },
    ]);
    const result = new Blob(['out'], { type: 'video/mp4' });
    finish[0]!(result);
    await expect(running).resolves.toBe(result);
    expect(engine.getStabilizedBlob('c1')).toBe(result);
    expect(engine.hasStabilized('c2')).toBe(false);

    // No range, or an empty one: the whole file.
    void engine.stabilize('c2', media.blob!, {}, undefined, { inPoint: 0, outPoint: 0 });
    await Promise.resolve();
    expect(asked[1]).not.toHaveProperty('inPoint');
    expect(asked[1]).not.toHaveProperty('outPoint');
  });

  it('a new run of a clip cancels the one under way; a failed run keeps the earlier result', async () => {
    const { worker, finish, fail } = fakeWorker();
    const engine = new VidstabEngine(() => worker);
    await engine.load();
    const first = new Blob(['first']);
    const a = engine.stabilize('c1', media.blob!);
    await Promise.resolve();
    finish[0]!(first);
    await a;
    const b = engine.stabilize('c1', media.blob!, { strength: 80 });
    const c = engine.stabilize('c1', media.blob!, { strength: 90 });
    await expect(b).rejects.toThrow('cancelled');
    expect(engine.isRunning('c1')).toBe(true);
    fail[2]!(new Error('vidstabdetect failed: no frame of the range could be decoded'));
    await expect(c).rejects.toThrow('vidstabdetect failed');
    expect(engine.getStabilizedBlob('c1')).toBe(first);
    expect(engine.isRunning('c1')).toBe(false);
  });

  it('renderers read the stabilised file at source time − in point only while stabilisation is enabled', async () => {
    const { worker, finish } = fakeWorker();
    const engine = new VidstabEngine(() => worker);
    await engine.load();
    const run = engine.stabilize('c1', media.blob!);
    await Promise.resolve();
    const result = new Blob(['out'], { type: 'video/mp4' });
    finish[0]!(result);
    await run;
    const on = engine.pictureSource(clip({ stabilization: { enabled: true, analyzed: true } }), media, 4);
    expect(on.media.blob).toBe(result);
    expect(on.media.id).toBe('stabilized:c1');
    expect(on.sourceTime).toBe(1.5);
    expect(engine.pictureSource(clip({ stabilization: { enabled: true } }), media, 5).media).toBe(on.media);
    expect(engine.pictureSource(clip({ stabilization: { enabled: false, analyzed: true } }), media, 4)).toEqual({ media, sourceTime: 4 });
    expect(engine.pictureSource(clip(), media, 4)).toEqual({ media, sourceTime: 4 });
    engine.removeStabilized('c1');
    expect(engine.pictureSource(clip({ stabilization: { enabled: true } }), media, 4).media).toBe(media);
  });
});
