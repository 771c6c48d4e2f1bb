import { describe, expect, it } from 'vitest';
import { createDefaultProject } from '@/project/factory';
import type { Project } from '@/project/types';
import { calculateExportDuration, encoderInWords, mergeVideoSettings, planExport, planVideoExport, qualityBitrateKbps, totalFrameCount } from './export-plan';
import type { EncoderCapabilities } from './capabilities';
import type { ExportSettingsInput } from './export-types';
import { estimateEngineExportTime, estimateFileSize, getEnginePresets } from './engine-presets';
import { candidateBitrates, findSupportedAudioCodec, type AudioCodecQuery } from './audio-codec';

describe('what an export writes on an engine', () => {
  const caps = (video: string[], audio: string[], extra: Partial<EncoderCapabilities> = {}): EncoderCapabilities => ({
    engine: 'webview',
    video: { mp4: video.filter((c) => c !== 'prores'), mov: video, webm: video.filter((c) => c === 'vp9' || c === 'av1') },
    audio: { mp4: audio, mov: audio, webm: audio.filter((c) => c === 'opus') },
    ...extra,
  });
  // What headless Chromium encodes here, what WebKitGTK's GStreamer does, and a native encoder.
  const CHROMIUM = caps(['h264', 'vp9', 'av1'], ['mp3', 'wav', 'opus']);
  const WEBKIT = caps(['h264', 'h265', 'vp9', 'av1'], ['aac', 'mp3', 'wav', 'opus']);
  const NATIVE = caps(['h264', 'h265', 'prores', 'vp9', 'av1'], ['aac', 'mp3', 'wav', 'opus'], { engine: 'native' });
  const SMALL_AV1 = caps(['h264', 'av1'], ['opus'], { largest: { av1: { width: 1920, height: 1080 } } });

  it.each([
    ['a long 4K60 H.264 keeps its size and rate', { width: 3840, height: 2160, frameRate: 60 }, CHROMIUM, { codec: 'h264', width: 3840, height: 2160, frameRate: 60 }, ['audio']],
    ['H.265 at 4K where it is encoded', { codec: 'h265', width: 3840, height: 2160, format: 'mov' }, WEBKIT, { codec: 'h265', format: 'mov', width: 3840 }, []],
    ['H.265 where it is not: H.264, said', { codec: 'h265', width: 3840, height: 2160 }, CHROMIUM, { codec: 'h264', width: 3840 }, ['codec', 'audio']],
    ['H.264 in WebM: VP9, said', { codec: 'h264', format: 'webm' }, WEBKIT, { codec: 'vp9', format: 'webm', audioSettings: expect.objectContaining({ format: 'opus' }) }, ['codec', 'audio']],
    ['ProRes without a ProRes encoder: H.264 at 25,000 kbit/s in MOV', { codec: 'prores', format: 'mov', bitrate: 880000, quality: 100 }, WEBKIT, { codec: 'h264', format: 'mov', bitrate: 25000, quality: 95 }, ['codec']],
    ['ProRes with one', { codec: 'prores', format: 'mov', bitrate: 880000 }, NATIVE, { codec: 'prores', format: 'mov', bitrate: 880000 }, []],
    ['AV1 above the largest size it encodes', { codec: 'av1', width: 3840, height: 2160 }, SMALL_AV1, { codec: 'av1', width: 1920, height: 1080 }, ['size', 'audio']],
    ['odd size within the limits', { width: 1279, height: 719 }, WEBKIT, { width: 1279, height: 719 }, []],
    ['24-bit WAV sound in MP4: 16 bits', { audioSettings: { format: 'wav', bitDepth: 24 } }, WEBKIT, { audioSettings: expect.objectContaining({ format: 'wav', bitDepth: 16 }) }, ['audio']],
    ['24-bit WAV sound in MOV', { format: 'mov', audioSettings: { format: 'wav', bitDepth: 24 } }, WEBKIT, { audioSettings: expect.objectContaining({ format: 'wav', bitDepth: 24 }) }, []],
    ['MP3 sound where it is encoded', { audioSettings: { format: 'mp3' } }, CHROMIUM, { audioSettings: expect.objectContaining({ format: 'mp3' }) }, []],
  ] as const)('%s', (_, input, capabilities, expected, changed) => {
    const plan = planExport(input as ExportSettingsInput, capabilities);
    expect(plan.settings).toMatchObject(expected);
    expect(plan.changes.map((change) => change.field)).toEqual(changed);
    // Planning what a plan writes changes nothing more: the engine plans the runner's settings again.
    expect(planExport(plan.settings, capabilities).settings).toEqual(plan.settings);
  });

  it('says why in words', () => {
    expect(planExport({ codec: 'h265' }, CHROMIUM).changes.map((c) => c.text)).toEqual([
      'H.265 (HEVC) cannot be encoded here: written as H.264',
      'AAC sound cannot be encoded here: the sound is written as Opus',
    ]);
    expect(planExport({ codec: 'h264', format: 'webm' }, WEBKIT).changes.map((c) => c.text)).toEqual(['WebM cannot carry H.264: written as VP9', 'WebM carries Opus sound: the sound is written as Opus']);
  });

  it('names the encoder that writes the picture: the shell\'s FFmpeg one where it writes the pair, else the web view\'s', () => {
    // The shell's own encoders write H.264 and VP9 with Opus; its web view adds H.265 (and AAC).
    const SHELL: EncoderCapabilities = { ...WEBKIT, engine: 'native', native: caps(['h264', 'vp9'], ['mp3', 'opus']) };
    const words = (input: ExportSettingsInput, capabilities: EncoderCapabilities) => encoderInWords(planExport(input, capabilities).settings, capabilities);
    expect(words({ codec: 'h264', format: 'mp4', audioSettings: { format: 'mp3' } }, SHELL)).toBe('H.264 in software with FFmpeg (libx264)');
    expect(words({ codec: 'vp9', format: 'webm' }, SHELL)).toBe('VP9 in software with FFmpeg (libvpx-vp9)');
    expect(words({ codec: 'h265', format: 'mp4', audioSettings: { format: 'mp3' } }, SHELL)).toBe("H.265 (HEVC) in software with the web view's encoder");
    // The sound decides too: AAC the shell's encoders lack here, so the web view writes the file.
    expect(words({ codec: 'h264', format: 'mp4', audioSettings: { format: 'aac' } }, SHELL)).toBe("H.264 in software with the web view's encoder");
    expect(words({ codec: 'h265' }, CHROMIUM)).toBe("H.264 in software with the web view's encoder");
  });

  it('without capabilities only ProRes is stood in for', () => {
    expect(planExport({ codec: 'h265', format: 'mov' }, null).settings).toMatchObject({ codec: 'h265', format: 'mov' });
    expect(planExport({ codec: 'prores', format: 'mov' }, null).settings).toMatchObject({ codec: 'h264', format: 'mov', bitrate: 25000 });
  });

  it('takes the bit rate from Quality where none is asked, and leaves an asked one alone', () => {
    const rate = (quality: number, bitrate = 0) => planExport({ width: 1920, height: 1080, frameRate: 30, quality, bitrate }, WEBKIT).settings.bitrate;
    expect(rate(50)).toBe(qualityBitrateKbps(50, 1920, 1080, 30, 'h264'));
    expect(rate(100)).toBeGreaterThan(rate(80));
    expect(rate(80)).toBeGreaterThan(rate(50));
    expect(rate(50, 12000)).toBe(12000);
    expect(qualityBitrateKbps(100, 3840, 2160, 60, 'h264')).toBe(150000);
    expect(qualityBitrateKbps(50, 160, 90, 24, 'h265')).toBe(100);
  });

  it('merges audio settings field by field over the defaults', () => {
    const planned = planVideoExport({ audioSettings: { bitrate: 320 } }, 1);
    expect(planned.audioSettings).toEqual({ format: 'aac', sampleRate: 48000, bitDepth: 16, bitrate: 320, channels: 2 });
    expect(planned).toMatchObject({ format: 'mp4', codec: 'h264', bitrate: 5000, keyframeInterval: 60 });
  });
});

