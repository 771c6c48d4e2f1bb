/**
 * A frame's layers resolved before anything is drawn: for each visible clip at one timeline time,
 * its source time (through the speed map), its animated transform (keyframes, motion path,
 * emphasis, the entry and exit animation of titles and SVGs, the 3D turn of its own transform), its
 * effects with their keyframed values, its blend mode and opacity; a caption's words; the text a
 * track matte is cut from; for each track its active transition as two resolved sides, its
 * adjustment layers and its placed compound clips (their own timeline resolved at their own time);
 * the subtitles on top. Every animated value of the frame comes from one pass of the animation
 * code (`animation/layer-animation.ts`); the compositor and the layer drawers draw these states
 * and evaluate nothing themselves, so the paused frame, playback and export draw one state.
 */
import type { BlendMode, Clip, Effect, ProjectAdjustmentLayer as AdjustmentLayer, ShapeClip, StickerClip, Subtitle, SubtitleWord, SVGClip, TextClip, Track, Transform, Transition } from '@/project/types';
import type { CompoundClipInstance } from '@/project/compound-clips';
import { clipMediaTime } from '@/project/speed';
import { animateLayer, animateLayers, type LayerAnimation, type LayerToAnimate } from '@/engines/animation/layer-animation';
import type { MotionState } from '@/engines/animation/svg-motion';
import type { AnimatedTextState } from '@/engines/titles/text-animation-engine';
import type { CaptionState } from '@/engines/subtitles/caption-animations';
import { isTimeInTransition, transitionProgress } from '@/engines/transitions/transition-engine';
import { outlineAtTime, type MaskPath } from '@/engines/effects/mask-paths';
import { adjustmentLayersAt, compoundsAt } from './timeline-layers';

export { combineEmphasis } from '@/engines/animation/layer-animation';

export type GraphicClip = ShapeClip | SVGClip | StickerClip;

type Timed = { startTime: number; duration: number };

/** Items with startTime <= t < startTime + duration. */
export function filterActiveClips<T extends Timed>(clips: readonly T[], time: number): T[] {
  return clips.filter((c) => c.startTime <= time && time < c.startTime + c.duration);
}

/**
 * A layer's blend opacity as a fraction. Clips keep it in per cent; overlays placed by an editing
 * template carry it as a fraction (0 to 1), so each kind is read in its own scale. An overlay whose
 * opacity was edited since holds per cent again (the store writes 0 to 100), seen as a value above 1.
 */
export function layerBlendOpacity(item: { blendOpacity?: number; metadata?: { templateSource?: unknown } }): number {
  const value = item.blendOpacity;
  if (typeof value !== 'number' || !Number.isFinite(value)) return 1;
  const fraction = item.metadata?.templateSource && value <= 1 ? value : value / 100;
  return Math.min(1, Math.max(0, fraction));
}

type Fields3D = { rotate3d?: { x?: number; y?: number; z?: number }; perspective?: number };

/** The 3D turn and perspective of the clip's own transform carried onto its animated one (the animated states of titles carry none). */
function with3D(animated: Transform, own: Transform): Transform {
  const { rotate3d, perspective } = own as Transform & Fields3D;
  if (rotate3d === undefined && perspective === undefined) return animated;
  return { ...animated, ...(rotate3d !== undefined ? { rotate3d } : {}), ...(perspective !== undefined ? { perspective } : {}) } as Transform;
}

const isFiniteNumber = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);

/**
 * The cue's usable word timings: entries with a text and finite times. A stored project may hold
 * anything in this optional list, so malformed entries are left out rather than drawn.
 */
export function subtitleWords(subtitle: Pick<Subtitle, 'words'>): SubtitleWord[] {
  const words = subtitle.words;
  if (!Array.isArray(words)) return [];
  return words.filter(
    (w): w is SubtitleWord => !!w && typeof w === 'object' && typeof w.text === 'string' && isFiniteNumber(w.startTime) && isFiniteNumber(w.endTime),
  );
}

