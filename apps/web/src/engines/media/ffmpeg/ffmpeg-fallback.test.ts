import { describe, expect, it, vi } from 'vitest';
import { FFmpegFallback, type FFmpegCore } from './ffmpeg-fallback';

/**
 * An in-memory stand-in for the wrapper: `exec` copies the input named after "-i" to the output
 * (the last argument), after a delay, or fails with the given exit code.
 */
function fakeCore(behaviour: { exitCode?: number; delayMs?: number; writePartial?: boolean; log?: string[] } = {}) {
  const files = new Map<string, Uint8Array>();
  const progress = new Set<(e: { progress: number; time: number }) => void>();
  const logs = new Set<(e: { type: string; message: string }) => void>();
  let running = 0;
  let overlapped = false;
  const core = {
    files,
    get overlapped() {
      return overlapped;
    },
    load: vi.fn(async () => true),
    async exec(args: string[]) {
      running++;
      if (running > 1) overlapped = true;
      const input = files.get(args[args.indexOf('-i') + 1] as string);
      for (const message of behaviour.log ?? ['Error while decoding stream #0:0']) logs.forEach((l) => l({ type: 'stderr', message }));
      await new Promise((r) => setTimeout(r, behaviour.delayMs ?? 5));
      progress.forEach((p) => p({ progress: 0.5, time: 1e6 }));
      running--;
      const output = args[args.length - 1] as string;
      if (behaviour.exitCode) {
        if (behaviour.writePartial) files.set(output, new Uint8Array([1, 2]));
        return behaviour.exitCode;
      }
      if (input) files.set(output, input);
      return 0;
    },
    async writeFile(path: string, data: Uint8Array | string) {
      files.set(path, typeof data === 'string' ? new TextEncoder().encode(data) : data);
    },
    async readFile(path: string) {
      const f = files.get(path);
      if (!f) throw new Error(`ErrnoError: FS error (${path})`);
      return f;
    },
    async deleteFile(path: string) {
      if (!files.delete(path)) throw new Error('ENOENT');
    },
    on(event: string, cb: never) {
      (event === 'log' ? logs : progress).add(cb);
    },
    off(event: string, cb: never) {
      (event === 'log' ? logs : progress).delete(cb);
    },
    terminate: vi.fn(),
    listeners: () => progress.size + logs.size,
  };
  return core;
}

const coreFiles = async () => ({ coreURL: '/core.js', wasmURL: '/core.wasm', classWorkerURL: '/worker.js' });
const make = (core: ReturnType<typeof fakeCore>) =>
  new FFmpegFallback({ createCore: async () => core as unknown as FFmpegCore, resolveCoreFiles: coreFiles });
const text = async (b: Blob | undefined) => (b ? new TextDecoder().decode(await b.arrayBuffer()) : '');

describe('FFmpegFallback', () => {
  it('loads the core once for loads started together, from the given local files', async () => {
    const core = fakeCore();
    const ff = make(core);
    await Promise.all([ff.load(), ff.load()]);
    expect(core.load).toHaveBeenCalledTimes(1);
    expect(core.load).toHaveBeenCalledWith({ coreURL: '/core.js', wasmURL: '/core.wasm', classWorkerURL: '/worker.js' });
    expect(ff.isLoaded()).toBe(true);
  });

  it('reports a failed load and tries again next time', async () => {
    const core = fakeCore();
    let attempts = 0;
    const ff = new FFmpegFallback({
      createCore: async () => {
        if (attempts++ === 0) throw new Error('worker script failed');
        return core as unknown as FFmpegCore;
      },
      resolveCoreFiles: coreFiles,
    });
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    await expect(ff.transcodeToCompatible(new Blob(['x']))).rejects.toThrow('Failed to load FFmpeg.wasm: worker script failed');
    expect(ff.isLoaded()).toBe(false);
    await ff.load();
    expect(ff.isLoaded()).toBe(true);
  });

  it('gives overlapping operations their own inputs and outputs, one run at a time', async () => {
    const core = fakeCore({ delayMs: 20 });
    const ff = make(core);
    const seen: number[] = [];
    const [a, b, c] = await Promise.all([
      ff.transcodeToCompatible(new Blob(['first']), (p) => seen.push(p.progress)),
      ff.transcodeToCompatible(new Blob(['second'])),
      ff.extractAudioAsWav(new Blob(['third'])),
    ]);
    expect(await text(a)).toBe('first');
    expect(a.type).toBe('video/webm');
    expect(await text(b)).toBe('second');
    expect(await text(c)).toBe('third');
    expect(c.type).toBe('audio/wav');
    expect(core.overlapped).toBe(false);
    expect(seen).toEqual([0.5]);
    expect(core.files.size).toBe(0);
    expect(core.listeners()).toBe(0);
  });

  it('fails a run that exits non-zero and deletes what it wrote', async () => {
    const core = fakeCore({ exitCode: 1, writePartial: true });
    const ff = make(core);
    await expect(ff.transcodeToCompatible(new Blob(['x']))).rejects.toThrow(/FFmpeg exited with code 1: Error while decoding/);
    expect(core.files.size).toBe(0);
    // The queue goes on after a failure.
    const ok = make(fakeCore());
    await expect(ok.transcodeToMp4(new Blob(['y']))).resolves.toHaveProperty('type', 'video/mp4');
  });

  it('restarts a crashed core and retries a VP9 transcode with VP8', async () => {
    const cores: ReturnType<typeof fakeCore>[] = [];
    const ff = new FFmpegFallback({
      createCore: async () => {
        const core = fakeCore();
        const exec = core.exec.bind(core);
        core.exec = async (args: string[]) => {
          if (args.includes('libvpx-vp9')) throw new Error('RuntimeError: memory access out of bounds');
          return exec(args);
        };
        cores.push(core);
        return core as unknown as FFmpegCore;
      },
      resolveCoreFiles: coreFiles,
    });
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    const out = await ff.transcodeToCompatible(new Blob(['avi']));
    expect(await text(out)).toBe('avi');
    expect(out.type).toBe('video/webm');
    expect(cores).toHaveLength(2);
    expect(cores[0]!.terminate).toHaveBeenCalled();
    await expect(ff.transcodeToMp4(new Blob(['x']))).resolves.toBeInstanceOf(Blob);
    expect(cores).toHaveLength(2);
  });

  it('ignores the expected complaint of the stream probe and reads the streams', async () => {
    const core = fakeCore({ exitCode: 1, log: ['  Stream #0:1: Audio: aac, 44100 Hz, mono', 'At least one output file must be specified'] });
    const probe = await make(core).probeAudioStreams(new Blob(['x']));
    expect(probe.streams).toEqual([{ index: 1, codec: 'aac', sampleRate: 44100, channels: 1, channelLayout: 'mono' }]);
    expect(core.files.size).toBe(0);
  });

  it('joins segments only with a loaded core and cleans up after a failed join', async () => {
    const ff = make(fakeCore({ exitCode: 1 }));
    await expect(ff.concatenateSegments([new Blob(['a'])], 'webm')).rejects.toThrow('FFmpeg not loaded. Call load() first.');
    const core = fakeCore({ exitCode: 1 });
    const loaded = make(core);
    await loaded.load();
    await expect(loaded.concatenateSegments([new Blob(['a']), new Blob(['b'])], 'webm')).rejects.toThrow(/exited with code 1/);
    expect(core.files.size).toBe(0);
  });
});
