/**
 * How particles meet the picture under them: each effect's blend mode as a 2D canvas operation,
 * and the runs of a simulation's particle list that draw with each (the list holds the live
 * particles emitter after emitter, so each emitter's run takes its effect's mode).
 */
import type { ParticleBlendMode } from '@/services/presets/particle-presets';

/** The 2D canvas operation of each mode; anything else draws as "normal". */
export function particleCompositeOperation(mode: unknown): GlobalCompositeOperation {
  switch (mode as ParticleBlendMode) {
    case 'add':
      return 'lighter';
    case 'multiply':
      return 'multiply';
    case 'screen':
      return 'screen';
    default:
      return 'source-over';
  }
}

/** Runs of the list: run k covers the particles before `ends[k]` (and after the run before) and draws with `operations[k]`. */
export interface ParticleBlendRuns {
  count: number;
  ends: number[];
  operations: GlobalCompositeOperation[];
}
