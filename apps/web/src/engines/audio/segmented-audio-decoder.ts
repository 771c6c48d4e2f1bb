/**
 * Long media are decoded only for the stretch the mix or the preview needs: the decoded chunks of a
 * source range land in a buffer at the mix rate by their own timestamps (so two stretches decoded
 * apart join where one decode would have). Each chunk is copied out as 16-bit integers into a kept
 * scratch buffer, never into float memory: WebKitGTK's web process dies on any `AudioData.copyTo`
 * into an f32 destination (which Mediabunny's own decoded buffers would be). So, as the waveforms
 * read sound:
 * - PCM is converted by the container library in script (its samples are plain bytes);
 * - MP3 goes through the web view's own `decodeAudioData`, given the stretch's frames (and a few
 *   before it) as bytes: both web views decode MP3 so, where WebKitGTK's WebCodecs decoder of it fails.
 *   The frames come without the file's gapless header, so the decoder's output runs late by the
 *   encoder's delay and the decoder's own (as the header tells them), which is taken off: a stretch
 *   lies where the whole file's decode puts it;
 * - other codecs (Vorbis aside: WebKitGTK's decoder of it never answers) go through a WebCodecs
 *   `AudioDecoder` of this reader's own, fed the packets of the stretch and a little before it;
 * - a stream neither reads is not opened, and its caller decodes it another way.
 */
import type * as Mediabunny from 'mediabunny';
import { canCopyAudioAsS16, decodePacketsAsS16, type S16Scratch } from '@/engines/media/audio-levels';
import { foldToStereo } from './timeline-mixdown';

const S16_SCALE = 1 / 32768;
/** How far before its stretch a decoder starts: its first kept chunk is then fully decoded. */
const MARGIN_SECONDS = 0.1;

/** Media at least this long (seconds), played plainly, are decoded in segments. */
export const SEGMENTED_DECODE_MIN_DURATION = 120;

type Route =
  | { kind: 'pcm'; sink: Mediabunny.AudioSampleSink }
  | { kind: 'webcodecs'; packets: Mediabunny.EncodedPacketSink; config: AudioDecoderConfig; shift: number }
  /** Frames as bytes through the web view's decoder at the source's rate; `lead` seconds of its output come before the source's first sound. */
  | { kind: 'bytes'; packets: Mediabunny.EncodedPacketSink; rate: number; lead: number };

/** Samples an MP3 decoder puts before the sound it decodes (its filter bank's delay), which gapless decoders take off with the encoder's. */
const MP3_DECODER_DELAY = 529;

/**
 * Samples of an MP3's decoded output before its first sound: the encoder's delay its gapless header
 * (a LAME or FFmpeg "Xing"/"Info" frame) gives, and the decoder's. Zero without such a header, as a
 * decoder of the whole file then takes off nothing either.
 */
export async function mp3Lead(blob: Blob): Promise<number> {
  const head = new Uint8Array(await blob.slice(0, 1 << 16).arrayBuffer());
  const word = (at: number) => ((head[at]! << 24) | (head[at + 1]! << 16) | (head[at + 2]! << 8) | head[at + 3]!) >>> 0;
  const tag = (at: number, text: string) => [...text].every((ch, i) => head[at + i] === ch.charCodeAt(0));
  for (let at = 0; at + 8 < head.length; at++) {
    if (!tag(at, 'Xing') && !tag(at, 'Info')) continue;
    const flags = word(at + 4);
    let lame = at + 8 + (flags & 1 ? 4 : 0) + (flags & 2 ? 4 : 0) + (flags & 4 ? 100 : 0) + (flags & 8 ? 4 : 0);
    if (!(tag(lame, 'LAME') || tag(lame, 'Lavf') || tag(lame, 'Lavc')) || lame + 24 > head.length) return 0;
    lame += 21;
    const delay = (head[lame]! << 4) | (head[lame + 1]! >> 4);
    return delay + MP3_DECODER_DELAY;
  }
  return 0;
}

export class SegmentedAudioDecoder {
  private input: Mediabunny.Input | null = null;
  private route: Route | null = null;
  private channels = 2;
  /** One decoded chunk as interleaved 16-bit integers, kept from chunk to chunk. */
  private scratch = new Int16Array(0);

  constructor(
    private readonly blob: Blob,
    private readonly streamIndex: number,
  ) {}

