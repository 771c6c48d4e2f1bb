/**
 * FFmpeg compiled to WebAssembly, for what the container library and the platform's codecs cannot do:
 * transcoding undecodable files, audio extraction and stream probing, proxies, frame-sequence encoding
 * and direct export.
 *
 * The core (script and wasm) and the wrapper's worker are bundled with the front end and served from
 * the page's own origin; nothing is fetched from elsewhere. The single-threaded core is used, since the
 * page is not cross-origin isolated.
 *
 * The core runs one command at a time in one in-memory file system, so every operation runs inside one
 * exclusive section (provide input, run, read output, delete files) and overlapping calls queue up instead
 * of overwriting each other's files and progress. An input file is mounted where the core can (a
 * worker file system that reads the Blob in place), so a large recording is never copied into the
 * core's memory; only cores without mounting get a copy. A run that exits with a non-zero status fails the
 * operation, and whatever it wrote is deleted.
 *
 * Inside the desktop shell, transcodes, audio extraction and stream probes run natively in the shell's
 * media worker instead (same results, the source's sample rate and channel layout kept), so the wasm
 * core is never loaded for them there.
 */
import {
  AUDIO_MIME_BY_FORMAT,
  DEFAULT_TRANSCODE_OPTIONS,
  MP4_TRANSCODE_OPTIONS,
  PROXY_PRESETS,
  buildConcatList,
  buildConvertAudioArgs,
  buildDirectExportArgs,
  buildExtractAudioArgs,
  buildExtractFrameArgs,
  buildExtractRangeArgs,
  buildFrameSequenceArgs,
  buildProxyArgs,
  buildTranscodeArgs,
  encodeAudioBufferToWav,
  frameFileName,
  getRecommendedProxyPreset,
  parseAudioStreams,
  resolveProxySettings,
  shouldUseProxy,
  type AudioStreamProbe,
  type ConvertAudioOptions,
  type PcmSource,
  type ProxyCandidate,
  type ProxyPresetName,
  type ProxySettings,
  type TranscodeOptions,
} from './ffmpeg-commands';

import { getNativeMediaConverter, type NativeMediaConverter } from './native-converter';

export * from './ffmpeg-commands';

const TAG = '[FFmpeg]';

export type FFmpegPhase = 'preparing' | 'rendering' | 'encoding' | 'muxing' | 'complete';

export interface FFmpegProgress {
  phase: FFmpegPhase;
  progress: number;
  currentFrame: number;
  totalFrames: number;
  estimatedTimeRemaining: number;
  bytesWritten: number;
  currentBitrate: number;
}

export type FFmpegProgressCallback = (progress: FFmpegProgress) => void;

/** The part of the ffmpeg.wasm wrapper this engine uses. */
export interface FFmpegCore {
  load(config: { coreURL?: string; wasmURL?: string; classWorkerURL?: string }): Promise<unknown>;
  exec(args: string[], timeout?: number): Promise<number>;
  writeFile(path: string, data: Uint8Array | string): Promise<unknown>;
  readFile(path: string): Promise<Uint8Array | string>;
  deleteFile(path: string): Promise<unknown>;
  on(event: 'log', cb: (e: { type: string; message: string }) => void): void;
  on(event: 'progress', cb: (e: { progress: number; time: number }) => void): void;
  off(event: 'log', cb: (e: { type: string; message: string }) => void): void;
  off(event: 'progress', cb: (e: { progress: number; time: number }) => void): void;
  terminate(): void;
  /** Mounting a Blob read in place (WORKERFS); cores without it get a copy written instead. */
  mount?(fsType: 'WORKERFS', options: { blobs: { name: string; data: Blob }[] }, mountPoint: string): Promise<unknown>;
  unmount?(mountPoint: string): Promise<unknown>;
  createDir?(path: string): Promise<unknown>;
  deleteDir?(path: string): Promise<unknown>;
}

export interface FFmpegCoreFiles {
  coreURL: string;
  wasmURL: string;
  classWorkerURL: string;
}

