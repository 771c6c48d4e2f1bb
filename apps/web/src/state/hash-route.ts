// Hash routes of the front end: "#/<route>[/<segment>][?query]".
// Pure functions only; the React hook lives in use-hash-router.ts.

export const APP_ROUTES = ['welcome', 'editor', 'new', 'templates', 'recent', 'share', 'download'] as const;
export type AppRoute = (typeof APP_ROUTES)[number];
export type RouteParams = Record<string, string>;

export interface ParsedRoute {
  route: AppRoute;
  params: RouteParams;
}

export interface FrameSize {
  width: number;
  height: number;
}

/** Frame sizes accepted from a URL: whole pixels from 1 to this bound on each side. */
export const MAX_ROUTE_DIMENSION = 8192;
export const DEFAULT_ROUTE_FPS = 30;
export const MAX_ROUTE_FPS = 120;

function isAppRoute(name: string): name is AppRoute {
  return (APP_ROUTES as readonly string[]).includes(name);
}

export function parseHashRoute(hash: string): ParsedRoute {
  let rest = hash.startsWith('#') ? hash.slice(1) : hash;
  if (rest.startsWith('/')) rest = rest.slice(1);
  const pieces = rest.split('?');
  const path = pieces[0] ?? '';
  const query = pieces[1] ?? '';
  const params: RouteParams = {};
  for (const [key, value] of new URLSearchParams(query)) params[key] = value;
  const segments = path.split('/');
  const name = segments[0] || 'editor';
  const second = segments[1];
  if (name === 'share' && second !== undefined && second !== '') params.shareId = second;
  return { route: isAppRoute(name) ? name : 'editor', params };
}

export function buildHashRoute(route: AppRoute, params?: Record<string, unknown>): string {
  const query = new URLSearchParams();
  for (const [key, value] of Object.entries(params ?? {})) {
    if (value === null || value === undefined) continue;
    query.set(key, String(value));
  }
  const text = query.toString();
  return text ? `#/${route}?${text}` : `#/${route}`;
}

/** A whole number written in plain decimal digits, inside [1, max]; anything else gives null. */
function readBoundedInt(text: string | undefined, max: number): number | null {
  if (text === undefined) return null;
  const trimmed = text.trim();
  if (!/^\d+$/.test(trimmed)) return null;
  const value = Number.parseInt(trimmed, 10);
  return value >= 1 && value <= max ? value : null;
}

/**
 * The frame size a new-project route asks for: `dimensions` ("1280x720") first, else `width` and
 * `height` together. Sizes that are not whole numbers between 1 and MAX_ROUTE_DIMENSION are
 * refused (null), so the caller keeps its default frame size.
 */
export function parseRouteDimensions(params: RouteParams): FrameSize | null {
  const dims = params.dimensions;
  if (dims !== undefined) {
    const match = /^(\d+)[xX](\d+)$/.exec(dims);
    if (match) {
      const width = readBoundedInt(match[1], MAX_ROUTE_DIMENSION);
      const height = readBoundedInt(match[2], MAX_ROUTE_DIMENSION);
      return width !== null && height !== null ? { width, height } : null;
    }
  }
  if (params.width && params.height) {
    const width = readBoundedInt(params.width, MAX_ROUTE_DIMENSION);
    const height = readBoundedInt(params.height, MAX_ROUTE_DIMENSION);
    if (width !== null && height !== null) return { width, height };
  }
  return null;
}

/** The route's frame rate: an integer from 1 to 120, else 30. */
export function parseRouteFps(params: RouteParams): number {
  const raw = params.fps;
  if (raw === undefined) return DEFAULT_ROUTE_FPS;
  const value = Number.parseInt(raw, 10);
  return Number.isFinite(value) && value > 0 && value <= MAX_ROUTE_FPS ? value : DEFAULT_ROUTE_FPS;
}

/** Pages change only by writing the location hash; views follow the "hashchange" event. */
export function navigateTo(route: AppRoute, params?: Record<string, unknown>): void {
  window.location.hash = buildHashRoute(route, params);
}
