/**
 * The blend mode of each particle the compositor draws: the particle engine hands out all its live
 * particles as one list, emitter after emitter, so each emitter's run of that list takes its
 * effect's mode. A list that is not the engine's (another particle source) is drawn in "normal".
 */
import { getParticleEngine } from '@/engines/particles/particle-engine';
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

// Kept from frame to frame.
const runs: ParticleBlendRuns = { count: 0, ends: [], operations: [] };

/** The runs of the engine's list, or null where `particles` is not the list the engine hands out now. */
export function particleBlendRuns(particles: readonly unknown[]): ParticleBlendRuns | null {
  if (particles.length === 0) return null;
  const engine = getParticleEngine();
  runs.count = 0;
  let at = 0;
  for (const id of engine.getActiveEffectIds()) {
    const own = engine.getParticles(id);
    if (own.length === 0) continue;
    if (particles[at] !== own[0] || particles[at + own.length - 1] !== own[own.length - 1]) return null;
    at += own.length;
    runs.ends[runs.count] = at;
    runs.operations[runs.count] = particleCompositeOperation(engine.getEffect(id)?.config.blendMode);
    runs.count++;
  }
  return at === particles.length ? runs : null;
}
