import { Clock, Eye, Focus, Layers, Move, Music2, Palette, SlidersVertical, Square, Type, Video, WandSparkles, Zap, type LucideIcon } from 'lucide-react';

export type ToolClipType = 'video' | 'image' | 'audio' | 'text' | 'shape';

export interface SearchableTool {
  /** The inspector section id the tool leads to. */
  id: string;
  sectionId: string;
  name: string;
  category: string;
  keywords: string[];
  icon: LucideIcon;
  description: string;
  clipTypes: ToolClipType[];
}

const tool = (
  id: string,
  name: string,
  category: string,
  keywords: string,
  icon: LucideIcon,
  description: string,
  clipTypes: ToolClipType[],
): SearchableTool => ({ id, sectionId: id, name, category, keywords: keywords.split(', '), icon, description, clipTypes });

export const SEARCHABLE_TOOLS: SearchableTool[] = [
  tool('transform', 'Transform', 'Position & Size', 'position, scale, rotate, move, resize, transform', Move, 'Position, scale, and rotate the clip', ['video', 'image', 'text', 'shape']),
  tool('crop', 'Crop', 'Position & Size', 'crop, cut, trim, frame, aspect', Focus, 'Crop and frame the clip', ['video', 'image']),
  tool('speed', 'Speed Control', 'Time', 'speed, slow, fast, time, duration, playback', Clock, 'Control playback speed and time remapping', ['video', 'audio']),
  tool('video-effects', 'Video Effects', 'Video', 'brightness, contrast, saturation, blur, sharpen, vignette, effects', SlidersVertical, 'Brightness, contrast, saturation, blur, sharpen', ['video', 'image']),
  tool('color-grading', 'Color Grading', 'Video', 'color, grade, wheels, curves, lut, hsl, exposure, temperature', Palette, 'Color wheels, curves, LUTs, and HSL adjustments', ['video', 'image']),
  tool('green-screen', 'Green Screen', 'Video', 'green, screen, chroma, key, background, remove', Eye, 'Chroma key for green/blue screen removal', ['video', 'image']),
  tool('background-removal', 'Background Removal', 'Video', 'background, remove, ai, mask, cutout, person', WandSparkles, 'AI-powered background removal', ['video', 'image']),
  tool('masking', 'Masking', 'Video', 'mask, shape, feather, reveal, hide, vignette', Layers, 'Shape masks to reveal or hide areas', ['video', 'image']),
  tool('motion-tracking', 'Motion Tracking', 'Video', 'motion, track, follow, pin, stabilize', Move, 'Track motion and attach elements', ['video']),
  tool('pip', 'Picture-in-Picture', 'Video', 'pip, picture, overlay, corner, position', Square, 'Position clips as picture-in-picture overlays', ['video', 'image']),
  tool('blending', 'Blend Mode', 'Video', 'blend, mode, multiply, screen, overlay, opacity', Layers, 'Blend modes and opacity controls', ['video', 'image']),
  tool('transform-3d', '3D Transform', 'Video', '3d, perspective, rotate, flip, tilt', Move, '3D rotation and perspective effects', ['video', 'image']),
  tool('keyframes', 'Keyframes', 'Animation', 'keyframe, animate, animation, ease, interpolate', Zap, 'Animate properties over time', ['video', 'image', 'text', 'shape']),
  tool('transitions', 'Transitions', 'Animation', 'transition, fade, dissolve, wipe, slide', Zap, 'Clip-to-clip transitions', ['video', 'image']),
  tool('motion-presets', 'Motion Presets', 'Animation', 'motion, preset, zoom, pan, shake, bounce', Zap, 'Pre-built motion animations', ['video', 'image']),
  tool('audio-effects', 'Audio Effects', 'Audio', 'audio, eq, equalizer, compressor, reverb, delay, sound', Music2, 'EQ, compressor, reverb, and more', ['audio', 'video']),
  tool('audio-ducking', 'Audio Ducking', 'Audio', 'duck, ducking, voice, music, fade, auto', Music2, 'Auto-duck music under voice', ['audio', 'video']),
  tool('text-properties', 'Text Properties', 'Text', 'text, font, size, color, style, typography', Type, 'Font, size, color, and text styling', ['text']),
  tool('text-animation', 'Text Animation', 'Text', 'text, animate, typewriter, fade, slide, bounce', Type, 'Animate text with presets', ['text']),
  tool('shape-properties', 'Shape Properties', 'Shapes', 'shape, fill, stroke, corner, radius, shadow', Square, 'Shape fill, stroke, and effects', ['shape']),
];

export interface ToolSearchCategory {
  id: string;
  label: string;
  icon?: LucideIcon;
}

export const TOOL_SEARCH_CATEGORIES: ToolSearchCategory[] = [
  { id: 'all', label: 'All' },
  { id: 'video', label: 'Video', icon: Video },
  { id: 'audio', label: 'Audio', icon: Music2 },
  { id: 'text', label: 'Text', icon: Type },
  { id: 'animation', label: 'Animation', icon: Zap },
];

export interface SelectedItemLike {
  type: string;
}

/** The clip type the palette filters by: from the first selected clip, text clip or shape clip. */
export function selectionClipType(items: readonly SelectedItemLike[]): 'video' | 'text' | 'shape' | null {
  const first = items.find((i) => i.type === 'clip' || i.type === 'text-clip' || i.type === 'shape-clip');
  if (!first) return null;
  return first.type === 'text-clip' ? 'text' : first.type === 'shape-clip' ? 'shape' : 'video';
}

/** The tools listed for a clip type, a category chip and a query (every word must match). */
export function filterTools(clipType: ToolClipType | null, category: string, query: string, tools: readonly SearchableTool[] = SEARCHABLE_TOOLS): SearchableTool[] {
  let list = [...tools];
  if (clipType) list = list.filter((t) => t.clipTypes.includes(clipType));
  if (category !== 'all') list = list.filter((t) => t.category.toLowerCase().includes(category));
  if (query.trim()) {
    const words = query.toLowerCase().split(' ').filter((w) => w !== '');
    list = list.filter((t) => {
      const haystack = [t.name, t.description, ...t.keywords, t.category].join(' ').toLowerCase();
      return words.every((w) => haystack.includes(w));
    });
  }
  return list;
}

export const SECTION_REVEAL_DELAY_MS = 100;
export const SECTION_HIGHLIGHT_MS = 2000;
const HIGHLIGHT_CLASSES = ['ring-2', 'ring-primary'];

/**
 * Reveals an inspector section: scrolls it to the top of its scroll area, presses its header
 * (its first button) unless it is already open, and outlines it for two seconds. False when the section is not in the page.
 */
export function revealInspectorSection(sectionId: string, root: ParentNode = document): boolean {
  const section = [...root.querySelectorAll<HTMLElement>('[data-section-id]')].find((el) => el.dataset.sectionId === sectionId);
  if (!section) return false;
  section.scrollIntoView({ behavior: 'smooth', block: 'start' });
  // The header toggles the section; one that says it is already open stays open.
  const header = section.querySelector<HTMLButtonElement>('button');
  if (header && header.getAttribute('aria-expanded') !== 'true') header.click();
  section.classList.add(...HIGHLIGHT_CLASSES);
  setTimeout(() => section.classList.remove(...HIGHLIGHT_CLASSES), SECTION_HIGHLIGHT_MS);
  return true;
}
