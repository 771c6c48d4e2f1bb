/**
 * Geometry of the stage's selection boxes and the transforms that dragging their handles gives.
 * Boxes are in pixels of the screen box that holds the canvas. Media positions are frame pixels
 * from the centre; text and graphics positions are fractions of the frame.
 */
import type { FitMode, SVGClip, TextClip, Transform, Vector2 } from '@/project/types';

export type Handle = 'n' | 's' | 'e' | 'w' | 'ne' | 'nw' | 'se' | 'sw';
export const HANDLES: readonly Handle[] = ['nw', 'n', 'ne', 'e', 'se', 's', 'sw', 'w'];

export interface DisplayedFrame {
  originX: number;
  originY: number;
  /** Shown width / project width. */
  scale: number;
}

export interface Box {
  x: number;
  y: number;
  width: number;
  height: number;
  centerX: number;
  centerY: number;
  scale: number;
}

/** The W×H frame letterboxed inside the canvas's displayed rectangle. */
export function displayedFrame(rect: { x: number; y: number; width: number; height: number }, W: number, H: number): DisplayedFrame {
  if (rect.width / rect.height > W / H) {
    const shown = rect.height * (W / H);
    return { originX: rect.x + (rect.width - shown) / 2, originY: rect.y, scale: shown / W };
  }
  const shown = rect.height === 0 ? 0 : rect.width / (W / H);
  return { originX: rect.x, originY: rect.y + (rect.height - shown) / 2, scale: rect.width / W };
}

function boxAt(centerX: number, centerY: number, width: number, height: number, scale: number): Box {
  return { x: centerX - width / 2, y: centerY - height / 2, width, height, centerX, centerY, scale };
}

/** The clip's base frame size by fit mode from the media's size. */
export function mediaBaseSize(fitMode: FitMode | undefined, mediaW: number, mediaH: number, W: number, H: number): { width: number; height: number } {
  const r = W / H;
  const m = mediaW / mediaH;
  if (fitMode === 'stretch') return { width: W, height: H };
  if (fitMode === 'cover') return m > r ? { width: H * m, height: H } : { width: W, height: W / m };
  return m > r ? { width: W, height: W / m } : { width: H * m, height: H };
}

export function mediaBox(transform: Pick<Transform, 'position' | 'scale' | 'fitMode'> | undefined, media: { width: number; height: number }, W: number, H: number, f: DisplayedFrame): Box {
  const position = transform?.position ?? { x: 0, y: 0 };
  const scale = transform?.scale ?? { x: 1, y: 1 };
  const base = mediaBaseSize(transform?.fitMode, media.width || W, media.height || H, W, H);
  const cx = f.originX + (W / 2 + position.x) * f.scale;
  const cy = f.originY + (H / 2 + position.y) * f.scale;
  return boxAt(cx, cy, base.width * scale.x * f.scale, base.height * scale.y * f.scale, f.scale);
}

const fractionCentre = (p: Vector2, W: number, H: number, f: DisplayedFrame) => [f.originX + p.x * W * f.scale, f.originY + p.y * H * f.scale] as const;

export function textBox(clip: Pick<TextClip, 'text' | 'style' | 'transform'>, W: number, H: number, f: DisplayedFrame): Box {
  const lines = clip.text.split('\n');
  const fontSize = typeof clip.style.fontSize === 'number' ? clip.style.fontSize : 48;
  const lineHeight = typeof clip.style.lineHeight === 'number' ? clip.style.lineHeight : 1.2;
  const longest = Math.max(...lines.map((l) => l.length));
  const [cx, cy] = fractionCentre(clip.transform.position, W, H, f);
  return boxAt(cx, cy, fontSize * longest * 0.6 * clip.transform.scale.x * f.scale, lines.length * fontSize * lineHeight * clip.transform.scale.y * f.scale, f.scale);
}

