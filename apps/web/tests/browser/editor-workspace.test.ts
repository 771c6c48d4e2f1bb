// The editor screen end to end: start-up texts, the five areas, splitter limits and a failing
// panel's fallback; the media bridge's checks against a real video element.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import fs from 'node:fs';
import { ENGINE, SHELL_DRIVER, buildFrontEnd, dragElement, evaluateWithLogs, launchBrowser, serveStatic, startViteServer, waitForSplashGone, type AppPage, type RunningServer, type TestBrowser } from './harness';
import { FIXTURES_URL_PATH, makeFixture } from '../fixtures/media-fixtures';
import { testIdReady } from './page-ready';

const STATUS_TEXTS = [
  'Starting...',
  'Initializing video engine...',
  'Initializing media bridge...',
  'Initializing playback bridge...',
  'Initializing render bridge...',
  'Initializing effects bridge...',
  'Initializing transition bridge...',
];

/** Records every text the loading view shows, in page order. */
const RECORD_LOADING_TEXTS = `
  window.__loadingTexts = [];
  new MutationObserver(() => {
    const texts = window.__loadingTexts;
    for (const id of ['editor-loading', 'editor-loading-status']) {
      const node = document.querySelector('[data-testid="' + id + '"]');
      const text = id === 'editor-loading' ? node && node.querySelector('p') && node.querySelector('p').textContent : node && node.textContent;
      if (text && texts[texts.length - 1] !== text && !texts.includes(text)) texts.push(text);
    }
  }).observe(document, { subtree: true, childList: true, characterData: true });
`;

/** A data attribute of the element of `testId`, as a number. */
const areaSize = (page: AppPage, testId: string, attribute: 'data-width' | 'data-height') =>
  page.evaluate(({ id, name }) => Number(document.querySelector(`[data-testid="${id}"]`)?.getAttribute(name)), { id: testId, name: attribute });

/** Whether the element of `testId` is on screen as Playwright's `isVisible` tells it: a box, not hidden. */
const isVisible = (page: AppPage, testId: string) =>
  page.evaluate((id) => {
    const node = document.querySelector(`[data-testid="${id}"]`);
    if (!node) return false;
    const box = node.getBoundingClientRect();
    return box.width > 0 && box.height > 0 && getComputedStyle(node).visibility !== 'hidden';
  }, testId);

// Both engines. The shell sizes its window through its control socket; drags there move the real X
// pointer (see `dragElement`).
describe.skipIf(ENGINE === 'shell' && SHELL_DRIVER === 'webdriver')(`editor workspace in ${ENGINE} (built front end)`, () => {
  let browser: TestBrowser;
  let site: RunningServer;
  let outDir: string;

  beforeAll(async () => {
    outDir = await buildFrontEnd('vexmoor-editor-dist-');
    [browser, site] = await Promise.all([launchBrowser(), serveStatic(outDir)]);
  });

  afterAll(async () => {
    await browser?.close();
    await site?.close();
    if (outDir) fs.rmSync(outDir, { recursive: true, force: true });
  });

  async function openEditor(viewport = { width: 1600, height: 900 }) {
    const page = await browser.newPage();
    await page.addInitScript(RECORD_LOADING_TEXTS);
    const got = await page.setViewportSize(viewport);
    await page.goto(`${site.url}/#/editor`);
    await page.waitForFunction(() => document.querySelector('[data-testid="editor-workspace"]') !== null, undefined, { timeout: 30_000 });
    // A width the window cannot take (the shell's stays within the screen and above its minimum width)
    // is given to the workspace itself; the splitters measure the workspace.
    if (got.width !== viewport.width) {
      await page.evaluate((width) => {
        const workspace = document.querySelector<HTMLElement>('[data-testid="editor-workspace"]')!;
        Object.assign(workspace.style, { width: `${width}px`, minWidth: `${width}px`, maxWidth: `${width}px` });
      }, viewport.width);
    }
    expect(got.height).toBe(viewport.height);
    // The start-up splash covers the page for its first seconds.
    await waitForSplashGone(page);
    return page;
  }

  it('shows "Initializing editor…" with the start-up texts in order, then the five areas', async () => {
    const page = await openEditor();
    const texts = await page.evaluate(() => (window as unknown as { __loadingTexts: string[] }).__loadingTexts);
    expect(texts[0]).toBe('Initializing editor…');
    // Each step's text stays on screen for at least one painted frame; "Starting..." only until the first step.
    expect(texts.filter((text) => STATUS_TEXTS.slice(1).includes(text))).toEqual(STATUS_TEXTS.slice(1));
    for (const id of ['editor-top-bar', 'area-assets', 'area-stage', 'area-inspector', 'area-timeline']) {
      expect(await isVisible(page, id), id).toBe(true);
    }
    expect(await page.evaluate(() => document.querySelector('[data-testid="stage-panel"]')?.getAttribute('data-tour'))).toBe('preview');
    // The assets panel's eight tabs, the media library first.
    const tabs = await page.evaluate(() => [...document.querySelectorAll('[data-testid="area-assets"] [role="tab"]')].map((tab) => tab.textContent));
    expect(tabs).toEqual(['Media', 'Text', 'Graphics', 'Effects', 'Transitions', 'AI Generate', 'Recipes', 'Project Templates']);
    expect(await page.evaluate(() => document.querySelectorAll('[data-testid="area-assets"] [data-tour="assets"]').length)).toBe(1);
    expect(page.logs.filter((line) => line.startsWith('error:'))).toEqual([]);
    await page.close();
  });

  it('keeps the splitters within their limits', async () => {
    const page = await openEditor({ width: 1600, height: 900 });
    await dragElement(page, 'splitter-media', { x: 0, y: 300 });
    expect(await areaSize(page, 'area-assets', 'data-width')).toBe(320);
    await dragElement(page, 'splitter-media', { x: 1599, y: 300 });
    expect(await areaSize(page, 'area-assets', 'data-width')).toBe(Math.min(640, 1600 - 360 - 380));
    await dragElement(page, 'splitter-timeline', { x: 800, y: 0 });
    expect(await areaSize(page, 'area-timeline', 'data-height')).toBe(70);
    await dragElement(page, 'splitter-timeline', { x: 800, y: 899 });
    expect(await areaSize(page, 'area-timeline', 'data-height')).toBe(22);
    await page.close();
  });

  it('in a workspace 1,000 px wide with the inspector at 360, any drag of the assets splitter gives 260', async () => {
    const page = await openEditor({ width: 1000, height: 800 });
    for (const x of [0, 500, 999]) {
      await dragElement(page, 'splitter-media', { x, y: 300 });
      expect(await areaSize(page, 'area-assets', 'data-width')).toBe(260);
    }
    await page.close();
  });
});

