import { v4 as uuidv4 } from 'uuid';
import type { Clip, Project, ProjectSettings, TimelineModel, Transform } from './types';
import { timedRandomId } from './random-id';
import { clipMediaTime } from './speed';

export const DEFAULT_PROJECT_SETTINGS: Readonly<ProjectSettings> = Object.freeze({
  width: 1920,
  height: 1080,
  frameRate: 30,
  sampleRate: 48000,
  channels: 2,
});

export const PROJECT_NAME_ADJECTIVES: readonly string[] = Object.freeze([
  'Morning', 'Evening', 'Midnight', 'Golden', 'Silver', 'Crystal', 'Velvet', 'Neon', 'Cosmic', 'Electric',
  'Vintage', 'Modern', 'Classic', 'Urban', 'Serene', 'Bold', 'Swift', 'Vivid', 'Radiant', 'Mystic',
]);

export const PROJECT_NAME_CITIES: readonly string[] = Object.freeze([
  'Tokyo', 'Paris', 'London', 'Sydney', 'Berlin', 'Milan', 'Seoul', 'Dubai', 'Oslo', 'Vienna',
  'Kyoto', 'Prague', 'Lisbon', 'Boston', 'Austin', 'Denver', 'Portland', 'Seattle', 'Montreal', 'Toronto',
  'Barcelona', 'Amsterdam', 'Stockholm', 'Helsinki', 'Dublin', 'Cairo', 'Mumbai', 'Bangkok', 'Singapore', 'Zurich',
  'Geneva', 'Florence', 'Venice', 'Naples', 'Athens', 'Lagos', 'Nairobi', 'Marrakech', 'Cape Town', 'Havana',
  'Lima', 'Rio', 'Santiago', 'Phoenix', 'Chicago', 'Brooklyn', 'Manhattan', 'Queens', 'Osaka', 'Taipei',
]);

/** Margins in pixels that a platform's own overlays cover. */
export interface SafeZone {
  top: number;
  bottom: number;
  left: number;
  right: number;
}

export interface SocialMediaPreset {
  width: number;
  height: number;
  frameRate: number;
  maxDuration?: number;
  recommendedDuration?: number;
  safeZone?: SafeZone;
}

export interface SocialMediaCategory {
  id: string;
  name: string;
  /** lucide-react icon name. */
  icon: string;
  platform: string;
}

function preset(
  width: number,
  height: number,
  maxDuration?: number,
  recommendedDuration?: number,
  safeZone?: SafeZone,
): SocialMediaPreset {
  const row: SocialMediaPreset = { width, height, frameRate: 30 };
  if (maxDuration !== undefined) row.maxDuration = maxDuration;
  if (recommendedDuration !== undefined) row.recommendedDuration = recommendedDuration;
  if (safeZone) row.safeZone = Object.freeze(safeZone);
  return Object.freeze(row);
}

const zone = (top: number, bottom: number, left: number, right: number): SafeZone => ({ top, bottom, left, right });

export const SOCIAL_MEDIA_PRESETS: Readonly<Record<string, SocialMediaPreset>> = Object.freeze({
  tiktok: preset(1080, 1920, 180, 15, zone(150, 300, 40, 40)),
  'instagram-reels': preset(1080, 1920, 90, 30, zone(200, 280, 40, 40)),
  'instagram-stories': preset(1080, 1920, 15, 10, zone(200, 200, 40, 40)),
  'instagram-post': preset(1080, 1080, 60, 30),
  'youtube-shorts': preset(1080, 1920, 60, 30, zone(100, 200, 40, 40)),
  'youtube-video': preset(1920, 1080),
  facebook: preset(1080, 1080, 240, 60),
  twitter: preset(1280, 720, 140, 45),
  linkedin: preset(1920, 1080, 600, 90),
  pinterest: preset(1000, 1500, 60, 15),
  intro: preset(1920, 1080, undefined, 5),
  outro: preset(1920, 1080, undefined, 10),
  promo: preset(1920, 1080, undefined, 30),
  'lower-third': preset(1920, 1080, undefined, 5),
  slideshow: preset(1920, 1080),
  custom: preset(1920, 1080),
});

const category = (id: string, name: string, icon: string, platform: string): SocialMediaCategory =>
  Object.freeze({ id, name, icon, platform });

