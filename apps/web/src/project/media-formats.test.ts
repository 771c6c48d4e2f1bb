import { describe, expect, it } from 'vitest';
import { detectMediaFormat, inferMediaType, isSupportedFormat, sniffMediaFormat } from './media-formats';

const bytes = (...parts: (string | number[])[]): Uint8Array<ArrayBuffer> =>
  Uint8Array.from(parts.flatMap((p) => (typeof p === 'string' ? [...p].map((c) => c.charCodeAt(0)) : p)));

describe('media formats', () => {
  it.each<[string, 'video' | 'audio' | 'image' | null]>([
    ['video/mp4; codecs="avc1.42E01E, mp4a.40.2"', 'video'],
    ['  video/webm  ', 'video'],
    ['VIDEO/MP4', 'video'],
    // The names different engines give the same formats.
    ['video/x-matroska', 'video'],
    ['video/matroska', 'video'],
    ['audio/wav', 'audio'],
    ['audio/x-wav', 'audio'],
    ['audio/wave', 'audio'],
    ['audio/vnd.wave', 'audio'],
    ['audio/mp4', 'audio'],
    ['audio/x-m4a', 'audio'],
    ['audio/x-flac', 'audio'],
    ['audio/webm', 'audio'],
    ['image/gif', 'image'],
    // Converted on import, not read as it is.
    ['video/x-msvideo', null],
    ['image/bmp', null],
    ['image/svg+xml', null],
    ['', null],
  ])('%j is %s', (mime, kind) => {
    expect(inferMediaType(mime)).toBe(kind);
    expect(isSupportedFormat(mime)).toBe(kind !== null);
  });

  it.each<[string, Uint8Array, string | null]>([
    ['WAV', bytes('RIFF', [0, 0, 0, 0], 'WAVEfmt '), 'WAV'],
    ['AVI', bytes('RIFF', [0, 0, 0, 0], 'AVI LIST'), 'AVI'],
    ['WebP', bytes('RIFF', [0, 0, 0, 0], 'WEBPVP8 '), 'WebP'],
    ['MP4', bytes([0, 0, 0, 0x20], 'ftypisom', [0, 0, 2, 0]), 'MP4'],
    ['M4A', bytes([0, 0, 0, 0x20], 'ftypM4A ', [0, 0, 2, 0]), 'M4A'],
    ['MOV by brand', bytes([0, 0, 0, 0x14], 'ftypqt  ', [0, 0, 2, 0]), 'MOV'],
    ['MOV without ftyp', bytes([0, 0, 0, 8], 'wide', [0, 0, 0, 0]), 'MOV'],
    ['WebM', bytes([0x1a, 0x45, 0xdf, 0xa3, 0x9f, 0x42, 0x82, 0x84], 'webm'), 'WebM'],
    ['Matroska', bytes([0x1a, 0x45, 0xdf, 0xa3, 0xa3, 0x42, 0x82, 0x88], 'matroska'), 'MKV'],
    ['MP3 with ID3', bytes('ID3', [4, 0, 0, 0, 0, 0, 0], [0xff, 0xfb, 0x90, 0x64]), 'MP3'],
    ['MP3 frame', bytes([0xff, 0xfb, 0x90, 0x64]), 'MP3'],
    ['ADTS AAC', bytes([0xff, 0xf1, 0x50, 0x80]), 'AAC'],
    ['AAC behind ID3', bytes('ID3', [4, 0, 0, 0, 0, 0, 0], [0xff, 0xf1, 0x50, 0x80]), 'AAC'],
    ['Ogg', bytes('OggS', [0, 2]), 'OGG'],
    ['FLAC', bytes('fLaC', [0, 0, 0, 0x22]), 'FLAC'],
    ['PNG', bytes([0x89], 'PNG', [13, 10, 26, 10]), 'PNG'],
    ['JPEG', bytes([0xff, 0xd8, 0xff, 0xe0]), 'JPEG'],
    ['GIF', bytes('GIF89a'), 'GIF'],
    ['text', bytes('This is a plain text file'), null],
    ['too short', bytes('RI'), null],
  ])('recognises %s by its bytes', (_name, head, label) => {
    expect(sniffMediaFormat(head)?.label ?? null).toBe(label);
  });

  it('takes the bytes over the type and the name, and the type and then the name only for bytes it does not know', async () => {
    const wav = new File([bytes('RIFF', [0, 0, 0, 0], 'WAVEfmt ')], 'take.mp4', { type: 'video/mp4' });
    expect((await detectMediaFormat(wav))?.mime).toBe('audio/wav');
    const unknown = (name: string, type: string) => new File(['????????????'], name, { type });
    expect((await detectMediaFormat(unknown('a.bin', 'audio/x-wav')))?.label).toBe('WAV');
    expect((await detectMediaFormat(unknown('song.m4a', '')))?.label).toBe('M4A');
    expect(await detectMediaFormat(unknown('notes.txt', 'text/plain'))).toBeNull();
  });
});