export interface FFmpegFallbackOptions {
  /** Makes a wrapper instance; by default the bundled @ffmpeg/ffmpeg. */
  createCore?: () => Promise<FFmpegCore>;
  /** Where the core files are; by default the copies bundled with the front end. */
  resolveCoreFiles?: () => Promise<FFmpegCoreFiles>;
  /** The shell's native worker; by default the one the page's shell channel gives (none in a browser). */
  native?: () => NativeMediaConverter | null;
}

/** The core aborted (a trap inside the wasm module); its instance is unusable afterwards. */
export class FFmpegCrashError extends Error {
  constructor(cause: unknown) {
    super(`FFmpeg crashed: ${cause instanceof Error ? cause.message : String(cause)}`);
    this.name = 'FFmpegCrashError';
  }
}

export class FFmpegExitError extends Error {
  constructor(
    readonly exitCode: number,
    lastLog: string,
  ) {
    super(`FFmpeg exited with code ${exitCode}${lastLog ? `: ${lastLog}` : ''}`);
    this.name = 'FFmpegExitError';
  }
}

async function defaultCreateCore(): Promise<FFmpegCore> {
  const { FFmpeg } = await import('@ffmpeg/ffmpeg');
  return new FFmpeg() as unknown as FFmpegCore;
}

async function defaultCoreFiles(): Promise<FFmpegCoreFiles> {
  const [core, wasm, worker] = await Promise.all([
    import('@ffmpeg/core?url'),
    import('@ffmpeg/core/wasm?url'),
    // The wrapper's own worker, bundled here: its default location does not survive dependency pre-bundling.
    import('@ffmpeg/ffmpeg/worker?worker&url'),
  ]);
  const abs = (u: string) => new URL(u, globalThis.location?.href).href;
  return { coreURL: abs(core.default), wasmURL: abs(wasm.default), classWorkerURL: abs(worker.default) };
}

function toBytes(data: Uint8Array | string): Uint8Array<ArrayBuffer> {
  if (typeof data === 'string') return new TextEncoder().encode(data);
  // Copy into a plain ArrayBuffer-backed array (the core hands out views of its own memory).
  return new Uint8Array(data);
}

async function blobBytes(blob: Blob): Promise<Uint8Array> {
  return new Uint8Array(await blob.arrayBuffer());
}

const sleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

interface RunOptions {
  onProgress?: FFmpegProgressCallback;
  /** Media duration in seconds, for the time estimate. */
  duration?: number;
  /** Maps the core's fraction to the reported one. */
  mapProgress?: (p: number) => { phase: FFmpegPhase; progress: number };
  /** Ignore a non-zero exit (probes whose run is expected to complain). */
  allowFailure?: boolean;
}

export class FFmpegFallback {
  private ffmpeg: FFmpegCore | null = null;
  private loaded = false;
  private loading: Promise<void> | null = null;
  private progressListener: ((e: { progress: number; time: number }) => void) | null = null;
  private queue: Promise<unknown> = Promise.resolve();
  private mounts = 0;
  /** Set once the core's VP9 encoder has trapped: later transcodes go to VP8 at once. */
  private vp9Broken = false;
  private readonly createCore: () => Promise<FFmpegCore>;
  private readonly resolveCoreFiles: () => Promise<FFmpegCoreFiles>;
  private readonly native: () => NativeMediaConverter | null;

  constructor(options: FFmpegFallbackOptions = {}) {
    this.createCore = options.createCore ?? defaultCreateCore;
    this.resolveCoreFiles = options.resolveCoreFiles ?? defaultCoreFiles;
    this.native = options.native ?? getNativeMediaConverter;
  }

  // ----------------------------------------------------------------------------------------------
  // Life cycle
  // ----------------------------------------------------------------------------------------------

