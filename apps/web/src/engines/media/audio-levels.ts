/**
 * Sound levels (peak and RMS per bin) of a whole audio track, for waveforms.
 *
 * Decoded sound is never copied into 32-bit float memory: WebKitGTK's web process dies on any
 * `AudioData.copyTo` into an f32 destination, whatever the source. So
 * - codecs WebCodecs decodes are fed to an `AudioDecoder` many packets at a time and each decoded chunk
 *   is copied as 16-bit integers (a conversion checked once on a tiny chunk; an engine without it
 *   refuses cleanly);
 * - PCM is converted by the container library in script (its samples are plain bytes, not `AudioData`);
 * - Vorbis, anything else, or a decoder that fails, goes through Web Audio's `decodeAudioData`, whose
 *   buffers are read in place.
 */
import type * as Mediabunny from 'mediabunny';

type MB = typeof Mediabunny;

const S16_SCALE = 1 / 32768;
const EDGE_NUDGE = 1e-6;

/** Peak and RMS per bin of `binsPerSecond`, over every channel. */
export class LevelBins {
  readonly peaks: Float32Array;
  readonly sums: Float64Array;
  readonly counts: Float64Array;
  /** Seconds of sound added so far (over all decoders), for progress. */
  seconds = 0;

  constructor(
    readonly count: number,
    readonly binsPerSecond: number,
  ) {
    this.peaks = new Float32Array(count);
    this.sums = new Float64Array(count);
    this.counts = new Float64Array(count);
  }

  reset(): void {
    this.seconds = 0;
    this.peaks.fill(0);
    this.sums.fill(0);
    this.counts.fill(0);
  }

  /** Calls `fn(bin, from, to)` for each run of frames of one chunk that falls into one bin. */
  private runs(frames: number, start: number, sampleRate: number, fn: (bin: number, from: number, to: number) => void): void {
    const last = this.count - 1;
    if (last < 0) return;
    const rate = this.binsPerSecond;
    let frame = 0;
    while (frame < frames) {
      // Bin edges are frame counts; the nudge keeps float error from moving a frame across one.
      const raw = Math.floor((start + frame / sampleRate) * rate + EDGE_NUDGE);
      const bin = raw < 0 ? 0 : raw > last ? last : raw;
      let end = bin === last ? frames : Math.ceil(((bin + 1) / rate - start) * sampleRate - EDGE_NUDGE);
      if (end <= frame) end = frame + 1;
      if (end > frames) end = frames;
      fn(bin, frame, end);
      frame = end;
    }
  }

  /** `frames` interleaved 16-bit frames of `channels` channels, the first at `start` seconds. */
  addInterleavedS16(values: Int16Array, frames: number, channels: number, start: number, sampleRate: number): void {
    this.seconds += frames / sampleRate;
    this.runs(frames, start, sampleRate, (bin, from, to) => {
      let peak = 0;
      let sum = 0;
      for (let i = from * channels, end = to * channels; i < end; i++) {
        const v = values[i] as number;
        const abs = v < 0 ? -v : v;
        if (abs > peak) peak = abs;
        sum += v * v;
      }
      const scaledPeak = peak * S16_SCALE;
      if (scaledPeak > (this.peaks[bin] as number)) this.peaks[bin] = scaledPeak;
      this.sums[bin] = (this.sums[bin] as number) + sum * S16_SCALE * S16_SCALE;
      this.counts[bin] = (this.counts[bin] as number) + (to - from) * channels;
    });
  }

  /** One float array per channel, `frames` long, the first frame at `start` seconds. */
  addPlanar(planes: readonly Float32Array[], frames: number, start: number, sampleRate: number): void {
    this.seconds += frames / sampleRate;
    this.runs(frames, start, sampleRate, (bin, from, to) => {
      let peak = 0;
      let sum = 0;
      for (const plane of planes) {
        for (let i = from; i < to; i++) {
          const v = plane[i] as number;
          const abs = v < 0 ? -v : v;
          if (abs > peak) peak = abs;
          sum += v * v;
        }
      }
      if (peak > (this.peaks[bin] as number)) this.peaks[bin] = peak;
      this.sums[bin] = (this.sums[bin] as number) + sum;
      this.counts[bin] = (this.counts[bin] as number) + (to - from) * planes.length;
    });
  }

  /** Adds the levels another reader gathered over other stretches of the same sound. */
  merge(other: { peaks: Float32Array; sums: Float64Array; counts: Float64Array; seconds: number }): void {
    const n = Math.min(this.count, other.peaks.length);
    for (let b = 0; b < n; b++) {
      if ((other.peaks[b] as number) > (this.peaks[b] as number)) this.peaks[b] = other.peaks[b] as number;
      this.sums[b] = (this.sums[b] as number) + (other.sums[b] as number);
      this.counts[b] = (this.counts[b] as number) + (other.counts[b] as number);
    }
    this.seconds += other.seconds;
  }

