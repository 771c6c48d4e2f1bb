/**
 * The effects and transitions tabs' catalogues: what each card is called, how its hover preview
 * looks at a given intensity or progress, what a drag carries, and applying an effect by
 * double-click to the selected clips.
 */
import type { CSSProperties } from 'react';
import type { Project } from '@/project/types';
import { EFFECT_DRAG_TYPE, TRANSITION_DRAG_TYPE } from '../timeline/timeline-logic';

export const PREVIEW_CYCLE_MS = 1800;

export type EffectCategory = 'Basic' | 'Color' | 'Blur' | 'Creative' | 'Stylize';
export const EFFECT_CATEGORIES: readonly EffectCategory[] = ['Basic', 'Color', 'Blur', 'Creative', 'Stylize'];

export interface EffectSourceDef {
  type: string;
  label: string;
  description: string;
  category: EffectCategory;
  previewStyle(t: number): CSSProperties;
}

const lerp = (a: number, b: number, t: number) => a + (b - a) * t;
const ACCENT = 'oklch(0.72 0.16 162)';

export const EFFECT_CATALOGUE: readonly EffectSourceDef[] = [
  { type: 'brightness', label: 'Brightness', description: 'Lift midtones and highlights', category: 'Basic', previewStyle: (t) => ({ filter: `brightness(${lerp(0.9, 1.6, t)})` }) },
  { type: 'contrast', label: 'Contrast', description: 'Punchier shadows and highlights', category: 'Basic', previewStyle: (t) => ({ filter: `contrast(${lerp(0.8, 1.8, t)})` }) },
  { type: 'saturation', label: 'Saturation', description: 'Boost or mute color intensity', category: 'Basic', previewStyle: (t) => ({ filter: `saturate(${lerp(0.5, 2, t)})` }) },
  {
    type: 'temperature',
    label: 'Temperature',
    description: 'Warm / cool color shift',
    category: 'Color',
    previewStyle: (t) => ({ filter: `sepia(${lerp(0, 0.6, t)}) hue-rotate(${lerp(-12, 12, t)}deg)` }),
  },
  { type: 'tint', label: 'Tint', description: 'Magenta / green color shift', category: 'Color', previewStyle: (t) => ({ filter: `hue-rotate(${lerp(0, 60, t)}deg)` }) },
  { type: 'hue', label: 'Hue', description: 'Rotate the color wheel', category: 'Color', previewStyle: (t) => ({ filter: `hue-rotate(${lerp(0, 360, t)}deg)` }) },
  { type: 'blur', label: 'Blur', description: 'Soft gaussian defocus', category: 'Blur', previewStyle: (t) => ({ filter: `blur(${lerp(0, 6, t)}px)` }) },
  {
    type: 'motion-blur',
    label: 'Motion Blur',
    description: 'Directional smear',
    category: 'Blur',
    previewStyle: (t) => ({ filter: `blur(${lerp(0, 3, t)}px)`, transform: `translateX(${lerp(0, 6, t)}px)` }),
  },
  {
    type: 'radial-blur',
    label: 'Radial Blur',
    description: 'Zoom-style radial motion',
    category: 'Blur',
    previewStyle: (t) => ({ filter: `blur(${lerp(0, 4, t)}px)`, transform: `scale(${lerp(1, 1.12, t)})` }),
  },
  {
    type: 'sharpen',
    label: 'Sharpen',
    description: 'Unsharp-mask edge enhance',
    category: 'Creative',
    previewStyle: (t) => ({ filter: `contrast(${lerp(1, 1.4, t)}) brightness(${lerp(1, 1.05, t)})` }),
  },
  {
    type: 'vignette',
    label: 'Vignette',
    description: 'Darkened edges for focus',
    category: 'Creative',
    previewStyle: (t) => ({ boxShadow: `inset 0 0 ${lerp(0, 50, t)}px ${lerp(0, 25, t)}px rgba(0,0,0,0.65)` }),
  },
  { type: 'grain', label: 'Film Grain', description: 'Analog film texture', category: 'Creative', previewStyle: (t) => ({ filter: `contrast(${lerp(1, 1.1, t)})`, opacity: lerp(1, 0.92, t) }) },
  {
    type: 'shadow',
    label: 'Drop Shadow',
    description: 'Cast a soft shadow',
    category: 'Stylize',
    previewStyle: (t) => ({ filter: `drop-shadow(${lerp(0, 4, t)}px ${lerp(0, 4, t)}px ${lerp(0, 8, t)}px rgba(0,0,0,0.6))` }),
  },
  {
    type: 'glow',
    label: 'Glow',
    description: 'Bright outer halo',
    category: 'Stylize',
    previewStyle: (t) => ({ filter: `brightness(${lerp(1, 1.15, t)}) drop-shadow(0 0 ${lerp(0, 12, t)}px ${ACCENT})` }),
  },
  {
    type: 'chromatic-aberration',
    label: 'Chromatic Aberration',
    description: 'RGB-channel split offset',
    category: 'Stylize',
    previewStyle: (t) => ({ filter: `hue-rotate(${lerp(0, 6, t)}deg)`, textShadow: `${lerp(0, 2, t)}px 0 red, ${lerp(0, -2, t)}px 0 cyan` }),
  },
];

