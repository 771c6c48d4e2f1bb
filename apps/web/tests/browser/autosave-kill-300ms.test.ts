// Kill rounds at an edit every 300 ms, run by bench/soak.sh (skipped in the normal suites; set
// VEXMOOR_KILL_300MS=1): the page renames the project every 300 ms and the browser (or the shell) gets
// SIGKILL at a moment drawn at random within VEXMOOR_KILL_SPAN_S (10) s of editing; started again on
// the same profile, the work lost — how long before the kill the oldest edit the recovered project
// lacks was made — is at most 0.25 s. How long after the page started loading the app offers the
// recovery (the aim: 2 s) is printed with each round and summed up at the end, not asserted (a time
// on a shared machine; and the page comes from the development server, module by module, slower to
// start than the built front end users get). VEXMOOR_KILL_ROUNDS (10) rounds; the seed is printed, VEXMOOR_KILL_SEED draws the
// same moments again. Each round prints the load average: the figures mean most at the machine's
// load of the moment (the bench is meant for a machine at least twice as busy as it has cores).
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { ENGINE, SHELL_DRIVER, startViteServer, waitForEditor, type AppPage, type RunningServer } from './harness';
import { openKillablePage, type KillablePage } from './killable-browser';
import { seededRandom } from './seeded-random';

const RHYTHM_MS = 300;
const ROUNDS = Number(process.env.VEXMOOR_KILL_ROUNDS ?? 10);
const SPAN_S = Number(process.env.VEXMOOR_KILL_SPAN_S ?? 10);
/** The most work a kill may cost. */
const MOST_LOST_S = 0.25;

const SEED = process.env.VEXMOOR_KILL_SEED ? Number(process.env.VEXMOOR_KILL_SEED) >>> 0 : Math.floor(Math.random() * 2 ** 32);
const TABLE = (() => {
  const random = seededRandom(SEED);
  return Array.from({ length: ROUNDS }, (_, i) => ({ round: i + 1, killAfterS: Math.round((0.3 + random() * (SPAN_S - 0.3)) * 100) / 100 }));
})();

type KillWindow = Window & {
  __import(p: string): Promise<unknown>;
  __editTimes?: Record<number, number>;
  __stopEditing?: () => void;
  __saves?: { edit: number; began: number; done?: number }[];
  __VEXMOOR_SAVE_NOW__?: () => Promise<void>;
};
const sleep = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));
const load = () => os.loadavg().map((n) => n.toFixed(1)).join(' ');

async function allowImports(page: AppPage): Promise<void> {
  await page.addInitScript('window.__import = (path) => import(path);');
}

/**
 * Names the project "edit 0 of <tag>", waits until that is on disk, then renames it every 300 ms
 * ("edit n of <tag>"), each edit's wall time recorded; the page also notes each autosave's start and
 * end (observing the service's write). Gives edit 0's time.
 */
async function startRhythm(page: AppPage, tag: string): Promise<number> {
  return page.evaluate(
    async ({ every, tag }) => {
      const w = window as unknown as KillWindow;
      const { useProjectStore } = (await w.__import('/src/state/project-store.ts')) as typeof import('@/state/project-store');
      const { autoSaveService } = (await w.__import('/src/project/storage/auto-save.ts')) as typeof import('@/project/storage/auto-save');
      const { listAutoSaves } = (await w.__import('/src/state/app-services.ts')) as typeof import('@/state/app-services');
      const saves: NonNullable<KillWindow['__saves']> = (w.__saves = []);
      const service = autoSaveService as unknown as { save: (project: { name: string }) => Promise<void> };
      const write = service.save.bind(autoSaveService);
      service.save = async (project) => {
        const match = /^edit (\d+) of (\S+)$/.exec(project.name);
        const watched: (typeof saves)[number] = { edit: match && match[2] === tag ? Number(match[1]) : -1, began: Date.now() };
        saves.push(watched);
        await write(project);
        watched.done = Date.now();
      };
      const name = (n: number) => `edit ${n} of ${tag}`;
      const times: Record<number, number> = (w.__editTimes = {});
      await useProjectStore.getState().renameProject(name(0));
      for (const end = Date.now() + 60_000; ; ) {
        await w.__VEXMOOR_SAVE_NOW__!();
        const [newest] = await listAutoSaves();
        if (newest?.projectName === name(0)) break;
        if (Date.now() > end) throw new Error(`edit 0 was not saved within 60 s (newest save: ${newest?.projectName ?? 'none'})`);
        await new Promise((resolve) => requestAnimationFrame(resolve));
      }
      times[0] = Date.now();
      let n = 0;
      const timer = setInterval(() => {
        n += 1;
        times[n] = Date.now();
        void useProjectStore.getState().renameProject(name(n));
      }, every);
      w.__stopEditing = () => clearInterval(timer);
      return times[0]!;
    },
    { every: RHYTHM_MS, tag },
  );
}

