// The styling of titles and graphics as the paused preview and the exported file show it: an
// underline under flat, per-character ("wave") and 3D text; letter spacing widening and narrowing a
// title (kept by the wave); a title in another face the machine has; the line height spacing two
// lines; a hard shadow at its offset while the blur is 0, on text and on a shape; and a border radius
// cutting the corners of a title's box, a rectangle, a sticker and an SVG. Every setting has its own slot of time in one project, against its neutral neighbour; the
// file is exported once and read back with Debian's ffmpeg.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { ENGINE, WEB_ROOT, launchBrowser, loadPageStores, openEditorPage, startViteServer, type AppPage, type RunningServer, type TestBrowser } from './harness';
import { TIMELINE_STORES, type TimelineStores } from './timeline-stores';
import { exportProjectInPage } from './export-in-page';
import { exportedSlots, pausedSlots } from './slot-frames';

type PageWindow = { __stores: TimelineStores };

// The exported file is kept in test-results/text-graphics-styling/ (text-graphics-styling-shell/ in the shell).
const OUTPUT = path.join(WEB_ROOT, 'test-results', ENGINE === 'shell' ? 'text-graphics-styling-shell' : 'text-graphics-styling');
const WIDTH = 960;
const HEIGHT = 540;
const SLOT = 0.4;

type Item =
  | { kind: 'text'; style?: Record<string, unknown>; transform?: Record<string, unknown>; wave?: boolean; lines?: number }
  | { kind: 'shape'; style?: Record<string, unknown>; transform?: Record<string, unknown> }
  | { kind: 'sticker' | 'svg'; transform?: Record<string, unknown> };

const TEXT = { fontFamily: 'DejaVu Sans', fontSize: 64, fontWeight: 700, color: '#ffffff', textAlign: 'center', lineHeight: 1.2 };
const UNDERLINE = { textDecoration: 'underline' };
const TURNED = { rotate3d: { x: 0, y: 0.001, z: 0 } };
const BOX = { backgroundColor: '#3050ff' };
const SHAPE = { fill: { color: '#00ff00', opacity: 1 } };
/** A family of the font picker whose face the machine has (Debian's fonts-roboto-slab). */
const CHOSEN_FACE = 'Roboto Slab';
/** The ink widths of "Hello" in the plain title's face and in CHOSEN_FACE, as the page measures them. */
const ink = { plain: 0, chosen: 0 };

/** Each slot's item, in time order. */
const SLOTS: Record<string, Item> = {
  text: { kind: 'text' },
  underline: { kind: 'text', style: UNDERLINE },
  wave: { kind: 'text', wave: true },
  waveUnderline: { kind: 'text', style: UNDERLINE, wave: true },
  turned: { kind: 'text', transform: TURNED },
  turnedUnderline: { kind: 'text', style: UNDERLINE, transform: TURNED },
  spaced: { kind: 'text', style: { letterSpacing: 20 } },
  tight: { kind: 'text', style: { letterSpacing: -10 } },
  font: { kind: 'text', style: { fontFamily: CHOSEN_FACE } },
  lines: { kind: 'text', lines: 2 },
  spacedLines: { kind: 'text', lines: 2, style: { lineHeight: 2 } },
  waveSpaced: { kind: 'text', style: { letterSpacing: 20 }, wave: true },
  textShadow: { kind: 'text', style: { shadowColor: '#ff0000', shadowOffsetX: 10, shadowOffsetY: 0, shadowBlur: 0 } },
  box: { kind: 'text', style: BOX },
  roundBox: { kind: 'text', style: BOX, transform: { borderRadius: 40 } },
  rect: { kind: 'shape', style: SHAPE },
  roundRect: { kind: 'shape', style: SHAPE, transform: { borderRadius: 40 } },
  shapeShadow: { kind: 'shape', style: { ...SHAPE, shadow: { color: '#ff0000', offsetX: 10, offsetY: 0, blur: 0 } } },
  sticker: { kind: 'sticker' },
  roundSticker: { kind: 'sticker', transform: { borderRadius: 40 } },
  svg: { kind: 'svg' },
  roundSvg: { kind: 'svg', transform: { borderRadius: 40 } },
};
const NAMES = Object.keys(SLOTS);
const timeOf = (name: string) => NAMES.indexOf(name) * SLOT + SLOT / 2;