describe('frame count and export length', () => {
  it.each([
    [10.01, 30, 301],
    [2, 30, 60],
    [8.3, 30, 249],
    [5, 30, 150],
    [0, 30, 0],
  ])('%s s at %s fps is %s frames', (duration, rate, frames) => {
    expect(totalFrameCount(duration, rate)).toBe(frames);
  });

  it('counts every track, engine-held item and subtitle', () => {
    const project: Project = createDefaultProject();
    const track = (clips: { startTime: number; duration: number }[], muted = false) =>
      ({ id: 't', type: 'audio', name: 'Audio 1', clips, transitions: [], locked: false, hidden: muted, muted, solo: false }) as never;
    project.timeline.tracks = [track([{ startTime: 1, duration: 2 }]), track([{ startTime: 0, duration: 4 }], true)];
    expect(calculateExportDuration(project)).toBe(4);
    project.timeline.subtitles = [{ id: 's', text: 'x', startTime: 1, endTime: 6 }];
    expect(calculateExportDuration(project)).toBe(6);
    const items = { textClips: [{ startTime: 3, duration: 5 }], shapeClips: [], svgClips: [], stickerClips: [{ startTime: 0, duration: 9 }] };
    expect(calculateExportDuration(project, items)).toBe(9);
    expect(calculateExportDuration(createDefaultProject())).toBe(0);
  });
});

