/** A colour as the colour field reads it. */
export interface ParsedColor {
  /** "#" and six lower-case hex digits. */
  hex: string;
  /** 0 to 1. */
  opacity: number;
  transparent: boolean;
}

const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));
const hex2 = (n: number) => Math.round(n).toString(16).padStart(2, '0');

const NUMBER = /^[+-]?(\d+\.?\d*|\.\d+)(e[+-]?\d+)?$/i;

/** A channel: a number clamped to 0..255, or a percentage of 255. Null when not a number. */
function readChannel(part: string): number | null {
  const text = part.trim();
  if (text.endsWith('%')) {
    const body = text.slice(0, -1).trim();
    if (!NUMBER.test(body)) return null;
    return clamp((Number(body) / 100) * 255, 0, 255);
  }
  if (!NUMBER.test(text)) return null;
  return clamp(Number(text), 0, 255);
}

function readAlpha(part: string): number | null {
  const text = part.trim();
  if (text.endsWith('%')) {
    const body = text.slice(0, -1).trim();
    if (!NUMBER.test(body)) return null;
    return clamp(Number(body) / 100, 0, 1);
  }
  if (!NUMBER.test(text)) return null;
  return clamp(Number(text), 0, 1);
}

/** Reads a hex form (#rgb, #rgba, #rrggbb, #rrggbbaa); null when the text is not one. */
function readHex(text: string): ParsedColor | null {
  const m = /^#([0-9a-f]+)$/.exec(text);
  if (!m) return null;
  const d = m[1]!;
  if (d.length === 3 || d.length === 4) {
    const full = [...d].map((c) => c + c).join('');
    return {
      hex: '#' + full.slice(0, 6),
      opacity: d.length === 4 ? parseInt(full.slice(6, 8), 16) / 255 : 1,
      transparent: false,
    };
  }
  if (d.length === 6) return { hex: '#' + d, opacity: 1, transparent: false };
  if (d.length === 8) return { hex: '#' + d.slice(0, 6), opacity: parseInt(d.slice(6, 8), 16) / 255, transparent: false };
  return null;
}

/** Reads rgb(...) / rgba(...) with three channels and an optional fourth part after a comma or a slash. */
function readRgb(text: string): ParsedColor | null {
  const m = /^rgba?\((.*)\)$/.exec(text);
  if (!m) return null;
  let body = m[1]!;
  let alphaText: string | undefined;
  const slash = body.indexOf('/');
  if (slash >= 0) {
    alphaText = body.slice(slash + 1);
    body = body.slice(0, slash);
  }
  const parts = body.split(',');
  if (alphaText === undefined && parts.length === 4) alphaText = parts.pop();
  if (parts.length !== 3) return null;
  const channels = parts.map(readChannel);
  if (channels.some((c) => c === null)) return null;
  let opacity = 1;
  if (alphaText !== undefined) {
    const a = readAlpha(alphaText);
    if (a === null) return null;
    opacity = a;
  }
  return { hex: '#' + channels.map((c) => hex2(c!)).join(''), opacity, transparent: false };
}

/** Whether the text is a complete hex or rgb/rgba form the colour field understands. */
export function isCompleteColorText(value: string): boolean {
  const text = value.trim().toLowerCase();
  return readHex(text) !== null || readRgb(text) !== null;
}

/** Reads a colour value; case and surrounding spaces are ignored. Unknown text gives opaque black. */
export function parseColorValue(value: string | null | undefined): ParsedColor {
  const text = (value ?? '').trim().toLowerCase();
  if (text === '' || text === 'transparent') return { hex: '#000000', opacity: 0, transparent: true };
  return readHex(text) ?? readRgb(text) ?? { hex: '#000000', opacity: 1, transparent: false };
}

/** Writes a colour value from a six-digit colour and an opacity. */
export function formatColorValue(hex: string, opacity: number, showAlpha: boolean): string {
  if (showAlpha && opacity <= 0) return 'transparent';
  const six = parseColorValue(hex).hex;
  if (!showAlpha || opacity >= 1) return six;
  const r = parseInt(six.slice(1, 3), 16);
  const g = parseInt(six.slice(3, 5), 16);
  const b = parseInt(six.slice(5, 7), 16);
  const a = String(Number(opacity.toFixed(2)));
  return `rgba(${r}, ${g}, ${b}, ${a})`;
}
