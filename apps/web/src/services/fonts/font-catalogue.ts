import { httpBaseUrl } from '@/services/settings/service-settings';

export interface FontCategory {
  name: string;
  fonts: string[];
}

/** The groups the font pickers list, in order. */
export const FONT_CATEGORIES: FontCategory[] = [
  { name: 'Popular', fonts: ['Inter', 'Poppins', 'Montserrat', 'Roboto', 'Open Sans', 'Lato', 'Outfit', 'DM Sans'] },
  {
    name: 'Display & Headlines',
    fonts: [
      'Bebas Neue',
      'Anton',
      'Oswald',
      'Teko',
      'Staatliches',
      'Alfa Slab One',
      'Archivo Black',
      'Black Ops One',
      'Titan One',
      'Righteous',
      'Concert One',
      'Fredoka One',
      'Bungee',
    ],
  },
  {
    name: 'Elegant & Serif',
    fonts: ['Playfair Display', 'Cinzel', 'Lora', 'Merriweather', 'DM Serif Display', 'Abril Fatface', 'Roboto Slab', 'Zilla Slab'],
  },
  {
    name: 'Modern & Clean',
    fonts: ['Lexend', 'Quicksand', 'Nunito', 'Rubik', 'Work Sans', 'Raleway', 'Ubuntu', 'Space Grotesk', 'Comfortaa'],
  },
  {
    name: 'Handwritten & Script',
    fonts: ['Pacifico', 'Lobster', 'Dancing Script', 'Great Vibes', 'Caveat', 'Sacramento', 'Satisfy', 'Yellowtail', 'Rock Salt', 'Permanent Marker'],
  },
  { name: 'Fun & Creative', fonts: ['Bangers', 'Creepster', 'Press Start 2P'] },
  { name: 'Monospace', fonts: ['Roboto Mono', 'Space Mono'] },
  { name: 'System', fonts: ['Arial', 'Helvetica', 'Times New Roman', 'Georgia', 'Verdana'] },
];

/** The families the web-font service provides (every group but "System"). */
export const WEB_FONT_FAMILIES: string[] = FONT_CATEGORIES.filter((c) => c.name !== 'System').flatMap((c) => c.fonts);

/**
 * What the page asks the web-font service for: every catalogue web font plus Roboto Condensed,
 * in this order, with the weights wanted where more than the regular one is needed.
 */
export const WEB_FONT_REQUEST: readonly (readonly [family: string, weights?: readonly number[]])[] = [
  ['Abril Fatface'],
  ['Alfa Slab One'],
  ['Anton'],
  ['Archivo Black'],
  ['Bangers'],
  ['Bebas Neue'],
  ['Black Ops One'],
  ['Bungee'],
  ['Caveat', [400, 700]],
  ['Cinzel', [400, 700, 900]],
  ['Comfortaa', [300, 400, 700]],
  ['Concert One'],
  ['Creepster'],
  ['Dancing Script', [400, 700]],
  ['DM Sans', [400, 500, 700]],
  ['DM Serif Display'],
  ['Fredoka One'],
  ['Great Vibes'],
  ['Inter', [300, 400, 500, 600, 700, 800, 900]],
  ['Lato', [300, 400, 700, 900]],
  ['Lexend', [300, 400, 500, 600, 700]],
  ['Lobster'],
  ['Lora', [400, 500, 600, 700]],
  ['Merriweather', [300, 400, 700, 900]],
  ['Montserrat', [300, 400, 500, 600, 700, 800, 900]],
  ['Nunito', [300, 400, 600, 700, 800]],
  ['Open Sans', [300, 400, 600, 700, 800]],
  ['Oswald', [300, 400, 500, 600, 700]],
  ['Outfit', [300, 400, 500, 600, 700, 800]],
  ['Pacifico'],
  ['Permanent Marker'],
  ['Playfair Display', [400, 500, 600, 700, 800, 900]],
  ['Poppins', [300, 400, 500, 600, 700, 800, 900]],
  ['Press Start 2P'],
  ['Quicksand', [300, 400, 500, 600, 700]],
  ['Raleway', [300, 400, 500, 600, 700, 800]],
  ['Righteous'],
  ['Roboto', [300, 400, 500, 700, 900]],
  ['Roboto Condensed', [300, 400, 700]],
  ['Roboto Mono', [300, 400, 500, 700]],
  ['Roboto Slab', [300, 400, 500, 700]],
  ['Rock Salt'],
  ['Rubik', [300, 400, 500, 600, 700, 800]],
  ['Sacramento'],
  ['Satisfy'],
  ['Space Grotesk', [300, 400, 500, 600, 700]],
  ['Space Mono', [400, 700]],
  ['Staatliches'],
  ['Teko', [300, 400, 500, 600, 700]],
  ['Titan One'],
  ['Ubuntu', [300, 400, 500, 700]],
  ['Work Sans', [300, 400, 500, 600, 700, 800]],
  ['Yellowtail'],
  ['Zilla Slab', [300, 400, 500, 600, 700]],
];