  /** Opens the stream; false (everything released) when it cannot be decoded so. */
  async initialize(): Promise<boolean> {
    try {
      const mb = await import('mediabunny');
      const input = new mb.Input({ source: new mb.BlobSource(this.blob), formats: mb.ALL_FORMATS });
      this.input = input;
      const tracks = await input.getAudioTracks();
      const track = tracks[this.streamIndex] ?? (this.streamIndex === 0 ? ((await input.getPrimaryAudioTrack()) ?? tracks[0]) : undefined);
      if (!track) throw new Error('No such audio track');
      const codec = track.codec;
      if (codec !== null && (mb.PCM_AUDIO_CODECS as readonly string[]).includes(codec) && (await track.canDecode())) {
        this.route = { kind: 'pcm', sink: new mb.AudioSampleSink(track) };
      } else if (codec === 'mp3' && typeof OfflineAudioContext === 'function') {
        const rate = track.sampleRate;
        this.route = { kind: 'bytes', packets: new mb.EncodedPacketSink(track), rate, lead: (await mp3Lead(this.blob)) / rate };
      } else {
        if (codec === 'vorbis' || typeof AudioDecoder !== 'function' || !(await canCopyAudioAsS16())) throw new Error('Audio track cannot be decoded in stretches');
        const config = await track.getDecoderConfig();
        if (!config || !(await AudioDecoder.isConfigSupported(config)).supported) throw new Error('Audio track cannot be decoded');
        const packets = new mb.EncodedPacketSink(track);
        // WebKitGTK's decoder gives wrong output times after a packet that starts before 0 (an
        // encoder's priming, as in most AAC files): the decoder sees the packets moved to 0 or later.
        const first = await packets.getFirstPacket();
        this.route = { kind: 'webcodecs', packets, config, shift: first && first.timestamp < 0 ? -first.timestamp : 0 };
      }
      this.channels = Math.max(1, Math.min(2, track.numberOfChannels || 2));
      return true;
    } catch {
      this.dispose();
      return false;
    }
  }

  /** The stream's channels as the decoded stretches give them: one or two. */
  get channelCount(): number {
    return this.channels;
  }

  /**
   * The source range [from, from + frames / rate) at `rate`, one or two channels as the stream
   * has them; zero where the source has no sound. Null when nothing was decoded.
   */
  async decodeRange(from: number, frames: number, rate: number): Promise<Float32Array[] | null> {
    if (!this.route || frames <= 0) return null;
    const out = Array.from({ length: this.channels }, () => new Float32Array(frames));
    return (await this.decodeInto(from, out, rate)) ? out : null;
  }

  /**
   * The source range from `from` for the length of `into` (frames at `rate`) written into `into`,
   * which the caller keeps (zero where the source has no sound; a channel beyond the stream's takes
   * its last one). False when nothing was decoded.
   */
  async decodeInto(from: number, into: Float32Array[], rate: number): Promise<boolean> {
    const route = this.route;
    const frames = into[0]?.length ?? 0;
    if (!route || frames <= 0) return false;
    const out = into;
    for (const target of out) target.fill(0);
    const channels = out.length;
    const to = from + frames / rate;
    let any = false;
    const chunks: { buffer: AudioBuffer; timestamp: number }[] = [];
    /** One decoded chunk, its interleaved 16-bit copy in the scratch buffer. */
    const take = (length: number, count: number, sampleRate: number, timestamp: number) => {
      if (sampleRate === rate) {
        copyInterleaved(out, this.scratch, length, count, Math.round((timestamp - from) * rate));
        any = true;
        return;
      }
      // Another rate: kept as a buffer of its own, played into an offline context at the mix rate below.
      const buffer = new AudioBuffer({ numberOfChannels: Math.min(2, count), length, sampleRate });
      copyInterleaved(
        Array.from({ length: buffer.numberOfChannels }, (_, c) => buffer.getChannelData(c)),
        this.scratch,
        length,
        count,
        0,
      );
      chunks.push({ buffer, timestamp });
    };
    if (route.kind === 'pcm') {
      for await (const sample of route.sink.samples(Math.max(0, from), to)) {
        try {
          const length = sample.numberOfFrames;
          const count = sample.numberOfChannels;
          if (length <= 0 || count <= 0) continue;
          if (this.scratch.length < length * count) this.scratch = new Int16Array(length * count);
          sample.copyTo(this.scratch, { planeIndex: 0, format: 's16' });
          take(length, count, sample.sampleRate, sample.timestamp);
        } finally {
          sample.close();
        }
      }
    } else if (route.kind === 'bytes') {
      const chunk = await this.decodeBytes(route, from, to);
      if (chunk && chunk.buffer.sampleRate === rate) {
        copyPlanes(out, chunk.buffer, Math.round((chunk.timestamp - from) * rate));
        any = true;
      } else if (chunk) chunks.push(chunk);
    } else {
      await this.decodePackets(route, from, to, take);
    }
    if (chunks.length > 0) {
      // Another rate: the chunks are played into an offline context at the mix rate.
      const offline = new OfflineAudioContext(channels, frames, rate);
      for (const { buffer, timestamp } of chunks) {
        const node = offline.createBufferSource();
        node.buffer = buffer;
        node.connect(offline.destination);
        const at = timestamp - from;
        node.start(Math.max(0, at), Math.max(0, -at));
      }
      const rendered = await offline.startRendering();
      for (let c = 0; c < channels; c++) {
        const data = rendered.getChannelData(Math.min(c, rendered.numberOfChannels - 1));
        const target = out[c]!;
        for (let i = 0; i < frames; i++) target[i] = target[i]! + data[i]!;
      }
      any = true;
    }
    return any;
  }

