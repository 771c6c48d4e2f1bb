// What autosave keeps when the browser or the shell is killed or the page goes away while the user
// edits, and what the user sees when the browser refuses the write (a full storage quota). The kill
// table and the explicit save run in both engines (the shell on its real profile, through its control
// socket); SIGTERM saving is the shell's own; closing a tab and the quota override (CDP) are Chromium's.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Browser } from 'playwright-core';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { ENGINE, SHELL_DRIVER, chromiumPage, collectLogs, launchChromium, newLocalContext, startViteServer, waitForEditor, type AppPage, type RunningServer } from './harness';
import { openKillablePage } from './killable-browser';

const EDIT_INTERVAL_MS = 500;
const AUTOSAVE_DB = 'vexmoor-autosave';
/** The longest a change may wait for its save to start, plus one edit interval and a margin for the write. */
const MOST_LOST_S = 4 + 0.5 + 1;

type EditWindow = Window & {
  __editTimes?: Record<number, number>;
  __stopEditing?: () => void;
  __VEXMOOR_SAVE_NOW__?: () => Promise<void>;
  __import: (path: string) => Promise<typeof import('@/state/project-store') & typeof import('@/state/app-services')>;
};

const sleep = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));

/** Lets the page import the app's modules (a string, so the test runner's transform leaves import() alone). */
async function allowImports(page: AppPage): Promise<void> {
  await page.addInitScript('window.__import = (path) => import(path);');
}

/**
 * Opens the editor and waits until it is mounted and its autosave database is open (on a fresh profile
 * under load that can take longer than the first edits; what the cases time is the editing after it).
 */
async function openEditor(page: AppPage, url: string): Promise<void> {
  await allowImports(page);
  await page.goto(`${url}/#/editor`);
  await waitForEditor(page);
  await page.waitForFunction(
    async (name) => !indexedDB.databases || (await indexedDB.databases()).some((db) => db.name === name),
    AUTOSAVE_DB,
    { timeout: 30_000 },
  );
}

/** Renames the project every 0.5 s (edit n names it "edit n"); gives the wall time of the first edit. */
async function startEditing(page: AppPage): Promise<number> {
  return page.evaluate(async (interval) => {
    const { useProjectStore } = await (window as unknown as EditWindow).__import('/src/state/project-store.ts');
    const win = window as unknown as EditWindow;
    const times: Record<number, number> = (win.__editTimes = {});
    let n = 0;
    const edit = () => {
      n += 1;
      times[n] = Date.now();
      void useProjectStore.getState().renameProject(`edit ${n}`);
    };
    edit();
    const timer = setInterval(edit, interval);
    win.__stopEditing = () => clearInterval(timer);
    return times[1]!;
  }, EDIT_INTERVAL_MS);
}

/** When each edit was made (edit number to wall time), as the page recorded it. */
type EditTimes = Record<number, number>;

async function editTimes(page: AppPage): Promise<Map<number, number>> {
  return timesOf(await page.evaluate(() => (window as unknown as EditWindow).__editTimes ?? {}));
}

const timesOf = (times: EditTimes) => new Map(Object.entries(times).map(([n, at]) => [Number(n), at]));

/** The newest autosave's edit number (0 when nothing was saved), read by the app's own listing. */
async function newestSavedEdit(page: AppPage): Promise<number> {
  return page.evaluate(async () => {
    const { listAutoSaves } = await (window as unknown as EditWindow).__import('/src/state/app-services.ts');
    const [newest] = await listAutoSaves();
    const match = newest ? /^edit (\d+)$/.exec(newest.projectName) : null;
    return match ? Number(match[1]) : 0;
  });
}

/**
 * Closes the editor's tab. In Chromium another tab of the same site stays open, as it usually does for
 * a user who closes one tab: when the closing tab is the last page of its renderer process, Chromium
 * ends the process so soon that the save the page issued in "pagehide" is lost in about half the runs,
 * a race no page can win (it issues the write at once in the event).
 */
async function closeTab(page: AppPage): Promise<void> {
  if (page.playwright) {
    const other = await page.playwright.context().newPage();
    await other.goto(new URL(page.playwright.url()).origin + '/tests/fixtures/blank.html');
  }
  await page.close();
}

/** Stops the edits and gives the times of those made, read in the same turn so no edit falls between. */
const stopEditing = (page: AppPage): Promise<EditTimes> =>
  page.evaluate(() => {
    const win = window as unknown as EditWindow;
    win.__stopEditing?.();
    return win.__editTimes ?? {};
  });


