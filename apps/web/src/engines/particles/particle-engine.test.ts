import { afterEach, describe, expect, it, vi } from 'vitest';
import { DEFAULT_PARTICLE_CONFIG, createEffectFromPreset, type ParticleConfig, type ParticleEffect } from '@/services/presets/particle-presets';
import { ParticleEngine, getParticleEngine, particleOpacity } from './particle-engine';

/** A still effect: no speed, no forces, long-lived particles, so positions show only emission. */
function effect(id: string, over: Partial<ParticleEffect> = {}, config: Partial<ParticleConfig> = {}): ParticleEffect {
  return {
    id,
    clipId: 'clip-1',
    type: 'dissolve',
    startTime: 0,
    duration: 10,
    enabled: true,
    config: {
      ...DEFAULT_PARTICLE_CONFIG,
      speed: 0,
      speedVariance: 0,
      gravity: 0,
      turbulence: 0,
      lifetime: { min: 100, max: 100 },
      ...config,
    },
    ...over,
  };
}

const dt = 1 / 30;

afterEach(() => vi.restoreAllMocks());

describe('ParticleEngine emission', () => {
  it('emits emissionRate·dt particles per update, carrying the fraction over', () => {
    const e = new ParticleEngine();
    e.addEffect(effect('a', {}, { emissionRate: 50 }));
    const counts = [1, 2, 3].map((k) => {
      e.update(k * dt, dt);
      return e.getParticles('a').length;
    });
    expect(counts).toEqual([1, 3, 5]);
  });

  it('never holds more than particleCount particles however high the rate', () => {
    const e = new ParticleEngine();
    e.addEffect(effect('a', {}, { particleCount: 10, emissionRate: 1000 }));
    for (let k = 1; k <= 20; k++) {
      e.update(k * dt, dt);
      expect(e.getParticles('a').length).toBeLessThanOrEqual(10);
    }
    expect(e.getParticles('a')).toHaveLength(10);
  });

  it('emits from the middle of the canvas by the emitter shape', () => {
    const e = new ParticleEngine();
    e.setCanvasSize(800, 600);
    const shapes: [ParticleConfig['emissionShape'] | 'spiral', (x: number, y: number, z: number) => boolean][] = [
      ['point', (x, y, z) => x === 400 && y === 300 && z === 0],
      ['spiral', (x, y, z) => x === 400 && y === 300 && z === 0],
      ['circle', (x, y, z) => Math.hypot(x - 400, y - 300) < 50 && z === 0],
      ['sphere', (x, y, z) => Math.hypot(x - 400, y - 300, z) < 50],
      ['rectangle', (x, y, z) => Math.abs(x - 400) <= 50 && Math.abs(y - 300) <= 50 && z === 0],
      ['line', (x, y, z) => Math.abs(x - 400) <= 50 && y === 300 && z === 0],
    ];
    for (const [shape] of shapes) {
      e.addEffect(effect(shape, {}, { emissionShape: shape as ParticleConfig['emissionShape'], emissionRadius: 50, emissionRate: 3000, particleCount: 200 }));
    }
    e.update(0.1, 0.1);
    for (const [shape, inside] of shapes) {
      const ps = e.getParticles(shape);
      expect(ps.length, shape).toBe(200);
      expect(ps.every((p) => inside(p.position.x, p.position.y, p.position.z)), shape).toBe(true);
    }
    // the spread shapes really spread
    const xs = new Set(e.getParticles('rectangle').map((p) => p.position.x));
    expect(xs.size).toBeGreaterThan(100);
  });

  it('gives particles the config ranges, one of the colours and a 9-character id', () => {
    const e = new ParticleEngine();
    e.addEffect(effect('a', {}, {
      emissionRate: 3000, particleCount: 300, colors: ['#ff0000', '#00ff00'], size: { min: 2, max: 4 },
      lifetime: { min: 5, max: 6 }, rotationSpeed: 2, opacity: { start: 0.8, end: 0.2 }, fadeIn: 0,
    }));
    e.update(0, 0.1);
    const ps = e.getParticles('a');
    expect(new Set(ps.map((p) => p.color))).toEqual(new Set(['#ff0000', '#00ff00']));
    for (const p of ps) {
      expect(p.id).toMatch(/^[0-9a-z]{9}$/);
      expect(p.size).toBeGreaterThanOrEqual(2);
      expect(p.size).toBeLessThanOrEqual(4);
      expect(p.lifetime).toBeGreaterThanOrEqual(5);
      expect(p.lifetime).toBeLessThanOrEqual(6);
      expect(Math.abs(p.rotationSpeed)).toBeLessThanOrEqual(2);
      expect(p.acceleration).toEqual({ x: 0, y: 0, z: 0 });
    }
  });
});