describe.skipIf(!process.env.VEXMOOR_KILL_300MS || (ENGINE === 'shell' && SHELL_DRIVER === 'webdriver'))(`autosave in ${ENGINE} killed while editing every 300 ms`, () => {
  let server: RunningServer;
  const profiles: string[] = [];
  let going: { profile: string; open: KillablePage } | null = null;
  let attempts = 0;
  const offeredAfter: number[] = [];
  const lost: number[] = [];

  const freshProfile = () => {
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'vexmoor-kill300-'));
    profiles.push(dir);
    return dir;
  };

  async function openEditor(page: AppPage): Promise<void> {
    await allowImports(page);
    await page.goto(`${server.url}/#/editor`);
    await waitForEditor(page);
  }

  beforeAll(async () => {
    server = await startViteServer();
    // The development server optimises the dependencies the app meets first and then reloads the
    // page: let that happen before any timed round.
    const profile = freshProfile();
    const warm = await openKillablePage(profile);
    await openEditor(warm.page);
    await sleep(2_000);
    await waitForEditor(warm.page);
    going = { profile, open: warm };
  });
  afterAll(async () => {
    const sorted = (list: number[]) => [...list].sort((a, b) => a - b);
    const median = (list: number[]) => sorted(list)[Math.floor(list.length / 2)] ?? NaN;
    console.log(
      `[kill rounds at 300 ms] ${ENGINE}: seed ${SEED} | ${lost.length} rounds | work lost: median ${median(lost).toFixed(3)} s, most ${Math.max(...lost).toFixed(3)} s` +
        ` | recovery offered after the page started: median ${median(offeredAfter).toFixed(2)} s, longest ${Math.max(...offeredAfter).toFixed(2)} s, ${offeredAfter.filter((s) => s <= 2).length} of ${offeredAfter.length} within 2 s | load ${load()}`,
    );
    await going?.open.kill();
    await server?.close();
    for (const dir of profiles) fs.rmSync(dir, { recursive: true, force: true });
  });

  it.each(TABLE)('loses at most 0.25 s of editing every 300 ms, killed $killAfterS s in (round $round)', async ({ round, killAfterS }) => {
    const tag = `300ms-${round}-${++attempts}`;
    let current = going;
    going = null;
    if (!current) {
      const profile = freshProfile();
      const open = await openKillablePage(profile);
      await openEditor(open.page);
      current = { profile, open };
    }
    let stopped: { times: Record<number, number>; saves: NonNullable<KillWindow['__saves']> };
    let killedAt = 0;
    try {
      const startedAt = await startRhythm(current.open.page, tag);
      await sleep(startedAt + killAfterS * 1000 - Date.now());
      // The edits stop in the same turn as their times are read; the saves under way go on until the kill.
      stopped = await current.open.page.evaluate(() => {
        const w = window as unknown as KillWindow;
        w.__stopEditing?.();
        return { times: w.__editTimes ?? {}, saves: w.__saves ?? [] };
      });
    } finally {
      killedAt = Date.now();
      await current.open.kill();
    }
    // Started again on the profile: how soon after the page began loading the recovery is offered.
    const second = await openKillablePage(current.profile);
    let offeredS = Infinity;
    let recovered = -1;
    let recoveredName = '';
    try {
      await allowImports(second.page);
      await second.page.goto(`${server.url}/#/editor`);
      const offered = await second.page.evaluate(async () => {
        for (;;) {
          if (document.body?.innerText.includes('Recover Your Work')) return performance.now();
          await new Promise((resolve) => setTimeout(resolve, 10));
        }
      });
      offeredS = offered / 1000;
      await second.page.evaluate(() => {
        const button = [...document.querySelectorAll('button')].find((b) => b.textContent?.trim() === 'Recover Project');
        if (!button) throw new Error('no "Recover Project" button');
        button.click();
      });
      await second.page.waitForFunction(() => !document.body.innerText.includes('Recover Your Work'), undefined, { timeout: 60_000 });
      recoveredName = await second.page.evaluate(async () => {
        const { useProjectStore } = (await (window as unknown as KillWindow).__import('/src/state/project-store.ts')) as typeof import('@/state/project-store');
        return useProjectStore.getState().project.name;
      });
      const match = /^edit (\d+) of (\S+)$/.exec(recoveredName);
      recovered = match && match[2] === tag ? Number(match[1]) : -1;
      expect(second.page.logs.filter((line) => line.startsWith('pageerror'))).toEqual([]);
    } catch (error) {
      await second.kill();
      throw error;
    }
    going = { profile: current.profile, open: second };

    const times = new Map(Object.entries(stopped.times).map(([n, at]) => [Number(n), at]));
    const lastMade = Math.max(...times.keys());
    const lostS = recovered >= lastMade ? 0 : (killedAt - times.get(Math.max(recovered + 1, 1))!) / 1000;
    const written = stopped.saves.filter((s) => s.done !== undefined && s.edit > 0);
    // The longest an edit waited until a save holding it was on disk.
    let toDisk = 0;
    let covered = 0;
    for (const save of written) {
      if (save.edit <= covered) continue;
      toDisk = Math.max(toDisk, (save.done! - times.get(covered + 1)!) / 1000);
      covered = save.edit;
    }
    console.log(
      `${ENGINE}: seed ${SEED} | round ${round} | SIGKILL ${((killedAt - times.get(0)!) / 1000).toFixed(2)} s in | last edit ${lastMade} | recovered edit ${recovered}` +
        `${recovered < 0 ? ` ("${recoveredName}")` : ''} | lost ${lostS.toFixed(3)} s | ${written.length} writes, longest ${Math.max(0, ...written.map((s) => s.done! - s.began))} ms, ` +
        `longest edit-to-disk ${toDisk.toFixed(3)} s | recovery offered ${offeredS.toFixed(2)} s after the page started | load ${load()}`,
    );
    offeredAfter.push(offeredS);
    lost.push(lostS);
    expect(recovered, `seed ${SEED}: recovered "${recoveredName}"`).toBeGreaterThanOrEqual(0);
    expect(lostS, `seed ${SEED}: the work lost`).toBeLessThanOrEqual(MOST_LOST_S);
  }, 240_000);
});
