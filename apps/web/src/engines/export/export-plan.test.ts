import { describe, expect, it } from 'vitest';
import { createDefaultProject } from '@/project/factory';
import type { Project } from '@/project/types';
import { calculateExportDuration, mergeVideoSettings, planVideoExport, totalFrameCount } from './export-plan';
import { estimateEngineExportTime, estimateFileSize, getEnginePresets } from './engine-presets';
import { candidateBitrates, findSupportedAudioCodec, type AudioCodecQuery } from './audio-codec';

describe('size and rate limits', () => {
  it.each([
    ['150 s 4K60 H.264', { width: 3840, height: 2160, frameRate: 60, codec: 'h264' }, 150, [1920, 1080, 30]],
    ['vertical 1080×1920 over 120 s', { width: 1080, height: 1920, codec: 'h264' }, 121, [608, 1080, 30]],
    ['VP9 at 1440p', { width: 2560, height: 1440, codec: 'vp9' }, 10, [1920, 1080, 30]],
    ['H.265 at 4K', { width: 3840, height: 2160, codec: 'h265' }, 10, [1920, 1080, 30]],
    ['odd size within the limits', { width: 1279, height: 719 }, 10, [1279, 719, 30]],
    ['4K H.264 short', { width: 3840, height: 2160, frameRate: 60 }, 120, [3840, 2160, 60]],
  ] as const)('%s', (_, settings, duration, [width, height, frameRate]) => {
    const planned = planVideoExport(settings, duration);
    expect([planned.width, planned.height, planned.frameRate]).toEqual([width, height, frameRate]);
  });

  it('ProRes becomes H.264 in MP4 at 25,000 kbit/s and quality 95', () => {
    const planned = planVideoExport({ codec: 'prores', format: 'mov', bitrate: 880000, quality: 100 }, 10);
    expect(planned).toMatchObject({ codec: 'h264', format: 'mp4', bitrate: 25000, quality: 95 });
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