describe('audio codec choice', () => {
  const query = (supported: (config: AudioEncoderConfig) => boolean, encodable: string | null): AudioCodecQuery => ({
    containerCodecs: ['aac', 'opus', 'mp3', 'vorbis', 'flac', 'pcm-s16'],
    firstEncodable: () => Promise.resolve(encodable),
    isConfigSupported: (config) => Promise.resolve({ supported: supported(config) }),
  });

  it('drops repeats and rates of 0 from the candidates', () => {
    expect(candidateBitrates(192)).toEqual([192000, 128000, 96000]);
    expect(candidateBitrates(0)).toEqual([192000, 128000, 96000]);
    expect(candidateBitrates(320)).toEqual([320000, 192000, 128000, 96000]);
  });

  it('takes the first encodable codec at the first rate the encoder accepts', async () => {
    const choice = await findSupportedAudioCodec(query((c) => c.codec === 'opus' && c.bitrate! <= 192000, 'opus'), { bitrate: 320, channels: 2, sampleRate: 48000 });
    expect(choice).toEqual({ codec: 'opus', bitrate: 192000 });
  });

  it('asks for AAC by its codec string, then falls back to 128 kbit/s', async () => {
    const seen: string[] = [];
    const choice = await findSupportedAudioCodec(
      query((c) => {
        seen.push(c.codec);
        return false;
      }, 'aac'),
      { bitrate: 192, channels: 2, sampleRate: 48000 },
    );
    expect(seen).toContain('mp4a.40.2');
    expect(choice).toEqual({ codec: 'aac', bitrate: 128000 });
  });

  it.each([
    ['MP3', { format: 'mp3' }, ['mp3'], 'mp3'],
    ['16-bit WAV', { format: 'wav', bitDepth: 16 }, ['pcm-s16'], 'pcm-s16'],
    ['24-bit WAV', { format: 'wav', bitDepth: 24 }, ['pcm-s24'], 'pcm-s24'],
    ['AAC the library cannot encode: the container\'s first', { format: 'aac' }, [], 'opus'],
  ] as const)('the asked sound format first: %s', async (_, format, encodable, codec) => {
    const asked: AudioCodecQuery = {
      containerCodecs: ['aac', 'opus', 'mp3', 'pcm-s16', 'pcm-s24'],
      firstEncodable: (codecs) => Promise.resolve(codecs.length === 1 ? (codecs.find((c) => (encodable as readonly string[]).includes(c)) ?? null) : 'opus'),
      isConfigSupported: () => Promise.resolve({ supported: true }),
    };
    expect((await findSupportedAudioCodec(asked, { bitrate: 192, channels: 2, sampleRate: 48000, ...format })).codec).toBe(codec);
  });

  it('a refusing query counts as no, a platform without an encoder as yes', async () => {
    const throwing: AudioCodecQuery = { ...query(() => true, 'aac'), isConfigSupported: () => Promise.reject(new Error('x')) };
    expect(await findSupportedAudioCodec(throwing, { bitrate: 192, channels: 2, sampleRate: 48000 })).toEqual({ codec: 'aac', bitrate: 128000 });
    const none: AudioCodecQuery = { ...query(() => false, 'aac'), isConfigSupported: null };
    expect(await findSupportedAudioCodec(none, { bitrate: 256, channels: 2, sampleRate: 48000 })).toEqual({ codec: 'aac', bitrate: 256000 });
  });
});

describe('engine presets and rough estimates', () => {
  const timeline = (duration: number) => ({ timeline: { ...createDefaultProject().timeline, duration } });

  it('lists 14 presets over the defaults', () => {
    const presets = getEnginePresets();
    expect(presets).toHaveLength(14);
    expect(presets.find((p) => p.id === 'tiktok-1080p')!.settings).toMatchObject({ width: 1080, height: 1920, quality: 80, bitrateMode: 'cbr', keyframeInterval: 60 });
    expect(presets.find((p) => p.id === 'audio-wav')!.settings).toEqual({ format: 'wav', sampleRate: 48000, bitDepth: 24, bitrate: 320, channels: 2 });
  });

  it('estimates sizes and times', () => {
    const video = planVideoExport({ bitrate: 5000 }, 0);
    expect(estimateFileSize(timeline(60), video)).toBe(Math.ceil(((5000 + 192) * 1000 * 60) / 8));
    expect(estimateFileSize(timeline(10), { format: 'wav', sampleRate: 48000, channels: 2, bitDepth: 24, bitrate: 0 })).toBe(48000 * 2 * 3 * 10);
    expect(estimateEngineExportTime(timeline(60), mergeVideoSettings({ codec: 'h265', width: 3840, height: 2160 }))).toBe(240);
    expect(estimateEngineExportTime(timeline(60), { format: 'mp3', sampleRate: 48000, channels: 2, bitDepth: 16, bitrate: 320 })).toBeCloseTo(6);
  });
});
