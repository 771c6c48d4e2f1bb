/** The messages between the interpolation engine and its flow worker. */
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
}

export interface FlowJobResult {
  id: number;
  field?: FlowField;
  out?: ArrayBuffer;
  error?: string;
}