/** What a frame shows: the boxes of its white, red, blue, green and lit pixels, the fullest white row, and whether the lit box's corner is lit. */
type Measure = { white: number[]; red: number[]; blue: number[]; green: number[]; lit: number[]; rowFill: number; cornerLit: boolean };

/** Measures RGB(A) pixels `step` bytes apart (evaluated in the page as well). */
const MEASURE = `(data, width, step) => {
  const height = data.length / step / width;
  const box = () => [Infinity, Infinity, -1, -1];
  const grow = (b, x, y) => { b[0] = Math.min(b[0], x); b[1] = Math.min(b[1], y); b[2] = Math.max(b[2], x); b[3] = Math.max(b[3], y); };
  const white = box(), red = box(), blue = box(), green = box(), lit = box();
  const rows = new Array(height).fill(0);
  const luma = (i) => 0.299 * data[i] + 0.587 * data[i + 1] + 0.114 * data[i + 2];
  for (let y = 0; y < height; y++) for (let x = 0; x < width; x++) {
    const i = (y * width + x) * step;
    const [r, g, b] = [data[i], data[i + 1], data[i + 2]];
    if (r > 150 && g > 150 && b > 150) { grow(white, x, y); rows[y]++; }
    if (r > 150 && g < 100 && b < 100) grow(red, x, y);
    if (b > 150 && r < 110 && g < 140) grow(blue, x, y);
    if (g > 150 && r < 100 && b < 100) grow(green, x, y);
    if (luma(i) > 60) grow(lit, x, y);
  }
  const span = white[2] - white[0] + 1;
  const rowFill = white[2] < 0 ? 0 : Math.max(...rows) / span;
  const cornerLit = lit[2] >= 0 && luma(((lit[1] + 2) * width + lit[0] + 2) * step) > 60;
  return { white, red, blue, green, lit, rowFill, cornerLit };
}`;

const measure = (0, eval)(MEASURE) as (data: Uint8Array | Uint8ClampedArray, width: number, step: number) => Measure;
const widthOf = (b: number[]) => b[2]! - b[0]! + 1;
const heightOf = (b: number[]) => b[3]! - b[1]! + 1;