  rms(): Float32Array {
    const out = new Float32Array(this.count);
    for (let b = 0; b < this.count; b++) {
      const n = this.counts[b] as number;
      out[b] = n > 0 ? Math.sqrt((this.sums[b] as number) / n) : 0;
    }
    return out;
  }
}

let s16Copy: Promise<boolean> | null = null;

/** Whether this engine copies float `AudioData` into 16-bit integers (checked once, never with an f32 destination). */
export function canCopyAudioAsS16(): Promise<boolean> {
  s16Copy ??= probeS16Copy();
  return s16Copy;
}

async function probeS16Copy(): Promise<boolean> {
  if (typeof AudioData !== 'function') return false;
  // WebKitGTK's web process ends on an AudioData made before its media framework has started (a page
  // whose first media work is this check); asking the decoder about a configuration starts it.
  if (typeof AudioDecoder === 'function') {
    await AudioDecoder.isConfigSupported({ codec: 'opus', sampleRate: 48000, numberOfChannels: 1 }).catch(() => undefined);
  }
  try {
    const data = new AudioData({ format: 'f32', sampleRate: 8000, numberOfFrames: 2, numberOfChannels: 1, timestamp: 0, data: new Float32Array([0.5, -0.5]) });
    try {
      const out = new Int16Array(2);
      data.copyTo(out, { planeIndex: 0, format: 's16' });
      return Math.abs((out[0] as number) - 16384) <= 1 && Math.abs((out[1] as number) + 16384) <= 1;
    } finally {
      data.close();
    }
  } catch {
    return false;
  }
}

const isPcm = (mb: MB, codec: string | null): boolean => codec !== null && (mb.PCM_AUDIO_CODECS as readonly string[]).includes(codec);

/** Decoded chunks waiting in the decoder before the packet reader waits for it. */
const MAX_QUEUED_PACKETS = 48;

function drained(decoder: AudioDecoder, below: number): Promise<void> {
  return new Promise((resolve) => {
    const check = () => {
      if (decoder.decodeQueueSize <= below || decoder.state !== 'configured') resolve();
      else setTimeout(check, 1);
    };
    if ('ondequeue' in decoder) {
      const onDequeue = () => {
        if (decoder.decodeQueueSize > below && decoder.state === 'configured') return;
        decoder.removeEventListener('dequeue', onDequeue);
        resolve();
      };
      decoder.addEventListener('dequeue', onDequeue);
    } else {
      check();
    }
  });
}

/** Sound longer than this is decoded in parallel stretches. */
const PARALLEL_FROM_SECONDS = 20;
const MAX_PARALLEL_DECODERS = 4;
/**
 * How far before and after its stretch a decoder reads: its first kept chunk is then fully decoded,
 * and its last one is decoded even where the decoder's output times run behind the packets' (Opus
 * drops its pre-skip from the first chunk) or the decoder holds a chunk back until more arrive.
 */
const MARGIN_SECONDS = 0.1;

/**
 * A decoder that takes packets and gives no output for this long has stalled (WebKitGTK's Vorbis
 * decoder accepts its configuration and then never answers): it is closed and the levels are read
 * another way.
 */
export const DECODER_STALL_MS = 3000;

/** Settles with `work`, or rejects once the decoder has given no output (`lastOutput()`, epoch ms) for the limit while it ran. */
function unlessStalled<T>(work: Promise<T>, lastOutput: () => number): Promise<T> {
  const since = Date.now();
  let timer: ReturnType<typeof setTimeout> | undefined;
  const watch = new Promise<never>((_, reject) => {
    const check = () => {
      if (Date.now() - Math.max(since, lastOutput()) > DECODER_STALL_MS) reject(new Error('The audio decoder stalled'));
      else timer = setTimeout(check, 250);
    };
    timer = setTimeout(check, 250);
  });
  return Promise.race([work, watch]).finally(() => clearTimeout(timer));
}

/** One of `count` equal stretches of a track, read by one of several readers (workers) at once. */
export interface TrackPart {
  index: number;
  count: number;
}