  async load(): Promise<void> {
    if (this.loaded && this.ffmpeg) return;
    if (this.loading) return this.loading;
    this.loading = (async () => {
      try {
        const [core, files] = await Promise.all([this.createCore(), this.resolveCoreFiles()]);
        await core.load(files);
        this.ffmpeg = core;
        this.loaded = true;
      } catch (error) {
        this.loading = null;
        console.error(`${TAG} Load error:`, error);
        const message = error instanceof Error && error.message ? error.message : 'Unknown error';
        throw new Error(`Failed to load FFmpeg.wasm: ${message}`);
      }
    })();
    return this.loading;
  }

  isLoaded(): boolean {
    return this.loaded && this.ffmpeg !== null;
  }

  ensureLoaded(): FFmpegCore {
    if (!this.loaded || !this.ffmpeg) throw new Error('FFmpeg not loaded. Call load() first.');
    return this.ffmpeg;
  }

  terminate(): void {
    this.detachProgress();
    try {
      this.ffmpeg?.terminate();
    } catch {
      // already stopped
    }
    this.ffmpeg = null;
    this.loaded = false;
    this.loading = null;
  }

  // ----------------------------------------------------------------------------------------------
  // Plumbing
  // ----------------------------------------------------------------------------------------------

  /** Runs `fn` after every operation queued before it has finished. */
  private exclusive<T>(fn: () => Promise<T>): Promise<T> {
    const run = this.queue.then(fn, fn);
    this.queue = run.catch(() => undefined);
    return run;
  }

  private async loadedCore(): Promise<FFmpegCore> {
    await this.load();
    return this.ensureLoaded();
  }

  private attachProgress(core: FFmpegCore, options: RunOptions): void {
    this.detachProgress();
    const { onProgress, duration, mapProgress } = options;
    if (!onProgress) return;
    const listener = ({ progress, time }: { progress: number; time: number }) => {
      const p = Number.isFinite(progress) ? progress : 0;
      const t = (time ?? 0) / 1e6;
      const eta = duration && t > 0 && p > 0 ? (1 - p) * (t / p) : 0;
      const mapped = mapProgress ? mapProgress(Math.min(p, 1)) : { phase: (p < 1 ? 'encoding' : 'complete') as FFmpegPhase, progress: Math.min(p, 1) };
      onProgress({
        ...mapped,
        currentFrame: 0,
        totalFrames: 0,
        estimatedTimeRemaining: eta,
        bytesWritten: 0,
        currentBitrate: 0,
      });
    };
    core.on('progress', listener);
    this.progressListener = listener;
  }

  private detachProgress(): void {
    if (this.progressListener && this.ffmpeg) this.ffmpeg.off('progress', this.progressListener);
    this.progressListener = null;
  }

  /** Runs one command; a non-zero exit status becomes an `FFmpegExitError` unless allowed. */
  private async exec(core: FFmpegCore, args: string[], options: RunOptions = {}): Promise<string[]> {
    const log: string[] = [];
    const onLog = (e: { message: string }) => {
      log.push(e.message);
      if (log.length > 400) log.shift();
    };
    core.on('log', onLog);
    this.attachProgress(core, options);
    try {
      let code: number;
      try {
        code = await core.exec(args);
      } catch (error) {
        // A trap leaves the core's memory in an undefined state: drop it, the next call loads afresh.
        console.error(`${TAG} Core crashed, restarting it on next use:`, error);
        if (this.ffmpeg === core) this.terminate();
        throw new FFmpegCrashError(error);
      }
      if (code !== 0 && !options.allowFailure) {
        const last = [...log].reverse().find((l) => l.trim() && !l.startsWith('  ')) ?? '';
        throw new FFmpegExitError(code, last.trim());
      }
      return log;
    } finally {
      core.off('log', onLog);
      this.detachProgress();
    }
  }

  private async cleanup(core: FFmpegCore, names: readonly string[]): Promise<void> {
    for (const name of names) {
      try {
        await core.deleteFile(name);
      } catch {
        // the run never wrote it
      }
    }
  }

