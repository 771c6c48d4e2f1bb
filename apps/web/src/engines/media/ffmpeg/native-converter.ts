/**
 * The desktop shell's media worker: probes and conversions run natively (the system's FFmpeg libraries,
 * on a worker of the shell) instead of in ffmpeg.wasm. Reached through the shell's command channel
 * ("plugin:media|…"). A file the user chose through the page's file input is read by the worker where it
 * lies (the page describes the File it holds by name, size and a digest of its two ends; the shell knows
 * which files were chosen): its bytes never pass through the channel. Any other file is sent into a job of the worker in pieces. The page follows the
 * conversion's progress; its result is kept by the worker in the shell's media folder and handed to the
 * page as a file it references (read where it lies, like a chosen file), and read back in pieces only
 * from a shell without a media folder. The worker keeps the source's sample rate and channel layout,
 * which the wasm commands do not.
 *
 * One job is kept (the last file's), so a probe and a conversion of the same file open or send it once.
 */
import { shellInvoke, type ShellInvoke } from '@/services/shell-channel';
import { sampleDigest } from '@/project/storage/file-sample';
import { mediaStorage, openReferenced } from '@/services/media/media-references';
import type { AudioStreamProbe } from './ffmpeg-commands';

/** What the worker reads of a stream. */
export interface NativeStream {
  index: number;
  type: string;
  codec: string;
  duration: number;
  width?: number;
  height?: number;
  frameRate?: number;
  channels?: number;
  sampleRate?: number;
  channelLayout?: string;
}

export interface NativeProbe {
  container: string;
  duration: number;
  size: number;
  streams: NativeStream[];
}

export type NativeTarget = 'mp4' | 'wav';

export interface NativeConvertOptions {
  /** The n-th audio stream (0-based); the first when not given. */
  audioTrack?: number;
  /** Fractions 0..1, rising. */
  onProgress?: (fraction: number) => void;
  signal?: AbortSignal;
}

export interface NativeWaveformOptions {
  /** How long the sound is taken to be (seconds): it sets the bin count. */
  duration?: number;
  /** The n-th audio stream (0-based); the first when not given. */
  audioTrack?: number;
  onProgress?: (fraction: number) => void;
  signal?: AbortSignal;
}

/** A waveform's levels: peak and RMS per bin, over every channel (full scale 1). */
export interface NativeLevels {
  peaks: Float32Array;
  rms: Float32Array;
}

export const WAVEFORMS_UNAVAILABLE = 'This shell makes no waveforms natively';

/**
 * A stabilisation's settings and range (source seconds; the whole file without them). Progress is one
 * rising fraction over both passes, with the pass it is in.
 */
export interface NativeStabilizeOptions {
  strength: number;
  cropMode: string;
  inPoint?: number;
  outPoint?: number;
  onProgress?: (stage: 'detecting' | 'stabilizing', fraction: number) => void;
  signal?: AbortSignal;
}

/** Bytes per piece sent: its Base64 text (4 MiB less room for the call) stays within one channel message. */
export const UPLOAD_PIECE_BYTES = 3 * 1024 * 1024 - 3 * 1024;
/** Bytes per piece read back (the worker answers at most 8 MiB per read). */
export const READ_PIECE_BYTES = 6 * 1024 * 1024;

function toBase64(bytes: Uint8Array): string {
  const native = (bytes as Uint8Array & { toBase64?: () => string }).toBase64;
  if (typeof native === 'function') return native.call(bytes);
  let binary = '';
  const step = 0x8000;
  for (let i = 0; i < bytes.length; i += step) binary += String.fromCharCode(...bytes.subarray(i, i + step));
  return btoa(binary);
}

function fromBase64(text: string): Uint8Array<ArrayBuffer> {
  const native = (Uint8Array as unknown as { fromBase64?: (t: string) => Uint8Array<ArrayBuffer> }).fromBase64;
  if (typeof native === 'function') return native(text);
  const binary = atob(text);
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
  return bytes;
}

/** Bytes from each end of a file that, with its name and size, tell the shell which chosen file it is. */
export { SAMPLE_BYTES, sampleDigest } from '@/project/storage/file-sample';

/** A file's name without its extension ("media" for data without a name). */
const stemOf = (file: Blob): string => (file instanceof File && file.name ? file.name.replace(/\.[^.]*$/, '') || file.name : 'media');

const messageOf = (reason: unknown): string => (reason instanceof Error ? reason.message : String(reason));

/** A failure of the native worker; `cancelled` when the conversion was stopped. */
export class NativeMediaError extends Error {
  constructor(
    message: string,
    readonly cancelled = false,
  ) {
    super(message);
    this.name = cancelled ? 'AbortError' : 'NativeMediaError';
  }
}

