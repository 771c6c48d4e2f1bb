/**
 * What the Export Video dialog shows, apart from its layout: the project's orientation and the preset
 * cards that suit it, the settings the dialog would start, the estimated file size and the duration.
 */
import type { ExportPreset, ExportPresetManager } from '@/engines/export/export-presets';
import type { ExportSettings } from '@/engines/export/export-types';
import { isVideoSettings } from '@/engines/export/export-types';
import { measuredFileBytes, type DeviceProfile } from '@/engines/export/device-profile';
import { AUDIO_CODEC_IDS, VIDEO_CODEC_IDS, soundsWith, type EncoderCapabilities } from '@/engines/export/capabilities';
import { AUDIO_FORMAT_NAMES, CONTAINER_CARRIES, CONTAINER_NAMES, VIDEO_CODEC_NAMES, planExport, soundCodecOf } from '@/engines/export/export-plan';
import { audioPresetWritesAac, writtenNote } from './export-runner';

export type Orientation = 'vertical' | 'square' | 'horizontal';

export const ORIENTATION_LABELS: Readonly<Record<Orientation, string>> = Object.freeze({
  vertical: 'Vertical (TikTok, Reels, Shorts)',
  square: 'Square (Instagram Feed)',
  horizontal: 'Horizontal (YouTube, Twitter)',
});

export function projectOrientation(width: number, height: number): Orientation {
  const ratio = width / height;
  return ratio < 0.9 ? 'vertical' : ratio > 1.1 ? 'horizontal' : 'square';
}

export function presetOrientation(preset: Pick<ExportPreset, 'aspectRatio'>): Orientation | null {
  switch (preset.aspectRatio) {
    case '9:16':
    case '4:5':
      return 'vertical';
    case '1:1':
      return 'square';
    case '16:9':
      return 'horizontal';
    default:
      return null;
  }
}

export const RECOMMENDED_FILTER = 'recommended';

/** The cards of a filter: for "recommended" the presets of the project's orientation (or the recommended ones when none matches), else one platform's. */
export function presetsForFilter(
  manager: Pick<ExportPresetManager, 'getAllPresets' | 'getRecommendedPresets'>,
  filter: string,
  width: number,
  height: number,
): ExportPreset[] {
  const all = manager.getAllPresets();
  if (filter !== RECOMMENDED_FILTER) return all.filter((preset) => preset.platform === filter);
  const orientation = projectOrientation(width, height);
  const matching = all.filter((preset) => presetOrientation(preset) === orientation);
  return matching.length > 0 ? matching : manager.getRecommendedPresets();
}

/** The custom tab's settings when the dialog is first made. */
export function initialCustomSettings(width: number, height: number): ExportSettings {
  return {
    format: 'mp4',
    codec: 'h264',
    width,
    height,
    frameRate: 30,
    bitrate: 15000,
    bitrateMode: 'vbr',
    quality: 90,
    keyframeInterval: 60,
    audioSettings: { format: 'aac', sampleRate: 48000, bitDepth: 16, bitrate: 256, channels: 2 },
    upscaling: { enabled: false, quality: 'balanced', sharpening: 0.3 },
  };
}

export type DialogTab = 'presets' | 'custom';

/** The settings "Start Export" hands over: the selected preset's on the presets tab, otherwise the custom ones. */
export function activeSettings(tab: DialogTab, preset: ExportPreset | null, custom: ExportSettings): ExportPreset['settings'] {
  return tab === 'presets' && preset ? preset.settings : custom;
}

/**
 * The file's bytes: the bit rate asked for (kbit/s; a preset without one counts 8000) × seconds / 8,
 * corrected by how large this machine's last export with the same codec came out against its rate
 * (an encoder may not keep to the rate it is given); the picture alone without such an export.
 */
export function estimatedBytes(tab: DialogTab, preset: ExportPreset | null, custom: ExportSettings, duration: number, profile: DeviceProfile | null = null): number {
  const settings = activeSettings(tab, preset, custom);
  const kbps = tab === 'presets' && preset ? preset.settings.bitrate || 8000 : custom.bitrate;
  const codec = isVideoSettings(settings) ? settings.codec : undefined;
  const measured = codec ? measuredFileBytes(profile, codec, kbps, duration) : null;
  return measured ?? (kbps * 1000 * duration) / 8;
}

export function formatSize(bytes: number): string {
  const KiB = 1024;
  const MiB = KiB * 1024;
  const GiB = MiB * 1024;
  if (bytes < MiB) return `${(bytes / KiB).toFixed(1)} KB`;
  if (bytes < GiB) return `${(bytes / MiB).toFixed(1)} MB`;
  return `${(bytes / GiB).toFixed(2)} GB`;
}

