import { describe, expect, it } from 'vitest';
import * as mediabunny from 'mediabunny';
import type * as Mediabunny from 'mediabunny';
import { SeekDecoder, type DecoderFactory, type PacketSource, type SampleDecoder } from './seek-decoder';

interface FakePacket {
  sequenceNumber: number;
  timestamp: number;
  type: 'key' | 'delta';
}

// A stream with reordered frames, in decode order: key 0, P 3, B 1, B 2 | key 4, P 6, B 5 (frames of 1 s).
const STREAM: FakePacket[] = [
  [0, 'key'], [3, 'delta'], [1, 'delta'], [2, 'delta'],
  [4, 'key'], [6, 'delta'], [5, 'delta'],
].map(([timestamp, type], sequenceNumber) => ({ sequenceNumber, timestamp: 0.5 + (timestamp as number), type: type as FakePacket['type'] }));

const packetSource = (stream: FakePacket[]): PacketSource =>
  ({
    getPacket: async (t: number) => [...stream].sort((a, b) => a.timestamp - b.timestamp).filter((p) => p.timestamp <= t).at(-1) ?? null,
    getKeyPacket: async (t: number) => stream.filter((p) => p.type === 'key' && p.timestamp <= t).at(-1) ?? null,
    getNextPacket: async (p: { sequenceNumber: number }) => stream[p.sequenceNumber + 1] ?? null,
  }) as unknown as PacketSource;
const packets = packetSource(STREAM);

// Frames in presentation order with a key frame every 8: key 0, P 1–7 | key 8, P 9.
const LONG: FakePacket[] = Array.from({ length: 10 }, (_, n) => ({ sequenceNumber: n, timestamp: 0.5 + n, type: n % 8 === 0 ? 'key' : 'delta' }));

/**
 * Decoders as the engines behave: a delta frame needs the key frame since the last flush, output
 * waits for the flush, all at its end or (`streams`) one by one while it runs (as WebKit's does), or,
 * `progressive`, comes as each packet is decoded (as Chromium's does for a stream without reordering); frames are counted while open, and each decode
 * is written down with the number of the decoder that made it.
 */
function fakeDecoders(options: { failAt?: number; progressive?: boolean; streams?: boolean } = {}) {
  const made: string[] = [];
  let open = 0;
  let peak = 0;
  let decoders = 0;
  const sample = (timestamp: number): Mediabunny.VideoSample => {
    open += 1;
    peak = Math.max(peak, open);
    let closed = false;
    const s = {
      timestamp,
      displayWidth: 1920,
      displayHeight: 1080,
      close: () => {
        if (!closed) open -= 1;
        closed = true;
      },
      clone: () => sample(timestamp),
    };
    return s as unknown as Mediabunny.VideoSample;
  };
  const factory: DecoderFactory = {
    async _createDecoder(onSample, onError): Promise<SampleDecoder> {
      const n = ++decoders;
      made.push('decoder');
      let pending: number[] = [];
      let keyed = false;
      return {
        decode(packet) {
          const p = packet as unknown as FakePacket;
          if (p.sequenceNumber === options.failAt) {
            options.failAt = undefined;
            onError(new Error('decode failed'));
            return;
          }
          if (p.type === 'key') keyed = true;
          if (!keyed) throw new Error('a key frame is required');
          made.push(n === 1 ? `decode ${p.sequenceNumber}` : `ahead ${p.sequenceNumber}`);
          if (options.progressive) queueMicrotask(() => onSample(sample(p.timestamp)));
          else pending.push(p.timestamp);
        },
        async flush() {
          await new Promise((r) => setTimeout(r, 0));
          for (const t of pending.sort((a, b) => a - b)) {
            onSample(sample(t));
            if (options.streams) await new Promise((r) => setTimeout(r, 0));
          }
          pending = [];
          keyed = false;
        },
        close() {
          made.push('close');
        },
      };
    },
  };
  return { factory, made, open: () => open, peak: () => peak };
}

const decodes = (made: string[], kind = 'decode') => made.filter((m) => m.startsWith(`${kind} `)).map((m) => Number(m.split(' ')[1]));