export class NativeMediaConverter {
  private last: { file: Blob; job: Promise<number> } | null = null;
  /** False once the worker refused to make a waveform (a shell without it). */
  makesWaveforms = true;
  /** Bytes of source files sent through the channel so far (a file read where it lies sends none). */
  uploadedBytes = 0;
  /** Bytes of results read back through the channel so far (a result kept in the media folder reads none). */
  readBackBytes = 0;

  constructor(private readonly invoke: ShellInvoke) {}

  private async call<T>(command: string, args: Record<string, unknown>): Promise<T> {
    try {
      return (await this.invoke(`plugin:media|${command}`, args)) as T;
    } catch (reason) {
      const message = messageOf(reason);
      throw new NativeMediaError(message, message === 'cancelled');
    }
  }

  /** The worker's job holding `file`: the last one when it is the same file, else a new upload. */
  private jobFor(file: Blob): Promise<number> {
    if (this.last?.file === file) return this.last.job;
    const previous = this.last;
    const job = this.open(file);
    this.last = { file, job };
    job.catch(() => {
      if (this.last?.job === job) this.last = null;
    });
    if (previous) void previous.job.then((id) => this.release(id), () => undefined);
    return job;
  }

  /** A job on `file`: the chosen file itself where the shell knows it, else the bytes sent. */
  private async open(file: Blob): Promise<number> {
    if (file instanceof File && file.size > 0) {
      const sample = await sampleDigest(file).catch(() => null);
      const chosen = sample ? await this.call<{ job: number }>('create', { file: { name: file.name, size: file.size, sample } }).catch(() => null) : null;
      if (chosen) return chosen.job;
    }
    return this.upload(file);
  }

  private async upload(file: Blob): Promise<number> {
    const { job } = await this.call<{ job: number }>('create', { size: file.size });
    try {
      // One piece is read and encoded while the worker stores the one before (the channel keeps their order).
      let sending: Promise<void> | null = null;
      for (let offset = 0; offset < file.size; offset += UPLOAD_PIECE_BYTES) {
        const piece = new Uint8Array(await file.slice(offset, offset + UPLOAD_PIECE_BYTES).arrayBuffer());
        const next: Promise<void> = this.call('write', { job, data: toBase64(piece) }).then(() => void (this.uploadedBytes += piece.byteLength));
        next.catch(() => undefined);
        if (sending) await sending;
        sending = next;
      }
      await sending;
      return job;
    } catch (error) {
      await this.release(job);
      throw error;
    }
  }

  private async release(job: number): Promise<void> {
    await this.call('release', { job }).catch(() => undefined);
  }

  probe(file: Blob): Promise<NativeProbe> {
    return this.jobFor(file).then((job) => this.call<NativeProbe>('probe', { job }));
  }

  async probeAudioStreams(file: Blob): Promise<AudioStreamProbe> {
    const probe = await this.probe(file);
    const streams = probe.streams
      .filter((s) => s.type === 'audio')
      .map((s) => ({ index: s.index, codec: s.codec, sampleRate: s.sampleRate ?? 0, channels: s.channels ?? 0, channelLayout: s.channelLayout ?? '' }));
    return { audioStreamCount: streams.length, streams };
  }

  /** Converts `file` natively; the result is read back in pieces into a Blob of the target's type. */
  async convert(file: Blob, target: NativeTarget, options: NativeConvertOptions = {}): Promise<Blob> {
    const job = await this.jobFor(file);
    const { size, mimeType } = await this.produce(job, 'convert', { target, ...(options.audioTrack !== undefined ? { audioTrack: options.audioTrack } : {}) }, options);
    return this.keptResult(job, size, mimeType, `${stemOf(file)}.${target}`);
  }

  /**
   * The job's result as a file of the media folder, referenced (nothing of it read), or, where the shell
   * keeps no media folder, read back in pieces.
   */
  private async keptResult(job: number, size: number, mimeType: string, name: string): Promise<Blob> {
    let kept: { reference: string; size: number };
    try {
      kept = await this.call<{ reference: string; size: number }>('keep', { job, name, storage: mediaStorage() });
    } catch {
      const read = await this.readResult(job, size, mimeType);
      this.readBackBytes += read.size;
      return read;
    }
    const file = await openReferenced({ reference: kept.reference, name, size: kept.size, type: mimeType, lastModified: Date.now() }, this.invoke);
    if (!file) throw new NativeMediaError(`the converted file ${name} could not be opened from the media folder`);
    return file;
  }

