/**
 * Project templates: whole project skeletons in which some clips and subtitles are placeholders.
 * The record form is shared by the built-in templates, the templates saved locally and the cloud
 * template service, which serves and receives the same records.
 */
import type { Clip, ProjectSettings, SVGClip, ShapeClip, StickerClip, Subtitle, TimelineModel, Track, Transform } from '@/project/types';

export type PlaceholderType =
  | 'text'
  | 'media'
  | 'subtitle'
  | 'number'
  | 'boolean'
  | 'color'
  | 'shape'
  | 'effect'
  | 'transform'
  | 'keyframe'
  | 'audio'
  | 'style'
  | 'font'
  | 'animation';

export interface PlaceholderConstraints {
  maxLength?: number;
  /** A regular expression in ECMAScript syntax, matched anywhere in the value unless it anchors itself. */
  pattern?: string;
  min?: number;
  max?: number;
  step?: number;
  allowedValues?: string[];
  mediaTypes?: ('video' | 'image' | 'audio')[];
}

/** Where a scriptable template writes a placeholder's value: one of the three ids and a property path. */
export interface PlaceholderTarget {
  clipId?: string;
  trackId?: string;
  effectId?: string;
  /** Names joined by dots, each optionally followed by one [index]: transform.position.x, effects[2].params. */
  property: string;
}

export interface TemplatePlaceholder {
  id: string;
  type: PlaceholderType;
  label: string;
  description?: string;
  required: boolean;
  defaultValue?: unknown;
  constraints?: PlaceholderConstraints;
  targets?: PlaceholderTarget[];
  uiHints?: { advanced?: boolean; inputType?: string; [hint: string]: unknown };
}

export type TemplateClip = Clip & { isPlaceholder: boolean; placeholderId?: string };
export type TemplateSubtitle = Subtitle & { isPlaceholder: boolean; placeholderId?: string };
export type TemplateTrack = Omit<Track, 'clips'> & { clips: TemplateClip[] };

export interface TemplateGraphics {
  shapes: ShapeClip[];
  svgs: SVGClip[];
  stickers: StickerClip[];
}

export type TemplateTimeline = Omit<TimelineModel, 'tracks' | 'subtitles'> & {
  tracks: TemplateTrack[];
  subtitles: TemplateSubtitle[];
  graphics?: TemplateGraphics;
};

export type TemplateCategoryId =
  | 'social-media'
  | 'youtube'
  | 'tiktok'
  | 'instagram'
  | 'business'
  | 'personal'
  | 'slideshow'
  | 'intro-outro'
  | 'lower-third'
  | 'custom';

export interface ProjectTemplate {
  id: string;
  name: string;
  description: string;
  category: TemplateCategoryId | string;
  thumbnailUrl: string | null;
  previewUrl: string | null;
  createdAt: number;
  modifiedAt: number;
  settings: ProjectSettings;
  timeline: TemplateTimeline;
  placeholders: TemplatePlaceholder[];
  tags: string[];
  version: string;
  /** Only on templates saved from the editor. */
  author?: string;
}

/** A scriptable template of the cloud service: a template whose placeholders carry targets. */
export type ScriptableTemplate = ProjectTemplate;

export interface PlaceholderReplacement {
  type: PlaceholderType;
  value: unknown;
  mediaBlob?: Blob;
}

export type PlaceholderReplacements = Record<string, PlaceholderReplacement>;

/** A template as the cloud service and the template lists summarise it. */
export interface TemplateSummary {
  id: string;
  name: string;
  category: string;
  thumbnailUrl: string | null;
  placeholderCount: number;
  duration: number;
}

export interface TemplateCategory {
  id: TemplateCategoryId;
  name: string;
  icon: string;
}

export const TEMPLATE_CATEGORIES: readonly TemplateCategory[] = Object.freeze([
  { id: 'social-media', name: 'Social Media', icon: 'share' },
  { id: 'youtube', name: 'YouTube', icon: 'youtube' },
  { id: 'tiktok', name: 'TikTok', icon: 'smartphone' },
  { id: 'instagram', name: 'Instagram', icon: 'instagram' },
  { id: 'business', name: 'Business', icon: 'briefcase' },
  { id: 'personal', name: 'Personal', icon: 'user' },
  { id: 'slideshow', name: 'Slideshow', icon: 'images' },
  { id: 'intro-outro', name: 'Intro/Outro', icon: 'play' },
  { id: 'lower-third', name: 'Lower Third', icon: 'subtitles' },
  { id: 'custom', name: 'Custom', icon: 'folder' },
]);

// ---------------------------------------------------------------------------------------------------
// Built-in templates
// ---------------------------------------------------------------------------------------------------

const LOADED_AT = Date.now();

function placementTransform(x: number, y: number): Transform {
  return { position: { x, y }, scale: { x: 1, y: 1 }, rotation: 0, anchor: { x: 0.5, y: 0.5 }, opacity: 1 };
}

