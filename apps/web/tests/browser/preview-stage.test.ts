// The preview stage in a real browser: the screen box at its zoom presets, the renderer badge, the
// paused frames of an empty project and of a placeholder clip, and a title, a shape and an emoji
// sticker drawn over a video (the picture is kept under test-results/).
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Page } from 'playwright-core';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { ENGINE, evaluateWithLogs, launchBrowser, startViteServer, WEB_ROOT, type AppPage, type RunningServer, type TestBrowser } from './harness';
import { FIXTURES_DIR, FIXTURES_URL_PATH } from '../fixtures/media-fixtures';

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
    fs.mkdirSync(FIXTURES_DIR, { recursive: true });
    fs.mkdirSync(RESULTS_DIR, { recursive: true });
    const video = path.join(FIXTURES_DIR, videoName);
    if (!fs.existsSync(video)) {
      execFileSync('/usr/bin/ffmpeg', ['-v', 'error', '-y', '-f', 'lavfi', '-i', 'color=c=0x20a040:size=320x180:rate=10:duration=4', '-c:v', 'libvpx', '-b:v', '100k', '-f', 'webm', video]);
    }
    [browser, server] = await Promise.all([launchBrowser(), startViteServer()]);
  });

  afterAll(async () => {
    await browser?.close();
    await server?.close();
  });

  /** The stage on a blank page; in Chromium in a viewport of 1,400 × 900 (the shell keeps its window). */
  async function openStage(): Promise<{ page: AppPage; logs: string[] }> {
    const page = await browser.newPage();
    await page.playwright?.setViewportSize({ width: 1400, height: 900 });
    const logs = page.logs;
    await page.addInitScript(`window.__import = (path) => import(path); window.videoUrl = ${JSON.stringify(`${FIXTURES_URL_PATH}/${videoName}`)};`);
    await page.goto(server.url + '/tests/fixtures/blank.html');
    await page.evaluate(() => (window as unknown as PageWindow).__import('/tests/fixtures/preview-stage.tsx'));
    await page.waitForFunction(() => document.querySelector('[data-testid="stage-panel"]') !== null, undefined, { timeout: 30_000 }).catch((error: unknown) => {
      throw new Error(`${String(error)}\n${logs.slice(-20).join('\n')}`);
    });
    return { page, logs };
  }

  /** The stage in Chromium, for cases that click, drag and take screenshots through Playwright. */
  async function openPlaywrightStage(): Promise<{ page: Page; app: AppPage; logs: string[] }> {
    const { page, logs } = await openStage();
    return { page: page.playwright!, app: page, logs };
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

  // Clicks a menu open and enters full screen: WebKitWebDriver answers "unsupported operation" to pointer actions on the shell.
  it.skipIf(ENGINE === 'shell')('fits a 1920×1080 project into a 1,048×648 stage area at 1,000×562.5, 500×281.25 at 50 %; badge CANVAS2D; fullscreen and the progress bar', async () => {
    const { page, logs } = await openPlaywrightStage();
    await page.getByTestId('stage-area').evaluate((node: HTMLElement) => {
      node.style.cssText = 'flex: none; width: 1048px; height: 648px';
    });
    const box = async () => page.getByTestId('stage-screen').evaluate((n) => [n.getBoundingClientRect().width, n.getBoundingClientRect().height]);
    await expect.poll(box).toEqual([1000, 562.5]);
    await page.getByTestId('stage-zoom').click();
    await page.getByRole('menuitem', { name: '50%', exact: true }).click();
    await expect.poll(box).toEqual([500, 281.25]);
    expect(await page.getByTestId('stage-zoom').innerText()).toBe('50%');
    await page.getByTestId('renderer-badge').waitFor();
    expect(await page.getByTestId('renderer-badge').innerText()).toBe('CANVAS2D');
    expect(await page.getByTestId('renderer-badge').getAttribute('title')).toBe('Rendering with CANVAS2D');

    // fullscreen resets the zoom; leaving it from outside (as the Escape key does) clears the flag
    await page.getByRole('button', { name: 'Full Screen', exact: true }).click();
    await page.getByRole('button', { name: 'Exit Full Screen' }).waitFor();
    expect(await page.getByTestId('stage-zoom').innerText()).toBe('100%');
    await page.evaluate(() => document.exitFullscreen());
    await page.getByRole('button', { name: 'Full Screen', exact: true }).waitFor();

    // a click in the middle of an empty project's progress bar seeks to 5 s
    await page.getByTestId('stage-progress').click();
    expect(await page.getByTestId('stage-time').innerText()).toBe('00:05:00 / 00:00:00');
    expect(logs.filter((line) => line.startsWith('error:'))).toEqual([]);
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
      const settle = () => new Promise((r) => setTimeout(r, 300));
      w.__stores.useTimelineViewStore.getState().setPlayheadPosition(0.5);
      await settle();
      const empty = [...drawn];
      drawn.length = 0;
      const { makeProject } = w.__fixtures;
      const project = makeProject([{ id: 'v', type: 'video', clips: [{ id: 'p', start: 0, duration: 5, mediaId: 'gone', extra: { isPlaceholder: true } }] }], []);
      w.__stores.useProjectStore.getState().loadProject!({ ...project, textClips: [], shapeClips: [], svgClips: [], stickerClips: [] });
      w.__stores.useTimelineViewStore.getState().setPlayheadPosition(1);
      await settle();
      return { empty, placeholder: [...drawn] };
    });
    expect(texts.empty).toEqual(['Import media to get started']);
    expect(texts.placeholder).toEqual(['Drop media here', 'Replace this placeholder with your content']);
  });

  // Drags the clip's box: WebKitWebDriver answers "unsupported operation" to pointer actions on the shell.
  it.skipIf(ENGINE === 'shell')("draws a title, a shape and an emoji sticker over a video, and the clip's box moves the clip", async () => {
    const { page, app, logs } = await openPlaywrightStage();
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
    await expect.poll(async () => (await canvasPixels(app)).green, { timeout: 15_000 }).toBeGreaterThan(1000);
    await expect.poll(async () => (await canvasPixels(app)).blue, { timeout: 5_000 }).toBeGreaterThan(100);
    expect((await canvasPixels(app)).light).toBeGreaterThan(100);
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
    await page.getByTestId('stage-screen').screenshot({ path: path.join(RESULTS_DIR, 'preview-stage-layers.png') });

    // nothing selected: the box sits around the clip under the playhead, and dragging it moves the clip
    const move = page.getByTestId('stage-move-clip');
    const handle = (await move.boundingBox())!;
    const shown = Number(await page.getByTestId('stage-box-clip').getAttribute('data-width')) / 1920;
    await page.mouse.move(handle.x + handle.width / 2, handle.y + handle.height / 2);
    await page.mouse.down();
    await page.mouse.move(handle.x + handle.width / 2 + 50, handle.y + handle.height / 2, { steps: 5 });
    await page.mouse.move(1399, 899, { steps: 2 });
    await page.mouse.move(handle.x + handle.width / 2 + 100, handle.y + handle.height / 2, { steps: 5 });
    await page.mouse.up();
    const position = await page.evaluate(() => {
      const state = (window as unknown as PageWindow).__stores.useProjectStore.getState() as unknown as { project: { timeline: { tracks: Array<{ clips: Array<{ transform: { position: { x: number; y: number } } }> }> } } };
      return state.project.timeline.tracks[2]!.clips[0]!.transform.position;
    });
    expect(position.x).toBeCloseTo(100 / shown, 0);
    expect(position.y).toBeCloseTo(0, 5);
  });
});