  /**
   * Gives the core `file` under a path and runs `fn` with that path: mounted read-only in place where
   * the core can mount, otherwise written as `fallbackName`. The mount or the copy is always removed.
   */
  private async withInputFile<T>(core: FFmpegCore, file: Blob, fallbackName: string, fn: (path: string) => Promise<T>): Promise<T> {
    if (core.mount && core.unmount && core.createDir) {
      const dir = `/in_${++this.mounts}`;
      let mounted = false;
      try {
        await core.createDir(dir);
        await core.mount('WORKERFS', { blobs: [{ name: 'input', data: file }] }, dir);
        mounted = true;
      } catch (error) {
        console.warn(`${TAG} Mounting the input failed, copying it instead:`, error);
        await core.deleteDir?.(dir).catch(() => undefined);
      }
      if (mounted) {
        try {
          return await fn(`${dir}/input`);
        } finally {
          // A crashed core is gone already; there is nothing left to unmount.
          if (this.ffmpeg === core) {
            await core.unmount(dir).catch(() => undefined);
            await core.deleteDir?.(dir).catch(() => undefined);
          }
        }
      }
    }
    try {
      await core.writeFile(fallbackName, await blobBytes(file));
      return await fn(fallbackName);
    } finally {
      await this.cleanup(core, [fallbackName]);
    }
  }

  /** Provides the input, runs `args(inputPath)`, reads the output; input and output are always removed. */
  private runFileCommand(
    file: Blob,
    output: string,
    args: (input: string) => string[],
    mimeType: string,
    options: RunOptions = {},
  ): Promise<Blob> {
    return this.exclusive(async () => {
      const core = await this.loadedCore();
      try {
        return await this.withInputFile(core, file, 'input', async (input) => {
          await this.exec(core, args(input), options);
          const data = toBytes(await core.readFile(output));
          if (data.byteLength === 0) throw new Error('FFmpeg produced no output');
          return new Blob([data], { type: mimeType });
        });
      } finally {
        if (this.ffmpeg === core) await this.cleanup(core, [output]);
      }
    });
  }

  // ----------------------------------------------------------------------------------------------
  // Transcoding, extraction, probing
  // ----------------------------------------------------------------------------------------------

  /**
   * A copy the editor decodes: WebM (VP9/Opus) or, with MP4 settings, H.264/AAC MP4. In the shell the
   * native worker always makes H.264/AAC MP4 (the blob's type says so), keeping the sample rate that
   * Opus would have turned into 48 kHz.
   */
  async transcodeToCompatible(file: Blob, onProgress?: FFmpegProgressCallback, settings?: Partial<TranscodeOptions>): Promise<Blob> {
    const native = this.native();
    if (native) return native.convert(file, 'mp4', { onProgress: nativeProgress(onProgress) });
    const options: TranscodeOptions = { ...DEFAULT_TRANSCODE_OPTIONS, ...(settings ?? {}) };
    const output = `output.${options.format}`;
    const mime = options.format === 'webm' ? 'video/webm' : 'video/mp4';
    const run = (o: TranscodeOptions) => this.runFileCommand(file, output, (input) => buildTranscodeArgs(o, input, output), mime, { onProgress });
    const vp8 = { ...options, videoCodec: 'libvpx' };
    if (options.videoCodec === 'libvpx-vp9' && this.vp9Broken) return run(vp8);
    try {
      return await run(options);
    } catch (error) {
      // The VP9 encoder of the bundled single-threaded core traps on every input; VP8 stays in WebM.
      if (!(error instanceof FFmpegCrashError) || options.videoCodec !== 'libvpx-vp9') throw error;
      this.vp9Broken = true;
      console.warn(`${TAG} VP9 encoding failed in this core, transcoding to VP8 instead`);
      return run(vp8);
    }
  }

  transcodeToMp4(file: Blob, onProgress?: FFmpegProgressCallback): Promise<Blob> {
    return this.transcodeToCompatible(file, onProgress, MP4_TRANSCODE_OPTIONS);
  }

