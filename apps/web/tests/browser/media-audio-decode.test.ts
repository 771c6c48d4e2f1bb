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

  it('gives the same levels from several decoders at once as from one, for AAC and Opus', async () => {
    const result = await evaluateWithLogs(media.page, media.logs, async () => {
      const w = window as unknown as { __import(p: string): Promise<never>; fixture(n: string, t: string): Promise<File> };
      const mb = (await w.__import('/tests/fixtures/mediabunny-module.ts')) as typeof import('mediabunny');
      const levels = (await w.__import('/src/engines/media/audio-levels.ts')) as typeof import('@/engines/media/audio-levels');
      const out: Record<string, { end: number; bins: number; route: string; peakDiff: number; rmsDiff: number; loud: number }> = {};
      for (const [name, type] of [
        ['levels-30s.m4a', 'audio/mp4'],
        ['levels-30s.webm', 'audio/webm'],
      ] as const) {
        const file = await w.fixture(name, type);
        const read = async (decoders: number) => {
          const input = new mb.Input({ source: new mb.BlobSource(file), formats: mb.ALL_FORMATS });
          const track = (await input.getPrimaryAudioTrack())!;
          const bins = new levels.LevelBins(3000, 100);
          const route = await levels.readTrackLevels(mb, file, track, bins, decoders);
          return { route, peaks: Array.from(bins.peaks), rms: Array.from(bins.rms()) };
        };
        const one = await read(1);
        const four = await read(4);
        const diff = (a: number[], b: number[]) => a.reduce((m, v, i) => Math.max(m, Math.abs(v - (b[i] as number))), 0);
        out[name] = { end: Math.min(one.peaks[2900] as number, four.peaks[2900] as number), bins: four.peaks.length, route: four.route, peakDiff: diff(one.peaks, four.peaks), rmsDiff: diff(one.rms, four.rms), loud: Math.max(...four.peaks) };
      }
      return out;
    });
    for (const [name, r] of Object.entries(result)) {
      expect(r.route, name).toBe('webcodecs');
      // The sine peaks at 1/8 of full scale, its level swinging between 0.2 and 0.8 of that.
      expect(r.loud, name).toBeGreaterThan(0.06);
      // The levels run to the end of the file (WebKitGTK once put a whole AAC file, whose first packet
      // starts before 0, into the first bins).
      expect(r.end, name).toBeGreaterThan(0.01);
      // Each chunk is counted once, by the decoder whose stretch it starts in, after a primed start. A
      // decoder started mid-file may place its chunks a millisecond apart from one started at 0 (Opus
      // trims its pre-skip from whatever chunk comes first), which moves a peak across a bin edge.
      expect(r.peakDiff, name).toBeLessThan(0.005);
      expect(r.rmsDiff, name).toBeLessThan(0.005);
    }
  });
});
