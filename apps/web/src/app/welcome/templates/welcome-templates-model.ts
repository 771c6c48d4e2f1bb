// Data side of the welcome screen's templates browser: category mapping, placeholder targets of
// built-in templates, merging with cloud templates, filtering and the texts of a card.
import type { PlaceholderType } from '@/services/templates/project-templates';

export interface WelcomePlaceholderTarget {
  clipId?: string;
  trackId?: string;
  effectId?: string;
  property: string;
}

export interface WelcomePlaceholder {
  id: string;
  type: PlaceholderType;
  label: string;
  description?: string;
  required?: boolean;
  defaultValue?: unknown;
  constraints?: { maxLength?: number; min?: number; max?: number; step?: number; [key: string]: unknown };
  uiHints?: { advanced?: boolean; inputType?: string };
  targets?: WelcomePlaceholderTarget[];
}

export interface WelcomeScene {
  id: string;
  label: string;
  color?: string;
  startTime: number;
  endTime: number;
}

/** A template as the browser reads it: a project template plus fields cloud templates may carry. */
export interface WelcomeTemplate {
  id: string;
  name: string;
  description?: string;
  category: string;
  socialCategory?: string;
  tags?: string[];
  placeholders: WelcomePlaceholder[];
  timeline: { duration: number; tracks: { id: string; clips: { id: string; isPlaceholder?: boolean; placeholderId?: string }[] }[] };
  thumbnailUrl?: string | null;
  previewVideoUrl?: string | null;
  featured?: boolean;
  scenes?: WelcomeScene[];
}

const CATEGORY_MAP: Readonly<Record<string, string>> = {
  'social-media': 'tiktok',
  youtube: 'youtube-video',
  tiktok: 'tiktok',
  instagram: 'instagram-reels',
  business: 'promo',
  personal: 'custom',
  slideshow: 'slideshow',
  'intro-outro': 'intro',
  'lower-third': 'lower-third',
  custom: 'custom',
};

export function mapTemplateCategory(category: string): string {
  return Object.prototype.hasOwnProperty.call(CATEGORY_MAP, category) ? (CATEGORY_MAP[category] ?? 'custom') : 'custom';
}

export interface PlatformGroup {
  label: string;
  categories: string[];
}

export const TEMPLATE_PLATFORM_GROUPS: readonly PlatformGroup[] = [
  { label: 'TikTok', categories: ['tiktok'] },
  { label: 'Instagram', categories: ['instagram-reels', 'instagram-stories', 'instagram-post'] },
  { label: 'YouTube', categories: ['youtube-shorts', 'youtube-video'] },
  { label: 'General', categories: ['intro', 'outro', 'promo', 'lower-third', 'slideshow', 'custom'] },
];

export interface CategoryVisual {
  barIcon: string;
  cardIcon: string;
  gradient: [string, string];
}

export const CATEGORY_VISUALS: Readonly<Record<string, CategoryVisual>> = {
  tiktok: { barIcon: 'smartphone', cardIcon: 'smartphone', gradient: ['#ec4899', '#06b6d4'] },
  'instagram-reels': { barIcon: 'smartphone', cardIcon: 'smartphone', gradient: ['#a855f7', '#ec4899'] },
  'instagram-stories': { barIcon: 'smartphone', cardIcon: 'smartphone', gradient: ['#f59e0b', '#ec4899'] },
  'instagram-post': { barIcon: 'square', cardIcon: 'square', gradient: ['#a855f7', '#ec4899'] },
  'youtube-shorts': { barIcon: 'smartphone', cardIcon: 'smartphone', gradient: ['#ef4444', '#f97316'] },
  'youtube-video': { barIcon: 'monitor', cardIcon: 'monitor', gradient: ['#dc2626', '#f87171'] },
  facebook: { barIcon: 'users', cardIcon: 'square', gradient: ['#2563eb', '#60a5fa'] },
  twitter: { barIcon: 'at-sign', cardIcon: 'monitor', gradient: ['#0ea5e9', '#3b82f6'] },
  linkedin: { barIcon: 'briefcase', cardIcon: 'monitor', gradient: ['#1d4ed8', '#3b82f6'] },
  pinterest: { barIcon: 'bookmark', cardIcon: 'smartphone', gradient: ['#ef4444', '#fb7185'] },
  intro: { barIcon: 'play', cardIcon: 'play', gradient: ['#10b981', '#22c55e'] },
  outro: { barIcon: 'play', cardIcon: 'play', gradient: ['#22c55e', '#10b981'] },
  promo: { barIcon: 'star', cardIcon: 'star', gradient: ['#f59e0b', '#f97316'] },
  'lower-third': { barIcon: 'type', cardIcon: 'monitor', gradient: ['#10b981', '#14b8a6'] },
  slideshow: { barIcon: 'layers', cardIcon: 'layers', gradient: ['#14b8a6', '#06b6d4'] },
  custom: { barIcon: 'settings', cardIcon: 'square', gradient: ['#71717a', '#a1a1aa'] },
};

