/**
 * Particle effects: bursts, confetti, dust, sparkles and the like, each emitted from the middle of
 * the frame while the timeline time lies in the effect's window. The engine owns the effect
 * records (the one page-wide instance, `getParticleEngine`, holds the project's); a simulation
 * keeps one emitter per effect with its live particles, advances them when asked and hands out the
 * particles to draw. The export and the unseen renders draw from the engine's own simulation, the
 * stage from one of its own, so neither moves the other's particles.
 *
 * Coordinates are output-frame pixels: origin top-left, x right, y down, z a depth that flat
 * drawing ignores. Positive gravity pulls down. Effects live only here, not in the project.
 */
import { randomBase36 } from '@/project/random-id';
import type { ParticleConfig, ParticleEffect } from '@/services/presets/particle-presets';
import { particleCompositeOperation, type ParticleBlendRuns } from './particle-blend';

export type { ParticleConfig, ParticleEffect } from '@/services/presets/particle-presets';

export interface Vec3 {
  x: number;
  y: number;
  z: number;
}

export interface Particle {
  id: string;
  position: Vec3;
  velocity: Vec3;
  acceleration: Vec3;
  color: string;
  size: number;
  opacity: number;
  /** Radians. */
  rotation: number;
  rotationSpeed: number;
  /** Seconds. */
  lifetime: number;
  age: number;
  active: boolean;
}

export interface ParticleEmitter {
  effectId: string;
  particles: Particle[];
  /** Seconds since the effect's start at the last update. */
  elapsedTime: number;
  /** Fractional particles owed to the next update. */
  emissionAccumulator: number;
  active: boolean;
}

const TWO_PI = Math.PI * 2;

/**
 * The random source of the births and steps under way: the platform's, or, while a simulation
 * replays its particles up to a time (`settleAt`), a fixed sequence (mulberry32) started from a seed.
 */
let replaySeed = 0;
const replayRandom = (): number => {
  replaySeed = (replaySeed + 0x6d2b79f5) | 0;
  let t = Math.imul(replaySeed ^ (replaySeed >>> 15), 1 | replaySeed);
  t = (t + Math.imul(t ^ (t >>> 7), 61 | t)) ^ t;
  return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
};
const platformRandom = (): number => Math.random();
let random = platformRandom;

const uniform = (a: number, b: number) => a + random() * (b - a);
const spread = (r: number) => uniform(-r, r);

/** Where a new particle starts, by the emitter's shape around the origin: written into `out`. */
function emissionPoint(out: Vec3, origin: Vec3, c: ParticleConfig): void {
  const r = c.emissionRadius;
  out.x = origin.x;
  out.y = origin.y;
  out.z = origin.z;
  switch (c.emissionShape as string) {
    case 'circle': {
      const a = uniform(0, TWO_PI);
      const d = uniform(0, r);
      out.x += d * Math.cos(a);
      out.y += d * Math.sin(a);
      return;
    }
    case 'sphere': {
      const theta = uniform(0, TWO_PI);
      const phi = Math.acos(2 * random() - 1);
      const d = uniform(0, r);
      out.x += d * Math.sin(phi) * Math.cos(theta);
      out.y += d * Math.sin(phi) * Math.sin(theta);
      out.z += d * Math.cos(phi);
      return;
    }
    case 'rectangle':
      out.x += spread(r);
      out.y += spread(r);
      return;
    case 'line':
      out.x += spread(r);
      return;
  }
}

function setVec(v: Vec3, x: number, y: number, z: number): void {
  v.x = x;
  v.y = y;
  v.z = z;
}

/**
 * The starting velocity of a particle of an effect type at speed n from its start `p`, written
 * into `out`; an explosion's and an implosion's run along the flat line through the origin (none
 * where the two coincide).
 */