export const SOCIAL_MEDIA_CATEGORY_INFO: readonly SocialMediaCategory[] = Object.freeze([
  category('tiktok', 'TikTok', 'smartphone', 'TikTok'),
  category('instagram-reels', 'Reels', 'film', 'Instagram'),
  category('instagram-stories', 'Stories', 'clock', 'Instagram'),
  category('instagram-post', 'Post', 'square', 'Instagram'),
  category('youtube-shorts', 'Shorts', 'smartphone', 'YouTube'),
  category('youtube-video', 'Video', 'monitor', 'YouTube'),
  category('facebook', 'Facebook', 'users', 'Facebook'),
  category('twitter', 'Twitter/X', 'at-sign', 'Twitter'),
  category('linkedin', 'LinkedIn', 'briefcase', 'LinkedIn'),
  category('pinterest', 'Pinterest', 'bookmark', 'Pinterest'),
  category('intro', 'Intro', 'play', 'General'),
  category('outro', 'Outro', 'square', 'General'),
  category('promo', 'Promo', 'megaphone', 'General'),
  category('lower-third', 'Lower Third', 'type', 'General'),
  category('slideshow', 'Slideshow', 'images', 'General'),
  category('custom', 'Custom', 'settings', 'Custom'),
]);

/** The preset for a key, or undefined for a key the table does not hold. */
export function getSocialMediaPreset(key: string): SocialMediaPreset | undefined {
  return Object.prototype.hasOwnProperty.call(SOCIAL_MEDIA_PRESETS, key) ? SOCIAL_MEDIA_PRESETS[key] : undefined;
}

function pick<T>(list: readonly T[]): T {
  return list[Math.floor(Math.random() * list.length)] as T;
}

/** "<Adjective> <City>", each drawn uniformly. */
export function generateProjectName(): string {
  return `${pick(PROJECT_NAME_ADJECTIVES)} ${pick(PROJECT_NAME_CITIES)}`;
}

/** A timeline without tracks, subtitles or markers; new lists on every call. */
export function createEmptyTimeline(): TimelineModel {
  return { tracks: [], subtitles: [], duration: 0, markers: [] };
}

/** A fresh document: a random UUID, the given or a random name, the default settings with the given laid over. */
export function createDefaultProject(name?: string, settings?: Partial<ProjectSettings>): Project {
  const now = Date.now();
  return {
    id: uuidv4(),
    name: typeof name === 'string' && name.length > 0 ? name : generateProjectName(),
    createdAt: now,
    modifiedAt: now,
    settings: { ...DEFAULT_PROJECT_SETTINGS, ...(settings ?? {}) } as ProjectSettings,
    mediaLibrary: { items: [] },
    timeline: createEmptyTimeline(),
  };
}

/** Latest end (startTime + duration) of any media clip or placed compound clip of the timeline; 0 without either. */
export function calculateTimelineDuration(project: Pick<Project, 'timeline' | 'compoundInstances'>): number {
  let end = 0;
  const tracks = project.timeline?.tracks ?? [];
  for (let t = 0; t < tracks.length; t++) {
    const clips = (tracks[t] as { clips?: { startTime: number; duration: number }[] }).clips ?? [];
    for (let c = 0; c < clips.length; c++) {
      const clip = clips[c]!;
      const clipEnd = clip.startTime + clip.duration;
      if (clipEnd > end) end = clipEnd;
    }
  }
  for (const placed of project.compoundInstances ?? []) end = Math.max(end, placed.startTime + placed.duration);
  return end;
}

/** Whether the clip shows at timeline time t: startTime ≤ t < startTime + duration. */
export function isClipActiveAt(clip: Pick<Clip, 'startTime' | 'duration'>, time: number): boolean {
  return time >= clip.startTime && time < clip.startTime + clip.duration;
}

/** The source time a clip shows at timeline time t through its speed, direction, curve and freezes, kept within in to out. */
export const getClipSourceTime = clipMediaTime;

/** "<epoch ms>-<nine random base-36 characters>". */
export function generateId(): string {
  return timedRandomId();
}

/** Text and graphics place themselves by fractions of the frame: the centre by default. */
export const CENTRED_OVERLAY_TRANSFORM: Readonly<Transform> = Object.freeze({
  position: Object.freeze({ x: 0.5, y: 0.5 }),
  scale: Object.freeze({ x: 1, y: 1 }),
  rotation: 0,
  anchor: Object.freeze({ x: 0.5, y: 0.5 }),
  opacity: 1,
});

/** The default placement of a media clip in the frame. */
export function createDefaultTransform(): Transform {
  return {
    position: { x: 0, y: 0 },
    scale: { x: 1, y: 1 },
    rotation: 0,
    anchor: { x: 0.5, y: 0.5 },
    opacity: 1,
    fitMode: 'contain',
  };
}

/** The project as JSON text, two spaces per level. Blobs and file handles come out as empty objects. */
export function serializeProject(project: Project): string {
  return JSON.stringify(project, null, 2);
}

/** The parsed record, unchecked; malformed JSON throws the parser's error. */
export function deserializeProject(text: string): Project {
  return JSON.parse(text) as Project;
}
