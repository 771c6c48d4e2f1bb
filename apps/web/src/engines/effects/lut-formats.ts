/**
 * Reading 3D colour look-up tables from ".cube" and ".3dl" files into the grading's table form:
 * bytes, three per entry, red index varying fastest, then green, then blue; intensity 1.
 */
export interface ParsedLUT {
  title?: string;
  size: number;
  data: Uint8Array;
  intensity: number;
}

export const MIN_LUT_SIZE = 2;
export const MAX_LUT_SIZE = 256;

export const UNSUPPORTED_LUT_FORMAT = 'Unsupported file format. Please use .cube or .3dl files.';

function toByte(v: number): number {
  return Math.round(Math.min(1, Math.max(0, v)) * 255);
}

function contentLines(text: string): string[] {
  return text
    .split(/\r?\n/)
    .map((line) => line.trim())
    .filter((line) => line !== '' && !line.startsWith('#'));
}

function numbersOf(line: string): number[] | null {
  const values = line.split(/\s+/).map(Number);
  return values.every(Number.isFinite) ? values : null;
}

/**
 * An Adobe/Resolve ".cube" file: LUT_3D_SIZE, optional TITLE and DOMAIN_MIN/MAX, then entry lines of
 * three numbers, red fastest. Lines of any other shape (a 1D size line, say) are passed over.
 */
export function parseCubeLUT(text: string): ParsedLUT {
  let size = 0;
  let title: string | undefined;
  let min = [0, 0, 0];
  let max = [1, 1, 1];
  const values: number[] = [];
  for (const line of contentLines(text)) {
    if (line.startsWith('LUT_3D_SIZE')) {
      const token = line.split(/\s+/)[1] ?? '';
      const parsed = /^\d+$/.test(token) ? Number(token) : NaN;
      if (!(parsed >= MIN_LUT_SIZE && parsed <= MAX_LUT_SIZE)) throw new Error(`Invalid LUT size: ${token}`);
      size = parsed;
      continue;
    }
    if (line.startsWith('TITLE')) {
      title = line.slice(5).trim().replace(/^"|"$/g, '');
      continue;
    }
    if (line.startsWith('DOMAIN_')) {
      const bound = numbersOf(line.split(/\s+/).slice(1).join(' '));
      if (bound?.length === 3) {
        if (line.startsWith('DOMAIN_MIN')) min = bound;
        else if (line.startsWith('DOMAIN_MAX')) max = bound;
      }
      continue;
    }
    const entry = numbersOf(line);
    if (entry?.length === 3) for (let c = 0; c < 3; c++) values.push((entry[c]! - min[c]!) / (max[c]! - min[c]! || 1));
  }
  if (size === 0) throw new Error('LUT size not specified in file');
  const expected = size ** 3 * 3;
  if (values.length !== expected) throw new Error(`Invalid LUT data: expected ${expected} values, got ${values.length}`);
  const data = new Uint8Array(expected);
  for (let i = 0; i < expected; i++) data[i] = toByte(values[i]!);
  return { ...(title !== undefined ? { title } : {}), size, data, intensity: 1 };
}

/**
 * The full scale of a ".3dl" file's output values, chosen once for the whole file from its largest
 * value: unit floats, 8, 10, 12 or 16 bits. Choosing per entry would read a 12-bit file's dark
 * entries (all at most 255) as 8-bit ones, many times too bright.
 */
export function threeDlScale(peak: number): number {
  if (peak <= 1) return 1;
  return [255, 1023, 4095, 65535].find((full) => peak <= full) ?? peak;
}

/**
 * An Autodesk ".3dl" file: an optional header line of input (shaper) levels, then entry lines of
 * three numbers with blue varying fastest.
 */
export function parse3dlLUT(text: string): ParsedLUT {
  let headerSize = 0;
  let headerSeen = false;
  const entries: number[][] = [];
  for (const line of contentLines(text)) {
    const numbers = numbersOf(line);
    if (!numbers) continue;
    if (!headerSeen && numbers.length !== 3) {
      headerSeen = true;
      headerSize = numbers.length;
      continue;
    }
    headerSeen = true;
    if (numbers.length === 3) entries.push(numbers);
  }
  // A header of three levels would pass for an entry: one entry more than a cube gives it away.
  const isCube = (n: number) => n > 0 && Math.round(Math.cbrt(n)) ** 3 === n;
  if (headerSize === 0 && !isCube(entries.length) && isCube(entries.length - 1)) {
    headerSize = entries.shift()!.length;
  }
  if (entries.length === 0) throw new Error('No valid LUT data found in file');
  let size = headerSize;
  if (size ** 3 !== entries.length) {
    size = Math.round(Math.cbrt(entries.length));
    if (size ** 3 !== entries.length || size < MIN_LUT_SIZE || size > MAX_LUT_SIZE) throw new Error('Could not determine LUT size from data');
  }
  let peak = 0;
  for (const entry of entries) for (const v of entry) if (v > peak) peak = v;
  const scale = threeDlScale(peak);
  const data = new Uint8Array(entries.length * 3);
  // Entry (r, g, b) with blue fastest sits at (r·N + g)·N + b in the file; the table wants red fastest.
  let i = 0;
  for (let r = 0; r < size; r++) {
    for (let g = 0; g < size; g++) {
      for (let b = 0; b < size; b++, i++) {
        const entry = entries[i]!;
        const at = ((b * size + g) * size + r) * 3;
        for (let c = 0; c < 3; c++) data[at + c] = toByte(entry[c]! / scale);
      }
    }
  }
  return { size, data, intensity: 1 };
}

/** By the extension after the file name's last ".", in any case: "cube" or "3dl"; anything else is refused. */
export function parseLUTFile(name: string, text: string): ParsedLUT {
  const dot = name.lastIndexOf('.');
  const extension = dot === -1 ? '' : name.slice(dot + 1).toLowerCase();
  if (extension === 'cube') return parseCubeLUT(text);
  if (extension === '3dl') return parse3dlLUT(text);
  throw new Error(UNSUPPORTED_LUT_FORMAT);
}
