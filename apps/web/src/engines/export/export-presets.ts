/**
 * The export preset catalogue: 29 built-in presets for platforms and uses, and custom presets kept in
 * local storage. `ExportPresetManager` merges the two lists and answers the Export dialog's queries.
 */
import {
  DEFAULT_VIDEO_SETTINGS,
  type AudioExportSettings,
  type AudioFileFormat,
  type ExportSettings,
  type VideoCodecChoice,
  type VideoContainerFormat,
} from './export-types';

export type PresetCategory = 'social' | 'broadcast' | 'web' | 'archive' | 'custom';
export type PresetAspectRatio = '16:9' | '9:16' | '1:1' | '4:5';

export interface ExportPreset {
  id: string;
  name: string;
  description: string;
  platform: string;
  category: PresetCategory;
  aspectRatio?: PresetAspectRatio;
  recommended?: boolean;
  /** Seconds; shown as a warning, not enforced. */
  maxDuration?: number;
  /** Bytes; informational. */
  maxFileSize?: number;
  settings: ExportSettings | AudioExportSettings;
}

export const CUSTOM_PRESETS_KEY = 'vexmoor-custom-export-presets';

const MiB = 1024 * 1024;

interface VideoRow {
  id: string;
  name: string;
  platform: string;
  category: PresetCategory;
  aspect: PresetAspectRatio;
  recommended?: boolean;
  maxDuration?: number;
  maxFileSize?: number;
  format: VideoContainerFormat;
  codec: VideoCodecChoice;
  profile?: 'hq' | '4444';
  size: [number, number];
  fps: number;
  kbps: number;
  mode: 'cbr' | 'vbr';
  quality: number;
  keyframes: number;
  /** format, sample rate, bit depth, kbit/s, channels */
  audio: [AudioFileFormat, number, 16 | 24, number, number];
  description: string;
}

