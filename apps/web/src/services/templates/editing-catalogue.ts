/**
 * The built-in editing templates ("Recipes"): 42 one-click treatments for a single
 * video or image clip, and their 9 categories. Constant data; nothing edits it.
 */
import type {
  EditingTemplate,
  EditingTemplateBinding,
  EditingTemplateCategory,
  EditingTemplateControl,
  OverlayTiming,
  RecipeRecord,
  RecipeValue,
  TemplateEffectSpec,
  TemplateEmphasisSpec,
  TemplateOverlayKeyframeSpec,
  TemplateOverlaySpec,
  TemplateOverlayTransformSpec,
  TemplateShapeOverlaySpec,
  TemplateTextAnimationSpec,
  TemplateTextOverlaySpec,
} from './editing-types';

export const EDITING_TEMPLATE_CATEGORIES: readonly EditingTemplateCategory[] = [
  { id: 'cinema', name: 'Cinema', description: 'Letterbox, grain, and dramatic finishing touches.', icon: 'clapperboard' },
  { id: 'glitch', name: 'Glitch', description: 'Digital breakup, scanlines, and signal drift.', icon: 'zap' },
  { id: 'retro', name: 'Retro', description: 'Tape, CRT, and old-film inspired looks.', icon: 'tv' },
  { id: 'social', name: 'Social', description: 'Recording overlays, countdowns, and creator framing.', icon: 'smartphone' },
  { id: 'branding', name: 'Branding', description: 'Watermarks, lower thirds, and copyright overlays.', icon: 'badge' },
  { id: 'color', name: 'Color', description: 'Fast mood changes through stacked correction presets.', icon: 'palette' },
  { id: 'overlay', name: 'Overlay', description: 'Frames, focus markers, and atmospheric graphic layers.', icon: 'layers' },
  { id: 'text-effects', name: 'Text Effects', description: 'Stylized motion captions and title accents.', icon: 'type' },
  { id: 'transitions', name: 'Transitions', description: 'Reserved for clip-to-clip recipe transitions.', icon: 'shuffle' },
];

// ---- builders that keep the table below readable ----

const bind = (controlId: string): EditingTemplateBinding => ({ controlId });

const FULL: OverlayTiming = 'full';
const intro = (duration: number): OverlayTiming => ({ kind: 'intro', duration });
const outro = (duration: number): OverlayTiming => ({ kind: 'outro', duration });

const fx = (type: string, params: RecipeRecord): TemplateEffectSpec => ({ type, params });
const contrast = (value: RecipeValue) => fx('contrast', { value });
const brightness = (value: RecipeValue) => fx('brightness', { value });
const saturation = (value: RecipeValue) => fx('saturation', { value });
const grain = (intensity: RecipeValue, size: number) => fx('film-grain', { intensity, size });
const vignette = (intensity: number, radius: number) => fx('vignette', { intensity, radius });
const aberration = (intensity: number) => fx('chromatic-aberration', { intensity });
const blur = (radius: number) => fx('blur', { radius });

const num = (id: string, label: string, defaultValue: number, min: number, max: number, step: number): EditingTemplateControl => ({
  id,
  label,
  type: 'number',
  defaultValue,
  min,
  max,
  step,
});
const txt = (id: string, label: string, defaultValue: string): EditingTemplateControl => ({ id, label, type: 'text', defaultValue });
const col = (id: string, label: string, defaultValue: string): EditingTemplateControl => ({ id, label, type: 'color', defaultValue });

interface OverlayExtras {
  anchor?: [number, number];
  blendOpacity?: RecipeValue;
  emphasis?: [type: string, speed: number, intensity: number];
  keyframes?: [property: string, points: Array<[time: number, value: number]>];
}

function transformAt(x: number, y: number, anchor?: [number, number]): TemplateOverlayTransformSpec {
  const transform: TemplateOverlayTransformSpec = { position: { x, y } };
  if (anchor) transform.anchor = { x: anchor[0], y: anchor[1] };
  return transform;
}

