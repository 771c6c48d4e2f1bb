// The preview stage in a real browser: the screen box at its zoom presets, the renderer badge, the
// paused frames of an empty project and of a placeholder clip, and a title, a shape and an emoji
// sticker drawn over a video (the picture is kept under test-results/), and a subtitle selected on the
// stage with the pointer and dragged to the top of the frame. One page (in the shell one shell process)
// serves every case, each case in a fresh document of it: no case depends on another's state, and a
// shell start per case only added its start-up.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import fs from 'node:fs';
import path from 'node:path';
import { ENGINE, evaluateWithLogs, launchBrowser, startViteServer, WEB_ROOT, type AppPage, type RunningServer, type TestBrowser } from './harness';
import { testIdReady } from './page-ready';
import { FIXTURES_URL_PATH, makeFixture } from '../fixtures/media-fixtures';
import { pagePointer } from './page-pointer';
import { reusedPage } from './reused-page';

const RESULTS_DIR = path.join(WEB_ROOT, 'test-results');
const videoName = 'preview-stage-4s.webm';

type PageWindow = {
  __import(p: string): Promise<unknown>;
  __stores: {
    useProjectStore: { getState(): Record<string, (...args: unknown[]) => unknown> };
    useTimelineViewStore: { getState(): { setPlayheadPosition(t: number): void; seekTo(t: number): void } };
  };
  __fixtures: { makeProject(...args: unknown[]): Record<string, unknown>; makeMedia(...args: unknown[]): Record<string, unknown> };
  videoUrl: string;
};