const VIDEO_ROWS: VideoRow[] = [
  { id: 'youtube-4k', name: 'YouTube 4K', platform: 'YouTube', category: 'social', aspect: '16:9', recommended: true, format: 'mp4', codec: 'h264', size: [3840, 2160], fps: 30, kbps: 50000, mode: 'vbr', quality: 90, keyframes: 60, audio: ['aac', 48000, 16, 384, 2], description: 'Best quality for YouTube 4K - 50Mbps' },
  { id: 'youtube-4k-60', name: 'YouTube 4K 60fps', platform: 'YouTube', category: 'social', aspect: '16:9', format: 'mp4', codec: 'h264', size: [3840, 2160], fps: 60, kbps: 65000, mode: 'vbr', quality: 90, keyframes: 60, audio: ['aac', 48000, 16, 384, 2], description: '4K 60fps for gaming/motion - 65Mbps' },
  { id: 'youtube-1080p', name: 'YouTube 1080p HD', platform: 'YouTube', category: 'social', aspect: '16:9', format: 'mp4', codec: 'h264', size: [1920, 1080], fps: 30, kbps: 8000, mode: 'vbr', quality: 85, keyframes: 60, audio: ['aac', 48000, 16, 256, 2], description: 'Standard HD quality for YouTube' },
  { id: 'youtube-shorts', name: 'YouTube Shorts', platform: 'YouTube', category: 'social', aspect: '9:16', maxDuration: 60, format: 'mp4', codec: 'h264', size: [1080, 1920], fps: 60, kbps: 12000, mode: 'vbr', quality: 85, keyframes: 60, audio: ['aac', 48000, 16, 256, 2], description: 'Vertical format for YouTube Shorts (60s max)' },
  { id: 'tiktok', name: 'TikTok', platform: 'TikTok', category: 'social', aspect: '9:16', recommended: true, maxDuration: 180, maxFileSize: 287 * MiB, format: 'mp4', codec: 'h264', size: [1080, 1920], fps: 60, kbps: 10000, mode: 'vbr', quality: 85, keyframes: 30, audio: ['aac', 44100, 16, 192, 2], description: 'Optimized for TikTok (3min max)' },
  { id: 'instagram-reels', name: 'Instagram Reels', platform: 'Instagram', category: 'social', aspect: '9:16', maxDuration: 90, format: 'mp4', codec: 'h264', size: [1080, 1920], fps: 30, kbps: 8000, mode: 'vbr', quality: 85, keyframes: 60, audio: ['aac', 44100, 16, 192, 2], description: 'Vertical format for Reels (90s max)' },
  { id: 'instagram-feed', name: 'Instagram Feed Video', platform: 'Instagram', category: 'social', aspect: '1:1', maxDuration: 60, format: 'mp4', codec: 'h264', size: [1080, 1080], fps: 30, kbps: 6000, mode: 'vbr', quality: 85, keyframes: 60, audio: ['aac', 44100, 16, 192, 2], description: 'Square format for feed posts (60s max)' },
  { id: 'instagram-story', name: 'Instagram Story', platform: 'Instagram', category: 'social', aspect: '9:16', maxDuration: 15, format: 'mp4', codec: 'h264', size: [1080, 1920], fps: 30, kbps: 6000, mode: 'vbr', quality: 80, keyframes: 30, audio: ['aac', 44100, 16, 128, 2], description: 'Vertical format for Stories (15s per clip)' },
  { id: 'twitter', name: 'Twitter/X', platform: 'Twitter', category: 'social', aspect: '16:9', maxDuration: 140, maxFileSize: 512 * MiB, format: 'mp4', codec: 'h264', size: [1920, 1080], fps: 30, kbps: 8000, mode: 'vbr', quality: 85, keyframes: 60, audio: ['aac', 44100, 16, 192, 2], description: 'Optimized for Twitter (2min 20s max)' },
  { id: 'facebook-feed', name: 'Facebook Feed', platform: 'Facebook', category: 'social', aspect: '16:9', format: 'mp4', codec: 'h264', size: [1920, 1080], fps: 30, kbps: 8000, mode: 'vbr', quality: 85, keyframes: 60, audio: ['aac', 48000, 16, 192, 2], description: 'Standard format for Facebook feed' },
  { id: 'linkedin', name: 'LinkedIn', platform: 'LinkedIn', category: 'social', aspect: '16:9', maxDuration: 600, maxFileSize: 5 * 1024 * MiB, format: 'mp4', codec: 'h264', size: [1920, 1080], fps: 30, kbps: 8000, mode: 'vbr', quality: 85, keyframes: 60, audio: ['aac', 48000, 16, 192, 2], description: 'Professional format for LinkedIn (10min max)' },
  { id: 'broadcast-4k-master', name: '4K Master Quality', platform: 'Broadcast', category: 'broadcast', aspect: '16:9', recommended: true, format: 'mov', codec: 'h265', size: [3840, 2160], fps: 30, kbps: 80000, mode: 'vbr', quality: 95, keyframes: 30, audio: ['aac', 48000, 24, 320, 2], description: 'Maximum quality 4K - 80Mbps H.265' },
  { id: 'broadcast-4k-prores-hq', name: '4K ProRes HQ', platform: 'Broadcast', category: 'broadcast', aspect: '16:9', format: 'mov', codec: 'prores', profile: 'hq', size: [3840, 2160], fps: 30, kbps: 880000, mode: 'cbr', quality: 100, keyframes: 1, audio: ['wav', 48000, 24, 0, 2], description: 'Professional ProRes for editing/mastering' },
  { id: 'broadcast-4k-prores-4444', name: '4K ProRes 4444', platform: 'Broadcast', category: 'broadcast', aspect: '16:9', format: 'mov', codec: 'prores', profile: '4444', size: [3840, 2160], fps: 30, kbps: 1320000, mode: 'cbr', quality: 100, keyframes: 1, audio: ['wav', 48000, 24, 0, 2], description: 'Highest quality ProRes with alpha support' },
  { id: 'broadcast-4k-60', name: '4K 60fps High Motion', platform: 'Broadcast', category: 'broadcast', aspect: '16:9', format: 'mov', codec: 'h265', size: [3840, 2160], fps: 60, kbps: 65000, mode: 'vbr', quality: 90, keyframes: 60, audio: ['aac', 48000, 24, 320, 2], description: '4K at 60fps for sports/gaming - 65Mbps' },
  { id: 'broadcast-4k', name: 'Broadcast 4K UHD', platform: 'Broadcast', category: 'broadcast', aspect: '16:9', format: 'mov', codec: 'h264', size: [3840, 2160], fps: 30, kbps: 50000, mode: 'cbr', quality: 90, keyframes: 30, audio: ['aac', 48000, 24, 320, 2], description: '4K broadcast quality - 50Mbps' },
  { id: 'broadcast-1080p-high', name: '1080p High Quality', platform: 'Broadcast', category: 'broadcast', aspect: '16:9', format: 'mov', codec: 'h264', size: [1920, 1080], fps: 30, kbps: 20000, mode: 'vbr', quality: 95, keyframes: 30, audio: ['aac', 48000, 24, 320, 2], description: 'High bitrate 1080p - 20Mbps' },
  { id: 'broadcast-1080p-prores', name: '1080p ProRes HQ', platform: 'Broadcast', category: 'broadcast', aspect: '16:9', format: 'mov', codec: 'prores', profile: 'hq', size: [1920, 1080], fps: 30, kbps: 220000, mode: 'cbr', quality: 100, keyframes: 1, audio: ['wav', 48000, 24, 0, 2], description: 'ProRes HQ for 1080p editing' },
  { id: 'broadcast-hd', name: 'Broadcast HD 1080p', platform: 'Broadcast', category: 'broadcast', aspect: '16:9', format: 'mov', codec: 'h264', size: [1920, 1080], fps: 30, kbps: 12000, mode: 'cbr', quality: 85, keyframes: 30, audio: ['aac', 48000, 24, 320, 2], description: 'Standard broadcast quality' },
  { id: 'web-hd', name: 'Web HD', platform: 'Web', category: 'web', aspect: '16:9', recommended: true, format: 'mp4', codec: 'h264', size: [1920, 1080], fps: 30, kbps: 5000, mode: 'vbr', quality: 80, keyframes: 60, audio: ['aac', 44100, 16, 128, 2], description: 'Balanced quality for web embedding' },
  { id: 'web-small', name: 'Web Optimized', platform: 'Web', category: 'web', aspect: '16:9', format: 'mp4', codec: 'h264', size: [1280, 720], fps: 30, kbps: 2500, mode: 'vbr', quality: 75, keyframes: 90, audio: ['aac', 44100, 16, 96, 2], description: 'Smaller file size for faster loading' },
  { id: 'webm-vp9', name: 'WebM VP9', platform: 'Web', category: 'web', aspect: '16:9', format: 'webm', codec: 'vp9', size: [1280, 720], fps: 30, kbps: 3000, mode: 'vbr', quality: 80, keyframes: 60, audio: ['aac', 48000, 16, 128, 2], description: 'Modern web format with VP9 codec (720p recommended)' },
  { id: 'archive-4k-prores', name: 'Archive 4K ProRes', platform: 'Archive', category: 'archive', aspect: '16:9', recommended: true, format: 'mov', codec: 'prores', profile: 'hq', size: [3840, 2160], fps: 30, kbps: 880000, mode: 'cbr', quality: 100, keyframes: 1, audio: ['wav', 96000, 24, 0, 2], description: 'Lossless 4K ProRes for long-term archival' },
  { id: 'archive-master', name: 'Archive Master H.265', platform: 'Archive', category: 'archive', aspect: '16:9', format: 'mov', codec: 'h265', size: [3840, 2160], fps: 30, kbps: 80000, mode: 'vbr', quality: 95, keyframes: 30, audio: ['wav', 96000, 24, 0, 2], description: 'High quality 4K H.265 - 80Mbps' },
  { id: 'archive-1080p-prores', name: 'Archive 1080p ProRes', platform: 'Archive', category: 'archive', aspect: '16:9', format: 'mov', codec: 'prores', profile: 'hq', size: [1920, 1080], fps: 30, kbps: 220000, mode: 'cbr', quality: 100, keyframes: 1, audio: ['wav', 48000, 24, 0, 2], description: 'ProRes HQ for 1080p archival' },
  { id: 'archive-proxy', name: 'Archive Proxy', platform: 'Archive', category: 'archive', aspect: '16:9', format: 'mp4', codec: 'h264', size: [1280, 720], fps: 30, kbps: 3000, mode: 'vbr', quality: 70, keyframes: 30, audio: ['aac', 48000, 16, 128, 2], description: 'Lower quality proxy for editing' },
];

