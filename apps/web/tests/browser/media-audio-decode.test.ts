// Decoding sound for waveforms the way every engine survives. WebKitGTK's web process dies on an
// `AudioData.copyTo` into an f32 destination (smallest case: Opus decoder output, f32, 1 channel, 960
// frames, copied with copyTo(new ArrayBuffer(3840), {planeIndex: 0})), which the old waveform path made
// for every chunk. Meant for the shell lane, where the first case would end the page on that path; it
// needs nothing only one engine has and passes in Chromium too.
import { describe, expect, it } from 'vitest';
import { evaluateWithLogs } from './harness';
import { useMediaTestPage } from '../fixtures/media-fixtures';

describe('sound decoding for waveforms', () => {
  const media = useMediaTestPage();

  it('decodes Opus sound (960-frame mono chunks) for a waveform, and the page lives on', async () => {
    const result = await evaluateWithLogs(media.page, media.logs, async () => {
      const w = window as unknown as { __import(p: string): Promise<never>; fixture(n: string, t: string): Promise<File> };
      const { MediaBunnyEngine } = (await w.__import('/src/engines/media/mediabunny-engine.ts')) as typeof import('@/engines/media/mediabunny-engine');
      const engine = new MediaBunnyEngine();
      await engine.initialize();
      const wave = await engine.generateWaveform(await w.fixture('opus-only.webm', 'audio/webm'), 100);
      return { peaks: wave.peaks.length, max: Math.max(...Array.from(wave.peaks)) };
    });
    expect(result.peaks).toBe(101);
    expect(result.max).toBeGreaterThan(0.08);
    expect(await media.page.evaluate(() => document.readyState)).toBe('complete');
  });

  it('makes waveforms from AAC, Opus, MP3 and FLAC without any copy of decoded sound into float memory', async () => {
    // WebKitGTK's web process dies on such a copy (AudioData.copyTo into an f32 destination); here the
    // copy throws instead, so a path that still used it fails the test in every engine.
    const result = await evaluateWithLogs(media.page, media.logs, async () => {
      const w = window as unknown as { __import(p: string): Promise<never>; fixture(n: string, t: string): Promise<File> };
      const { MediaBunnyEngine } = (await w.__import('/src/engines/media/mediabunny-engine.ts')) as typeof import('@/engines/media/mediabunny-engine');
      const original = AudioData.prototype.copyTo;
      const floatCopies: string[] = [];
      AudioData.prototype.copyTo = function (this: AudioData, destination: AllowSharedBufferSource, options: AudioDataCopyToOptions) {
        const format = options.format ?? this.format ?? '';
        if (destination instanceof Float32Array || format.startsWith('f32')) {
          floatCopies.push(format);
          throw new Error('float copy of decoded sound');
        }
        return original.call(this, destination, options);
      };
      try {
        const engine = new MediaBunnyEngine();
        await engine.initialize();
        const out: Record<string, { peaks: number; max: number; route: string | null }> = {};
        for (const [name, type] of [
          ['phone-rotated-aac.mp4', 'video/mp4'],
          ['opus-only.webm', 'audio/webm'],
          ['tone.mp3', 'audio/mpeg'],
          ['tone.flac', 'audio/flac'],
        ] as const) {
          const wave = await engine.generateWaveform(await w.fixture(name, type), 100);
          out[name] = { peaks: wave.peaks.length, max: Math.max(...Array.from(wave.peaks)), route: engine.lastWaveformRoute };
        }
        return { out, floatCopies };
      } finally {
        AudioData.prototype.copyTo = original;
      }
    });
    expect(result.floatCopies).toEqual([]);
    for (const [name, wave] of Object.entries(result.out)) {
      expect(wave.peaks, name).toBeGreaterThan(90);
      // The fixtures' sine peaks at 1/8 of full scale: every route reads its loudness, not silence.
      expect(wave.max, name).toBeGreaterThan(0.08);
      expect(wave.max, name).toBeLessThan(0.16);
      expect(['webcodecs', 'webaudio'], name).toContain(wave.route);
    }
  });
});