describe('preview stage', () => {
  let browser: TestBrowser;
  let server: RunningServer;

  beforeAll(async () => {
    fs.mkdirSync(RESULTS_DIR, { recursive: true });
    makeFixture(videoName, ['-f', 'lavfi', '-i', 'color=c=0x20a040:size=320x180:rate=10:duration=4', '-c:v', 'libvpx', '-b:v', '100k', '-f', 'webm']);
    [browser, server] = await Promise.all([launchBrowser(), startViteServer()]);
  });

  afterAll(async () => {
    await browser?.close();
    await server?.close();
  });

  /** The stage on a blank page; in Chromium in a viewport of 1,400 × 900 (the shell keeps its window). */
  const reused = reusedPage(async () => {
    const page = await browser.newPage();
    await page.playwright?.setViewportSize({ width: 1400, height: 900 });
    await page.addInitScript(`window.__import = (path) => import(path); window.videoUrl = ${JSON.stringify(`${FIXTURES_URL_PATH}/${videoName}`)};`);
    return page;
  });

  async function openStage(): Promise<{ page: AppPage; logs: string[] }> {
    const page = await reused();
    const logs = page.logs;
    // The shell's own start page can still be loading when the navigation is asked for and win over
    // it: import only once the blank page is in place, asking again if it is not.
    const origin = new URL(server.url).origin;
    for (let attempt = 1; ; attempt++) {
      await page.goto(server.url + '/tests/fixtures/blank.html');
      const arrived = await page
        .waitForFunction((o) => location.origin === o && document.readyState === 'complete', origin, { timeout: 10_000 })
        .then(() => true, () => false);
      if (arrived) break;
      if (attempt === 3) throw new Error(`the page did not arrive at ${origin}\n${logs.slice(-20).join('\n')}`);
    }
    await page.evaluate(() => (window as unknown as PageWindow).__import('/tests/fixtures/preview-stage.tsx'));
    await page.waitForFunction(() => document.querySelector('[data-testid="stage-panel"]') !== null, undefined, { timeout: 30_000 }).catch((error: unknown) => {
      throw new Error(`${String(error)}\n${logs.slice(-20).join('\n')}`);
    });
    return { page, logs };
  }

  /** The stage in Chromium, for cases that click, drag and take screenshots through Playwright. */
  async function openPlaywrightStage(): Promise<{ page: Page }> {
    const { page } = await openStage();
    return { page: page.playwright! };
  }

  /** The middle pixel's colour of the stage canvas, and whether any pixel is of the given hue. */
  const canvasPixels = (page: AppPage) =>
    page.evaluate(() => {
      const canvas = document.querySelector('[data-testid="stage-canvas"]') as HTMLCanvasElement;
      const data = canvas.getContext('2d')!.getImageData(0, 0, canvas.width, canvas.height).data;
      let green = 0;
      let blue = 0;
      let light = 0;
      for (let i = 0; i < data.length; i += 16) {
        const [r, g, b] = [data[i]!, data[i + 1]!, data[i + 2]!];
        if (g > 120 && r < 80 && b < 110) green += 1;
        if (b > 200 && r < 100 && g > 100 && g < 160) blue += 1;
        if (r > 240 && g > 240 && b > 240) light += 1;
      }
      return { green, blue, light };
    });

  // Clicks and the seek on the progress bar are DOM events dispatched in the page, so this runs in both engines.
  it('fits a 1920×1080 project into a 1,048×648 stage area at 1,000×562.5, 500×281.25 at 50 %; badge CANVAS2D; the progress bar seeks', async () => {
    const { page, logs } = await openStage();
    // Errors of the page before the stage's (the shell starts on its own front end) are not the stage's.
    const from = logs.length;
    const result = await evaluateWithLogs(page, logs, async () => {
      const q = (id: string) => document.querySelector(`[data-testid="${id}"]`) as HTMLElement | null;
      const until = async (ok: () => unknown, what: string) => {
        for (let i = 0; i < 100 && !ok(); i++) await new Promise((r) => setTimeout(r, 50));
        if (!ok()) throw new Error(`timed out waiting for ${what}`);
      };
      const box = () => {
        const r = q('stage-screen')!.getBoundingClientRect();
        return [r.width, r.height];
      };
      q('stage-area')!.style.cssText = 'flex: none; width: 1048px; height: 648px';
      await until(() => box()[0] === 1000, 'the fitted box');
      const fitted = box();
      q('stage-zoom')!.click();
      const item = () => [...document.querySelectorAll<HTMLElement>('[role="menuitem"]')].find((b) => b.textContent === '50%');
      await until(item, 'the zoom menu');
      item()!.click();
      await until(() => box()[0] === 500, 'the 50 % box');
      await until(() => q('renderer-badge'), 'the renderer badge');
      const bar = q('stage-progress')!;
      const r = bar.getBoundingClientRect();
      bar.dispatchEvent(new MouseEvent('click', { bubbles: true, clientX: r.left + r.width / 2, clientY: r.top + r.height / 2 }));
      await until(() => q('stage-time')!.textContent === '00:00:05:00 / 00:00:00:00', 'the seek');
      return {
        fitted,
        half: box(),
        zoom: q('stage-zoom')!.textContent,
        badge: q('renderer-badge')!.textContent,
        title: q('renderer-badge')!.getAttribute('title'),
        time: q('stage-time')!.textContent,
      };
    });
    expect(result).toEqual({ fitted: [1000, 562.5], half: [500, 281.25], zoom: '50%', badge: 'CANVAS2D', title: 'Rendering with CANVAS2D', time: '00:00:05:00 / 00:00:00:00' });
    expect(logs.slice(from).filter((line) => line.startsWith('error:'))).toEqual([]);
  });

  // Entering full screen needs a real user gesture, which only Playwright's input gives: WebKitWebDriver
  // answers "unsupported operation" to pointer actions on the shell, and a dispatched click carries none.
  it.skipIf(ENGINE === 'shell')('full screen resets the zoom, and leaving it from outside clears the flag', async () => {
    const { page } = await openPlaywrightStage();
    await page.getByTestId('stage-zoom').click();
    await page.getByRole('menuitem', { name: '50%', exact: true }).click();
    await page.getByRole('button', { name: 'Full Screen', exact: true }).click();
    await page.getByRole('button', { name: 'Exit Full Screen' }).waitFor();
    expect(await page.getByTestId('stage-zoom').innerText()).toBe('100%');
    await page.evaluate(() => document.exitFullscreen());
    await page.getByRole('button', { name: 'Full Screen', exact: true }).waitFor();
  });

  it('shows "Import media to get started" when paused on an empty project, and "Drop media here" for a placeholder clip', async () => {
    const { page } = await openStage();
    const texts = await page.evaluate(async () => {
      const w = window as unknown as PageWindow;
      const drawn: string[] = [];
      const original = CanvasRenderingContext2D.prototype.fillText;
      CanvasRenderingContext2D.prototype.fillText = function (text: string, x: number, y: number) {
        drawn.push(text);
        return original.call(this, text, x, y);
      };
      // Until the frame holding the text is drawn, however long a busy machine takes.
      const drawnWith = async (text: string) => {
        for (const t0 = performance.now(); !drawn.includes(text) && performance.now() - t0 < 60_000; ) await new Promise((r) => setTimeout(r, 50));
      };
      w.__stores.useTimelineViewStore.getState().setPlayheadPosition(0.5);
      await drawnWith('Import media to get started');
      const empty = [...drawn];
      drawn.length = 0;
      const { makeProject } = w.__fixtures;
      const project = makeProject([{ id: 'v', type: 'video', clips: [{ id: 'p', start: 0, duration: 5, mediaId: 'gone', extra: { isPlaceholder: true } }] }], []);
      w.__stores.useProjectStore.getState().loadProject!({ ...project, textClips: [], shapeClips: [], svgClips: [], stickerClips: [] });
      w.__stores.useTimelineViewStore.getState().setPlayheadPosition(1);
      await drawnWith('Replace this placeholder with your content');
      // A frame may be drawn more than once (a redraw after a resize): each text counts once.
      return { empty: [...new Set(empty)], placeholder: [...new Set(drawn)] };
    });
    expect(texts.empty).toEqual(['Import media to get started']);
    expect(texts.placeholder).toEqual(['Drop media here', 'Replace this placeholder with your content']);
  });

  it('animates a karaoke caption on the paused stage: spoken words in the highlight colour, upcoming ones half white', async () => {
    const { page, logs } = await openStage();
    const counts = await evaluateWithLogs(page, logs, async () => {
      const w = window as unknown as PageWindow;
      const project = w.__fixtures.makeProject([{ id: 'v', type: 'video' }], []) as { timeline: Record<string, unknown> };
      const style = { fontFamily: 'sans-serif', fontSize: 64, color: '#ffffff', backgroundColor: 'rgba(0, 0, 0, 0.7)', position: 'bottom' };
      const words = ['SPOKEN', 'NOW', 'LATER'].map((text, i) => ({ text, startTime: i, endTime: i + 1 }));
      const subtitles = [{ id: 'c', text: 'SPOKEN NOW LATER', startTime: 0, endTime: 3, style, words, animationStyle: 'karaoke' }];
      w.__stores.useProjectStore.getState().loadProject!({ ...project, timeline: { ...project.timeline, subtitles }, textClips: [], shapeClips: [], svgClips: [], stickerClips: [] });
      w.__stores.useTimelineViewStore.getState().setPlayheadPosition(1.5);
      const canvas = document.querySelector('[data-testid="stage-canvas"]') as HTMLCanvasElement;
      const read = () => {
        const data = canvas.getContext('2d')!.getImageData(0, canvas.height * 0.8, canvas.width, canvas.height * 0.2).data;
        let yellow = 0;
        let grey = 0;
        for (let i = 0; i < data.length; i += 4) {
          const [r, g, b] = [data[i]!, data[i + 1]!, data[i + 2]!];
          if (r > 220 && g > 220 && b < 60) yellow++;
          if (Math.abs(r - g) < 8 && Math.abs(g - b) < 8 && r > 110 && r < 170) grey++;
        }
        return { yellow, grey };
      };
      for (let i = 0; i < 60 && read().yellow < 500; i++) await new Promise((r) => setTimeout(r, 50));
      return read();
    });
    // Two words in yellow, the third in white at half opacity over the dark box (a mid grey).
    expect(counts.yellow).toBeGreaterThan(500);
    expect(counts.grey).toBeGreaterThan(100);
  });

  it('draws a title turned about Y through the 3D renderer once its code has loaded, foreshortened on the paused stage', async (ctx) => {
    const { page, logs } = await openStage();
    const widths = await evaluateWithLogs(page, logs, async () => {
      const w = window as unknown as PageWindow;
      if (!document.createElement('canvas').getContext('webgl2')) return null;
      const canvas = document.querySelector('[data-testid="stage-canvas"]') as HTMLCanvasElement;
      /** The width of the columns holding the title's light pixels. */
      const lightWidth = () => {
        const data = canvas.getContext('2d')!.getImageData(0, 0, canvas.width, canvas.height).data;
        let left = canvas.width;
        let right = -1;
        for (let i = 0; i < data.length; i += 4) {
          if (data[i]! > 230 && data[i + 1]! > 230 && data[i + 2]! > 230) {
            const x = (i / 4) % canvas.width;
            left = Math.min(left, x);
            right = Math.max(right, x);
          }
        }
        return right - left + 1;
      };
      const show = (y: number) => {
        const project = w.__fixtures.makeProject([{ id: 'text', type: 'text' }], []);
        const transform = { position: { x: 0.5, y: 0.5 }, scale: { x: 1, y: 1 }, rotation: 0, anchor: { x: 0.5, y: 0.5 }, opacity: 1, rotate3d: { x: 0, y, z: 0 } };
        const style = { fontFamily: 'sans-serif', fontSize: 200, fontWeight: 700, color: '#ffffff', lineHeight: 1.2, textAlign: 'center' };
        w.__stores.useProjectStore.getState().loadProject!({ ...project, textClips: [{ id: 't', trackId: 'text', startTime: 0, duration: 4, text: 'WIDE TITLE', keyframes: [], transform, style }], shapeClips: [], svgClips: [], stickerClips: [] });
        w.__stores.useTimelineViewStore.getState().setPlayheadPosition(1 + y / 1000);
      };
      const until = async (ok: () => boolean) => {
        for (let i = 0; i < 100 && !ok(); i++) await new Promise((r) => setTimeout(r, 50));
      };
      show(0);
      await until(() => lightWidth() > 400);
      const flat = lightWidth();
      show(60);
      // Seen from the default perspective distance the near half comes out wider than cos 60° would make it.
      await until(() => lightWidth() < flat * 0.85);
      return { flat, turned: lightWidth() };
    });
    if (widths === null) return ctx.skip('this engine has no WebGL 2: the stage draws 3D layers flat');
    expect(widths.flat).toBeGreaterThan(400);
    expect(widths.turned / widths.flat).toBeGreaterThan(0.4);
    expect(widths.turned / widths.flat).toBeLessThan(0.85);
  });

  // The drag is the engine's pointer: Chromium's mouse, the real X pointer in the shell.
  it("draws a title, a shape and an emoji sticker over a video, and the clip's box moves the clip", async () => {
    const { page, logs } = await openStage();
    await evaluateWithLogs(page, logs, async () => {
      const w = window as unknown as PageWindow;
      const blob = await (await fetch(w.videoUrl)).blob();
      const { makeProject, makeMedia } = w.__fixtures;
      const media = makeMedia('m', 4, { blob, name: 'green.webm', metadata: { duration: 4, width: 320, height: 180, frameRate: 10, codec: 'vp8', sampleRate: 0, channels: 0, fileSize: blob.size } });
      const project = makeProject(
        [
          { id: 'text', type: 'text' },
          { id: 'gfx', type: 'graphics' },
          { id: 'v', type: 'video', clips: [{ id: 'c', start: 0, duration: 4, mediaId: 'm' }] },
        ],
        [media],
      );
      const transform = (x: number, y: number, scale = 1) => ({ position: { x, y }, scale: { x: scale, y: scale }, rotation: 0, anchor: { x: 0.5, y: 0.5 }, opacity: 1 });
      const emoji = `data:image/svg+xml,${encodeURIComponent('<svg xmlns="http://www.w3.org/2000/svg" width="160" height="160"><text x="80" y="120" font-size="120" text-anchor="middle" font-family="Noto Color Emoji">😀</text></svg>')}`;
      w.__stores.useProjectStore.getState().loadProject!({
        ...project,
        textClips: [{ id: 't', trackId: 'text', startTime: 0, duration: 4, text: 'TITLE', keyframes: [], transform: transform(0.5, 0.2), style: { fontFamily: 'sans-serif', fontSize: 120, fontWeight: 700, color: '#ffffff', lineHeight: 1.2, textAlign: 'center' } }],
        shapeClips: [{ id: 's', trackId: 'gfx', startTime: 0, duration: 4, type: 'shape', shapeType: 'rectangle', keyframes: [], transform: transform(0.25, 0.6, 2), style: { fill: { color: '#3b82f6', opacity: 1 }, stroke: { width: 0 } } }],
        svgClips: [],
        stickerClips: [{ id: 'e', trackId: 'gfx', startTime: 0, duration: 4, type: 'emoji', name: 'grin', imageUrl: emoji, keyframes: [], transform: transform(0.75, 0.6, 2) }],
      });
      w.__stores.useTimelineViewStore.getState().setPlayheadPosition(1);
    });
    await expect.poll(async () => (await canvasPixels(page)).green, { timeout: 15_000 }).toBeGreaterThan(1000);
    await expect.poll(async () => (await canvasPixels(page)).blue, { timeout: 5_000 }).toBeGreaterThan(100);
    expect((await canvasPixels(page)).light).toBeGreaterThan(100);
    // the emoji's yellow face, right of the centre, once its picture has loaded
    const yellow = () =>
      page.evaluate(() => {
        const canvas = document.querySelector('[data-testid="stage-canvas"]') as HTMLCanvasElement;
        const data = canvas.getContext('2d')!.getImageData(canvas.width * 0.6, canvas.height * 0.4, canvas.width * 0.3, canvas.height * 0.4).data;
        let n = 0;
        for (let i = 0; i < data.length; i += 4) if (data[i]! > 200 && data[i + 1]! > 150 && data[i + 2]! < 90) n += 1;
        return n;
      });
    await expect.poll(yellow, { timeout: 5_000 }).toBeGreaterThan(100);
    const picture = await page.evaluate(() => (document.querySelector('[data-testid="stage-canvas"]') as HTMLCanvasElement).toDataURL('image/png'));
    fs.writeFileSync(path.join(RESULTS_DIR, `preview-stage-layers-${ENGINE}.png`), Buffer.from(picture.split(',')[1]!, 'base64'));

    // nothing selected: the box sits around the clip under the playhead, and dragging it moves the clip
    // (out past the window's corner and back: the drag follows the pointer wherever it goes)
    for (const id of ['stage-move-clip', 'stage-box-clip']) await testIdReady(page, id);
    const start = await page.evaluate(() => {
      const r = document.querySelector('[data-testid="stage-move-clip"]')!.getBoundingClientRect();
      return { x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2), corner: { x: window.innerWidth - 1, y: window.innerHeight - 1 } };
    });
    const shown = await page.evaluate(() => Number(document.querySelector('[data-testid="stage-box-clip"]')!.getAttribute('data-width')) / 1920);
    const { x, y } = start;
    await (await pagePointer(page)).dragThrough([{ x, y }, { x: x + 50, y }, start.corner, { x: x + 50, y }, { x: x + 100, y }], 5);
    type Positions = { project: { timeline: { tracks: Array<{ clips: Array<{ transform: { position: { x: number; y: number } } }> }> } } };
    const position = () => page.evaluate(() => ((window as unknown as PageWindow).__stores.useProjectStore.getState() as unknown as Positions).project.timeline.tracks[2]!.clips[0]!.transform.position);
    await expect.poll(async () => (await position()).x).toBeCloseTo(100 / shown, 0);
    expect((await position()).y).toBeCloseTo(0, 5);
  });

  it('selects a subtitle shown on the stage with a click and moves it to the top with a drag, the picture following', async () => {
    const { page, logs } = await openStage();
    await evaluateWithLogs(page, logs, async () => {
      const w = window as unknown as PageWindow;
      const project = w.__fixtures.makeProject([{ id: 'v', type: 'video' }], []) as { timeline: Record<string, unknown> };
      const style = { fontFamily: 'sans-serif', fontSize: 72, color: '#ffffff', backgroundColor: 'rgba(0, 0, 0, 0.7)', position: 'bottom' };
      const subtitles = [{ id: 'sub', text: 'CAPTION', startTime: 0, endTime: 3, style }];
      w.__stores.useProjectStore.getState().loadProject!({ ...project, timeline: { ...project.timeline, subtitles }, textClips: [], shapeClips: [], svgClips: [], stickerClips: [] });
      w.__stores.useTimelineViewStore.getState().setPlayheadPosition(1.5);
    });
    /** White pixels of the caption in the top and the bottom third of the stage. */
    const thirds = () =>
      page.evaluate(() => {
        const canvas = document.querySelector('[data-testid="stage-canvas"]') as HTMLCanvasElement;
        const count = (y: number) => {
          const data = canvas.getContext('2d')!.getImageData(0, y, canvas.width, Math.floor(canvas.height / 3)).data;
          let n = 0;
          for (let i = 0; i < data.length; i += 4) if (data[i]! > 220 && data[i + 1]! > 220 && data[i + 2]! > 220) n++;
          return n;
        };
        return { top: count(0), bottom: count(Math.ceil((canvas.height * 2) / 3)) };
      });
    await expect.poll(async () => (await thirds()).bottom, { timeout: 15_000 }).toBeGreaterThan(200);
    expect((await thirds()).top).toBe(0);

    await testIdReady(page, 'stage-subtitle-hit');
    const centre = () =>
      page.evaluate(() => {
        const r = document.querySelector('[data-testid="stage-subtitle-hit"], [data-testid="stage-subtitle-box"]')!.getBoundingClientRect();
        const stage = document.querySelector('[data-testid="stage-screen"]')!.getBoundingClientRect();
        return { x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2), top: Math.round(stage.top + stage.height * 0.1) };
      });
    const pointer = await pagePointer(page);
    const at = await centre();
    await pointer.click(at);
    await testIdReady(page, 'stage-subtitle-box');
    expect(await page.evaluate(() => document.querySelector('[data-testid="stage-subtitle-box"]')!.textContent)).toBe('Subtitle Selected - Edit in Inspector');
    expect(await page.evaluate(() => document.querySelectorAll('[data-testid^="stage-handle-"], [data-testid^="stage-move-"]').length)).toBe(0);

    await pointer.drag(at, { x: at.x, y: at.top }, 8);
    type Subtitles = { project: { timeline: { subtitles: Array<{ style?: { position: string } }> } } };
    const position = () => page.evaluate(() => ((window as unknown as PageWindow).__stores.useProjectStore.getState() as unknown as Subtitles).project.timeline.subtitles[0]!.style?.position);
    await expect.poll(position, { timeout: 15_000 }).toBe('top');
    await expect.poll(async () => (await thirds()).top, { timeout: 15_000 }).toBeGreaterThan(200);
    expect((await thirds()).bottom).toBe(0);
    // The stage page has no key handling: one undo of the store takes the move back.
    await page.evaluate(() => ((window as unknown as PageWindow).__stores.useProjectStore.getState() as unknown as { undo(): Promise<unknown> }).undo());
    await expect.poll(position, { timeout: 15_000 }).toBe('bottom');
  });
});
