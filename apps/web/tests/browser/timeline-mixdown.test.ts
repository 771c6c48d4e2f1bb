// The audio engine's offline mixdown against real Web Audio, with tones written as WAV files in
// the page. Written with the harness's shared functions only, so it can run in any engine it drives.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { openModulePage, type ModulePage } from './module-page';
import { ensureMediaFixtures } from '../fixtures/media-fixtures';

type Modules = {
  audio: typeof import('@/engines/audio/audio-engine');
  scene: typeof import('../fixtures/render-scene');
};
type W = Window & typeof globalThis & Modules & {
  /** An engine that decodes with the browser's decoder only (no FFmpeg core to load per test). */
  mixer(): Promise<InstanceType<Modules['audio']['AudioEngine']>>;
  worstDifference(a: AudioBuffer, b: AudioBuffer, offset: number): number;
};

describe('offline timeline mixdown', () => {
  let page: ModulePage;

  beforeAll(async () => {
    ensureMediaFixtures();
    page = await openModulePage({ audio: '/src/engines/audio/audio-engine.ts', scene: '/tests/fixtures/render-scene.ts' }, () => {
      const w = window as unknown as W;
      w.mixer = async () => {
        const engine = new w.audio.AudioEngine({
          decodeAudio: async (item, stream, context) => (stream === 0 && item.blob ? context.decodeAudioData(await item.blob.arrayBuffer()) : null),
        });
        await engine.initialize();
        return engine;
      };
      // Largest sample difference of `part` against `whole` from frame `offset` of `whole`, over all channels.
      w.worstDifference = (whole, part, offset) => {
        let worst = 0;
        for (let c = 0; c < whole.numberOfChannels; c++) {
          const a = whole.getChannelData(c);
          const b = part.getChannelData(c);
          for (let i = 0; i < b.length; i++) worst = Math.max(worst, Math.abs(a[offset + i]! - b[i]!));
        }
        return worst;
      };
    });
  });
  afterAll(() => page?.close());

  it('mixes a 30 s clip with 2 s fades as two 15 s stretches exactly as one 30 s mix, also through a reverb and a delay', async () => {
    const result = await page.run(async () => {
      const { scene, mixer, worstDifference } = window as W;
      const engine = await mixer();
      const tone = scene.wavBlob(30, 48000, 2, (t, c) => 0.4 * Math.sin(2 * Math.PI * (c ? 330 : 220) * t) * (0.6 + 0.4 * Math.sin(t)));
      const media = scene.mediaItem('audio', tone, 0, 0, 30);
      const build = (audioEffects: import('@/project/types').AudioEffect[]) => {
        const c = scene.clip(media, 0, 30, { fade: { fadeIn: 2, fadeOut: 2 }, audioEffects });
        return scene.project(1920, 1080, [scene.track('audio', [c])], [media]);
      };
      const compare = async (p: ReturnType<typeof build>) => {
        const whole = (await engine.renderAudio(p, 0, 30)).buffer;
        const first = (await engine.renderAudio(p, 0, 15)).buffer;
        engine.clearCache();
        const second = (await engine.renderAudio(p, 15, 15)).buffer;
        const at = (b: AudioBuffer, i: number) => Math.abs(b.getChannelData(0)[i]!);
        let peakNearCut = 0;
        for (let i = 720000 - 480; i < 720000 + 480; i++) peakNearCut = Math.max(peakNearCut, at(whole, i));
        return {
          lengths: [whole.length, first.length, second.length],
          worst: Math.max(worstDifference(whole, first, 0), worstDifference(whole, second, 720000)),
          start: at(whole, 0),
          peakNearCut,
          fadedOut: at(whole, whole.length - 1),
        };
      };
      const plain = await compare(build([]));
      const effected = await compare(
        build([
          { id: 'r', type: 'reverb', enabled: true, params: { roomSize: 0.7, damping: 0.4, wetLevel: 0.5, dryLevel: 0.7 } },
          { id: 'd', type: 'delay', enabled: true, params: { time: 0.3, feedback: 0.5, wetLevel: 0.4 } },
        ]),
      );
      engine.dispose();
      return { plain, effected };
    });
    for (const r of [result.plain, result.effected]) {
      expect(r.lengths).toEqual([1440000, 720000, 720000]);
      expect(r.worst).toBe(0);
      expect(r.start).toBe(0);
      expect(r.fadedOut).toBeLessThan(1e-3);
      expect(r.peakNearCut).toBeGreaterThan(0.05);
    }
  });

  it('silences muted and non-solo tracks, not hidden ones; a solo track outside the stretch still counts', async () => {
    const result = await page.run(async () => {
      const { scene, mixer } = window as W;
      const engine = await mixer();
      const media = scene.mediaItem('audio', scene.wavBlob(2, 48000, 1, (t) => 0.5 * Math.sin(2 * Math.PI * 440 * t)), 0, 0, 2);
      const peak = async (tracks: ReturnType<typeof scene.track>[]) => {
        const { buffer } = await engine.renderAudio(scene.project(1920, 1080, tracks, [media]), 0, 1);
        return Math.max(...buffer.getChannelData(0).map(Math.abs), ...buffer.getChannelData(1).map(Math.abs));
      };
      const sounding = () => scene.track('audio', [scene.clip(media, 0, 2)]);
      const out = {
        plain: await peak([sounding()]),
        muted: await peak([scene.track('audio', [scene.clip(media, 0, 2)], { muted: true })]),
        hidden: await peak([scene.track('audio', [scene.clip(media, 0, 2)], { hidden: true })]),
        otherSolo: await peak([sounding(), scene.track('audio', [scene.clip(media, 5, 1)], { solo: true })]),
        empty: (await engine.renderAudio(scene.project(1920, 1080, [], []), 0, 0)).buffer.length,
      };
      engine.dispose();
      return out;
    });
    expect(result.plain).toBeGreaterThan(0.3);
    expect(result.muted).toBe(0);
    // Hiding a track takes out its picture, not its sound.
    expect(result.hidden).toBeCloseTo(result.plain, 5);
    expect(result.otherSolo).toBe(0);
    // A zero-length stretch is 1 ms long: 48 frames at 48 kHz.
    expect(result.empty).toBe(48);
  });

  it('plays a clip from its offset into the stretch, twice as fast at speed 2 and backwards when reversed', async () => {
    const result = await page.run(async () => {
      const { scene, mixer } = window as W;
      const engine = await mixer();
      // A ramp: the sample value tells the source time (0.05 per second).
      const media = scene.mediaItem('audio', scene.wavBlob(10, 48000, 2, (t) => 0.05 * t), 0, 0, 10);
      const level = async (extra: Parameters<typeof scene.clip>[3], clipStart: number, duration: number, s: number, at: number) => {
        const c = scene.clip(media, clipStart, duration, extra);
        const { buffer } = await engine.renderAudio(scene.project(1920, 1080, [scene.track('audio', [c])], [media]), s, 1);
        return buffer.getChannelData(0)[Math.round(at * 48000)]!;
      };
      const out = {
        offset: await level({ inPoint: 1, outPoint: 9 }, 0, 8, 5, 0),
        fast: await level({ speed: 2, outPoint: 8 }, 0, 4, 2, 0.5),
        reversed: await level({ reversed: true, outPoint: 4 }, 0, 4, 1, 0),
      };
      engine.dispose();
      return out;
    });
    // 5 s into a clip with in point 1: source 6 s. Speed 2, 2.5 s in: source 5 s. Reversed over 0..4, 1 s in: source 3 s.
    expect(result.offset).toBeCloseTo(0.3, 2);
    expect(result.fast).toBeCloseTo(0.25, 2);
    expect(result.reversed).toBeCloseTo(0.15, 2);
  });

  it('decodes long media only for the stretch (plain) or the clip\'s span (with an EQ), never whole, the same samples as a whole decode', async () => {
    const result = await page.run(async () => {
      const { scene, mixer, worstDifference } = window as W;
      const engine = await mixer();
      let wholeDecodes = 0;
      const counting = new (window as W).audio.AudioEngine({
        decodeAudio: async (item, _stream, context) => {
          wholeDecodes++;
          return context.decodeAudioData(await item.blob!.arrayBuffer());
        },
      });
      await counting.initialize();
      const long = scene.mediaItem('audio', scene.wavBlob(130, 48000, 1, (t) => 0.3 * Math.sin(2 * Math.PI * 330 * t + Math.sin(t))), 0, 0, 130);
      const short = { ...long, id: 'same-file-short', metadata: { ...long.metadata, duration: 100 } };
      const build = (item: typeof long, extra = {}) => scene.project(1920, 1080, [scene.track('audio', [scene.clip(item, 10, 100, { inPoint: 5, outPoint: 105, ...extra })])], [item]);
      const segmented = (await counting.renderAudio(build(long), 60, 2)).buffer;
      const afterSegmented = wholeDecodes;
      const whole = (await engine.renderAudio(build(short), 0, 70)).buffer;
      const eq = { id: 'eq', type: 'eq', enabled: true, params: { bands: [{ type: 'peaking', frequency: 1000, gain: 3, q: 1 }] } };
      const eqSpan = (await counting.renderAudio(build(long, { audioEffects: [eq] }), 60, 2)).buffer;
      const eqWhole = (await engine.renderAudio(build(short, { audioEffects: [eq] }), 0, 70)).buffer;
      counting.dispose();
      engine.dispose();
      return {
        afterSegmented,
        afterEq: wholeDecodes,
        worst: worstDifference(whole, segmented, 60 * 48000),
        worstEq: worstDifference(eqWhole, eqSpan, 60 * 48000),
        peak: Math.max(...segmented.getChannelData(0).map(Math.abs)),
      };
    });
    expect(result.afterSegmented).toBe(0);
    expect(result.afterEq).toBe(0);
    expect(result.worstEq).toBeLessThan(1e-4);
    expect(result.peak).toBeGreaterThan(0.1);
    // Aligned to the sample: the two decoders differ only in how they scale 16-bit PCM (under one step of it).
    expect(result.worst).toBeLessThan(1 / 32768);
  });

  it('mixes the sound of a video file through the engine decoders (FFmpeg first)', async () => {
    const peak = await page.run(async () => {
      const { audio, scene } = window as W;
      // The generated fixtures, as the development server serves them: 1 s of a 440 Hz tone under VP8.
      const blob = await (await fetch('/tests/fixtures/generated/vp8-opus.webm')).blob();
      const item = scene.mediaItem('video', new Blob([blob], { type: 'video/webm' }), 320, 240, 1);
      const engine = new audio.AudioEngine();
      await engine.initialize();
      const { buffer } = await engine.renderAudio(scene.project(320, 240, [scene.track('video', [scene.clip(item, 0, 1)])], [item]), 0, 1);
      engine.dispose();
      return Math.max(...buffer.getChannelData(0).map(Math.abs));
    });
    // The fixture's tone is at one eighth of full scale.
    expect(peak).toBeGreaterThan(0.05);
  });
});
