import { readFile } from 'node:fs/promises';
import path from 'node:path';
import { describe, expect, it } from 'vitest';
import { boundsPathFromTransform, interpolatePaths, MaskEngine, shapeToPath, traceOutline, type MaskPath } from './mask-engine';
import { expandMatte, expandMatteByNeighbours, featherMatte, instantiateMaskModule } from './mask-matte';

const wasmFile = (name: string) => path.resolve('static/wasm', name);

function disc(w: number, h: number, cx: number, cy: number, r: number): Uint8Array {
  const a = new Uint8Array(w * h);
  for (let y = 0; y < h; y++) for (let x = 0; x < w; x++) if ((x - cx) ** 2 + (y - cy) ** 2 <= r * r) a[y * w + x] = 255;
  return a;
}

/** Radius of the set along the +x axis from the centre. */
function axisRadius(a: Uint8Array, w: number, cx: number, cy: number): number {
  let r = 0;
  while (a[cy * w + cx + r + 1] === 255) r++;
  return r;
}

function scattered(w: number, h: number, seed = 3): Uint8Array {
  let s = seed;
  return Uint8Array.from({ length: w * h }, () => {
    s = (s * 1103515245 + 12345) % 2147483648;
    return s % 100 < 4 ? 255 : s % 129;
  });
}

const square = (x: number, y: number, w = 0.1): MaskPath => shapeToPath({ type: 'rectangle', x, y, width: w, height: w });

describe('mask outlines', () => {
  it('traces the ellipse (0.5, 0.5, 0.25, 0.25) on 1920×1080 with radii 480×270 about the centre', () => {
    const calls: number[][] = [];
    const sink = { moveTo: (...a: number[]) => calls.push(a), bezierCurveTo: (...a: number[]) => calls.push(a), closePath: () => calls.push([]) };
    traceOutline(sink, shapeToPath({ type: 'ellipse', cx: 0.5, cy: 0.5, rx: 0.25, ry: 0.25 }), 1920, 1080);
    expect(calls[0]).toEqual([960, 270]);
    const ends = calls.slice(1, 5).map((c) => c.slice(4));
    expect(ends).toEqual([[1440, 540], [960, 810], [480, 540], [960, 270]]);
    // First segment's controls are κ of the radius along the tangents.
    expect(calls[1]![0]).toBeCloseTo(960 + 0.5522847498 * 480, 6);
    expect(calls[1]![3]).toBeCloseTo(540 - 0.5522847498 * 270, 6);
    expect(calls.at(-1)).toEqual([]);
  });

  it('draws nothing for a single point and no closing segment for an open path', () => {
    const n: string[] = [];
    const sink = { moveTo: () => n.push('M'), bezierCurveTo: () => n.push('C'), closePath: () => n.push('Z') };
    expect(traceOutline(sink, { points: [{ x: 0.5, y: 0.5 }], closed: true }, 10, 10)).toBe(false);
    traceOutline(sink, { points: [{ x: 0, y: 0 }, { x: 1, y: 0 }, { x: 1, y: 1 }], closed: false }, 10, 10);
    expect(n.join('')).toBe('MCCZ');
  });

  it('interpolates a 4-point and a 6-point path to 6 points, reusing the first points of the shorter', () => {
    const four = shapeToPath({ type: 'rectangle', x: 0, y: 0, width: 1, height: 1 });
    const six: MaskPath = { points: Array.from({ length: 6 }, (_, i) => ({ x: i, y: 2 * i, handleOut: { x: i, y: i } })), closed: false };
    const mid = interpolatePaths(four, six, 0.5);
    expect(mid.points).toHaveLength(6);
    expect(mid.closed).toBe(true);
    expect(mid.points[4]).toMatchObject({ x: (0 + 4) / 2, y: (0 + 8) / 2 });
    expect(mid.points[5]).toMatchObject({ x: (1 + 5) / 2, y: (0 + 10) / 2 });
    // A point without a handle stands in with its own position.
    expect(mid.points[1]!.handleOut).toEqual({ x: (1 + 1) / 2, y: (0 + 1) / 2 });
    expect(interpolatePaths(four, six, 7).points[0]).toMatchObject({ x: 0, y: 0 });
  });

  it('gives a zero-scale clip bounds 0.01 wide and high', () => {
    const p = boundsPathFromTransform({ position: { x: 0.5, y: 0.5 }, scale: { x: 0, y: -0 } });
    expect(p.points[0]!.x).toBeCloseTo(0.495, 9);
    expect(p.points[2]!.y).toBeCloseTo(0.505, 9);
  });
});

