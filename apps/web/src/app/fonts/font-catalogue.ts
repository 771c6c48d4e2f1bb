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

export const WEB_FONT_SETTINGS_KEY = 'vexmoor-web-font-url';
const WEB_FONT_LINK_ID = 'vexmoor-web-fonts';
const MONO_FAMILIES = new Set(['Roboto Mono', 'Space Mono']);

/**
 * The web-font service's address (a css2-style stylesheet endpoint), '' when none is set or the
 * setting is not an http(s) address. Nothing is fetched while it is empty.
 */
export function getWebFontServiceUrl(): string {
  let value = '';
  try {
    value = (globalThis.localStorage?.getItem(WEB_FONT_SETTINGS_KEY) ?? '').trim();
  } catch {
    return '';
  }
  if (!value) return '';
  try {
    const url = new URL(value);
    if (url.protocol !== 'http:' && url.protocol !== 'https:') return '';
  } catch {
    return '';
  }
  return value.replace(/\/+$/, '');
}

export function setWebFontServiceUrl(url: string): void {
  globalThis.localStorage?.setItem(WEB_FONT_SETTINGS_KEY, url.trim());
}

/** A CSS font stack for a catalogue family: the family first, then the platform's faces. */
export function fontFamilyStack(family: string): string {
  const quoted = `"${family.replace(/["\\]/g, '')}"`;
  return MONO_FAMILIES.has(family) ? `${quoted}, ui-monospace, monospace` : `${quoted}, system-ui, -apple-system, 'Segoe UI', sans-serif`;
}

/** The stylesheet address that asks the service for every catalogue family, or '' without a service. */
export function buildWebFontStylesheetUrl(base: string = getWebFontServiceUrl()): string {
  if (!base) return '';
  const families = WEB_FONT_FAMILIES.map((f) => 'family=' + encodeURIComponent(f).replace(/%20/g, '+')).join('&');
  return `${base}?${families}&display=swap`;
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
