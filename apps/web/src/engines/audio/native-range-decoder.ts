/**
 * Stretches of a long file's sound decoded by the desktop shell (the system's FFmpeg libraries), for
 * files the shell knows: one the user chose through the file input, described by its name, size and
 * the digest of its two ends, as the media worker takes them (the page names no path). Each stretch is
 * the answer to one request on the shell's local scheme: interleaved 32-bit floats at the rate asked
 * for. Stretches asked one after another go on from where the last one stopped in the shell's decoder,
 * so they join sample for sample as one decode would. Where the shell is absent or does not know the
 * file, none is opened and the page's own range decoder reads the stream.
 */
import { shellInvoke, type ShellInvoke } from '@/services/shell-channel';
import { sampleDigest } from '@/project/storage/file-sample';
import type { RangeDecoder } from '@/engines/playback/audio-decode-cache';
import { openSegmentedDecoder } from './segmented-audio-decoder';
import { foldToStereo } from './timeline-mixdown';

/** The most frames one request asks for (the shell answers at most 2^22). */
export const NATIVE_PIECE_FRAMES = 1 << 20;

interface Opened {
  session: number;
  channels: number;
  sampleRate: number;
  duration: number;
  upload: string;
}

export class NativeRangeDecoder implements RangeDecoder {
  private closed = false;

  constructor(
    private readonly invoke: ShellInvoke,
    private readonly opened: Opened,
  ) {}

  /** One or two channels: surround is folded to stereo as the page's other decoders fold it. */
  get channelCount(): number {
    return Math.min(2, this.opened.channels);
  }

  async decodeInto(from: number, into: Float32Array[], rate: number): Promise<boolean> {
    const frames = into[0]?.length ?? 0;
    if (this.closed || frames <= 0 || !(rate >= 8000) || !Number.isFinite(from)) return false;
    for (const target of into) target.fill(0);
    const first = Math.round(from * rate);
    // Frames before the stream's start stay silent.
    let done = Math.max(0, -first);
    while (done < frames) {
      const count = Math.min(NATIVE_PIECE_FRAMES, frames - done);
      const response = await fetch(`${this.opened.upload}/piece/${first + done}/${count}/${rate}`, { method: 'POST', cache: 'no-store' });
      if (!response.ok) throw new Error((await response.text().catch(() => '')) || `the shell refused the piece (${response.status})`);
      const samples = new Float32Array(await response.arrayBuffer());
      if (samples.length !== count * this.opened.channels) throw new Error('the shell answered a piece of another length');
      copyInterleavedFloats(into, samples, count, this.opened.channels, done);
      done += count;
    }
    return true;
  }

  dispose(): void {
    if (this.closed) return;
    this.closed = true;
    this.invoke('plugin:sound|close', { session: this.opened.session }).catch(() => undefined);
  }
}

/** `frames` interleaved frames of `count` channels into `out` from frame `at`; surround folded, mono into every channel. */
function copyInterleavedFloats(out: Float32Array[], data: Float32Array, frames: number, count: number, at: number): void {
  const planes = Array.from({ length: count }, (_, c) => {
    const plane = new Float32Array(frames);
    for (let i = 0; i < frames; i++) plane[i] = data[i * count + c]!;
    return plane;
  });
  const folded = count > 2 ? foldToStereo(planes) : planes;
  out.forEach((target, c) => target.set(folded[Math.min(c, folded.length - 1)]!.subarray(0, Math.min(frames, target.length - at)), at));
}

/** The shell's range decoder of a chosen file's stream; null outside the shell, for a file it does not know, or a stream it cannot read. */
export async function openNativeRangeDecoder(blob: Blob, streamIndex: number, invoke: ShellInvoke | null = shellInvoke()): Promise<NativeRangeDecoder | null> {
  if (!invoke || !(blob instanceof File) || blob.size === 0) return null;
  try {
    const sample = await sampleDigest(blob);
    const opened = (await invoke('plugin:sound|open', { file: { name: blob.name, size: blob.size, sample }, stream: streamIndex })) as Opened;
    if (!(opened.channels > 0) || typeof opened.upload !== 'string') return null;
    return new NativeRangeDecoder(invoke, opened);
  } catch {
    return null;
  }
}

/**
 * A long file's range decoder: the shell's where it reads the file (it decodes every codec the
 * system's libraries do, MP3 and Vorbis included, which the web view may not), else the page's own;
 * null when neither reads the stream.
 */
export async function openRangeDecoder(blob: Blob, streamIndex: number): Promise<RangeDecoder | null> {
  return (await openNativeRangeDecoder(blob, streamIndex)) ?? (await openSegmentedDecoder(blob, streamIndex));
}