/** What each slot must show; `plain` is the slot's own measure and `of` any other slot's, from the same source. */
function expectations(m: Measure, name: string, of: (slot: string) => Measure): string[] {
  const faults: string[] = [];
  const want = (ok: boolean, what: string) => void (ok || faults.push(`${name}: ${what} (${JSON.stringify(m)})`));
  const textWidth = widthOf(m.white);
  // Which item the frame shows, so that a frame still showing the slot before is never taken for this one.
  const item = SLOTS[name]!;
  const lit = widthOf(m.lit);
  if (item.kind === 'text') {
    want(textWidth > 100 && textWidth < 320 && (m.blue[2]! >= 0) === !!item.style?.backgroundColor && m.green[2]! < 0, 'a white title');
    if (item.wave) {
      const straight = name === 'wave' ? 'text' : name.charAt(4).toLowerCase() + name.slice(5);
      const flat = of(straight).white;
      want(Math.abs(m.white[1]! - flat[1]!) + Math.abs(m.white[3]! - flat[3]!) >= 3, `letters on a wave (not in the box of "${straight}": ${JSON.stringify(flat)})`);
    }
  } else if (item.kind === 'shape') want(m.green[2]! >= 0 && widthOf(m.green) > 70 && widthOf(m.green) < 100, 'a green rectangle of 81 px');
  else if (item.kind === 'sticker') want(m.green[2]! >= 0 && Math.abs(widthOf(m.green) - 128) <= 3, 'a green sticker of 128 px');
  else want(m.green[2]! >= 0 && Math.abs(widthOf(m.green) - HEIGHT) <= 4, 'a green SVG as tall as the frame');
  if (!/Shadow$/.test(name)) want(m.red[2]! < 0, 'no red');
  switch (name) {
    case 'text':
    case 'wave':
    case 'turned':
      want(m.rowFill < 0.85, 'a title without a line under it');
      break;
    case 'underline':
    case 'waveUnderline':
    case 'turnedUnderline':
      want(m.rowFill > 0.95, 'a row of white across the whole title (its underline)');
      break;
    case 'spaced':
      want(Math.abs(textWidth - widthOf(of('text').white) - 80) <= 6, 'about 80 px wider than the plain title');
      break;
    case 'tight':
      want(widthOf(of('text').white) - textWidth > 30, 'narrower than the plain title');
      break;
    case 'font':
      want(Math.abs(textWidth - ink.chosen) <= 3, `as wide as "Hello" in ${CHOSEN_FACE} (${ink.chosen} px)`);
      break;
    case 'lines':
      want(Math.abs(heightOf(m.white) - heightOf(of('text').white) - 64 * 1.2) <= 6, 'two lines 1.2 font sizes apart');
      break;
    case 'spacedLines':
      want(Math.abs(heightOf(m.white) - heightOf(of('lines').white) - 64 * 0.8) <= 6, 'two lines 2 font sizes apart');
      break;
    case 'waveSpaced':
      want(Math.abs(textWidth - widthOf(of('spaced').white)) <= 4, 'as wide as the flat spaced title');
      break;
    case 'textShadow':
      want(m.red[2]! >= 0 && Math.abs(m.red[2]! - m.white[2]! - 10) <= 3 && Math.abs(m.red[3]! - m.white[3]!) <= 3, 'a red copy 10 px to the right of the title');
      break;
    case 'shapeShadow':
      // A shape's sizes are pixels of a 1080-line frame: 10 of them are 5 at 540 lines.
      want(m.red[2]! >= 0 && Math.abs(m.red[2]! - m.lit[0]! - widthOf(of('rect').lit) - ((10 * HEIGHT) / 1080 - 1)) <= 2, 'a red copy 5 px to the right of the rectangle');
      break;
    case 'box':
    case 'rect':
    case 'sticker':
    case 'svg':
      want(m.cornerLit, 'square corners');
      break;
    case 'roundBox':
    case 'roundRect':
    case 'roundSticker':
    case 'roundSvg':
      want(!m.cornerLit, 'a corner showing the background');
      want(Math.abs(lit - widthOf(of(name.slice(5).toLowerCase()).lit)) <= 3, 'the same size as with square corners');
      break;
    default:
      faults.push(`no expectation for ${name}`);
  }
  return faults;
}