/** One preview layer's style: A is the outgoing clip, B the incoming one; `cover` a plain colour over both. */
export interface TransitionPreview {
  a: CSSProperties;
  b: CSSProperties;
  cover?: CSSProperties;
}

export interface TransitionSourceDef {
  type: string;
  label: string;
  description: string;
  renderPreview(p: number): TransitionPreview;
}

const dip = (colour: string) => (p: number): TransitionPreview => ({
  a: { opacity: p < 0.5 ? 1 - 2 * p : 0 },
  b: { opacity: p < 0.5 ? 0 : 2 * (p - 0.5) },
  cover: { background: colour, opacity: p < 0.5 ? 2 * p : 2 * (1 - p) },
});

const slide = (p: number): TransitionPreview => ({ a: { transform: `translateX(${-p * 100}%)` }, b: { transform: `translateX(${(1 - p) * 100}%)` } });

export const TRANSITION_CATALOGUE: readonly TransitionSourceDef[] = [
  { type: 'crossfade', label: 'Crossfade', description: 'Smooth opacity blend', renderPreview: (p) => ({ a: { opacity: 1 - p }, b: { opacity: p } }) },
  { type: 'dipToBlack', label: 'Dip to Black', description: 'Fade through black', renderPreview: dip('#000000') },
  { type: 'dipToWhite', label: 'Dip to White', description: 'Fade through white', renderPreview: dip('#ffffff') },
  {
    type: 'wipe',
    label: 'Wipe',
    description: 'Hard edge sweeps across',
    renderPreview: (p) => ({ a: { clipPath: `inset(0 ${p * 100}% 0 0)` }, b: { clipPath: `inset(0 0 0 ${(1 - p) * 100}%)` } }),
  },
  { type: 'slide', label: 'Slide', description: 'New clip slides in', renderPreview: slide },
  { type: 'push', label: 'Push', description: 'Outgoing clip is shoved off', renderPreview: slide },
  {
    type: 'zoom',
    label: 'Zoom',
    description: 'Scale up and dissolve',
    renderPreview: (p) => ({ a: { transform: `scale(${1 + 1.5 * p})`, opacity: 1 - p }, b: { transform: `scale(${1.5 - 0.5 * p})`, opacity: p } }),
  },
];

export const EFFECT_CARD_GRADIENT = 'linear-gradient(135deg, oklch(0.55 0.14 295), oklch(0.72 0.16 162))';
export const TRANSITION_LAYER_GRADIENTS = {
  a: 'linear-gradient(135deg, oklch(0.55 0.14 295), oklch(0.45 0.12 200))',
  b: 'linear-gradient(135deg, oklch(0.72 0.16 162), oklch(0.45 0.12 200))',
};

