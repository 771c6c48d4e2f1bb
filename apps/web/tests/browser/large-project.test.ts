// A project of 10,000 clips opened in the running app, through the Project JSON dialog and through the
// project manager's file chooser: while the file is read and checked no task of the page's main thread
// runs as long as ten parses of the whole file in one go (measured in the same page in the same run:
// about 170 ms on an idle desktop), the dialog says it is checking, and a click made meanwhile is
// answered while it still checks; opening the checked project (the store's publication, the editor's
// drawing of it, the lanes' first clips) runs no such task either. A task is measured by the time the main
// thread spent running it (Chromium's trace); on a busy machine a task's wall-clock length (what the
// long-task observer reports, printed beside it) also counts the time the thread waited for a core.
// Chromium only: the trace, the long-task observer and Playwright's file input are Chromium's.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Browser, Page } from 'playwright-core';
import { sampleProject } from '../fixtures/project-files';
import { ENGINE, collectLogs, launchChromium, newLocalContext, startViteServer, type RunningServer } from './harness';

const CLIPS = 10_000;
const TRACKS = 10;

/** The sample project with CLIPS clips of 2 s each on TRACKS video tracks, end to end. */
function largeProjectText(): string {
  const project = sampleProject('Ten thousand cuts') as { timeline: { tracks: Record<string, unknown>[]; duration: number }; mediaLibrary: { items: { metadata: { duration: number } }[] } };
  project.mediaLibrary.items[0]!.metadata.duration = 3600;
  const template = (project.timeline.tracks[0]!.clips as Record<string, unknown>[])[0]!;
  const perTrack = CLIPS / TRACKS;
  const tracks = Array.from({ length: TRACKS }, (_, t) => ({
    ...project.timeline.tracks[0],
    id: `track-v${t}`,
    name: `Video ${t + 1}`,
    clips: Array.from({ length: perTrack }, (_, c) => ({ ...template, id: `clip-${t}-${c}`, trackId: `track-v${t}`, startTime: c * 2, duration: 2, inPoint: 0, outPoint: 2 })),
  }));
  project.timeline.tracks = [...tracks, project.timeline.tracks[1]!];
  project.timeline.duration = perTrack * 2;
  return JSON.stringify({ version: '1.0.0', project });
}

/** The main thread's tasks traced between `start` and the end of `during`, longest first: [time running, wall-clock length] in ms. */
async function tracedTasks(browser: Browser, page: Page, folder: string, during: () => Promise<void>): Promise<[number, number][]> {
  const file = path.join(folder, `trace-${Date.now()}.json`);
  await browser.startTracing(page, { path: file, categories: ['toplevel', 'devtools.timeline', 'disabled-by-default-devtools.timeline'] });
  try {
    await during();
  } finally {
    await browser.stopTracing();
  }
  type TraceEvent = { name: string; ph: string; pid: number; tid: number; dur?: number; tdur?: number; args?: { name?: string } };
  const events = (JSON.parse(fs.readFileSync(file, 'utf8')) as { traceEvents: TraceEvent[] }).traceEvents;
  const tasksOf = (thread: TraceEvent) => events.filter((e) => e.pid === thread.pid && e.tid === thread.tid && e.ph === 'X' && e.name === 'RunTask');
  // The page's main thread: the renderer main thread that ran the most tasks (other renderers stay idle).
  const mains = events.filter((e) => e.ph === 'M' && e.name === 'thread_name' && e.args?.name === 'CrRendererMain');
  const main = mains.map((thread) => tasksOf(thread)).sort((a, b) => b.length - a.length)[0] ?? [];
  return main
    .map((task): [number, number] => [Math.round((task.tdur ?? task.dur ?? 0) / 1000), Math.round((task.dur ?? 0) / 1000)])
    .sort((a, b) => b[0] - a[0]);
}

type PageWindow = Window & {
  __import: (path: string) => Promise<typeof import('@/state/project-store') & typeof import('@/state/ui-store') & typeof import('@/project/storage/project-manager')>;
  __longTasks: number[];
  __clicks: number[];
};

