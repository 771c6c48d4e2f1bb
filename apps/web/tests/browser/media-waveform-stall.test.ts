// A waveform whose audio decoder takes packets and never answers (as WebKitGTK's Vorbis decoder
// does) is still drawn, through Web Audio, instead of hanging the import. The stalled decoder is a
// stand-in put over the page's own AudioDecoder, so the case runs alike in Chromium and the shell lane.
import { describe, expect, it } from 'vitest';
import { useMediaTestPage } from '../fixtures/media-fixtures';

describe('waveform with a stalled audio decoder', () => {
  const media = useMediaTestPage();

  it('falls back to Web Audio when the audio decoder stalls, with the whole waveform', async () => {
    const result = await media.page.evaluate(async () => {
      const w = window as unknown as { __import(p: string): Promise<never>; fixture(n: string, t: string): Promise<File> };
      const { getMediaEngine } = (await w.__import('/src/engines/media/mediabunny-engine.ts')) as typeof import('@/engines/media/mediabunny-engine');
      const engine = getMediaEngine();
      await engine.initialize();
      const file = await w.fixture('tone.mp3', 'audio/mpeg');
      const Real = AudioDecoder;
      class Stalled extends Real {
        constructor(init: AudioDecoderInit) {
          super({ output: (data) => data.close(), error: init.error });
        }
        override decode(): void {}
        override flush(): Promise<void> {
          return new Promise(() => undefined);
        }
      }
      (window as unknown as { AudioDecoder: typeof AudioDecoder }).AudioDecoder = Stalled;
      // Read on the page, where the stand-in is: no waveform worker.
      const RealWorker = window.Worker;
      (window as unknown as { Worker: unknown }).Worker = undefined;
      try {
        const started = performance.now();
        const wave = await engine.generateWaveform(file);
        return { peaks: wave.peaks.length, loud: Math.max(...Array.from(wave.peaks)), duration: wave.duration, route: engine.lastWaveformRoute, seconds: (performance.now() - started) / 1000 };
      } finally {
        (window as unknown as { AudioDecoder: typeof AudioDecoder }).AudioDecoder = Real;
        window.Worker = RealWorker;
      }
    });
    expect(result.route).toBe('webaudio');
    expect(result.peaks).toBe(Math.ceil(result.duration * 100));
    // The fixture's sine peaks at 1/8 of full scale.
    expect(result.loud).toBeGreaterThan(0.08);
  }, 120_000);
});
