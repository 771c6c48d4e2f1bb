import { describe, expect, it } from 'vitest';
import { inferMediaType, isSupportedFormat } from './media-formats';

describe('media formats', () => {
  it.each<[string, 'video' | 'audio' | 'image' | null]>([
    ['video/mp4; codecs="avc1.42E01E, mp4a.40.2"', 'video'],
    ['  video/webm  ', 'video'],
    ['video/x-matroska', 'video'],
    ['VIDEO/MP4', null],
    ['audio/mpeg', 'audio'],
    ['audio/webm', 'audio'],
    ['image/gif', 'image'],
    ['audio/mp4', null],
    ['audio/x-m4a', null],
    ['audio/x-wav', null],
    ['video/x-msvideo', null],
    ['image/bmp', null],
    ['image/svg+xml', null],
    ['', null],
  ])('%j is %s', (mime, kind) => {
    expect(inferMediaType(mime)).toBe(kind);
    expect(isSupportedFormat(mime)).toBe(kind !== null);
  });
});
