// One undo of an edit to a title, shape, SVG or sticker brings the item back exactly: its record and
// the paused preview's picture are what they were before the edit, also when the edit set a field
// the item did not have yet (a key of its transform or style, or a field of its own). Every case has
// its own slot of time in one project and its own colour, so a frame of another slot is never taken
// for the one before the edit.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { launchBrowser, loadPageStores, openEditorPage, startViteServer, type AppPage, type RunningServer, type TestBrowser } from './harness';
import { TIMELINE_STORES, type TimelineStores } from './timeline-stores';

type PageWindow = { __stores: TimelineStores };
type Kind = 'text' | 'shape' | 'svg' | 'sticker';
type Edit = 'rotate3d' | 'blendOpacity' | 'underline' | 'shadow';

const WIDTH = 640;
const HEIGHT = 360;
const SLOT = 0.5;

const CASES: { kind: Kind; edit: Edit }[] = [
  ...(['text', 'shape', 'svg', 'sticker'] as const).flatMap((kind) => [
    { kind, edit: 'rotate3d' as const },
    { kind, edit: 'blendOpacity' as const },
  ]),
  { kind: 'text', edit: 'underline' },
  { kind: 'shape', edit: 'shadow' },
];
/** Each slot's colour: saturated and apart from the others. */
const colourOf = (i: number) => {
  const hue = (i * 360) / CASES.length;
  const f = (n: number) => {
    const k = (n + hue / 60) % 6;
    return Math.round(255 * (1 - Math.max(0, Math.min(k, 4 - k, 1))));
  };
  return [f(5), f(3), f(1)] as [number, number, number];
};
const hex = (c: number[]) => `#${c.map((v) => v.toString(16).padStart(2, '0')).join('')}`;
const timeOf = (i: number) => i * SLOT + SLOT / 2;

