import { EncodedPacket } from 'mediabunny';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { AudioPacketEncoder, opusPacketSeconds } from './audio-packets';

const RATE = 48000;

/** An encoder like WebKitGTK's: one packet per 1024 samples, each stamped with its input's timestamp. */
class StampingEncoder {
  static failOnEncode = false;
  /** Holds every input without output, then fails a moment after its queue is full, never emptying it. */
  static stallThenFail = false;
  state = 'unconfigured';
  encodeQueueSize = 0;
  private pending = 0;
  private timestamp = 0;
  constructor(private readonly init: { output: (chunk: EncodedAudioChunk, meta?: EncodedAudioChunkMetadata) => void; error: (error: Error) => void }) {}
  configure() {
    this.state = 'configured';
  }
  encode(audio: { numberOfFrames: number; timestamp: number }) {
    if (StampingEncoder.failOnEncode) return this.init.error(new Error('encoder broke'));
    if (StampingEncoder.stallThenFail) {
      if (++this.encodeQueueSize === 4) setTimeout(() => this.init.error(new Error('encoder stopped')), 5);
      return;
    }
    this.timestamp = audio.timestamp;
    this.pending += audio.numberOfFrames;
    while (this.pending >= 1024) {
      this.pending -= 1024;
      this.emit();
    }
  }
  private emit() {
    const chunk = { type: 'key', timestamp: this.timestamp, duration: null, byteLength: 4, copyTo: (dest: Uint8Array) => dest.set([1, 2, 3, 4]) };
    this.init.output(chunk as unknown as EncodedAudioChunk, { decoderConfig: { codec: 'mp4a.40.2', sampleRate: RATE, numberOfChannels: 2 } });
  }
  async flush() {
    if (this.pending > 0) this.emit();
    this.pending = 0;
  }
  close() {
    this.state = 'closed';
  }
  addEventListener() {}
}

class FakeAudioData {
  numberOfFrames: number;
  timestamp: number;
  constructor(init: { numberOfFrames: number; timestamp: number }) {
    this.numberOfFrames = init.numberOfFrames;
    this.timestamp = init.timestamp;
  }
  close() {}
}

function buffer(seconds: number): AudioBuffer {
  const length = Math.round(seconds * RATE);
  return { numberOfChannels: 2, sampleRate: RATE, length, duration: seconds, copyFromChannel: (dest: Float32Array) => dest.fill(0.25) } as unknown as AudioBuffer;
}

function encoderInto(packets: { packet: EncodedPacket; meta?: EncodedAudioChunkMetadata }[]) {
  vi.stubGlobal('AudioData', FakeAudioData);
  return new AudioPacketEncoder({ EncodedPacket }, { codec: 'aac', bitrate: 128000, sampleRate: RATE, numberOfChannels: 2 }, async (packet, meta) => void packets.push({ packet, meta }), StampingEncoder as unknown as typeof AudioEncoder);
}

afterEach(() => {
  StampingEncoder.failOnEncode = false;
  StampingEncoder.stallThenFail = false;
  vi.unstubAllGlobals();
});

describe('audio packet encoder', () => {
  it('times every AAC packet from its first sample, across buffers, whatever the encoder stamps', async () => {
    const packets: { packet: EncodedPacket; meta?: EncodedAudioChunkMetadata }[] = [];
    const encoder = encoderInto(packets);
    await encoder.add(buffer(0.3));
    await encoder.add(buffer(0.2));
    await encoder.flush();
    // The whole mix comes out, followed by the silence that drains the encoder.
    expect(encoder.samplesEncoded).toBe(0.5 * RATE);
    expect(packets.length * 1024).toBeGreaterThanOrEqual(0.5 * RATE + 2048);
    packets.forEach(({ packet }, k) => {
      expect(packet.timestamp).toBeCloseTo((k * 1024) / RATE, 9);
      expect(packet.duration).toBeCloseTo(1024 / RATE, 9);
    });
    // The first packet carries a decoder configuration with a usable AudioSpecificConfig (AAC-LC, 48 kHz, stereo).
    expect([...new Uint8Array(packets[0]!.meta!.decoderConfig!.description as Uint8Array)]).toEqual([0x11, 0x90]);
  });

  it('reports the encoder\'s failure and refuses a mix of another format', async () => {
    const encoder = encoderInto([]);
    await expect(encoder.add({ ...buffer(0.1), numberOfChannels: 1 } as AudioBuffer)).rejects.toThrow('1 channels at 48000 Hz');
    StampingEncoder.failOnEncode = true;
    await expect(encoder.add(buffer(0.2))).rejects.toThrow('encoder broke');
    await expect(encoder.flush()).rejects.toThrow('encoder broke');
  });

  it('fails, rather than waits for ever, when the encoder fails with its queue full', async () => {
    StampingEncoder.stallThenFail = true;
    await expect(encoderInto([]).add(buffer(1))).rejects.toThrow('encoder stopped');
  });
});

describe('Opus packet length', () => {
  it.each([
    { name: 'CELT 20 ms, one frame', bytes: [0xfc], seconds: 0.02 },
    { name: 'CELT 2.5 ms, two frames', bytes: [(16 << 3) | 1], seconds: 0.005 },
    { name: 'SILK 60 ms, one frame', bytes: [3 << 3], seconds: 0.06 },
    { name: 'hybrid 10 ms, three frames (code 3)', bytes: [(12 << 3) | 3, 3], seconds: 0.03 },
    { name: 'code 3 without its count', bytes: [(31 << 3) | 3], seconds: null },
    { name: 'empty', bytes: [], seconds: null },
  ])('$name', ({ bytes, seconds }) => {
    const found = opusPacketSeconds(new Uint8Array(bytes));
    if (seconds === null) expect(found).toBeNull();
    else expect(found).toBeCloseTo(seconds, 9);
  });
});