export const UNKNOWN_CATEGORY_VISUAL: CategoryVisual = {
  barIcon: 'square',
  cardIcon: 'square',
  gradient: ['var(--color-primary)', '#10b981'],
};

export function categoryVisual(category: string | undefined): CategoryVisual {
  return (category !== undefined && Object.prototype.hasOwnProperty.call(CATEGORY_VISUALS, category)
    ? CATEGORY_VISUALS[category]
    : undefined) ?? UNKNOWN_CATEGORY_VISUAL;
}

/**
 * A built-in template in the scriptable form: each placeholder targets the "content" of the clip
 * that stands for it (the last such clip when several do), and the card's category is derived.
 */
export function toScriptableBuiltin<T extends WelcomeTemplate>(template: T): T {
  const clipsByPlaceholder = new Map<string, { clipId: string; trackId: string }>();
  for (const track of template.timeline.tracks) {
    for (const clip of track.clips) {
      if (clip.isPlaceholder && clip.placeholderId) clipsByPlaceholder.set(clip.placeholderId, { clipId: clip.id, trackId: track.id });
    }
  }
  return {
    ...template,
    socialCategory: mapTemplateCategory(template.category),
    placeholders: template.placeholders.map((placeholder) => {
      const found = clipsByPlaceholder.get(placeholder.id);
      return { ...placeholder, targets: found ? [{ clipId: found.clipId, trackId: found.trackId, property: 'content' }] : [] };
    }),
  };
}

function inCategory(template: WelcomeTemplate, category: string): boolean {
  return template.socialCategory === category || template.category === category;
}

export function filterWelcomeTemplates<T extends WelcomeTemplate>(templates: readonly T[], category: string, search: string): T[] {
  let list = category === 'all' ? [...templates] : templates.filter((t) => inCategory(t, category));
  if (search.trim()) {
    const needle = search.toLowerCase();
    list = list.filter(
      (t) =>
        t.name.toLowerCase().includes(needle) ||
        (t.description?.toLowerCase().includes(needle) ?? false) ||
        (t.tags?.some((tag) => tag.toLowerCase().includes(needle)) ?? false),
    );
  }
  return list;
}

export function countWelcomeTemplates(templates: readonly WelcomeTemplate[], categoryIds: readonly string[]): Record<string, number> {
  const counts: Record<string, number> = { all: templates.length };
  for (const id of categoryIds) counts[id] = templates.filter((t) => inCategory(t, id)).length;
  return counts;
}

/** 45 → "45s", 60 → "1m", 95 → "1m 35s". */
export function formatTemplateLength(seconds: number): string {
  if (seconds < 60) return `${seconds}s`;
  const minutes = Math.floor(seconds / 60);
  const rest = Math.round(seconds - minutes * 60);
  return rest === 0 ? `${minutes}m` : `${minutes}m ${rest}s`;
}

/** Font size of a text clip made on the welcome screen: headings large, other text smaller. */
export function welcomeTextClipFontSize(placeholderLabel: string | undefined): number {
  const label = (placeholderLabel ?? '').toLowerCase();
  return label.includes('title') || label.includes('headline') ? 48 : 32;
}
