/** The messages between the flow engines (frame interpolation, stabilisation analysis) and their flow worker. */
import type { FlowField, InterpolationQualityPreset } from './optical-flow';

export interface FlowJob {
  id: number;
  /** The pair's cache key; the worker keeps the pixels of the last pair it was sent. */
  key: string;
  preset: InterpolationQualityPreset;
  /** The pair's pixels, when the worker does not hold them yet (handed over). */
  pair?: { a: ArrayBuffer; b: ArrayBuffer; width: number; height: number };
  /** A field already known; without one the worker computes and returns it. */
  field?: FlowField;
  /** A warp at fraction t into `out` (handed over and back). */
  warp?: { t: number; out: ArrayBuffer };
  /**
   * The next frame of a sequence (handed over): the worker keeps it with the frame before and
   * answers with the dominant motion between the two (none for a sequence's first frame).
   */
  step?: { frame: ArrayBuffer; width: number; height: number; first: boolean };
}

export interface FlowJobResult {
  id: number;
  field?: FlowField;
  out?: ArrayBuffer;
  /** The pair's buffers, handed back once their pixels are held. */
  pair?: { a: ArrayBuffer; b: ArrayBuffer };
  /** The dominant motion of a step from the frame before, in pixels. */
  motion?: { dx: number; dy: number };
  error?: string;
}
