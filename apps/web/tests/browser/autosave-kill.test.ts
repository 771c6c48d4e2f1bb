// Chromium only for now: drives Playwright pages directly (the shell lane has the shared page API).
// What autosave keeps when the browser is killed or the page goes away while the user edits, and
// what the user sees when the browser refuses the write (a full storage quota).
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Browser, Page } from 'playwright-core';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { ENGINE, collectLogs, launchChromium, newLocalContext, startViteServer, type RunningServer } from './harness';
import { launchKillableChromium } from './killable-browser';

const EDIT_INTERVAL_MS = 500;
/** The longest a change may wait for its save to start, plus one edit interval and a margin for the write. */
const MOST_LOST_S = 4 + 0.5 + 1;

type EditWindow = Window & {
  __edits?: number;
  __stopEditing?: () => void;
  __VEXMOOR_SAVE_NOW__?: () => Promise<void>;
  __import: (path: string) => Promise<typeof import('@/state/project-store') & typeof import('@/state/app-services')>;
};

/** Lets the page import the app's modules (a string, so the test runner's transform leaves import() alone). */
async function allowImports(page: Page): Promise<void> {
  await page.addInitScript('window.__import = (path) => import(path);');
}

/** Opens the editor and waits until it is mounted (its autosave started). */
async function openEditor(page: Page, url: string): Promise<void> {
  await allowImports(page);
  await page.goto(`${url}/#/editor`);
  await page.getByTestId('editor-interface').waitFor({ timeout: 60_000 });
}

/** Renames the project every 0.5 s (edit n names it "edit n"); gives the wall time of each edit. */
async function startEditing(page: Page): Promise<Map<number, number>> {
  const times = new Map<number, number>();
  page.on('console', (message) => {
    const match = /^vx-edit (\d+)$/.exec(message.text());
    if (match) times.set(Number(match[1]), Date.now());
  });
  await page.evaluate(async (interval) => {
    const { useProjectStore } = await (window as unknown as EditWindow).__import('/src/state/project-store.ts');
    const win = window as unknown as EditWindow;
    win.__edits = 0;
    const edit = () => {
      const n = ++win.__edits!;
      void useProjectStore.getState().renameProject(`edit ${n}`);
      console.log(`vx-edit ${n}`);
    };
    edit();
    const timer = setInterval(edit, interval);
    win.__stopEditing = () => clearInterval(timer);
  }, EDIT_INTERVAL_MS);
  return times;
}

/** The newest autosave's edit number (0 when nothing was saved), read by the app's own listing. */
async function newestSavedEdit(page: Page): Promise<number> {
  return page.evaluate(async () => {
    const { listAutoSaves } = await (window as unknown as EditWindow).__import('/src/state/app-services.ts');
    const [newest] = await listAutoSaves();
    const match = newest ? /^edit (\d+)$/.exec(newest.projectName) : null;
    return match ? Number(match[1]) : 0;
  });
}

const sleep = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));