async function levelsThroughWebCodecs(mb: MB, track: Mediabunny.InputAudioTrack, config: AudioDecoderConfig, bins: LevelBins, decoders?: number, part?: TrackPart): Promise<void> {
  const duration = await track.computeDuration().catch(() => 0);
  const cores = typeof navigator !== 'undefined' && navigator.hardwareConcurrency > 0 ? navigator.hardwareConcurrency : 1;
  const parts = part ? part.count : (decoders ?? (duration > PARALLEL_FROM_SECONDS ? Math.max(1, Math.min(MAX_PARALLEL_DECODERS, cores)) : 1));
  // Each decoder keeps the chunks that start within its own stretch: every chunk is counted once.
  const stretches = Array.from({ length: parts }, (_, k) => ({
    from: k === 0 ? -Infinity : (k * duration) / parts,
    to: k === parts - 1 ? Infinity : ((k + 1) * duration) / parts,
  }));
  // WebKitGTK's decoder gives wrong output times after a packet that starts before 0 (an encoder's
  // priming, as in most AAC files): the decoders see the packets moved to start at 0 or later.
  const firstPacket = await new mb.EncodedPacketSink(track).getFirstPacket();
  const shift = firstPacket && firstPacket.timestamp < 0 ? -firstPacket.timestamp : 0;
  const mine = part ? stretches.slice(part.index, part.index + 1) : stretches;
  await Promise.all(mine.map(({ from, to }) => decodeStretch(mb, track, config, bins, from, to, shift)));
}

/** A kept buffer that decoded chunks are copied into, grown as a chunk needs. */
export interface S16Scratch {
  samples: Int16Array<ArrayBuffer>;
}

/** What `decodePacketsAsS16` reads and where its chunks go. */
export interface S16PacketRead {
  config: AudioDecoderConfig;
  packets: Mediabunny.EncodedPacketSink;
  /** Seconds added to each packet's time before decoding (taken back from each chunk's). */
  shift: number;
  /** The first packet read is the one at this time; the track's first when undefined. */
  firstAt: number | undefined;
  /** Packets are read until one starts at or after this time. */
  until: number;
  /** Whether a decoded chunk starting at `start` (seconds), `frames` long at `rate`, is kept. */
  wanted(start: number, frames: number, rate: number): boolean;
  /** A kept chunk, interleaved in `scratch.samples`. */
  take(frames: number, channels: number, rate: number, start: number): void;
  scratch: S16Scratch;
  /** Watches each wait on the decoder, given the time of its last output (epoch ms). */
  watch?: <T>(work: Promise<T>, lastOutput: () => number) => Promise<T>;
}

/**
 * Packets through a WebCodecs `AudioDecoder` of the caller's own, each decoded chunk copied out as
 * 16-bit integers into a kept buffer (never into float memory: WebKitGTK's web process dies on an
 * `AudioData.copyTo` into an f32 destination).
 */
export async function decodePacketsAsS16(read: S16PacketRead): Promise<void> {
  const { shift, scratch } = read;
  let failure: unknown = null;
  let lastOutput = 0;
  const outputAt = () => lastOutput;
  const watched = <T>(work: Promise<T>) => (read.watch ? read.watch(work, outputAt) : work);
  const decoder = new AudioDecoder({
    output: (data) => {
      lastOutput = Date.now();
      try {
        if (failure) return;
        const start = data.timestamp / 1e6 - shift;
        const frames = data.numberOfFrames;
        const channels = data.numberOfChannels;
        if (frames <= 0 || channels <= 0 || !read.wanted(start, frames, data.sampleRate)) return;
        if (scratch.samples.length < frames * channels) scratch.samples = new Int16Array(frames * channels);
        data.copyTo(scratch.samples, { planeIndex: 0, format: 's16' });
        read.take(frames, channels, data.sampleRate, start);
      } catch (error) {
        failure ??= error;
      } finally {
        data.close();
      }
    },
    error: (error) => {
      failure ??= error;
    },
  });
  try {
    decoder.configure(read.config);
    const first = read.firstAt === undefined ? undefined : ((await read.packets.getPacket(read.firstAt)) ?? undefined);
    for await (const packet of read.packets.packets(first)) {
      if (failure || packet.timestamp >= read.until) break;
      const chunk = shift === 0 ? packet.toEncodedAudioChunk() : new EncodedAudioChunk({ type: packet.type, timestamp: Math.round((packet.timestamp + shift) * 1e6), duration: Math.round(packet.duration * 1e6), data: packet.data });
      decoder.decode(chunk);
      if (decoder.decodeQueueSize > MAX_QUEUED_PACKETS) await watched(drained(decoder, MAX_QUEUED_PACKETS / 2));
    }
    if (!failure) await watched(decoder.flush());
  } catch (error) {
    failure ??= error;
  } finally {
    if (decoder.state !== 'closed') decoder.close();
  }
  if (failure) throw failure instanceof Error ? failure : new Error(String(failure));
}