describe('ParticleEngine velocities by effect type', () => {
  /** One particle of the type from a circle emitter, with the random source fixed at 0.75. */
  function first(type: string, shape: ParticleConfig['emissionShape'] = 'circle') {
    vi.spyOn(Math, 'random').mockReturnValue(0.75);
    const e = new ParticleEngine();
    e.setCanvasSize(200, 100);
    e.addEffect(effect('a', { type: type as ParticleEffect['type'] }, { emissionShape: shape, emissionRadius: 40, speed: 100, speedVariance: 0, particleCount: 1, emissionRate: 1 }));
    e.update(0, 1e-9 + 1); // one particle, stepped by ~1 s
    return e;
  }

  it('moves "explode" away from the origin and "implode" towards it', () => {
    // random 0.75: angle 1.5π (straight up, y down), distance 30 → starts at (100, 20)
    const out = first('explode').getParticles('a')[0]!;
    const inward = first('implode').getParticles('a')[0]!;
    expect(out.velocity.x).toBeCloseTo(10, 6); // jitter U(−20, 20) at 0.75 = 10
    expect(out.velocity.y).toBeCloseTo(-100 + 10, 6);
    expect(out.velocity.z).toBeCloseTo(25, 6);
    expect(inward.velocity.x).toBeCloseTo(0, 6);
    expect(inward.velocity.y).toBeCloseTo(100, 6);
    expect(inward.velocity.z).toBe(0);
  });

  it('lets "explode" from a point drift only by its ±20 px/s jitter', () => {
    for (let k = 0; k < 5; k++) {
      const e = new ParticleEngine();
      e.addEffect(effect('a', { type: 'explode' }, { emissionShape: 'point', speed: 500, emissionRate: 3000, particleCount: 100 }));
      e.update(0, 0.05);
      for (const p of e.getParticles('a')) {
        expect(Math.abs(p.velocity.x)).toBeLessThanOrEqual(20);
        expect(Math.abs(p.velocity.y)).toBeLessThanOrEqual(20);
      }
    }
  });

  it.each([
    // type, expected velocity at random 0.75, speed 100
    ['confetti', { x: 50, y: -125, z: 15 }],
    ['dust', { x: 0, y: -30 - 20, z: 5 }],
    ['sparkle', { x: 0, y: -30 - 20, z: 5 }],
    ['disintegrate', { x: 25, y: -67.5, z: 10 }],
    ['shatter', { x: 0, y: -100 - 50, z: 25 }],
    ['dissolve', { x: 0, y: -50, z: 0 }],
    ['morph', { x: 0, y: -50, z: 0 }],
  ])('gives "%s" its starting velocity', (type, v) => {
    const p = first(type, 'point').getParticles('a')[0]!;
    expect(p.velocity.x).toBeCloseTo(v.x, 6);
    expect(p.velocity.y).toBeCloseTo(v.y, 6);
    expect(p.velocity.z).toBeCloseTo(v.z, 6);
  });
});