describe('undo of title and graphics edits', () => {
  let browser: TestBrowser;
  let server: RunningServer;
  let page: AppPage;
  let ids: string[] = [];

  beforeAll(async () => {
    [browser, server] = await Promise.all([launchBrowser(), startViteServer()]);
    page = await openEditorPage(browser, server);
    await loadPageStores(page, TIMELINE_STORES);
    ids = await page.evaluate(
      async ({ cases, colours, slot, width, height }) => {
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
        const s = project.getState();
        return cases.map(({ kind }, i) => {
          const colour = colours[i]!;
          const start = i * slot;
          if (kind === 'text') return s.createTextClip(textTrack, start, 'Hello', slot, { fontFamily: 'DejaVu Sans', fontSize: 64, fontWeight: 700, color: colour })!.id;
          if (kind === 'shape') return s.createShapeClip(graphicsTrack, start, 'rectangle', slot, { fill: { color: colour, opacity: 1 }, stroke: { color: colour, width: 0, opacity: 1 } })!.id;
          if (kind === 'svg') {
            const svg = `<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 200 100"><rect width="200" height="100" fill="${colour}"/></svg>`;
            return s.importSVG(svg, graphicsTrack, start, slot)!.id;
          }
          const square = document.createElement('canvas');
          square.width = 160;
          square.height = 80;
          const g = square.getContext('2d')!;
          g.fillStyle = colour;
          g.fillRect(0, 0, 160, 80);
          return s.createStickerClip({
            id: `sticker-${i}`, trackId: graphicsTrack, startTime: start, duration: slot, type: 'sticker', imageUrl: square.toDataURL('image/png'), name: 'block', category: 'test', keyframes: [],
            transform: { position: { x: 0.5, y: 0.5 }, scale: { x: 1, y: 1 }, rotation: 0, anchor: { x: 0.5, y: 0.5 }, opacity: 1 },
          } as never)!.id;
        });
      },
      { cases: CASES, colours: CASES.map((_, i) => hex(colourOf(i))), slot: SLOT, width: WIDTH, height: HEIGHT },
    );
  }, 180_000);

  afterAll(async () => {
    await browser?.close();
    await server?.close();
  });

  /** The paused preview at `t`: a digest of its pixels and how many of them have the slot's colour; nothing while the stage has no frame of the project size. */
  const picture = (t: number, colour: number[]) =>
    page.evaluate(
      ({ t, colour, width }) => {
        const { view } = (window as unknown as PageWindow).__stores;
        if (view.getState().playheadPosition !== t) view.getState().seekTo(t);
        const canvas = document.querySelector('[data-testid="stage-canvas"]') as HTMLCanvasElement | null;
        if (!canvas || canvas.width !== width) return null;
        const data = canvas.getContext('2d')!.getImageData(0, 0, canvas.width, canvas.height).data;
        let hash = 2166136261;
        let matching = 0;
        for (let i = 0; i < data.length; i += 4) {
          for (let c = 0; c < 3; c++) hash = Math.imul(hash ^ data[i + c]!, 16777619) >>> 0;
          if (Math.abs(data[i]! - colour[0]!) <= 6 && Math.abs(data[i + 1]! - colour[1]!) <= 6 && Math.abs(data[i + 2]! - colour[2]!) <= 6) matching++;
        }
        return { hash, matching };
      },
      { t, colour, width: WIDTH },
    );

  const record = (kind: Kind, id: string) =>
    page.evaluate(
      ({ kind, id }) => {
        const s = (window as unknown as PageWindow).__stores.project.getState();
        const item = kind === 'text' ? s.getTextClip(id) : kind === 'shape' ? s.getShapeClip(id) : kind === 'svg' ? s.getSVGClip(id) : s.getStickerClip(id);
        return JSON.parse(JSON.stringify(item ?? null)) as Record<string, unknown> | null;
      },
      { kind, id },
    );

  it.each(CASES.map((c, i) => ({ ...c, i })))('$kind $edit: one undo gives back the record and the picture, redo the edit', async ({ kind, edit, i }) => {
    const id = ids[i]!;
    const t = timeOf(i);
    const colour = colourOf(i);
    // The picture before the edit: this slot's item, drawn in its colour.
    let before = 0;
    await expect
      .poll(async () => {
        const p = await picture(t, colour);
        if (p) before = p.hash;
        return (p?.matching ?? 0) > 400;
      }, { timeout: 60_000, message: `the paused preview of slot ${i}` })
      .toBe(true);
    const recordBefore = await record(kind, id);

    const changed = await page.evaluate(
      ({ kind, edit, id }) => {
        const s = (window as unknown as PageWindow).__stores.project.getState();
        if (edit === 'rotate3d') return s.updateClipRotate3D(id, { x: 0, y: 60, z: 0 });
        if (edit === 'blendOpacity') return s.updateClipBlendOpacity(id, 40);
        if (edit === 'underline') return !!s.updateTextStyle(id, { textDecoration: 'underline' });
        return kind === 'shape' && !!s.updateShapeStyle(id, { shadow: { color: '#ffffff', offsetX: 30, offsetY: 0, blur: 0 } });
      },
      { kind, edit, id },
    );
    expect(changed).toBe(true);
    // The picture after the edit, once it has settled (an SVG is drawn again at its new size).
    let after = 0;
    let seen: number[] = [];
    await expect
      .poll(async () => {
        const p = await picture(t, colour);
        seen = [...seen, p?.hash ?? before].slice(-3);
        after = seen[seen.length - 1]!;
        return seen.length === 3 && seen.every((h) => h === after) && after !== before;
      }, { timeout: 60_000, message: 'the settled picture after the edit' })
      .toBe(true);
    const recordAfter = await record(kind, id);
    expect(recordAfter).not.toEqual(recordBefore);

    await page.evaluate(() => (window as unknown as PageWindow).__stores.project.getState().undo());
    expect(await record(kind, id)).toEqual(recordBefore);
    await expect.poll(async () => (await picture(t, colour))?.hash, { timeout: 60_000, message: 'the picture after one undo' }).toBe(before);

    await page.evaluate(() => (window as unknown as PageWindow).__stores.project.getState().redo());
    expect(await record(kind, id)).toEqual(recordAfter);
    await expect.poll(async () => (await picture(t, colour))?.hash, { timeout: 60_000, message: 'the picture after redo' }).toBe(after);
  }, 180_000);
});