describe('MaskEngine records', () => {
  it('clamps feathering and expansion and replaces records on change', () => {
    const e = new MaskEngine();
    const m = e.createShapeMask('c', { type: 'rectangle', x: 0, y: 0, width: 1, height: 1 });
    e.setFeathering(m.id, 150);
    e.setExpansion(m.id, -300);
    expect(e.getMask(m.id)).toMatchObject({ feathering: 100, expansion: -100 });
    expect(m.feathering).toBe(0);
    expect(m.id).toMatch(/^mask-\d+-[0-9a-z]{9}$/);
  });

  it('eases between keyframes with the earlier keyframe’s easing: ease-in at 1 s of 0–2 s is a quarter', () => {
    const e = new MaskEngine();
    const m = e.createDrawnMask('c', square(0, 0));
    const first = e.addMaskKeyframe(m.id, 0, square(0, 0))!;
    e.addMaskKeyframe(m.id, 2, square(0.4, 0.8));
    e.setKeyframeEasing(m.id, first.id, 'ease-in');
    expect(e.getMaskAtTime(m.id, 1)!.points[0]).toMatchObject({ x: 0.1, y: 0.2 });
    expect(e.getMaskAtTime(m.id, -1)!.points[0]).toMatchObject({ x: 0, y: 0 });
    expect(e.getMaskAtTime(m.id, 5)!.points[0]).toMatchObject({ x: 0.4, y: 0.8 });
    expect(e.getMaskAtTime('missing', 1)).toBeUndefined();
  });

  it('keeps keyframes sorted and track mattes on the default rectangle', () => {
    const e = new MaskEngine();
    const m = e.createTrackMatteMask('c', 'src');
    e.addMaskKeyframe(m.id, 3, square(0.3, 0.3));
    e.addMaskKeyframe(m.id, 1, square(0.1, 0.1));
    expect(e.getMask(m.id)!.keyframes.map((k) => k.time)).toEqual([1, 3]);
    expect(e.getMask(m.id)).toMatchObject({ type: 'track-matte', sourceClipId: 'src', matteSource: 'bounds' });
    expect(e.getMask(m.id)!.path.points[0]).toEqual({ x: 0.25, y: 0.25 });
    e.setMatteSource(m.id, 'other');
    expect(e.getMask(m.id)!.matteSource).toBe('bounds');
    e.deleteMasksForClip('c');
    expect(e.getMasksForClip('c')).toEqual([]);
  });
});

describe('matte expansion and feathering', () => {
  it('grows a disc of radius 100 to 110 and shrinks it to 90', () => {
    const w = 300;
    const grown = disc(w, w, 150, 150, 100);
    expandMatte(grown, w, w, 10);
    expect(axisRadius(grown, w, 150, 150)).toBe(110);
    const shrunk = disc(w, w, 150, 150, 100);
    expandMatte(shrunk, w, w, -10);
    expect(axisRadius(shrunk, w, 150, 150)).toBe(90);
  });

  it('agrees with testing every neighbour within the radius, both ways, at the frame edges too', () => {
    const [w, h] = [53, 31];
    const a = scattered(w, h);
    for (const r of [1, 4, 9, -2, -6]) {
      const mine = Uint8Array.from(a);
      expandMatte(mine, w, h, r);
      expect(mine, `r = ${r}`).toEqual(expandMatteByNeighbours(a, w, h, r));
    }
  });

  it('WebAssembly and script give the same pixels', async () => {
    const kernel = await instantiateMaskModule(await readFile(wasmFile('masks.wasm')));
    const cases: [Uint8Array, number, number][] = [
      [disc(300, 300, 150, 150, 100), 300, 300],
      [scattered(191, 107, 11), 191, 107],
    ];
    for (const [a, w, h] of cases) {
      for (const r of [10, -10, 37]) {
        const script = Uint8Array.from(a);
        const wasm = Uint8Array.from(a);
        expandMatte(script, w, h, r);
        kernel.expand(wasm, w, h, r);
        expect(wasm).toEqual(script);
      }
    }
  });

  it('feathers a hard edge into a ramp and leaves flat areas flat', () => {
    const w = 64;
    const a = new Uint8Array(w * 8);
    for (let y = 0; y < 8; y++) for (let x = 32; x < w; x++) a[y * w + x] = 255;
    featherMatte(a, w, 8, 4);
    const row = [...a.subarray(3 * w, 4 * w)];
    expect(row[0]).toBe(0);
    expect(row[63]).toBe(255);
    expect(row[31]! > 60 && row[31]! < 128 && row[32]! > 128 && row[32]! < 195).toBe(true);
    for (let x = 1; x < w; x++) expect(row[x]!).toBeGreaterThanOrEqual(row[x - 1]!);
  });
});
