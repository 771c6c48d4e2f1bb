/**
 * The stage's particles: a simulation of the stage's own over the particle engine's effects, drawn
 * into the stage's frames by the compositor as the export draws its own (circles of each
 * particle's size, its colour and blend mode, under the subtitles), with or without WebGL. An
 * export, at whatever size, and the unseen frames rendered for a scrub step the engine's
 * simulation, never this one.
 *
 * Playing, the frames step it by the time between them. Paused, a frame at a new time, or after the
 * effects changed, shows the particles as they stand at that time (the simulation settled there: the
 * same effects and time always show the same particles); the same frame drawn again moves none.
 */
import type { ParticleSource } from '@/engines/compose/compose-frame';
import { getParticleEngine, type ParticleEngine, type ParticleSimulation } from '@/engines/particles/particle-engine';

export class StageParticles {
  private readonly simulation: ParticleSimulation;
  private pausedAt = Number.NaN;
  private pausedVersion = -1;

  constructor(private readonly engine: ParticleEngine = getParticleEngine()) {
    this.simulation = engine.createSimulation();
  }

  /** What the playing frames draw from: stepped by the compositor's clock. The paused frame after them settles afresh. */
  get playing(): ParticleSource {
    this.pausedAt = Number.NaN;
    return this.simulation;
  }

  /** What the paused frame draws from. */
  readonly paused: ParticleSource = {
    setCanvasSize: (width, height) => this.simulation.setCanvasSize(width, height),
    update: (time) => {
      const version = this.engine.getChangeVersion();
      const moved = time !== this.pausedAt || version !== this.pausedVersion;
      this.pausedAt = time;
      this.pausedVersion = version;
      if (moved) this.simulation.settleAt(time);
      else this.simulation.update(time, 0);
    },
    getParticles: () => this.simulation.getParticles(),
    blendRuns: () => this.simulation.blendRuns(),
    reset: () => this.simulation.reset(),
  };
}
