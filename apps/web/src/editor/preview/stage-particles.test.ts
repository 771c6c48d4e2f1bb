// The stage's particles go through the compositor as the export's do, from a simulation of the
// stage's own: the same sizes, colours and blending, under the subtitles, and no export moves them.
import { afterEach, describe, expect, it } from 'vitest';
import { ComposeState, composeFrame, type ComposeScene, type ParticleSource } from '@/engines/compose/compose-frame';
import { getParticleEngine } from '@/engines/particles/particle-engine';
import { DEFAULT_PARTICLE_CONFIG, type ParticleConfig, type ParticleEffect } from '@/services/presets/particle-presets';
import { StageParticles } from './stage-particles';

/** What a frame drew: each dot (diameter, colour, alpha, operation) and, in order, dots and subtitle text. */
interface Drawn {
  dots: Array<{ size: number; colour: string; alpha: number; operation: string }>;
  order: string[];
}

/** A 2D context that records the dots and the text drawn on it. */
function recording(): { ctx: unknown; drawn: Drawn } {
  const drawn: Drawn = { dots: [], order: [] };
  const state: Record<string, unknown> = { fillStyle: '#000000', globalAlpha: 1, globalCompositeOperation: 'source-over', filter: 'none' };
  const stack: Array<Record<string, unknown>> = [];
  let radius = 0;
  const methods: Record<string, (...args: never[]) => unknown> = {
    save: () => void stack.push({ ...state }),
    restore: () => void Object.assign(state, stack.pop()),
    arc: (_x: number, _y: number, r: number) => void (radius = r),
    fill: () => {
      drawn.dots.push({ size: radius * 2, colour: String(state.fillStyle), alpha: state.globalAlpha as number, operation: String(state.globalCompositeOperation) });
      drawn.order.push('dot');
    },
    fillText: () => void drawn.order.push('text'),
    strokeText: () => void drawn.order.push('text'),
    measureText: (text: string) => ({ width: String(text).length * 10, actualBoundingBoxAscent: 10, actualBoundingBoxDescent: 2 }),
    getTransform: () => ({ a: 1, b: 0, c: 0, d: 1, e: 0, f: 0 }),
  };
  const ctx = new Proxy(state, {
    get: (target, key) => (typeof key === 'string' && key in methods ? methods[key] : key in target ? target[key as string] : () => undefined),
    set: (target, key, value) => ((target[key as string] = value), true),
  });
  return { ctx, drawn };
}

const WIDTH = 1920;
const HEIGHT = 1080;

/** A frame of the project with a subtitle over the middle, its particles from `particles`, composed at W × H. */
async function frame(particles: ParticleSource, state: ComposeState, t: number, W = WIDTH, H = HEIGHT): Promise<Drawn> {
  const { ctx, drawn } = recording();
  const scene: ComposeScene = {
    frame: { width: WIDTH, height: HEIGHT },
    tracks: [],
    texts: [],
    graphics: [],
    subtitles: [{ id: 's', text: 'Under the particles? No: over them', startTime: 0, endTime: 10 }] as ComposeScene['subtitles'],
    media: () => undefined,
    pictures: { pictureAt: async () => null, release: () => undefined },
    background: '#000000',
    effects: () => Promise.reject(new Error('no effects in this frame')),
    particles,
    state,
  };
  await composeFrame(scene, t, { ctx: ctx as never, width: W, height: H });
  return drawn;
}

function effect(id: string, config: Partial<ParticleConfig>): ParticleEffect {
  return { id, clipId: 'clip', type: 'dissolve', startTime: 0, duration: 10, enabled: true, config: { ...DEFAULT_PARTICLE_CONFIG, speed: 0, speedVariance: 0, gravity: 0, turbulence: 0, fadeIn: 0, opacity: { start: 0.8, end: 0.8 }, lifetime: { min: 100, max: 100 }, ...config } };
}

const engine = getParticleEngine();
afterEach(() => {
  for (const e of engine.getAllEffects()) engine.removeEffect(e.id);
  engine.reset();
});

