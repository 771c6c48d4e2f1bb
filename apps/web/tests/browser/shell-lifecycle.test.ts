// Shell only: what the desktop shell does around its page — bringing it back after its web process
// ended, and letting it save before the shell quits. Headless Chromium has neither.
// Each case starts a shell of its own on a fresh profile and ends only the web processes of that shell;
// the three cases about web processes ending mostly wait (on the shell's growing waits before a reload,
// on a page to come back), so they run at once (each with the test's own \`expect\`, which knows its case).
import { describe, expect, it } from 'vitest';
import fs from 'node:fs';
import { ENGINE, installPageHelpers, openApp, readProject, waitForEditor, useBrowserAndServer } from './harness';
import { warmUpMediaModules } from '../fixtures/media-fixtures';

const sleep = (ms: number) => new Promise((resolve) => setTimeout(resolve, ms));
const count = (lines: string[], text: string) => lines.filter((line) => line.includes(text)).length;
/** The processor time a process has used (user and system), in seconds; 0 once it is gone. */
const processorSeconds = (pid: number): number => {
  try {
    const fields = fs.readFileSync(`/proc/${pid}/stat`, 'utf8').replace(/^.*\) /s, '').split(' ');
    return (Number(fields[11]) + Number(fields[12])) / 100;
  } catch {
    return 0;
  }
};

/** How many threads a process runs; 0 once it is gone. */
const threadsOf = (pid: number): number => {
  try {
    return fs.readdirSync(`/proc/${pid}/task`).length;
  } catch {
    return 0;
  }
};
/**
 * Whether a web process seen at `seenAt` may be killed as a page crashing at load would end it: a second
 * after it appeared, once it has run a little of its own (0.15 s of processor time) and started the
 * threads of its set-up (ten or more), so it is past the start-up hand-over with the shell, which WebKit
 * does not survive being cut short. On a busy machine a second can pass before a new process gets that
 * far, and its first 0.15 s can all go to loading its libraries, still on one thread.
 */
const pastStart = (pid: number, seenAt: number): boolean => Date.now() - seenAt > 1_000 && processorSeconds(pid) >= 0.15 && threadsOf(pid) >= 10;

