/** Aspect ratios, social platforms and the default settings of automatic reframing. */
import { deepFreeze } from './freeze';

export interface AspectRatioPreset {
  name: string;
  /** Width divided by height. */
  ratio: number;
  width: number;
  height: number;
}

export interface PlatformPreset extends AspectRatioPreset {
  platform: string;
}

export type AspectRatioKey = '16:9' | '9:16' | '1:1' | '4:5' | '4:3' | '21:9' | 'custom';

export type PlatformKey =
  | 'youtube'
  | 'tiktok'
  | 'instagram-reels'
  | 'instagram-feed'
  | 'instagram-stories'
  | 'youtube-shorts'
  | 'facebook'
  | 'twitter'
  | 'linkedin';

const ar = (name: string, ratio: number, width: number, height: number): AspectRatioPreset => ({ name, ratio, width, height });

export const ASPECT_RATIO_PRESETS: Readonly<Record<AspectRatioKey, AspectRatioPreset>> = deepFreeze({
  '16:9': ar('Landscape (16:9)', 16 / 9, 1920, 1080),
  '9:16': ar('Portrait (9:16)', 9 / 16, 1080, 1920),
  '1:1': ar('Square (1:1)', 1, 1080, 1080),
  '4:5': ar('Portrait (4:5)', 4 / 5, 1080, 1350),
  '4:3': ar('Classic (4:3)', 4 / 3, 1440, 1080),
  '21:9': ar('Cinematic (21:9)', 21 / 9, 2560, 1080),
  custom: ar('Custom', 16 / 9, 1920, 1080),
});

const pf = (platform: PlatformKey, name: string, ratio: number, width: number, height: number): PlatformPreset => ({
  ...ar(name, ratio, width, height),
  platform,
});

export const PLATFORM_PRESETS: Readonly<Record<PlatformKey, PlatformPreset>> = deepFreeze({
  youtube: pf('youtube', 'YouTube', 16 / 9, 1920, 1080),
  tiktok: pf('tiktok', 'TikTok', 9 / 16, 1080, 1920),
  'instagram-reels': pf('instagram-reels', 'Instagram Reels', 9 / 16, 1080, 1920),
  'instagram-feed': pf('instagram-feed', 'Instagram Feed', 1, 1080, 1080),
  'instagram-stories': pf('instagram-stories', 'Instagram Stories', 9 / 16, 1080, 1920),
  'youtube-shorts': pf('youtube-shorts', 'YouTube Shorts', 9 / 16, 1080, 1920),
  facebook: pf('facebook', 'Facebook', 16 / 9, 1920, 1080),
  twitter: pf('twitter', 'Twitter/X', 16 / 9, 1920, 1080),
  linkedin: pf('linkedin', 'LinkedIn', 16 / 9, 1920, 1080),
});

export interface ReframeSettings {
  targetAspectRatio: AspectRatioKey;
  trackingSpeed: number;
  padding: number;
  smoothing: number;
  followSubject: boolean;
  centerBias: number;
}

export const DEFAULT_REFRAME_SETTINGS: Readonly<ReframeSettings> = deepFreeze({
  targetAspectRatio: '9:16',
  trackingSpeed: 0.5,
  padding: 0.1,
  smoothing: 0.8,
  followSubject: true,
  centerBias: 0.3,
});
