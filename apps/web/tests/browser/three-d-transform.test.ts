// The 3D controls as the paused preview and the exported file show them: a white video turned 45°
// about Y drawn foreshortened (narrower, its nearer left edge taller than its right), the more so
// the nearer the viewer (Perspective 200 against 2000); a title's box turned about Y likewise; and a
// video, a title and a shape turned by Rotation Z alone lying 30° clockwise. Every case has its own
// slot of time in one project; the file is exported once and read back with Debian's ffmpeg.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { ENGINE, WEB_ROOT, launchBrowser, loadPageStores, openEditorPage, startViteServer, type AppPage, type RunningServer, type TestBrowser } from './harness';
import { TIMELINE_STORES, type TimelineStores } from './timeline-stores';
import { exportProjectInPage } from './export-in-page';
import { exportedSlots, pausedSlots } from './slot-frames';
import { FIXTURES_URL_PATH, makeFixture } from '../fixtures/media-fixtures';

type PageWindow = { __stores: TimelineStores };

// The exported file is kept in test-results/three-d-transform/ (three-d-transform-shell/ in the shell).
const OUTPUT = path.join(WEB_ROOT, 'test-results', ENGINE === 'shell' ? 'three-d-transform-shell' : 'three-d-transform');
const WIDTH = 960;
const HEIGHT = 540;
const SLOT = 0.5;
const VIDEO = 'three-d-white-320x240.webm';

type Turn = { rotate3d?: { x: number; y: number; z: number }; perspective?: number };
type Item = { kind: 'video' | 'title' | 'shape' } & Turn;

const Y45 = { x: 0, y: 45, z: 0 };
/** Each slot's item, in time order. Videos are shown at a quarter of their fitted size: 180 × 135. */
const SLOTS: Record<string, Item> = {
  video: { kind: 'video' },
  videoY45: { kind: 'video', rotate3d: Y45 },
  videoNear: { kind: 'video', rotate3d: Y45, perspective: 200 },
  videoFar: { kind: 'video', rotate3d: Y45, perspective: 2000 },
  videoZ30: { kind: 'video', rotate3d: { x: 0, y: 0, z: 30 } },
  title: { kind: 'title' },
  titleZ30: { kind: 'title', rotate3d: { x: 0, y: 0, z: 30 } },
  titleNear: { kind: 'title', rotate3d: Y45, perspective: 200 },
  titleFar: { kind: 'title', rotate3d: Y45, perspective: 2000 },
  // A rectangle twice as wide as tall (the shape's square stretched), so that its long axis shows its turn.
  shapeZ30: { kind: 'shape', rotate3d: { x: 0, y: 0, z: 30 } },
};
const NAMES = Object.keys(SLOTS);
const timeOf = (name: string) => NAMES.indexOf(name) * SLOT + SLOT / 2;

/**
 * What a frame shows of its lit pixels (the white video, or the title's blue box and white letters):
 * their box, the heights of its leftmost and rightmost columns, and the angle of their long axis in
 * degrees, clockwise on screen.
 */
type Measure = { box: number[]; left: number; right: number; angle: number };

/** Measures RGB(A) pixels `step` bytes apart (evaluated in the page as well). */
const MEASURE = `(data, width, step) => {
  const height = data.length / step / width;
  const box = [Infinity, Infinity, -1, -1];
  const columns = new Array(width).fill(0);
  let n = 0, sx = 0, sy = 0, sxx = 0, syy = 0, sxy = 0;
  for (let y = 0; y < height; y++) for (let x = 0; x < width; x++) {
    const i = (y * width + x) * step;
    if (0.299 * data[i] + 0.587 * data[i + 1] + 0.114 * data[i + 2] <= 60) continue;
    box[0] = Math.min(box[0], x); box[1] = Math.min(box[1], y); box[2] = Math.max(box[2], x); box[3] = Math.max(box[3], y);
    columns[x]++;
    n++; sx += x; sy += y; sxx += x * x; syy += y * y; sxy += x * y;
  }
  if (n === 0) return { box, left: 0, right: 0, angle: 0 };
  const edge = (from, to) => Math.max(...columns.slice(from, to + 1));
  const mx = sx / n, my = sy / n;
  const angle = (0.5 * Math.atan2(2 * (sxy / n - mx * my), sxx / n - mx * mx - (syy / n - my * my)) * 180) / Math.PI;
  return { box, left: edge(box[0], box[0] + 3), right: edge(box[2] - 3, box[2]), angle };
}`;

