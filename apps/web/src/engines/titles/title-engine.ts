/**
 * Title engine: holds the text clips of the timeline while a project is edited.
 * Text clips name their track by id; the project store saves them with the project.
 */
import type { ClipMotionPath, EmphasisAnimation, Keyframe, TextClip, Transform } from '@/project/types';
import { timedRandomId } from '@/project/random-id';
import { CENTRED_OVERLAY_TRANSFORM } from '@/project/factory';
import { applyEmphasisAnimation as emphasisDelta, type EmphasisDelta } from '@/engines/animation/emphasis';
import { context2D, createSurface, type Surface, type Surface2D } from '@/engines/graphics/surface';
import { textAnimationEngine } from './text-animation-engine';
import { castDropShadow, textShadow } from '@/engines/compositing/drop-shadow';

export const DEFAULT_TEXT_STYLE: Readonly<Record<string, unknown>> = Object.freeze({
  fontFamily: 'Inter',
  fontSize: 48,
  fontWeight: 'bold',
  fontStyle: 'normal',
  color: '#ffffff',
  textAlign: 'center',
  verticalAlign: 'middle',
  lineHeight: 1.2,
  letterSpacing: 0,
});

/** Text places itself by fractions of the frame: the centre by default. */
export const DEFAULT_TEXT_TRANSFORM: Readonly<Transform> = CENTRED_OVERLAY_TRANSFORM;

export interface CreateTextClipOptions {
  id?: string;
  trackId: string;
  startTime: number;
  duration?: number;
  text: string;
  style?: Record<string, unknown>;
  transform?: Partial<Transform>;
  animation?: unknown;
  metadata?: TextClip['metadata'];
  /** A caption's word timings, in seconds from the clip's start. */
  words?: TextClip['words'];
  animationStyle?: string;
}

export type TextClipChanges = Partial<
  Pick<
    TextClip,
    | 'text'
    | 'startTime'
    | 'duration'
    | 'animation'
    | 'keyframes'
    | 'blendMode'
    | 'blendOpacity'
    | 'emphasisAnimation'
    | 'behindSubject'
    | 'metadata'
    | 'text3d'
    | 'words'
    | 'animationStyle'
  >
> & { style?: Record<string, unknown>; transform?: Partial<Transform>; motionPath?: ClipMotionPath | undefined };

const REPLACED_FIELDS = [
  'text',
  'startTime',
  'duration',
  'animation',
  'keyframes',
  'blendMode',
  'blendOpacity',
  'emphasisAnimation',
  'behindSubject',
  'metadata',
] as const;

function defaultTransform(): Transform {
  return {
    position: { ...DEFAULT_TEXT_TRANSFORM.position },
    scale: { ...DEFAULT_TEXT_TRANSFORM.scale },
    rotation: DEFAULT_TEXT_TRANSFORM.rotation,
    anchor: { ...DEFAULT_TEXT_TRANSFORM.anchor },
    opacity: DEFAULT_TEXT_TRANSFORM.opacity,
  };
}

export interface TextLineMetrics {
  text: string;
  width: number;
  /** Font size × line height. */
  height: number;
  /** 0.8 × font size. */
  baseline: number;
}

export interface TextMetrics {
  /** The widest line. */
  width: number;
  /** The sum of the line heights. */
  height: number;
  lines: TextLineMetrics[];
}

export interface RenderedText {
  canvas: Surface;
  width: number;
  height: number;
  textMetrics: TextMetrics;
}

const num = (value: unknown, fallback: number): number => (typeof value === 'number' && Number.isFinite(value) ? value : fallback);
const str = (value: unknown, fallback: string): string => (typeof value === 'string' && value !== '' ? value : fallback);

/** The CSS font of a text style: style, weight, size in pixels and the quoted family. */
export function textStyleFont(style: Record<string, unknown>): string {
  const weight = style.fontWeight;
  const weightText = typeof weight === 'number' ? String(weight) : str(weight, 'normal');
  return `${str(style.fontStyle, 'normal')} ${weightText} ${num(style.fontSize, 48)}px "${str(style.fontFamily, 'Inter')}"`;
}

