/**
 * What a video export will produce before anything runs: the settings merged over the defaults,
 * the ProRes substitution, the size and rate limits, the export's length and its frame count.
 */
import type { Project } from '@/project/types';
import { calculateTimelineDuration } from '@/project/factory';
import { DEFAULT_VIDEO_SETTINGS, type ExportSettings, type ExportSettingsInput } from './export-types';

/** Items that the title and graphics engines hold beside the timeline; each has a start and a length. */
export interface EngineHeldItems {
  textClips: readonly TimedItem[];
  shapeClips: readonly TimedItem[];
  svgClips: readonly TimedItem[];
  stickerClips: readonly TimedItem[];
}

interface TimedItem {
  startTime: number;
  duration: number;
}

export const NO_ENGINE_ITEMS: EngineHeldItems = Object.freeze({ textClips: [], shapeClips: [], svgClips: [], stickerClips: [] });

/** Above this length (seconds) an export is held to 1080p and 30 fps. */
export const LONG_EXPORT_SECONDS = 120;
const FULL_LIMIT = { width: 3840, height: 2160 };
const HD_LIMIT = { width: 1920, height: 1080 };
const HD_ONLY_CODECS = new Set(['vp9', 'av1', 'h265']);

export function mergeVideoSettings(settings: ExportSettingsInput = {}): ExportSettings {
  const defined = Object.fromEntries(Object.entries(settings).filter(([, value]) => value !== undefined)) as Partial<ExportSettings>;
  const audio = Object.fromEntries(Object.entries(settings.audioSettings ?? {}).filter(([, value]) => value !== undefined));
  return { ...DEFAULT_VIDEO_SETTINGS, ...defined, audioSettings: { ...DEFAULT_VIDEO_SETTINGS.audioSettings, ...audio } };
}

/**
 * The latest end over every clip of every track (of any type, muted and hidden ones too), every
 * engine-held text and graphics item and every subtitle; 0 when there is nothing.
 */
export function calculateExportDuration(project: Pick<Project, 'timeline' | 'compoundInstances'>, items: EngineHeldItems = NO_ENGINE_ITEMS): number {
  let end = 0;
  const consider = (value: number) => {
    if (Number.isFinite(value) && value > end) end = value;
  };
  consider(calculateTimelineDuration(project));
  for (const list of [items.textClips, items.shapeClips, items.svgClips, items.stickerClips])
    for (const item of list) consider(item.startTime + item.duration);
  for (const subtitle of project.timeline?.subtitles ?? []) consider(subtitle.endTime);
  return end;
}

/** ProRes cannot be encoded here: such a request becomes high-rate H.264 in MP4. */
export function substituteProRes(settings: ExportSettings): ExportSettings {
  if (settings.codec !== 'prores') return settings;
  return { ...settings, codec: 'h264', format: 'mp4', bitrate: 25000, quality: 95 };
}

/**
 * The size and rate limits: 3840 × 2160 (1920 × 1080 for VP9, AV1 and H.265, and for any export
 * longer than 120 s); an oversize request is scaled down to fit and rounded to even numbers, a size
 * within the limits is kept as given. A long export above 30 fps is held to 30.
 */
export function applyExportLimits(settings: ExportSettings, duration: number): ExportSettings {
  const long = duration > LONG_EXPORT_SECONDS;
  const limit = long || HD_ONLY_CODECS.has(settings.codec) ? HD_LIMIT : FULL_LIMIT;
  let { width, height, frameRate } = settings;
  if (width > limit.width || height > limit.height) {
    const factor = Math.min(limit.width / width, limit.height / height, 1);
    width = Math.round((width * factor) / 2) * 2;
    height = Math.round((height * factor) / 2) * 2;
  }
  if (long && frameRate > 30) frameRate = 30;
  return { ...settings, width, height, frameRate };
}

/**
 * Every frame of the export: ceil(length × rate). The product is taken less a millionth of a frame,
 * so that a length like 8.3 s at 30 fps (249.00000000000003 in binary floating point) is 249 frames.
 */
export function totalFrameCount(duration: number, frameRate: number): number {
  return Math.max(0, Math.ceil(duration * frameRate - 1e-6));
}

/**
 * The size an upscaled export draws its frames at before they are enlarged: the output's shape, as
 * large as fits within the project's frame (the project's own size when the shapes agree).
 */
export function upscaleSourceSize(project: { width: number; height: number }, width: number, height: number): { width: number; height: number } {
  const f = Math.min(1, project.width / width, project.height / height);
  return { width: Math.max(1, Math.round(width * f)), height: Math.max(1, Math.round(height * f)) };
}

/** The settings an export of this length runs with: merged, ProRes substituted, limited. */
export function planVideoExport(settings: ExportSettingsInput, duration: number): ExportSettings {
  return applyExportLimits(substituteProRes(mergeVideoSettings(settings)), duration);
}