  /** The audio stream as 32-bit float WAV: 48 kHz stereo from the wasm core, the source's rate and layout natively. */
  extractAudioAsWav(file: Blob, trackIndex?: number, options: { onProgress?: FFmpegProgressCallback } = {}): Promise<Blob> {
    const native = this.native();
    if (native) {
      const convertOptions = { onProgress: nativeProgress(options.onProgress), ...(trackIndex !== undefined && trackIndex !== null ? { audioTrack: trackIndex } : {}) };
      return native.convert(file, 'wav', convertOptions);
    }
    return this.runFileCommand(file, 'output.wav', (input) => buildExtractAudioArgs(input, 'output.wav', trackIndex), 'audio/wav', {
      onProgress: options.onProgress,
    });
  }

  generateProxy(file: Blob, settings?: Partial<ProxySettings>, onProgress?: FFmpegProgressCallback): Promise<Blob> {
    const resolved = resolveProxySettings(settings);
    return this.runFileCommand(file, 'proxy.mp4', (input) => buildProxyArgs(resolved, input, 'proxy.mp4'), 'video/mp4', { onProgress });
  }

  generateProxyWithPreset(file: Blob, preset: ProxyPresetName, onProgress?: FFmpegProgressCallback): Promise<Blob> {
    return this.generateProxy(file, PROXY_PRESETS[preset], onProgress);
  }

  shouldUseProxy(m: ProxyCandidate): boolean {
    return shouldUseProxy(m);
  }

  getRecommendedProxyPreset(m: { width: number; height: number }): ProxyPresetName {
    return getRecommendedProxyPreset(m);
  }

  /** The audio streams FFmpeg sees, read from the file in place where the core can mount it. */
  probeAudioStreams(file: Blob): Promise<AudioStreamProbe> {
    const native = this.native();
    if (native) return native.probeAudioStreams(file);
    return this.exclusive(async () => {
      const core = await this.loadedCore();
      return this.withInputFile(core, file, `probe_${Date.now()}`, async (input) => {
        // Without an output FFmpeg complains and exits non-zero after printing the stream list.
        const log = await this.exec(core, ['-i', input, '-hide_banner'], { allowFailure: true });
        return parseAudioStreams(log);
      });
    });
  }

  extractRange(file: Blob, start: number, end: number, onProgress?: FFmpegProgressCallback): Promise<Blob> {
    return this.runFileCommand(file, 'output.mp4', (input) => buildExtractRangeArgs(start, end, input, 'output.mp4'), 'video/mp4', {
      onProgress,
      duration: end - start,
    });
  }

  getMetadata(file: Blob): Promise<{ duration: number; width: number; height: number; hasVideo: boolean; hasAudio: boolean }> {
    return this.exclusive(async () => {
      const core = await this.loadedCore();
      try {
        await core.writeFile('input', await blobBytes(file));
        await this.exec(core, ['-i', 'input', '-f', 'null', '-'], { allowFailure: true }).catch(() => undefined);
      } finally {
        await this.cleanup(core, ['input']);
      }
      return { duration: 0, width: 0, height: 0, hasVideo: true, hasAudio: true };
    });
  }

  convertAudio(file: Blob, format: string = 'mp3', options: ConvertAudioOptions = {}): Promise<Blob> {
    const output = `output.${format}`;
    return this.runFileCommand(
      file,
      output,
      (input) => buildConvertAudioArgs(format, options, input, output),
      AUDIO_MIME_BY_FORMAT[format] ?? 'audio/mpeg',
    );
  }

  extractFrame(file: Blob, time: number, format: string = 'jpg'): Promise<Blob> {
    const output = `frame.${format}`;
    return this.runFileCommand(file, output, (input) => buildExtractFrameArgs(time, input, output), format === 'png' ? 'image/png' : 'image/jpeg');
  }

  // ----------------------------------------------------------------------------------------------
  // Frame sequences, WAV, direct export, joining
  // ----------------------------------------------------------------------------------------------

  encodeAudioBufferToWav(buffer: PcmSource): Blob {
    return encodeAudioBufferToWav(buffer);
  }