export function graphicBox(clip: { transform: Transform; svgContent?: unknown; viewBox?: unknown }, W: number, H: number, f: DisplayedFrame): Box {
  let base = { width: 200, height: 200 };
  if (typeof clip.svgContent === 'string') {
    const v = (clip as SVGClip).viewBox as { width?: number; height?: number } | undefined;
    const ratio = (v?.width || 200) / (v?.height || 200);
    base = ratio > 1 ? { width: W, height: W / ratio } : { width: H * ratio, height: H };
  }
  const [cx, cy] = fractionCentre(clip.transform.position, W, H, f);
  return boxAt(cx, cy, base.width * clip.transform.scale.x * f.scale, base.height * clip.transform.scale.y * f.scale, f.scale);
}

export const boxContains = (b: Box, x: number, y: number) => x >= b.x && x <= b.x + b.width && y >= b.y && y <= b.y + b.height;

export interface DragStart {
  position: Vector2;
  scale: Vector2;
}

const atLeast = (v: number) => Math.max(0.1, v);

/** Text and graphics: fractions of the frame for a move, one unit of scale per 100 frame pixels for a resize. */
export function dragOverlay(mode: 'move' | 'resize', handle: Handle | null, start: DragStart, dx: number, dy: number, s: number, W: number, H: number, locked: boolean): DragStart {
  if (mode === 'move') return { position: { x: start.position.x + dx / s / W, y: start.position.y + dy / s / H }, scale: { ...start.scale } };
  const kx = dx / s / 100;
  const ky = dy / s / 100;
  let { x, y } = start.scale;
  let changed: 'x' | 'y' = 'x';
  if (handle === 'e' || handle === 'ne' || handle === 'se') x = atLeast(start.scale.x + kx);
  else if (handle === 'w' || handle === 'nw' || handle === 'sw') x = atLeast(start.scale.x - kx);
  else if (handle === 's' || handle === 'n') {
    y = atLeast(start.scale.y + (handle === 's' ? ky : -ky));
    changed = 'y';
  }
  if (locked) {
    if (changed === 'x') y = x;
    else x = y;
  }
  return { position: { ...start.position }, scale: { x, y } };
}

/** Media clips: positions in frame pixels; the opposite edge stays put for the left and top handles. */
export function dragMedia(mode: 'move' | 'resize', handle: Handle | null, start: DragStart, box: Pick<Box, 'width' | 'height'>, dx: number, dy: number, s: number, locked: boolean): DragStart {
  const px = dx / s;
  const py = dy / s;
  if (mode === 'move') return { position: { x: start.position.x + px, y: start.position.y + py }, scale: { ...start.scale } };
  const bw = box.width / s / Math.max(0.001, start.scale.x);
  const bh = box.height / s / Math.max(0.001, start.scale.y);
  // A handle that moves the centre by half the pointer movement changes the size by the movement
  // itself, so the opposite edge stays where it is; the others scale about the fixed centre.
  const mx = px / (bw / 2) / (handle?.includes('w') ? 2 : 1);
  const my = py / (bh / 2) / (handle?.includes('n') ? 2 : 1);
  // Which way the handle pulls: +1 for the right or bottom side, -1 for the left or top.
  const sx = handle?.includes('e') ? 1 : handle?.includes('w') ? -1 : 0;
  const sy = handle?.includes('s') ? 1 : handle?.includes('n') ? -1 : 0;
  let x = start.scale.x + sx * mx;
  let y = start.scale.y + sy * my;
  if (sx !== 0 && sy !== 0) {
    if (locked) x = y = start.scale.x + (sx * mx + sy * my) / 2;
  } else if (locked) {
    if (sx !== 0) y = x;
    else x = y;
  }
  const position = {
    x: sx < 0 ? start.position.x + px / 2 : start.position.x,
    y: sy < 0 ? start.position.y + py / 2 : start.position.y,
  };
  return { position, scale: { x: atLeast(x), y: atLeast(y) } };
}