function videoPreset(row: VideoRow): ExportPreset {
  const [format, sampleRate, bitDepth, bitrate, channels] = row.audio;
  const settings: ExportSettings = {
    ...DEFAULT_VIDEO_SETTINGS,
    format: row.format,
    codec: row.codec,
    width: row.size[0],
    height: row.size[1],
    frameRate: row.fps,
    bitrate: row.kbps,
    bitrateMode: row.mode,
    quality: row.quality,
    keyframeInterval: row.keyframes,
    audioSettings: { format, sampleRate, bitDepth, bitrate, channels },
    ...(row.profile ? { proresProfile: row.profile } : {}),
  };
  const preset: ExportPreset = { id: row.id, name: row.name, description: row.description, platform: row.platform, category: row.category, aspectRatio: row.aspect, settings };
  if (row.recommended) preset.recommended = true;
  if (row.maxDuration !== undefined) preset.maxDuration = row.maxDuration;
  if (row.maxFileSize !== undefined) preset.maxFileSize = row.maxFileSize;
  return preset;
}

function audioPreset(id: string, name: string, category: PresetCategory, format: AudioFileFormat, bitrate: number, bitDepth: 16 | 24, description: string): ExportPreset {
  return { id, name, description, platform: 'Audio', category, settings: { format, sampleRate: 48000, bitDepth, bitrate, channels: 2 } };
}

