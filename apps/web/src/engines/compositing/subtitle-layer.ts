/**
 * The timeline's subtitles, drawn last over every other layer: centred lines in boxes at the top,
 * centre or bottom of the frame, or, for a cue with word timings and a caption animation style,
 * one line of words in the states the frame resolver gave them. Sizes are output pixels and do not scale
 * with the output. The preview and the export renderer both draw subtitles with `drawSubtitle`;
 * caption text clips draw their animated line with `drawCaptionWords` too.
 */
import type { Subtitle } from '@/project/types';
import type { CaptionSegment, CaptionState } from '@/engines/subtitles/caption-animations';
import { resolveSubtitle, type ResolvedSubtitle } from '@/engines/compose/resolve-frame';
import type { Ctx2D } from './layer-redraw';

export { filterActiveSubtitles, isAnimatedSubtitle, subtitleWords } from '@/engines/compose/resolve-frame';

/** Top of the block of `lines` lines by position. */
export function subtitleBlockTop(position: unknown, fontSize: number, lines: number, H: number): number {
  const block = lines * fontSize * 1.3;
  if (position === 'top') return fontSize * 2;
  if (position === 'center') return H / 2 - block / 2;
  return H - fontSize * 2 - block;
}

type StyleFields = Partial<NonNullable<Subtitle['style']>>;

const isFiniteNumber = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);
const fontSizeOf = (style: StyleFields) => (isFiniteNumber(style.fontSize) ? style.fontSize : 24);
const fontOf = (style: StyleFields, fontSize: number) => `bold ${fontSize}px "${(typeof style.fontFamily === 'string' && style.fontFamily) || 'Inter'}"`;
const colourOf = (value: unknown, fallback: string) => (typeof value === 'string' && value ? value : fallback);

/**
 * Draws the cue at the timeline time (its start when none is given): animated when it carries word
 * timings and a caption animation style, static otherwise. A blank cue draws nothing.
 */
export function drawSubtitle(ctx: Ctx2D, subtitle: Subtitle, W: number, H: number, time?: number): void {
  drawResolvedSubtitle(ctx, resolveSubtitle(subtitle, time ?? subtitle.startTime), W, H);
}

/** Draws the cue from its resolved state: its words as resolved for a cue animated word by word, static otherwise. */
export function drawResolvedSubtitle(ctx: Ctx2D, { subtitle, caption }: ResolvedSubtitle, W: number, H: number): void {
  if (!subtitle.text || !subtitle.text.trim()) return;
  if (caption) drawAnimatedSubtitle(ctx, subtitle, caption, W, H);
  else drawStaticSubtitle(ctx, subtitle, W, H);
}

function drawStaticSubtitle(ctx: Ctx2D, subtitle: Subtitle, W: number, H: number): void {
  const style: StyleFields = subtitle.style ?? {};
  const fontSize = fontSizeOf(style);
  const lines = subtitle.text.split('\n');
  const lineHeight = fontSize * 1.3;
  const top = subtitleBlockTop(style.position, fontSize, lines.length, H);
  ctx.save();
  try {
    ctx.font = fontOf(style, fontSize);
    ctx.textAlign = 'center';
    ctx.textBaseline = 'middle';
    lines.forEach((raw, i) => {
      const line = raw.trim();
      if (!line) return;
      const middle = top + i * lineHeight + lineHeight / 2;
      const width = ctx.measureText(line).width + 20;
      ctx.fillStyle = colourOf(style.backgroundColor, 'rgba(0, 0, 0, 0.7)');
      ctx.fillRect(W / 2 - width / 2, middle - lineHeight / 2, width, lineHeight);
      ctx.fillStyle = colourOf(style.color, '#ffffff');
      ctx.fillText(line, W / 2, middle);
    });
  } finally {
    ctx.restore();
  }
}

/** The middle of the single animated line by position. */
export function captionLineMiddle(position: unknown, fontSize: number, H: number): number {
  const lineHeight = fontSize * 1.3;
  if (position === 'top') return fontSize * 2 + lineHeight / 2;
  if (position === 'center') return H / 2;
  return H - fontSize * 2 - lineHeight / 2;
}

/** A segment's fill: its own colour (a gradient stands for the highlight), else one by its state. */
export function captionSegmentColour(segment: CaptionSegment, textColour: string, highlightColour: string): string {
  if (segment.color) {
    if (segment.color.startsWith('linear-gradient')) return highlightColour;
    if (segment.color === 'transparent') return 'rgba(0,0,0,0)';
    return segment.color;
  }
  if (segment.style === 'highlighted' || segment.style === 'active') return highlightColour;
  if (segment.style === 'hidden') return 'rgba(0,0,0,0)';
  return textColour;
}

/** How an animated caption line looks: its font, line height, the colours of its words and its box. */
export interface CaptionLineLook {
  font: string;
  lineHeight: number;
  textColour: string;
  highlightColour: string;
  /** The box behind the line; none is drawn without one. */
  background?: string;
}

/**
 * Draws a cue's words in their resolved state: one line centred on (x, y) over its box, each word
 * with its own opacity, scale, lift and colour. Draws nothing when none shows (outside the cue's time).
 */
export function drawCaptionWords(ctx: Ctx2D, state: CaptionState, x: number, y: number, look: CaptionLineLook): void {
  if (!state.visible || state.segments.length === 0) return;
  ctx.save();
  try {
    ctx.font = look.font;
    ctx.textBaseline = 'middle';
    ctx.textAlign = 'left';
    const v = ctx.measureText(state.segments.map((s) => s.text).join(' ')).width;
    if (look.background) {
      ctx.fillStyle = look.background;
      ctx.fillRect(x - (v + 30) / 2, y - (look.lineHeight + 10) / 2, v + 30, look.lineHeight + 10);
    }
    let pen = x - v / 2;
    for (const segment of state.segments) {
      const width = ctx.measureText(segment.text).width;
      const sy = y + segment.offsetY;
      ctx.save();
      ctx.globalAlpha *= segment.opacity;
      const cx = pen + width / 2;
      ctx.translate(cx, sy);
      ctx.scale(segment.scale, segment.scale);
      ctx.translate(-cx, -sy);
      ctx.fillStyle = captionSegmentColour(segment, look.textColour, look.highlightColour);
      ctx.fillText(segment.text, pen, sy);
      ctx.restore();
      pen += ctx.measureText(`${segment.text} `).width;
    }
  } finally {
    ctx.restore();
  }
}

function drawAnimatedSubtitle(ctx: Ctx2D, subtitle: Subtitle, caption: CaptionState, W: number, H: number): void {
  const style: StyleFields = subtitle.style ?? {};
  const fontSize = fontSizeOf(style);
  drawCaptionWords(ctx, caption, W / 2, captionLineMiddle(style.position, fontSize, H), {
    font: fontOf(style, fontSize),
    lineHeight: fontSize * 1.3,
    textColour: colourOf(style.color, '#ffffff'),
    highlightColour: colourOf(style.highlightColor, '#ffff00'),
    background: colourOf(style.backgroundColor, 'rgba(0, 0, 0, 0.7)'),
  });
}
