import { describe, expect, it } from 'vitest';
import { ExportPresetManager } from '@/engines/export/export-presets';
import type { DeviceProfile } from '@/engines/export/device-profile';
import { planExport } from '@/engines/export/export-plan';
import {
  activeSettings,
  audioChoices,
  codecChoices,
  estimatedBytes,
  formatClock,
  formatSize,
  initialCustomSettings,
  presetWrittenNote,
  presetsForFilter,
  projectOrientation,
  settingsForFormat,
} from './export-dialog-logic';

const storage = { getItem: () => null, setItem: () => undefined };
const manager = new ExportPresetManager(storage);
const ids = (width: number, height: number, filter = 'recommended') => presetsForFilter(manager, filter, width, height).map((p) => p.id);

describe('export dialog', () => {
  it('offers the presets of the project\'s orientation', () => {
    expect(ids(1080, 1920)).toEqual(['youtube-shorts', 'tiktok', 'instagram-reels', 'instagram-story']);
    expect(ids(1000, 1000)).toEqual(['instagram-feed']);
    expect(ids(2350, 1000)).toHaveLength(manager.getAllPresets().filter((p) => p.aspectRatio === '16:9').length);
    expect(projectOrientation(1333, 1000)).toBe('horizontal');
    expect(ids(1, 1, 'Audio')).toEqual(['audio-mp3-320', 'audio-wav', 'audio-aac']);
  });

  it('estimates the size from the active bit rate', () => {
    const custom = initialCustomSettings(1920, 1080);
    expect(formatSize(estimatedBytes('presets', null, custom, 90))).toBe('160.9 MB');
    expect(formatClock(90)).toBe('1:30');
    const wav = manager.getPreset('audio-wav')!;
    expect(estimatedBytes('presets', wav, custom, 1)).toBe(1000000);
    expect(estimatedBytes('custom', wav, custom, 1)).toBe(1875000);
    // An encoder that wrote 7 times the rate it was given here says so in the next size.
    const measured = { exportSpeeds: { [custom.codec]: { pixelsPerSecond: 1, bitrateRatio: 7, measuredAt: 0 } } } as unknown as DeviceProfile;
    expect(estimatedBytes('custom', null, custom, 1, measured)).toBe(7 * 1875000);
    expect([formatSize(1000), formatSize(3 * 1024 ** 3)]).toEqual(['1.0 KB', '3.00 GB']);
    expect(activeSettings('presets', null, custom)).toBe(custom);
    expect(activeSettings('presets', wav, custom)).toBe(wav.settings);
    expect(activeSettings('custom', wav, custom)).toBe(custom);
  });
});

describe('what the custom lists and cards offer on an engine', () => {
  const WEBKIT = {
    engine: 'webview' as const,
    video: { mp4: ['h264', 'h265', 'vp9'], mov: ['h264', 'h265', 'vp9'], webm: ['vp9'] },
    audio: { mp4: ['aac', 'mp3', 'wav', 'opus'], mov: ['aac', 'mp3', 'wav', 'opus'], webm: ['opus'] },
  };
  const custom = { ...initialCustomSettings(1920, 1080), codec: 'h265' as const };

  it('a format change leaves no codec or sound the container cannot hold, and keeps those it can', () => {
    expect(settingsForFormat(custom, 'webm', WEBKIT)).toMatchObject({ format: 'webm', codec: 'vp9', audioSettings: { format: 'opus' } });
    expect(settingsForFormat(custom, 'mov', WEBKIT)).toMatchObject({ format: 'mov', codec: 'h265', audioSettings: { format: 'aac' } });
    expect(settingsForFormat(custom, 'mp4', WEBKIT)).toBe(custom);
  });

  it('disables what cannot be written, naming what would be', () => {
    expect(codecChoices({ ...custom, format: 'webm' }, WEBKIT).filter(([, , why]) => why)).toEqual([
      ['h264', 'H.264', 'WebM cannot carry it; VP9 would be written'],
      ['h265', 'H.265 (HEVC)', 'WebM cannot carry it; VP9 would be written'],
      ['prores', 'ProRes', 'WebM cannot carry it; VP9 would be written'],
      ['av1', 'AV1', 'no encoder here; VP9 would be written'],
    ]);
    expect(audioChoices('webm', WEBKIT)).toEqual([['opus', 'Opus', undefined]]);
    expect(audioChoices('mp4', { ...WEBKIT, audio: { ...WEBKIT.audio, mp4: ['opus'] } }).map(([id, , why]) => [id, why ?? ''])).toEqual([
      ['aac', 'no encoder here'],
      ['mp3', 'no encoder here'],
      ['wav', 'no encoder here'],
      ['opus', ''],
    ]);
  });

  it('in the shell a sound only the encoder without the codec writes is not offered beside it', () => {
    // The shell's FFmpeg encoders carry no PCM in MP4; its web view encodes no AV1 (and no ProRes).
    const FFMPEG = { video: { mp4: ['h264', 'h265', 'vp9', 'av1'], mov: ['h264', 'h265', 'prores', 'vp9', 'av1'], webm: ['vp9', 'av1'] }, audio: { mp4: ['aac', 'mp3', 'opus'], mov: ['aac', 'mp3', 'wav', 'opus'], webm: ['opus'] } };
    const SHELL = { ...FFMPEG, audio: WEBKIT.audio, engine: 'native' as const, native: FFMPEG, webview: WEBKIT };
    const av1Wav = { ...custom, codec: 'av1' as const, audioSettings: { ...custom.audioSettings, format: 'wav' as const } };
    expect(audioChoices('mp4', SHELL, 'av1').map(([id, , why]) => [id, why ?? ''])).toEqual([
      ['aac', ''],
      ['mp3', ''],
      ['wav', 'not written with AV1 here'],
      ['opus', ''],
    ]);
    // H.264 the web view writes too, with WAV; MOV's PCM the shell's own encoders write.
    expect(audioChoices('mp4', SHELL, 'h264').every(([, , why]) => !why)).toBe(true);
    expect(audioChoices('mov', SHELL, 'av1').every(([, , why]) => !why)).toBe(true);
    const plan = planExport(av1Wav, SHELL);
    expect(plan.settings).toMatchObject({ codec: 'av1', format: 'mp4', audioSettings: { format: 'aac' } });
    expect(plan.changes.map((change) => change.text)).toEqual(['AV1 in MP4 is written here with AAC or MP3 or Opus sound: the sound is written as AAC']);
    expect(settingsForFormat({ ...av1Wav, format: 'mov' }, 'mp4', SHELL)).toMatchObject({ codec: 'av1', audioSettings: { format: 'aac' } });
  });

  it('cards say what they write where it is not what they name', () => {
    const preset = (id: string) => manager.getPreset(id)!;
    expect(presetWrittenNote(preset('broadcast-4k-master'), WEBKIT)).toBeNull();
    expect(presetWrittenNote(preset('broadcast-4k-prores-hq'), WEBKIT)).toBe('Written as 3840x2160 H.264 with WAV sound');
    expect(presetWrittenNote(preset('audio-aac'), WEBKIT)).toBeNull();
    expect(presetWrittenNote(preset('audio-aac'), { ...WEBKIT, audio: { ...WEBKIT.audio, mp4: ['opus'] } })).toBe('Written as WAV: AAC cannot be encoded here');
    expect(presetWrittenNote(preset('broadcast-4k-master'), null)).toBeNull();
  });
});
