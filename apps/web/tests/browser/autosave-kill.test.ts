// What autosave keeps when the browser or the shell is killed or the page goes away while the user
// edits, and what the user sees when the browser refuses the write (a full storage quota). The kill
// table and the explicit save run in both engines (the shell on its real profile, through its control
// socket); SIGTERM saving is the shell's own; closing a tab and the quota override (CDP) are Chromium's.
//
// The kill table: in ten rounds the page renames the project once a second, in ten more once every
// 300 ms, for up to 20 s, and the browser (or the shell) gets SIGKILL at a moment drawn at random in
// that span; started again on the same profile, the project the app recovers is at most 2 s behind
// the last edit made before the kill, by the edit times the page recorded, and lacks no edit made
// more than 2 s before the kill. The moments come from a seeded generator: the seed is printed with
// every round, and VEXMOOR_KILL_SEED=<seed> draws the same moments again. Each round prints its kill moment, last edit and recovered edit, and what explains
// them: the saves written, the longest an edit waited to be on disk (until its save began, and the
// write), the saves under way at the kill, and the load average.
//
// The table's rounds run several at once: each round is its own browser (or shell) on its own profile,
// and what it measures is its own page's edits and saves, which only wait on timers and the disk
// between edits. The rounds touch no pointer or keyboard (the recovery offer is answered in the page),
// so the shells' windows on one display take none of each other's input.
import { afterAll, beforeAll, describe, expect, it, vi, type ExpectStatic } from 'vitest';
import type { Browser } from 'playwright-core';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { ENGINE, SHELL_DRIVER, chromiumPage, collectLogs, launchChromium, newLocalContext, startViteServer, waitForEditor, type AppPage, type RunningServer } from './harness';
import { openKillablePage, type KillablePage } from './killable-browser';
import { asSoftwareGlLoss } from './software-gl';
import { seededRandom } from './seeded-random';
import { declineRecoveryOffer } from './recovery-offer';

/** The rhythm of the edits of the cases that end the page in other ways than the kill table. */
const EDIT_INTERVAL_MS = 500;
const AUTOSAVE_DB = 'vexmoor-autosave';

/** The kill table's rhythms of editing, its rounds per rhythm, and how long the editing may run. */
const KILL_RHYTHMS_MS = [1000, 300] as const;
const KILL_ROUNDS = 10;
const KILL_SPAN_S = 20;
/** How far the recovered project may be behind the last edit made before the kill. */
const MOST_BEHIND_S = 2;


/**
 * How many rounds of the table run at once: one per core the run has, up to five (vitest's limit for
 * a file's concurrent cases), at least two.
 */
const ROUNDS_AT_ONCE = Math.min(5, Math.max(2, os.availableParallelism()));
vi.setConfig({ maxConcurrency: ROUNDS_AT_ONCE });

const KILL_SEED = process.env.VEXMOOR_KILL_SEED ? Number(process.env.VEXMOOR_KILL_SEED) >>> 0 : Math.floor(Math.random() * 2 ** 32);
/** Each round of the table: its rhythm, its number and when the kill comes (seconds after the editing starts). */
const KILL_TABLE = (() => {
  const random = seededRandom(KILL_SEED);
  return KILL_RHYTHMS_MS.flatMap((rhythmMs) =>
    Array.from({ length: KILL_ROUNDS }, (_, i) => ({ rhythmMs, round: i + 1, killAfterS: Math.round((0.2 + random() * (KILL_SPAN_S - 0.2)) * 100) / 100 })),
  );
})();

