import { SOUND_PIECE_SECONDS } from '@/engines/audio/speed-sound';

/**
 * Decoded audio kept per key, with the decodes in progress shared: a second request for a key that
 * is being decoded waits for the same decode. A failed decode is forgotten, so the next request
 * tries again.
 */
export class AudioDecodeCache<K> {
  private readonly buffers = new Map<K, AudioBuffer>();
  private readonly pending = new Map<K, Promise<AudioBuffer | null>>();

  constructor(private readonly decode: (key: K) => Promise<AudioBuffer | null>) {}

  get(key: K): AudioBuffer | undefined {
    return this.buffers.get(key);
  }

  has(key: K): boolean {
    return this.buffers.has(key);
  }

  /** The cached buffer, the decode in progress, or a new decode; null when it fails. */
  request(key: K): Promise<AudioBuffer | null> {
    const cached = this.buffers.get(key);
    if (cached) return Promise.resolve(cached);
    const running = this.pending.get(key);
    if (running) return running;
    const started: Promise<AudioBuffer | null> = Promise.resolve()
      .then(() => this.decode(key))
      .then(
        (buffer) => {
          if (buffer && this.pending.get(key) === started) this.buffers.set(key, buffer);
          return buffer;
        },
        () => null,
      )
      .finally(() => {
        if (this.pending.get(key) === started) this.pending.delete(key);
      });
    this.pending.set(key, started);
    return started;
  }

  /** Drops every cached and pending entry whose key `keep` rejects. */
  prune(keep: (key: K) => boolean): void {
    for (const key of [...this.buffers.keys()]) if (!keep(key)) this.buffers.delete(key);
    for (const key of [...this.pending.keys()]) if (!keep(key)) this.pending.delete(key);
  }

  clear(): void {
    this.buffers.clear();
    this.pending.clear();
  }
}

/** Reads stretches of one audio stream (the segmented decoder over a long file). */
export interface RangeDecoder {
  /** The channels of [from, from + frames / rate) written into `into` (one array per channel); false when nothing was decoded. */
  decodeInto(from: number, into: Float32Array[], rate: number): Promise<boolean>;
  readonly channelCount: number;
  dispose(): void;
}

export interface AudioPieceCacheDeps {
  /** The stream's range decoder, null when the stream cannot be read in stretches. */
  open(key: string): Promise<RangeDecoder | null>;
  createBuffer(channels: number, frames: number, rate: number): AudioBuffer;
}

/** Seconds of sound the piece cache keeps by default (about 90 MB of stereo at 48 kHz). */
export const PIECE_CACHE_SECONDS = 240;

/**
 * Decoded stretches ("pieces") of long streams, so that a long file is never decoded whole: a piece
 * is named by its stream, its first frame and its length at one rate. The pieces kept are bounded
 * by a number of frames; past it the least recently used go. One stream decodes one piece at a time,
 * in the order asked. A stream that cannot be read in stretches is remembered (`unreadable`), so its
 * caller can fall back to decoding it whole.
 */
export class AudioPieceCache {
  private readonly pieces = new Map<string, AudioBuffer>();
  private readonly pending = new Map<string, Promise<AudioBuffer | null>>();
  private readonly decoders = new Map<string, Promise<RangeDecoder | null>>();
  private readonly queues = new Map<string, Promise<unknown>>();
  private readonly failed = new Set<string>();
  private kept = 0;
  /** Frames decoded since the cache was made, over every stream. */
  decodedFrames = 0;

  constructor(
    private readonly deps: AudioPieceCacheDeps,
    private readonly budgetFrames: (rate: number) => number = (rate) => PIECE_CACHE_SECONDS * rate,
  ) {}

  private static id(key: string, first: number, frames: number, rate: number): string {
    return `${key}|${first}|${frames}|${rate}`;
  }

  /** The piece when it is decoded (and marks it as just used). */
  get(key: string, first: number, frames: number, rate: number): AudioBuffer | undefined {
    const id = AudioPieceCache.id(key, first, frames, rate);
    const buffer = this.pieces.get(id);
    if (buffer) {
      this.pieces.delete(id);
      this.pieces.set(id, buffer);
    }
    return buffer;
  }

  /** Frames of sound kept now, over every piece. */
  get keptFrames(): number {
    return this.kept;
  }

  unreadable(key: string): boolean {
    return this.failed.has(key);
  }

  /** The piece of `frames` frames from source frame `first` at `rate`: kept, in progress, or decoded now; null when it cannot be. */
  request(key: string, first: number, frames: number, rate: number): Promise<AudioBuffer | null> {
    const id = AudioPieceCache.id(key, first, frames, rate);
    const kept = this.get(key, first, frames, rate);
    if (kept) return Promise.resolve(kept);
    const running = this.pending.get(id);
    if (running) return running;
    const queue = this.queues.get(key) ?? Promise.resolve();
    const started: Promise<AudioBuffer | null> = queue
      .then(() => this.decoder(key))
      .then(async (decoder) => {
        if (!decoder || this.pending.get(id) !== started) return null;
        const buffer = this.deps.createBuffer(decoder.channelCount, Math.max(1, frames), rate);
        const channels = Array.from({ length: buffer.numberOfChannels }, (_, c) => buffer.getChannelData(c));
        if (!(await decoder.decodeInto(first / rate, channels, rate))) return null;
        this.decodedFrames += frames;
        if (this.pending.get(id) === started) this.keep(id, buffer);
        return buffer;
      })
      .catch(() => null)
      .finally(() => {
        if (this.pending.get(id) === started) this.pending.delete(id);
      });
    this.pending.set(id, started);
    this.queues.set(
      key,
      started.then(
        () => undefined,
        () => undefined,
      ),
    );
    return started;
  }