/** [clip id, media id, start, duration, x, y, placeholder id] */
type ClipRow = [string, string, number, number, number, number, string];
/** [track id, type, name, clips] */
type TrackRow = [string, Track['type'], string, ClipRow[]];

function buildTrack([id, type, name, clips]: TrackRow): TemplateTrack {
  return {
    id,
    type,
    name,
    clips: clips.map(([clipId, mediaId, startTime, duration, x, y, placeholderId]) => ({
      id: clipId,
      mediaId,
      trackId: id,
      startTime,
      duration,
      inPoint: 0,
      outPoint: duration,
      effects: [],
      audioEffects: [],
      transform: placementTransform(x, y),
      volume: 1,
      keyframes: [],
      isPlaceholder: true,
      placeholderId,
    })),
    transitions: [],
    locked: false,
    hidden: false,
    muted: false,
    solo: false,
  };
}

function text(id: string, label: string, required: boolean, defaultValue: string): TemplatePlaceholder {
  return { id, type: 'text', label, required, defaultValue };
}

function media(id: string, label: string, required: boolean): TemplatePlaceholder {
  return { id, type: 'media', label, required };
}

interface BuiltinRow {
  id: string;
  name: string;
  category: TemplateCategoryId;
  description: string;
  width: number;
  height: number;
  duration: number;
  tags: string[];
  tracks: TrackRow[];
  placeholders: TemplatePlaceholder[];
}