  encodeFrameSequence(
    frames: Iterable<{ image: CanvasImageSource & { close?: () => void }; frameIndex: number }>,
    options: {
      width: number;
      height: number;
      frameRate: number;
      totalFrames: number;
      format?: 'mp4' | 'webm';
      videoBitrate?: string;
      audioBitrate?: string;
      audioBuffer?: PcmSource;
      writableStream?: WritableStream<Uint8Array>;
    },
    onProgress?: FFmpegProgressCallback,
  ): Promise<Blob | undefined> {
    const format = options.format ?? 'mp4';
    const videoBitrate = options.videoBitrate ?? '10M';
    const audioBitrate = options.audioBitrate ?? '192k';
    const output = `output.${format}`;
    const report = (phase: FFmpegPhase, progress: number, extra: Partial<FFmpegProgress> = {}) =>
      onProgress?.({
        phase,
        progress,
        currentFrame: 0,
        totalFrames: options.totalFrames,
        estimatedTimeRemaining: 0,
        bytesWritten: 0,
        currentBitrate: 0,
        ...extra,
      });
    return this.exclusive(async () => {
      const core = await this.loadedCore();
      let written = 0;
      let withAudio = false;
      try {
        const canvas = new OffscreenCanvas(options.width, options.height);
        const ctx = canvas.getContext('2d');
        if (!ctx) throw new Error('Canvas2D context not available');
        for (const frame of frames) {
          ctx.fillStyle = '#000000';
          ctx.fillRect(0, 0, options.width, options.height);
          ctx.drawImage(frame.image, 0, 0, options.width, options.height);
          const jpeg = await canvas.convertToBlob({ type: 'image/jpeg', quality: 0.95 });
          await core.writeFile(frameFileName(frame.frameIndex), await blobBytes(jpeg));
          frame.image.close?.();
          written++;
          report('rendering', (written / options.totalFrames) * 0.7, { currentFrame: written });
          if (written % 10 === 0) await sleep(10);
        }
        if (options.audioBuffer && options.audioBuffer.length > 0) {
          const wav = encodeAudioBufferToWav(options.audioBuffer);
          if (wav.size > 44) {
            await core.writeFile('audio.wav', await blobBytes(wav));
            withAudio = true;
          }
        }
        report('encoding', 0.7);
        const args = buildFrameSequenceArgs({ frameRate: options.frameRate, format, videoBitrate, audioBitrate, withAudio }, output);
        await this.exec(core, args, {
          onProgress,
          mapProgress: (p) => ({ phase: 'encoding', progress: 0.7 + p * 0.25 }),
        });
        report('muxing', 0.95);
        const data = toBytes(await core.readFile(output));
        if (data.byteLength === 0) throw new Error('FFmpeg produced no output');
        return await this.deliver(data, format === 'mp4' ? 'video/mp4' : 'video/webm', options.writableStream, report);
      } finally {
        const names = Array.from({ length: written }, (_, i) => frameFileName(i));
        await this.cleanup(core, [...names, 'audio.wav', output]);
      }
    });
  }

