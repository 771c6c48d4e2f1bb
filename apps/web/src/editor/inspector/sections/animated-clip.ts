/** The clip an animation section edits, of any kind, and the write of its keyframe list. */
import type { Keyframe, Transform } from '@/project/types';
import type { InspectorLookups } from '../inspector-model';

export type AnimatedClipKind = 'regular' | 'text' | 'shape' | 'svg' | 'sticker';

export interface AnimatedClip {
  id: string;
  kind: AnimatedClipKind;
  startTime: number;
  duration: number;
  transform: Transform;
  keyframes: Keyframe[];
}

/** First hit wins: a timeline clip, a title, a shape, an SVG, a sticker. */
export function animatedClipOf(lookups: InspectorLookups, id: string): AnimatedClip | undefined {
  const found: [AnimatedClipKind, { startTime: number; duration: number; transform: Transform; keyframes?: Keyframe[] } | undefined][] = [
    ['regular', lookups.getClip(id)],
    ['text', lookups.getTextClip(id)],
    ['shape', lookups.getShapeClip(id)],
    ['svg', lookups.getSVGClip(id)],
    ['sticker', lookups.getStickerClip(id)],
  ];
  for (const [kind, clip] of found) {
    if (clip) return { id, kind, startTime: clip.startTime, duration: clip.duration, transform: clip.transform, keyframes: clip.keyframes ?? [] };
  }
  return undefined;
}

export interface KeyframeWriter {
  setClipKeyframesOfAnyKind(clipId: string, keyframes: Keyframe[]): boolean;
}

/** Writes the list by the clip's kind (the store routes titles and graphics to their engines). */
export function writeAnimatedKeyframes(store: KeyframeWriter, clipId: string, keyframes: Keyframe[]): boolean {
  return store.setClipKeyframesOfAnyKind(clipId, [...keyframes].sort((a, b) => a.time - b.time));
}