const BUILTIN_ROWS: BuiltinRow[] = [
  {
    id: 'builtin-youtube-intro', name: 'YouTube Intro', category: 'youtube',
    description: '10-second animated intro with logo and channel name', width: 1920, height: 1080, duration: 10,
    tags: ['youtube', 'intro', 'animated'],
    tracks: [
      ['track-video-1', 'video', 'Background', []],
      ['track-text-1', 'text', 'Channel Name', [['clip-channel-name', 'text-channel', 1, 8, 0.5, 0.5, 'channel-name']]],
    ],
    placeholders: [text('channel-name', 'Channel Name', true, 'Your Channel')],
  },
  {
    id: 'builtin-tiktok-promo', name: 'TikTok Promo', category: 'tiktok',
    description: 'Vertical 15-second promo with call-to-action text', width: 1080, height: 1920, duration: 15,
    tags: ['tiktok', 'vertical', 'promo'],
    tracks: [
      ['track-video-1', 'video', 'Main Video', []],
      ['track-text-1', 'text', 'CTA Text', [['clip-cta', 'text-cta', 10, 5, 0.5, 0.85, 'cta-text']]],
    ],
    placeholders: [text('cta-text', 'Call to Action', true, 'Swipe Up!')],
  },
  {
    id: 'builtin-lower-third', name: 'Lower Third', category: 'lower-third',
    description: 'Professional name & title overlay for interviews', width: 1920, height: 1080, duration: 5,
    tags: ['lower-third', 'name', 'title', 'interview'],
    tracks: [
      ['track-video-1', 'video', 'Background Video', []],
      ['track-text-name', 'text', 'Name', [['clip-name', 'text-name', 0.5, 4, 0.15, 0.82, 'name']]],
      ['track-text-title', 'text', 'Title', [['clip-title', 'text-title', 0.7, 3.8, 0.15, 0.88, 'title']]],
    ],
    placeholders: [text('name', 'Name', true, 'John Smith'), text('title', 'Title/Position', false, 'CEO, Company Inc.')],
  },
  {
    id: 'builtin-slideshow', name: 'Photo Slideshow', category: 'slideshow',
    description: '30-second slideshow with 5 image slots', width: 1920, height: 1080, duration: 30,
    tags: ['slideshow', 'photos', 'memories'],
    tracks: [
      ['track-images', 'image', 'Photos', [1, 2, 3, 4, 5].map<ClipRow>((n) => [`clip-image-${n}`, `placeholder-image-${n}`, (n - 1) * 6, 6, 0.5, 0.5, `image-${n}`])],
      ['track-text-caption', 'text', 'Caption', [['clip-caption', 'text-caption', 2, 26, 0.5, 0.9, 'caption']]],
    ],
    placeholders: [
      media('image-1', 'Photo 1', true),
      media('image-2', 'Photo 2', true),
      media('image-3', 'Photo 3', true),
      media('image-4', 'Photo 4', false),
      media('image-5', 'Photo 5', false),
      text('caption', 'Caption', false, 'My Photo Album'),
    ],
  },
  {
    id: 'builtin-instagram-reel', name: 'Instagram Reel', category: 'instagram',
    description: '30-second vertical reel with animated hook text', width: 1080, height: 1920, duration: 30,
    tags: ['instagram', 'reel', 'vertical', 'hook'],
    tracks: [
      ['track-video-1', 'video', 'Main Video', []],
      ['track-text-hook', 'text', 'Hook Text', [['clip-hook', 'text-hook', 0.5, 4, 0.5, 0.15, 'hook-text']]],
      ['track-text-cta', 'text', 'CTA', [['clip-cta-reel', 'text-cta-reel', 25, 5, 0.5, 0.85, 'cta-text']]],
    ],
    placeholders: [text('hook-text', 'Hook Text', true, 'Wait for it...'), text('cta-text', 'Call to Action', false, 'Follow for more!')],
  },
  {
    id: 'builtin-youtube-shorts', name: 'YouTube Short', category: 'youtube',
    description: '60-second vertical short with title and subscribe CTA', width: 1080, height: 1920, duration: 60,
    tags: ['youtube', 'shorts', 'vertical', 'subscribe'],
    tracks: [
      ['track-video-1', 'video', 'Main Video', []],
      ['track-text-title', 'text', 'Title', [['clip-title-short', 'text-title-short', 0, 5, 0.5, 0.1, 'title']]],
      ['track-text-subscribe', 'text', 'Subscribe CTA', [['clip-subscribe', 'text-subscribe', 50, 10, 0.5, 0.9, 'subscribe-cta']]],
    ],
    placeholders: [text('title', 'Video Title', true, 'Did You Know?'), text('subscribe-cta', 'Subscribe CTA', false, 'Subscribe for more!')],
  },
  {
    id: 'builtin-quote-card', name: 'Quote Card', category: 'instagram',
    description: 'Animated quote card with author attribution', width: 1080, height: 1080, duration: 10,
    tags: ['instagram', 'quote', 'inspiration', 'square'],
    tracks: [
      ['track-bg', 'graphics', 'Background', []],
      ['track-text-quote', 'text', 'Quote', [['clip-quote', 'text-quote', 0.5, 9, 0.5, 0.45, 'quote']]],
      ['track-text-author', 'text', 'Author', [['clip-author', 'text-author', 1.5, 8, 0.5, 0.7, 'author']]],
    ],
    placeholders: [
      text('quote', 'Quote', true, 'The only way to do great work is to love what you do.'),
      text('author', 'Author', true, '- Halden Morrow'),
    ],
  },
  {
    id: 'builtin-product-promo', name: 'Product Promo', category: 'tiktok',
    description: '15-second TikTok-style product showcase', width: 1080, height: 1920, duration: 15,
    tags: ['tiktok', 'product', 'promo', 'ecommerce'],
    tracks: [
      ['track-product', 'video', 'Product Video', []],
      ['track-text-headline', 'text', 'Headline', [['clip-headline', 'text-headline', 0, 5, 0.5, 0.12, 'headline']]],
      ['track-text-price', 'text', 'Price', [['clip-price', 'text-price', 5, 10, 0.5, 0.75, 'price']]],
      ['track-text-cta-promo', 'text', 'CTA', [['clip-cta-promo', 'text-cta-promo', 10, 5, 0.5, 0.88, 'cta']]],
    ],
    placeholders: [
      text('headline', 'Headline', true, 'NEW ARRIVAL'),
      text('price', 'Price', true, '$29.99'),
      text('cta', 'Call to Action', true, 'Shop Now - Link in Bio!'),
    ],
  },
  {
    id: 'builtin-countdown', name: 'Countdown Timer', category: 'instagram',
    description: 'Event countdown with date and title', width: 1080, height: 1920, duration: 10,
    tags: ['instagram', 'stories', 'countdown', 'event'],
    tracks: [
      ['track-bg-countdown', 'graphics', 'Background', []],
      ['track-text-event', 'text', 'Event Name', [['clip-event', 'text-event', 0, 10, 0.5, 0.25, 'event-name']]],
      ['track-text-date', 'text', 'Date', [['clip-date', 'text-date', 1, 9, 0.5, 0.6, 'event-date']]],
      ['track-text-swipe', 'text', 'Swipe Up', [['clip-swipe', 'text-swipe', 5, 5, 0.5, 0.9, 'swipe-cta']]],
    ],
    placeholders: [
      text('event-name', 'Event Name', true, 'LAUNCH DAY'),
      text('event-date', 'Date', true, 'January 20th'),
      text('swipe-cta', 'Swipe CTA', false, 'Swipe Up for Details'),
    ],
  },
];

function buildTemplate(row: BuiltinRow): ProjectTemplate {
  return {
    id: row.id,
    name: row.name,
    description: row.description,
    category: row.category,
    thumbnailUrl: null,
    previewUrl: null,
    createdAt: LOADED_AT,
    modifiedAt: LOADED_AT,
    settings: { width: row.width, height: row.height, frameRate: 30, sampleRate: 48000, channels: 2 },
    timeline: { tracks: row.tracks.map(buildTrack), subtitles: [], duration: row.duration, markers: [] },
    placeholders: row.placeholders,
    tags: row.tags,
    version: '1.0.0',
  };
}

/** The nine built-in project templates, in catalogue order. */
export const BUILTIN_TEMPLATES: readonly ProjectTemplate[] = Object.freeze(BUILTIN_ROWS.map(buildTemplate));