function initialVelocity(out: Vec3, type: string, origin: Vec3, p: Vec3, n: number): void {
  switch (type) {
    case 'explode':
    case 'implode': {
      // Outward from the origin for an explosion, inward for an implosion.
      const sign = type === 'explode' ? 1 : -1;
      const dx = sign * (p.x - origin.x);
      const dy = sign * (p.y - origin.y);
      const len = Math.hypot(dx, dy);
      const k = len > 0 ? n / len : 0;
      if (type === 'implode') return setVec(out, dx * k, dy * k, 0);
      return setVec(out, dx * k + spread(20), dy * k + spread(20), spread(n / 2));
    }
    case 'confetti':
      return setVec(out, spread(n), -Math.abs(n) * uniform(0.5, 1.5), spread(0.3 * n));
    case 'dust':
    case 'sparkle': {
      const a = uniform(0, TWO_PI);
      return setVec(out, 0.3 * n * Math.cos(a), 0.3 * n * Math.sin(a) - 0.2 * n, spread(10));
    }
    case 'disintegrate':
      return setVec(out, spread(0.5 * n), -n * uniform(0.3, 0.8), spread(0.2 * n));
    case 'shatter': {
      const a = uniform(0, TWO_PI);
      return setVec(out, n * Math.cos(a), n * Math.sin(a) - 0.5 * n, spread(0.5 * n));
    }
    default: {
      const a = uniform(0, TWO_PI);
      return setVec(out, 0.5 * n * Math.cos(a), 0.5 * n * Math.sin(a), 0);
    }
  }
}

/** A particle object with its id, every other field set at its birth (`bornInto`). */
const blankParticle = (): Particle => ({
  id: randomBase36(9),
  position: { x: 0, y: 0, z: 0 },
  velocity: { x: 0, y: 0, z: 0 },
  acceleration: { x: 0, y: 0, z: 0 },
  color: '#ffffff',
  size: 0,
  opacity: 0,
  rotation: 0,
  rotationSpeed: 0,
  lifetime: 0,
  age: 0,
  active: false,
});

/** Sets every field of `p` but its id for a new particle of the effect emitted around the origin. */
function bornInto(p: Particle, effect: ParticleEffect, origin: Vec3): Particle {
  const c = effect.config;
  emissionPoint(p.position, origin, c);
  const n = c.speed + spread(c.speedVariance);
  initialVelocity(p.velocity, effect.type, origin, p.position, n);
  setVec(p.acceleration, 0, c.gravity, 0);
  const colors = c.colors;
  p.color = colors.length > 0 ? colors[Math.floor(random() * colors.length)]! : '#ffffff';
  p.size = uniform(c.size.min, c.size.max);
  p.opacity = c.opacity.start;
  p.rotation = uniform(0, TWO_PI);
  p.rotationSpeed = spread(c.rotationSpeed);
  p.lifetime = uniform(c.lifetime.min, c.lifetime.max);
  p.age = 0;
  p.active = true;
  return p;
}

/**
 * Opacity at life fraction f: up from 0 to the start value over the fade-in, from start to end
 * over the middle, then from the end value down to 0 over the fade-out, so a particle that
 * leaves the picture at the end of its life does not vanish with a jump.
 */
export function particleOpacity(c: ParticleConfig, f: number): number {
  const { start, end } = c.opacity;
  if (f < c.fadeIn) return (start * f) / c.fadeIn;
  if (f <= 1 - c.fadeOut) {
    const span = 1 - c.fadeIn - c.fadeOut;
    return span > 0 ? start + ((end - start) * (f - c.fadeIn)) / span : end;
  }
  return Math.max(0, (end * (1 - f)) / c.fadeOut);
}

function stepParticle(p: Particle, c: ParticleConfig, dt: number): void {
  p.velocity.x += (p.acceleration.x + c.wind.x) * dt;
  p.velocity.y += (p.acceleration.y + c.wind.y) * dt;
  p.velocity.z += (p.acceleration.z + c.wind.z) * dt;
  if (c.turbulence > 0) {
    p.velocity.x += spread(c.turbulence) * dt;
    p.velocity.y += spread(c.turbulence) * dt;
  }
  p.position.x += p.velocity.x * dt;
  p.position.y += p.velocity.y * dt;
  p.position.z += p.velocity.z * dt;
  p.rotation += p.rotationSpeed * dt;
  p.age += dt;
  p.opacity = particleOpacity(c, p.age / p.lifetime);
  if (p.age >= p.lifetime) p.active = false;
}

const newEmitter = (effectId: string, birth: number): ParticleEmitter & { birth: number } => ({
  effectId,
  particles: [],
  elapsedTime: 0,
  emissionAccumulator: 0,
  active: false,
  birth,
});

/** What a simulation reads of the engine's effect records. */
interface EffectRecords {
  getEffect(effectId: string): ParticleEffect | undefined;
  /** The records in the order they were added. */
  records(): Iterable<ParticleEffect>;
  /** Which emitter the effect's record asks for: a record added again asks for a new one. */
  birthOf(effectId: string): number;
  getChangeVersion(): number;
}

