import { describe, expect, it, vi } from 'vitest';
import { MediaImportService, transcodedName } from './media-import-service';
import { decodeFlags, type MediaBunnyEngine } from './mediabunny-engine';
import type { FFmpegFallback } from './ffmpeg/ffmpeg-fallback';
import type { MediaMetadata } from '@/project/types';

const probe = (over: Partial<MediaMetadata> = {}): MediaMetadata => ({
  duration: 3,
  width: 64,
  height: 36,
  frameRate: 30,
  codec: 'avc',
  sampleRate: 48000,
  channels: 2,
  fileSize: 4,
  mimeType: 'video/mp4',
  hasVideo: true,
  hasAudio: true,
  rotation: 0,
  canDecode: true,
  videoBitrate: 0,
  audioTrackCount: 1,
  ...over,
});

function setup(options: { metadata?: MediaMetadata; extract?: () => Promise<MediaMetadata>; transcode?: () => Promise<Blob>; streams?: number | Error } = {}) {
  const engine = {
    initialize: vi.fn(async () => undefined),
    isAvailable: () => true,
    validateFormat: vi.fn(async (f: File) => ({ supported: true, format: f.type })),
    extractMetadata: vi.fn(options.extract ?? (async () => options.metadata ?? probe())),
    generateThumbnails: vi.fn(async () => [{ timestamp: 0, canvas: {} as OffscreenCanvas, dataUrl: 'blob:still' }]),
    generateWaveform: vi.fn(async () => ({ peaks: new Float32Array(3), rms: new Float32Array(3), sampleRate: 100, samplesPerSecond: 100, duration: 0.03 })),
    forgetInput: vi.fn(),
    checkMediaData: vi.fn(async (): Promise<{ damaged: boolean; readableDuration: number | null }> => ({ damaged: false, readableDuration: null })),
    findPictureDamage: vi.fn(async (): Promise<number | null> => null),
  };
  const streams = options.streams ?? 1;
  const ffmpeg = {
    transcodeToCompatible: vi.fn(options.transcode ?? (async () => new Blob(['converted']))),
    probeAudioStreams: vi.fn(async () => {
      if (streams instanceof Error) throw streams;
      return { audioStreamCount: streams, streams: [] };
    }),
  };
  const service = new MediaImportService(engine as unknown as MediaBunnyEngine, ffmpeg as unknown as FFmpegFallback);
  return { service, engine, ffmpeg };
}

const file = (name: string, type: string) => new File(['data'], name, { type });
/** The first bytes of a WAV file, typed as the browser types it. */
const wavFile = (name: string, type: string) => new File([new TextEncoder().encode('RIFF\0\0\0\0WAVEfmt ')], name, { type });

