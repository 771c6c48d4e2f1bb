/**
 * Long plain media are decoded only for the stretch the mix needs: Mediabunny's audio sink over
 * one audio stream yields decoded chunks of a source range, which land in a buffer at the mix rate
 * by their own timestamps (so two stretches decoded apart join where one decode would have).
 */
import type * as Mediabunny from 'mediabunny';
import { foldToStereo } from './timeline-mixdown';

/** Media at least this long (seconds), played plainly, are decoded in segments. */
export const SEGMENTED_DECODE_MIN_DURATION = 120;

export class SegmentedAudioDecoder {
  private input: Mediabunny.Input | null = null;
  private sink: Mediabunny.AudioBufferSink | null = null;
  private channels = 2;

  constructor(
    private readonly blob: Blob,
    private readonly streamIndex: number,
  ) {}

  /** Opens the stream; false (everything released) when it cannot be decoded. */
  async initialize(): Promise<boolean> {
    try {
      const mb = await import('mediabunny');
      const input = new mb.Input({ source: new mb.BlobSource(this.blob), formats: mb.ALL_FORMATS });
      this.input = input;
      const tracks = await input.getAudioTracks();
      const track = tracks[this.streamIndex] ?? (this.streamIndex === 0 ? ((await input.getPrimaryAudioTrack()) ?? tracks[0]) : undefined);
      if (!track || !(await track.canDecode())) throw new Error('Audio track cannot be decoded');
      this.sink = new mb.AudioBufferSink(track);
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
    if (!this.sink || frames <= 0) return null;
    const out = Array.from({ length: this.channels }, () => new Float32Array(frames));
    return (await this.decodeInto(from, out, rate)) ? out : null;
  }

  /**
   * The source range from `from` for the length of `into` (frames at `rate`) written into `into`,
   * which the caller keeps (zero where the source has no sound; a channel beyond the stream's takes
   * its last one). False when nothing was decoded.
   */
  async decodeInto(from: number, into: Float32Array[], rate: number): Promise<boolean> {
    const sink = this.sink;
    const frames = into[0]?.length ?? 0;
    if (!sink || frames <= 0) return false;
    const out = into;
    for (const target of out) target.fill(0);
    const channels = out.length;
    const to = from + frames / rate;
    let any = false;
    const chunks: Mediabunny.WrappedAudioBuffer[] = [];
    for await (const chunk of sink.buffers(Math.max(0, from), to)) {
      if (chunk.buffer.sampleRate === rate) {
        copyChunk(out, chunk.buffer, Math.round((chunk.timestamp - from) * rate));
        any = true;
      } else chunks.push(chunk);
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

  dispose(): void {
    this.input?.dispose();
    this.input = null;
    this.sink = null;
  }
}

function copyChunk(out: Float32Array[], buffer: AudioBuffer, at: number): void {
  const frames = out[0]!.length;
  const start = Math.max(0, -at);
  const end = Math.min(buffer.length, frames - at);
  if (end <= start) return;
  // A surround chunk is folded down as the preview's graph folds it.
  const source = buffer.numberOfChannels > 2 ? foldToStereo(Array.from({ length: buffer.numberOfChannels }, (_, c) => buffer.getChannelData(c))) : null;
  out.forEach((target, c) => {
    const data = source ? source[Math.min(c, source.length - 1)]! : buffer.getChannelData(Math.min(c, buffer.numberOfChannels - 1));
    target.set(data.subarray(start, end), at + start);
  });
}

/** A stream's segmented decoder, opened; null when the stream cannot be read so. */
export async function openSegmentedDecoder(blob: Blob, streamIndex: number): Promise<SegmentedAudioDecoder | null> {
  const decoder = new SegmentedAudioDecoder(blob, streamIndex);
  return (await decoder.initialize()) ? decoder : null;
}

/** Whether media are long enough that their sound is read in stretches, never decoded whole. */
export const isLongMedia = (media: { metadata?: { duration?: number } } | undefined): boolean => (media?.metadata?.duration ?? 0) >= SEGMENTED_DECODE_MIN_DURATION;