const NO_PARTICLES: readonly Particle[] = [];

/** The step of a replay (`settleAt`): a frame of 30 per second. */
export const REPLAY_STEP = 1 / 30;

/**
 * Where a replay up to `time` begins: the earliest start among the effects in their window at `time`,
 * or, for an effect running longer than its longest particle life, a time at least that life before
 * `time` (every particle alive at `time` was born after it). Such a start is taken from a grid of
 * blocks of that life, so the replays for the times of one block share a start and a random sequence
 * and neighbouring frames show the same particles, moved on. Null when no effect is in its window.
 */
function replayStart(effects: Iterable<ParticleEffect>, time: number): number | null {
  let from = Number.POSITIVE_INFINITY;
  for (const effect of effects) {
    if (!effect.enabled || time < effect.startTime || time > effect.startTime + effect.duration) continue;
    const life = Math.max(REPLAY_STEP, effect.config.lifetime.max);
    const before = time - effect.startTime - life;
    from = Math.min(from, before <= 0 ? effect.startTime : effect.startTime + Math.floor(before / life) * life);
  }
  return Number.isFinite(from) ? from : null;
}

/**
 * One run of the simulation over the engine's effects: an emitter per effect with its live
 * particles, the canvas size its emitters stand in the middle of, and its own clock of updates.
 * Each caller that steps particles for its own pictures has one (the stage's, the export's), so
 * that one caller's steps or size never move another's particles.
 */
export class ParticleSimulation {
  private readonly emitters = new Map<string, ParticleEmitter & { birth: number }>();
  /** The emitters in the records' order, walked by the per-frame calls without an iterator. */
  private readonly order: Array<ParticleEmitter & { birth: number }> = [];
  /**
   * The particles that ended their lives (or whose emitter was emptied or dropped), taken again for
   * the next births: a playing frame makes no particle objects once the effects have reached the
   * number they keep alive at once.
   */
  private readonly pool: Particle[] = [];
  /** The engine's change version the emitters were last matched to its records at. */
  private seen = -1;
  private canvasWidth = 1920;
  private canvasHeight = 1080;
  // Kept from update to update: the list handed out, the active ids, the blend runs.
  private readonly origin: Vec3 = { x: 0, y: 0, z: 0 };
  private readonly all: Particle[] = [];
  private readonly activeIds: string[] = [];
  private readonly runs: ParticleBlendRuns = { count: 0, ends: [], operations: [] };

  constructor(private readonly effects: EffectRecords) {}

  setCanvasSize(width: number, height: number): void {
    this.canvasWidth = width;
    this.canvasHeight = height;
  }

  /**
   * Advances every emitter to timeline time `time` by `dt` seconds. The simulation only moves
   * forward: an earlier time moves the window test, it does not rewind the particles.
   */
  update(time: number, dt: number): void {
    this.match();
    const origin = this.origin;
    origin.x = this.canvasWidth / 2;
    origin.y = this.canvasHeight / 2;
    origin.z = 0;
    const pool = this.pool;
    for (let e = 0; e < this.order.length; e++) {
      const emitter = this.order[e]!;
      const effect = this.effects.getEffect(emitter.effectId);
      if (!effect) continue;
      if (!effect.enabled || time < effect.startTime || time > effect.startTime + effect.duration) {
        emitter.active = false;
        continue;
      }
      emitter.active = true;
      emitter.elapsedTime = time - effect.startTime;
      const c = effect.config;
      emitter.emissionAccumulator += c.emissionRate * dt;
      while (emitter.emissionAccumulator >= 1 && emitter.particles.length < c.particleCount) {
        emitter.particles.push(bornInto(pool.pop() ?? blankParticle(), effect, origin));
        emitter.emissionAccumulator -= 1;
      }
      // The particles that end their lives leave the list, which is kept, for the pool.
      const particles = emitter.particles;
      let kept = 0;
      for (let i = 0; i < particles.length; i++) {
        const p = particles[i]!;
        if (p.active) stepParticle(p, c, dt);
        if (p.active) particles[kept++] = p;
        else pool.push(p);
      }
      particles.length = kept;
    }
  }