/** Composes an emphasis delta into an opacity and a transform (offsets are fractions of the frame). */
export function composeEmphasis(opacity: number, transform: Transform, delta: EmphasisDelta): { opacity: number; transform: Transform } {
  return {
    opacity: opacity * delta.opacity,
    transform: {
      ...transform,
      position: { x: transform.position.x + delta.offsetX, y: transform.position.y + delta.offsetY },
      scale: { x: transform.scale.x * delta.scale * delta.scaleX, y: transform.scale.y * delta.scale * delta.scaleY },
      rotation: transform.rotation + delta.rotation,
    },
  };
}

export class TitleEngine {
  private clips = new Map<string, TextClip>();
  private surfaceSize = { width: 1920, height: 1080 };
  private measuring: Surface2D | null = null;

  /** Sizes the engine's drawing surface and makes its measuring context. */
  initialize(width = 1920, height = 1080): void {
    this.surfaceSize = { width, height };
    this.measuring = context2D(createSurface(width, height));
  }

  private measuringContext(): Surface2D | null {
    if (!this.measuring) this.initialize(this.surfaceSize.width, this.surfaceSize.height);
    return this.measuring;
  }

  /** Sets font, fill, alignment, middle baseline, shadow and letter spacing of a style on a context. */
  applyTextStyle(ctx: Surface2D, style: Record<string, unknown>): void {
    ctx.font = textStyleFont(style);
    ctx.fillStyle = str(style.color, '#ffffff');
    ctx.textAlign = str(style.textAlign, 'center') as CanvasTextAlign;
    ctx.textBaseline = 'middle';
    castDropShadow(ctx, textShadow(style));
    if ('letterSpacing' in ctx) (ctx as { letterSpacing: string }).letterSpacing = `${num(style.letterSpacing, 0)}px`;
  }

  /**
   * The lines of `text`: its own lines without a maximum width; otherwise each paragraph filled
   * greedily word by word, a word wider than the maximum standing alone on its line.
   */
  wrapText(text: string, style: Record<string, unknown>, maxWidth?: number): string[] {
    const paragraphs = text.split('\n');
    if (!maxWidth || maxWidth <= 0) return paragraphs;
    const ctx = this.measuringContext();
    if (!ctx) return paragraphs;
    this.applyTextStyle(ctx, style);
    const lines: string[] = [];
    for (const paragraph of paragraphs) {
      let line = '';
      for (const word of paragraph.split(' ')) {
        const candidate = line ? `${line} ${word}` : word;
        if (ctx.measureText(candidate).width > maxWidth && line) {
          lines.push(line);
          line = word;
        } else {
          line = candidate;
        }
      }
      if (line) lines.push(line);
    }
    return lines.length > 0 ? lines : [''];
  }

  measureText(text: string, style: Record<string, unknown>, maxWidth?: number): TextMetrics {
    const fontSize = num(style.fontSize, 48);
    const height = fontSize * num(style.lineHeight, 1.2);
    const ctx = this.measuringContext();
    const lines = this.wrapText(text, style, maxWidth).map((line) => {
      if (ctx) this.applyTextStyle(ctx, style);
      return { text: line, width: ctx ? ctx.measureText(line).width : 0, height, baseline: 0.8 * fontSize };
    });
    return { width: Math.max(0, ...lines.map((l) => l.width)), height: lines.length * height, lines };
  }

  applyEmphasisAnimation(emphasis: EmphasisAnimation | undefined, time: number): EmphasisDelta {
    return emphasisDelta(emphasis, time);
  }