/** Whether the cue is drawn word by word: an animation style other than "none" and at least one word. */
export function isAnimatedSubtitle(subtitle: Pick<Subtitle, 'animationStyle' | 'words'>): boolean {
  return typeof subtitle.animationStyle === 'string' && subtitle.animationStyle !== '' && subtitle.animationStyle !== 'none' && subtitleWords(subtitle).length > 0;
}

/**
 * The cue a caption clip with words and an animation style other than "none" draws as, its word
 * timings (kept from the clip's start) on the timeline; null for any other text clip.
 */
export function captionCueOf(clip: TextClip): Subtitle | null {
  if (!isAnimatedSubtitle(clip)) return null;
  const at = clip.startTime;
  return {
    id: clip.id,
    text: clip.text,
    startTime: at,
    endTime: at + clip.duration,
    words: subtitleWords(clip).map((w) => ({ text: w.text, startTime: at + w.startTime, endTime: at + w.endTime })),
    animationStyle: clip.animationStyle,
    style: clip.style as Subtitle['style'],
  };
}

/** A media clip at one time. */
export interface ResolvedMedia {
  kind: 'media';
  clip: Clip;
  localTime: number;
  /** The media time shown, through the clip's speed map. */
  sourceTime: number;
  /** Keyframes, motion path and emphasis: a position in the project's frame pixels from its centre. */
  transform: Transform;
  /** The clip's effects with their keyframed values; a keyframed type without an effect is added. */
  effects: Effect[];
  blendMode: BlendMode;
  /** The blend opacity as a fraction (apart from the transform's opacity). */
  blendOpacity: number;
  /** The sources of the clip's track mattes at the time, by source clip id (empty without track mattes). */
  mattes: ReadonlyMap<string, ResolvedMatte>;
  /** Each mask's outline at the clip's time (its keyframed outlines blended), by mask id (empty without masks). */
  outlines: ReadonlyMap<string, MaskPath>;
}

/** A track matte's source rectangle in fractions of the frame: its centre and half extents. */
export interface MatteBounds {
  cx: number;
  cy: number;
  hw: number;
  hh: number;
}

/**
 * What a track matte cuts its clip by: the source's bounds at the time (a media clip's animated
 * position, pixels from the frame's centre, brought into fractions; a text clip's already in
 * them), and for a text
 * source its resolved state on the project's frame (null while it is not on), which an alpha or
 * luminance matte takes the picture of.
 */
export interface ResolvedMatte {
  bounds: MatteBounds;
  /** Undefined: the source is no text clip (its bounds stand in for its picture). */
  text?: ResolvedText | null;
}

/** A graphic (shape, SVG, sticker) at one time: the clip with its resolved transform, its blend opacity folded into the opacity. */
export interface ResolvedGraphic {
  kind: 'graphic';
  clip: GraphicClip;
  localTime: number;
  /** An SVG's entry or exit motion (null for other graphics). */
  motion: MotionState | null;
}

/** A text clip at one time. */
export interface ResolvedText {
  kind: 'text';
  clip: TextClip;
  localTime: number;
  /** The title animation's state: the visible text, its style, the characters' states. */
  state: AnimatedTextState;
  /** The title animation, motion path and emphasis (fractions of the frame), with the clip's border radius and 3D turn. */
  transform: Transform;
  /** The transform's opacity times the blend opacity. */
  opacity: number;
  /** The keyframed blur in pixels (0 for none). */
  blur: number;
  /** A caption animated word by word (with a text that is not blank): its words at the time; null for other text. */
  caption: CaptionState | null;
}

export interface ResolvedTransition {
  transition: Transition;
  a: ResolvedMedia;
  b: ResolvedMedia;
  progress: number;
}

/** An adjustment layer over what is under it at the time: its effects, opacity (0..1, above 0) and blend mode. */
export interface ResolvedAdjustment {
  layer: AdjustmentLayer;
  effects: Effect[];
  opacity: number;
  blendMode: string;
}

