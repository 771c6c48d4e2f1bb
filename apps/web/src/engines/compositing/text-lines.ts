/**
 * One line of a title on a 2D context: its letter spacing (pixels added after every character but
 * the last) and its underline. The flat text drawers of the stage and the 3D layer's text texture
 * both draw their lines here, so a line looks the same on either way.
 */

type LineContext = Pick<CanvasRenderingContext2D, 'measureText' | 'fillText' | 'strokeText' | 'fillRect' | 'textAlign' | 'fillStyle' | 'strokeStyle' | 'lineWidth'>;

const str = (v: unknown, fallback = ''): string => (typeof v === 'string' && v !== '' ? v : fallback);
const numOr = (v: unknown, fallback: number): number => (typeof v === 'number' && Number.isFinite(v) ? v : fallback);

/** Where each character of a line starts (from the line's left end) and how wide the line is, spaced by `spacing`. */
export function spacedLine(measure: (text: string) => number, line: string, spacing: number): { width: number; starts: number[]; widths: number[] } {
  const chars = Array.from(line);
  const starts: number[] = [];
  const widths: number[] = [];
  let before = '';
  chars.forEach((ch, c) => {
    // The characters before are measured together, so the font's kerning between them holds.
    starts.push(measure(before) + c * spacing);
    widths.push(measure(ch));
    before += ch;
  });
  const width = chars.length === 0 ? 0 : measure(line) + (chars.length - 1) * spacing;
  return { width, starts, widths };
}

/** The left end of a line of `width` for the style's alignment, relative to the anchor. */
export function lineStart(width: number, align: unknown): number {
  return align === 'right' || align === 'end' ? -width : align === 'left' || align === 'start' ? 0 : -width / 2;
}

/** Whether the style asks for a line under the text. */
export function underlined(style: Record<string, unknown>): boolean {
  return typeof style.textDecoration === 'string' && style.textDecoration.split(/\s+/).includes('underline');
}

/**
 * The underline of a line whose middle is at 0 (middle baseline): its top and thickness. It sits just
 * below the alphabetic baseline, found from the font's own "x" when the metrics are there.
 */
export function underlineBand(measure: (text: string) => { actualBoundingBoxDescent?: number }, fontSize: number): { top: number; thickness: number } {
  const descent = measure('x').actualBoundingBoxDescent;
  const baseline = typeof descent === 'number' && Number.isFinite(descent) && descent > 0 ? descent : 0.3 * fontSize;
  return { top: baseline + Math.max(1, fontSize * 0.06), thickness: Math.max(1, fontSize / 16) };
}

/** The width of a line as drawn with the style's letter spacing. */
export function lineWidth(ctx: Pick<LineContext, 'measureText'>, line: string, style: Record<string, unknown>): number {
  const spacing = numOr(style.letterSpacing, 0);
  return spacing === 0 ? ctx.measureText(line).width : spacedLine((t) => ctx.measureText(t).width, line, spacing).width;
}

/** The underline under a line of `width` starting at `start`, in the text colour. */
export function drawUnderline(ctx: LineContext, start: number, width: number, y: number, style: Record<string, unknown>): void {
  if (width <= 0) return;
  const band = underlineBand((t) => ctx.measureText(t), numOr(style.fontSize, 48));
  ctx.fillStyle = str(style.color, '#ffffff');
  ctx.fillRect(start, y + band.top, width, band.thickness);
}

/**
 * Draws a line anchored at (x, y) by the context's alignment and middle baseline: stroked first when
 * `stroke`, filled in the style colour, character by character when the style spaces its letters,
 * then underlined when the style says so.
 */
export function drawTextLine(ctx: LineContext, line: string, x: number, y: number, style: Record<string, unknown>, stroke: boolean): void {
  const spacing = numOr(style.letterSpacing, 0);
  const fill = str(style.color, '#ffffff');
  const paint = (text: string, px: number) => {
    if (stroke) {
      ctx.strokeStyle = str(style.strokeColor);
      ctx.lineWidth = numOr(style.strokeWidth, 0);
      ctx.strokeText(text, px, y);
    }
    ctx.fillStyle = fill;
    ctx.fillText(text, px, y);
  };
  const align = ctx.textAlign;
  let width: number;
  if (spacing === 0) {
    paint(line, x);
    width = ctx.measureText(line).width;
  } else {
    const layout = spacedLine((t) => ctx.measureText(t).width, line, spacing);
    width = layout.width;
    const start = x + lineStart(width, align);
    ctx.textAlign = 'left';
    try {
      Array.from(line).forEach((ch, c) => paint(ch, start + layout.starts[c]!));
    } finally {
      ctx.textAlign = align;
    }
  }
  if (underlined(style)) drawUnderline(ctx, x + lineStart(width, align), width, y, style);
}
