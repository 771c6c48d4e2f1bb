// Chromium only: drives the built front end through Playwright's locators, clicks and routes.
// The built front end in headless Chromium: splash, routes, welcome screens, overlay, recent
// projects, and the cloud pages against a mock cloud service on 127.0.0.1.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Browser, BrowserContext, Page } from 'playwright-core';
import http from 'node:http';
import fs from 'node:fs';
import path from 'node:path';
import { installerPackage } from '../../build-tools/installer-package';
import { INSTALLER_FILE_NAME, INSTALLER_PATH } from '@/app/download/installer-name';
import { ENGINE, buildFrontEnd, collectLogs, launchChromium, newLocalContext, serveStatic, type RunningServer } from './harness';

const SHARE_BYTES = 5_242_880;

interface MockCloud {
  url: string;
  requests: string[];
  close(): Promise<void>;
}

function cloudTemplate(id: string, name: string) {
  return {
    id,
    name,
    description: 'From the cloud',
    category: 'youtube',
    socialCategory: 'youtube-video',
    thumbnailUrl: null,
    previewUrl: null,
    createdAt: 0,
    modifiedAt: 0,
    settings: { width: 1920, height: 1080, frameRate: 30, sampleRate: 48000, channels: 2 },
    timeline: { tracks: [], subtitles: [], markers: [], duration: 12 },
    placeholders: [],
    tags: ['cloud'],
    version: '1.0.0',
  };
}

async function startMockCloud(): Promise<MockCloud> {
  const requests: string[] = [];
  const server = http.createServer((req, res) => {
    const url = req.url ?? '/';
    requests.push(url);
    const send = (status: number, body?: unknown) => {
      res.writeHead(status, { 'Content-Type': 'application/json', 'Access-Control-Allow-Origin': '*' });
      res.end(body === undefined ? '' : JSON.stringify(body));
    };
    if (url === '/api/templates/scriptable') return send(200, { templates: [cloudTemplate('builtin-youtube-intro', 'Cloud Intro'), cloudTemplate('cloud-extra', 'Cloud Extra')] });
    if (url === '/api/templates') {
      return send(200, {
        templates: [
          { id: 'builtin-lower-third', name: 'Cloud Lower Third', category: 'lower-third', thumbnailUrl: null, placeholderCount: 2, duration: 5 },
          { id: 'cloud-only', name: 'Cloud Only', category: 'custom', thumbnailUrl: null, placeholderCount: 0, duration: 8 },
        ],
      });
    }
    if (url === '/api/shares/abc') return send(200, { filename: 'holiday.mp4', size: SHARE_BYTES, expiresAt: Date.now() + 90 * 60_000 + 30_000 });
    if (url === '/api/shares/gone') return send(410, { error: 'expired' });
    return send(404, { error: 'not found' });
  });
  await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', resolve));
  const address = server.address();
  if (!address || typeof address === 'string') throw new Error('mock cloud has no address');
  return { url: `http://127.0.0.1:${address.port}/api`, requests, close: () => new Promise((resolve) => server.close(() => resolve())) };
}

