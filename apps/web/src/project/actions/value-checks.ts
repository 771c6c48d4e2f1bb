/**
 * The ranges a stored transform and a transition's length must keep. A value outside them (not a
 * number, infinite, negative where only sizes make sense, or absurdly large) would make the picture
 * vanish or the file unreadable, so every writer refuses it with one of these messages.
 */

/** Positions are pixels from the frame centre (or fractions of the frame): far beyond any frame is refused. */
export const MAX_POSITION = 1e6;
/** A layer can be scaled up to this many times its size; 0 hides it, a negative scale is refused. */
export const MAX_SCALE = 1000;
/** Degrees either way: a hundred turns. */
export const MAX_ROTATION = 36_000;
/** A transition longer than an hour is refused. */
export const MAX_TRANSITION_DURATION = 3600;

const finite = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);

function vectorProblems(name: string, value: unknown, check: (n: number) => boolean, range: string): string[] {
  if (value === undefined) return [];
  if (!value || typeof value !== 'object') return [`${name} must have x and y numbers`];
  const problems: string[] = [];
  for (const axis of ['x', 'y'] as const) {
    const n = (value as Record<string, unknown>)[axis];
    if (n === undefined) continue;
    if (!finite(n) || !check(n)) problems.push(`${name} ${axis} must be a number ${range}`);
  }
  return problems;
}

/** What is wrong with the given transform fields (a partial transform checks the fields it has); [] when nothing. */
export function transformProblems(transform: unknown): string[] {
  if (!transform || typeof transform !== 'object') return ['Transform must be an object'];
  const t = transform as Record<string, unknown>;
  const problems = [
    ...vectorProblems('Position', t.position, (n) => Math.abs(n) <= MAX_POSITION, `within ±${MAX_POSITION}`),
    ...vectorProblems('Scale', t.scale, (n) => n >= 0 && n <= MAX_SCALE, `from 0 to ${MAX_SCALE}`),
  ];
  if (t.rotation !== undefined && !(finite(t.rotation) && Math.abs(t.rotation) <= MAX_ROTATION)) {
    problems.push(`Rotation must be a number of degrees within ±${MAX_ROTATION}`);
  }
  if (t.opacity !== undefined && !(finite(t.opacity) && t.opacity >= 0 && t.opacity <= 1)) problems.push('Opacity must be a number from 0 to 1');
  return problems;
}

/** What is wrong with a transition length; null when it is a positive number of seconds up to an hour. */
export function transitionDurationProblem(duration: unknown): string | null {
  if (!finite(duration) || duration <= 0) return 'Duration must be a positive number';
  return duration <= MAX_TRANSITION_DURATION ? null : `Duration must be at most ${MAX_TRANSITION_DURATION} seconds`;
}