/** A placed compound clip at one time: its own timeline resolved at the time it maps to, placed by the placement's transform. */
export interface ResolvedCompound {
  instance: CompoundClipInstance;
  /** The time on the compound clip's own timeline. */
  innerTime: number;
  tracks: readonly Track[];
  frame: ResolvedFrame;
  transform: Transform;
}

/** A subtitle cue at one time: its words' states for a cue animated word by word, null for a static one. */
export interface ResolvedSubtitle {
  subtitle: Subtitle;
  caption: CaptionState | null;
}

export interface ResolvedTrack {
  track: Track;
  /** The track's index in the timeline (0 on top). */
  index: number;
  /** The media clips active at the time, in the track's order; those of the transition apart. */
  media: ResolvedMedia[];
  transition: ResolvedTransition | null;
  graphics: ResolvedGraphic[];
  texts: ResolvedText[];
  /** The compound clips placed on the track showing at the time, drawn after its clips. */
  compounds: ResolvedCompound[];
  /** The adjustment layers on the track at the time, applied after its clips and compound clips to everything drawn so far. */
  adjustments: ResolvedAdjustment[];
}

export interface ResolvedFrame {
  time: number;
  /** The visible layer tracks in drawing order: bottom first, track 0 last. */
  tracks: ResolvedTrack[];
  /** The subtitles active at the time, drawn over everything. */
  subtitles: ResolvedSubtitle[];
}

const NO_MATTES: ReadonlyMap<string, ResolvedMatte> = new Map();

/** A media clip at timeline time t from its animation. */
const NO_OUTLINES: ReadonlyMap<string, MaskPath> = new Map();

/** The outline of each of the clip's masks at clip time `local`. */
function maskOutlines(clip: Clip, local: number): ReadonlyMap<string, MaskPath> {
  const masks = clip.masks;
  if (!masks || masks.length === 0) return NO_OUTLINES;
  const outlines = new Map<string, MaskPath>();
  for (const mask of masks) outlines.set(mask.id, outlineAtTime(mask, local));
  return outlines;
}

function mediaState(clip: Clip, t: number, animation: LayerAnimation, mattes: ReadonlyMap<string, ResolvedMatte> = NO_MATTES): ResolvedMedia {
  return {
    kind: 'media',
    clip,
    localTime: t - clip.startTime,
    sourceTime: clipMediaTime(clip, t),
    transform: animation.transform,
    effects: animation.effects,
    blendMode: clip.blendMode ?? 'normal',
    blendOpacity: typeof clip.blendOpacity === 'number' && !Number.isNaN(clip.blendOpacity) ? Math.min(1, Math.max(0, clip.blendOpacity / 100)) : 1,
    mattes,
    outlines: maskOutlines(clip, t - clip.startTime),
  };
}

/** A graphic at timeline time t from its animation. */
function graphicState(clip: GraphicClip, t: number, animation: LayerAnimation): ResolvedGraphic {
  const transform = animation.transform;
  const borderRadius = transform.borderRadius ?? clip.transform.borderRadius;
  const resolved = with3D({ ...transform, ...(borderRadius !== undefined ? { borderRadius } : {}), opacity: transform.opacity * layerBlendOpacity(clip) }, clip.transform);
  return { kind: 'graphic', clip: { ...clip, transform: resolved } as GraphicClip, localTime: t - clip.startTime, motion: animation.svg };
}

/** A text clip at timeline time t from its animation. */
function textState(clip: TextClip, t: number, animation: LayerAnimation): ResolvedText {
  const animated = animation.transform;
  // The border radius is the clip's own (keyframed states carry none of it).
  const transform = with3D({ ...animated, borderRadius: animated.borderRadius ?? clip.transform.borderRadius }, clip.transform);
  return { kind: 'text', clip, localTime: t - clip.startTime, state: animation.text!, transform, opacity: transform.opacity * layerBlendOpacity(clip), blur: animation.blur, caption: animation.caption };
}