/** Minutes and two-digit seconds, as 1:30. */
export function formatClock(seconds: number): string {
  const whole = Math.floor(seconds);
  return `${Math.floor(whole / 60)}:${String(whole % 60).padStart(2, '0')}`;
}

/** The picture fields a preset card shows, when its settings have any. */
export function presetPictureLine(preset: ExportPreset): string | null {
  const settings = preset.settings;
  if (!isVideoSettings(settings) || !settings.width) return null;
  return `${settings.width}x${settings.height} · ${settings.frameRate}fps${preset.aspectRatio ? ` · ${preset.aspectRatio}` : ''}`;
}

export const RESOLUTION_CHOICES: readonly { label: string; width: number; height: number }[] = [
  { label: '4K (3840x2160)', width: 3840, height: 2160 },
  { label: '2K (2560x1440)', width: 2560, height: 1440 },
  { label: '1080p (1920x1080)', width: 1920, height: 1080 },
  { label: '720p (1280x720)', width: 1280, height: 720 },
  { label: '480p (854x480)', width: 854, height: 480 },
  { label: 'Vertical 1080p', width: 1080, height: 1920 },
  { label: 'Square 1080', width: 1080, height: 1080 },
];

/**
 * The codec list of the custom tab: every codec, those the engine cannot write in the chosen
 * container disabled with the reason and the codec that would be written instead.
 */
export function codecChoices(custom: ExportSettings, capabilities: EncoderCapabilities | null): [string, string, string | undefined][] {
  return VIDEO_CODEC_IDS.map((codec) => {
    const name = VIDEO_CODEC_NAMES[codec];
    if (!capabilities) return [codec, name, undefined];
    const written = planExport({ ...custom, codec }, capabilities).settings.codec;
    if (written === codec) return [codec, name, undefined];
    const carried = CONTAINER_CARRIES[custom.format].video.includes(codec);
    const reason = carried ? 'no encoder here' : `${CONTAINER_NAMES[custom.format]} cannot carry it`;
    return [codec, name, `${reason}; ${VIDEO_CODEC_NAMES[written]} would be written`];
  });
}

/**
 * The sound formats the container carries; those the engine cannot encode disabled, and those it
 * cannot write beside the chosen codec (where one encoder has the codec and another the sound).
 */
export function audioChoices(format: ExportSettings['format'], capabilities: EncoderCapabilities | null, codec?: string): [string, string, string | undefined][] {
  const beside = capabilities && codec ? soundsWith(capabilities, format, codec) : null;
  return AUDIO_CODEC_IDS.filter((entry) => CONTAINER_CARRIES[format].audio.includes(entry)).map((entry) => [
    entry,
    AUDIO_FORMAT_NAMES[entry]!,
    capabilities && !capabilities.audio[format].includes(entry)
      ? 'no encoder here'
      : beside && !beside.includes(entry)
        ? `not written with ${VIDEO_CODEC_NAMES[codec as keyof typeof VIDEO_CODEC_NAMES]} here`
        : undefined,
  ]);
}

const CODEC_ORDER = ['h264', 'vp9', 'h265', 'av1', 'prores'] as const;
const SOUND_ORDER = ['aac', 'opus', 'mp3', 'wav'] as const;

/**
 * The custom settings in another container: a codec or sound format the container cannot hold (or
 * the engine cannot write in it) gives way to the first it can.
 */
export function settingsForFormat(previous: ExportSettings, format: ExportSettings['format'], capabilities: EncoderCapabilities | null): ExportSettings {
  const video = capabilities ? capabilities.video[format] : CONTAINER_CARRIES[format].video;
  const codec = video.includes(previous.codec) ? previous.codec : (CODEC_ORDER.find((entry) => video.includes(entry)) ?? previous.codec);
  const sound = capabilities ? soundsWith(capabilities, format, codec) : CONTAINER_CARRIES[format].audio;
  const audioFormat = sound.includes(soundCodecOf(previous.audioSettings.format))
    ? previous.audioSettings.format
    : (SOUND_ORDER.find((entry) => sound.includes(entry)) ?? previous.audioSettings.format);
  if (format === previous.format && codec === previous.codec && audioFormat === previous.audioSettings.format) return previous;
  return { ...previous, format, codec, audioSettings: { ...previous.audioSettings, format: audioFormat } };
}

/** What a preset's card says it will write, where that is not what the preset names; null where it writes as named. */
export function presetWrittenNote(preset: ExportPreset, capabilities: EncoderCapabilities | null): string | null {
  if (!capabilities) return null;
  const settings = preset.settings;
  if (!isVideoSettings(settings)) return settings.format === 'aac' && !audioPresetWritesAac(capabilities) ? 'Written as WAV: AAC cannot be encoded here' : null;
  const plan = planExport(settings, capabilities);
  return plan.changes.length > 0 ? writtenNote(plan) : null;
}
