import { describe, expect, it } from 'vitest';
import { encodeWav, getAudioMimeType, getWavEncoder } from './wav-encoder';

function buffer(channels: Float32Array[]) {
  return { numberOfChannels: channels.length, length: channels[0]!.length, getChannelData: (c: number) => channels[c]! };
}

async function bytesOf(blob: Blob): Promise<Uint8Array> {
  return new Uint8Array(await blob.arrayBuffer());
}

const ascii = (bytes: Uint8Array, from: number) => String.fromCharCode(...bytes.slice(from, from + 4));

describe('WAV files', () => {
  it('1 s of 24-bit stereo at 48 kHz: 288,044 bytes, byte rate 288,000, block align 6', async () => {
    const second = new Float32Array(48000);
    const bytes = await bytesOf(encodeWav(buffer([second, second]), { channels: 2, sampleRate: 48000, bitDepth: 24 }));
    const view = new DataView(bytes.buffer);
    expect(bytes.length).toBe(288044);
    expect([ascii(bytes, 0), ascii(bytes, 8), ascii(bytes, 12), ascii(bytes, 36)]).toEqual(['RIFF', 'WAVE', 'fmt ', 'data']);
    expect(view.getUint32(4, true)).toBe(288036);
    expect(view.getUint16(20, true)).toBe(1);
    expect(view.getUint16(22, true)).toBe(2);
    expect(view.getUint32(24, true)).toBe(48000);
    expect(view.getUint32(28, true)).toBe(288000);
    expect(view.getUint16(32, true)).toBe(6);
    expect(view.getUint16(34, true)).toBe(24);
    expect(view.getUint32(40, true)).toBe(288000);
  });

  it('16-bit samples are clamped and symmetric: 1.0 is FF 7F, −1.0 is 01 80, 1.5 clips to 32767', async () => {
    const bytes = await bytesOf(encodeWav(buffer([new Float32Array([1, -1, 1.5, -1.5, 0])]), { channels: 1, sampleRate: 48000, bitDepth: 16 }));
    expect([...bytes.slice(44)]).toEqual([0xff, 0x7f, 0x01, 0x80, 0xff, 0x7f, 0x01, 0x80, 0, 0]);
    const view = new DataView(bytes.buffer);
    expect(view.getUint16(32, true)).toBe(2);
    expect(view.getUint32(28, true)).toBe(96000);
  });

  it('24-bit 0.5 is round(4194303.5) = 00 00 40', () => {
    const bytes = getWavEncoder().encodeFullWav([new Float32Array([0.5])], 48000, 24);
    expect([...bytes.slice(44)]).toEqual([0x00, 0x00, 0x40]);
  });

  it('32-bit float keeps 1.5 and writes format tag 3', async () => {
    const bytes = await bytesOf(encodeWav(buffer([new Float32Array([1.5]), new Float32Array([-0.25])]), { channels: 2, sampleRate: 44100, bitDepth: 32 }));
    const view = new DataView(bytes.buffer);
    expect(bytes.length).toBe(52);
    expect(view.getUint16(20, true)).toBe(3);
    expect(view.getUint16(32, true)).toBe(8);
    expect(view.getUint32(24, true)).toBe(44100);
    expect(view.getFloat32(44, true)).toBe(1.5);
    expect(view.getFloat32(48, true)).toBe(-0.25);
  });

  it('a mono request of a stereo mix writes the left channel alone', async () => {
    const bytes = await bytesOf(encodeWav(buffer([new Float32Array([1]), new Float32Array([-1])]), { channels: 1, sampleRate: 48000, bitDepth: 16 }));
    expect([...bytes.slice(44)]).toEqual([0xff, 0x7f]);
  });

  it('names the MIME types', () => {
    expect(['mp3', 'wav', 'aac', 'flac', 'ogg', 'x'].map(getAudioMimeType)).toEqual(['audio/mpeg', 'audio/wav', 'audio/aac', 'audio/flac', 'audio/ogg', 'audio/mpeg']);
  });
});