describe('the stage\'s particles', () => {
  it('are drawn by the compositor as the export draws its own: sizes from Min to Max Size, the effect\'s colours and blend mode, under the subtitles', async () => {
    engine.addEffect(effect('sparks', { emissionRate: 3000, particleCount: 60, size: { min: 4, max: 20 }, colors: ['#ff0000', '#00ff00'], blendMode: 'add' }));
    engine.addEffect(effect('dust', { emissionRate: 3000, particleCount: 20, size: { min: 4, max: 20 }, colors: ['#0000ff'], blendMode: 'screen' }));
    const stage = new StageParticles();
    const views = {
      paused: await frame(stage.paused, new ComposeState(), 1),
      playing: await frame(stage.playing, new ComposeState(), 1),
      // as the video engine hands the engine to its export frames, at 1280 × 720
      exported: await frame(engine, new ComposeState(), 1, 1280, 720),
    };
    for (const [view, drawn] of Object.entries(views)) {
      expect(drawn.dots.length, view).toBe(80);
      const [sparks, dust] = [drawn.dots.slice(0, 60), drawn.dots.slice(60)];
      expect(sparks.every((d) => d.size >= 4 && d.size <= 20 && ['#ff0000', '#00ff00'].includes(d.colour) && d.operation === 'lighter' && d.alpha === 0.8), view).toBe(true);
      expect(dust.every((d) => d.size >= 4 && d.size <= 20 && d.colour === '#0000ff' && d.operation === 'screen'), view).toBe(true);
      // sizes spread over the range
      expect(Math.max(...sparks.map((d) => d.size)) - Math.min(...sparks.map((d) => d.size)), view).toBeGreaterThan(8);
      expect(drawn.order.lastIndexOf('dot'), view).toBeLessThan(drawn.order.indexOf('text'));
    }
  });

  it('are not moved by an export at another size, nor by the engine\'s own steps: the stage\'s emitter stays at the frame\'s centre', async () => {
    engine.addEffect(effect('burst', { emissionRate: 60, particleCount: 100, emissionShape: 'point' }));
    const stage = new StageParticles();
    const stageState = new ComposeState();
    await frame(stage.paused, stageState, 1);
    const before = stage.playing.getParticles().map((p) => ({ ...p.position }));
    expect(before).toEqual(Array.from({ length: 60 }, () => ({ x: 960, y: 540, z: 0 })));
    // An export of the 1920 × 1080 project at 1280 × 720, and a caller that sizes the engine as its output.
    engine.setCanvasSize(1280, 720);
    const exportState = new ComposeState();
    for (let k = 0; k < 30; k++) await frame(engine, exportState, 1 + k / 30, 1280, 720);
    const born = engine.getParticles().length;
    expect(born).toBeGreaterThan(60);
    // The stage's frame drawn again shows its particles as they were; at a later time it emits at the centre.
    await frame(stage.paused, stageState, 1);
    expect(stage.playing.getParticles().map((p) => ({ ...p.position }))).toEqual(before);
    await frame(stage.paused, stageState, 1.5);
    expect(stage.playing.getParticles().map((p) => ({ ...p.position }))).toEqual([...before, ...before.slice(0, 30)]);
    expect(engine.getParticles().length).toBe(born);
  });

  it('paused, show the particles as they stand at the time whatever was drawn before, played on from frame to frame; the same frame drawn again moves none', async () => {
    engine.addEffect(effect('drift', { emissionRate: 30, particleCount: 500, speed: 120, speedVariance: 60, gravity: 50, emissionShape: 'circle', emissionRadius: 40, lifetime: { min: 1, max: 1.5 }, colors: ['#ff0000', '#00ff00', '#0000ff'] }));
    const stage = new StageParticles();
    const state = new ComposeState();
    const look = () => stage.playing.getParticles().map((p) => ({ x: p.position.x, y: p.position.y, colour: p.color, size: p.size }));
    const at = async (t: number) => {
      await frame(stage.paused, state, t);
      return look();
    };
    const first = await at(1);
    // The effect's first second: one particle for each 1/30 s, none dead yet.
    expect(first).toHaveLength(30);
    expect(await at(1)).toEqual(first);
    const later = await at(1.5);
    expect(later).not.toEqual(first);
    expect(await at(1)).toEqual(first);
    // Another stage, and the engine's own simulation settled there, show the very same.
    const other = new StageParticles();
    await frame(other.paused, new ComposeState(), 1);
    expect(other.playing.getParticles().map((p) => ({ x: p.position.x, y: p.position.y, colour: p.color, size: p.size }))).toEqual(first);
    // The next frame shows the same particles moved on by one frame, and one more born.
    const next = await at(1 + 1 / 30);
    expect(next).toHaveLength(31);
    for (const [i, p] of first.entries()) {
      expect([next[i]!.colour, next[i]!.size]).toEqual([p.colour, p.size]);
      expect(Math.hypot(next[i]!.x - p.x, next[i]!.y - p.y)).toBeLessThan(10);
    }
    // Deep into a long effect (its particles live at most 1.5 s) the frames of one moment hang together too.
    engine.updateEffectTiming('drift', 0, 100);
    const deep = await at(60);
    const deepNext = await at(60 + 1 / 30);
    expect(deep.length).toBeGreaterThan(30);
    const kept = deep.filter((p) => deepNext.some((q) => q.colour === p.colour && q.size === p.size && Math.hypot(q.x - p.x, q.y - p.y) < 10));
    expect(kept.length).toBeGreaterThan(deep.length * 0.9);
    // A change of the effect is drawn at once, on the particles as they stand.
    engine.updateEffect('drift', { colors: ['#ffffff'] });
    const white = await at(60 + 1 / 30);
    expect(white.map((p) => [p.x, p.y])).toEqual(deepNext.map((p) => [p.x, p.y]));
    expect(white.every((p) => p.colour === '#ffffff')).toBe(true);
  });
});