const measure = (0, eval)(MEASURE) as (data: Uint8Array | Uint8ClampedArray, width: number, step: number) => Measure;
const widthOf = (b: number[]) => b[2]! - b[0]! + 1;
const heightOf = (b: number[]) => b[3]! - b[1]! + 1;

/** What each slot must show; `of` gives another slot's measure from the same source. */
function expectations(m: Measure, name: string, of: (slot: string) => Measure): string[] {
  const faults: string[] = [];
  const want = (ok: boolean, what: string) => void (ok || faults.push(`${name}: ${what} (${JSON.stringify(m)})`));
  const w = widthOf(m.box);
  const h = heightOf(m.box);
  // The left edge of a turn about Y comes nearer the viewer (as in CSS): taller than the right.
  const taper = m.left / Math.max(1, m.right);
  switch (name) {
    case 'video':
      want(Math.abs(w - 180) <= 4 && Math.abs(h - 135) <= 4 && Math.abs(m.left - m.right) <= 3, 'an upright 180 × 135 picture');
      break;
    case 'videoY45':
      want(w < 0.8 * widthOf(of('video').box) && w > 0.6 * widthOf(of('video').box), 'narrower than the upright picture, about cos 45° of it');
      want(taper > 1.06 && taper < 1.3, 'a trapezoid, its left edge taller than its right');
      break;
    case 'videoNear':
      want(taper > 1.6, 'a strong taper at 200 px');
      break;
    case 'videoFar':
      want(taper > 1.01 && taper < 1.12, 'a slight taper at 2000 px');
      want(of('videoNear').left - m.left >= 20, 'its near edge shorter than at 200 px');
      break;
    case 'videoZ30':
      want(Math.abs(m.angle - of('video').angle - 30) <= 3 && h > 190, 'the picture turned 30° clockwise');
      break;
    case 'shapeZ30':
      want(Math.abs(m.angle - 30) <= 3 && w > 100, 'the rectangle turned 30° clockwise');
      break;
    case 'title':
      want(w > 150 && w < 320 && h > 50 && h < 100 && Math.abs(m.angle) <= 2, 'a level title box');
      break;
    case 'titleZ30':
      want(Math.abs(m.angle - of('title').angle - 30) <= 3, 'the title turned 30° clockwise');
      want(h > heightOf(of('title').box) + 40, 'a box as tall as a turned one');
      break;
    case 'titleNear':
      want(m.box[2]! >= 0 && taper > 1.5, 'a strong taper at 200 px');
      break;
    case 'titleFar':
      want(taper > 1.01 && taper < 1.15, 'a slight taper at 2000 px');
      want(of('titleNear').left - m.left >= 15, 'its near edge shorter than at 200 px');
      break;
    default:
      faults.push(`no expectation for ${name}`);
  }
  return faults;
}

