/**
 * Pieces of long clips played along their speed record (another speed, a curve, freeze frames,
 * reverse): each `SOUND_PIECE_SECONDS` of the clip rendered from its own window of the source
 * (`renderSpeedPiece`, the whole rendering's samples there), the source window read through the
 * page's piece cache, the last few pieces kept. The preview and the playback controller both play
 * long speed clips so, never from the clip's whole source span.
 */
import type { Clip } from '@/project/types';
import { SOUND_PIECE_SECONDS, soundShapeOf, speedPieceSource } from '@/engines/audio/speed-sound';
import { renderSpeedPieceOffThread } from '@/engines/audio/speed-sound-stage';
import type { AudioPieceCache } from './audio-decode-cache';

/** Rendered pieces kept (the most recently used). */
export const SPEED_PIECES_KEPT = 12;

/** A piece of a clip played along its speed record: clip-local seconds [from, to), frames [a, b) of the clip's `length`. */
export interface SpeedPiece {
  index: number;
  from: number;
  to: number;
  a: number;
  b: number;
  length: number;
}

/** The pieces (`SOUND_PIECE_SECONDS` of the clip each) of a clip along its speed record that overlap the timeline stretch [t0, t1]. */
export function speedPiecesBetween(clip: Pick<Clip, 'startTime' | 'duration'>, t0: number, t1: number, rate: number): SpeedPiece[] {
  const length = Math.max(1, Math.round(clip.duration * rate));
  const size = Math.round(SOUND_PIECE_SECONDS * rate);
  const from = Math.max(0, Math.round((t0 - clip.startTime) * rate));
  const to = Math.min(length, Math.round((t1 - clip.startTime) * rate));
  const pieces: SpeedPiece[] = [];
  for (let index = Math.floor(from / size); index * size <= to && index * size < length; index++) {
    const a = index * size;
    const b = Math.min(length, a + size);
    pieces.push({ index, from: a / rate, to: b / rate, a, b, length });
  }
  return pieces;
}

export class SpeedPieceCache {
  private readonly kept = new Map<string, AudioBuffer>();
  private readonly pending = new Map<string, Promise<AudioBuffer | null>>();

  constructor(
    private readonly pieces: AudioPieceCache,
    private readonly createBuffer: (channels: number, length: number, rate: number) => AudioBuffer,
  ) {}

  /** The id of a clip's rendered piece: the clip, its file and stream, what shapes its sound, the piece and the rate. */
  private static id(clip: Clip, key: string, piece: SpeedPiece, rate: number): string {
    return JSON.stringify([clip.id, key, ...soundShapeOf(clip), piece.index, rate]);
  }

  /** A piece rendered already, if kept. */
  get(clip: Clip, key: string, piece: SpeedPiece, rate: number): AudioBuffer | undefined {
    return this.kept.get(SpeedPieceCache.id(clip, key, piece, rate));
  }

  /** A piece, rendered once from its window of the source (file and stream `key`); null when the source cannot be read. */
  request(clip: Clip, key: string, piece: SpeedPiece, rate: number): Promise<AudioBuffer | null> {
    const id = SpeedPieceCache.id(clip, key, piece, rate);
    const kept = this.kept.get(id);
    if (kept) {
      this.kept.delete(id);
      this.kept.set(id, kept);
      return Promise.resolve(kept);
    }
    const running = this.pending.get(id);
    if (running) return running;
    const job: Promise<AudioBuffer | null> = (async () => {
      const window = speedPieceSource(clip, rate, piece.length, piece.a, piece.b);
      const source = await this.pieces.request(key, Math.round(clip.inPoint * rate) + window.first, window.frames, rate);
      if (!source) return null;
      const channels = Array.from({ length: source.numberOfChannels }, (_, c) => source.getChannelData(c));
      const played = await renderSpeedPieceOffThread({ channels, first: window.first }, clip, rate, piece.length, piece.a, piece.b);
      const buffer = this.createBuffer(played.length, Math.max(1, piece.b - piece.a), rate);
      played.forEach((data, c) => buffer.copyToChannel(data as Float32Array<ArrayBuffer>, c));
      if (this.pending.has(id)) {
        this.kept.set(id, buffer);
        for (const old of this.kept.keys()) {
          if (this.kept.size <= SPEED_PIECES_KEPT) break;
          this.kept.delete(old);
        }
      }
      return buffer;
    })()
      .catch(() => null)
      .finally(() => {
        if (this.pending.get(id) === job) this.pending.delete(id);
      });
    this.pending.set(id, job);
    return job;
  }

  clear(): void {
    this.kept.clear();
    this.pending.clear();
  }
}