  /**
   * The peak and RMS levels of `file`'s sound, `binsPerSecond` bins a second, decoded by the worker (the
   * page decodes none of it). With a duration there are ceil(duration × binsPerSecond) bins, else as many as
   * the decoded sound fills. Rejects with `WAVEFORMS_UNAVAILABLE` where the shell's worker makes none.
   */
  async waveform(file: Blob, binsPerSecond: number, options: NativeWaveformOptions = {}): Promise<NativeLevels> {
    if (!this.makesWaveforms) throw new NativeMediaError(WAVEFORMS_UNAVAILABLE);
    const args = { binsPerSecond, ...(options.duration !== undefined ? { duration: options.duration } : {}), ...(options.audioTrack !== undefined ? { audioTrack: options.audioTrack } : {}) };
    const job = await this.jobFor(file);
    let made: { size: number; mimeType: string };
    try {
      made = await this.produce(job, 'waveform', args, options);
    } catch (error) {
      // A shell from before native waveforms refuses the command by name.
      if (error instanceof NativeMediaError && /command waveform .*not available/.test(error.message)) {
        this.makesWaveforms = false;
        throw new NativeMediaError(WAVEFORMS_UNAVAILABLE);
      }
      throw error;
    }
    const floats = new Float32Array(await (await this.readResult(job, made.size, made.mimeType)).arrayBuffer());
    const bins = floats.length / 2;
    return { peaks: floats.slice(0, bins), rms: floats.slice(bins) };
  }

  /** Runs a worker command that makes a result of `job`, following its progress and cancelling it on abort. */
  private async produce(
    job: number,
    command: 'convert' | 'waveform' | 'stabilize',
    args: Record<string, unknown>,
    options: { onProgress?: (fraction: number, stage?: string) => void; signal?: AbortSignal },
  ): Promise<{ size: number; mimeType: string }> {
    if (options.signal?.aborted) throw new NativeMediaError('cancelled', true);
    const onAbort = () => void this.call('cancel', { job }).catch(() => undefined);
    options.signal?.addEventListener('abort', onAbort, { once: true });
    const running = this.call<{ size: number; mimeType: string }>(command, { job, ...args });
    const following = options.onProgress ? this.follow(job, options.onProgress, running) : Promise.resolve();
    try {
      const made = await running;
      await following;
      return made;
    } finally {
      options.signal?.removeEventListener('abort', onAbort);
    }
  }

  /**
   * Stabilises the range of `file` with vid.stab's two passes (detecting, then stabilizing) in a job of
   * its own, released once the result is read back.
   */
  async stabilize(file: Blob, options: NativeStabilizeOptions): Promise<Blob> {
    const job = await this.open(file);
    try {
      const args = {
        strength: options.strength,
        cropMode: options.cropMode,
        ...(options.inPoint !== undefined ? { inPoint: options.inPoint } : {}),
        ...(options.outPoint !== undefined ? { outPoint: options.outPoint } : {}),
      };
      const onProgress = options.onProgress && ((p: number, stage?: string) => options.onProgress?.(stage === 'stabilizing' ? 'stabilizing' : 'detecting', p));
      const { size, mimeType } = await this.produce(job, 'stabilize', args, { signal: options.signal, ...(onProgress ? { onProgress } : {}) });
      return await this.keptResult(job, size, mimeType, `${stemOf(file)}-stabilized.mp4`);
    } finally {
      await this.release(job);
    }
  }

  private async readResult(job: number, size: number, mimeType: string): Promise<Blob> {
    const pieces: Uint8Array<ArrayBuffer>[] = [];
    for (let offset = 0; offset < size; offset += READ_PIECE_BYTES) {
      const length = Math.min(READ_PIECE_BYTES, size - offset);
      const piece = fromBase64(await this.call<string>('read', { job, offset, length }));
      if (piece.byteLength !== length) throw new NativeMediaError(`the converted file was cut short at ${offset + piece.byteLength} of ${size} bytes`);
      pieces.push(piece);
    }
    if (size === 0) throw new NativeMediaError('the conversion produced no output');
    return new Blob(pieces, { type: mimeType });
  }

  /** Hands on each progress report until the conversion ends. */
  private async follow(job: number, onProgress: (fraction: number, stage?: string) => void, converting: Promise<unknown>): Promise<void> {
    let ended = false;
    converting.then(
      () => (ended = true),
      () => (ended = true),
    );
    let after = 0;
    while (!ended) {
      const report = await this.call<{ progress: number; done: boolean; stage?: string }>('progress', { job, after }).catch(() => null);
      if (!report) return;
      if (report.progress > after) {
        after = report.progress;
        onProgress(Math.min(1, report.progress), report.stage);
      }
      if (report.done) return;
    }
  }
}

let instance: NativeMediaConverter | null | undefined;

/** The shell's media worker when the page has the shell's channel; null in a plain browser. */
export function getNativeMediaConverter(): NativeMediaConverter | null {
  if (instance === undefined) {
    const invoke = shellInvoke();
    instance = invoke ? new NativeMediaConverter(invoke) : null;
  }
  return instance;
}
