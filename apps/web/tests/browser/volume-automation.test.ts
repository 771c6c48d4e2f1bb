// Offline volume automation and ducking rendered by the browser's Web Audio: shaped segments,
// fades and a ducked buffer, read back sample by sample from a constant signal.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { openModulePage, type ModulePage } from './module-page';

describe('volume automation in a real engine', () => {
  let page: ModulePage;

  beforeAll(async () => {
    page = await openModulePage({ va: '/src/engines/audio/volume-automation.ts', ducker: '/src/engines/audio/audio-ducker.ts' }, () => {
      (window as unknown as Record<string, unknown>).constant = (seconds: number, value = 1) => {
        const b = new AudioBuffer({ length: seconds * 8000, sampleRate: 8000, numberOfChannels: 1 });
        b.getChannelData(0).fill(value);
        return b;
      };
    });
  });

  afterAll(() => page?.close());

  const run = <T>(fn: () => Promise<T>): Promise<T> => page.run(fn);

  type PageSide = {
    va: typeof import('@/engines/audio/volume-automation');
    ducker: typeof import('@/engines/audio/audio-ducker');
    constant(seconds: number, value?: number): AudioBuffer;
  };

  it('renders keyframes with their curves and holds the last value', async () => {
    const samples = await run(async () => {
      const { va, constant } = window as unknown as PageSide;
      const automation = new va.VolumeAutomation();
      automation.initialize(new OfflineAudioContext(1, 1, 8000));
      const keys = [
        { time: 0, value: 0 },
        { time: 1, value: 1, curve: 's-curve' as const },
        { time: 2, value: 0.5 },
        { time: 3, value: 0.25, curve: 'exponential' as const },
      ];
      const { buffer, keyframesApplied } = await automation.applyVolumeAutomation(constant(4), keys);
      const d = buffer.getChannelData(0);
      return { keyframesApplied, at: [0.25, 0.5, 1.5, 2.5, 3.5].map((t) => d[Math.round(t * 8000)]!) };
    });
    expect(samples.keyframesApplied).toBe(4);
    const [sCurve, half, linear, exp, held] = samples.at;
    expect(sCurve).toBeCloseTo(0.15625, 1);
    expect(half).toBeCloseTo(0.5, 2);
    expect(linear).toBeCloseTo(0.75, 2);
    expect(exp).toBeCloseTo(0.5 * Math.sqrt(0.5), 2);
    expect(held).toBeCloseTo(0.25, 3);
  });

  it('fades in and out within half the buffer each', async () => {
    const at = await run(async () => {
      const { va, constant } = window as unknown as PageSide;
      const automation = new va.VolumeAutomation();
      automation.initialize(new OfflineAudioContext(1, 1, 8000));
      const both = await automation.applyFades(constant(2), { duration: 5, curve: 'linear' }, { duration: 0.5, curve: 'logarithmic' }, 0.8);
      const d = both.getChannelData(0);
      return [0.5, 1.2, 1.75].map((t) => d[Math.round(t * 8000)]!);
    });
    expect(at[0]).toBeCloseTo(0.4, 2);
    expect(at[1]).toBeCloseTo(0.8, 2);
    expect(at[2]).toBeCloseTo(0.8 - 0.8 * Math.log10(1 + 9 * 0.5), 1);
  });

  it('ducks a music buffer under speech', async () => {
    const at = await run(async () => {
      const { ducker, constant } = window as unknown as PageSide;
      const d = new ducker.AudioDucker();
      d.initialize(new OfflineAudioContext(1, 1, 8000));
      const speech = constant(6, 0);
      speech.getChannelData(0).fill(0.5, 2 * 8000, 4 * 8000);
      const out = await d.applyDucking(constant(6), speech, { threshold: -30, reduction: 0.5, attack: 0.2, release: 0.5, holdTime: 0.2 });
      const data = out.getChannelData(0);
      return [1, 3, 5].map((t) => data[t * 8000]!);
    });
    expect(at[0]).toBeCloseTo(1, 3);
    expect(at[1]).toBeCloseTo(0.5, 3);
    expect(at[2]).toBeCloseTo(1, 3);
  });
});