describe('MediaImportService', () => {
  it('reports an unsupported file whose transcode cannot run, naming the type and the FFmpeg failure', async () => {
    const { service } = setup({ transcode: async () => Promise.reject(new Error('Failed to load FFmpeg.wasm: no core')) });
    const result = await service.importMedia(file('clip.avi', 'video/x-msvideo'));
    expect(result).toEqual({
      success: false,
      error: 'This AVI file could not be converted for the editor. It may be damaged, or use a codec the converter lacks.',
      warnings: ['FFmpeg fallback also failed: Failed to load FFmpeg.wasm: no core'],
    });
    const unknown = await service.importMedia(file('notes.txt', 'text/plain'), { useFallback: false });
    expect(unknown).toEqual({
      success: false,
      error: 'Unsupported format: text/plain. Supported formats: MP4, MOV, M4A, MKV, WebM, AVI, MP3, WAV, AAC, OGG, FLAC, JPEG, PNG, WebP, GIF',
    });
  });

  it.each([
    ['Chromium', 'audio/wav'],
    ['WebKit', 'audio/x-wav'],
    ['no engine', ''],
    ['a wrong hint', 'video/mp4'],
  ])('imports a WAV as %s types it (%j) directly, as audio typed audio/wav', async (_engine, type) => {
    const { service, engine, ffmpeg } = setup({ metadata: probe({ hasVideo: false, width: 0, height: 0, frameRate: 0, codec: 'pcm-s16', sampleRate: 8000, channels: 1 }) });
    const result = await service.importMedia(wavFile('take.wav', type));
    expect(result.success).toBe(true);
    expect(result.warnings).toBeUndefined();
    expect(ffmpeg.transcodeToCompatible).not.toHaveBeenCalled();
    expect(result.media).toMatchObject({ type: 'audio', name: 'take.wav', metadata: { sampleRate: 8000, channels: 1 } });
    expect(result.media?.blob.type).toBe('audio/wav');
    expect(engine.extractMetadata).toHaveBeenCalledWith(expect.objectContaining({ type: 'audio/wav' }));
  });

  it('imports a container that holds sound only as audio, and one with a picture as video', async () => {
    const sound = setup({ metadata: probe({ hasVideo: false, width: 0, height: 0 }) });
    expect((await sound.service.importMedia(file('song.m4a', 'audio/x-m4a'))).media?.type).toBe('audio');
    expect((await sound.service.importMedia(file('song.mp4', 'video/mp4'))).media?.type).toBe('audio');
    expect((await setup().service.importMedia(file('clip.m4a', 'audio/mp4'))).media?.type).toBe('video');
  });

  it('decodes a file whose picture or sound decodes', () => {
    expect(decodeFlags(false, true)).toEqual({ canDecode: true, canDecodeVideo: false, canDecodeAudio: true });
    expect(decodeFlags(true, false)).toEqual({ canDecode: true, canDecodeVideo: true, canDecodeAudio: false });
    expect(decodeFlags(false, false)).toEqual({ canDecode: false, canDecodeVideo: false, canDecodeAudio: false });
    expect(decodeFlags(null, true)).toEqual({ canDecode: true, canDecodeAudio: true });
    expect(decodeFlags(false, null)).toEqual({ canDecode: false, canDecodeVideo: false });
  });

  it.each([
    ['an HEVC picture beside AAC sound', { codec: 'hevc', ...decodeFlags(false, true) }],
    ['an H.264 picture beside sound that does not decode', { codec: 'avc1', ...decodeFlags(true, false) }],
  ])('converts %s by its track flag, keeping the source sample rate', async (_case, flags) => {
    const { service, ffmpeg } = setup({ metadata: probe(flags) });
    const result = await service.importMedia(file('hevc.mp4', 'video/mp4'));
    expect(result.warnings).toEqual(['File was transcoded using FFmpeg fallback']);
    expect(ffmpeg.transcodeToCompatible).toHaveBeenCalledWith(
      expect.anything(),
      undefined,
      expect.objectContaining({ format: 'mp4', videoCodec: 'libx264', audioCodec: 'aac', pixelFormat: 'yuv420p' }),
    );
    const settings = (ffmpeg.transcodeToCompatible.mock.calls as unknown as unknown[][])[0]?.[2];
    expect(settings).not.toHaveProperty('sampleRate');
  });

  it('imports an undecodable file unchanged, with the codec warning, when its transcode fails', async () => {
    const { service, engine, ffmpeg } = setup({ metadata: probe({ canDecode: false }), transcode: async () => Promise.reject(new Error('crash')) });
    vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    const f = file('clip.mp4', 'video/mp4');
    const result = await service.importMedia(f);
    expect(ffmpeg.transcodeToCompatible).toHaveBeenCalledWith(f, undefined, expect.objectContaining({ format: 'mp4', videoCodec: 'libx264', audioCodec: 'aac', videoBitrate: '5M', audioBitrate: '192k' }));
    expect(result.success).toBe(true);
    expect(result.media?.blob).toBe(f);
    expect(result.warnings).toEqual(['Codec may not be fully supported. Playback might be limited.']);
    expect(engine.generateThumbnails).toHaveBeenCalledWith(f, 5, 320);
    expect(result.media?.waveformData?.peaks).toHaveLength(3);
  });

  it('transcodes a QuickTime file the player cannot play to MP4 and names the copy .mp4', async () => {
    const { service } = setup();
    vi.spyOn(service, 'canBrowserPlay').mockResolvedValue(false);
    const result = await service.importMedia(file('phone.mov', 'video/quicktime'));
    expect(result.warnings).toEqual(['File was transcoded using FFmpeg fallback']);
    expect(result.media).toMatchObject({ name: 'phone.mov', type: 'video' });
    expect(result.media?.blob).toMatchObject({ name: 'phone.mp4', type: 'video/mp4' });
  });

  it.each([
    [3, 3],
    [1, 1],
    [new Error('no core'), 1],
  ])('asks the stream probe (%s streams) only when the container gave no count: %i', async (streams, count) => {
    const { service, ffmpeg } = setup({ streams, metadata: probe({ audioTrackCount: undefined }) });
    const result = await service.importMedia(file('multi.mkv', 'video/x-matroska'));
    expect(result.media?.metadata.audioTrackCount).toBe(count);
    const counted = setup({ streams, metadata: probe({ audioTrackCount: 2 }) });
    expect((await counted.service.importMedia(file('multi.mkv', 'video/x-matroska'))).media?.metadata.audioTrackCount).toBe(2);
    expect(counted.ffmpeg.probeAudioStreams).not.toHaveBeenCalled();
    expect(ffmpeg.probeAudioStreams).toHaveBeenCalledTimes(1);
  });

  it('refuses what holds neither picture nor sound, and an empty file, without touching FFmpeg for the empty one', async () => {
    const nothing = setup({ metadata: probe({ hasVideo: false, hasAudio: false, width: 0, height: 0 }), transcode: async () => Promise.reject(new Error('moov atom not found')) });
    expect(await nothing.service.importMedia(file('cut.mp4', 'video/mp4'))).toEqual({
      success: false,
      error: 'This file holds no picture and no sound that the editor can read. It may be damaged or not a media file.',
      warnings: ['FFmpeg fallback also failed: moov atom not found'],
    });
    const zeroImage = setup({ metadata: probe({ hasVideo: false, hasAudio: false, width: 0, height: 0 }) });
    expect((await zeroImage.service.importMedia(file('x.png', 'image/png'), { useFallback: false })).success).toBe(false);
    const empty = setup();
    expect(await empty.service.importMedia(new File([], 'e.mp4', { type: 'video/mp4' }))).toEqual({ success: false, error: 'This file is empty.' });
    expect(empty.ffmpeg.transcodeToCompatible).not.toHaveBeenCalled();
  });

  it('imports a file with cut-short media data at its readable length with a warning, and refuses one with none', async () => {
    const { service, engine } = setup();
    engine.checkMediaData.mockResolvedValueOnce({ damaged: true, readableDuration: 1.2 });
    engine.generateWaveform.mockResolvedValueOnce({ peaks: new Float32Array(300), rms: new Float32Array(300), sampleRate: 100, samplesPerSecond: 100, duration: 3 });
    const cut = await service.importMedia(file('cut.mp4', 'video/mp4'));
    expect(cut.success).toBe(true);
    expect(cut.media?.metadata.duration).toBe(1.2);
    expect(cut.media?.waveformData).toMatchObject({ peaks: { length: 120 }, rms: { length: 120 }, duration: 1.2 });
    expect(cut.warnings).toEqual(['The file is damaged: its media data end after 1.2 s of the 3.0 s its header announces. Only the readable part was imported.']);
    engine.checkMediaData.mockResolvedValueOnce({ damaged: true, readableDuration: 0 });
    expect((await service.importMedia(file('cut.mp4', 'video/mp4'))).success).toBe(false);
  });

  it('gives up a step that hangs after the time limit, as a warning; a hanging probe refuses the file', async () => {
    vi.useFakeTimers();
    try {
      const { service, engine } = setup();
      engine.generateThumbnails.mockImplementationOnce(() => new Promise(() => undefined));
      const pending = service.importMedia(file('slow.mp4', 'video/mp4'), { stepTimeLimitMs: 1000 });
      await vi.advanceTimersByTimeAsync(1000);
      const result = await pending;
      expect(result.success).toBe(true);
      expect(result.warnings).toEqual(['Making the stills took too long and was skipped; the file may be damaged.']);
      engine.extractMetadata.mockImplementationOnce(() => new Promise(() => undefined));
      const stuck = service.importMedia(file('slow.mp4', 'video/mp4'), { stepTimeLimitMs: 1000 });
      await vi.advanceTimersByTimeAsync(1000);
      expect(await stuck).toEqual({ success: false, error: 'Reading this file took too long. It may be damaged.' });
      // A long file takes longer to read: 3 MiB get three seconds more before the probe is given up.
      engine.extractMetadata.mockImplementationOnce(() => new Promise(() => undefined));
      const long = new File([new Uint8Array(3 * 1024 * 1024)], 'long.mp4', { type: 'video/mp4' });
      let settled = false;
      const slow = service.importMedia(long, { stepTimeLimitMs: 1000 }).finally(() => (settled = true));
      await vi.advanceTimersByTimeAsync(3900);
      expect(settled).toBe(false);
      await vi.advanceTimersByTimeAsync(200);
      expect(await slow).toEqual({ success: false, error: 'Reading this file took too long. It may be damaged.' });
    } finally {
      vi.useRealTimers();
    }
  });

  it('turns failures of stills and waveform into warnings in words, never the decoder\'s message', async () => {
    const { service, engine } = setup();
    vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    engine.generateThumbnails.mockRejectedValueOnce(new Error('Decoder error. (Unable to determine size of bitstream buffer.)'));
    engine.generateWaveform.mockRejectedValueOnce(new Error('Cannot decode audio track: Decode error'));
    const result = await service.importMedia(file('clip.webm', 'video/webm'));
    expect(result.success).toBe(true);
    expect(result.warnings).toEqual([
      'No still of the picture could be made: this browser could not decode it.',
      'The waveform could not be drawn: the sound could not be decoded in this browser.',
    ]);
    // Where the picture stops decoding, the warning says when, and the stills come from the part before.
    engine.generateThumbnails.mockRejectedValueOnce(new Error('Decoder error.'));
    engine.findPictureDamage.mockResolvedValueOnce(125.4);
    const damaged = await service.importMedia(file('clip.webm', 'video/webm'));
    expect(damaged.warnings).toEqual(['The picture is damaged after 2:05; the rest may not play.']);
    expect(engine.generateThumbnails).toHaveBeenLastCalledWith(expect.anything(), 5, 320, 125.4);
    expect(damaged.media?.thumbnails).toHaveLength(1);
    const quick = await service.importMedia(file('clip.webm', 'video/webm'), { quickMode: true });
    expect(quick.media?.thumbnails).toEqual([]);
    expect(quick.media?.waveformData).toBeNull();
    expect(quick.media?.metadata.duration).toBe(3);
  });

  it('reports both failures when the probe and the transcode fail', async () => {
    const { service } = setup({ extract: async () => Promise.reject(new Error('bad header')), transcode: async () => Promise.reject(new Error('exited with code 1')) });
    expect(await service.importMedia(file('x.webm', 'video/webm'))).toEqual({
      success: false,
      error: 'Import failed: bad header',
      warnings: ['FFmpeg fallback also failed: exited with code 1'],
    });
    expect(await service.importMedia(file('x.webm', 'video/webm'), { useFallback: false })).toEqual({ success: false, error: 'Import failed: bad header' });
  });

  it('imports several files in order with progress', async () => {
    const { service } = setup();
    const progress: unknown[] = [];
    await service.importMultiple([file('a.mp4', 'video/mp4'), file('b.wav', 'audio/wav')], {}, (...args) => progress.push(args));
    expect(progress).toEqual([[0, 2, 'a.mp4'], [1, 2, 'b.wav'], [2, 2, 'Complete']]);
  });

  it.each([
    ['clip.avi', 'webm', 'clip.webm'],
    ['my.clip.mov', 'mp4', 'my.clip.mp4'],
    ['noext', 'webm', 'noext'],
  ])('names the transcoded copy of %s (%s) %s', (name, format, expected) => {
    expect(transcodedName(name, format)).toBe(expected);
  });
});