  /**
   * The particles as they stand at timeline time `time`: the emitters emptied, then the effects run
   * from where the oldest particle alive at `time` could have been born (see `replayStart`) up to
   * `time` in steps of REPLAY_STEP, on a fixed random sequence. The same effects and time always give
   * the same particles, whatever was drawn before; a frame that follows plays on from them.
   */
  settleAt(time: number): void {
    this.reset();
    const from = replayStart(this.effects.records(), time);
    if (from === null) {
      this.update(time, 0);
      return;
    }
    const before = random;
    random = replayRandom;
    replaySeed = Math.round(from * 1000) ^ 0x5eed;
    try {
      const span = time - from;
      const steps = Math.floor(span / REPLAY_STEP + 1e-9);
      for (let k = 1; k <= steps; k++) this.update(from + k * REPLAY_STEP, REPLAY_STEP);
      const rest = span - steps * REPLAY_STEP;
      this.update(time, rest > 1e-9 ? rest : 0);
    } finally {
      random = before;
    }
  }

  /** One emitter's particles, or those of all active emitters, emitter after emitter (a list kept from call to call). */
  getParticles(effectId?: string): readonly Particle[] {
    this.match();
    if (effectId !== undefined) return this.emitters.get(effectId)?.particles ?? NO_PARTICLES;
    const all = this.all;
    all.length = 0;
    for (let e = 0; e < this.order.length; e++) {
      const emitter = this.order[e]!;
      if (!emitter.active) continue;
      for (let i = 0; i < emitter.particles.length; i++) all.push(emitter.particles[i]!);
    }
    return all;
  }

  getActiveEffectIds(): readonly string[] {
    this.match();
    const ids = this.activeIds;
    ids.length = 0;
    for (let e = 0; e < this.order.length; e++) if (this.order[e]!.active) ids.push(this.order[e]!.effectId);
    return ids;
  }

  /** The runs of `getParticles()`'s list and each one's blend operation, by its effect's mode; null while there are no particles. */
  blendRuns(): ParticleBlendRuns | null {
    this.match();
    const runs = this.runs;
    runs.count = 0;
    let at = 0;
    for (let e = 0; e < this.order.length; e++) {
      const emitter = this.order[e]!;
      if (!emitter.active || emitter.particles.length === 0) continue;
      at += emitter.particles.length;
      runs.ends[runs.count] = at;
      runs.operations[runs.count] = particleCompositeOperation(this.effects.getEffect(emitter.effectId)?.config.blendMode);
      runs.count++;
    }
    return runs.count > 0 ? runs : null;
  }

  /** Empties every emitter; the effects stay. */
  reset(): void {
    this.match();
    for (const emitter of this.order) {
      this.release(emitter.particles);
      emitter.elapsedTime = 0;
      emitter.emissionAccumulator = 0;
      emitter.active = false;
    }
  }

  /**
   * After a change of the engine's records: an emitter for each effect in the records' order, kept
   * where its record asks for the same one, fresh where the record was added again or is new.
   */
  private match(): void {
    const version = this.effects.getChangeVersion();
    if (version === this.seen) return;
    this.seen = version;
    const before = new Map(this.emitters);
    this.emitters.clear();
    this.order.length = 0;
    for (const effect of this.effects.records()) {
      const birth = this.effects.birthOf(effect.id);
      const kept = before.get(effect.id);
      const emitter = kept && kept.birth === birth ? kept : newEmitter(effect.id, birth);
      if (emitter === kept) before.delete(effect.id);
      this.emitters.set(effect.id, emitter);
      this.order.push(emitter);
    }
    for (const dropped of before.values()) this.release(dropped.particles);
  }

  /** Empties a list of particles into the pool. */
  private release(particles: Particle[]): void {
    for (let i = 0; i < particles.length; i++) {
      particles[i]!.active = false;
      this.pool.push(particles[i]!);
    }
    particles.length = 0;
  }
}

/**
 * The particle effect records, and the simulation the export and the unseen renders draw from;
 * another caller makes a simulation of its own over the same records (`createSimulation`).
 */
export class ParticleEngine {
  private readonly effects = new Map<string, ParticleEffect>();
  /** Which emitter each record asks for; a new number each time an effect is added afresh. */
  private readonly births = new Map<string, number>();
  private born = 0;
  private readonly listeners = new Set<() => void>();
  private changeVersion = 0;
  private readonly records: EffectRecords = {
    getEffect: (id) => this.effects.get(id),
    records: () => this.effects.values(),
    birthOf: (id) => this.births.get(id) ?? 0,
    getChangeVersion: () => this.changeVersion,
  };
  private readonly own = new ParticleSimulation(this.records);