  /** A new transparent frame-sized canvas with the clip drawn as at `localTime` seconds after its start. */
  renderText(clip: TextClip, width: number, height: number, localTime = 0): RenderedText {
    const canvas = createSurface(width, height);
    const ctx = context2D(canvas);
    const state = textAnimationEngine.getAnimatedState(clip, localTime);
    let { opacity, transform } = state;
    if (clip.emphasisAnimation && clip.emphasisAnimation.type !== 'none') {
      ({ opacity, transform } = composeEmphasis(opacity, transform, emphasisDelta(clip.emphasisAnimation, localTime)));
    }
    if (opacity <= 0 || state.visibleText === '' || !ctx) {
      return { canvas, width, height, textMetrics: this.measureText('', clip.style) };
    }
    const style = state.style;
    const metrics = this.measureText(state.visibleText, style, width);
    ctx.clearRect(0, 0, width, height);
    ctx.save();
    ctx.translate(transform.position.x * width, transform.position.y * height);
    ctx.rotate((transform.rotation * Math.PI) / 180);
    ctx.scale(transform.scale.x, transform.scale.y);
    ctx.globalAlpha = opacity;
    this.applyTextStyle(ctx, style);

    const lines = state.visibleText.split('\n');
    const lineHeight = num(style.fontSize, 48) * num(style.lineHeight, 1.2);
    const block = lines.length * lineHeight;
    const align = str(style.verticalAlign, 'middle');
    const y0 = align === 'top' ? 0 : align === 'bottom' ? -block : -block / 2 + lineHeight / 2;
    const background = typeof style.backgroundColor === 'string' && style.backgroundColor !== '' ? style.backgroundColor : undefined;
    const strokeWidth = num(style.strokeWidth, 0);
    const stroke = typeof style.strokeColor === 'string' && style.strokeColor !== '' && strokeWidth !== 0 ? style.strokeColor : undefined;
    const fill = str(style.color, '#ffffff');
    if (background) {
      ctx.fillStyle = background;
      ctx.fillRect(-(metrics.width + 20) / 2, -block / 2, metrics.width + 20, block);
      ctx.fillStyle = fill;
    }
    const drawGlyphs = (text: string, x: number, y: number) => {
      if (stroke) {
        ctx.strokeStyle = stroke;
        ctx.lineWidth = strokeWidth;
        ctx.strokeText(text, x, y);
      }
      ctx.fillStyle = fill;
      ctx.fillText(text, x, y);
    };
    const states = state.characterStates ?? [];
    const textAlign = str(style.textAlign, 'center');
    if (states.length > 0) {
      let index = 0;
      ctx.textAlign = 'center';
      lines.forEach((line, k) => {
        const centre = y0 + k * lineHeight;
        const w = ctx.measureText(line).width;
        const start = textAlign === 'center' ? -w / 2 : textAlign === 'right' ? -w : 0;
        let advance = 0;
        for (const char of line) {
          const cs = states[index];
          if (!cs) break;
          const c = ctx.measureText(char).width;
          ctx.save();
          ctx.globalAlpha = opacity * cs.opacity;
          ctx.translate(start + advance + cs.offsetX * width + c / 2, centre + cs.offsetY * height);
          ctx.rotate((cs.rotation * Math.PI) / 180);
          ctx.scale(cs.scale, cs.scale);
          drawGlyphs(char, 0, 0);
          ctx.restore();
          advance += c;
          index++;
        }
        index++;
      });
    } else {
      lines.forEach((line, k) => {
        const centre = y0 + k * lineHeight;
        if (background) {
          const w = ctx.measureText(line).width + 20;
          const left = textAlign === 'center' ? -w / 2 : textAlign === 'right' ? -w + 10 : -10;
          ctx.fillStyle = background;
          ctx.fillRect(left, centre - lineHeight / 2, w, lineHeight);
        }
        drawGlyphs(line, 0, centre);
      });
    }
    ctx.restore();
    return { canvas, width, height, textMetrics: metrics };
  }

  getSurfaceSize(): { width: number; height: number } {
    return { ...this.surfaceSize };
  }