  /**
   * Re-encodes (or copies) a stretch of one file at a given size, rate and speed. Speeds outside the
   * atempo range are reached by chaining tempo stages, so sound and picture keep the same speed; a
   * source without sound gets no audio mapping.
   */
  exportVideoDirectly(
    file: Blob,
    options: {
      startTime?: number;
      endTime?: number;
      width: number;
      height: number;
      frameRate: number;
      format?: 'mp4' | 'webm';
      videoBitrate?: string;
      audioBitrate?: string;
      speed?: number;
      writableStream?: WritableStream<Uint8Array>;
      useStreamCopy?: boolean;
      /** Whether the source has sound; probed with FFmpeg when not given. */
      hasAudio?: boolean;
    },
    onProgress?: FFmpegProgressCallback,
  ): Promise<Blob | undefined> {
    const format = options.format ?? 'mp4';
    const output = `output.${format}`;
    const report = (phase: FFmpegPhase, progress: number, extra: Partial<FFmpegProgress> = {}) =>
      onProgress?.({ phase, progress, currentFrame: 0, totalFrames: 0, estimatedTimeRemaining: 0, bytesWritten: 0, currentBitrate: 0, ...extra });
    return this.exclusive(async () => {
      const core = await this.loadedCore();
      try {
        report('preparing', 0.05);
        await core.writeFile('input_video', await blobBytes(file));
        let hasAudio = options.hasAudio;
        if (hasAudio === undefined) {
          const log = await this.exec(core, ['-i', 'input_video', '-hide_banner'], { allowFailure: true });
          hasAudio = parseAudioStreams(log).audioStreamCount > 0;
        }
        const args = buildDirectExportArgs(
          {
            startTime: options.startTime ?? 0,
            endTime: options.endTime,
            width: options.width,
            height: options.height,
            frameRate: options.frameRate,
            format,
            videoBitrate: options.videoBitrate ?? '10M',
            audioBitrate: options.audioBitrate ?? '192k',
            speed: options.speed ?? 1,
            useStreamCopy: options.useStreamCopy ?? false,
            hasAudio,
          },
          'input_video',
          output,
        );
        await this.exec(core, args, { onProgress, mapProgress: (p) => ({ phase: 'encoding', progress: 0.1 + p * 0.85 }) });
        const data = toBytes(await core.readFile(output));
        if (data.byteLength === 0) throw new Error('FFmpeg produced no output');
        return await this.deliver(data, format === 'mp4' ? 'video/mp4' : 'video/webm', options.writableStream, report);
      } finally {
        await this.cleanup(core, ['input_video', output]);
      }
    });
  }

  concatenateSegments(segments: readonly Blob[], format: string = 'mp4'): Promise<Blob> {
    return this.exclusive(async () => {
      const core = this.ensureLoaded();
      const ext = format === 'webm' ? 'webm' : 'mp4';
      const names = segments.map((_, i) => `seg_${String(i).padStart(4, '0')}.${ext}`);
      const output = `output.${ext}`;
      try {
        for (let i = 0; i < segments.length; i++) {
          await core.writeFile(names[i] as string, await blobBytes(segments[i] as Blob));
        }
        await core.writeFile('concat_list.txt', buildConcatList(names));
        await this.exec(core, ['-f', 'concat', '-safe', '0', '-i', 'concat_list.txt', '-c', 'copy', output]);
        const data = toBytes(await core.readFile(output));
        return new Blob([data], { type: ext === 'webm' ? 'video/webm' : 'video/mp4' });
      } finally {
        await this.cleanup(core, [...names, 'concat_list.txt', output]);
      }
    });
  }

  private async deliver(
    data: Uint8Array<ArrayBuffer>,
    mimeType: string,
    stream: WritableStream<Uint8Array> | undefined,
    report: (phase: FFmpegPhase, progress: number, extra?: Partial<FFmpegProgress>) => void,
  ): Promise<Blob | undefined> {
    if (stream) {
      const writer = stream.getWriter();
      const piece = 4 * 1024 * 1024;
      for (let offset = 0; offset < data.byteLength; offset += piece) {
        await writer.write(data.subarray(offset, Math.min(offset + piece, data.byteLength)));
      }
      await writer.close();
      report('complete', 1, { bytesWritten: data.byteLength });
      return undefined;
    }
    report('complete', 1, { bytesWritten: data.byteLength });
    return new Blob([data], { type: mimeType });
  }
}

/** The native worker's fractions as the fallback's progress reports. */
function nativeProgress(onProgress: FFmpegProgressCallback | undefined): ((fraction: number) => void) | undefined {
  if (!onProgress) return undefined;
  return (p) =>
    onProgress({ phase: p < 1 ? 'encoding' : 'complete', progress: p, currentFrame: 0, totalFrames: 0, estimatedTimeRemaining: 0, bytesWritten: 0, currentBitrate: 0 });
}

let instance: FFmpegFallback | null = null;

export function getFFmpegFallback(): FFmpegFallback {
  instance ??= new FFmpegFallback();
  return instance;
}