describe.skipIf(ENGINE === 'shell')('a 10,000-clip project', () => {
  let browser: Browser;
  let server: RunningServer;
  beforeAll(async () => {
    [browser, server] = await Promise.all([launchChromium(), startViteServer()]);
  });
  afterAll(async () => {
    await browser?.close();
    await server?.close();
  });

  it('is read and checked with no long task, in the dialog and by the project manager, answers a click meanwhile and opens', async () => {
    const context = await newLocalContext(browser);
    await context.addInitScript('window.__import = (path) => import(path);');
    const page = await context.newPage();
    const logs = collectLogs(page);
    await page.goto(`${server.url}/#/editor`);
    await page.getByTestId('editor-interface').waitFor({ timeout: 60_000 });
    await page.getByTestId('splash-screen').waitFor({ state: 'detached', timeout: 30_000 });
    await page.evaluate(async () => (await (window as unknown as PageWindow).__import('/src/state/ui-store.ts')).useUIStore.getState().openModal('scriptView'));
    await page.getByRole('tab', { name: 'Import' }).click();
    await page.evaluate(() => {
      const w = window as unknown as PageWindow;
      w.__longTasks = [];
      w.__clicks = [];
      new PerformanceObserver((list) => {
        for (const entry of list.getEntries()) w.__longTasks.push(Math.round(entry.duration));
      }).observe({ type: 'longtask' });
      w.__longTasks.length = 0;
      document.addEventListener('pointerdown', () => w.__clicks.push(performance.now()), true);
    });

    // From a file on disk: the browser reads it itself (a buffer would be decoded in the page first).
    const text = largeProjectText();
    const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'vexmoor-large-project-'));
    const file = path.join(folder, 'large.json');
    fs.writeFileSync(file, text);
    let answered = { clicks: [] as number[], stillReading: false };
    let clickedAt = 0;
    const checking = await tracedTasks(browser, page, folder, async () => {
      await page.getByTestId('project-json-file-input').setInputFiles(file);
      // While the file is read and checked, the dialog says how far it has come; a click is answered then.
      await page.getByTestId('project-json-progress').waitFor({ timeout: 60_000 });
      // Inside the dialog (a click outside would close it).
      const target = await page.getByText('Export or import project as JSON').boundingBox();
      clickedAt = await page.evaluate(() => performance.now());
      await page.mouse.click(target!.x + 5, target!.y + target!.height / 2);
      answered = await page.evaluate(() => ({
        clicks: (window as unknown as PageWindow).__clicks,
        stillReading: document.querySelector('[data-testid="project-json-progress"]') !== null,
      }));
      await page.getByText('Valid project JSON — ready to import').waitFor({ timeout: 120_000 });
    });
    const checkingObserved = await page.evaluate(() => (window as unknown as PageWindow).__longTasks.splice(0));

    // Clicked from inside the page: a locator's search of the page would be a task of the harness's own
    // on the page's main thread, traced with the opening's.
    await page.getByTestId('project-json-import').waitFor();
    const opening = await tracedTasks(browser, page, folder, async () => {
      await page.evaluate(() => (document.querySelector('[data-testid="project-json-import"]') as HTMLButtonElement).click());
      await expect
        .poll(
          () =>
            page.evaluate(async () => {
              const { project } = (await (window as unknown as PageWindow).__import('/src/state/project-store.ts')).useProjectStore.getState();
              return project.name === 'Ten thousand cuts' ? project.timeline.tracks.reduce((n, t) => n + t.clips.length, 0) : 0;
            }),
          { timeout: 120_000 },
        )
        .toBe(CLIPS);
      // The dialog has gone and the editor has drawn the opened project: every lane shows its first clip.
      await page.waitForFunction(
        (tracks) =>
          document.querySelector('[data-testid="project-json-opening"]') === null &&
          Array.from({ length: tracks }, (_, t) => t).every((t) => document.querySelector(`[data-testid="clip-clip-${t}-0"]`) !== null),
        TRACKS,
        { timeout: 120_000 },
      );
    });
    const openingObserved = await page.evaluate(() => (window as unknown as PageWindow).__longTasks.splice(0));

    // The same file through the project manager's file chooser: read and checked, every clip there.
    let managed: { clips: number; failures: string[] } = { clips: 0, failures: [] };
    const managing = await tracedTasks(browser, page, folder, async () => {
      const chooser = page.waitForEvent('filechooser');
      const opened = page.evaluate(async () => {
        const modules = await (window as unknown as PageWindow).__import('/src/project/storage/project-manager.ts');
        const failures: string[] = [];
        modules.projectManager.on('openFailed', ({ message }) => failures.push(message));
        const project = await modules.projectManager.openProjectViaInput();
        return { clips: project?.timeline.tracks.reduce((n, t) => n + t.clips.length, 0) ?? 0, failures };
      });
      await (await chooser).setFiles(file);
      managed = await opened;
    });
    const managingObserved = await page.evaluate(() => (window as unknown as PageWindow).__longTasks.splice(0));

    // The yardstick: the same text parsed in one go, each time in one task of the same page in the
    // same run (the median of three). The main thread's speed, the machine's and what else keeps its
    // cores busy, scales it as it scales the tasks above; on an idle desktop it takes about 17 ms.
    await page.evaluate((t) => void ((window as unknown as { __text: string }).__text = t), text);
    const reference = await tracedTasks(browser, page, folder, async () => {
      for (let i = 0; i < 3; i++) {
        await page.evaluate(() => {
          const w = window as unknown as { __text: string; __parsed: unknown };
          w.__parsed = JSON.parse(w.__text);
        });
      }
    });
    await page.evaluate(() => {
      const w = window as unknown as { __text: string; __parsed: unknown };
      w.__text = '';
      w.__parsed = null;
    });
    const oneGo = reference[1]![0];

    const longest = (tasks: [number, number][]) => JSON.stringify(tasks.slice(0, 5));
    console.log(
      `[large project] ${text.length} characters; main-thread tasks [ms running, ms wall-clock], longest first: ` +
        `checking in the dialog ${longest(checking)}, through the project manager ${longest(managing)}, opening ${longest(opening)}; ` +
        `long-task observer (ms): ${JSON.stringify(checkingObserved)}, ${JSON.stringify(managingObserved)}, ${JSON.stringify(openingObserved)}; ` +
        `reading the text in one task: ${longest(reference)}`,
    );
    expect(answered.clicks.filter((t) => t >= clickedAt), logs.slice(-20).join('\n')).toHaveLength(1);
    expect(answered.stillReading).toBe(true);
    expect(managed).toEqual({ clips: CLIPS, failures: [] });
    // No task runs as long as ten parses of the whole text (about 170 ms on an idle desktop).
    const bound = 10 * Math.max(oneGo, 1);
    expect(checking[0]![0], `yardstick ${oneGo} ms`).toBeLessThan(bound);
    expect(managing[0]![0], `yardstick ${oneGo} ms`).toBeLessThan(bound);
    expect(opening[0]![0], `yardstick ${oneGo} ms`).toBeLessThan(bound);
    await context.close();
    fs.rmSync(folder, { recursive: true, force: true });
  }, 400_000);
});
