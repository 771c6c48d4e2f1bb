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
    expect(before).toEqual([{ x: 960, y: 540, z: 0 }, { x: 960, y: 540, z: 0 }]);
    // An export of the 1920 × 1080 project at 1280 × 720, and a caller that sizes the engine as its output.
    engine.setCanvasSize(1280, 720);
    const exportState = new ComposeState();
    for (let k = 0; k < 30; k++) await frame(engine, exportState, 1 + k / 30, 1280, 720);
    expect(engine.getParticles().length).toBeGreaterThan(20);
    // The stage's frame drawn again shows its particles as they were; its next step emits at the centre.
    await frame(stage.paused, stageState, 1);
    expect(stage.playing.getParticles().map((p) => ({ ...p.position }))).toEqual(before);
    await frame(stage.paused, stageState, 2);
    const born = engine.getParticles().length;
    expect(stage.playing.getParticles().map((p) => ({ ...p.position }))).toEqual([...before, ...before]);
    expect(engine.getParticles().length).toBe(born);
  });

  it('paused, take one 1/30 s step at a new time or after the effects changed, none when the same frame is drawn again', async () => {
    engine.addEffect(effect('slow', { emissionRate: 30, particleCount: 100 }));
    const stage = new StageParticles();
    const state = new ComposeState();
    const count = () => stage.playing.getParticles().length;
    const seen: number[] = [];
    for (const t of [1, 1, 1.5, 1.5, 0.5]) {
      await frame(stage.paused, state, t);
      seen.push(count());
    }
    engine.updateEffect('slow', { colors: ['#ffffff'] });
    await frame(stage.paused, state, 0.5);
    seen.push(count());
    expect(seen).toEqual([1, 1, 2, 2, 3, 4]);
  });
});