describe('ParticleEngine motion and life', () => {
  it('integrates gravity and wind into velocity and velocity into position', () => {
    const e = new ParticleEngine();
    e.setCanvasSize(100, 100);
    e.addEffect(effect('a', {}, { emissionShape: 'point', emissionRate: 10, particleCount: 1, gravity: 10, wind: { x: 2, y: 0, z: 1 }, rotationSpeed: 0 }));
    e.update(0, 0.1);
    e.update(0.2, 0.1);
    const p = e.getParticles('a')[0]!;
    expect(p.velocity.x).toBeCloseTo(0.4);
    expect(p.velocity.y).toBeCloseTo(2);
    expect(p.velocity.z).toBeCloseTo(0.2);
    expect(p.position.x).toBeCloseTo(50 + 0.02 + 0.04);
    expect(p.position.y).toBeCloseTo(50 + 0.1 + 0.2);
    expect(p.age).toBeCloseTo(0.2);
  });

  it('fades in, runs from start to end opacity, fades out to 0', () => {
    const c = { ...DEFAULT_PARTICLE_CONFIG, fadeIn: 0.1, fadeOut: 0.3, opacity: { start: 1, end: 0.5 } };
    expect(particleOpacity(c, 0.05)).toBeCloseTo(0.5);
    expect(particleOpacity(c, 0.1)).toBeCloseTo(1);
    expect(particleOpacity(c, 0.4)).toBeCloseTo(0.75);
    expect(particleOpacity(c, 0.7)).toBeCloseTo(0.5);
    expect(particleOpacity(c, 0.85)).toBeCloseTo(0.25);
    expect(particleOpacity(c, 1)).toBe(0);
    // overlapping fades leave no middle phase and no division by zero
    const tight = { ...c, fadeIn: 0.5, fadeOut: 0.5 };
    expect(particleOpacity(tight, 0.5)).toBe(0.5);
    expect(particleOpacity({ ...c, fadeIn: 0, fadeOut: 0 }, 1)).toBeCloseTo(0.5);
  });

  it('has opacity 0.5 at age 0.1 s with fadeIn 0.1 and a 2 s life, and drops particles at the end of life', () => {
    const e = new ParticleEngine();
    e.addEffect(effect('a', {}, { emissionRate: 10, particleCount: 1, fadeIn: 0.1, opacity: { start: 1, end: 0 }, lifetime: { min: 2, max: 2 } }));
    e.update(0, 0.1);
    expect(e.getParticles('a')[0]!.opacity).toBeCloseTo(0.5);
    e.update(1, 1.85);
    expect(e.getParticles('a')).toHaveLength(1);
    e.update(2, 0.1);
    expect(e.getParticles('a')).toHaveLength(0);
  });

  it('kicks velocity by at most turbulence·dt on x and y only', () => {
    const e = new ParticleEngine();
    e.addEffect(effect('a', {}, { emissionShape: 'point', emissionRate: 3000, particleCount: 200, turbulence: 50 }));
    e.update(0, 0.1);
    const ps = e.getParticles('a');
    expect(ps.every((p) => Math.abs(p.velocity.x) <= 5 && Math.abs(p.velocity.y) <= 5 && p.velocity.z === 0)).toBe(true);
    expect(ps.some((p) => p.velocity.x !== 0)).toBe(true);
  });
});

describe('ParticleEngine particle pool', () => {
  it('gives births the objects of dead particles, every field set afresh, after reset and removal too', () => {
    const e = new ParticleEngine();
    e.setCanvasSize(200, 100);
    // Short lives at a high rate: many generations of at most 40 live particles, moving and falling.
    const config = { emissionShape: 'point' as const, emissionRate: 600, particleCount: 40, lifetime: { min: 0.1, max: 0.3 }, speed: 90, gravity: 500, fadeIn: 0, fadeOut: 0.1, opacity: { start: 1, end: 1 } };
    e.addEffect(effect('a', { type: 'explode' }, config));
    const seen = new Set<object>();
    let births = 0;
    const step = (k: number) => {
      e.update(k * dt, dt);
      for (const p of e.getParticles()) {
        seen.add(p);
        if (p.age > dt * 1.001) continue;
        births++;
        // Born this step: from the origin at its start speed (± the 20 px/s jitter), fully opaque.
        expect(Math.hypot(p.position.x - 100, p.position.y - 50)).toBeLessThan((90 + 30) * dt);
        expect(Math.abs(p.velocity.y)).toBeLessThan(90 + 20 + 500 * dt);
        expect([p.active, p.opacity, p.acceleration.y]).toEqual([true, 1, 500]);
      }
    };
    for (let k = 1; k <= 240; k++) step(k);
    expect(births).toBeGreaterThan(600);
    expect(seen.size).toBeLessThanOrEqual(40);
    const known = new Set(seen);
    e.reset();
    e.removeEffect('a');
    e.addEffect(effect('b', { type: 'explode' }, config));
    for (let k = 241; k <= 300; k++) step(k);
    expect([...seen].filter((p) => !known.has(p))).toEqual([]);
  });
});