describe.skipIf(ENGINE === 'shell')('autosave under a kill, a closed page and a full quota', () => {
  let server: RunningServer;
  const profiles: string[] = [];
  beforeAll(async () => {
    server = await startViteServer();
  });
  afterAll(async () => {
    await server?.close();
    for (const dir of profiles) fs.rmSync(dir, { recursive: true, force: true });
  });

  /** One run on a fresh profile: edit, end the browser with `end` after `killAfterS`, start again, read. */
  async function run(killAfterS: number, end: (page: Page) => Promise<void> = async () => undefined) {
    const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'vexmoor-kill-'));
    profiles.push(profile);
    const first = await launchKillableChromium(profile);
    const page = first.context.pages()[0] ?? (await first.context.newPage());
    await openEditor(page, server.url);
    const times = await startEditing(page);
    const startedAt = times.get(1) ?? Date.now();
    await sleep(startedAt + killAfterS * 1000 - Date.now());
    await end(page);
    const lastMade = Math.max(...times.keys());
    const killedAt = Date.now();
    await first.kill();

    const second = await launchKillableChromium(profile);
    try {
      const again = second.context.pages()[0] ?? (await second.context.newPage());
      const logs = collectLogs(again);
      await allowImports(again);
      await again.goto(`${server.url}/#/welcome`);
      // The app starts again and offers the saved work.
      const saved = await newestSavedEdit(again);
      if (saved > 0) await again.getByText('Recover Your Work').waitFor({ timeout: 30_000 });
      expect(logs.filter((line) => line.startsWith('pageerror'))).toEqual([]);
      const savedAt = times.get(saved) ?? startedAt;
      return { killAfterS, lastMade, saved, lostS: saved === 0 ? (killedAt - startedAt) / 1000 : (killedAt - savedAt) / 1000 };
    } finally {
      await second.kill();
    }
  }

  it('loses at most the last few seconds of continuous editing whenever the browser is killed', async () => {
    const rows = [];
    for (const killAfterS of [1.1, 2.6, 3.8, 4.6, 5.9, 7.3, 8.8, 11.4]) rows.push(await run(killAfterS));
    console.log(
      ['SIGKILL after (s) | last edit made | last edit saved | work lost (s)', ...rows.map((r) => `${r.killAfterS.toFixed(1)} | ${r.lastMade} | ${r.saved} | ${r.lostS.toFixed(2)}`)].join('\n'),
    );
    for (const row of rows) expect(row.lostS, JSON.stringify(row)).toBeLessThanOrEqual(MOST_LOST_S);
    // Editing without pauses is saved well before the 30 s timer.
    expect(rows.filter((r) => r.killAfterS >= 5).every((r) => r.saved > 0)).toBe(true);
  });

  it('keeps an edit made 0.8 s before the shell asks to save and then kills the browser', async () => {
    const row = await run(0.8, async (page) => {
      await page.evaluate(async () => {
        const win = window as unknown as EditWindow;
        win.__stopEditing?.();
        await win.__VEXMOOR_SAVE_NOW__!();
      });
    });
    expect(row).toMatchObject({ lastMade: row.saved });
  });

  it.each([
    ['the page is closed', (page: Page) => page.close()],
    ['the page navigates away', (page: Page) => page.goto('about:blank').then(() => undefined)],
    // A save started as the page goes away races the page's teardown in Chromium: best effort there, so
    // a loaded machine gets another try. The shell waits for the page's save before it quits.
  ])('keeps an edit made 0.8 s before %s (then the browser is killed)', { retry: 2 }, async (_how, leave) => {
    const row = await run(0.8, async (page) => {
      await page.evaluate(() => (window as unknown as EditWindow).__stopEditing?.());
      await leave(page);
      await sleep(500);
    });
    expect(row).toMatchObject({ lastMade: row.saved });
  });

  describe('with the storage quota below the project size', () => {
    let browser: Browser;
    beforeAll(async () => {
      browser = await launchChromium();
    });
    afterAll(async () => {
      await browser?.close();
    });

    it('shows a toast with the cause and "Not saved" until a save succeeds', async () => {
      const context = await newLocalContext(browser);
      const page = await context.newPage();
      const logs = collectLogs(page);
      await openEditor(page, server.url);
      const cdp = await context.newCDPSession(page);
      await cdp.send('Storage.overrideQuotaForOrigin', { origin: server.url, quotaSize: 1 });
      await page.evaluate(async () => {
        const { useProjectStore } = await (window as unknown as EditWindow).__import('/src/state/project-store.ts');
        await useProjectStore.getState().renameProject('Too big to store');
        await (window as unknown as EditWindow).__VEXMOOR_SAVE_NOW__!();
      });
      await page.getByText('Your changes are not being saved').waitFor({ timeout: 10_000 });
      await page.getByText(/QuotaExceededError/).first().waitFor();
      await page.getByTestId('save-status').waitFor();
      expect(logs.find((line) => line.includes('[AutoSave] Save failed:'))).toMatch(/Save failed: Failed to save: QuotaExceededError/);

      await cdp.send('Storage.overrideQuotaForOrigin', { origin: server.url });
      await page.evaluate(async () => {
        const { useProjectStore } = await (window as unknown as EditWindow).__import('/src/state/project-store.ts');
        await useProjectStore.getState().renameProject('Fits again');
        await (window as unknown as EditWindow).__VEXMOOR_SAVE_NOW__!();
      });
      await page.getByTestId('save-status').waitFor({ state: 'detached' });
      await context.close();
    });
  });
});
