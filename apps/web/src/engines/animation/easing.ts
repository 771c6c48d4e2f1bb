/**
 * Named easing curves: progress 0..1 in, eased progress out. Back and Elastic curves leave 0..1
 * in the middle; nothing clamps their output.
 */
export type EasingFunction = (p: number) => number;

const c1 = 1.70158;
const c2 = c1 * 1.525;
const c3 = c1 + 1;
const c4 = (2 * Math.PI) / 3;
const c5 = (2 * Math.PI) / 4.5;

export function bounceOut(p: number): number {
  const n = 7.5625;
  const d = 2.75;
  if (p < 1 / d) return n * p * p;
  if (p < 2 / d) return n * (p - 1.5 / d) ** 2 + 0.75;
  if (p < 2.5 / d) return n * (p - 2.25 / d) ** 2 + 0.9375;
  return n * (p - 2.625 / d) ** 2 + 0.984375;
}

export const EASING_FUNCTIONS: Readonly<Record<string, EasingFunction>> = Object.freeze({
  linear: (p) => p,
  easeInQuad: (p) => p * p,
  easeOutQuad: (p) => 1 - (1 - p) ** 2,
  easeInOutQuad: (p) => (p < 0.5 ? 2 * p * p : 1 - (2 - 2 * p) ** 2 / 2),
  easeInCubic: (p) => p ** 3,
  easeOutCubic: (p) => 1 - (1 - p) ** 3,
  easeInOutCubic: (p) => (p < 0.5 ? 4 * p ** 3 : 1 - (2 - 2 * p) ** 3 / 2),
  easeInQuart: (p) => p ** 4,
  easeOutQuart: (p) => 1 - (1 - p) ** 4,
  easeInOutQuart: (p) => (p < 0.5 ? 8 * p ** 4 : 1 - (2 - 2 * p) ** 4 / 2),
  easeInQuint: (p) => p ** 5,
  easeOutQuint: (p) => 1 - (1 - p) ** 5,
  easeInOutQuint: (p) => (p < 0.5 ? 16 * p ** 5 : 1 - (2 - 2 * p) ** 5 / 2),
  easeInSine: (p) => 1 - Math.cos((p * Math.PI) / 2),
  easeOutSine: (p) => Math.sin((p * Math.PI) / 2),
  easeInOutSine: (p) => -(Math.cos(Math.PI * p) - 1) / 2,
  easeInExpo: (p) => (p === 0 ? 0 : 2 ** (10 * p - 10)),
  easeOutExpo: (p) => (p === 1 ? 1 : 1 - 2 ** (-10 * p)),
  easeInOutExpo: (p) => (p === 0 ? 0 : p === 1 ? 1 : p < 0.5 ? 2 ** (20 * p - 10) / 2 : (2 - 2 ** (10 - 20 * p)) / 2),
  easeInCirc: (p) => 1 - Math.sqrt(1 - p * p),
  easeOutCirc: (p) => Math.sqrt(1 - (p - 1) ** 2),
  easeInOutCirc: (p) => (p < 0.5 ? (1 - Math.sqrt(1 - (2 * p) ** 2)) / 2 : (Math.sqrt(1 - (2 - 2 * p) ** 2) + 1) / 2),
  easeInBack: (p) => c3 * p ** 3 - c1 * p * p,
  easeOutBack: (p) => 1 + c3 * (p - 1) ** 3 + c1 * (p - 1) ** 2,
  easeInOutBack: (p) =>
    p < 0.5 ? ((2 * p) ** 2 * ((c2 + 1) * 2 * p - c2)) / 2 : ((2 * p - 2) ** 2 * ((c2 + 1) * (2 * p - 2) + c2) + 2) / 2,
  easeInElastic: (p) => (p === 0 ? 0 : p === 1 ? 1 : -(2 ** (10 * p - 10)) * Math.sin((10 * p - 10.75) * c4)),
  easeOutElastic: (p) => (p === 0 ? 0 : p === 1 ? 1 : 2 ** (-10 * p) * Math.sin((10 * p - 0.75) * c4) + 1),
  easeInOutElastic: (p) =>
    p === 0
      ? 0
      : p === 1
        ? 1
        : p < 0.5
          ? -(2 ** (20 * p - 10) * Math.sin((20 * p - 11.125) * c5)) / 2
          : (2 ** (10 - 20 * p) * Math.sin((20 * p - 11.125) * c5)) / 2 + 1,
  easeInBounce: (p) => 1 - bounceOut(1 - p),
  easeOutBounce: (p) => bounceOut(p),
  easeInOutBounce: (p) => (p < 0.5 ? (1 - bounceOut(1 - 2 * p)) / 2 : (1 + bounceOut(2 * p - 1)) / 2),
});

const FAMILIES = ['Quad', 'Cubic', 'Quart', 'Quint', 'Sine', 'Expo', 'Circ', 'Back', 'Elastic', 'Bounce'];

/** The groups the easing menus show, in order. */
export const EASING_CATEGORIES: ReadonlyArray<{ name: string; easings: string[] }> = [
  { name: 'Basic', easings: ['linear'] },
  ...FAMILIES.map((f) => ({ name: f, easings: [`easeIn${f}`, `easeOut${f}`, `easeInOut${f}`] })),
];

/** The short names stand for the quadratic curves. */
const SHORT_NAMES: Readonly<Record<string, string>> = { 'ease-in': 'easeInQuad', 'ease-out': 'easeOutQuad', 'ease-in-out': 'easeInOutQuad' };

/** The named curve for an easing name (short names included), or undefined for any other name. */
export function namedEasing(name: string | undefined): EasingFunction | undefined {
  if (!name) return undefined;
  const key = SHORT_NAMES[name] ?? name;
  return Object.prototype.hasOwnProperty.call(EASING_FUNCTIONS, key) ? EASING_FUNCTIONS[key] : undefined;
}

export interface BezierControlPoints {
  x1: number;
  y1: number;
  x2: number;
  y2: number;
}

export const DEFAULT_BEZIER: Readonly<BezierControlPoints> = Object.freeze({ x1: 0.25, y1: 0.1, x2: 0.25, y2: 1.0 });

/** A cubic-bezier curve from (0,0) to (1,1), solved for x by bisection (at most 10 halvings). */
export function makeBezierSolver({ x1, y1, x2, y2 }: BezierControlPoints): EasingFunction {
  const cx = 3 * x1;
  const bx = 3 * x2 - 6 * x1;
  const ax = 1 + 3 * x1 - 3 * x2;
  const cy = 3 * y1;
  const by = 3 * y2 - 6 * y1;
  const ay = 1 + 3 * y1 - 3 * y2;
  const X = (s: number) => ((ax * s + bx) * s + cx) * s;
  const Y = (s: number) => ((ay * s + by) * s + cy) * s;
  return (t) => {
    if (t === 0) return 0;
    if (t === 1) return 1;
    let s = t;
    let lo = 0;
    let hi = 1;
    for (let i = 0; i < 10; i++) {
      const x = X(s);
      if (Math.abs(x - t) < 1e-7) break;
      if (x > t) hi = s;
      else lo = s;
      s = (lo + hi) / 2;
    }
    return Y(s);
  };
}

export function clamp01(p: number): number {
  return p < 0 ? 0 : p > 1 ? 1 : p;
}