describe('3D transforms in the preview and the export', () => {
  let browser: TestBrowser;
  let server: RunningServer;
  let page: AppPage;
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'vexmoor-three-d-'));

  beforeAll(async () => {
    makeFixture(VIDEO, ['-f', 'lavfi', '-i', 'color=c=white:size=320x240:rate=10:duration=3', '-c:v', 'libvpx', '-b:v', '100k', '-f', 'webm']);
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

  it('foreshortens turned videos and titles by their perspective and turns them by Rotation Z alone, alike in the paused preview and the file', async () => {
    await page.evaluate(
      async ({ slots, names, slot, width, height, url }) => {
        const { project, ui, view, fixtures } = (window as unknown as PageWindow).__stores;
        const empty = fixtures.makeProject([], []);
        project.getState().loadProject({ ...empty, settings: { ...empty.settings, width, height }, textClips: [], shapeClips: [], svgClips: [], stickerClips: [] });
        ui.getState().clearSelection();
        view.getState().seekTo(0);
        const file = new File([await (await fetch(url)).blob()], 'white.webm', { type: 'video/webm' });
        const imported = await project.getState().importMedia(file);
        if (!imported.success) throw new Error(imported.error?.message ?? 'import failed');
        const media = project.getState().project.mediaLibrary.items[0]!;
        await project.getState().addTrack('text');
        await project.getState().addTrack('graphics');
        const textTrack = project.getState().project.timeline.tracks.find((t) => t.type === 'text')!.id;
        const graphicsTrack = project.getState().project.timeline.tracks.find((t) => t.type === 'graphics')!.id;
        const s = () => project.getState();
        for (const [i, name] of names.entries()) {
          const item = slots[name]!;
          const start = i * slot;
          let id: string;
          if (item.kind === 'title') {
            id = s().createTextClip(textTrack, start, 'Hello', slot, { fontFamily: 'DejaVu Sans', fontSize: 64, fontWeight: 700, color: '#ffffff', backgroundColor: '#3050ff', textAlign: 'center', lineHeight: 1.2 })!.id;
          } else if (item.kind === 'shape') {
            id = s().createShapeClip(graphicsTrack, start, 'rectangle', slot)!.id;
            s().updateShapeTransform(id, { scale: { x: 2, y: 1 } } as never);
          } else {
            const before = new Set(s().project.timeline.tracks.flatMap((t) => t.clips.map((c) => c.id)));
            const added = await s().addClipToNewTrack(media.id, start);
            if (!added.success) throw new Error(added.error?.message ?? 'add failed');
            id = s().project.timeline.tracks.flatMap((t) => t.clips).find((c) => !before.has(c.id))!.id;
            // Each video lasts its slot alone.
            project.setState((state) => ({
              project: {
                ...state.project,
                timeline: { ...state.project.timeline, tracks: state.project.timeline.tracks.map((t) => ({ ...t, clips: t.clips.map((c) => (c.id === id ? { ...c, duration: slot, outPoint: (c.inPoint ?? 0) + slot } : c)) })) },
              },
            }));
            s().updateClipTransform(id, { scale: { x: 0.25, y: 0.25 } });
          }
          // Through the store's operations the inspector's 3D section calls.
          if (item.rotate3d && !s().updateClipRotate3D(id, item.rotate3d)) throw new Error(`${name}: the turn was not stored`);
          if (item.perspective !== undefined && !s().updateClipPerspective(id, item.perspective)) throw new Error(`${name}: the perspective was not stored`);
        }
      },
      { slots: SLOTS, names: NAMES, slot: SLOT, width: WIDTH, height: HEIGHT, url: `${FIXTURES_URL_PATH}/${VIDEO}` },
    );

    // The paused preview, slot by slot: each is read once it shows what its setting promises.
    const shown = await pausedSlots<Measure>(page, NAMES, timeOf, MEASURE, WIDTH, expectations);

    const file = await exportProjectInPage(page, { width: WIDTH, height: HEIGHT }, dir, 'three-d');
    fs.mkdirSync(OUTPUT, { recursive: true });
    fs.copyFileSync(file, path.join(OUTPUT, path.basename(file)));
    const exported = exportedSlots(file, NAMES, timeOf, WIDTH, measure);
    const faults = NAMES.flatMap((name) => expectations(exported.get(name)!, name, (other) => exported.get(other)!));
    expect(faults, 'the exported file').toEqual([]);
    // The file shows each case as the preview does: the same box, edges and angle.
    for (const name of NAMES) {
      const [a, b] = [shown.get(name)!, exported.get(name)!];
      const near = (p: number, q: number, by: number) => Math.abs(p - q) <= by;
      const same = a.box.every((v, i) => near(v, b.box[i]!, 3)) && near(a.left, b.left, 4) && near(a.right, b.right, 4) && near(a.angle, b.angle, 2);
      expect({ name, same, preview: a, file: b }).toMatchObject({ name, same: true });
    }
  }, 300_000);
});