type EditWindow = Window & {
  __editTimes?: Record<number, number>;
  __stopEditing?: () => void;
  __VEXMOOR_SAVE_NOW__?: () => Promise<void>;
  __import: (path: string) => Promise<typeof import('@/state/project-store') & typeof import('@/state/app-services') & typeof import('@/project/storage/auto-save')>;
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

/** Renames the project every 0.5 s (edit n names it "edit n of <run>"); gives the wall time of the first edit. */
async function startEditing(page: AppPage, run: string): Promise<number> {
  return page.evaluate(async ({ interval, tag }) => {
    const { useProjectStore } = await (window as unknown as EditWindow).__import('/src/state/project-store.ts');
    const win = window as unknown as EditWindow;
    const times: Record<number, number> = (win.__editTimes = {});
    let n = 0;
    const edit = () => {
      n += 1;
      times[n] = Date.now();
      void useProjectStore.getState().renameProject(`edit ${n} of ${tag}`);
    };
    edit();
    const timer = setInterval(edit, interval);
    win.__stopEditing = () => clearInterval(timer);
    return times[1]!;
  }, { interval: EDIT_INTERVAL_MS, tag: run });
}

/** A save the kill table's page watched: the edit its project holds, when it began and when it was on disk. */
interface WatchedSave {
  edit: number;
  began: number;
  done?: number;
}

/**
 * The kill table's editing: names the project "edit 0 of <round>" and saves it (the work the user had
 * before), then renames it every `interval` ms ("edit 1 of <round>", …), each edit's wall time
 * recorded by the page. The page also notes when each save of the autosave service begins and ends
 * (by wrapping the service's write, which it only observes): what a round's figures are explained by.
 * Gives the wall time the rhythm started from, which counts as edit 0's.
 */
async function startRhythm(page: AppPage, interval: number, round: string): Promise<number> {
  return page.evaluate(
    async ({ every, tag }) => {
      const win = window as unknown as EditWindow & { __saves?: WatchedSave[] };
      const { useProjectStore } = await win.__import('/src/state/project-store.ts');
      const { autoSaveService } = await win.__import('/src/project/storage/auto-save.ts');
      const { listAutoSaves } = await win.__import('/src/state/app-services.ts');
      const saves: WatchedSave[] = (win.__saves = []);
      const service = autoSaveService as unknown as { save: (project: { name: string }) => Promise<void> };
      const write = service.save.bind(autoSaveService);
      service.save = async (project) => {
        const match = /^edit (\d+) of (\S+)$/.exec(project.name);
        const watched: WatchedSave = { edit: match && match[2] === tag ? Number(match[1]) : -1, began: Date.now() };
        saves.push(watched);
        await write(project);
        watched.done = Date.now();
      };
      const name = (n: number) => `edit ${n} of ${tag}`;
      const times: Record<number, number> = (win.__editTimes = {});
      await useProjectStore.getState().renameProject(name(0));
      // Edit 0 is on disk before the rhythm starts (on a page just loaded, the service may not yet
      // have been started by the editor: saving now then finds nothing to save).
      for (const end = Date.now() + 30_000; ; ) {
        await win.__VEXMOOR_SAVE_NOW__!();
        const [newest] = await listAutoSaves();
        if (newest?.projectName === name(0)) break;
        if (Date.now() > end) throw new Error(`edit 0 was not saved within 30 s (newest save: ${newest?.projectName ?? 'none'})`);
        // Let the editor's own start go on before asking again.
        await new Promise((resolve) => requestAnimationFrame(resolve));
      }
      // Edit 0 counts as made when it is on disk: the rhythm starts from there.
      times[0] = Date.now();
      let n = 0;
      const timer = setInterval(() => {
        n += 1;
        times[n] = Date.now();
        void useProjectStore.getState().renameProject(name(n));
      }, every);
      win.__stopEditing = () => clearInterval(timer);
      return times[0]!;
    },
    { every: interval, tag: round },
  );
}

/**
 * Takes what the app offers after a start: waits for its "Recover Your Work" dialog, recovers the
 * newest save there as the user does, and gives the edit of this round the recovered project holds
 * (-1 when it holds none of this round) with its name.
 */
async function recoverInEditor(page: AppPage, round: string): Promise<{ edit: number; name: string }> {
  await page.waitForFunction(() => document.body.innerText.includes('Recover Your Work'), undefined, { timeout: 60_000 });
  // The dialog offers the saves it found as the app started (the editor's new project, saved a moment
  // later, is not among them); its "Recover Project" takes the newest.
  await page.evaluate(() => {
    const button = [...document.querySelectorAll('button')].find((b) => b.textContent?.trim() === 'Recover Project');
    if (!button) throw new Error('no "Recover Project" button');
    button.click();
  });
  // The dialog closes when the project has been recovered.
  await page.waitForFunction(() => !document.body.innerText.includes('Recover Your Work'), undefined, { timeout: 60_000 });
  const name = await page.evaluate(async () => {
    const { useProjectStore } = await (window as unknown as EditWindow).__import('/src/state/project-store.ts');
    return useProjectStore.getState().project.name;
  });
  const match = /^edit (\d+) of (\S+)$/.exec(name);
  return { edit: match && match[2] === round ? Number(match[1]) : -1, name };
}

/** When each edit was made (edit number to wall time), as the page recorded it. */
type EditTimes = Record<number, number>;

async function editTimes(page: AppPage): Promise<Map<number, number>> {
  return timesOf(await page.evaluate(() => (window as unknown as EditWindow).__editTimes ?? {}));
}

const timesOf = (times: EditTimes) => new Map(Object.entries(times).map(([n, at]) => [Number(n), at]));

/**
 * The newest autosave's edit number of the run `run` (0 when the newest save holds none of its edits),
 * read by the app's own listing.
 */
async function newestSavedEdit(page: AppPage, run: string): Promise<number> {
  return page.evaluate(async (tag) => {
    const { listAutoSaves } = await (window as unknown as EditWindow).__import('/src/state/app-services.ts');
    const [newest] = await listAutoSaves();
    const match = newest ? /^edit (\d+) of (\S+)$/.exec(newest.projectName) : null;
    return match && match[2] === tag ? Number(match[1]) : 0;
  }, run);
}

/**
 * Takes the app just started again on its profile to the editor as a user who declines the offer of
 * the saved work does ("Start Fresh"): where the next run edits.
 */
async function startFreshInEditor(page: AppPage, url: string): Promise<void> {
  await page.goto(`${url}/#/editor`);
  await waitForEditor(page);
  await declineRecoveryOffer(page);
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
  /**
   * The kill table's rounds go on one after the other on a profile: the browser started again after
   * a round's kill, on the project it recovered, is where a next round edits (as a user goes on after
   * a crash), so each round starts the browser and loads the app once, taking a page a round before
   * left; a round that finds none (one of the first rounds at once, or one after a round that failed
   * before it got there) starts on a fresh profile.
   */
  const going: { profile: string; open: KillablePage }[] = [];
  let attempts = 0;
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
    // The kill table's first round edits on this page.
    going.push({ profile, open: warm });
  });
  afterAll(async () => {
    for (const left of going.splice(0)) await left.open.kill();
    await server?.close();
    for (const dir of profiles) fs.rmSync(dir, { recursive: true, force: true });
  });

  /**
   * One run: edit, end the page with `end` after `killAfterS`, kill, start again, read. It edits on
   * a page a case before left (the app started again on its profile, taken to a fresh project),
   * or on a fresh profile's; its edits are named after the run, so a save of an earlier run on the
   * profile never counts as one of its own.
   */
  // An `end` that stops the edits gives the times read as it stopped them: edits go on while it
  // reaches the page, and one made after the times were read would count as saved before it was made.
  async function run(expect: ExpectStatic, killAfterS: number, end: (page: AppPage) => Promise<EditTimes | void> = async () => undefined) {
    const tag = `run-${++attempts}`;
    const { profile, open: first } = await editingPage();
    let times = new Map<number, number>();
    let killedAt = 0;
    try {
      const startedAt = await startEditing(first.page, tag);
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
    let row: { killAfterS: number; lastMade: number; saved: number; lostS: number };
    try {
      const again = second.page;
      await allowImports(again);
      await again.goto(`${server.url}/#/welcome`);
      // The app starts again and offers the saved work.
      const saved = await newestSavedEdit(again, tag);
      if (saved > 0) await again.waitForFunction(() => document.body.innerText.includes('Recover Your Work'), undefined, { timeout: 30_000 });
      expect(again.logs.filter((line) => line.startsWith('pageerror'))).toEqual([]);
      // An edit made between reading the times and the kill was saved as it was made.
      const savedAt = times.get(saved) ?? (saved > lastMade ? killedAt : startedAt);
      row = { killAfterS, lastMade, saved, lostS: saved === 0 ? (killedAt - startedAt) / 1000 : (killedAt - savedAt) / 1000 };
      // The next run edits here.
      await startFreshInEditor(again, server.url);
    } catch (error) {
      await second.kill();
      throw error;
    }
    going.push({ profile, open: second });
    return row;
  }

  /** The page a round edits on: the one the last round left, or a fresh profile's. */
  async function editingPage(): Promise<{ profile: string; open: KillablePage }> {
    const ready = going.shift();
    if (ready) return ready;
    const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'vexmoor-kill-'));
    profiles.push(profile);
    const open = await openKillablePage(profile);
    try {
      await openEditor(open.page, server.url);
    } catch (error) {
      await open.kill();
      throw error;
    }
    return { profile, open };
  }

  /**
   * One round of the kill table: edit in `rhythmMs` steps, stop the edits and SIGKILL at once
   * `killAfterS` after edit 0, start again on the profile and recover what the app offers. The edits
   * stop in the same turn as their times are read, so none is made unrecorded before the kill; the
   * saves under way go on untouched until the kill.
   */
  async function killRound(rhythmMs: number, round: number, killAfterS: number, expect: ExpectStatic) {
    const tag = `${rhythmMs}ms-${round}-${++attempts}`;
    const { profile, open: first } = await editingPage();
    let times = new Map<number, number>();
    let saves: WatchedSave[] = [];
    let stoppedAt = 0;
    let killedAt = 0;
    try {
      const startedAt = await startRhythm(first.page, rhythmMs, tag);
      await sleep(startedAt + killAfterS * 1000 - Date.now());
      const stopped = await first.page.evaluate(() => {
        const win = window as unknown as EditWindow & { __saves?: WatchedSave[]; __VEXMOOR_RESTARTED_AFTER_CRASH__?: boolean };
        win.__stopEditing?.();
        return { times: win.__editTimes, saves: win.__saves ?? [], at: Date.now(), restarted: win.__VEXMOOR_RESTARTED_AFTER_CRASH__ === true };
      });
      // The rhythm's page keeps its edit times until the kill; without them the page was loaded anew
      // during the round, and the round says how.
      if (!stopped.times) {
        const how = stopped.restarted ? 'its web process ended and the shell reloaded it' : 'it was loaded again';
        const lost = new Error(`the editing page lost the round's edits: ${how} (last lines: ${first.page.logs.slice(-12).join(' | ')})`);
        throw stopped.restarted ? asSoftwareGlLoss(lost, startedAt) : lost;
      }
      times = timesOf(stopped.times);
      saves = stopped.saves;
      stoppedAt = stopped.at;
    } finally {
      killedAt = Date.now();
      await first.kill();
    }
    const second = await openKillablePage(profile);
    let recovered: { edit: number; name: string };
    let shownAt = 0;
    let recoveredAt = 0;
    try {
      await allowImports(second.page);
      await second.page.goto(`${server.url}/#/editor`);
      await waitForEditor(second.page);
      shownAt = Date.now();
      recovered = await recoverInEditor(second.page, tag);
      recoveredAt = Date.now();
      expect(second.page.logs.filter((line) => line.startsWith('pageerror'))).toEqual([]);
    } catch (error) {
      await second.kill();
      throw error;
    }
    going.push({ profile, open: second });

    const edit0 = times.get(0)!;
    const at = (ms: number) => (ms - edit0) / 1000;
    const lastMade = Math.max(...times.keys());
    const { edit } = recovered;
    const written = saves.filter((save) => save.done !== undefined && save.edit > 0);
    // The longest an edit waited until a save that holds it was on disk: how long until that save
    // began (the save's wait, the wait for idle time, a save before it still being written) and how
    // long its write took.
    let slowest = { toDiskS: 0, beganAfterS: 0, writeMs: 0 };
    let covered = 0;
    for (const save of written) {
      if (save.edit <= covered) continue;
      const oldest = times.get(covered + 1)!;
      if ((save.done! - oldest) / 1000 > slowest.toDiskS) {
        slowest = { toDiskS: (save.done! - oldest) / 1000, beganAfterS: (save.began - oldest) / 1000, writeMs: save.done! - save.began };
      }
      covered = save.edit;
    }
    const underWay = saves.filter((save) => save.done === undefined);
    return {
      rhythmMs,
      killAtS: at(killedAt),
      stoppedBeforeKillMs: killedAt - stoppedAt,
      lastMade,
      lastMadeAtS: at(times.get(lastMade)!),
      recovered: edit,
      recoveredName: recovered.name,
      recoveredAtS: edit >= 0 ? at(times.get(edit)!) : null,
      /** How far the recovered project is behind the last edit made before the kill. */
      behindS: edit >= 0 ? at(times.get(lastMade)!) - at(times.get(edit)!) : Infinity,
      /** How long before the kill the oldest edit the recovered project lacks was made (0: none lost). */
      oldestLostS: edit >= lastMade ? 0 : (killedAt - times.get(Math.max(edit + 1, 1))!) / 1000,
      writes: written.length,
      longestWriteMs: Math.max(0, ...written.map((save) => save.done! - save.began)),
      slowest,
      underWay: underWay.map((save) => `edit ${save.edit} begun ${killedAt - save.began} ms before`).join(', ') || 'none',
      /** Where the round's time went besides the editing: the start again up to the editor, and the recovery. */
      editorAgainS: (shownAt - killedAt) / 1000,
      recoveryS: (recoveredAt - shownAt) / 1000,
    };
  }

  // One case per round (a whole table in one case outlasts any one case's time on a slow machine),
  // ROUNDS_AT_ONCE of them at a time.
  it.concurrent.for(KILL_TABLE)('loses at most the last 2 s of editing every $rhythmMs ms when the browser is killed $killAfterS s in (round $round)', { timeout: 150_000 }, async ({ rhythmMs, round, killAfterS }, { expect }) => {
    const row = await killRound(rhythmMs, round, killAfterS, expect);
    const load = os.loadavg().map((n) => n.toFixed(2)).join(' ');
    console.log(
      `${ENGINE}: seed ${KILL_SEED} | every ${rhythmMs} ms, round ${round} | SIGKILL ${row.killAtS.toFixed(2)} s into the editing ` +
        `(edits stopped ${row.stoppedBeforeKillMs} ms before) | last edit ${row.lastMade} at ${row.lastMadeAtS.toFixed(2)} s | recovered edit ${row.recovered}` +
        (row.recoveredAtS === null ? ` ("${row.recoveredName}")` : ` at ${row.recoveredAtS.toFixed(2)} s`) +
        ` | behind ${row.behindS.toFixed(3)} s | oldest lost edit ${row.oldestLostS.toFixed(2)} s before the kill` +
        ` | ${row.writes} writes, longest ${row.longestWriteMs} ms; longest edit-to-disk ${row.slowest.toDiskS.toFixed(2)} s ` +
        `(save began after ${row.slowest.beganAfterS.toFixed(2)} s, wrote ${row.slowest.writeMs} ms); under way at the kill: ${row.underWay} | ` +
        `editor again ${row.editorAgainS.toFixed(1)} s after the kill, recovered ${row.recoveryS.toFixed(1)} s later | load ${load}`,
    );
    expect(row.behindS, `seed ${KILL_SEED}: ${JSON.stringify(row)}`).toBeLessThanOrEqual(MOST_BEHIND_S);
    // And what is lost was made within 2 s of the kill, however the edits came (a page too busy to
    // keep its rhythm makes them late).
    expect(row.oldestLostS, `seed ${KILL_SEED}: ${JSON.stringify(row)}`).toBeLessThanOrEqual(MOST_BEHIND_S);
  });

  // These cases too run at once with the table's rounds, each on a page of its own.
  it.concurrent('keeps an edit made 0.8 s before the page is asked to save and then killed', async ({ expect }) => {
    const row = await run(expect, 0.8, async (page) => {
      const times = await stopEditing(page);
      await page.evaluate(() => (window as unknown as EditWindow).__VEXMOOR_SAVE_NOW__!());
      return times;
    });
    expect(row).toMatchObject({ lastMade: row.saved });
  });

  it.skipIf(ENGINE !== 'shell').concurrent('keeps every edit made before the shell gets SIGTERM 0.5 s after the last, and exits with 0', async ({ expect }) => {
    let code: number | null = null;
    // Editing stops 0.3 s after the first edit (on a busy machine later, after one edit more or
    // several), and SIGTERM comes 0.5 s after that: whatever was made by then is kept.
    const row = await run(expect, 0.3, async (page) => {
      const times = await stopEditing(page);
      await sleep(500);
      code = await page.shell!.stop();
      return times;
    });
    expect(row.lastMade).toBeGreaterThanOrEqual(1);
    expect({ ...row, code }).toMatchObject({ saved: row.lastMade, code: 0 });
  });

  it.concurrent.for([
    ['the page is closed', closeTab, true],
    // The shell never navigates its page away; WebKit drops the write a `pagehide` starts as the
    // document goes, so there the save on leaving is Chromium's only.
    ['the page navigates away', (page: AppPage) => page.goto('about:blank'), ENGINE === 'chromium'],
    // The shell waits for the page's save before it quits.
  ] as const)('keeps an edit made 0.8 s before %s (and the browser is killed 1 s later)', async ([, leave, runs], { expect, skip }) => {
    if (!runs) skip();
    const row = await run(expect, 0.8, async (page) => {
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
