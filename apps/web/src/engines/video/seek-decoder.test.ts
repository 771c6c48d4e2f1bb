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
 * A decoder as the engines behave: a delta frame needs the key frame since the last flush, output
 * waits for the flush (as WebKit's does), and frames are counted while open.
 */
function fakeDecoders(options: { failAt?: number } = {}) {
  const made: string[] = [];
  let open = 0;
  let peak = 0;
  const sample = (timestamp: number): Mediabunny.VideoSample => {
    open += 1;
    let closed = false;
    const s = {
      timestamp,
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
          made.push(`decode ${p.sequenceNumber}`);
          pending.push(p.timestamp);
        },
        async flush() {
          for (const t of pending.sort((a, b) => a - b)) {
            onSample(sample(t));
            peak = Math.max(peak, open);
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

describe('the seek decoder', () => {
  it('shows the frame at each time from the key frame before it, with one decoder for every seek', async () => {
    const { factory, made, open, peak } = fakeDecoders();
    const seeker = new SeekDecoder(factory, packets);
    // Time → the frame shown (its start) and the packets decoded for it.
    const seeks: Array<[number, number, number[]]> = [
      [2.9, 2.5, [0, 1, 2, 3]],
      [6.6, 6.5, [4, 5]],
      [1.5, 1.5, [0, 1, 2]],
      [4.7, 4.5, [4]],
      [3.5, 3.5, [0, 1]],
      [7.9, 6.5, [4, 5]],
    ];
    let decoders = 0;
    for (const [time, frame, decoded] of seeks) {
      made.length = 0;
      const shown = await seeker.sampleAt(time);
      expect(shown?.timestamp, `at ${time}`).toBe(frame);
      expect(made.filter((m) => m.startsWith('decode ')), `at ${time}`).toEqual(decoded.map((n) => `decode ${n}`));
      decoders += made.filter((m) => m === 'decoder').length;
      shown!.close();
      // Only the kept frame stays open.
      expect(open()).toBe(1);
    }
    expect(decoders).toBe(1);
    // Decoded frames are let go as they come: the kept one, the best so far and the newest at most.
    expect(peak()).toBeLessThanOrEqual(3);
    seeker.close();
    expect(open()).toBe(0);
  });

  it('answers the same frame again without decoding, and before the first frame with none', async () => {
    const { factory, made } = fakeDecoders();
    const seeker = new SeekDecoder(factory, packets);
    const first = await seeker.sampleAt(1.6);
    first!.close();
    made.length = 0;
    const again = await seeker.sampleAt(1.9);
    expect(again?.timestamp).toBe(1.5);
    expect(made).toEqual([]);
    // Asked afresh (a draw of it left nothing), it is decoded again.
    again!.close();
    expect((await seeker.sampleAt(1.9, true))?.timestamp).toBe(1.5);
    expect(made).toEqual(['decode 0', 'decode 1', 'decode 2']);
    expect(await seeker.sampleAt(0.2)).toBeNull();
  });

  it('reports a failed decode and opens a new decoder for the next seek', async () => {
    const { factory, made, open } = fakeDecoders({ failAt: 2 });
    const seeker = new SeekDecoder(factory, packets);
    await expect(seeker.sampleAt(1.5)).rejects.toThrow('decode failed');
    expect(open()).toBe(0);
    const shown = await seeker.sampleAt(1.5);
    expect(shown?.timestamp).toBe(1.5);
    expect(made.filter((m) => m === 'decoder' || m === 'close')).toEqual(['decoder', 'close', 'decoder']);
  });

  it('gives the key frame picture first where the exact frame takes a run of decodes', async () => {
    const { factory, made, open } = fakeDecoders();
    const seeker = new SeekDecoder(factory, packetSource(LONG));
    // In turn: the time, the key picture (null: ask for the exact frame at once) and the packets it decoded.
    const steps: Array<[number, number | null, number[]]> = [
      [6.9, 0.5, [0]],
      [2.7, null, []], // three frames past the key frame: the exact frame is as quick
      [8.6, null, []], // the key frame itself
      [9.6, null, []],
      [5.5, 0.5, [0]],
      [7.1, null, []], // on from the frame kept (5.5), which is nearer than the key frame
    ];
    for (const [time, key, decoded] of steps) {
      made.length = 0;
      const picture = await seeker.keyPictureAt(time);
      expect(picture?.timestamp ?? null, `at ${time}`).toBe(key);
      expect(made.filter((m) => m.startsWith('decode ')), `at ${time}`).toEqual(decoded.map((n) => `decode ${n}`));
      picture?.close();
      // The exact frame follows, from the key frame again; asked once more it is the one kept.
      const exact = await seeker.sampleAt(time);
      expect(exact?.timestamp).toBe(Math.floor(time - 0.5) + 0.5);
      exact!.close();
      expect(await seeker.keyPictureAt(time)).toBeNull();
    }
    (await seeker.sampleAt(8.7))!.close();
    made.length = 0;
    // The key frame's picture is kept: a seek to it decodes nothing.
    const key = await seeker.keyPictureAt(7.2);
    expect(key?.timestamp).toBe(0.5);
    key!.close();
    (await seeker.sampleAt(0.7))!.close();
    expect(made.filter((m) => m.startsWith('decode '))).toEqual(['decode 0']);
    seeker.close();
    expect(open()).toBe(0);
  });

  it('finds the decoder of the container library it keeps open', () => {
    expect(typeof (mediabunny.VideoSampleSink.prototype as unknown as Partial<DecoderFactory>)._createDecoder).toBe('function');
  });
});