  /** The packets of [from − margin, to + margin) through a decoder of this stretch's own; each chunk copied as 16-bit integers and handed to `take`. */
  private async decodePackets(
    route: Extract<Route, { kind: 'webcodecs' }>,
    from: number,
    to: number,
    take: (length: number, count: number, sampleRate: number, timestamp: number) => void,
  ): Promise<void> {
    const scratch: S16Scratch = { samples: this.scratch };
    try {
      await decodePacketsAsS16({
        config: route.config,
        packets: route.packets,
        shift: route.shift,
        firstAt: Math.max(0, from - MARGIN_SECONDS),
        until: to + MARGIN_SECONDS,
        wanted: (start, frames, rate) => start + frames / rate > from && start < to,
        take: (frames, channels, rate, start) => {
          this.scratch = scratch.samples;
          take(frames, channels, rate, start);
        },
        scratch,
      });
    } finally {
      this.scratch = scratch.samples;
    }
  }

  /**
   * The frames of [from − margin, to + margin) as one stream of bytes through the web view's decoder,
   * at the source's rate; its time on the source's clock (the decoder's lead taken off). Null when the
   * stretch has no frames.
   */
  private async decodeBytes(route: Extract<Route, { kind: 'bytes' }>, from: number, to: number): Promise<{ buffer: AudioBuffer; timestamp: number } | null> {
    const first = (await route.packets.getPacket(Math.max(0, from + route.lead - MARGIN_SECONDS))) ?? (await route.packets.getFirstPacket());
    if (!first) return null;
    const parts: Uint8Array[] = [];
    let size = 0;
    for await (const packet of route.packets.packets(first)) {
      if (packet.timestamp >= to + route.lead + MARGIN_SECONDS) break;
      parts.push(packet.data);
      size += packet.data.byteLength;
    }
    if (size === 0) return null;
    const bytes = new Uint8Array(size);
    let at = 0;
    for (const part of parts) {
      bytes.set(part, at);
      at += part.byteLength;
    }
    const buffer = await new OfflineAudioContext(1, 1, route.rate).decodeAudioData(bytes.buffer);
    return { buffer, timestamp: first.timestamp - route.lead };
  }

  dispose(): void {
    this.input?.dispose();
    this.input = null;
    this.route = null;
  }
}

/**
 * `frames` frames of interleaved 16-bit sound of `count` channels written into `out` from frame `at`
 * (clipped to `out`); surround is folded down as the preview's graph folds it, mono fills every channel.
 */
function copyInterleaved(out: Float32Array[], data: Int16Array, frames: number, count: number, at: number): void {
  const length = out[0]!.length;
  const start = Math.max(0, -at);
  const end = Math.min(frames, length - at);
  if (end <= start) return;
  if (count > 2) {
    const planes = Array.from({ length: count }, (_, c) => {
      const plane = new Float32Array(end - start);
      for (let i = start; i < end; i++) plane[i - start] = data[i * count + c]! * S16_SCALE;
      return plane;
    });
    const folded = foldToStereo(planes);
    out.forEach((target, c) => target.set(folded[Math.min(c, folded.length - 1)]!, at + start));
    return;
  }
  out.forEach((target, c) => {
    const channel = Math.min(c, count - 1);
    for (let i = start; i < end; i++) target[at + i] = data[i * count + channel]! * S16_SCALE;
  });
}

/** A decoded buffer's channels written into `out` from frame `at` (clipped to `out`); surround folded, mono into every channel. */
function copyPlanes(out: Float32Array[], buffer: AudioBuffer, at: number): void {
  const planes = foldToStereo(Array.from({ length: buffer.numberOfChannels }, (_, c) => buffer.getChannelData(c)));
  const length = out[0]!.length;
  const start = Math.max(0, -at);
  const end = Math.min(buffer.length, length - at);
  if (end <= start) return;
  out.forEach((target, c) => target.set(planes[Math.min(c, planes.length - 1)]!.subarray(start, end), at + start));
}

/** A stream's segmented decoder, opened; null when the stream cannot be read so. */
export async function openSegmentedDecoder(blob: Blob, streamIndex: number): Promise<SegmentedAudioDecoder | null> {
  const decoder = new SegmentedAudioDecoder(blob, streamIndex);
  return (await decoder.initialize()) ? decoder : null;
}

/** Whether media are long enough that their sound is read in stretches, never decoded whole. */
export const isLongMedia = (media: { metadata?: { duration?: number } } | undefined): boolean => (media?.metadata?.duration ?? 0) >= SEGMENTED_DECODE_MIN_DURATION;