describe('the seek decoder', () => {
  it('shows the frame at each time from the key frame before it, keeping the frames of each run, with one decoder for every seek', async () => {
    const { factory, made, open } = fakeDecoders();
    const seeker = new SeekDecoder(factory, packets);
    // Time → the frame shown (its start) and the packets decoded for it: none where an earlier run kept it.
    const seeks: Array<[number, number, number[]]> = [
      [2.9, 2.5, [0, 1, 2, 3]],
      [6.6, 6.5, [4, 5]],
      [1.5, 1.5, []],
      [4.7, 4.5, []],
      [3.5, 3.5, []],
      [7.9, 6.5, []],
      [5.9, 5.5, [4, 5, 6]],
    ];
    for (const [time, frame, decoded] of seeks) {
      made.length = 0;
      const shown = await seeker.sampleAt(time);
      expect(shown?.timestamp, `at ${time}`).toBe(frame);
      expect(decodes(made), `at ${time}`).toEqual(decoded);
      expect(made.filter((m) => m === 'decoder' || m.startsWith('ahead')), `at ${time}`).toEqual(time === 2.9 ? ['decoder'] : []);
      shown!.close();
    }
    // Only the kept frames stay open: one of each frame decoded.
    expect(open()).toBe(7);
    seeker.close();
    expect(open()).toBe(0);
  });

  it('keeps a bounded number of frames, letting go of those farthest behind the playhead first', async () => {
    const { factory, made, open } = fakeDecoders();
    const seeker = new SeekDecoder(factory, packetSource(LONG), { keptFrames: 4 });
    (await seeker.sampleAt(7.5))!.close();
    // Frames 0.5–7.5 decoded; the four nearest 7.5 kept, all ahead of those behind.
    expect(open()).toBe(4);
    made.length = 0;
    for (const time of [7.5, 6.5, 4.5]) (await seeker.sampleAt(time))!.close();
    expect(decodes(made)).toEqual([]);
    (await seeker.sampleAt(3.5))!.close();
    expect(decodes(made)).toEqual([0, 1, 2, 3]);
    expect(open()).toBe(4);
    seeker.close();
    expect(open()).toBe(0);
  });

  it('answers the same frame again without decoding, afresh with a decode, and before the first frame with none', async () => {
    const { factory, made } = fakeDecoders();
    const seeker = new SeekDecoder(factory, packets);
    const first = await seeker.sampleAt(1.6);
    first!.close();
    made.length = 0;
    const again = await seeker.sampleAt(1.55);
    expect(again?.timestamp).toBe(1.5);
    expect(made).toEqual([]);
    // Asked afresh (a draw of it left nothing), it is decoded again.
    again!.close();
    expect((await seeker.sampleAt(1.55, true))?.timestamp).toBe(1.5);
    expect(made).toEqual(['decode 0', 'decode 1', 'decode 2']);
    expect(await seeker.sampleAt(0.2)).toBeNull();
  });

  it('reports a failed decode and opens a new decoder for the next seek', async () => {
    const { factory, made, open } = fakeDecoders({ failAt: 2 });
    const seeker = new SeekDecoder(factory, packets);
    await expect(seeker.sampleAt(1.5)).rejects.toThrow('decode failed');
    const shown = await seeker.sampleAt(1.5);
    expect(shown?.timestamp).toBe(1.5);
    expect(made.filter((m) => m === 'decoder' || m === 'close')).toEqual(['decoder', 'close', 'decoder']);
    shown!.close();
    seeker.close();
    expect(open()).toBe(0);
  });

  it('gives the key frame picture first where the exact frame takes a run of decodes and nothing kept is nearer', async () => {
    const { factory, made, open } = fakeDecoders();
    const seeker = new SeekDecoder(factory, packetSource(LONG));
    // In turn: the time, the key picture (null: ask for the exact frame at once) and the packets it decoded.
    const steps: Array<[number, number | null, number[]]> = [
      [6.9, 0.5, [0]],
      [2.7, null, []], // three frames past the key frame: the exact frame is as quick
      [8.6, null, []], // the key frame itself
      [9.6, null, []],
      [7.1, null, []], // kept from the first run
    ];
    for (const [time, key, decoded] of steps) {
      made.length = 0;
      const picture = await seeker.keyPictureAt(time);
      expect(picture?.timestamp ?? null, `at ${time}`).toBe(key);
      expect(decodes(made), `at ${time}`).toEqual(decoded);
      picture?.close();
      const exact = await seeker.sampleAt(time);
      expect(exact?.timestamp).toBe(Math.floor(time - 0.5) + 0.5);
      exact!.close();
      expect(await seeker.keyPictureAt(time)).toBeNull();
    }
    seeker.close();
    // A kept key frame is the picture shown already: none is given again.
    const later = new SeekDecoder(factory, packetSource(LONG), { keptFrames: 2 });
    (await later.sampleAt(0.5))!.close();
    expect(await later.keyPictureAt(7.2)).toBeNull();
    later.close();
    expect(open()).toBe(0);
  });

  // Frames in presentation order with a key frame every 8: three groups and a bit.
  const DRAG: FakePacket[] = Array.from({ length: 26 }, (_, n) => ({ sequenceNumber: n, timestamp: 0.5 + n, type: n % 8 === 0 ? 'key' : 'delta' }));

  it.each([
    ['frames as they are decoded', true, false],
    ['frames one by one during a flush', false, true],
    ['frames all at the end of a flush', false, false],
  ])('runs ahead of a drag onwards, each packet decoded once ahead, for an engine that gives %s', async (_, progressive, streams) => {
    const { factory, made, open } = fakeDecoders({ progressive, streams });
    const seeker = new SeekDecoder(factory, packetSource(DRAG));
    const times = Array.from({ length: 20 }, (_, i) => 0.6 + i);
    for (const time of times) {
      const shown = await seeker.sampleAt(time);
      expect(shown?.timestamp, `at ${time}`).toBe(Math.floor(time - 0.5) + 0.5);
      shown!.close();
    }
    // The run ahead decodes the groups the drag went through, and the one it is in, once each.
    await seeker.aheadSettled();
    const ahead = decodes(made, 'ahead');
    expect(new Set(ahead).size).toBe(ahead.length);
    expect(ahead).toEqual(DRAG.map((p) => p.sequenceNumber));
    if (progressive) {
      // The drag's seeks after the first two are served by the run ahead: the exact decodes are those of the first two.
      expect(decodes(made)).toEqual([0, 0, 1]);
    }
    seeker.close();
    expect(open()).toBe(0);
  });

  it('finds the decoder of the container library it keeps open', () => {
    expect(typeof (mediabunny.VideoSampleSink.prototype as unknown as Partial<DecoderFactory>)._createDecoder).toBe('function');
  });
});
