// Undo steps of titles, shapes and stickers in the running editor, in Chromium and in the shell lane:
// a drag and a trim on the timeline and a drag on the stage are each one step of the history, and one
// Ctrl+Z puts the item back where the gesture began; an edit made before 30 such gestures can still
// be undone. Typing into the text box, stepping the font size and sliding a shape's opacity are one
// step each. A style key a change added to a new title (a first stroke, shadow, background or
// underline) is gone after one Ctrl+Z, in the record and in the paused picture, and Ctrl+Shift+Z
// brings it back. Gestures are the page's pointer's (in the shell the real X pointer); keys go
// through the shortcut manager as dispatched key events; values are set into the controls as the
// events a keystroke gives.
import { beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { installPageHelpers, loadPageStores, openApp, useBrowserAndServer, waitForEditor, waitForSplashGone, type AppPage } from './harness';
import { TIMELINE_STORES, type TimelineStores } from './timeline-stores';
import { centreWhenDrawn, elementReady } from './page-ready';
import { pagePointer, pointerUnavailable, type PagePointer } from './page-pointer';
import type { Point } from './x-input';

type PageWindow = Window & { __stores: TimelineStores };
type Kind = 'text' | 'shape' | 'sticker';
type Gesture = 'timeline drag' | 'timeline trim' | 'stage drag';

const WIDTH = 640;
const HEIGHT = 360;
const PPS = 50;

const noPointer = pointerUnavailable();

describe.skipIf(noPointer !== null)(`undo steps of title and graphics edits (running editor)${noPointer ? ` (${noPointer})` : ''}`, () => {
  const run = useBrowserAndServer();
  let page: AppPage;
  let pointer: PagePointer;
  let ids: Record<Kind, string>;

  beforeAll(async () => {
    page = await run.browser.newPage();
    await page.playwright?.setViewportSize({ width: 1600, height: 1000 });
    await installPageHelpers(page);
    await openApp(page, run.server, '#/editor');
    await waitForEditor(page);
    await waitForSplashGone(page);
    await loadPageStores(page, TIMELINE_STORES);
    pointer = await pagePointer(page);
  }, 600_000);

  /** A new project with one title, one shape and one sticker from 0 s to 4 s, each on its own track, and no history. */
  const build = () =>
    page.evaluate(
      async ({ width, height, pps }) => {
        const { project, ui, view, fixtures } = (window as unknown as PageWindow).__stores;
        const empty = fixtures.makeProject([], []);
        project.getState().loadProject({ ...empty, settings: { ...empty.settings, width, height }, textClips: [], shapeClips: [], svgClips: [], stickerClips: [] });
        ui.getState().clearSelection();
        ui.getState().setSnapEnabled(false);
        view.setState({ pixelsPerSecond: pps, trackHeights: new Map(), playheadPosition: 1 });
        const s = () => project.getState();
        await s().addTrack('graphics');
        await s().addTrack('graphics');
        await s().addTrack('text');
        const tracks = s().project.timeline.tracks;
        const [sticker, shape] = tracks.filter((t) => t.type === 'graphics').map((t) => t.id);
        const text = tracks.find((t) => t.type === 'text')!.id;
        const square = document.createElement('canvas');
        square.width = square.height = 96;
        const g = square.getContext('2d')!;
        g.fillStyle = '#ff8000';
        g.fillRect(0, 0, 96, 96);
        const made = {
          text: s().createTextClip(text, 0, 'Title', 4, { fontFamily: 'DejaVu Sans', fontSize: 64, color: '#ffffff' })!.id,
          shape: s().createShapeClip(shape!, 0, 'rectangle', 4, { fill: { type: 'solid', color: '#00c000', opacity: 1 } })!.id,
          sticker: s().createStickerClip({
            id: 'sticker-1', trackId: sticker!, startTime: 0, duration: 4, type: 'sticker', imageUrl: square.toDataURL('image/png'), name: 'Square', category: 'test', keyframes: [],
            transform: { position: { x: 0.7, y: 0.5 }, scale: { x: 1, y: 1 }, rotation: 0, anchor: { x: 0.5, y: 0.5 }, opacity: 1 },
          } as never)!.id,
        };
        s().actionHistory.clear();
        return made;
      },
      { width: WIDTH, height: HEIGHT, pps: PPS },
    );

  beforeEach(async () => {
    ids = await build();
  });

  /** The item as its engine holds it, as the project file would keep it. */
  const record = (kind: Kind, id: string) =>
    page.evaluate(
      ({ kind, id }) => {
        const s = (window as unknown as PageWindow).__stores.project.getState();
        const item = kind === 'text' ? s.getTextClip(id) : kind === 'shape' ? s.getShapeClip(id) : s.getStickerClip(id);
        return JSON.parse(JSON.stringify(item ?? null)) as Record<string, unknown> & { startTime: number; duration: number; style?: Record<string, unknown> };
      },
      { kind, id },
    );
  const steps = () => page.evaluate(() => (window as unknown as PageWindow).__stores.project.getState().actionHistory.getUndoStackSize());
  const key = (name: string, modifiers: KeyboardEventInit = {}) =>
    page.evaluate(
      ({ name, modifiers }) => {
        (document.activeElement as HTMLElement | null)?.blur?.();
        window.dispatchEvent(new KeyboardEvent('keydown', { key: name, bubbles: true, cancelable: true, ...modifiers }));
      },
      { name, modifiers },
    );
  const undo = () => key('z', { ctrlKey: true });
  const redo = () => key('z', { ctrlKey: true, shiftKey: true });
  const select = (kind: Kind, id: string) =>
    page.evaluate(
      ({ kind, id }) => {
        const { project, ui } = (window as unknown as PageWindow).__stores;
        const s = project.getState();
        const item = kind === 'text' ? s.getTextClip(id) : kind === 'shape' ? s.getShapeClip(id) : s.getStickerClip(id);
        ui.getState().select({ id, type: kind === 'text' ? 'text-clip' : 'shape-clip', trackId: item!.trackId });
      },
      { kind, id },
    );
  /** The page rectangle of the element, once it is drawn. */
  const rect = async (selector: string) => {
    await elementReady(page, selector);
    return page.evaluate((selector) => {
      const { left, top, width, height } = document.querySelector(selector)!.getBoundingClientRect();
      return { left, top, width, height };
    }, selector);
  };
  const shifted = (p: Point, dx: number, dy = 0): Point => ({ x: p.x + dx, y: p.y + dy });

  /** Makes the gesture on the item and answers the part of its record the gesture changes. */
  async function gesture(name: Gesture, kind: Kind, id: string, sign = 1): Promise<void> {
    const block = `[data-testid="overlay-${id}"]`;
    if (name === 'timeline drag') {
      const r = await rect(block);
      const from = { x: r.left + 30, y: r.top + r.height / 2 };
      await pointer.drag(from, shifted(from, sign * 1 * PPS), 10);
    } else if (name === 'timeline trim') {
      await select(kind, id);
      const edge = `${block} > .cursor-ew-resize:last-child`;
      const r = await rect(edge);
      const from = { x: r.left + r.width / 2, y: r.top + r.height / 2 };
      await pointer.drag(from, shifted(from, sign * -0.8 * PPS), 10);
    } else {
      await select(kind, id);
      const handle = `[data-testid="stage-move-${kind === 'text' ? 'text-clip' : 'shape-clip'}"]`;
      const from = await centreWhenDrawn(page, handle);
      await pointer.drag(from, shifted(from, sign * 40, sign * 24), 12);
    }
  }
  const moved = (name: Gesture, item: { startTime: number; duration: number; transform?: unknown }) =>
    name === 'timeline drag' ? item.startTime : name === 'timeline trim' ? item.duration : JSON.stringify((item.transform as { position?: unknown } | undefined)?.position);

  const GESTURES: Gesture[] = ['timeline drag', 'timeline trim', 'stage drag'];
  const KINDS: Kind[] = ['text', 'shape', 'sticker'];
  const CASES = GESTURES.flatMap((gesture) => KINDS.map((kind) => ({ gesture, kind })));

  it.each(CASES)('$gesture of a $kind: one undo step, and one Ctrl+Z puts the item back; Ctrl+Shift+Z makes it again', async ({ gesture: name, kind }) => {
    const id = ids[kind];
    const before = await record(kind, id);
    const from = await steps();
    await gesture(name, kind, id);
    await expect.poll(async () => moved(name, await record(kind, id)), { message: `the ${name} changed the ${kind}` }).not.toEqual(moved(name, before));
    const after = await record(kind, id);
    expect(await steps()).toBe(from + 1);
    await undo();
    await expect.poll(() => record(kind, id)).toEqual(before);
    await redo();
    await expect.poll(() => record(kind, id)).toEqual(after);
  }, 300_000);

  it('an edit made before 30 gestures is still undone, by the 31st Ctrl+Z', async () => {
    await page.evaluate((id) => (window as unknown as PageWindow).__stores.project.getState().updateTextContent(id, 'Before the gestures'), ids.text);
    const start = { text: await record('text', ids.text), shape: await record('shape', ids.shape), sticker: await record('sticker', ids.sticker) };
    const from = await steps();
    // Each item in turn has its three gestures; a stage drag never follows a stage drag, so the
    // press of one never meets the tooltip of the handle the last one ended on.
    for (let i = 0; i < 30; i++) {
      const name = GESTURES[i % 3]!;
      const kind = KINDS[Math.floor(i / 3) % 3]!;
      // Back and forth, so every item stays in reach of the next gesture.
      await gesture(name, kind, ids[kind], Math.floor(i / 9) % 2 === 0 ? 1 : -1).catch((error: unknown) => {
        throw new Error(`gesture ${i + 1} (${name} of the ${kind}): ${String(error)}`);
      });
      await expect.poll(steps, { message: `gesture ${i + 1} (${name} of the ${kind}) is one step` }).toBe(from + i + 1);
    }
    for (let i = 0; i < 30; i++) await undo();
    await expect.poll(() => Promise.all(KINDS.map((kind) => record(kind, ids[kind])))).toEqual(KINDS.map((kind) => start[kind]));
    await undo();
    await expect.poll(async () => (await record('text', ids.text)).text).toBe('Title');
  }, 600_000);

  /** Opens the Style tab's section of the selected item. */
  async function openSection(kind: Kind, section: string) {
    await select(kind, ids[kind]);
    await page.evaluate(() => (window as unknown as PageWindow).__stores.ui.getState().setInspectorActiveTab('style' as never));
    await elementReady(page, `[data-section-id="${section}"] > button`);
    await page.evaluate((section) => {
      const header = document.querySelector(`[data-section-id="${section}"] > button`) as HTMLButtonElement;
      if (header.getAttribute('aria-expanded') !== 'true') header.click();
    }, section);
  }
  /** Sets the control's value as one keystroke's event does, and waits for the page to draw again. */
  const setValue = (selector: string, value: string, event = 'input') =>
    page.evaluate(
      ({ selector, value, event }) =>
        new Promise<void>((resolve) => {
          const e = document.querySelector(selector) as HTMLInputElement | HTMLTextAreaElement | null;
          if (!e) throw new Error(`no element ${selector}`);
          const proto = e instanceof HTMLTextAreaElement ? HTMLTextAreaElement.prototype : HTMLInputElement.prototype;
          Object.getOwnPropertyDescriptor(proto, 'value')!.set!.call(e, value);
          e.dispatchEvent(new Event(event, { bubbles: true }));
          requestAnimationFrame(() => resolve());
        }),
      { selector, value, event },
    );

  it('typing "Hello world" into the text, stepping the font size and sliding a shape\'s opacity are one undo step each', async () => {
    await openSection('text', 'text-properties');
    const box = '[data-testid="text-properties"] textarea[aria-label="Text Content"]';
    await elementReady(page, box);
    const title = await record('text', ids.text);
    const from = await steps();
    await setValue(box, '');
    for (let i = 1; i <= 'Hello world'.length; i++) await setValue(box, 'Hello world'.slice(0, i));
    await expect.poll(async () => (await record('text', ids.text)).text).toBe('Hello world');
    expect(await steps()).toBe(from + 1);
    const typed = await record('text', ids.text);

    const size = '[data-testid="text-properties"] input[aria-label="Size"]';
    for (let v = 65; v <= 120; v++) await setValue(size, String(v));
    await expect.poll(async () => (await record('text', ids.text)).style?.fontSize).toBe(120);
    expect(await steps()).toBe(from + 2);
    await undo();
    await expect.poll(() => record('text', ids.text)).toEqual(typed);
    await undo();
    await expect.poll(() => record('text', ids.text)).toEqual(title);

    await openSection('shape', 'shape-properties');
    const shape = await record('shape', ids.shape);
    const track = await rect('[data-testid="shape-properties"] [data-orientation="horizontal"][aria-label="Opacity"]');
    const y = track.top + track.height / 2;
    const shapeFrom = await steps();
    await pointer.drag({ x: track.left + track.width - 1, y }, { x: track.left + 1, y }, 20);
    await expect.poll(async () => ((await record('shape', ids.shape)).style as { fill: { opacity: number } }).fill.opacity).toBe(0);
    expect(await steps()).toBe(shapeFrom + 1);
    await undo();
    await expect.poll(() => record('shape', ids.shape)).toEqual(shape);
  }, 300_000);

  /** A digest of the paused stage's pixels at the playhead, or nothing while it has no frame of the project size. */
  const picture = () =>
    page.evaluate((width) => {
      const canvas = document.querySelector('[data-testid="stage-canvas"]') as HTMLCanvasElement | null;
      if (!canvas || canvas.width !== width) return null;
      const data = canvas.getContext('2d')!.getImageData(0, 0, canvas.width, canvas.height).data;
      let hash = 2166136261;
      for (let i = 0; i < data.length; i += 4) for (let c = 0; c < 3; c++) hash = Math.imul(hash ^ data[i + c]!, 16777619) >>> 0;
      return hash;
    }, WIDTH);
  /** The picture once three reads in a row agree, and differ from `other` when it is given. */
  async function settledPicture(label: string, other?: number): Promise<number> {
    let seen: (number | null)[] = [];
    await expect
      .poll(async () => {
        seen = [...seen, await picture()].slice(-3);
        return seen.length === 3 && seen[0] !== null && seen.every((h) => h === seen[0]) && seen[0] !== other;
      }, { timeout: 60_000, message: `the settled picture ${label}` })
      .toBe(true);
    return seen[0]!;
  }

  // Each first change sets keys a new title's style lacks; typed as a user types it, keystroke by keystroke.
  const KEYS: { name: string; keys: string[]; set: () => Promise<void> }[] = [
    { name: 'Stroke Width 4', keys: ['strokeWidth', 'strokeColor'], set: () => setValue('[data-testid="text-properties"] input[aria-label="Width"]', '4') },
    { name: 'Shadow Offset X 12', keys: ['shadowOffsetX', 'shadowColor'], set: async () => { for (const v of ['1', '12']) await setValue('[data-testid="text-properties"] input[aria-label="Offset X"]', v); } },
    {
      name: 'Background red',
      keys: ['backgroundColor'],
      set: async () => {
        await pointer.click(await centreWhenDrawn(page, '[data-testid="text-properties"] button[aria-label="Background"]'));
        await elementReady(page, 'input[aria-label="Color chooser"]');
        for (const v of ['#ff0000', '#ff0010', '#ff0020']) await setValue('input[aria-label="Color chooser"]', v);
      },
    },
    { name: 'Underline', keys: ['textDecoration'], set: async () => pointer.click(await centreWhenDrawn(page, '[data-testid="text-properties"] button[title="Underline"]')) },
  ];

  it.each(KEYS)('$name on a new title: one Ctrl+Z takes its keys out of the style and the picture back, Ctrl+Shift+Z brings them back', async ({ keys, set }) => {
    await openSection('text', 'text-properties');
    await elementReady(page, '[data-testid="text-properties"] input[aria-label="Width"]');
    const before = await record('text', ids.text);
    for (const k of keys) expect(before.style, `a new title has no ${k}`).not.toHaveProperty(k);
    const beforePicture = await settledPicture('of the new title');
    const from = await steps();
    await set();
    await expect.poll(async () => {
      const style = (await record('text', ids.text)).style ?? {};
      return keys.filter((k) => style[k] !== undefined);
    }).toEqual(keys);
    expect(await steps()).toBe(from + 1);
    const after = await record('text', ids.text);
    const afterPicture = await settledPicture('after the change', beforePicture);

    await undo();
    await expect.poll(() => record('text', ids.text)).toEqual(before);
    for (const k of keys) expect((await record('text', ids.text)).style).not.toHaveProperty(k);
    await expect.poll(picture, { timeout: 60_000, message: 'the picture after one Ctrl+Z' }).toBe(beforePicture);

    await redo();
    await expect.poll(() => record('text', ids.text)).toEqual(after);
    await expect.poll(picture, { timeout: 60_000, message: 'the picture after Ctrl+Shift+Z' }).toBe(afterPicture);
  }, 300_000);
});
