/**
 * Reading 3D colour look-up tables from ".cube" and ".3dl" files into the grading's table form:
 * bytes, three per entry, red index varying fastest, then green, then blue.
 */
export interface ParsedLUT {
  title?: string;
  size: number;
  data: Uint8Array;
}

export const MIN_LUT_SIZE = 2;
export const MAX_LUT_SIZE = 256;

function toByte(v: number): number {
  return Math.round(Math.min(1, Math.max(0, v)) * 255);
}

function checkSize(size: number): void {
  if (!Number.isInteger(size) || size < MIN_LUT_SIZE || size > MAX_LUT_SIZE) {
    throw new Error(`LUT size must be between ${MIN_LUT_SIZE} and ${MAX_LUT_SIZE}`);
  }
}

/** An Adobe/Resolve ".cube" file: LUT_3D_SIZE, optional DOMAIN_MIN/MAX, then rows red-fastest. */
export function parseCubeLUT(text: string): ParsedLUT {
  let size = 0;
  let title: string | undefined;
  let min = [0, 0, 0];
  let max = [1, 1, 1];
  const rows: number[][] = [];
  for (const raw of text.split(/\r?\n/)) {
    const line = raw.trim();
    if (line === '' || line.startsWith('#')) continue;
    const [key, ...rest] = line.split(/\s+/);
    if (key === 'TITLE') title = line.slice(5).trim().replace(/^"|"$/g, '');
    else if (key === 'LUT_3D_SIZE') size = Number(rest[0]);
    else if (key === 'LUT_1D_SIZE') throw new Error('1D LUTs are not supported');
    else if (key === 'DOMAIN_MIN') min = rest.map(Number);
    else if (key === 'DOMAIN_MAX') max = rest.map(Number);
    else if (/^[-+.\d]/.test(key!)) {
      const values = line.split(/\s+/).map(Number);
      if (values.length !== 3 || values.some((v) => !Number.isFinite(v))) throw new Error(`Invalid LUT row: ${line}`);
      rows.push(values);
    }
  }
  checkSize(size);
  if (rows.length !== size ** 3) throw new Error(`Expected ${size ** 3} LUT entries, found ${rows.length}`);
  const data = new Uint8Array(rows.length * 3);
  rows.forEach((row, i) => {
    for (let c = 0; c < 3; c++) data[i * 3 + c] = toByte((row[c]! - min[c]!) / ((max[c] ?? 1) - (min[c] ?? 0) || 1));
  });
  return { title, size, data };
}

/**
 * An Autodesk ".3dl" file: an optional mesh line of input levels, then integer rows with blue
 * varying fastest; the output depth is the smallest of 10, 12 and 16 bits that holds every value.
 */
export function parse3dlLUT(text: string): ParsedLUT {
  const lines = text
    .split(/\r?\n/)
    .map((l) => l.trim())
    .filter((l) => l !== '' && !l.startsWith('#'));
  const numeric = lines.map((l) => l.split(/\s+/).map(Number)).filter((v) => v.every(Number.isFinite));
  const isCube = (n: number) => Math.round(Math.cbrt(n)) ** 3 === n;
  // The mesh line of input levels: a first line that is not a triplet, or one too many lines for a cube.
  const hasMesh = numeric.length > 0 && (numeric[0]!.length !== 3 || (!isCube(numeric.length) && isCube(numeric.length - 1)));
  const mesh = hasMesh ? numeric.shift()! : null;
  const rows = numeric.filter((v) => v.length === 3);
  const size = mesh ? mesh.length : Math.round(Math.cbrt(rows.length));
  checkSize(size);
  if (rows.length !== size ** 3) throw new Error(`Expected ${size ** 3} LUT entries, found ${rows.length}`);
  const peak = Math.max(...rows.flat());
  const depth = [1023, 4095, 65535].find((d) => peak <= d) ?? peak;
  const data = new Uint8Array(rows.length * 3);
  // Row (r, g, b) with blue fastest sits at ((r·N + g)·N + b); the table wants red fastest.
  let i = 0;
  for (let r = 0; r < size; r++) {
    for (let g = 0; g < size; g++) {
      for (let b = 0; b < size; b++, i++) {
        const row = rows[i]!;
        const at = ((b * size + g) * size + r) * 3;
        for (let c = 0; c < 3; c++) data[at + c] = toByte(row[c]! / depth);
      }
    }
  }
  return { size, data };
}

/** By file name: ".3dl" files as 3dl, anything else as ".cube". */
export function parseLUTFile(name: string, text: string): ParsedLUT {
  return name.toLowerCase().endsWith('.3dl') ? parse3dlLUT(text) : parseCubeLUT(text);
}