export const WEB_FONT_SETTINGS_KEY = 'vexmoor-web-font-url';
const WEB_FONT_LINK_ID = 'vexmoor-web-fonts';
const MONO_FAMILIES = new Set(['Roboto Mono', 'Space Mono']);

/**
 * The web-font service's address (its stylesheets are under "/css2"), '' when none is set or the
 * setting is not an http(s) address. Nothing is fetched while it is empty.
 */
export function getWebFontServiceUrl(): string {
  try {
    return httpBaseUrl(globalThis.localStorage?.getItem(WEB_FONT_SETTINGS_KEY) ?? '');
  } catch {
    return '';
  }
}

export function setWebFontServiceUrl(url: string): void {
  globalThis.localStorage?.setItem(WEB_FONT_SETTINGS_KEY, url.trim());
}

/** A family's name as a CSS font family (quoted, without the characters that would end the quotes). */
const quotedFamily = (family: string) => `"${family.replace(/["\\]/g, '')}"`;

/** A CSS font stack for a catalogue family: the family first, then the platform's faces. */
export function fontFamilyStack(family: string): string {
  const quoted = quotedFamily(family);
  return MONO_FAMILIES.has(family) ? `${quoted}, ui-monospace, monospace` : `${quoted}, system-ui, -apple-system, 'Segoe UI', sans-serif`;
}

/** The generic faces a family's own face is told from, and the text measured in each. */
const GENERIC_FACES = ['monospace', 'serif', 'sans-serif'] as const;
const PROBE_TEXT = 'mmmmmmmmmmlliWQ@#0123456789';

/**
 * Whether text asked for in `family` is drawn in a face of its own rather than in a fallback:
 * `measure` gives the width of one text in a CSS font, and a family with a face changes the width of
 * at least one generic face it is asked for before.
 */
export function familyHasFace(family: string, measure: (font: string) => number): boolean {
  const quoted = quotedFamily(family);
  return GENERIC_FACES.some((generic) => measure(`72px ${quoted}, ${generic}`) !== measure(`72px ${generic}`));
}

const facesKnown = new Map<string, boolean>();
let pageMeasure: ((font: string) => number) | null | undefined;

function measureInPage(): ((font: string) => number) | null {
  if (pageMeasure === undefined) {
    const ctx = globalThis.document?.createElement('canvas').getContext('2d') ?? null;
    pageMeasure = ctx
      ? (font) => {
          ctx.font = font;
          return ctx.measureText(PROBE_TEXT).width;
        }
      : null;
  }
  return pageMeasure;
}

/**
 * Whether this page draws a catalogue family in its own face: a web font while the web-font service
 * is set, otherwise a face the machine has. Where nothing can be measured the family counts as drawn.
 */
export function catalogueFamilyDraws(family: string): boolean {
  if (getWebFontServiceUrl() && WEB_FONT_FAMILIES.includes(family)) return true;
  let known = facesKnown.get(family);
  if (known === undefined) {
    const measure = measureInPage();
    known = measure ? familyHasFace(family, measure) : true;
    facesKnown.set(family, known);
  }
  return known;
}

/** The catalogue's groups holding only the families that draw, a group left empty dropped. */
export function drawnFontCategories(draws: (family: string) => boolean = catalogueFamilyDraws): FontCategory[] {
  return FONT_CATEGORIES.map((category) => ({ name: category.name, fonts: category.fonts.filter((family) => draws(family)) })).filter((category) => category.fonts.length > 0);
}

/** The stylesheet address that asks the service for every catalogue family, or '' without a service. */
export function buildWebFontStylesheetUrl(base: string = getWebFontServiceUrl()): string {
  if (!base) return '';
  const families = WEB_FONT_REQUEST.map(([family, weights]) => {
    const name = encodeURIComponent(family).replace(/%20/g, '+');
    return 'family=' + name + (weights ? ':wght@' + weights.join(';') : '');
  }).join('&');
  return `${base}/css2?${families}&display=swap`;
}

/**
 * Adds the catalogue's stylesheet to the page when a web-font service is set; without one the
 * catalogue families fall back to the system faces of `fontFamilyStack`. Returns whether a
 * stylesheet was added.
 */
export function loadCatalogueWebFonts(doc: Document | undefined = globalThis.document): boolean {
  const href = buildWebFontStylesheetUrl();
  if (!doc || !href || doc.getElementById(WEB_FONT_LINK_ID)) return false;
  const link = doc.createElement('link');
  link.id = WEB_FONT_LINK_ID;
  link.rel = 'stylesheet';
  link.href = href;
  doc.head.appendChild(link);
  return true;
}
