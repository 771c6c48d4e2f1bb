/**
 * What the inspector shows for the one selected item: its kind, the tabs that suit that kind, the
 * clip-shaped record every tab receives, the active tab and which sections each tab holds.
 */
import { Film, Gauge, Move, Palette, Sparkles, Type, Volume2, WandSparkles, type LucideIcon } from 'lucide-react';
import { createDefaultTransform } from '@/project/factory';
import type { Clip, Project, ShapeClip, StickerClip, SVGClip, TextClip } from '@/project/types';

export type InspectorTabId = 'transform' | 'color' | 'effects' | 'audio' | 'speed' | 'animate' | 'ai' | 'style';
export type InspectorClipType = 'video' | 'image' | 'audio' | 'text' | 'shape' | 'svg' | 'sticker';

export interface InspectorTab {
  id: InspectorTabId;
  label: string;
  icon: LucideIcon;
}

export const INSPECTOR_TABS: readonly InspectorTab[] = [
  { id: 'transform', label: 'Transform', icon: Move },
  { id: 'color', label: 'Color', icon: Palette },
  { id: 'effects', label: 'Effects', icon: WandSparkles },
  { id: 'audio', label: 'Audio', icon: Volume2 },
  { id: 'speed', label: 'Speed', icon: Gauge },
  { id: 'animate', label: 'Animate', icon: Film },
  { id: 'ai', label: 'AI', icon: Sparkles },
  { id: 'style', label: 'Style', icon: Type },
];

export const CLIP_TYPE_TABS: Record<InspectorClipType, readonly InspectorTabId[]> = {
  video: ['transform', 'color', 'effects', 'audio', 'speed', 'animate', 'ai'],
  image: ['transform', 'color', 'effects', 'speed', 'animate', 'ai'],
  audio: ['audio', 'ai'],
  text: ['transform', 'style', 'effects', 'animate'],
  shape: ['transform', 'style', 'effects', 'animate'],
  svg: ['transform', 'style', 'effects', 'animate'],
  sticker: ['transform', 'effects', 'animate'],
};

export const DEFAULT_INSPECTOR_TAB: InspectorTabId = 'transform';

export function getTabIdsForClipType(type: InspectorClipType | null | undefined): readonly InspectorTabId[] {
  return type ? CLIP_TYPE_TABS[type] : [];
}

export function getTabsForClipType(type: InspectorClipType | null | undefined): InspectorTab[] {
  return getTabIdsForClipType(type).map((id) => INSPECTOR_TABS.find((tab) => tab.id === id)!);
}

/** The selected item as every tab receives it: the timeline clip itself, or a clip-shaped view of an engine item. */
export type InspectorClip = Pick<Clip, 'id' | 'mediaId' | 'trackId' | 'startTime' | 'duration' | 'inPoint' | 'outPoint' | 'transform' | 'effects'> & {
  text?: string;
  shapeType?: string;
  svgContent?: string;
  imageUrl?: string;
  name?: string;
};

/** Where the inspector looks the selected id up, first hit wins. */
export interface InspectorLookups {
  getClip(id: string): Clip | undefined;
  getTextClip(id: string): TextClip | undefined;
  getShapeClip(id: string): ShapeClip | undefined;
  getSVGClip(id: string): SVGClip | undefined;
  getStickerClip(id: string): StickerClip | undefined;
}

function fromEngineItem(
  item: TextClip | ShapeClip | SVGClip | StickerClip,
  prefix: 'text' | 'shape' | 'svg' | 'sticker',
  kind: Partial<InspectorClip>,
): InspectorClip {
  return {
    id: item.id,
    mediaId: `${prefix}-${item.id}`,
    trackId: item.trackId,
    startTime: item.startTime,
    duration: item.duration,
    inPoint: 0,
    outPoint: item.duration,
    transform: item.transform ?? createDefaultTransform(),
    effects: [],
    ...kind,
  };
}

/** The `InspectorClip` of a selection: exactly one id that a store or engine knows, else null. */
export function resolveInspectorClip(selectedIds: readonly string[], lookups: InspectorLookups): InspectorClip | null {
  if (selectedIds.length !== 1) return null;
  const id = selectedIds[0]!;
  const clip = lookups.getClip(id);
  if (clip) return clip;
  const text = lookups.getTextClip(id);
  if (text) return fromEngineItem(text, 'text', { text: text.text });
  const shape = lookups.getShapeClip(id);
  if (shape) return fromEngineItem(shape, 'shape', { shapeType: shape.shapeType });
  const svg = lookups.getSVGClip(id);
  if (svg) return fromEngineItem(svg, 'svg', { svgContent: svg.svgContent });
  const sticker = lookups.getStickerClip(id);
  if (sticker) return fromEngineItem(sticker, 'sticker', { imageUrl: sticker.imageUrl, name: sticker.name });
  return null;
}

