/**
 * The export engine's own small preset list and its rough size and time estimates (the editor's
 * screens use the preset catalogue and the device-based estimate instead).
 */
import type { Project } from '@/project/types';
import {
  DEFAULT_AUDIO_SETTINGS,
  DEFAULT_VIDEO_SETTINGS,
  isVideoSettings,
  type AudioExportSettings,
  type ExportSettings,
} from './export-types';

export interface QualityPreset {
  width: number;
  height: number;
  bitrate: number;
  frameRate: number;
  quality: number;
}

export const VIDEO_QUALITY_PRESETS: Readonly<Record<string, Readonly<QualityPreset>>> = Object.freeze({
  '4k-high': { width: 3840, height: 2160, bitrate: 80000, frameRate: 30, quality: 95 },
  '4k': { width: 3840, height: 2160, bitrate: 50000, frameRate: 30, quality: 90 },
  '4k-60': { width: 3840, height: 2160, bitrate: 65000, frameRate: 60, quality: 90 },
  '1080p-high': { width: 1920, height: 1080, bitrate: 25000, frameRate: 30, quality: 95 },
  '1080p': { width: 1920, height: 1080, bitrate: 15000, frameRate: 30, quality: 85 },
  '720p': { width: 1280, height: 720, bitrate: 8000, frameRate: 30, quality: 80 },
});

export type EnginePresetCategory = 'broadcast' | 'social' | 'web' | 'archive' | 'custom';

export interface EnginePreset {
  id: string;
  name: string;
  description: string;
  category: EnginePresetCategory;
  settings: ExportSettings | AudioExportSettings;
}

function video(overlay: Partial<ExportSettings>): ExportSettings {
  return { ...DEFAULT_VIDEO_SETTINGS, audioSettings: { ...DEFAULT_VIDEO_SETTINGS.audioSettings }, ...overlay };
}

const row = (key: string): QualityPreset => ({ ...VIDEO_QUALITY_PRESETS[key]! });

/** The 14 engine presets, built afresh on each call. */
export function getEnginePresets(): EnginePreset[] {
  const prores4k = { width: 3840, height: 2160, frameRate: 30, format: 'mov', codec: 'prores', quality: 100 } as const;
  return [
    { id: '4k-master', name: '4K Master Quality', description: 'Maximum quality 4K for professional delivery', category: 'broadcast', settings: video({ ...row('4k-high'), codec: 'h265', quality: 95 }) },
    { id: '4k-prores-hq', name: '4K ProRes HQ', description: 'Professional 4K ProRes for editing/mastering', category: 'broadcast', settings: video({ ...prores4k, proresProfile: 'hq', bitrate: 880000 }) },
    { id: '4k-prores-4444', name: '4K ProRes 4444', description: 'Highest quality ProRes with alpha channel support', category: 'broadcast', settings: video({ ...prores4k, proresProfile: '4444', bitrate: 1320000 }) },
    { id: 'youtube-4k', name: 'YouTube 4K', description: '4K UHD optimized for YouTube', category: 'social', settings: video({ ...row('4k'), codec: 'h264' }) },
    { id: 'youtube-4k-60', name: 'YouTube 4K 60fps', description: '4K 60fps for YouTube gaming/motion', category: 'social', settings: video({ ...row('4k-60'), codec: 'h264' }) },
    { id: 'youtube-1080p-high', name: 'YouTube 1080p High', description: 'High bitrate 1080p for YouTube', category: 'social', settings: video({ ...row('1080p-high'), codec: 'h264' }) },
    { id: 'youtube-1080p', name: 'YouTube 1080p', description: 'Standard 1080p for YouTube', category: 'social', settings: video({ ...row('1080p'), codec: 'h264' }) },
    { id: 'tiktok-1080p', name: 'TikTok/Reels', description: 'Vertical 1080x1920 for TikTok/Reels', category: 'social', settings: video({ width: 1080, height: 1920, bitrate: 15000, frameRate: 30, codec: 'h264' }) },
    { id: 'twitter', name: 'Twitter/X', description: 'Optimized for Twitter', category: 'social', settings: video({ ...row('720p'), codec: 'h264' }) },
    { id: 'web-vp9', name: 'Web (VP9)', description: 'WebM VP9 for web embedding (720p for stability)', category: 'web', settings: video({ format: 'webm', codec: 'vp9', ...row('720p') }) },
    { id: 'archive-4k', name: 'Archive 4K', description: 'High quality 4K for archival', category: 'archive', settings: video({ ...row('4k-high'), codec: 'h265' }) },
    { id: 'archive-prores', name: 'Archive ProRes', description: 'Lossless quality ProRes for archival', category: 'archive', settings: video({ width: 1920, height: 1080, format: 'mov', codec: 'prores', proresProfile: 'hq', bitrate: 220000, quality: 100 }) },
    { id: 'audio-mp3', name: 'MP3 Audio', description: 'MP3 320kbps', category: 'custom', settings: { ...DEFAULT_AUDIO_SETTINGS } },
    { id: 'audio-wav', name: 'WAV Audio', description: 'Uncompressed WAV 24-bit', category: 'archive', settings: { ...DEFAULT_AUDIO_SETTINGS, format: 'wav', bitDepth: 24, sampleRate: 48000 } },
  ];
}

/** A custom preset record; returned, not stored. */
export function createEnginePreset(name: string, settings: ExportSettings | AudioExportSettings, now = Date.now()): EnginePreset {
  return { id: `custom-${now}`, name, description: 'Custom preset', settings, category: 'custom' };
}

/** Bytes, over the timeline's `duration`. */
export function estimateFileSize(project: Pick<Project, 'timeline'>, settings: ExportSettings | AudioExportSettings): number {
  const seconds = project.timeline.duration;
  if (isVideoSettings(settings)) return Math.ceil(((settings.bitrate * 1000 + settings.audioSettings.bitrate * 1000) * seconds) / 8);
  if (settings.format === 'wav') return Math.ceil((seconds * settings.sampleRate * settings.channels * settings.bitDepth) / 8);
  return Math.ceil((settings.bitrate * 1000 * seconds) / 8);
}

/** Seconds: half the timeline's length per 1080p of pixels for video (twice that for H.265 and AV1), a tenth of it for audio. */
export function estimateEngineExportTime(project: Pick<Project, 'timeline'>, settings: ExportSettings | AudioExportSettings): number {
  const seconds = project.timeline.duration;
  if (!isVideoSettings(settings)) return seconds * 0.1;
  const codecFactor = settings.codec === 'h265' || settings.codec === 'av1' ? 2 : 1;
  return seconds * ((settings.width * settings.height) / (1920 * 1080)) * codecFactor * 0.5;
}