describe(`editor workspace in ${ENGINE} (development server)`, () => {
  let browser: TestBrowser;
  let server: RunningServer;
  const videoName = 'editor-20s.webm';

  beforeAll(async () => {
    makeFixture(videoName, ['-f', 'lavfi', '-i', 'testsrc2=size=160x90:rate=2:duration=20', '-c:v', 'libvpx', '-b:v', '50k', '-f', 'webm']);
    [browser, server] = await Promise.all([launchBrowser(), startViteServer()]);
  });

  afterAll(async () => {
    await browser?.close();
    await server?.close();
  });

  async function blankPage() {
    const page = await browser.newPage();
    const logs = page.logs;
    await page.addInitScript(`window.__import = (path) => import(path); window.videoUrl = ${JSON.stringify(`${FIXTURES_URL_PATH}/${videoName}`)};`);
    await page.goto(server.url + '/tests/fixtures/blank.html');
    return { page, logs };
  }

  it('a panel that throws shows its fallback text while the other areas work', async () => {
    const { page, logs } = await blankPage();
    await page.evaluate(() => (window as unknown as { __import(p: string): Promise<unknown> }).__import('/tests/fixtures/editor-with-failing-panel.tsx'));
    await page.waitForFunction(() => document.querySelector('[data-testid="editor-workspace"]') !== null, undefined, { timeout: 30_000 });
    // WebKitGTK's innerText of the fallback ends in an extra "\n": compare the text itself.
    await testIdReady(page, 'area-assets');
    expect(await page.evaluate(() => (document.querySelector('[data-testid="area-assets"]') as HTMLElement).innerText.trim())).toBe('Media failed to load. Please refresh the page.');
    expect(await isVisible(page, 'timeline-panel')).toBe(true);
    expect(logs.some((line) => line.includes('[ErrorBoundary] Component error:'))).toBe(true);
  });

  it("media bridge checks: 985 peaks pass and 880 fail; ten stills of a 20 s video fall at 1, 3, …, 19 s", async () => {
    const { page, logs } = await blankPage();
    const result = await evaluateWithLogs(page, logs, async () => {
      const load = (window as unknown as { __import(p: string): Promise<typeof import('@/bridges/media-bridge')> }).__import;
      const { grabWithVideoElement, isPlausibleWaveform } = await load('/src/bridges/media-bridge.ts');
      const waveform = (count: number) => ({ peaks: new Float32Array(count), duration: 10, samplesPerSecond: 100 });
      const blob = await (await fetch((window as unknown as { videoUrl: string }).videoUrl)).blob();
      const stills = await grabWithVideoElement(blob, 10, 160);
      const broken = await grabWithVideoElement(new Blob([new Uint8Array(64)], { type: 'video/webm' }), 10, 160);
      return {
        waveforms: [isPlausibleWaveform(waveform(985)), isPlausibleWaveform(waveform(880))],
        times: stills.map((still) => still.timestamp),
        jpeg: stills.every((still) => still.dataUrl.startsWith('data:image/jpeg')),
        broken: broken.length,
      };
    });
    expect(result).toEqual({ waveforms: [true, false], times: [1, 3, 5, 7, 9, 11, 13, 15, 17, 19], jpeg: true, broken: 0 });
  });
});