  /** A simulation of its own over these effects, which no other caller's steps move. */
  createSimulation(): ParticleSimulation {
    return new ParticleSimulation(this.records);
  }

  setCanvasSize(width: number, height: number): void {
    this.own.setCanvasSize(width, height);
  }

  /** Stores the effect with a new empty emitter, replacing both for an id already present. */
  addEffect(effect: ParticleEffect): void {
    this.effects.delete(effect.id);
    this.effects.set(effect.id, effect);
    this.births.set(effect.id, ++this.born);
    this.notify();
  }

  removeEffect(effectId: string): void {
    if (!this.effects.has(effectId)) return;
    this.effects.delete(effectId);
    this.births.delete(effectId);
    this.notify();
  }

  /** Merges config changes; the stored record is replaced, never changed in place. */
  updateEffect(effectId: string, configChanges: Partial<ParticleConfig>): void {
    this.replace(effectId, (e) => ({ ...e, config: { ...e.config, ...configChanges } }));
  }

  updateEffectTiming(effectId: string, startTime: number, duration: number): void {
    this.replace(effectId, (e) => ({ ...e, startTime, duration }));
  }

  toggleEffect(effectId: string, enabled: boolean): void {
    this.replace(effectId, (e) => ({ ...e, enabled }));
  }

  getEffect(effectId: string): ParticleEffect | undefined {
    return this.effects.get(effectId);
  }

  getAllEffects(): ParticleEffect[] {
    return [...this.effects.values()];
  }

  getEffectsForClip(clipId: string): ParticleEffect[] {
    return this.getAllEffects().filter((e) => e.clipId === clipId);
  }

  /** Advances the engine's own simulation (see `ParticleSimulation.update`). */
  update(time: number, dt: number): void {
    this.own.update(time, dt);
  }

  getParticles(effectId?: string): readonly Particle[] {
    return this.own.getParticles(effectId);
  }

  getActiveEffectIds(): readonly string[] {
    return this.own.getActiveEffectIds();
  }

  blendRuns(): ParticleBlendRuns | null {
    return this.own.blendRuns();
  }

  /** Sets the engine's own simulation to its particles at `time` (see `ParticleSimulation.settleAt`). */
  settleAt(time: number): void {
    this.own.settleAt(time);
  }

  /** Empties every emitter of the engine's own simulation; the effects stay. */
  reset(): void {
    this.own.reset();
  }

  dispose(): void {
    this.effects.clear();
    this.births.clear();
    this.changeVersion++;
  }

  /**
   * Makes the engine hold exactly these effects (the project's list): an effect whose record is
   * unchanged keeps its emitter and particles, a changed one takes the new record, a new one gets a
   * fresh emitter, and the rest are dropped. One change notice when anything differs.
   */
  syncEffects(effects: readonly ParticleEffect[]): void {
    let changed = false;
    const wanted = new Set(effects.map((e) => e.id));
    for (const id of [...this.effects.keys()]) {
      if (wanted.has(id)) continue;
      this.effects.delete(id);
      this.births.delete(id);
      changed = true;
    }
    for (const effect of effects) {
      const current = this.effects.get(effect.id);
      if (current && JSON.stringify(current) === JSON.stringify(effect)) continue;
      this.effects.set(effect.id, effect);
      if (!this.births.has(effect.id)) this.births.set(effect.id, ++this.born);
      changed = true;
    }
    if (changed) this.notify();
  }

  onEffectsChange(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => {
      this.listeners.delete(listener);
    };
  }

  getChangeVersion(): number {
    return this.changeVersion;
  }

  private replace(effectId: string, change: (e: ParticleEffect) => ParticleEffect): void {
    const effect = this.effects.get(effectId);
    if (!effect) return;
    this.effects.set(effectId, change(effect));
    this.notify();
  }

  private notify(): void {
    this.changeVersion++;
    for (const listener of [...this.listeners]) listener();
  }
}

let instance: ParticleEngine | null = null;

/** The page-wide particle engine, made on first use. */
export function getParticleEngine(): ParticleEngine {
  instance ??= new ParticleEngine();
  return instance;
}