describe.skipIf(ENGINE !== 'chromium')('application shell (built front end)', () => {
  let browser: Browser;
  let site: RunningServer;
  let cloud: MockCloud;
  let outDir: string;

  beforeAll(async () => {
    outDir = await buildFrontEnd('vexmoor-app-dist-');
    // "/kept-sw.js": a service worker an earlier build might have left registered.
    const keptWorker = (req: http.IncomingMessage, res: http.ServerResponse) => {
      if (req.url !== '/kept-sw.js') return false;
      res.writeHead(200, { 'Content-Type': 'text/javascript' }).end("self.addEventListener('fetch', () => {});");
      return true;
    };
    [browser, site, cloud] = await Promise.all([launchChromium(), serveStatic(outDir, keptWorker), startMockCloud()]);
  });

  afterAll(async () => {
    await browser?.close();
    await site?.close();
    await cloud?.close();
    if (outDir) fs.rmSync(outDir, { recursive: true, force: true });
  });

  async function openPage(hash: string, cloudUrl = ''): Promise<{ page: Page; context: BrowserContext; logs: string[] }> {
    const context = await newLocalContext(browser);
    await context.addInitScript((address) => {
      if (!localStorage.getItem('vexmoor-service-settings')) localStorage.setItem('vexmoor-service-settings', JSON.stringify({ cloudBaseUrl: address }));
    }, cloudUrl);
    const page = await context.newPage();
    const logs = collectLogs(page);
    await page.goto(`${site.url}/${hash}`);
    return { page, context, logs };
  }

  // The splash goes 4.2 s after it appears; on a busy machine the page may take far longer to start it,
  // so this waits for the splash itself and the cases judge its timing from the page's own clock.
  async function waitForSplashGone(page: Page) {
    await page.getByTestId('splash-screen').waitFor({ state: 'detached', timeout: 90_000 });
  }

  /** The editor's template browser is a tool of the assets panel's "AI Generate" tab. */
  async function openEditorTemplates(page: Page) {
    await waitForSplashGone(page);
    await page.getByTestId('assets-tab-ai').click();
    await page.getByTestId('ai-tool-templates').click();
  }

  it('shows the splash and removes it after 4.2 s, late by at most 1 s more than the page\'s own timers ran late', async () => {
    const context = await newLocalContext(browser);
    // Record when the splash appears, changes phase and goes, in page time; and how late a chain of
    // 100 ms timers of the page's own fires meanwhile (a busy machine delays the splash's timers too).
    await context.addInitScript(() => {
      const marks: [string, number][] = [];
      (window as unknown as { splashMarks: typeof marks }).splashMarks = marks;
      const lateness = { worst: 0 };
      (window as unknown as { timerLateness: typeof lateness }).timerLateness = lateness;
      let due = performance.now() + 100;
      const tick = () => {
        const now = performance.now();
        lateness.worst = Math.max(lateness.worst, now - due);
        due = now + 100;
        if (!marks.some(([name]) => name === 'gone')) setTimeout(tick, 100);
      };
      setTimeout(tick, 100);
      let seen = false;
      let phase: string | null = null;
      const mark = (now: string | null) => {
        if (now && now !== phase) {
          phase = now;
          marks.push([now, performance.now()]);
        }
      };
      new MutationObserver((records) => {
        const splash = document.querySelector('[data-testid="splash-screen"]');
        if (splash && !seen) seen = true;
        // A late callback (a busy machine) may see two changes of phase at once: each record keeps the
        // phase it replaced, and a removed splash the phase it went with.
        for (const record of records) {
          if (record.attributeName === 'data-phase' && record.oldValue) mark(record.oldValue);
          for (const node of record.removedNodes) {
            const gone = node instanceof Element ? (node.matches('[data-testid="splash-screen"]') ? node : node.querySelector('[data-testid="splash-screen"]')) : null;
            if (gone) mark(gone.getAttribute('data-phase'));
          }
        }
        mark(splash?.getAttribute('data-phase') ?? (seen ? 'gone' : null));
      }).observe(document, { subtree: true, childList: true, attributes: true, attributeOldValue: true });
    });
    const page = await context.newPage();
    await page.goto(`${site.url}/`);
    await page.getByTestId('splash-screen').waitFor({ state: 'attached' });
    await waitForSplashGone(page);
    const { marks, lateness } = await page.evaluate(() => ({
      marks: (window as unknown as { splashMarks: [string, number][] }).splashMarks,
      lateness: (window as unknown as { timerLateness: { worst: number } }).timerLateness.worst,
    }));
    expect(marks.map(([name]) => name)).toEqual(['enter', 'visible', 'exit', 'gone']);
    // The splash's timers start after the page's time origin, and the
    // observer only sees a change some time after it happens, so lower
    // bounds are taken from the origin and the upper bound from the
    // splash's first appearance, with the page's own timers' lateness as room for a busy machine.
    const at = Object.fromEntries(marks);
    expect(at.visible).toBeGreaterThanOrEqual(190);
    expect(at.exit).toBeGreaterThanOrEqual(3490);
    expect(at.gone).toBeGreaterThanOrEqual(4190);
    expect(at.gone! - at.enter!, `the page's timers ran up to ${Math.round(lateness)} ms late`).toBeLessThan(4200 + lateness + 1000);
    await context.close();
  });

  it('removes a left-over service worker and caches once per session, reloading once; a later load, checked once its clean-up has read registrations and caches, does not reload', async () => {
    const context = await newLocalContext(browser);
    const page = await context.newPage();
    await page.goto(`${site.url}/`);
    await page.evaluate(async () => {
      await navigator.serviceWorker.register('/kept-sw.js');
      await navigator.serviceWorker.ready;
      await (await caches.open('old-build')).put('/x', new Response('x'));
      // As at the first page load of a new browser session.
      sessionStorage.removeItem('sw_killed');
    });
    expect(await page.evaluate(async () => (await navigator.serviceWorker.getRegistrations()).length)).toBe(1);

    // Every start of the page's scripts, the clean-up's own reload included.
    let starts = 0;
    page.on('console', (message) => {
      if (message.text() === 'vx-page-start') starts++;
    });
    await page.addInitScript(() => console.log('vx-page-start'));
    await page.reload();
    await expect.poll(() => starts, { timeout: 15_000 }).toBe(2);
    await page.waitForLoadState('load');
    expect(await page.evaluate(() => sessionStorage.getItem('sw_killed'))).toBe('1');
    expect(await page.evaluate(async () => (await navigator.serviceWorker.getRegistrations()).length)).toBe(0);
    expect(await page.evaluate(() => caches.keys())).toEqual([]);
    await page.reload();
    await page.waitForLoadState('load');
    // The clean-up reloads only after it read the registrations and caches: read them too (the same
    // queue) and let a task pass; a reload it started would end this document first.
    const document = await page.evaluate(() => performance.timeOrigin);
    expect(
      await page.evaluate(async () => {
        await navigator.serviceWorker.getRegistrations();
        await caches.keys();
        await new Promise((resolve) => setTimeout(resolve, 0));
        return performance.timeOrigin;
      }),
    ).toBe(document);
    expect(starts).toBe(3);
    await context.close();
  });

  it('starts a square project from the welcome screen and opens the editor', async () => {
    const { page, context, logs } = await openPage('#/welcome');
    await waitForSplashGone(page);
    await page.getByRole('button', { name: /Square/ }).click();
    await expect.poll(() => page.evaluate(() => location.hash)).toBe('#/editor');
    await expect.poll(() => page.getByTestId('editor-project-name').textContent(), { timeout: 10_000 }).toBe('New Square Video');
    expect(await page.getByTestId('editor-project-format').textContent()).toBe('1080×1080 · 30 fps');
    expect(logs.filter((line) => line.startsWith('pageerror'))).toEqual([]);
    await context.close();
  });

  it('creates the project a new-project route asks for, with checked sizes', async () => {
    for (const [hash, name, format] of [
      ['#/new?preset=tiktok&fps=60', 'New Tiktok Project', '1080×1920 · 30 fps'],
      ['#/new?width=abc&height=500', 'New Project', '1920×1080 · 30 fps'],
    ] as const) {
      const { page, context } = await openPage(hash);
      await expect.poll(() => page.evaluate(() => location.hash)).toBe('#/editor');
      await expect.poll(() => page.getByTestId('editor-project-name').textContent(), { timeout: 10_000 }).toBe(name);
      expect(await page.getByTestId('editor-project-format').textContent()).toBe(format);
      await context.close();
    }
  });

  it('writes one "[ERROR] " line per uncaught error into the overlay', async () => {
    const { page, context } = await openPage('#/editor');
    await page.evaluate(() => {
      setTimeout(() => {
        throw new Error('first failure');
      });
    });
    const overlay = page.locator('#_err');
    await expect.poll(() => overlay.textContent()).toMatch(/^\[ERROR\] Error: first failure/);
    expect((await overlay.textContent())?.match(/\[ERROR\] /g)).toHaveLength(1);
    await page.evaluate(() => {
      void Promise.reject('plain reason');
    });
    await expect.poll(async () => (await overlay.textContent())?.split('\n').filter(Boolean).at(-1)).toBe('[ERROR] plain reason');
    expect(await page.locator('#_err').count()).toBe(1);
    await context.close();
  });

  it('lists a project autosaved before a reload under recent projects and opens it', async () => {
    const { page, context } = await openPage('#/editor');
    await waitForSplashGone(page);
    // A project template from the gallery replaces the project; autosave writes the change.
    await page.getByRole('tab', { name: 'Project Templates' }).click();
    // Every card shows all it holds (its picture, name, category and length), none clipped.
    const galleryCard = page.locator('[data-gallery-template="builtin-quote-card"]');
    await expect.poll(() => galleryCard.evaluate((el) => ({ clipped: el.scrollHeight > el.clientHeight + 1, name: el.textContent?.includes('Quote Card') }))).toEqual({ clipped: false, name: true });
    expect(await page.locator('[data-gallery-template]').evaluateAll((cards) => cards.filter((el) => el.scrollHeight > el.clientHeight + 1).length)).toBe(0);
    await galleryCard.click();
    await expect.poll(() => page.getByTestId('editor-project-name').textContent()).toBe('Quote Card - Copy');
    await expect
      .poll(
        () =>
          page.evaluate(
            () =>
              new Promise<number>((resolve) => {
                const open = indexedDB.open('vexmoor-autosave');
                open.onsuccess = () => {
                  const db = open.result;
                  if (!db.objectStoreNames.contains('autosaves')) return resolve(0);
                  const count = db.transaction('autosaves').objectStore('autosaves').count();
                  count.onsuccess = () => resolve(count.result);
                  count.onerror = () => resolve(0);
                };
                open.onerror = () => resolve(0);
              }),
          ),
        { timeout: 15_000 },
      )
      .toBeGreaterThan(0);
    await page.goto(`${site.url}/#/recent`);
    await page.reload();
    await waitForSplashGone(page);
    const startFresh = page.getByRole('button', { name: 'Start Fresh' });
    if (await startFresh.isVisible()) await startFresh.click();
    const card = page.getByRole('button', { name: /Quote Card - Copy/ });
    await card.waitFor();
    await card.click();
    await expect.poll(() => page.evaluate(() => location.hash)).toBe('#/editor');
    await expect.poll(() => page.getByTestId('editor-project-name').textContent(), { timeout: 10_000 }).toBe('Quote Card - Copy');
    expect(await page.getByTestId('editor-project-format').textContent()).toBe('1080×1080 · 30 fps');
    await context.close();
  });

  it('handles Escape, Control+K, sub-views, later routes and skipping the welcome screen', async () => {
    const { page, context } = await openPage('#/editor');
    await waitForSplashGone(page);
    const name = await page.getByTestId('editor-project-name').textContent();
    await page.evaluate(() => (location.hash = '#/new?preset=tiktok'));
    await expect.poll(() => page.evaluate(() => location.hash)).toBe('#/new?preset=tiktok');
    expect(await page.getByTestId('editor-project-name').textContent()).toBe(name);

    await page.keyboard.press('Control+k');
    await page.getByRole('listbox', { name: 'Tools' }).waitFor();
    await page.keyboard.press('Escape');
    await page.getByRole('listbox', { name: 'Tools' }).waitFor({ state: 'detached' });

    await page.evaluate(() => (location.hash = '#/welcome'));
    await page.getByRole('button', { name: 'Browse templates' }).click();
    await page.getByRole('heading', { name: 'Templates' }).waitFor();
    await page.keyboard.press('Escape');
    await page.getByText('From idea to export.').waitFor();
    expect(await page.evaluate(() => location.hash)).toBe('#/welcome');
    await page.keyboard.press('Escape');
    await expect.poll(() => page.evaluate(() => location.hash)).toBe('#/editor');

    await page.evaluate(() => (location.hash = '#/download'));
    await page.getByRole('button', { name: 'Back' }).click();
    await page.getByText('From idea to export.').waitFor();
    await page.getByRole('switch').click();
    await expect.poll(() => page.evaluate(() => location.hash)).toBe('#/editor');
    await page.evaluate(() => (location.hash = '#/recent'));
    await page.getByTestId('editor-interface').waitFor();
    expect(await page.getByText('Recent Projects').count()).toBe(0);
    await context.close();
  });

  it('offers the installer the build carries, and the saved file is that file byte for byte', async () => {
    const { page, context } = await openPage('#/download');
    await waitForSplashGone(page);
    await page.getByText('Download ready').waitFor();
    const [download] = await Promise.all([page.waitForEvent('download'), page.getByRole('button', { name: 'Download for Windows' }).click()]);
    expect(download.suggestedFilename()).toBe(INSTALLER_FILE_NAME);
    expect(decodeURIComponent(new URL(download.url()).pathname)).toBe(INSTALLER_PATH);
    const saved = path.join(outDir, 'saved.msi');
    await download.saveAs(saved);
    const built = fs.readFileSync(path.join(outDir, INSTALLER_PATH));
    expect(fs.readFileSync(saved).equals(built)).toBe(true);
    expect(built.equals(Buffer.from(installerPackage()))).toBe(true);
    await context.close();
  });

  it('applies a template from the welcome templates view', async () => {
    const { page, context } = await openPage('#/templates');
    await waitForSplashGone(page);
    await page.getByRole('button', { name: /Lower Third/ }).first().click();
    const dialog = page.getByRole('dialog');
    await dialog.getByText('Customize Template').waitFor();
    await dialog.locator('textarea').first().fill('Ada Lovelace');
    await dialog.getByRole('button', { name: /Use Template/ }).click();
    await expect.poll(() => page.evaluate(() => location.hash)).toBe('#/editor');
    await expect.poll(() => page.getByTestId('editor-project-name').textContent(), { timeout: 10_000 }).toBe('Lower Third - Copy');
    expect(await page.getByTestId('editor-project-format').textContent()).toBe('1920×1080 · 30 fps');
    await context.close();
  });

  it('lists a cloud template that has a built-in id once, in the built-in place', async () => {
    const { page, context } = await openPage('#/templates', cloud.url);
    await waitForSplashGone(page);
    const names = page.locator('.grid button .truncate');
    await expect.poll(() => names.allTextContents(), { timeout: 10_000 }).toContain('Cloud Extra');
    const list = await names.allTextContents();
    expect(list[0]).toBe('Cloud Intro');
    expect(list).not.toContain('YouTube Intro');
    expect(list.filter((n) => n === 'Cloud Intro')).toHaveLength(1);
    expect(list).toHaveLength(10);
    await context.close();
  });

  it('shows shared videos and the expired and missing states', async () => {
    const ready = await openPage('#/share/abc', cloud.url);
    await waitForSplashGone(ready.page);
    await ready.page.getByText('holiday.mp4').waitFor();
    expect(await ready.page.getByText('5.0 MB').count()).toBe(1);
    expect(await ready.page.getByText('1h 30m remaining').count()).toBe(1);
    expect(await ready.page.locator('video').getAttribute('src')).toBe(`${cloud.url}/shares/abc/download`);
    await ready.context.close();

    for (const [id, heading] of [
      ['gone', 'Link Expired'],
      ['missing', 'Video Not Found'],
    ]) {
      const { page, context } = await openPage(`#/share/${id}`, cloud.url);
      await page.getByRole('heading', { name: heading }).waitFor();
      await context.close();
    }

    const before = cloud.requests.length;
    const crafted = await openPage('#/share/..%2Ftemplates', cloud.url);
    await crafted.page.getByRole('heading', { name: 'Video Not Found' }).waitFor();
    expect(cloud.requests.slice(before).filter((url) => !url.startsWith('/api/shares/'))).toEqual([]);
    await crafted.context.close();
  });

  it('lists the nine built-ins in the editor browser when the cloud is down', async () => {
    const { page, context } = await openPage('#/editor', 'http://127.0.0.1:9/api');
    await openEditorTemplates(page);
    await page.getByText('9 templates available').waitFor({ timeout: 15_000 });
    expect(await page.getByTestId('template-list').locator('[data-template-id]').count()).toBe(9);
    await context.close();
  });

  it('marks a cloud template that replaces a built-in in the editor browser', async () => {
    const { page, context } = await openPage('#/editor', cloud.url);
    await openEditorTemplates(page);
    await page.getByText('10 templates available').waitFor({ timeout: 15_000 });
    const card = page.locator('[data-template-id="builtin-lower-third"]');
    expect(await card.textContent()).toContain('Cloud Lower Third');
    expect(await card.textContent()).toContain('Cloud');
    const ids = await page.locator('[data-template-id]').evaluateAll((nodes) => nodes.map((n) => n.getAttribute('data-template-id')));
    expect(ids.indexOf('builtin-lower-third')).toBe(2);
    expect(ids.at(-1)).toBe('cloud-only');
    await context.close();
  });
});