/** The built-in presets in catalogue order (a new list each call). */
export function builtInPresets(): ExportPreset[] {
  return [
    ...VIDEO_ROWS.map(videoPreset),
    audioPreset('audio-mp3-320', 'MP3 High Quality', 'custom', 'mp3', 320, 16, '320kbps MP3 for music'),
    audioPreset('audio-wav', 'WAV Lossless', 'archive', 'wav', 0, 24, 'Uncompressed WAV audio'),
    audioPreset('audio-aac', 'AAC High Quality', 'custom', 'aac', 256, 16, '256kbps AAC for compatibility'),
  ];
}

/** Whether a stored entry can be drawn as a card and started: an id, a name and a settings record. */
function isStoredPreset(entry: unknown): entry is ExportPreset {
  if (typeof entry !== 'object' || entry === null) return false;
  const { id, name, settings } = entry as Partial<ExportPreset>;
  return typeof id === 'string' && typeof name === 'string' && typeof settings === 'object' && settings !== null && !Array.isArray(settings);
}

function copyPreset(preset: ExportPreset): ExportPreset {
  return structuredClone(preset);
}

export class ExportPresetManager {
  private readonly builtIn = builtInPresets();
  private custom: ExportPreset[] = [];
  private readonly listeners = new Set<() => void>();
  private lastStamp = 0;

  constructor(
    private readonly storage: Pick<Storage, 'getItem' | 'setItem'> | null = typeof localStorage === 'undefined' ? null : localStorage,
    private readonly now: () => number = Date.now,
  ) {
    try {
      const stored = this.storage?.getItem(CUSTOM_PRESETS_KEY);
      if (stored) {
        const parsed: unknown = JSON.parse(stored);
        if (!Array.isArray(parsed)) throw new Error('Stored custom presets are not a list');
        const bad = parsed.findIndex((entry) => !isStoredPreset(entry));
        if (bad >= 0) throw new Error(`Stored custom preset ${bad + 1} has no id, name or settings`);
        this.custom = parsed as ExportPreset[];
      }
    } catch (error) {
      console.error('[ExportPresets] Failed to load custom presets:', error);
      this.custom = [];
    }
  }

  getAllPresets(): ExportPreset[] {
    return [...this.builtIn, ...this.custom];
  }

  getPresetsByCategory(category: PresetCategory): ExportPreset[] {
    return this.getAllPresets().filter((preset) => preset.category === category);
  }

  getPresetsByPlatform(platform: string): ExportPreset[] {
    return this.getAllPresets().filter((preset) => preset.platform === platform);
  }

  getPreset(id: string): ExportPreset | undefined {
    return this.getAllPresets().find((preset) => preset.id === id);
  }

  getRecommendedPresets(): ExportPreset[] {
    return this.getAllPresets().filter((preset) => preset.recommended === true);
  }

  getPlatforms(): string[] {
    return [...new Set(this.getAllPresets().map((preset) => preset.platform))];
  }

  getCustomPresets(): ExportPreset[] {
    return [...this.custom];
  }

  isCustomPreset(id: string): boolean {
    return id.startsWith('custom-');
  }

  addCustomPreset(preset: ExportPreset): ExportPreset {
    // Two presets added within one millisecond still get distinct ids.
    this.lastStamp = Math.max(this.now(), this.lastStamp + 1);
    const added: ExportPreset = { ...copyPreset(preset), id: `custom-${this.lastStamp}`, category: 'custom' };
    this.custom.push(added);
    this.changed();
    return added;
  }

  updateCustomPreset(id: string, changes: Partial<ExportPreset>): boolean {
    const index = this.custom.findIndex((preset) => preset.id === id);
    if (index < 0) return false;
    this.custom[index] = { ...this.custom[index]!, ...changes };
    this.changed();
    return true;
  }

  deleteCustomPreset(id: string): boolean {
    const index = this.custom.findIndex((preset) => preset.id === id);
    if (index < 0) return false;
    this.custom.splice(index, 1);
    this.changed();
    return true;
  }

  duplicatePreset(id: string, name: string): ExportPreset | undefined {
    const source = this.getPreset(id);
    if (!source) return undefined;
    return this.addCustomPreset({ ...copyPreset(source), name, platform: 'Custom' });
  }

  subscribe(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  private changed(): void {
    try {
      this.storage?.setItem(CUSTOM_PRESETS_KEY, JSON.stringify(this.custom));
    } catch (error) {
      console.error('[ExportPresets] Failed to save custom presets:', error);
    }
    for (const listener of this.listeners) listener();
  }
}

let presetManager: ExportPresetManager | null = null;

/** The page's one preset manager, made on first use. */
export function getExportPresetManager(): ExportPresetManager {
  presetManager ??= new ExportPresetManager();
  return presetManager;
}