/** The matching effects, grouped by category in `EFFECT_CATEGORIES` order; categories without a match are left out. */
export function effectSections(query: string): { category: EffectCategory; effects: EffectSourceDef[] }[] {
  const q = query.trim().toLowerCase();
  const matches = EFFECT_CATALOGUE.filter((def) => !q || [def.label, def.description, def.category].some((field) => field.toLowerCase().includes(q)));
  return EFFECT_CATEGORIES.map((category) => ({ category, effects: matches.filter((def) => def.category === category) })).filter((section) => section.effects.length > 0);
}

export function matchingTransitions(query: string): TransitionSourceDef[] {
  const q = query.trim().toLowerCase();
  return TRANSITION_CATALOGUE.filter((def) => !q || def.label.toLowerCase().includes(q) || def.description.toLowerCase().includes(q));
}

/** The intensity of a hovered effect card: a triangle wave 0 → 1 → 0 every cycle. */
export function hoverIntensity(elapsedMs: number): number {
  const f = (elapsedMs % PREVIEW_CYCLE_MS) / PREVIEW_CYCLE_MS;
  return f < 0.5 ? 2 * f : 2 * (1 - f);
}

/** The progress of a hovered transition card: a saw-tooth 0 → 1 every cycle. */
export function hoverProgress(elapsedMs: number): number {
  return (elapsedMs % PREVIEW_CYCLE_MS) / PREVIEW_CYCLE_MS;
}

type DragData = Pick<DataTransfer, 'setData' | 'effectAllowed'>;

export function writeEffectDrag(data: DragData, effectType: string): void {
  data.setData(EFFECT_DRAG_TYPE, JSON.stringify({ effectType }));
  data.setData('text/plain', `effect:${effectType}`);
  data.effectAllowed = 'copy';
}

export function writeTransitionDrag(data: DragData, transitionType: string): void {
  data.setData(TRANSITION_DRAG_TYPE, JSON.stringify({ transitionType }));
  data.setData('text/plain', `transition:${transitionType}`);
  data.effectAllowed = 'copy';
}

/**
 * The picture the previews show: the first selected clip's media thumbnail, else the first clip on
 * the tracks with one, else the library's first, else none.
 */
export function previewThumbnail(project: Project, selectedIds: readonly string[]): string | null {
  const thumbOf = (mediaId: string) => project.mediaLibrary.items.find((item) => item.id === mediaId)?.thumbnailUrl || null;
  const clips = project.timeline.tracks.flatMap((track) => track.clips);
  for (const id of selectedIds) {
    const clip = clips.find((candidate) => candidate.id === id);
    const thumb = clip && thumbOf(clip.mediaId);
    if (thumb) return thumb;
  }
  for (const clip of clips) {
    const thumb = thumbOf(clip.mediaId);
    if (thumb) return thumb;
  }
  return project.mediaLibrary.items.find((item) => item.thumbnailUrl)?.thumbnailUrl ?? null;
}

export interface EffectApplyOutcome {
  kind: 'none-selected' | 'none-applied' | 'applied';
  title: string;
  message: string;
}

/**
 * Adds the effect to each selected clip in order and says what came of it. Only clips that took the
 * effect are counted: text and shape items carry no video effects, and nothing is added while the
 * effects are not ready.
 */
export function applyEffectToClips(clipIds: readonly string[], effectType: string, add: (clipId: string, type: string) => unknown): EffectApplyOutcome {
  if (clipIds.length === 0) {
    return { kind: 'none-selected', title: 'No clip selected', message: 'Drag the effect onto a clip in the timeline, or select a clip and double-click.' };
  }
  let applied = 0;
  for (const id of clipIds) if (add(id, effectType)) applied++;
  if (applied === 0) {
    return { kind: 'none-applied', title: 'Effect not applied', message: 'Video effects apply to video and image clips. Select one and try again.' };
  }
  return { kind: 'applied', title: 'Effect applied', message: `${effectType} added to ${applied} clip${applied > 1 ? 's' : ''}` };
}
