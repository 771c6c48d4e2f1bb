import { afterEach, describe, expect, it, vi } from 'vitest';
import { NATIVE_PIECE_FRAMES, openNativeRangeDecoder } from './native-range-decoder';

/** A shell whose sound plug-in answers `open` for one stream of `channels`, and whose pieces hold each frame's number modulo a million (negated in the second channel). */
function shell(channels: number) {
  const calls: [string, Record<string, unknown>][] = [];
  const invoke = vi.fn(async (cmd: string, args: Record<string, unknown>) => {
    calls.push([cmd, args]);
    if (cmd === 'plugin:sound|open') return { session: 7, channels, sampleRate: 44100, duration: 1800, upload: 'vexmoor://localhost/sound/7/token' };
    return null;
  });
  const asked: string[] = [];
  vi.stubGlobal('fetch', async (url: string) => {
    asked.push(url.replace('vexmoor://localhost/sound/7/token', ''));
    const [first, frames] = url.split('/').slice(-3).map(Number) as [number, number];
    const data = new Float32Array(frames * channels);
    for (let i = 0; i < frames; i++) for (let c = 0; c < channels; c++) data[i * channels + c] = (c === 1 ? -1 : 1) * ((first + i) % 1_000_000);
    return new Response(data.buffer);
  });
  return { invoke, calls, asked };
}

afterEach(() => vi.unstubAllGlobals());

describe('the shell\'s range decoder', () => {
  it('opens a chosen file by its name, size and sample only, and nothing outside the shell or for a blob that is no file', async () => {
    const { invoke, calls } = shell(2);
    const file = new File([new Uint8Array(1000)], 'long.mp3');
    const decoder = await openNativeRangeDecoder(file, 1, invoke);
    expect(decoder?.channelCount).toBe(2);
    expect(calls[0]![0]).toBe('plugin:sound|open');
    expect(calls[0]![1]).toEqual({ file: { name: 'long.mp3', size: 1000, sample: expect.any(String) }, stream: 1 });
    decoder!.dispose();
    decoder!.dispose();
    expect(calls.filter(([cmd]) => cmd === 'plugin:sound|close')).toEqual([['plugin:sound|close', { session: 7 }]]);
    expect(await openNativeRangeDecoder(file, 0, null)).toBeNull();
    expect(await openNativeRangeDecoder(new Blob([new Uint8Array(10)]), 0, invoke)).toBeNull();
    const refusing = vi.fn(async () => Promise.reject(new Error('no chosen file matches long.mp3')));
    expect(await openNativeRangeDecoder(file, 0, refusing)).toBeNull();
  });

  it.each([
    ['a stretch longer than one request, asked in order and placed frame for frame', 2, 10, 2 * NATIVE_PIECE_FRAMES + 5],
    ['a mono stream into both channels', 1, 600, 1000],
    ['a stretch from before the stream\'s start, silent there', 2, -0.5, 48000],
  ])('%s', async (_name, channels, from, frames) => {
    const { invoke, asked } = shell(channels);
    const decoder = (await openNativeRangeDecoder(new File([new Uint8Array(10)], 'long.mp3'), 0, invoke))!;
    const into = [new Float32Array(frames), new Float32Array(frames)];
    expect(await decoder.decodeInto(from, into, 48000)).toBe(true);
    const first = Math.round(from * 48000);
    const lead = Math.max(0, -first);
    const expected: string[] = [];
    for (let done = lead; done < frames; done += NATIVE_PIECE_FRAMES) expected.push(`/piece/${first + done}/${Math.min(NATIVE_PIECE_FRAMES, frames - done)}/48000`);
    expect(asked).toEqual(expected);
    for (const i of [0, lead - 1, lead, NATIVE_PIECE_FRAMES, frames - 1].filter((i) => i >= 0 && i < frames)) {
      const value = i < lead ? 0 : (first + i) % 1_000_000;
      expect([i, into[0]![i], into[1]![i]! + 0]).toEqual([i, value, (channels === 1 ? value : -value) + 0]);
    }
  });
});