  createTextClip(options: CreateTextClipOptions): TextClip {
    const clip: TextClip = {
      id: options.id ?? timedRandomId('text-'),
      trackId: options.trackId,
      startTime: options.startTime,
      duration: options.duration ?? 5,
      text: options.text,
      style: { ...DEFAULT_TEXT_STYLE, ...(options.style ?? {}) },
      transform: { ...defaultTransform(), ...(options.transform ?? {}) },
      animation: options.animation,
      keyframes: [],
      metadata: options.metadata,
    };
    if (clip.animation === undefined) delete clip.animation;
    if (clip.metadata === undefined) delete clip.metadata;
    if (options.words) clip.words = options.words.map((w) => ({ ...w }));
    if (options.animationStyle !== undefined) clip.animationStyle = options.animationStyle;
    this.clips.set(clip.id, clip);
    return clip;
  }

  getTextClip(id: string): TextClip | undefined {
    return this.clips.get(id);
  }

  /** All text clips in creation order. */
  getAllTextClips(): TextClip[] {
    return [...this.clips.values()];
  }

  getTextClipsForTrack(trackId: string): TextClip[] {
    return this.getAllTextClips().filter((c) => c.trackId === trackId);
  }

  updateTextClip(id: string, changes: TextClipChanges): TextClip | undefined {
    const current = this.clips.get(id);
    if (!current) return undefined;
    const next: TextClip = { ...current };
    for (const field of REPLACED_FIELDS) {
      if (changes[field] != null) (next as Record<string, unknown>)[field] = changes[field];
    }
    if (changes.style) next.style = { ...current.style, ...changes.style };
    if (changes.transform) next.transform = { ...current.transform, ...changes.transform };
    // These three are taken away by an undefined (or null) value, as an undo of their setting does.
    for (const field of ['text3d', 'words', 'animationStyle'] as const) {
      if (!(field in changes)) continue;
      if (changes[field] === undefined || changes[field] === null) delete next[field];
      else (next as Record<string, unknown>)[field] = changes[field];
    }
    if ('motionPath' in changes) {
      if (changes.motionPath === undefined) delete next.motionPath;
      else next.motionPath = changes.motionPath;
    }
    this.clips.set(id, next);
    return next;
  }

  updateText(id: string, text: string): TextClip | undefined {
    return this.updateTextClip(id, { text });
  }

  updateStyle(id: string, style: Record<string, unknown>): TextClip | undefined {
    return this.updateTextClip(id, { style });
  }

  updatePosition(id: string, position: Transform['position']): TextClip | undefined {
    return this.updateTextClip(id, { transform: { position } });
  }

  /** Adds a keyframe, replacing one at the same time for the same property; keeps the list in time order. */
  addKeyframe(clipId: string, keyframe: Keyframe): TextClip | undefined {
    const clip = this.clips.get(clipId);
    if (!clip) return undefined;
    const others = clip.keyframes.filter((k) => !(k.time === keyframe.time && k.property === keyframe.property));
    return this.updateTextClip(clipId, { keyframes: [...others, keyframe].sort((a, b) => a.time - b.time) });
  }

  removeKeyframe(clipId: string, keyframeId: string): TextClip | undefined {
    const clip = this.clips.get(clipId);
    if (!clip) return undefined;
    return this.updateTextClip(clipId, { keyframes: clip.keyframes.filter((k) => k.id !== keyframeId) });
  }

  exportTextClips(): TextClip[] {
    return this.getAllTextClips();
  }

  deleteTextClip(id: string): boolean {
    return this.clips.delete(id);
  }

  /** Replaces every held text clip by the list. */
  /** Puts the record in place of the held clip with its id, keeping its place in the order; false when none is held. */
  replaceTextClip(clip: TextClip): boolean {
    if (!this.clips.has(clip.id)) return false;
    this.clips.set(clip.id, clip);
    return true;
  }

  loadTextClips(clips: TextClip[]): void {
    this.clips = new Map(clips.map((c) => [c.id, c]));
  }

  clear(): void {
    this.clips.clear();
  }
}

/** The process-wide title engine, present from page load. */
export const titleEngine = new TitleEngine();