describe('text and graphics styling in the preview and the export', () => {
  let browser: TestBrowser;
  let server: RunningServer;
  let page: AppPage;
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'vexmoor-text-styling-'));

  beforeAll(async () => {
    [browser, server] = await Promise.all([launchBrowser(), startViteServer()]);
    page = await openEditorPage(browser, server);
    await page.evaluate(async () => {
      const load = (window as unknown as { __import(p: string): Promise<unknown> }).__import;
      await load('/src/engines/export/export-engine.ts');
    });
    await loadPageStores(page, TIMELINE_STORES);
  }, 180_000);

  afterAll(async () => {
    await browser?.close();
    await server?.close();
    fs.rmSync(dir, { recursive: true, force: true });
  });

  it('draws underline, letter spacing, font, line height, hard shadows and border radius alike in the paused preview and the file', async () => {
    await page.evaluate(
      async ({ slots, names, slot, width, height, text }) => {
        const { project, ui, view, fixtures } = (window as unknown as PageWindow).__stores;
        const empty = fixtures.makeProject([], []);
        project.getState().loadProject({ ...empty, settings: { ...empty.settings, width, height }, textClips: [], shapeClips: [], svgClips: [], stickerClips: [] });
        ui.getState().clearSelection();
        view.getState().seekTo(0);
        await project.getState().addTrack('graphics');
        await project.getState().addTrack('text');
        const tracks = project.getState().project.timeline.tracks;
        const textTrack = tracks.find((t) => t.type === 'text')!.id;
        const graphicsTrack = tracks.find((t) => t.type === 'graphics')!.id;
        const square = document.createElement('canvas');
        square.width = square.height = 128;
        const sq = square.getContext('2d')!;
        sq.fillStyle = '#00ff00';
        sq.fillRect(0, 0, 128, 128);
        const picture = square.toDataURL('image/png');
        const svg = '<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 200 200"><rect width="200" height="200" fill="#00ff00"/></svg>';
        const s = project.getState();
        names.forEach((name, i) => {
          const item = slots[name]!;
          const start = i * slot;
          if (item.kind === 'text') {
            const clip = s.createTextClip(textTrack, start, Array(item.lines ?? 1).fill('Hello').join('\n'), slot, { ...text, ...item.style })!;
            if (item.transform) s.updateTextTransform(clip.id, item.transform as never);
            if (item.wave) s.applyTextAnimationPreset(clip.id, 'wave', 0, 0);
            return;
          }
          const clip =
            item.kind === 'shape'
              ? s.createShapeClip(graphicsTrack, start, 'rectangle', slot, item.style)!
              : item.kind === 'svg'
                ? s.importSVG(svg, graphicsTrack, start, slot)!
                : s.createStickerClip({ id: `sticker-${i}`, trackId: graphicsTrack, startTime: start, duration: slot, type: 'sticker', imageUrl: picture, name: 'square', category: 'test', keyframes: [], transform: { position: { x: 0.5, y: 0.5 }, scale: { x: 1, y: 1 }, rotation: 0, anchor: { x: 0.5, y: 0.5 }, opacity: 1 } } as never)!;
          if (item.transform) s.updateShapeTransform(clip.id, item.transform as never);
        });
      },
      { slots: SLOTS, names: NAMES, slot: SLOT, width: WIDTH, height: HEIGHT, text: TEXT },
    );

    // The chosen face is the machine's own, of other widths than the plain title's.
    Object.assign(
      ink,
      await page.evaluate(
        ({ text, chosen }) => {
          // Drawn and read back: the width of the white it leaves, as the frame's measure takes it.
          const canvas = document.createElement('canvas');
          canvas.width = 400;
          canvas.height = 120;
          const ctx = canvas.getContext('2d', { willReadFrequently: true })!;
          const width = (family: string) => {
            ctx.fillStyle = '#000000';
            ctx.fillRect(0, 0, canvas.width, canvas.height);
            ctx.fillStyle = '#ffffff';
            ctx.font = `${text.fontWeight} ${text.fontSize}px "${family}"`;
            ctx.textBaseline = 'middle';
            ctx.fillText('Hello', 20, 60);
            const data = ctx.getImageData(0, 0, canvas.width, canvas.height).data;
            let [left, right] = [Infinity, -1];
            for (let i = 0; i < data.length; i += 4) {
              if (data[i]! <= 150 || data[i + 1]! <= 150 || data[i + 2]! <= 150) continue;
              const x = (i / 4) % canvas.width;
              [left, right] = [Math.min(left, x), Math.max(right, x)];
            }
            return right - left + 1;
          };
          return { plain: width(text.fontFamily), chosen: width(chosen) };
        },
        { text: TEXT, chosen: CHOSEN_FACE },
      ),
    );
    expect(Math.abs(ink.chosen - ink.plain), `"Hello" in ${CHOSEN_FACE} and in ${TEXT.fontFamily}: ${JSON.stringify(ink)}`).toBeGreaterThan(8);

    // The paused preview, slot by slot: each is read once it shows what its setting promises.
    const shown = await pausedSlots<Measure>(page, NAMES, timeOf, MEASURE, WIDTH, expectations);

    const file = await exportProjectInPage(page, { width: WIDTH, height: HEIGHT }, dir, 'styling');
    fs.mkdirSync(OUTPUT, { recursive: true });
    fs.copyFileSync(file, path.join(OUTPUT, path.basename(file)));
    const exported = exportedSlots(file, NAMES, timeOf, WIDTH, measure);
    const faults = NAMES.flatMap((name) => expectations(exported.get(name)!, name, (other) => exported.get(other)!));
    expect(faults, 'the exported file').toEqual([]);
    // The file shows each setting where the preview shows it.
    for (const name of NAMES) {
      const [a, b] = [shown.get(name)!, exported.get(name)!];
      const near = (p: number[], q: number[]) => p.every((v, i) => (v < 0 || !Number.isFinite(v) ? v === q[i] : Math.abs(v - q[i]!) <= 3));
      expect({ name, white: near(a.white, b.white), lit: near(a.lit, b.lit) }).toEqual({ name, white: true, lit: true });
    }
  }, 300_000);
});