function applyExtras<T extends TemplateOverlaySpec>(overlay: T, extras: OverlayExtras): T {
  if (extras.blendOpacity !== undefined) overlay.blendOpacity = extras.blendOpacity;
  if (extras.emphasis) {
    const [type, speed, intensity] = extras.emphasis;
    const emphasis: TemplateEmphasisSpec = { type, speed, intensity, loop: true };
    overlay.emphasisAnimation = emphasis;
  }
  if (extras.keyframes) {
    const [property, points] = extras.keyframes;
    overlay.keyframes = points.map(
      ([time, value]): TemplateOverlayKeyframeSpec => ({ time, property, value, easing: 'linear' }),
    );
  }
  return overlay;
}

type Fill = [color: string, opacity: RecipeValue] | 'none';
type Stroke = [color: RecipeValue, width: number, opacity: number];

function shape(
  shapeType: 'rectangle' | 'circle' | 'line',
  width: number,
  height: number,
  at: [number, number],
  fill: Fill,
  stroke: Stroke,
  timing: OverlayTiming,
  extras: OverlayExtras & { corner?: number } = {},
): TemplateShapeOverlaySpec {
  const style: RecipeRecord = {
    fill: fill === 'none' ? { type: 'none', color: 'transparent', opacity: 0 } : { type: 'solid', color: fill[0], opacity: fill[1] },
    stroke: { color: stroke[0], width: stroke[1], opacity: stroke[2] },
  };
  if (extras.corner !== undefined) style.cornerRadius = extras.corner;
  return applyExtras(
    {
      type: 'shape',
      trackType: 'graphics',
      timing,
      transform: transformAt(at[0], at[1], extras.anchor),
      content: { shapeType, width, height, style },
    },
    extras,
  );
}

const rect = (w: number, h: number, at: [number, number], fill: Fill, stroke: Stroke, timing: OverlayTiming, extras?: OverlayExtras & { corner?: number }) =>
  shape('rectangle', w, h, at, fill, stroke, timing, extras);

type Font = [family: string, size: number, weight: number, color: RecipeValue];

function text(
  content: string,
  at: [number, number],
  font: Font,
  textAlign: 'left' | 'center' | 'right',
  lineHeight: number,
  letterSpacing: number,
  timing: OverlayTiming,
  extras: OverlayExtras & { animation?: [preset: string, inDuration: number, outDuration: number, easing: string] } = {},
): TemplateTextOverlaySpec {
  const [fontFamily, fontSize, fontWeight, color] = font;
  const overlay: TemplateTextOverlaySpec = {
    type: 'text',
    trackType: 'text',
    timing,
    transform: transformAt(at[0], at[1], extras.anchor),
    content: {
      text: content,
      style: { fontFamily, fontSize, color, fontWeight, textAlign, verticalAlign: 'middle', lineHeight, letterSpacing },
    },
  };
  if (extras.animation) {
    const [preset, inDuration, outDuration, easing] = extras.animation;
    const animation: TemplateTextAnimationSpec = { preset, inDuration, outDuration, params: { easing } };
    overlay.content.animation = animation;
  }
  return applyExtras(overlay, extras);
}

const INTER = 'Inter';
const MONO = 'JetBrains Mono';
const CLEAR_STROKE_BLACK: Stroke = ['#000000', 0, 0];

function template(
  id: string,
  name: string,
  category: string,
  description: string,
  tags: string[],
  effects: TemplateEffectSpec[],
  overlays: TemplateOverlaySpec[],
  controls?: EditingTemplateControl[],
): EditingTemplate {
  const entry: EditingTemplate = {
    id,
    name,
    description,
    category,
    thumbnailUrl: null,
    previewUrl: null,
    tags,
    supportedTargets: ['video', 'image'],
    recipe: { effects, audioEffects: [], overlays },
  };
  if (controls) {
    // keep the documented field order: controls before recipe
    const { recipe, ...rest } = entry;
    return { ...rest, controls, recipe };
  }
  return entry;
}

