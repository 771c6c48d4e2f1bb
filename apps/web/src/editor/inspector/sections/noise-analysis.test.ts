import { readFile } from 'node:fs/promises';
import path from 'node:path';
import { beforeAll, describe, expect, it } from 'vitest';
import { fakeBuffer, fakeContext } from '../../../../tests/fake-audio-context';
import { loadFftModule } from '@/engines/audio/fft';
import { makeMedia } from '@/project/actions/test-fixtures';
import { extractClipAudioForAnalysis, recommendForSegment, type AnalysisDecoder } from './noise-reduction-model';

beforeAll(async () => {
  await loadFftModule(() => readFile(path.resolve('static/wasm/fft.wasm')));
});

/** Low noise with a little hum: enough for both profiles to be learned. */
function noisy(seconds: number, rate: number): AudioBuffer {
  let seed = 7;
  const data = Float32Array.from({ length: seconds * rate }, (_, i) => {
    seed = (seed * 1664525 + 1013904223) >>> 0;
    return 0.001 * (seed / 2 ** 32 - 0.5) + 0.002 * Math.sin((2 * Math.PI * 60 * i) / rate);
  });
  return fakeBuffer([data], rate);
}

describe('noise analysis progress', () => {
  const decoded = noisy(1, 8000);
  const decoder = (wavFails: boolean, sourceFails = false): AnalysisDecoder => ({
    extractWav: async (_blob, _index, onProgress) => {
      onProgress(0.5);
      if (wavFails) throw new Error('no ffmpeg');
      return new Blob(['wav']);
    },
    decode: async () => {
      if (sourceFails) throw new Error('undecodable');
      return decoded;
    },
  });

  it.each([
    ['FFmpeg extracts the stream', decoder(false), 0, ['Extracting audio track', 'Extracting audio track', 'Decoding extracted audio', 'Audio ready for analysis'], true],
    ['FFmpeg fails on the first stream', decoder(true), 0, ['Extracting audio track', 'Extracting audio track', 'Falling back to source audio decode', 'Decoding source audio', 'Audio ready for analysis'], true],
    ['FFmpeg fails on another stream', decoder(true), 1, ['Extracting audio track', 'Extracting audio track', 'Falling back to source audio decode'], false],
    ['both decoders fail', decoder(true, true), 0, ['Extracting audio track', 'Extracting audio track', 'Falling back to source audio decode', 'Decoding source audio'], false],
  ])('%s', async (_name, using, index, messages, found) => {
    const seen: [number, string][] = [];
    const buffer = await extractClipAudioForAnalysis(using, makeMedia('m', 1, { blob: new Blob(['media']) }), index, (f, m) => seen.push([f, m]));
    expect(seen.map(([, m]) => m)).toEqual(messages);
    expect(seen[1]![0]).toBeCloseTo(0.44, 9);
    expect(buffer).toBe(found ? decoded : null);
  });

  it.each([
    ['a 25 s clip is sampled twice', 25, 'Analyzed 2 clip samples'],
    ['a 10 s clip is analysed whole', 10, 'Analyzed clip audio'],
  ])('%s', (_name, seconds, analysed) => {
    const seen: [number, string][] = [];
    recommendForSegment(noisy(seconds, 8000), fakeContext(8000).context, (f, m) => seen.push([f, m]));
    const at = seen.findIndex(([, m]) => m === analysed);
    expect(at).toBeGreaterThan(0);
    expect(seen[at]![0]).toBeCloseTo(0.92, 9);
    expect(seen.slice(at + 1).map(([, m]) => m)).toEqual(['Learning custom cleanup profile', 'Recommendation ready']);
  });
});