describe.skipIf(ENGINE !== 'shell')('desktop shell around its page', () => {
  const env = useBrowserAndServer();

  /** The editor open on a project renamed and autosaved: the work a crash must not lose. */
  async function editedEditor() {
    const page = await env.browser.newPage();
    try {
      await installPageHelpers(page);
      await openApp(page, env.server, '#/editor');
      await waitForEditor(page);
      // The development server optimises the dependencies it meets first and then reloads the page: meet
      // them all before the edit.
      await warmUpMediaModules(page);
      await waitForEditor(page);
      await page.evaluate(async () => {
        const w = window as unknown as { __import(p: string): Promise<typeof import('@/state/project-store') & typeof import('@/state/app-services')> };
        const { projectStore } = await w.__import('/src/state/project-store.ts');
        const { listAutoSaves } = await w.__import('/src/state/app-services.ts');
        await projectStore.getState().renameProject('Edited Before The Crash');
        for (let i = 0; i < 100; i++) {
          const saves = await listAutoSaves();
          if (saves.some((s) => s.projectName === 'Edited Before The Crash')) break;
          await new Promise((r) => setTimeout(r, 200));
        }
      });
      expect(await readProject<{ name: string }>(page)).toMatchObject({ name: 'Edited Before The Crash' });
      expect(await page.evaluate(() => window.__VEXMOOR_RESTARTED_AFTER_CRASH__ ?? false)).toBe(false);
    } catch (error) {
      await page.close();
      throw error;
    }
    return page;
  }

  it.concurrent('reloads the page when its web process is killed during an edit; the page says so and offers the work', async ({ expect }) => {
    // Under load WebKit's web process now and then ends on its own while the editor starts; that is
    // not the case under test, so the set-up gets a second shell then (and says why).
    const page = await editedEditor().catch(async (error: unknown) => {
      if (!String(error).includes('web process ended during the call')) throw error;
      console.warn(`set-up lost its web process, starting again: ${String(error)}`);
      return editedEditor();
    });
    expect(page.shell!.killWebProcess()).toBeGreaterThan(0);
    await expect.poll(() => count(page.logs, '[Shell] reloading the page'), { timeout: 20_000 }).toBe(1);
    await page.waitForFunction(() => window.__VEXMOOR_RESTARTED_AFTER_CRASH__ === true, undefined, { timeout: 60_000 });
    const seen = async () =>
      page.evaluate(() => ({
        toast: [...document.querySelectorAll('[role="status"]')].some((n) => n.textContent?.includes('The editor restarted after a problem.')),
        offered: document.body.innerText.includes('Edited Before The Crash'),
      }));
    await expect
      .poll(seen, { timeout: 30_000 })
      .toEqual({ toast: true, offered: true })
      .catch((error: unknown) => {
        throw new Error(`${String(error)}\n${page.logs.slice(-40).join('\n')}`);
      });
    expect(page.logs.join('\n')).toMatch(/\[Shell\] web process ended \(reason 0: crashed\)/);

    // A later load of the same page is an ordinary one.
    await page.reload();
    expect(await page.evaluate(() => window.__VEXMOOR_RESTARTED_AFTER_CRASH__ ?? false)).toBe(false);
    await page.close();
  });

  it.concurrent('waits longer after each crash at load, then gives up with a page of its own that starts without restoring', async ({ expect }) => {
    const page = await env.browser.newPage();
    await page.goto(`${env.server.url}/tests/fixtures/blank.html`);
    // Every web process the page gets is killed soon after it appeared (while the page loads), as a
    // page crashing at load would end it (`pastStart`).
    const seen = new Map<number, number>();
    const until = Date.now() + 120_000;
    while (Date.now() < until && count(page.logs, 'not reloading it again') === 0) {
      for (const pid of page.shell!.webProcesses()) {
        if (!seen.has(pid)) seen.set(pid, Date.now());
        else if (pastStart(pid, seen.get(pid)!)) page.shell!.kill(pid);
      }
      await sleep(100);
    }
    const logs = () => page.logs.join('\n');
    expect(count(page.logs, 'not reloading it again'), logs()).toBe(1);
    // One line per crash; the waits grow: 1 s, 3 s, 10 s.
    expect(count(page.logs, '[Shell] web process ended'), logs()).toBe(4);
    const waits = page.logs.flatMap((line) => /\[Shell\] reloading the page in (\d+) ms/.exec(line)?.[1] ?? []);
    expect(waits).toEqual(['1000', '3000', '10000']);
    expect(page.shell!.running).toBe(true);

    const withLogs = (error: unknown) => {
      throw new Error(`${String(error)}\n${page.logs.slice(-30).join('\n')}`);
    };
    const gaveUp = () => page.evaluate(() => document.querySelector('[data-testid="page-gave-up"]')?.textContent ?? null).catch(() => null);
    await expect.poll(gaveUp, { timeout: 60_000 }).toMatch(/ended 3 times.*Start without restoring/s).catch(withLogs);
    await page.evaluate(() => (document.getElementById('start-without-restoring') as HTMLAnchorElement).click());
    await expect.poll(() => page.evaluate(() => location.search).catch(() => ''), { timeout: 60_000 }).toBe('?restore=0').catch(withLogs);
    expect(count(page.logs, '[Shell] reloading the page')).toBe(3);
    expect(page.shell!.running).toBe(true);
    await page.close();
  }, 300_000);

  // One shell through every state a user's window can be in when its web process ends; each end is
  // answered by the page coming back (offering the work) or by the shell's own give-up page. The
  // product promises an answer within 5 s; the times are logged, not asserted (the machine is shared).
  it.concurrent('answers every end of its web process, whatever it shows: the page again, or its own give-up page', async ({ expect }) => {
    const page = await editedEditor().catch(async (error: unknown) => {
      if (!String(error).includes('web process ended during the call')) throw error;
      console.warn(`set-up lost its web process, starting again: ${String(error)}`);
      return editedEditor();
    });
    const logs = () => page.logs.slice(-40).join('\n');
    type ImportWindow = Window & { __import(p: string): Promise<unknown>; __exportSteps?: number; __exportEnded?: string; __exportPhase?: string };
    const pageBack = () =>
      page
        .evaluate(() => ({
          restarted: window.__VEXMOOR_RESTARTED_AFTER_CRASH__ === true,
          shown: document.querySelector('[data-testid="editor-interface"]') !== null || document.body.innerText.includes('Recover Your Work'),
          restoring: new URLSearchParams(location.search).get('restore') !== '0',
        }))
        .then((seen) => seen.restarted && seen.shown && seen.restoring, () => false);
    const gaveUpShown = () => page.evaluate(() => document.querySelector('[data-testid="page-gave-up"] a#start-without-restoring') !== null).catch(() => false);
    const startExport = async () => {
      await page.evaluate(async () => {
        const w = window as unknown as ImportWindow;
        const { useProjectStore } = (await w.__import('/src/state/project-store.ts')) as typeof import('@/state/project-store');
        const { useEngineStore } = (await w.__import('/src/state/engine-store.ts')) as typeof import('@/state/engine-store');
        await useProjectStore.getState().addTrack('text');
        const track = useProjectStore.getState().project.timeline.tracks.find((t) => t.type === 'text')!.id;
        useProjectStore.getState().createTextClip(track, 0, 'Exporting', 120, {});
        // The engines start with the editor; the page may not have got that far.
        void useEngineStore.getState().initialize();
        while (!useEngineStore.getState().initialized) await new Promise((resolve) => setTimeout(resolve, 100));
        const engine = useEngineStore.getState().getExportEngine()!;
        const avc = await VideoEncoder.isConfigSupported({ codec: 'avc1.42001f', width: 640, height: 360 }).then((r) => r.supported === true, () => false);
        const settings = avc ? { format: 'mp4' as const, codec: 'h264' as const } : { format: 'webm' as const, codec: 'vp9' as const };
        const destination = { seek: async () => undefined, write: async () => undefined, close: async () => undefined, abort: async () => undefined };
        type Run = AsyncGenerator<unknown, { success: boolean }>;
        const steps = (engine as unknown as { exportVideo(p: unknown, s: unknown, d: unknown): Run }).exportVideo(
          useProjectStore.getState().project,
          { ...settings, width: 640, height: 360, frameRate: 30 },
          destination,
        );
        w.__exportSteps = 0;
        void (async () => {
          let step = await steps.next();
          for (; !step.done; step = await steps.next()) {
            w.__exportSteps!++;
            w.__exportPhase = (step.value as { phase?: string }).phase;
          }
          w.__exportEnded = `ended: ${JSON.stringify(step.value)}; clips then: ${useProjectStore.getState().project.timeline.tracks.map((t) => `${t.type} ${t.clips.length}`).join(', ')}`;
        })().catch((error: unknown) => (w.__exportEnded = String(error)));
      });
      const progress = () =>
        page.evaluate(() => {
          const w = window as unknown as ImportWindow;
          return { steps: w.__exportSteps ?? 0, phase: w.__exportPhase ?? null, ended: w.__exportEnded ?? 'running', since: Math.round(performance.now()) };
        });
      const until = Date.now() + 120_000;
      let seen = await progress();
      while (seen.steps < 3 && seen.ended === 'running' && Date.now() < until) [seen] = await Promise.all([progress(), sleep(200)]);
      expect(seen, `the export's first steps\n${logs()}`).toMatchObject({ ended: 'running' });
      expect(seen.steps, `the export's first steps\n${logs()}`).toBeGreaterThanOrEqual(3);
    };
    /** Kills every web process the page gets once it has run a little (see the case above), until the shell gives up. */
    const killAtEveryLoad = async (): Promise<number> => {
      const seen = new Map<number, number>();
      let lastKill = Date.now();
      for (const pid of page.shell!.webProcesses()) page.shell!.kill(pid);
      const until = Date.now() + 180_000;
      while (Date.now() < until && count(page.logs, 'not reloading it again') === 0) {
        for (const pid of page.shell!.webProcesses()) {
          if (!seen.has(pid)) seen.set(pid, Date.now());
          else if (pastStart(pid, seen.get(pid)!) && page.shell!.kill(pid)) lastKill = Date.now();
        }
        await sleep(100);
      }
      return lastKill;
    };

    type Answer = 'the page' | 'the give-up page';
    const states: { state: string; enter?: () => Promise<void>; end?: () => Promise<number>; answer: Answer; logged: string }[] = [
      { state: 'while editing', answer: 'the page', logged: '[Shell] reloading the page' },
      {
        state: 'with a dialog open',
        enter: async () => {
          await page.evaluate(async () => {
            const { useUIStore } = (await (window as unknown as ImportWindow).__import('/src/state/ui-store.ts')) as typeof import('@/state/ui-store');
            useUIStore.getState().openModal('scriptView');
          });
          await page.waitForFunction(() => [...document.querySelectorAll('[role="dialog"]')].some((d) => d.textContent?.includes('Export or import project as JSON')), undefined, { timeout: 60_000 });
        },
        answer: 'the page',
        logged: '[Shell] reloading the page',
      },
      { state: 'during an export', enter: startExport, answer: 'the page', logged: '[Shell] reloading the page' },
      { state: 'at every load, until it gives up', end: killAtEveryLoad, answer: 'the give-up page', logged: 'not reloading it again' },
      { state: 'under the give-up page', answer: 'the give-up page', logged: "the shell's own page ended; showing it again" },
      {
        state: 'after "Start without restoring"',
        enter: async () => {
          await page.evaluate(() => (document.getElementById('start-without-restoring') as HTMLAnchorElement).click());
          await page.waitForFunction(() => location.search === '?restore=0' && document.querySelector('[data-testid="editor-interface"]') !== null, undefined, { timeout: 120_000 });
        },
        answer: 'the page',
        logged: '[Shell] reloading the page',
      },
    ];
    const times: string[] = [];
    let answeredAt = 0;
    for (const { state, enter, end, answer, logged } of states) {
      await enter?.();
      // A page that ends within 15 s of its reload counts as ending at load: the states that are not
      // about that are entered later than that.
      if (!end && answer === 'the page') await sleep(Math.max(0, 16_000 - (Date.now() - answeredAt)));
      const before = count(page.logs, logged);
      let killedAt = Date.now();
      if (end) killedAt = await end();
      else expect(page.shell!.killWebProcess(), state).toBeGreaterThan(0);
      await expect.poll(() => count(page.logs, logged), { timeout: 60_000, message: `${state}: ${logs()}` }).toBe(before + 1);
      await expect.poll(answer === 'the page' ? pageBack : gaveUpShown, { timeout: 120_000, message: `${state}: ${logs()}` }).toBe(true);
      answeredAt = Date.now();
      times.push(`${state}: ${answer} after ${((answeredAt - killedAt) / 1000).toFixed(1)} s${end ? ' (from the last of the kills)' : ''}`);
      expect(page.shell!.running, state).toBe(true);
    }
    // Brought back from the start without restoring, the page offers the work again: the newest save, or
    // among the older ones (the export's edit made a save of its own when the page kept it).
    const offersWork = () =>
      page.evaluate(() => {
        const olderSaves = [...document.querySelectorAll<HTMLButtonElement>('button[aria-expanded="false"]')].find((b) => / older saves? available/.test(b.textContent ?? ''));
        olderSaves?.click();
        return document.body.innerText.includes('Edited Before The Crash');
      });
    await expect.poll(offersWork, { timeout: 60_000 }).toBe(true);
    console.log(`[web process ends answered]\n${times.join('\n')}`);
    await page.close();
  }, 900_000);

  // The page's own save function is stubbed here: the shell's part is to call it and wait (bounded).
  it.each([
    { name: 'waits for the page to save before it quits on SIGTERM', save: 'finishes', logged: '[SaveNow] saved' },
    { name: 'quits after about 3 s when the save does not finish', save: 'hangs', logged: 'did not finish saving' },
  ])('$name', async ({ save, logged }) => {
    const page = await env.browser.newPage();
    await page.goto(`${env.server.url}/tests/fixtures/blank.html`);
    await page.evaluate((mode) => {
      (window as unknown as { __VEXMOOR_SAVE_NOW__: () => Promise<void> }).__VEXMOOR_SAVE_NOW__ = () =>
        mode === 'hangs'
          ? new Promise<void>((resolve) => ((window as unknown as { held: unknown }).held = resolve))
          : new Promise<void>((resolve) => setTimeout(() => (console.log('[SaveNow] saved'), resolve()), 800));
    }, save);
    const code = await page.shell!.stop(15_000);
    expect(code, page.logs.join('\n')).toBe(0);
    expect(page.logs.join('\n')).toContain(logged);
    await page.close();
  });
});