describe.skipIf(ENGINE === 'shell' && SHELL_DRIVER === 'webdriver')(`autosave in ${ENGINE} under a kill, a stop, a closed page and a full quota`, () => {
  let server: RunningServer;
  const profiles: string[] = [];
  beforeAll(async () => {
    server = await startViteServer();
    // The development server optimises the dependencies the app meets first and then reloads the page:
    // let that happen once before any timed run.
    const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'vexmoor-kill-'));
    profiles.push(profile);
    const warm = await openKillablePage(profile);
    await openEditor(warm.page, server.url);
    await sleep(2_000);
    await waitForEditor(warm.page);
    await warm.kill();
  });
  afterAll(async () => {
    await server?.close();
    for (const dir of profiles) fs.rmSync(dir, { recursive: true, force: true });
  });

  /** One run on a fresh profile: edit, end the page with `end` after `killAfterS`, kill, start again, read. */
  // An `end` that stops the edits gives the times read as it stopped them: edits go on while it
  // reaches the page, and one made after the times were read would count as saved before it was made.
  async function run(killAfterS: number, end: (page: AppPage) => Promise<EditTimes | void> = async () => undefined) {
    const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'vexmoor-kill-'));
    profiles.push(profile);
    const first = await openKillablePage(profile);
    let times = new Map<number, number>();
    let killedAt = 0;
    try {
      await openEditor(first.page, server.url);
      const startedAt = await startEditing(first.page);
      await sleep(startedAt + killAfterS * 1000 - Date.now());
      times = await editTimes(first.page);
      const stopped = await end(first.page);
      if (stopped) times = timesOf(stopped);
      killedAt = Date.now();
    } finally {
      await first.kill();
    }
    const lastMade = Math.max(...times.keys());
    const startedAt = times.get(1)!;

    const second = await openKillablePage(profile);
    try {
      const again = second.page;
      await allowImports(again);
      await again.goto(`${server.url}/#/welcome`);
      // The app starts again and offers the saved work.
      const saved = await newestSavedEdit(again);
      if (saved > 0) await again.waitForFunction(() => document.body.innerText.includes('Recover Your Work'), undefined, { timeout: 30_000 });
      expect(again.logs.filter((line) => line.startsWith('pageerror'))).toEqual([]);
      // An edit made between reading the times and the kill was saved as it was made.
      const savedAt = times.get(saved) ?? (saved > lastMade ? killedAt : startedAt);
      return { killAfterS, lastMade, saved, lostS: saved === 0 ? (killedAt - startedAt) / 1000 : (killedAt - savedAt) / 1000 };
    } finally {
      await second.kill();
    }
  }

  // One case per kill time, each on a fresh profile with the shell or browser started twice: a
  // whole table in one case outlasted any one case's time on a slow machine.
  it.each([1.1, 2.6, 3.8, 4.6, 5.9, 7.3, 8.8, 11.4])('loses at most the last few seconds of continuous editing when the browser is killed after %s s', async (killAfterS) => {
    const row = await run(killAfterS);
    console.log(`${ENGINE}: SIGKILL after ${row.killAfterS.toFixed(1)} s | last edit made ${row.lastMade} | last edit saved ${row.saved} | work lost ${row.lostS.toFixed(2)} s`);
    expect(row.lostS, JSON.stringify(row)).toBeLessThanOrEqual(MOST_LOST_S);
    // Editing without pauses is saved well before the 30 s timer.
    if (killAfterS >= 5) expect(row.saved, JSON.stringify(row)).toBeGreaterThan(0);
  }, 150_000);

  it('keeps an edit made 0.8 s before the page is asked to save and then killed', async () => {
    const row = await run(0.8, async (page) => {
      const times = await stopEditing(page);
      await page.evaluate(() => (window as unknown as EditWindow).__VEXMOOR_SAVE_NOW__!());
      return times;
    });
    expect(row).toMatchObject({ lastMade: row.saved });
  });

  it.skipIf(ENGINE !== 'shell')('keeps an edit made 0.8 s before the shell gets SIGTERM, and exits with 0', async () => {
    let code: number | null = null;
    // One edit; editing stops before the next one, and SIGTERM comes 0.8 s after the edit.
    const row = await run(0.3, async (page) => {
      const times = await stopEditing(page);
      await sleep(500);
      code = await page.shell!.stop();
      return times;
    });
    expect({ ...row, code }).toMatchObject({ lastMade: 1, saved: 1, code: 0 });
  });

  it.for([
    ['the page is closed', closeTab, true],
    // The shell never navigates its page away; WebKit drops the write a `pagehide` starts as the
    // document goes, so there the save on leaving is Chromium's only.
    ['the page navigates away', (page: AppPage) => page.goto('about:blank'), ENGINE === 'chromium'],
    // The shell waits for the page's save before it quits.
  ] as const)('keeps an edit made 0.8 s before %s (and the browser is killed 1 s later)', async ([, leave, runs], { skip }) => {
    if (!runs) skip();
    const row = await run(0.8, async (page) => {
      const times = await stopEditing(page);
      await leave(page);
      // The browser writes what the page handed it after the page is gone; killed at once it loses it.
      await sleep(1_000);
      return times;
    });
    expect(row).toMatchObject({ lastMade: row.saved });
  });

  describe.skipIf(ENGINE !== 'chromium')('with the storage quota below the project size', () => {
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
      await openEditor(chromiumPage(page), server.url);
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