  /** Whether the stream can be read in pieces (opens its decoder once). */
  async opens(key: string): Promise<boolean> {
    return (await this.decoder(key)) !== null;
  }

  private decoder(key: string): Promise<RangeDecoder | null> {
    let open = this.decoders.get(key);
    if (!open) {
      open = this.deps
        .open(key)
        .catch(() => null)
        .then((d) => {
          if (!d) this.failed.add(key);
          return d;
        });
      this.decoders.set(key, open);
    }
    return open;
  }

  private keep(id: string, buffer: AudioBuffer): void {
    const budget = this.budgetFrames(buffer.sampleRate);
    this.pieces.set(id, buffer);
    this.kept += buffer.length;
    for (const [old, kept] of this.pieces) {
      if (this.kept <= budget || old === id) break;
      this.pieces.delete(old);
      this.kept -= kept.length;
    }
  }

  /** Drops the pieces and decoders of every stream `keep` rejects. */
  prune(keep: (key: string) => boolean): void {
    const streamOf = (id: string) => id.slice(0, id.indexOf('|'));
    for (const [id, buffer] of [...this.pieces]) {
      if (keep(streamOf(id))) continue;
      this.pieces.delete(id);
      this.kept -= buffer.length;
    }
    for (const id of [...this.pending.keys()]) if (!keep(streamOf(id))) this.pending.delete(id);
    for (const [key, open] of [...this.decoders]) {
      if (keep(key)) continue;
      this.decoders.delete(key);
      this.queues.delete(key);
      void open.then((d) => d?.dispose());
    }
  }

  clear(): void {
    this.prune(() => false);
    this.failed.clear();
  }
}

const pieceBlobs = new Map<string, Blob>();
const blobNumbers = new WeakMap<Blob, number>();
let nextBlobNumber = 1;

/**
 * The key of a stream's pieces: its file (the Blob itself, whatever media item holds it) and the
 * stream, so every reader of one file finds the pieces another decoded.
 */
export function pieceKey(blob: Blob, streamIndex: number): string {
  let n = blobNumbers.get(blob);
  if (n === undefined) blobNumbers.set(blob, (n = nextBlobNumber++));
  const key = `${n}:${streamIndex}`;
  pieceBlobs.set(key, blob);
  return key;
}

/** The range decoder of the stream a piece key names, through `open`; null for a key no file was named under. */
export function openPieceStream(key: string, open: (blob: Blob, streamIndex: number) => Promise<RangeDecoder | null>): Promise<RangeDecoder | null> {
  const blob = pieceBlobs.get(key);
  return blob ? open(blob, Number(key.slice(key.indexOf(':') + 1))) : Promise.resolve(null);
}

let shared: AudioPieceCache | null = null;

/**
 * The page's one cache of long files' pieces: the preview and the playback controller read the same
 * pieces from it, so a stretch is decoded once whichever plays it. `open` is the range decoder it
 * opens streams with on first use.
 */
export function sharedAudioPieces(open: (blob: Blob, streamIndex: number) => Promise<RangeDecoder | null>): AudioPieceCache {
  shared ??= new AudioPieceCache({
    open: (key) => openPieceStream(key, open),
    createBuffer: (channels, frames, rate) => new AudioBuffer({ numberOfChannels: channels, length: frames, sampleRate: rate }),
  });
  return shared;
}

/** Seconds of a clip's sound in one piece. */
export const PIECE_SECONDS = SOUND_PIECE_SECONDS;

/** One piece of a clip: its stretch of the clip (clip-local seconds) and of the source (frames at `rate`). */
export interface ClipPiece {
  index: number;
  /** Clip-local start and end, seconds. */
  from: number;
  to: number;
  /** The piece's first source frame and its length in frames. */
  first: number;
  frames: number;
}

/**
 * The pieces of a clip played at its own speed (source second = clip second from the in point) that
 * overlap the timeline stretch [t0, t1]: clip-local stretches of `PIECE_SECONDS`, each with its span of
 * the source in frames at `rate`.
 */
export function clipPiecesBetween(clip: { startTime: number; duration: number; inPoint: number }, t0: number, t1: number, rate: number): ClipPiece[] {
  const pieces: ClipPiece[] = [];
  const from = Math.max(0, t0 - clip.startTime);
  const to = Math.min(clip.duration, t1 - clip.startTime);
  if (to < from || from >= clip.duration) return pieces;
  for (let index = Math.floor(from / PIECE_SECONDS); index * PIECE_SECONDS <= to && index * PIECE_SECONDS < clip.duration; index++) {
    const a = index * PIECE_SECONDS;
    const b = Math.min(clip.duration, a + PIECE_SECONDS);
    const first = Math.round((clip.inPoint + a) * rate);
    pieces.push({ index, from: a, to: b, first, frames: Math.max(1, Math.round((clip.inPoint + b) * rate) - first) });
  }
  return pieces;
}