/** The caption cue of a text clip that is drawn word by word, with a text that is not blank. */
function shownCue(clip: TextClip): Subtitle | null {
  const cue = captionCueOf(clip);
  return cue && cue.text.trim() ? cue : null;
}

/** A media clip at timeline time t in a project frame of `frame` pixels. */
export function resolveMediaClip(clip: Clip, t: number, frame: { width: number; height: number }): ResolvedMedia {
  return mediaState(clip, t, animateLayer({ kind: 'media', clip, frame }, t));
}

/** A graphic at timeline time t in an output frame of W × H pixels (its motion path and SVG motion are in those pixels). */
export function resolveGraphicClip(clip: GraphicClip, t: number, W = 1920, H = 1080): ResolvedGraphic {
  return graphicState(clip, t, animateLayer({ kind: 'graphic', clip, frame: { width: W, height: H } }, t));
}

/** A text clip at timeline time t in a frame of W × H pixels (its motion path is in those pixels). */
export function resolveTextClip(clip: TextClip, t: number, W: number, H: number): ResolvedText {
  return textState(clip, t, animateLayer({ kind: 'text', clip, frame: { width: W, height: H }, cue: shownCue(clip) }, t));
}

/** A subtitle cue at timeline time t. */
export function resolveSubtitle(subtitle: Subtitle, t: number): ResolvedSubtitle {
  if (!isAnimatedSubtitle(subtitle)) return { subtitle, caption: null };
  return { subtitle, caption: animateLayer({ kind: 'cue', cue: { ...subtitle, words: subtitleWords(subtitle) } }, t).caption };
}

/** The first transition of the track whose window holds t, with its progress; null when none does. */
export function activeTransition(track: Pick<Track, 'clips' | 'transitions'>, t: number): { transition: Transition; clipA: Clip; clipB: Clip; progress: number } | null {
  for (const transition of track.transitions ?? []) {
    const clipA = track.clips.find((c) => c.id === transition.clipAId);
    const clipB = track.clips.find((c) => c.id === transition.clipBId);
    if (!clipA || !clipB || !isTimeInTransition(transition, clipA, t)) continue;
    return { transition, clipA, clipB, progress: transitionProgress(transition, clipA, t) };
  }
  return null;
}

const LAYER_TRACK_TYPES = new Set(['video', 'image', 'text', 'graphics']);
export const isMediaTrack = (t: Pick<Track, 'type'>) => t.type === 'video' || t.type === 'image';

/** The visible layer tracks in drawing order: the highest index first (bottom), track 0 last (top). */
export function layerTrackOrder(tracks: readonly Track[]): Track[] {
  const order: Track[] = [];
  for (let i = tracks.length - 1; i >= 0; i--) {
    const track = tracks[i]!;
    if (!track.hidden && LAYER_TRACK_TYPES.has(track.type)) order.push(track);
  }
  return order;
}

export interface ResolveScene {
  /** The project's frame, in which media is placed. */
  frame: { width: number; height: number };
  tracks: readonly Track[];
  /** The title engine's and graphics engine's items (all of them: the active ones are found here). */
  texts: readonly TextClip[];
  graphics: readonly GraphicClip[];
  /** The timeline's subtitles (all of them), when they are drawn. */
  subtitles?: readonly Subtitle[];
}

/** A clip of the frame and where its animation is in the frame's one list. */
interface Planned<C> {
  clip: C;
  at: number;
}

interface PlannedMatte {
  sourceId: string;
  /** The source clip and where its animation is in the frame's list (media: pixels from the centre). */
  source: { kind: 'media'; at: number } | { kind: 'text'; clip: TextClip };
  /** Undefined: the source is no text clip; null: a text clip not on at the time. */
  text?: Planned<TextClip> | null;
}

interface PlannedMedia extends Planned<Clip> {
  mattes: PlannedMatte[];
}

interface PlannedTrack {
  track: Track;
  index: number;
  media: PlannedMedia[];
  transition: { transition: Transition; a: PlannedMedia; b: PlannedMedia; progress: number } | null;
  graphics: Array<Planned<GraphicClip>>;
  texts: Array<Planned<TextClip>>;
}