export function inspectorClipType(clip: Pick<InspectorClip, 'id' | 'mediaId'>, project: Project): InspectorClipType {
  const { mediaId } = clip;
  if (mediaId.startsWith('text-')) return 'text';
  if (mediaId.startsWith('shape-')) return 'shape';
  if (mediaId.startsWith('svg-')) return 'svg';
  // Every sticker item, emoji ones included, is resolved with the "sticker-" prefix.
  if (mediaId.startsWith('sticker-')) return 'sticker';
  const track = project.timeline.tracks.find((candidate) => candidate.clips.some((c) => c.id === clip.id));
  if (!track) return 'video';
  if (track.type === 'audio') return 'audio';
  if (track.type === 'image') return 'image';
  if (project.mediaLibrary.items.find((item) => item.id === mediaId)?.type === 'image') return 'image';
  return 'video';
}

/** The name the inspector's title shows: the media's file name, a title's first line, or the item's kind. */
export function inspectorClipName(clip: InspectorClip, type: InspectorClipType, project: Project): string {
  if (type === 'text') return clip.text?.split('\n')[0]?.trim() || 'Text';
  if (type === 'shape') return clip.shapeType ? `Shape: ${clip.shapeType}` : 'Shape';
  if (type === 'svg') return 'SVG';
  if (type === 'sticker') return clip.name || 'Sticker';
  return project.mediaLibrary.items.find((item) => item.id === clip.mediaId)?.name ?? 'Missing media';
}

/** The tab to show: the stored one when the set has it, else the set's first, else "transform". */
export function activeTabFor(tabs: readonly InspectorTabId[], stored: string): InspectorTabId {
  if ((tabs as readonly string[]).includes(stored)) return stored as InspectorTabId;
  return tabs[0] ?? DEFAULT_INSPECTOR_TAB;
}

// ---------------------------------------------------------------------------------------------------------
// Which sections each tab holds
// ---------------------------------------------------------------------------------------------------------

export interface InspectorSectionSpec {
  title: string;
  sectionId?: string;
  defaultOpen?: boolean;
}

const ALL_VISUAL: readonly InspectorClipType[] = ['video', 'image', 'text', 'shape', 'svg', 'sticker'];
const MEDIA_VISUAL: readonly InspectorClipType[] = ['video', 'image'];

type Row = InspectorSectionSpec & { types: readonly InspectorClipType[]; timelineOnly?: boolean };

const TRANSFORM_ROWS: Row[] = [
  { title: 'Transform', sectionId: 'transform', types: ALL_VISUAL },
  { title: 'Crop', sectionId: 'crop', types: MEDIA_VISUAL, timelineOnly: true },
  { title: 'Alignment', sectionId: 'alignment', types: ALL_VISUAL },
  { title: 'Blending', sectionId: 'blending', types: ALL_VISUAL },
  { title: '3D Transforms', sectionId: 'transform-3d', types: ALL_VISUAL },
];
const COLOR_ROWS: Row[] = [{ title: 'Color Grading', sectionId: 'color-grading', types: MEDIA_VISUAL }];
const EFFECT_ROWS: Row[] = [
  { title: 'Background Removal', sectionId: 'background-removal', types: ['video'] },
  { title: 'Particle Effects', sectionId: 'particle-effects', types: ALL_VISUAL },
  { title: 'Chroma Key (Green Screen)', types: MEDIA_VISUAL },
  { title: 'Motion Tracking', sectionId: 'motion-tracking', types: MEDIA_VISUAL },
  { title: 'Video Effects', sectionId: 'video-effects', types: MEDIA_VISUAL },
  { title: 'Green Screen', sectionId: 'green-screen', types: MEDIA_VISUAL },
  { title: 'Picture-in-Picture', sectionId: 'pip', types: MEDIA_VISUAL },
  { title: 'Masking', sectionId: 'masking', types: MEDIA_VISUAL },
  { title: 'Nested Sequences', types: MEDIA_VISUAL },
  { title: 'Adjustment Layers', types: MEDIA_VISUAL },
  { title: 'Text Behind Subject', sectionId: 'text-behind-subject', types: ['text'] },
];
const SPEED_ROWS: Row[] = [
  { title: 'Speed & Direction', sectionId: 'speed', defaultOpen: true, types: MEDIA_VISUAL },
  { title: 'Stabilization', sectionId: 'stabilization', types: MEDIA_VISUAL, timelineOnly: true },
  { title: 'Speed Curves', sectionId: 'speed-curves', types: MEDIA_VISUAL },
];
const ANIMATE_ROWS: Row[] = [
  { title: 'Keyframes', sectionId: 'keyframes', types: [...ALL_VISUAL, 'audio'] },
  { title: 'Transitions', sectionId: 'transitions', types: ALL_VISUAL },
  { title: 'Motion Presets', sectionId: 'motion-presets', types: ['video', 'image', 'shape', 'svg', 'sticker'] },
  { title: 'Motion Path', sectionId: 'motion-path', types: ALL_VISUAL },
  { title: 'Emphasis Animation', sectionId: 'emphasis-animation', types: ALL_VISUAL },
  { title: 'Text Animation', sectionId: 'text-animation', types: ['text'] },
];
const AI_ROWS: Row[] = [
  { title: 'AI Auto-Captions', sectionId: 'auto-captions', types: ['video'] },
  { title: 'Auto Reframe', sectionId: 'auto-reframe', types: ['video'] },
  { title: 'Beat-Synced Auto-Edit', sectionId: 'auto-edit', types: ['video', 'audio'] },
  { title: 'AI Highlights', sectionId: 'ai-highlights', types: ['video', 'audio'] },
];
const STYLE_ROWS: Row[] = [
  { title: 'Text Properties', sectionId: 'text-properties', types: ['text'] },
  { title: 'Shape Properties', sectionId: 'shape-properties', types: ['shape'] },
  { title: 'SVG Properties', sectionId: 'svg-properties', types: ['svg'] },
];

