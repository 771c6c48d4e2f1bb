/**
 * The timeline's subtitles, drawn last over every other layer: centred lines in boxes at the top,
 * centre or bottom of the frame. Sizes are output pixels and do not scale with the output.
 */
import type { Subtitle } from '@/project/types';
import type { Ctx2D } from './layer-drawing';

/** Subtitles with startTime <= t < endTime. */
export function filterActiveSubtitles<T extends Pick<Subtitle, 'startTime' | 'endTime'>>(subtitles: readonly T[], time: number): T[] {
  return subtitles.filter((s) => s.startTime <= time && time < s.endTime);
}

/** Top of the block of `lines` lines by position. */
export function subtitleBlockTop(position: unknown, fontSize: number, lines: number, H: number): number {
  const block = lines * fontSize * 1.3;
  if (position === 'top') return fontSize * 2;
  if (position === 'center') return H / 2 - block / 2;
  return H - fontSize * 2 - block;
}

export function drawSubtitle(ctx: Ctx2D, subtitle: Subtitle, W: number, H: number): void {
  if (!subtitle.text || !subtitle.text.trim()) return;
  const style = subtitle.style ?? ({} as Partial<NonNullable<Subtitle['style']>>);
  const fontSize = typeof style.fontSize === 'number' ? style.fontSize : 24;
  const family = style.fontFamily || 'Inter';
  const lines = subtitle.text.split('\n');
  const lineHeight = fontSize * 1.3;
  const top = subtitleBlockTop(style.position, fontSize, lines.length, H);
  ctx.save();
  try {
    ctx.font = `bold ${fontSize}px "${family}"`;
    ctx.textAlign = 'center';
    ctx.textBaseline = 'middle';
    lines.forEach((raw, i) => {
      const line = raw.trim();
      if (!line) return;
      const middle = top + i * lineHeight + lineHeight / 2;
      const width = ctx.measureText(line).width + 20;
      ctx.fillStyle = style.backgroundColor || 'rgba(0, 0, 0, 0.7)';
      ctx.fillRect(W / 2 - width / 2, middle - lineHeight / 2, width, lineHeight);
      ctx.fillStyle = style.color || '#ffffff';
      ctx.fillText(line, W / 2, middle);
    });
  } finally {
    ctx.restore();
  }
}