function findMediaClip(tracks: readonly Track[], id: string): Clip | undefined {
  for (const track of tracks) for (const clip of track.clips) if (clip.id === id) return clip;
  return undefined;
}

/** A rectangle in fractions of the frame about its centre, half the scale each way (a scale of 1 spans the frame). */
function boundsAbout(cx: number, cy: number, scale: { x: number; y: number }): MatteBounds {
  return { cx, cy, hw: 0.5 * Math.max(0.01, Math.abs(scale.x)), hh: 0.5 * Math.max(0.01, Math.abs(scale.y)) };
}

/**
 * The rectangle of a track matte's source in fractions of the frame, from its transform as the
 * frame has it: a media source's animated one (keyframes, motion path, emphasis; pixels from the
 * frame's centre), a text source's animated one while it is on, its own otherwise.
 */
function matteBounds(matte: PlannedMatte, animated: readonly LayerAnimation[], frame: { width: number; height: number }): MatteBounds {
  if (matte.source.kind === 'media') {
    const { position, scale } = animated[matte.source.at]!.transform;
    return boundsAbout(0.5 + position.x / Math.max(1, frame.width), 0.5 + position.y / Math.max(1, frame.height), scale);
  }
  const { position, scale } = matte.text ? animated[matte.text.at]!.transform : matte.source.clip.transform;
  return boundsAbout(position.x, position.y, scale);
}

/**
 * Every visible layer of the scene at time t, resolved once: the frame's clips are gathered first,
 * their animation worked out in one pass, then each layer's state made from it. `layout` is the
 * project's frame as drawn in the output (graphics' motion paths are in its pixels). `inner`: the
 * scene is a compound clip's own timeline, which carries no compound clips, adjustment layers or
 * subtitles of its own.
 */