describe('ParticleEngine windows and switching', () => {
  it('is active from start to end inclusive and keeps its particles outside the window', () => {
    const e = new ParticleEngine();
    e.addEffect(effect('a', { startTime: 2, duration: 3 }, { emissionRate: 30, speed: 100 }));
    e.update(1.9, dt);
    expect(e.getActiveEffectIds()).toEqual([]);
    e.update(2, dt);
    expect(e.getActiveEffectIds()).toEqual(['a']);
    e.update(5, dt);
    expect(e.getActiveEffectIds()).toEqual(['a']);
    const kept = e.getParticles('a').map((p) => ({ ...p.position }));
    e.update(5.01, dt);
    expect(e.getActiveEffectIds()).toEqual([]);
    expect(e.getParticles()).toEqual([]);
    expect(e.getParticles('a').map((p) => p.position)).toEqual(kept);
    e.update(3, dt);
    expect(e.getParticles()).toHaveLength(kept.length + 1);
  });

  it('hides a switched-off effect at the next update and shows it again where it was', () => {
    const e = new ParticleEngine();
    e.addEffect(effect('a', {}, { emissionRate: 60 }));
    e.addEffect(effect('b', {}, { emissionRate: 30 }));
    e.update(0, 0.1);
    const before = e.getParticles('a').map((p) => p.id);
    e.toggleEffect('a', false);
    expect(e.getParticles()).toHaveLength(before.length + 3);
    e.update(0.1, 0.1);
    expect(e.getParticles().map((p) => p.id)).toEqual(e.getParticles('b').map((p) => p.id));
    e.toggleEffect('a', true);
    e.update(0.2, 0);
    expect(e.getParticles().slice(0, before.length).map((p) => p.id)).toEqual(before);
  });

  it('reset empties the emitters and keeps the effects; dispose drops everything', () => {
    const e = new ParticleEngine();
    e.addEffect(effect('a'));
    e.update(1, 0.5);
    expect(e.getParticles('a').length).toBeGreaterThan(0);
    e.reset();
    expect(e.getParticles('a')).toEqual([]);
    expect(e.getActiveEffectIds()).toEqual([]);
    expect(e.getEffect('a')).toBeDefined();
    e.update(1, 0.02);
    expect(e.getParticles('a')).toHaveLength(1); // the accumulator started again from 0
    e.dispose();
    expect(e.getAllEffects()).toEqual([]);
    expect(e.getParticles('a')).toEqual([]);
  });
});

describe('ParticleEngine effect records and change notices', () => {
  it('raises the change version by one on every change of an existing effect and calls listeners in order', () => {
    const e = new ParticleEngine();
    const calls: string[] = [];
    const off = e.onEffectsChange(() => calls.push('first'));
    e.onEffectsChange(() => calls.push('second'));
    expect(e.getChangeVersion()).toBe(0);
    e.addEffect(effect('a'));
    e.updateEffect('a', { gravity: 5 });
    e.updateEffectTiming('a', 1, 2);
    e.toggleEffect('a', false);
    expect(e.getChangeVersion()).toBe(4);
    for (const missing of [() => e.updateEffect('x', {}), () => e.updateEffectTiming('x', 0, 1), () => e.toggleEffect('x', true), () => e.removeEffect('x')]) missing();
    expect(e.getChangeVersion()).toBe(4);
    off();
    e.removeEffect('a');
    expect(e.getChangeVersion()).toBe(5);
    expect(calls).toEqual(['first', 'second', 'first', 'second', 'first', 'second', 'first', 'second', 'second']);
  });

  it('merges config changes into a new record, leaving the frozen preset config alone', () => {
    const e = new ParticleEngine();
    const fx = createEffectFromPreset(PRESET_ID, 'p', 'clip-2', 1, 2)!;
    e.addEffect({ ...fx, config: DEFAULT_PARTICLE_CONFIG as ParticleConfig });
    e.updateEffect('p', { gravity: -3, colors: ['#123456'] });
    e.updateEffectTiming('p', 4, 5);
    expect(e.getEffect('p')).toMatchObject({ startTime: 4, duration: 5, config: { gravity: -3, colors: ['#123456'], speed: DEFAULT_PARTICLE_CONFIG.speed } });
    expect(DEFAULT_PARTICLE_CONFIG.gravity).toBe(200);
  });

  it('lists effects in order of addition, by clip, and replaces an id added again with a new emitter', () => {
    const e = new ParticleEngine();
    e.addEffect(effect('a'));
    e.addEffect(effect('b', { clipId: 'clip-2' }));
    e.addEffect(effect('c'));
    expect(e.getAllEffects().map((x) => x.id)).toEqual(['a', 'b', 'c']);
    expect(e.getEffectsForClip('clip-1').map((x) => x.id)).toEqual(['a', 'c']);
    e.update(1, 0.5);
    e.addEffect(effect('b', { clipId: 'clip-3' }));
    expect(e.getParticles('b')).toEqual([]);
    expect(e.getEffectsForClip('clip-3').map((x) => x.id)).toEqual(['b']);
    expect(e.getParticles('nothing')).toEqual([]);
  });

  it('hands out one page-wide instance that emits at the middle of 1920 × 1080 until set', () => {
    expect(getParticleEngine()).toBe(getParticleEngine());
    const e = new ParticleEngine();
    e.addEffect(effect('a', {}, { emissionShape: 'point' }));
    e.update(0, 0.02);
    expect(e.getParticles('a')[0]!.position).toEqual({ x: 960, y: 540, z: 0 });
  });
});

const PRESET_ID = 'confetti-celebration';