/** The noise-removal section's title after the clip's noise-reduction effect. */
export function noiseRemovalTitle(clip: Clip | undefined): string {
  const effect = clip?.audioEffects.find((candidate) => candidate.type === 'noiseReduction');
  if (!effect) return 'Background Noise Removal';
  return effect.enabled ? 'Background Noise Removal (Active)' : 'Background Noise Removal (Configured)';
}

/** The count of the "Applied" section: applied recipes plus video effects that no recipe brought. */
export function appliedEffectsCount(clip: Clip): number {
  const recipes = clip.metadata?.appliedTemplates?.length ?? 0;
  return recipes + clip.effects.filter((effect) => !effect.metadata?.templateSource).length;
}

export interface QuickAction {
  label: string;
  types: readonly InspectorClipType[];
}

export const QUICK_ACTIONS: readonly QuickAction[] = [
  { label: 'Remove Background', types: MEDIA_VISUAL },
  { label: 'Quick Dialogue Cleanup', types: ['video', 'audio'] },
  { label: 'Auto-Color', types: MEDIA_VISUAL },
];

/**
 * The sections of a tab for a clip type, in display order. `timelineClip` is the selected timeline
 * clip (none for engine items): the Crop and Applied sections need one.
 */
export function sectionsForTab(tab: InspectorTabId, type: InspectorClipType, timelineClip: Clip | undefined): InspectorSectionSpec[] {
  const pick = (rows: readonly Row[]) =>
    rows.filter((row) => row.types.includes(type) && (!row.timelineOnly || timelineClip)).map(({ title, sectionId, defaultOpen }) => ({ title, sectionId, defaultOpen }));
  switch (tab) {
    case 'transform':
      return pick(TRANSFORM_ROWS);
    case 'color':
      return pick(COLOR_ROWS);
    case 'effects': {
      const applied =
        timelineClip && MEDIA_VISUAL.includes(type) && ((timelineClip.metadata?.appliedTemplates?.length ?? 0) > 0 || timelineClip.effects.length > 0)
          ? [{ title: `Applied (${appliedEffectsCount(timelineClip)})`, sectionId: 'applied-effects', defaultOpen: true }]
          : [];
      return [...applied, ...pick(EFFECT_ROWS)];
    }
    case 'audio': {
      if (type !== 'video' && type !== 'audio') return [];
      const noise = noiseRemovalTitle(timelineClip);
      return [
        { title: 'Auto Cut Silence', sectionId: 'auto-cut-silence' },
        ...(type === 'audio' ? [{ title: 'Beat Sync', sectionId: 'beat-sync' }] : []),
        { title: noise, sectionId: 'background-noise-removal', defaultOpen: noise !== 'Background Noise Removal' },
        { title: 'Audio Effects', sectionId: 'audio-effects' },
        { title: 'Audio Ducking', sectionId: 'audio-ducking' },
      ];
    }
    case 'speed':
      return timelineClip ? pick(SPEED_ROWS) : [];
    case 'animate':
      return pick(ANIMATE_ROWS);
    case 'ai':
      return pick(AI_ROWS);
    case 'style':
      return pick(STYLE_ROWS);
  }
}