export function resolveFrame(scene: ResolveScene, t: number, layout: { width: number; height: number } = scene.frame, inner = false): ResolvedFrame {
  const layers: LayerToAnimate[] = [];
  const add = (layer: LayerToAnimate) => layers.push(layer) - 1;
  // A text matte's source is drawn on the project's frame in whole pixels.
  const matteFrame = { width: Math.max(1, Math.round(scene.frame.width)), height: Math.max(1, Math.round(scene.frame.height)) };
  // A media clip is animated once a frame, whether drawn, a track matte's source, or both.
  const mediaAt = new Map<string, number>();
  const addMedia = (clip: Clip) => {
    let at = mediaAt.get(clip.id);
    if (at === undefined) mediaAt.set(clip.id, (at = add({ kind: 'media', clip, frame: scene.frame })));
    return at;
  };
  const planMedia = (clip: Clip): PlannedMedia => {
    const mattes: PlannedMatte[] = [];
    for (const mask of clip.masks ?? []) {
      const sourceId = mask.sourceClipId;
      if (mask.type !== 'track-matte' || !sourceId || mattes.some((m) => m.sourceId === sourceId)) continue;
      const media = findMediaClip(scene.tracks, sourceId);
      if (media) {
        mattes.push({ sourceId, source: { kind: 'media', at: addMedia(media) } });
        continue;
      }
      const text = scene.texts.find((candidate) => candidate.id === sourceId);
      if (!text) continue;
      const on = text.startTime <= t && t < text.startTime + text.duration;
      mattes.push({ sourceId, source: { kind: 'text', clip: text }, text: on ? { clip: text, at: add({ kind: 'text', clip: text, frame: matteFrame, cue: shownCue(text) }) } : null });
    }
    return { clip, mattes, at: addMedia(clip) };
  };
  const planned: PlannedTrack[] = [];
  for (const track of layerTrackOrder(scene.tracks)) {
    const index = scene.tracks.indexOf(track);
    const plan: PlannedTrack = { track, index, media: [], transition: null, graphics: [], texts: [] };
    if (isMediaTrack(track)) {
      const active = activeTransition(track, t);
      if (active) plan.transition = { transition: active.transition, a: planMedia(active.clipA), b: planMedia(active.clipB), progress: active.progress };
      for (const clip of filterActiveClips(track.clips, t)) {
        if (active && (clip.id === active.clipA.id || clip.id === active.clipB.id)) continue;
        plan.media.push(planMedia(clip));
      }
    } else if (track.type === 'graphics') {
      for (const clip of filterActiveClips(scene.graphics, t)) if (clip.trackId === track.id) plan.graphics.push({ clip, at: add({ kind: 'graphic', clip, frame: layout }) });
    } else {
      for (const clip of filterActiveClips(scene.texts, t)) if (clip.trackId === track.id) plan.texts.push({ clip, at: add({ kind: 'text', clip, frame: scene.frame, cue: shownCue(clip) }) });
    }
    planned.push(plan);
  }
  const subtitles = inner ? [] : filterActiveSubtitles(scene.subtitles ?? [], t).map((subtitle) => ({ subtitle, at: isAnimatedSubtitle(subtitle) ? add({ kind: 'cue', cue: { ...subtitle, words: subtitleWords(subtitle) } }) : -1 }));

  const animated = animateLayers(layers, t);

  const media = (p: PlannedMedia): ResolvedMedia => {
    if (p.mattes.length === 0) return mediaState(p.clip, t, animated[p.at]!);
    const mattes = new Map<string, ResolvedMatte>();
    for (const m of p.mattes) {
      const bounds = matteBounds(m, animated, scene.frame);
      mattes.set(m.sourceId, m.text === undefined ? { bounds } : { bounds, text: m.text ? textState(m.text.clip, t, animated[m.text.at]!) : null });
    }
    return mediaState(p.clip, t, animated[p.at]!, mattes);
  };
  const tracks = planned.map(
    (plan): ResolvedTrack => ({
      track: plan.track,
      index: plan.index,
      media: plan.media.map(media),
      transition: plan.transition ? { transition: plan.transition.transition, a: media(plan.transition.a), b: media(plan.transition.b), progress: plan.transition.progress } : null,
      graphics: plan.graphics.map((g) => graphicState(g.clip, t, animated[g.at]!)),
      texts: plan.texts.map((x) => textState(x.clip, t, animated[x.at]!)),
      compounds: !inner && isMediaTrack(plan.track) ? resolveCompounds(plan.track.id, t, scene, layout) : [],
      adjustments: inner ? [] : resolveAdjustments(plan.track.id, t),
    }),
  );
  return { time: t, tracks, subtitles: subtitles.map(({ subtitle, at }) => ({ subtitle, caption: at >= 0 ? animated[at]!.caption : null })) };
}

/** The compound clips placed on the track at t, each with its own timeline resolved at the time it maps to. */
function resolveCompounds(trackId: string, t: number, scene: ResolveScene, layout: { width: number; height: number }): ResolvedCompound[] {
  return compoundsAt(trackId, t).map((placed) => ({
    instance: placed.instance,
    innerTime: placed.innerTime,
    tracks: placed.tracks,
    frame: resolveFrame({ frame: scene.frame, tracks: placed.tracks, texts: [], graphics: [] }, placed.innerTime, layout, true),
    transform: placed.instance.transform,
  }));
}

/** The adjustment layers on the track at t that change anything (an effect on, an opacity above 0). */
function resolveAdjustments(trackId: string, t: number): ResolvedAdjustment[] {
  return adjustmentLayersAt(trackId, t)
    .filter((layer) => layer.opacity > 0)
    .map((layer) => ({ layer, effects: layer.effects, opacity: Math.min(1, layer.opacity), blendMode: layer.blendMode }));
}

/** Subtitles with startTime <= t < endTime. */
export function filterActiveSubtitles<T extends Pick<Subtitle, 'startTime' | 'endTime'>>(subtitles: readonly T[], time: number): T[] {
  return subtitles.filter((s) => s.startTime <= time && time < s.endTime);
}