function deepFreeze<T>(value: T): T {
  if (value && typeof value === 'object') {
    Object.freeze(value);
    for (const inner of Object.values(value as Record<string, unknown>)) deepFreeze(inner);
  }
  return value;
}

const GRID_FILL: Fill = ['rgba(255,255,255,0.2)', bind('gridOpacity')];
const GRID_STROKE: Stroke = ['rgba(255,255,255,0)', 0, 0];
const BRACKET_STROKE: Stroke = ['rgba(255,255,255,0.6)', 3, 1];

export const BUILT_IN_EDITING_TEMPLATES: readonly EditingTemplate[] = deepFreeze([
  template(
    'cinema-letterbox', 'Cinematic Letterbox', 'cinema', 'Wide-screen bars with grain and vignette.',
    ['cinema', 'letterbox', 'grain'],
    [grain(bind('grainAmount'), 1.5), vignette(0.4, 0.8)],
    [
      rect(1920, 120, [0.5, 0.05], ['#000000', bind('barOpacity')], CLEAR_STROKE_BLACK, FULL),
      rect(1920, 120, [0.5, 0.95], ['#000000', bind('barOpacity')], CLEAR_STROKE_BLACK, FULL),
    ],
    [num('grainAmount', 'Grain', 0.3, 0, 1, 0.05), num('barOpacity', 'Bar Opacity', 1, 0, 1, 0.05)],
  ),
  template(
    'cinema-light-frame', 'Light Frame', 'cinema', 'A subtle warm edge frame for cinematic shots.',
    ['cinema', 'frame', 'warm'],
    [contrast(0.08), brightness(0.03)],
    [rect(1820, 980, [0.5, 0.5], 'none', ['#f8c89a', 8, 1], FULL, { blendOpacity: bind('frameOpacity') })],
    [num('frameOpacity', 'Frame Opacity', 0.22, 0, 0.8, 0.02)],
  ),
  template(
    'cinema-warm-fade', 'Warm Fade', 'cinema', 'Soft warm grade for lifestyle and travel cuts.',
    ['cinema', 'warm', 'travel'],
    [brightness(0.02), contrast(0.1), saturation(bind('warmth'))],
    [],
    [num('warmth', 'Warmth', 0.14, 0, 0.4, 0.01)],
  ),
  template(
    'glitch-digital', 'Digital Glitch', 'glitch', 'RGB drift with moving scanline accents.',
    ['glitch', 'rgb', 'scanline'],
    [aberration(4), grain(bind('glitchAmount'), 2)],
    [
      rect(1920, 32, [0.5, 0.2], ['rgba(0,255,255,0.12)', 1], ['rgba(0,255,255,0.12)', 0, 0], FULL, {
        keyframes: ['position.y', [[0, 0.18], [0.4, 0.74], [0.8, 0.32], [1, 0.86]]],
      }),
    ],
    [num('glitchAmount', 'Glitch', 0.18, 0, 0.6, 0.02)],
  ),
  template(
    'glitch-rgb-scan', 'RGB Scan', 'glitch', 'Thin scanlines and channel separation.',
    ['glitch', 'scan', 'rgb'],
    [aberration(6), contrast(0.08)],
    [rect(1920, 1020, [0.5, 0.5], 'none', ['rgba(255,0,128,0.25)', 2, 1], FULL)],
  ),
  template(
    'glitch-static-frame', 'Static Frame', 'glitch', 'Noisy border treatment with light distortion.',
    ['glitch', 'static', 'noise'],
    [grain(0.45, 2.3), contrast(0.15)],
    [rect(1860, 1020, [0.5, 0.5], 'none', ['rgba(255,255,255,0.18)', 12, 1], FULL)],
  ),
  template(
    'retro-vhs', 'VHS Tape', 'retro', 'Classic tape softness with transport text.',
    ['retro', 'vhs', 'tape'],
    [aberration(3), grain(0.6, 2.5), blur(0.5), vignette(0.45, 0.7)],
    [
      text('PLAY >', [0.08, 0.9], [MONO, 28, 600, 'rgba(255,255,255,0.85)'], 'left', 1.1, 1, FULL, { anchor: [0, 0.5] }),
      text('SP', [0.92, 0.9], [MONO, 22, 600, 'rgba(255,255,255,0.65)'], 'right', 1.1, 1, FULL, { anchor: [1, 0.5] }),
    ],
  ),
  template(
    'retro-crt-monitor', 'CRT Monitor', 'retro', 'Soft corner frame and green terminal vibe.',
    ['retro', 'crt', 'monitor'],
    [contrast(0.12), brightness(-0.04)],
    [rect(1840, 1000, [0.5, 0.5], 'none', ['rgba(105,255,173,0.25)', 6, 1], FULL, { corner: 18 })],
  ),
  template(
    'retro-old-film', 'Old Film', 'retro', 'High grain monochrome with gate marker text.',
    ['retro', 'film', 'mono'],
    [grain(0.75, 2.8), contrast(0.22), brightness(-0.08)],
    [text('ROLL 04', [0.08, 0.08], [MONO, 22, 600, 'rgba(255,255,255,0.8)'], 'left', 1.1, 1, intro(1.2), { anchor: [0, 0.5] })],
  ),
  template(
    'retro-sepia-drift', 'Sepia Drift', 'retro', 'Subtle vintage warmth with a soft border.',
    ['retro', 'sepia', 'vintage'],
    [brightness(0.04), contrast(0.06), saturation(-0.08)],
    [rect(1860, 1020, [0.5, 0.5], 'none', ['#7d5b39', 10, 1], FULL, { blendOpacity: 0.3 })],
  ),
  template(
    'social-recording', 'Recording Camera', 'social', 'Classic REC indicator, timer, and frame border.',
    ['social', 'rec', 'recording'],
    [],
    [
      shape('circle', 14, 14, [0.045, 0.055], ['#ff4d4d', 1], ['#ff4d4d', 0, 0], FULL, { emphasis: ['pulse', 1, 0.55] }),
      text('REC', [0.075, 0.055], [INTER, 18, 700, '#ff4d4d'], 'left', 1.1, 2, FULL, { anchor: [0, 0.5] }),
      text('00:00:00', [0.94, 0.06], [MONO, 18, 600, 'rgba(255,255,255,0.85)'], 'right', 1.1, 1, FULL, { anchor: [1, 0.5] }),
      rect(1760, 920, [0.5, 0.5], 'none', ['rgba(255,255,255,0.32)', 4, 1], FULL),
    ],
  ),
  template(
    'social-facecam-frame', 'Facecam Frame', 'social', 'Corner frame for reaction and gameplay clips.',
    ['social', 'facecam', 'reaction'],
    [],
    [rect(560, 320, [0.78, 0.76], 'none', ['rgba(255,255,255,0.9)', 6, 1], FULL, { corner: 22 })],
  ),
  template(
    'social-countdown-lead', 'Countdown Lead', 'social', 'Short intro count-in for tutorials and hooks.',
    ['social', 'countdown', 'hook'],
    [],
    [
      text('3 2 1', [0.5, 0.18], [INTER, 82, 800, '#ffffff'], 'center', 1, 8, intro(2), {
        keyframes: ['opacity', [[0, 0], [0.2, 1], [0.8, 1], [1, 0]]],
      }),
    ],
  ),
  template(
    'social-comment-pop', 'Comment Pop', 'social', 'Pinned comment bubble for social callouts.',
    ['social', 'comment', 'bubble'],
    [],
    [
      rect(1080, 140, [0.5, 0.15], ['rgba(255,255,255,0.92)', 1], ['rgba(0,0,0,0.08)', 2, 1], intro(3), { corner: 999 }),
      text('Pinned: Drop your best take below', [0.5, 0.15], [INTER, 30, 700, '#111111'], 'center', 1.1, 0, intro(3)),
    ],
  ),
  template(
    'branding-watermark-drift', 'Watermark Drift', 'branding', 'Soft moving corner watermark for brand protection.',
    ['branding', 'watermark', 'corner'],
    [],
    [
      text('{control.watermarkText}', [0.88, 0.92], [INTER, 22, 600, 'rgba(255,255,255,0.92)'], 'right', 1.1, 0.5, FULL, {
        anchor: [1, 0.5],
        blendOpacity: bind('watermarkOpacity'),
        keyframes: ['position.x', [[0, 0.88], [0.5, 0.84], [1, 0.88]]],
      }),
    ],
    [txt('watermarkText', 'Watermark', '@vexmoor'), num('watermarkOpacity', 'Opacity', 0.45, 0.1, 1, 0.05)],
  ),
  template(
    'branding-copyright', 'Moving Copyright', 'branding', 'Full-width copyright crawl for delivered cuts.',
    ['branding', 'copyright', 'crawl'],
    [],
    [
      text('Copyright {year} All Rights Reserved', [0.5, 0.95], [INTER, 18, 500, 'rgba(255,255,255,0.7)'], 'center', 1.1, 0.5, FULL, {
        keyframes: ['position.x', [[0, 1.2], [0.1, 0.5], [0.9, 0.5], [1, -0.2]]],
      }),
    ],
  ),
  template(
    'branding-lower-third', 'Lower Third', 'branding', 'Simple branded name tag.',
    ['branding', 'lower third', 'name'],
    [],
    [
      rect(520, 124, [0.18, 0.88], ['rgba(7,7,10,0.76)', 1], [bind('accent'), 4, 1], intro(4), { anchor: [0, 0.5], corner: 18 }),
      text('{control.name}', [0.11, 0.865], [INTER, 34, 800, '#ffffff'], 'left', 1.1, 0, intro(4), { anchor: [0, 0.5] }),
      text('{control.role}', [0.11, 0.905], [INTER, 22, 500, 'rgba(255,255,255,0.72)'], 'left', 1.1, 0, intro(4), { anchor: [0, 0.5] }),
    ],
    [txt('name', 'Name', 'Vexmoor'), txt('role', 'Role', 'Creator'), col('accent', 'Accent', '#7bf1a8')],
  ),
  template(
    'branding-subscribe-tag', 'Subscribe Tag', 'branding', 'End-card subscribe banner.',
    ['branding', 'subscribe', 'end card'],
    [],
    [
      rect(760, 110, [0.5, 0.88], ['#ff3b30', 1], ['#ff3b30', 0, 0], outro(3.5), { corner: 999 }),
      text('Subscribe for the next drop', [0.5, 0.88], [INTER, 28, 800, '#ffffff'], 'center', 1.1, 0.5, outro(3.5)),
    ],
  ),
  template(
    'color-warm-pop', 'Warm Pop', 'color', 'Golden warmth with gentle contrast.',
    ['color', 'warm', 'pop'],
    [brightness(0.05), contrast(0.12), saturation(0.14)],
    [],
  ),
  template(
    'color-cool-bloom', 'Cool Bloom', 'color', 'Softer cooler palette for night and tech footage.',
    ['color', 'cool', 'tech'],
    [brightness(-0.02), contrast(0.08), saturation(-0.08)],
    [],
  ),
  template(
    'color-dramatic-noir', 'Dramatic Noir', 'color', 'High-contrast moody look.',
    ['color', 'dramatic', 'noir'],
    [contrast(0.2), brightness(-0.08), vignette(0.55, 0.72)],
    [],
  ),
  template(
    'color-vintage-wash', 'Vintage Wash', 'color', 'Low-contrast faded stock feel.',
    ['color', 'vintage', 'fade'],
    [brightness(0.08), contrast(-0.05), saturation(-0.12)],
    [],
  ),
  template(
    'overlay-focus-frame', 'Focus Frame', 'overlay', 'Center guide frame with crosshair accents.',
    ['overlay', 'focus', 'frame'],
    [],
    [
      rect(1360, 760, [0.5, 0.5], 'none', ['rgba(255,255,255,0.4)', 4, 1], FULL),
      shape('line', 120, 6, [0.5, 0.5], ['rgba(255,255,255,0.55)', 1], ['rgba(255,255,255,0.55)', 0, 0], FULL),
    ],
  ),
  template(
    'overlay-soft-border', 'Soft Border', 'overlay', 'Thin elegant border for editorial framing.',
    ['overlay', 'border', 'editorial'],
    [],
    [rect(1840, 1000, [0.5, 0.5], 'none', ['rgba(255,255,255,0.24)', 5, 1], FULL)],
  ),
  template(
    'overlay-spotlight-title', 'Spotlight Title', 'text-effects', 'Headline treatment for hero moments.',
    ['text', 'headline', 'hero'],
    [],
    [
      text('{control.headline}', [0.5, 0.18], [INTER, 88, 800, '#ffffff'], 'center', 0.95, -1, intro(4), {
        animation: ['slide-up', 0.45, 0.35, 'easeOutCubic'],
      }),
    ],
    [txt('headline', 'Headline', 'Headline')],
  ),
  template(
    'text-kinetic-punch', 'Kinetic Punch', 'text-effects', 'Bold text punch-in for transitions and hooks.',
    ['text', 'kinetic', 'hook'],
    [],
    [
      text('{control.caption}', [0.5, 0.82], [INTER, 56, 900, bind('accent')], 'center', 1, 0, intro(3), {
        animation: ['pop', 0.3, 0.25, 'easeOutBack'],
        emphasis: ['bounce', 1, 0.5],
      }),
    ],
    [txt('caption', 'Caption', 'Watch this'), col('accent', 'Accent', '#ffb100')],
  ),
  template(
    'text-stamp-upper', 'Stamp Upper', 'text-effects', 'Upper-third stamp for chapter labels.',
    ['text', 'stamp', 'chapter'],
    [],
    [
      rect(720, 92, [0.5, 0.12], ['rgba(255,255,255,0.08)', 1], ['rgba(255,255,255,0.42)', 2, 1], intro(3.5), { corner: 999 }),
      text('{control.label}', [0.5, 0.12], [INTER, 32, 700, '#ffffff'], 'center', 1, 2, intro(3.5)),
    ],
    [txt('label', 'Label', 'Chapter One')],
  ),
  template(
    'text-neon-tag', 'Neon Tag', 'text-effects', 'Bright tag for music and nightlife content.',
    ['text', 'neon', 'music'],
    [],
    [
      text('{control.tag}', [0.13, 0.14], [INTER, 34, 800, '#66f7ff'], 'left', 1, 1, FULL, {
        anchor: [0, 0.5],
        emphasis: ['glow', 1, 0.6],
      }),
    ],
    [txt('tag', 'Tag', 'LIVE SET')],
  ),
  template(
    'social-live-badge', 'Live Badge', 'social', 'Pulsing LIVE indicator for stream-style overlays.',
    ['social', 'live', 'stream'],
    [],
    [
      rect(120, 40, [0.92, 0.06], ['#ff0000', 1], ['#ff0000', 0, 0], FULL, { corner: 8, emphasis: ['pulse', 0.8, 0.4] }),
      text('LIVE', [0.92, 0.06], [INTER, 16, 800, '#ffffff'], 'center', 1, 2, FULL),
    ],
  ),
  template(
    'social-hashtag-strip', 'Hashtag Strip', 'social', 'Bottom hashtag bar for social video posts.',
    ['social', 'hashtag', 'bar'],
    [],
    [
      rect(1920, 56, [0.5, 0.94], ['rgba(0,0,0,0.6)', 1], ['rgba(0,0,0,0)', 0, 0], FULL),
      text('{control.tags}', [0.5, 0.94], [INTER, 18, 600, 'rgba(255,255,255,0.9)'], 'center', 1, 0.5, FULL),
    ],
    [txt('tags', 'Hashtags', '#vexmoor #editing #creative')],
  ),
  template(
    'cinema-anamorphic-flare', 'Anamorphic Flare', 'cinema', 'Top and bottom bars with blue lens flare accents.',
    ['cinema', 'anamorphic', 'flare'],
    [contrast(0.06), vignette(0.3, 0.85)],
    [
      rect(1920, 80, [0.5, 0.035], ['#000000', 1], CLEAR_STROKE_BLACK, FULL),
      rect(1920, 80, [0.5, 0.965], ['#000000', 1], CLEAR_STROKE_BLACK, FULL),
      rect(320, 4, [0.3, 0.5], ['rgba(100,180,255,0.15)', 1], ['rgba(100,180,255,0)', 0, 0], FULL, {
        keyframes: ['position.x', [[0, 0.1], [0.5, 0.7], [1, 0.1]]],
      }),
    ],
  ),
  template(
    'cinema-noir-bars', 'Noir Bars', 'cinema', 'Heavy letterbox with deep contrast for dramatic scenes.',
    ['cinema', 'noir', 'dramatic'],
    [contrast(0.18), brightness(-0.06), vignette(0.6, 0.65), saturation(-0.15)],
    [
      rect(1920, 140, [0.5, 0.06], ['#000000', 1], CLEAR_STROKE_BLACK, FULL),
      rect(1920, 140, [0.5, 0.94], ['#000000', 1], CLEAR_STROKE_BLACK, FULL),
    ],
  ),
  template(
    'overlay-grid-guide', 'Grid Guide', 'overlay', 'Rule of thirds grid for composition reference.',
    ['overlay', 'grid', 'composition'],
    [],
    [
      rect(2, 1080, [0.333, 0.5], GRID_FILL, GRID_STROKE, FULL),
      rect(2, 1080, [0.666, 0.5], GRID_FILL, GRID_STROKE, FULL),
      rect(1920, 2, [0.5, 0.333], GRID_FILL, GRID_STROKE, FULL),
      rect(1920, 2, [0.5, 0.666], GRID_FILL, GRID_STROKE, FULL),
    ],
    [num('gridOpacity', 'Grid Opacity', 0.2, 0.05, 0.6, 0.05)],
  ),
  template(
    'overlay-corner-brackets', 'Corner Brackets', 'overlay', 'Elegant corner frame markers for cinematic focus.',
    ['overlay', 'brackets', 'frame'],
    [],
    [
      rect(80, 80, [0.08, 0.1], 'none', BRACKET_STROKE, FULL, { anchor: [0, 0] }),
      rect(80, 80, [0.92, 0.1], 'none', BRACKET_STROKE, FULL, { anchor: [1, 0] }),
      rect(80, 80, [0.08, 0.9], 'none', BRACKET_STROKE, FULL, { anchor: [0, 1] }),
      rect(80, 80, [0.92, 0.9], 'none', BRACKET_STROKE, FULL, { anchor: [1, 1] }),
    ],
  ),
  template(
    'text-subtitle-bar', 'Subtitle Bar', 'text-effects', 'Bottom subtitle with dark backing for readability.',
    ['text', 'subtitle', 'caption'],
    [],
    [
      rect(1400, 64, [0.5, 0.88], ['rgba(0,0,0,0.7)', 1], ['rgba(0,0,0,0)', 0, 0], FULL, { corner: 12 }),
      text('{control.subtitle}', [0.5, 0.88], [INTER, 28, 600, '#ffffff'], 'center', 1.1, 0, FULL),
    ],
    [txt('subtitle', 'Subtitle', 'Your subtitle text here')],
  ),
  template(
    'text-quote-block', 'Quote Block', 'text-effects', 'Centered quote with decorative marks.',
    ['text', 'quote', 'editorial'],
    [],
    [
      text('\u201C', [0.5, 0.42], [INTER, 120, 900, 'rgba(255,255,255,0.2)'], 'center', 0.6, 0, intro(5)),
      text('{control.quote}', [0.5, 0.5], [INTER, 36, 500, '#ffffff'], 'center', 1.4, 0, intro(5), {
        animation: ['fade', 0.6, 0.4, 'easeOutCubic'],
      }),
    ],
    [txt('quote', 'Quote', 'Create something worth sharing.')],
  ),
  template(
    'color-teal-orange', 'Teal & Orange', 'color', 'Hollywood color grading \u2014 cool shadows, warm highlights.',
    ['color', 'teal', 'orange', 'hollywood'],
    [contrast(0.1), saturation(0.12), brightness(0.02)],
    [],
  ),
  template(
    'color-monochrome', 'Monochrome', 'color', 'Clean black and white with lifted blacks.',
    ['color', 'monochrome', 'black', 'white'],
    [saturation(-1), contrast(0.15), brightness(0.04)],
    [],
  ),
  template(
    'glitch-datamosh', 'Datamosh', 'glitch', 'Heavy grain and color separation for chaotic energy.',
    ['glitch', 'datamosh', 'chaos'],
    [aberration(8), grain(0.55, 3), contrast(0.2)],
    [
      rect(1920, 16, [0.5, 0.4], ['rgba(255,0,100,0.08)', 1], ['rgba(255,0,100,0)', 0, 0], FULL, {
        keyframes: ['position.y', [[0, 0.12], [0.15, 0.88], [0.3, 0.25], [0.5, 0.72], [0.7, 0.4], [0.85, 0.92], [1, 0.15]]],
      }),
    ],
  ),
  template(
    'branding-end-card', 'End Card', 'branding', 'Full outro card with name and call to action.',
    ['branding', 'end card', 'outro'],
    [],
    [
      rect(1920, 1080, [0.5, 0.5], ['rgba(0,0,0,0.85)', 1], ['rgba(0,0,0,0)', 0, 0], outro(5)),
      text('{control.channel}', [0.5, 0.42], [INTER, 56, 800, '#ffffff'], 'center', 1, -1, outro(5), {
        animation: ['fade', 0.5, 0.3, 'easeOutCubic'],
      }),
      text('{control.cta}', [0.5, 0.55], [INTER, 24, 500, 'rgba(255,255,255,0.7)'], 'center', 1, 0.5, outro(5), {
        animation: ['fade', 0.7, 0.3, 'easeOutCubic'],
      }),
    ],
    [txt('channel', 'Channel Name', 'Your Channel'), txt('cta', 'Call to Action', 'Subscribe for more')],
  ),
  template(
    'social-viewer-count', 'Viewer Count', 'social', 'Animated viewer/like counter badge.',
    ['social', 'viewers', 'counter'],
    [],
    [
      rect(180, 36, [0.92, 0.94], ['rgba(0,0,0,0.65)', 1], ['rgba(255,255,255,0.15)', 1, 1], FULL, { corner: 18 }),
      text('{control.count}', [0.92, 0.94], [INTER, 13, 600, 'rgba(255,255,255,0.9)'], 'center', 1, 0.3, FULL),
    ],
    [txt('count', 'Count', '1.2K watching')],
  ),
  template(
    'retro-polaroid', 'Polaroid', 'retro', 'White border frame with warm vintage tones.',
    ['retro', 'polaroid', 'frame'],
    [brightness(0.03), saturation(-0.06), contrast(0.05)],
    [
      rect(1700, 900, [0.5, 0.5], 'none', ['#f5f0e8', 40, 1], FULL),
      rect(1700, 80, [0.5, 0.94], ['#f5f0e8', 1], ['#f5f0e8', 0, 0], FULL),
    ],
  ),
]);

const TEMPLATE_INDEX: ReadonlyMap<string, EditingTemplate> = new Map(BUILT_IN_EDITING_TEMPLATES.map((t) => [t.id, t]));

/** The catalogue in table order. Callers that change the list work on a copy. */
export function getBuiltInEditingTemplates(): EditingTemplate[] {
  return [...BUILT_IN_EDITING_TEMPLATES];
}

/** The template with exactly this id, or undefined. */
export function getBuiltInEditingTemplate(id: string): EditingTemplate | undefined {
  return TEMPLATE_INDEX.get(id);
}
