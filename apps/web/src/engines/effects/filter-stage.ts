/**
 * The filter stage: effect types the CSS Filter Effects functions express, drawn in one filtered
 * draw where the 2D canvas has a working `filter`, else run as the same operations in pixel passes.
 */
import {
  brightnessMatrix,
  colorMatrix,
  contrastMatrix,
  dropShadow,
  gaussianBlur,
  hueRotateMatrix,
  numberParam,
  saturateMatrix,
  type Params,
  type Pixels,
} from './pixel-passes';

export const FILTER_STAGE_TYPES: ReadonlySet<string> = new Set(['brightness', 'exposure', 'contrast', 'saturation', 'hue', 'blur', 'shadow', 'glow']);

export type FilterOp =
  | { kind: 'brightness' | 'contrast' | 'saturate' | 'hue-rotate' | 'blur'; amount: number }
  | { kind: 'drop-shadow'; dx: number; dy: number; blur: number; rgba: [number, number, number, number] };

interface EffectLike {
  type: string;
  params: Params;
}

/** The filter colour of a colour text at alpha a, as red, green, blue (0..255) and alpha (0..1). */
export function filterColor(text: unknown, alpha: number): [number, number, number, number] {
  const a = Math.min(1, Math.max(0, alpha));
  if (typeof text !== 'string' || text === '') return [0, 0, 0, a];
  const fn = /^rgba?\(\s*([\d.]+)\s*,\s*([\d.]+)\s*,\s*([\d.]+)\s*(?:,\s*([\d.]+)\s*)?\)/.exec(text);
  if (text.startsWith('rgb(') || text.startsWith('rgba(')) {
    if (!fn) return [0, 0, 0, a];
    return [Number(fn[1]), Number(fn[2]), Number(fn[3]), fn[4] === undefined ? 1 : Number(fn[4])];
  }
  let hex = text.startsWith('#') ? text.slice(1) : text;
  if (/^[0-9a-f]{3}$/i.test(hex)) hex = hex.replace(/./g, (c) => c + c);
  if (!/^[0-9a-f]{6}$/i.test(hex)) return [0, 0, 0, a];
  return [parseInt(hex.slice(0, 2), 16), parseInt(hex.slice(2, 4), 16), parseInt(hex.slice(4, 6), 16), a];
}

/** A factor parameter: 0 is a real factor; only a missing or non-number value means unchanged. */
const factor = (p: Params, name: string) => numberParam(p, name, 1);

/** The chain of filter operations of the filter-stage effects, in list order. */
export function filterOps(effects: readonly EffectLike[]): FilterOp[] {
  const ops: FilterOp[] = [];
  for (const { type, params } of effects) {
    switch (type) {
      case 'brightness':
        ops.push({ kind: 'brightness', amount: 1 + numberParam(params, 'value', 0) / 100 });
        break;
      case 'exposure':
        // In stops: each doubles the light.
        ops.push({ kind: 'brightness', amount: 2 ** Math.min(10, Math.max(-10, numberParam(params, 'value', 0))) });
        break;
      case 'contrast':
        ops.push({ kind: 'contrast', amount: factor(params, 'value') });
        break;
      case 'saturation':
        ops.push({ kind: 'saturate', amount: factor(params, 'value') });
        break;
      case 'hue':
        ops.push({ kind: 'hue-rotate', amount: numberParam(params, 'rotation', 0) });
        break;
      case 'blur':
        ops.push({ kind: 'blur', amount: numberParam(params, 'radius', 0) });
        break;
      case 'shadow':
        ops.push({
          kind: 'drop-shadow',
          dx: numberParam(params, 'offsetX', 0),
          dy: numberParam(params, 'offsetY', 0),
          blur: numberParam(params, 'blur', 0),
          rgba: filterColor(params.color, numberParam(params, 'opacity', 0.8)),
        });
        break;
      case 'glow': {
        const n = numberParam(params, 'radius', 0);
        const k = Math.min(3, Math.max(0, numberParam(params, 'intensity', 1)));
        ops.push({ kind: 'drop-shadow', dx: 0, dy: 0, blur: n, rgba: filterColor(params.color, Math.min(1, 0.35 * k)) });
        ops.push({ kind: 'drop-shadow', dx: 0, dy: 0, blur: Math.max(1, n / 2), rgba: filterColor(params.color, Math.min(1, 0.2 * k)) });
        break;
      }
      default:
        break;
    }
  }
  return ops;
}

/** A value outside a function's domain makes the whole chain invalid (the frame is drawn unfiltered). */
export function isChainValid(ops: readonly FilterOp[]): boolean {
  return ops.every((op) => {
    if (op.kind === 'drop-shadow') return op.blur >= 0 && [op.dx, op.dy, op.blur].every(Number.isFinite);
    if (!Number.isFinite(op.amount)) return false;
    return op.kind === 'hue-rotate' || op.amount >= 0;
  });
}

/** The CSS filter text of a valid chain. */
export function cssFilter(ops: readonly FilterOp[]): string {
  return ops
    .map((op) => {
      switch (op.kind) {
        case 'hue-rotate':
          return `hue-rotate(${op.amount}deg)`;
        case 'blur':
          return `blur(${op.amount}px)`;
        case 'drop-shadow': {
          const [r, g, b, a] = op.rgba;
          return `drop-shadow(${op.dx}px ${op.dy}px ${op.blur}px rgba(${r}, ${g}, ${b}, ${a}))`;
        }
        default:
          return `${op.kind}(${op.amount})`;
      }
    })
    .join(' ');
}

/** Colour operations of a chain as pixel passes (the canvas without a working `filter`). */
export function runFilterOps(d: Pixels, w: number, h: number, ops: readonly FilterOp[], matrix: (d: Pixels, m: Parameters<typeof colorMatrix>[1]) => void = colorMatrix): void {
  for (const op of ops) {
    switch (op.kind) {
      case 'brightness':
        matrix(d, brightnessMatrix(op.amount));
        break;
      case 'contrast':
        matrix(d, contrastMatrix(op.amount));
        break;
      case 'saturate':
        matrix(d, saturateMatrix(op.amount));
        break;
      case 'hue-rotate':
        matrix(d, hueRotateMatrix(op.amount));
        break;
      case 'blur':
        gaussianBlur(d, w, h, op.amount);
        break;
      case 'drop-shadow':
        dropShadow(d, w, h, op.dx, op.dy, op.blur, op.rgba);
        break;
    }
  }
}

type Ctx2D = CanvasRenderingContext2D | OffscreenCanvasRenderingContext2D;

/**
 * Whether this engine's 2D canvas applies `filter`: the property must read back what was set, and
 * a white pixel drawn through brightness(0) must come out black.
 */
export function canvasFilterWorks(makeContext: () => Ctx2D | null): boolean {
  try {
    const ctx = makeContext();
    if (!ctx || !('filter' in ctx)) return false;
    ctx.filter = 'brightness(0)';
    if (ctx.filter !== 'brightness(0)') return false;
    const source = new OffscreenCanvas(1, 1);
    const sctx = source.getContext('2d');
    if (!sctx) return false;
    sctx.fillStyle = '#ffffff';
    sctx.fillRect(0, 0, 1, 1);
    ctx.drawImage(source, 0, 0);
    ctx.filter = 'none';
    const [r, , , a] = ctx.getImageData(0, 0, 1, 1).data;
    return a === 255 && r === 0;
  } catch {
    return false;
  }
}