function decodeStretch(mb: MB, track: Mediabunny.InputAudioTrack, config: AudioDecoderConfig, bins: LevelBins, from: number, to: number, shift: number): Promise<void> {
  const scratch: S16Scratch = { samples: new Int16Array(0) };
  return decodePacketsAsS16({
    config,
    packets: new mb.EncodedPacketSink(track),
    shift,
    firstAt: Number.isFinite(from) ? from - MARGIN_SECONDS : undefined,
    until: to + MARGIN_SECONDS,
    wanted: (start) => start >= from && start < to,
    take: (frames, channels, rate, start) => bins.addInterleavedS16(scratch.samples, frames, channels, start, rate),
    scratch,
    watch: unlessStalled,
  });
}

async function levelsThroughSampleSink(mb: MB, track: Mediabunny.InputAudioTrack, bins: LevelBins): Promise<void> {
  let scratch = new Int16Array(0);
  for await (const sample of new mb.AudioSampleSink(track).samples()) {
    try {
      const frames = sample.numberOfFrames;
      const channels = sample.numberOfChannels;
      if (scratch.length < frames * channels) scratch = new Int16Array(frames * channels);
      sample.copyTo(scratch, { planeIndex: 0, format: 's16' });
      bins.addInterleavedS16(scratch, frames, channels, sample.timestamp, sample.sampleRate);
    } finally {
      sample.close();
    }
  }
}

type OfflineContextClass = new (channels: number, length: number, sampleRate: number) => OfflineAudioContext;

function offlineContextClass(): OfflineContextClass | null {
  const g = globalThis as unknown as { OfflineAudioContext?: OfflineContextClass; webkitOfflineAudioContext?: OfflineContextClass };
  return g.OfflineAudioContext ?? g.webkitOfflineAudioContext ?? null;
}

async function levelsThroughWebAudio(file: Blob, sampleRate: number, bins: LevelBins): Promise<void> {
  const Context = offlineContextClass();
  if (!Context) throw new Error('Web Audio is not available');
  const rate = sampleRate >= 3000 && sampleRate <= 768000 ? sampleRate : 48000;
  const context = new Context(1, 1, rate);
  const bytes = await file.arrayBuffer();
  const buffer = await new Promise<AudioBuffer>((resolve, reject) => {
    const pending = context.decodeAudioData(bytes, resolve, (error) => reject(error ?? new Error('Decode error')));
    // Engines with the promise form reject through it as well; the callbacks have already settled this.
    if (pending && typeof pending.catch === 'function') pending.catch(() => undefined);
  });
  const planes = Array.from({ length: buffer.numberOfChannels }, (_, c) => buffer.getChannelData(c));
  bins.addPlanar(planes, buffer.length, 0, buffer.sampleRate);
}

/** How a waveform's sound was decoded ('native': by the shell's media worker). */
export type LevelsRoute = 'webcodecs' | 'pcm' | 'webaudio' | 'native';

/**
 * Fills `bins` from the whole of `track` (a track of `file`) and says which route decoded it. Throws
 * "Cannot decode audio track: …" when no route can. Long sound goes through several decoders at once
 * (`decoders` sets how many).
 */
export async function readTrackLevels(mb: MB, file: Blob, track: Mediabunny.InputAudioTrack, bins: LevelBins, decoders?: number, part?: TrackPart): Promise<LevelsRoute> {
  const codec = track.codec;
  if (isPcm(mb, codec) && (await track.canDecode())) {
    // PCM is read in script at file speed: the first of several readers reads it all.
    if (!part || part.index === 0) await levelsThroughSampleSink(mb, track, bins);
    return 'pcm';
  }
  let first: unknown = null;
  // Vorbis goes straight to Web Audio: WebKitGTK's Vorbis decoder accepts its configuration and then
  // never answers, and once it has stalled every later decoder and configuration check of the page
  // hangs too (closing it does not help), so no import after it would finish.
  if (codec !== 'vorbis' && typeof AudioDecoder === 'function' && (await canCopyAudioAsS16())) {
    try {
      const config = await track.getDecoderConfig();
      if (config && (await AudioDecoder.isConfigSupported(config)).supported) {
        await levelsThroughWebCodecs(mb, track, config, bins, decoders, part);
        return 'webcodecs';
      }
    } catch (error) {
      first = error;
      bins.reset();
    }
  }
  try {
    await levelsThroughWebAudio(file, track.sampleRate, bins);
    return 'webaudio';
  } catch (error) {
    const cause = first ?? error;
    const message = cause instanceof Error && cause.message ? cause.message : 'Decode error';
    throw new Error(`Cannot decode audio track: ${message}`);
  }
}
