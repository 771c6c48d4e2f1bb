/**
 * The playback resolution: while playing, the stage composes at a fraction of the project's frame
 * (never above the size it is shown at) and the canvas is shown scaled up, so that the composed
 * size rather than the window sets what a frame costs. "Auto" picks the largest fraction whose
 * frames keep up, from the time the frames take; the paused frame and the export are always whole.
 */
import { releaseSurface } from '@/engines/graphics/surface';
import type { PlaybackResolution } from '@/services/settings/settings-store';

export type { PlaybackResolution };
export type ResolutionScale = 1 | 0.5 | 0.25;

export const PLAYBACK_RESOLUTIONS: ReadonlyArray<{ value: PlaybackResolution; label: string }> = [
  { value: 'auto', label: 'Auto' },
  { value: 'full', label: 'Full' },
  { value: 'half', label: '1/2' },
  { value: 'quarter', label: '1/4' },
];

export const isPlaybackResolution = (value: unknown): value is PlaybackResolution => PLAYBACK_RESOLUTIONS.some((r) => r.value === value);

/** Largest first. */
const SCALES: readonly ResolutionScale[] = [1, 0.5, 0.25];

export const scaleLabel = (scale: ResolutionScale): string => (scale === 1 ? 'Full' : scale === 0.5 ? '1/2' : '1/4');

/** The fraction a fixed setting composes at; null for Auto. */
export function fixedScale(setting: PlaybackResolution): ResolutionScale | null {
  return setting === 'full' ? 1 : setting === 'half' ? 0.5 : setting === 'quarter' ? 0.25 : null;
}

/** The project frame reduced by a fraction, each side at least a pixel. */
export const scaledFrame = (frame: { width: number; height: number }, scale: ResolutionScale) => ({
  width: Math.max(1, Math.round(frame.width * scale)),
  height: Math.max(1, Math.round(frame.height * scale)),
});

/** Frames measured at a fraction before Auto judges it; the first few after a start or a change are left out (decoders open, surfaces are made). */
export const AUTO_WINDOW = 15;
export const AUTO_SETTLE_FRAMES = 5;
/**
 * A fraction is too slow when its typical frame (the window's median) takes more than this share of
 * its interval, leaving no room for a slower one, or when LATE_SHARE of the window's frames took
 * longer than the interval: a step down costs less to see than pictures dropped.
 */
const DOWN_AT = 0.8;
const LATE_SHARE = 0.2;
/**
 * The next larger fraction is tried when frames take under this share of their interval: twice
 * the size has about four times the pixels, while the decoders' share of a frame stays.
 */
const UP_AT = 0.3;

export interface AutoState {
  scale: ResolutionScale;
  /** The largest fraction allowed in this run: one found too slow is not tried again until playback starts anew. */
  ceiling: ResolutionScale;
}

const median = (xs: readonly number[]) => {
  const sorted = [...xs].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)] ?? 0;
};

/**
 * Auto's choice after a window of frame times (milliseconds) measured at `state.scale`, with the
 * frame interval `budgetMs`: one step smaller where the frames did not keep up with room to spare (and the ceiling
 * below the fraction that failed), one step larger where they took a small share of it and the
 * ceiling allows, else the same. Fewer than AUTO_WINDOW times change nothing.
 */
export function nextAutoState(state: AutoState, frameMs: readonly number[], budgetMs: number): AutoState {
  if (frameMs.length < AUTO_WINDOW) return state;
  const recent = frameMs.slice(-AUTO_WINDOW);
  const typical = median(recent);
  const late = recent.filter((ms) => ms > budgetMs).length / recent.length;
  const at = SCALES.indexOf(state.scale);
  if ((typical > budgetMs * DOWN_AT || late >= LATE_SHARE) && at < SCALES.length - 1) {
    const smaller = SCALES[at + 1]!;
    return { scale: smaller, ceiling: smaller };
  }
  const larger = at > 0 ? SCALES[at - 1]! : null;
  if (larger !== null && larger <= state.ceiling && typical < budgetMs * UP_AT) return { scale: larger, ceiling: state.ceiling };
  return state;
}

/**
 * Auto's running choice: frame times come in one by one; `report` says whether the fraction
 * changed. Each run of playback starts at the fraction the last one ended at, with the ceiling lifted.
 */
export class AutoResolution {
  private state: AutoState = { scale: 1, ceiling: 1 };
  private times: number[] = [];
  private skip = AUTO_SETTLE_FRAMES;

  get scale(): ResolutionScale {
    return this.state.scale;
  }

  /** A new run of playback. */
  restart(): void {
    this.state = { scale: this.state.scale, ceiling: 1 };
    this.times = [];
    this.skip = AUTO_SETTLE_FRAMES;
  }

  report(frameMs: number, budgetMs: number): boolean {
    if (this.skip > 0) {
      this.skip -= 1;
      return false;
    }
    this.times.push(frameMs);
    if (this.times.length < AUTO_WINDOW) return false;
    const next = nextAutoState(this.state, this.times, budgetMs);
    // Each judgement takes a fresh window: at a new fraction, after its own settling frames.
    this.times = [];
    if (next.scale === this.state.scale) {
      this.state = next;
      return false;
    }
    this.state = next;
    this.skip = AUTO_SETTLE_FRAMES;
    return true;
  }
}

/**
 * The canvases playback composes in, one kept per size: switching between the fractions (Auto's
 * steps, or the setting) finds its canvas made, and no frame makes one afresh. The least recently
 * used beyond `most` is let go (a window resized through many sizes).
 */
export class KeptSurfaces {
  private readonly kept = new Map<string, OffscreenCanvas>();
  private last: OffscreenCanvas | null = null;

  constructor(private readonly most = 4) {}

  get(width: number, height: number): OffscreenCanvas {
    const last = this.last;
    if (last && last.width === width && last.height === height) return last;
    const key = `${width}x${height}`;
    let surface = this.kept.get(key);
    if (surface) this.kept.delete(key);
    else surface = new OffscreenCanvas(width, height);
    this.kept.set(key, surface);
    for (const [oldKey, old] of this.kept) {
      if (this.kept.size <= this.most) break;
      this.kept.delete(oldKey);
      releaseSurface(old);
    }
    this.last = surface;
    return surface;
  }

  /** How many are kept (for tests). */
  get size(): number {
    return this.kept.size;
  }
}
