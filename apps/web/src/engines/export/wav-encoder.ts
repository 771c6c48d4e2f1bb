/**
 * WAV writing: a 44-byte RIFF header (no "fact" chunk, no format extension) followed by interleaved
 * samples, little-endian. 16- and 24-bit integer samples are clamped to [−1, 1] and scaled
 * symmetrically (−1 gives −32767, never −32768); 32-bit float samples are written as they are.
 */
import type { AudioExportSettings } from './export-types';

export const WAV_HEADER_BYTES = 44;
const PCM_INTEGER = 1;
const PCM_FLOAT = 3;

function writeAscii(view: DataView, offset: number, text: string): void {
  for (let i = 0; i < text.length; i++) view.setUint8(offset + i, text.charCodeAt(i));
}

function writeHeader(bytes: Uint8Array, formatTag: number, channels: number, sampleRate: number, bitsPerSample: number, frames: number): void {
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const blockAlign = channels * (bitsPerSample / 8);
  const dataSize = frames * blockAlign;
  writeAscii(view, 0, 'RIFF');
  view.setUint32(4, 36 + dataSize, true);
  writeAscii(view, 8, 'WAVE');
  writeAscii(view, 12, 'fmt ');
  view.setUint32(16, 16, true);
  view.setUint16(20, formatTag, true);
  view.setUint16(22, channels, true);
  view.setUint32(24, sampleRate, true);
  view.setUint32(28, sampleRate * blockAlign, true);
  view.setUint16(32, blockAlign, true);
  view.setUint16(34, bitsPerSample, true);
  writeAscii(view, 36, 'data');
  view.setUint32(40, dataSize, true);
}

/** The sample clamped to [−1, 1], scaled by `scale` and rounded, halves upwards. */
function quantise(sample: number, scale: number): number {
  const clamped = sample > 1 ? 1 : sample < -1 ? -1 : Number.isNaN(sample) ? 0 : sample;
  return Math.round(clamped * scale);
}

function put16(bytes: Uint8Array, at: number, sample: number): void {
  const value = quantise(sample, 32767);
  bytes[at] = value & 0xff;
  bytes[at + 1] = (value >> 8) & 0xff;
}

function put24(bytes: Uint8Array, at: number, sample: number): void {
  const value = quantise(sample, 8388607);
  bytes[at] = value & 0xff;
  bytes[at + 1] = (value >> 8) & 0xff;
  bytes[at + 2] = (value >> 16) & 0xff;
}

/** The integer writers; one instance through `getWavEncoder`. */
export class WavEncoder {
  writeWavHeader(bytes: Uint8Array, channels: number, sampleRate: number, bitDepth: 16 | 24, framesPerChannel: number): void {
    writeHeader(bytes, PCM_INTEGER, channels, sampleRate, bitDepth, framesPerChannel);
  }

  encodeWav16Mono(samples: Float32Array, bytes: Uint8Array, offset: number): void {
    for (let i = 0; i < samples.length; i++) put16(bytes, offset + i * 2, samples[i]!);
  }

  encodeWav16Stereo(left: Float32Array, right: Float32Array, bytes: Uint8Array, offset: number): void {
    for (let i = 0; i < left.length; i++) {
      put16(bytes, offset + i * 4, left[i]!);
      put16(bytes, offset + i * 4 + 2, right[i] ?? 0);
    }
  }

  encodeWav24Mono(samples: Float32Array, bytes: Uint8Array, offset: number): void {
    for (let i = 0; i < samples.length; i++) put24(bytes, offset + i * 3, samples[i]!);
  }

  encodeWav24Stereo(left: Float32Array, right: Float32Array, bytes: Uint8Array, offset: number): void {
    for (let i = 0; i < left.length; i++) {
      put24(bytes, offset + i * 6, left[i]!);
      put24(bytes, offset + i * 6 + 3, right[i] ?? 0);
    }
  }

  /** A whole file of one or two channels at 16 or 24 bits, in one allocation of its final size. */
  encodeFullWav(channelData: readonly Float32Array[], sampleRate: number, bitDepth: 16 | 24 = 16): Uint8Array<ArrayBuffer> {
    const channels = channelData.length;
    const frames = channelData[0]?.length ?? 0;
    const bytesPerSample = bitDepth / 8;
    const bytes = new Uint8Array(WAV_HEADER_BYTES + frames * channels * bytesPerSample);
    this.writeWavHeader(bytes, channels, sampleRate, bitDepth, frames);
    const [left, right] = channelData;
    if (!left) return bytes;
    if (channels === 1) {
      if (bitDepth === 16) this.encodeWav16Mono(left, bytes, WAV_HEADER_BYTES);
      else this.encodeWav24Mono(left, bytes, WAV_HEADER_BYTES);
    } else if (bitDepth === 16) this.encodeWav16Stereo(left, right!, bytes, WAV_HEADER_BYTES);
    else this.encodeWav24Stereo(left, right!, bytes, WAV_HEADER_BYTES);
    return bytes;
  }
}

let wavEncoder: WavEncoder | null = null;

export function getWavEncoder(): WavEncoder {
  wavEncoder ??= new WavEncoder();
  return wavEncoder;
}

/** What the writers read of an audio buffer. */
export interface PcmSource {
  numberOfChannels: number;
  length: number;
  getChannelData(channel: number): Float32Array;
}

/** 32-bit float samples of any channel count, unclamped, format tag 3. */
export function encodeWav32Float(buffer: PcmSource, channels: number, sampleRate: number): Blob {
  const frames = buffer.length;
  const bytes = new Uint8Array(WAV_HEADER_BYTES + frames * channels * 4);
  writeHeader(bytes, PCM_FLOAT, channels, sampleRate, 32, frames);
  const view = new DataView(bytes.buffer);
  const data = Array.from({ length: channels }, (_, c) => buffer.getChannelData(c));
  let at = WAV_HEADER_BYTES;
  for (let i = 0; i < frames; i++) {
    for (let c = 0; c < channels; c++) {
      view.setFloat32(at, data[c]![i]!, true);
      at += 4;
    }
  }
  return new Blob([bytes], { type: 'audio/wav' });
}

/**
 * The first min(buffer channels, requested channels) channels (a mono request of a stereo mix
 * writes the left channel alone), with the requested sample rate in the header.
 */
export function encodeWav(buffer: PcmSource, settings: Pick<AudioExportSettings, 'channels' | 'sampleRate' | 'bitDepth'>): Blob {
  const channels = Math.max(1, Math.min(buffer.numberOfChannels, settings.channels));
  if (settings.bitDepth === 32) return encodeWav32Float(buffer, channels, settings.sampleRate);
  const channelData = Array.from({ length: channels }, (_, c) => buffer.getChannelData(c));
  const bytes = getWavEncoder().encodeFullWav(channelData, settings.sampleRate, settings.bitDepth === 24 ? 24 : 16);
  return new Blob([bytes], { type: 'audio/wav' });
}

export function getAudioMimeType(format: string): string {
  switch (format) {
    case 'wav':
      return 'audio/wav';
    case 'aac':
      return 'audio/aac';
    case 'flac':
      return 'audio/flac';
    case 'ogg':
      return 'audio/ogg';
    default:
      return 'audio/mpeg';
  }
}
