/**
 * What the text and graphics tabs add with one click: titles, shapes, 3D objects, an SVG file and
 * emoji stickers, each on a new track of its own above the picture, from the playhead for 5 s; and a
 * procedural background, imported at the project's size as a picture on a new image track.
 */
import type { TrackType } from '@/project/types';
import { useProjectStore } from '@/state/project-store';
import { useTimelineViewStore } from '@/state/timeline-view-store';
import { backgroundFileName, generateBackgroundImage, type BackgroundPreset } from './background-presets';

export const ITEM_DURATION = 5;

export interface TitlePreset {
  name: string;
  text: string;
  style: Record<string, unknown>;
}

export const TITLE_PRESETS: readonly TitlePreset[] = [
  { name: 'Heading', text: 'Heading', style: { fontSize: 72, fontWeight: 700, textAlign: 'center', verticalAlign: 'middle' } },
  { name: 'Subtitle', text: 'Subtitle text', style: { fontSize: 36, fontWeight: 400, textAlign: 'center', verticalAlign: 'middle' } },
  { name: 'Lower Third', text: 'Name Here', style: { fontSize: 32, fontWeight: 600, textAlign: 'left', verticalAlign: 'bottom', backgroundColor: 'rgba(0, 0, 0, 0.7)' } },
  {
    name: 'Caption',
    text: 'Caption text here',
    style: { fontSize: 24, fontWeight: 400, textAlign: 'center', verticalAlign: 'bottom', shadowColor: 'rgba(0, 0, 0, 0.8)', shadowBlur: 4, shadowOffsetX: 1, shadowOffsetY: 1 },
  },
];

export const SHAPE_ITEMS: readonly { label: string; type: string }[] = [
  { label: 'Rectangle', type: 'rectangle' },
  { label: 'Circle', type: 'circle' },
  { label: 'Triangle', type: 'triangle' },
  { label: 'Star', type: 'star' },
  { label: 'Arrow', type: 'arrow' },
  { label: 'Polygon', type: 'polygon' },
];

export const OBJECT_ITEMS: readonly { label: string; type: string; glyph: string }[] = [
  { label: 'Cube', type: 'mesh-cube', glyph: '□' },
  { label: 'Sphere', type: 'mesh-sphere', glyph: '○' },
  { label: 'Torus', type: 'mesh-torus', glyph: '◯' },
  { label: 'Cone', type: 'mesh-cone', glyph: '△' },
  { label: 'Cylinder', type: 'mesh-cylinder', glyph: '▯' },
  { label: 'Icosahedron', type: 'mesh-icosahedron', glyph: '◆' },
];

/** The slight angle a new 3D object is seen from, in degrees. */
export const OBJECT_VIEW_ANGLE = { x: -18, y: 28, z: 0 };

export const EMOJI_STICKERS: readonly string[] = ['😀', '🎉', '❤️', '⭐', '🔥', '👍', '🎬', '🎵'];

/** The record the sticker library receives for the emoji at `index`. */
export function emojiRecord(index: number): { id: string; emoji: string; name: string; category: string } {
  const emoji = EMOJI_STICKERS[index]!;
  return { id: `emoji-${index}`, emoji, name: emoji, category: 'emojis' };
}

/**
 * Adds a track of `type` and runs `create` with its id. The track goes where the store puts text
 * and graphics, above the pictures, so the newest is on top. Nothing is created (and nothing said)
 * when no new track can be found.
 */
export async function onNewTrack<T>(type: TrackType, create: (trackId: string) => T): Promise<T | undefined> {
  const before = new Set(useProjectStore.getState().project.timeline.tracks.map((track) => track.id));
  const added = await useProjectStore.getState().addTrack(type);
  if (!added.success) return undefined;
  const track = useProjectStore.getState().project.timeline.tracks.find((candidate) => candidate.type === type && !before.has(candidate.id));
  return track ? create(track.id) : undefined;
}

/** Where a new item starts: at the playhead, where the user is looking. */
const here = () => Math.max(0, useTimelineViewStore.getState().playheadPosition);

export const addTitle = (text = 'New Title', style?: Record<string, unknown>) =>
  onNewTrack('text', (trackId) => useProjectStore.getState().createTextClip(trackId, here(), text, ITEM_DURATION, style));

export const addTitlePreset = (preset: TitlePreset) => addTitle(preset.text, preset.style);

export const addShape = (shapeType: string) => onNewTrack('graphics', (trackId) => useProjectStore.getState().createShapeClip(trackId, here(), shapeType));

export async function add3DObject(type: string) {
  const shape = await addShape(type);
  if (shape) useProjectStore.getState().updateClipRotate3D(shape.id, { ...OBJECT_VIEW_ANGLE });
  return shape;
}

export const addSVG = (svgText: string) => onNewTrack('graphics', (trackId) => useProjectStore.getState().importSVG(svgText, trackId, here()));

export async function addEmojiSticker(index: number) {
  const { stickerLibrary } = await import('@/engines/graphics/sticker-library');
  return onNewTrack('graphics', (trackId) => {
    const clip = stickerLibrary.createEmojiClip(emojiRecord(index), trackId, here(), ITEM_DURATION);
    return useProjectStore.getState().createStickerClip(clip);
  });
}

/**
 * Draws the background at the project's size, imports it as "<name>_<w>x<h>.png" and puts it on a
 * new image track. A failure to draw is logged; a refused import ends quietly (the import reports it).
 */
export async function importBackground(preset: BackgroundPreset, generate = generateBackgroundImage): Promise<string | undefined> {
  try {
    const { width, height } = useProjectStore.getState().project.settings;
    const blob = await generate(preset, width, height);
    const file = new File([blob], backgroundFileName(preset, width, height), { type: 'image/png' });
    // The import, its track and its clip are one undo step.
    const result = await useProjectStore.getState().importMediaToNewTrack(file);
    return result.success ? result.actionId : undefined;
  } catch (error) {
    console.error('Failed to generate background:', error);
    return undefined;
  }
}
