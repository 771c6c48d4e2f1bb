// Project files opened in the running app, through the project JSON dialog and the project manager:
// each refused with a message naming the field, or opened complete; after each, and after a stored
// save that does not read as a project, the app still starts. The file cases are Chromium's only: they
// pick files through Playwright's file chooser. The stored-save case runs in both engines.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Browser, BrowserContext, Page } from 'playwright-core';
import { PROJECT_FILE_CASES, sampleProject } from '../fixtures/project-files';
import { ENGINE, SHELL_DRIVER, collectLogs, launchChromium, newLocalContext, startViteServer, useBrowserAndServer, waitForEditor, type AppPage, type RunningServer } from './harness';
import { handFiles } from './page-ready';
import { declineRecoveryOffer } from './recovery-offer';
import { caseLaps } from './case-laps';

type AppWindow = Window & {
  __import: (path: string) => Promise<
    typeof import('@/state/project-store') &
      typeof import('@/state/ui-store') &
      typeof import('@/project/storage/project-manager')
  >;
  __VEXMOOR_SAVE_NOW__: () => Promise<void>;
};

const MiB = 1024 * 1024;
/** The sample project's file, split where the oversized field goes. */
const fileAround = (edit: (project: Record<string, unknown>) => void): [string, string] => {
  const project = sampleProject();
  edit(project);
  const text = JSON.stringify({ version: '1.0.0', project });
  const at = text.indexOf('@@BIG@@');
  return [text.slice(0, at), text.slice(at + '@@BIG@@'.length)];
};

/** Files too large in one field or as a whole: each refused by the project JSON dialog with its message. */
const OVERSIZED_FILES: { name: string; around: [string, string] | null; mebibytes: number; error: string }[] = [
  { name: 'a project name of 100 MB', around: fileAround((p) => (p.name = '@@BIG@@')), mebibytes: 100, error: 'The project name is 104,857,600 characters; at most 1,000 are allowed' },
  {
    name: 'a caption of 100 MB',
    around: fileAround((p) => ((p.textClips as { text: string }[])[0]!.text = '@@BIG@@')),
    mebibytes: 100,
    error: 'project.textClips[0].text is 104,857,600 characters; at most 100,000 are allowed',
  },
  { name: 'a file of 1 GB', around: null, mebibytes: 1024, error: 'The file is 1,073,741,824 bytes; at most 268,435,456 are allowed for a project file' },
];

describe.skipIf(ENGINE === 'shell')('project files in the running app', () => {
  let browser: Browser;
  let server: RunningServer;
  /**
   * The app as the case before left it: started again over what that case opened and saved. The next
   * case goes on there as a user who declines the offer of that work does; after a case that failed,
   * the next starts on a fresh profile.
   */
  let left: { context: BrowserContext; page: Page; logs: string[]; checked: number } | undefined;
  beforeAll(async () => {
    [browser, server] = await Promise.all([launchChromium(), startViteServer()]);
  });
  afterAll(async () => {
    await left?.context.close();
    await browser?.close();
    await server?.close();
  });

  async function start(page: Page, hash = '#/editor'): Promise<void> {
    await page.goto(`${server.url}/${hash}`);
    await page.getByTestId('editor-interface').waitFor({ timeout: 60_000 });
    await page.getByTestId('splash-screen').waitFor({ state: 'detached', timeout: 60_000 });
  }

  const currentName = (page: Page) =>
    page.evaluate(async () => (await (window as unknown as AppWindow).__import('/src/state/project-store.ts')).useProjectStore.getState().project.name);

  /** The app on a fresh profile, started on the editor. */
  async function freshApp(): Promise<{ context: BrowserContext; page: Page; logs: string[]; checked: number }> {
    const context = await newLocalContext(browser);
    await context.addInitScript('window.__import = (path) => import(path);');
    const page = await context.newPage();
    const logs = collectLogs(page);
    await start(page);
    return { context, page, logs, checked: 0 };
  }

  // A case goes on in the app the case before started again (or starts it on a fresh profile) and
  // starts it again over what it opened: 6 s at rest, past a minute on a machine loaded many times
  // over its cores; the case's bound only ends one that never gets there.
  it.each(PROJECT_FILE_CASES)('$name', async ({ name, fileName, text, error }) => {
    const laps = caseLaps(`project file: ${name}`);
    const app = left ?? (await freshApp());
    left = undefined;
    laps.lap('app');
    const { context, page } = app;
    // What the page logged since the case before looked is this case's.
    const logs = { filter: (keep: (line: string) => boolean) => app.logs.slice(app.checked).filter(keep) };
    try {
      // The app started again over the case before's save offers it: declined, as a user starting on other work does.
      await declineRecoveryOffer(page);
      laps.lap('declined');
      const before = await currentName(page);
      const file = { name: fileName, mimeType: fileName.endsWith('.vxmr') ? '' : 'application/json', buffer: Buffer.from(text) };

      // The project JSON dialog.
      await page.evaluate(async () => (await (window as unknown as AppWindow).__import('/src/state/ui-store.ts')).useUIStore.getState().openModal('scriptView'));
      await page.getByRole('tab', { name: 'Import' }).click();
      await page.getByTestId('project-json-file-input').setInputFiles(file);
      const importButton = page.getByRole('button', { name: 'Import Project' });
      if (error) {
        await page.getByTestId('project-json-validation').getByText(error).waitFor();
        expect(await page.getByTestId('project-json-validation').getByText(/^Invalid JSON/).count()).toBe(0);
        expect(await importButton.isDisabled()).toBe(true);
        await page.keyboard.press('Escape');
        expect(await currentName(page)).toBe(before);
      } else {
        await page.getByText('Valid project JSON — ready to import').waitFor();
        await importButton.click();
        await expect.poll(() => currentName(page)).toMatch(/ cut$/);
      }

      laps.lap('dialog');
      // The project manager's file chooser.
      const chooser = page.waitForEvent('filechooser', { timeout: 60_000 });
      const opened = page.evaluate(async () => {
        const modules = await (window as unknown as AppWindow).__import('/src/project/storage/project-manager.ts');
        const failures: string[] = [];
        modules.projectManager.on('openFailed', ({ message }) => failures.push(message));
        const project = await modules.projectManager.openProjectViaInput();
        return { name: project?.name ?? null, clips: project?.timeline.tracks.map((t) => t.clips.length) ?? null, failures };
      });
      // Should the chooser not come, the case fails on it; the call still waiting ends with the context.
      opened.catch(() => undefined);
      await (await chooser).setFiles(file);
      const result = await opened;
      if (error) {
        expect(result.name).toBeNull();
        expect(result.failures.join('\n')).toMatch(error);
      } else {
        expect(result).toMatchObject({ name: expect.stringMatching(/ cut$/), clips: [1, 0], failures: [] });
      }

      laps.lap('chooser');
      // Whatever was opened is saved, and the app starts again over it.
      await page.evaluate(() => (window as unknown as AppWindow).__VEXMOOR_SAVE_NOW__());
      await page.reload();
      await page.getByTestId('splash-screen').waitFor({ state: 'detached', timeout: 60_000 });
      await page.getByTestId('editor-interface').waitFor({ timeout: 60_000 });
      laps.lap('reload');
      laps.done();
      expect(logs.filter((line) => line.startsWith('pageerror'))).toEqual([]);
    } catch (error) {
      await context.close();
      throw error;
    }
    left = { ...app, checked: app.logs.length };
  }, 300_000);
});

// Both engines (the shell on its real profile, through its control socket). Each case has a page of
// its own (a fresh profile, with storage of its own) and mostly waits on that page, so they run at once,
// each with the test's own \`expect\`, which knows its case.
describe.skipIf(ENGINE === 'shell' && SHELL_DRIVER === 'webdriver')(`stored saves in ${ENGINE}`, () => {
  const env = useBrowserAndServer();

  /** Clicks the first button whose text is `name`; false when there is none. */
  const clickButton = (page: AppPage, name: string) =>
    page.evaluate((text) => {
      const button = [...document.querySelectorAll('button')].find((node) => node.textContent?.trim() === text);
      button?.click();
      return button !== undefined;
    }, name);

  const currentName = (page: AppPage) =>
    page.evaluate(async () => (await (window as unknown as AppWindow).__import('/src/state/project-store.ts')).useProjectStore.getState().project.name);

  // The big files are made in the page from parts that repeat one mebibyte, so no copy of them is
  // held anywhere; the dialog looks at a file's size before it reads its text.
  it.concurrent('refuses a file with an oversized field, or one too large as a whole, naming it, and leaves the open project as it was', async ({ expect }) => {
    const page = await env.browser.newPage();
    await page.addInitScript('window.__import = (path) => import(path);');
    await page.goto(`${env.server.url}/#/editor`);
    await waitForEditor(page);
    const before = await currentName(page);
    const times: string[] = [];
    for (const { name, around, mebibytes, error } of OVERSIZED_FILES) {
      await page.evaluate(async () => (await (window as unknown as AppWindow).__import('/src/state/ui-store.ts')).useUIStore.getState().openModal('scriptView'));
      // The tab changes on a press of the main button, as a pointer gives it.
      await page.waitForFunction(() => {
        const tab = [...document.querySelectorAll('[role="tab"]')].find((node) => node.textContent?.trim() === 'Import');
        tab?.dispatchEvent(new MouseEvent('mousedown', { bubbles: true, button: 0 }));
        return tab !== undefined;
      }, undefined, { timeout: 30_000 });
      const started = Date.now();
      await page.evaluate(
        ({ around, mebibytes, MiB }) => {
          const one = new Blob(['x'.repeat(MiB)]);
          const big = new Blob(Array.from({ length: mebibytes }, () => one));
          (window as unknown as { __oversized: File[] }).__oversized = [new File(around ? [around[0], big, around[1]] : [big], 'oversized.json', { type: 'application/json' })];
        },
        { around, mebibytes, MiB },
      );
      await handFiles(page, '[data-testid="project-json-file-input"]', { fromWindow: '__oversized' });
      const shown = () => page.evaluate(() => document.querySelector('[data-testid="project-json-validation"]')?.textContent ?? '');
      await expect.poll(shown, { timeout: 120_000, message: name }).toContain(error);
      times.push(`${name}: refused after ${((Date.now() - started) / 1000).toFixed(1)} s`);
      expect(await shown(), name).not.toContain('ready to import');
      expect(await page.evaluate(() => document.querySelector<HTMLButtonElement>('[data-testid="project-json-import"]')?.disabled), name).toBe(true);
      await page.evaluate(async () => (await (window as unknown as AppWindow).__import('/src/state/ui-store.ts')).useUIStore.getState().closeModal());
      await page.waitForFunction(() => document.querySelector('[data-testid="project-json-file-input"]') === null, undefined, { timeout: 30_000 });
      expect(await currentName(page), name).toBe(before);
    }
    console.log(`[oversized files in ${ENGINE}]\n${times.join('\n')}`);
    expect(page.logs.filter((line) => line.startsWith('pageerror'))).toEqual([]);
    await page.close();
  }, 600_000);

  it.concurrent('starts to a usable editor over a stored save of 100 MB, sets it aside unparsed, says so, and offers the readable saves', async ({ expect }) => {
    const page = await env.browser.newPage();
    await page.addInitScript('window.__import = (path) => import(path);');
    // For comparison: how long the page takes to start on this machine now, without the large save.
    const plainStart = Date.now();
    await page.goto(`${env.server.url}/#/editor`);
    await waitForEditor(page);
    const plain = (Date.now() - plainStart) / 1000;
    await page.evaluate(async (MiB) => {
      const { useProjectStore } = await (window as unknown as AppWindow).__import('/src/state/project-store.ts');
      await useProjectStore.getState().renameProject('Readable work');
      await (window as unknown as AppWindow).__VEXMOOR_SAVE_NOW__();
      // A project whose name is 100 MB, saved as an earlier version of the editor saved it (a record of 100 MB).
      const name = 'n'.repeat(100 * MiB);
      const project = { ...useProjectStore.getState().getFullProject(), id: 'huge', name };
      await new Promise<void>((resolve, reject) => {
        const open = indexedDB.open('vexmoor-autosave');
        open.onsuccess = () => {
          const tx = open.result.transaction('autosaves', 'readwrite');
          tx.objectStore('autosaves').put({ id: 'huge-slot-0', projectId: 'huge', projectName: 'Huge', timestamp: Date.now(), slot: 0, data: JSON.stringify(project) });
          tx.oncomplete = () => (open.result.close(), resolve());
          tx.onerror = () => reject(tx.error);
        };
      });
    }, MiB);
    const started = Date.now();
    await page.reload();
    await waitForEditor(page);
    const editorAt = Date.now();
    await page.waitForFunction(() => document.body.innerText.includes('Recover Your Work'), undefined, { timeout: 120_000 });
    const offeredAt = Date.now();
    await expect.poll(() => page.evaluate(() => [...document.querySelectorAll('button')].some((b) => /Readable work/.test(b.textContent ?? '')))).toBe(true);
    // Told in words, once, with the way to export the record for a report.
    const notice = () =>
      page.evaluate(() => [...document.querySelectorAll('[role="status"], [role="alert"]')].map((n) => n.textContent ?? '').filter((t) => t.includes('kept aside')));
    await expect.poll(notice, { timeout: 60_000 }).toEqual([expect.stringContaining('1 autosave could not be read and was kept aside')]);
    expect((await notice())[0]).toContain('Export for a report');
    expect(page.logs.some((line) => line.includes('Skipped a stored save that does not read as a project (id huge-slot-0): The project name is 104,857,600 characters'))).toBe(true);
    // The editor answers meanwhile: the recovered work opens.
    expect(await clickButton(page, 'Recover Project')).toBe(true);
    await expect.poll(() => currentName(page)).toBe('Readable work');
    console.log(
      `[a 100 MB autosave in ${ENGINE}] editor shown ${((editorAt - started) / 1000).toFixed(1)} s after the reload (${plain.toFixed(1)} s without the large save), readable saves offered after ${((offeredAt - started) / 1000).toFixed(1)} s`,
    );
    expect(page.logs.filter((line) => line.startsWith('pageerror'))).toEqual([]);
    await page.close();
  }, 600_000);

  it.concurrent('starts and offers only the saves that read as projects when a stored save has an object as its name', async ({ expect }) => {
    const page = await env.browser.newPage();
    await page.addInitScript('window.__import = (path) => import(path);');
    await page.goto(`${env.server.url}/#/editor`);
    await waitForEditor(page);
    await page.evaluate(async () => {
      const { useProjectStore } = await (window as unknown as AppWindow).__import('/src/state/project-store.ts');
      await useProjectStore.getState().renameProject('Readable work');
      await (window as unknown as AppWindow).__VEXMOOR_SAVE_NOW__();
      const project = { ...useProjectStore.getState().getFullProject(), id: 'broken', name: { text: 'x' } };
      await new Promise<void>((resolve, reject) => {
        const open = indexedDB.open('vexmoor-autosave');
        open.onsuccess = () => {
          const tx = open.result.transaction('autosaves', 'readwrite');
          tx.objectStore('autosaves').put({ id: 'broken-slot-0', projectId: 'broken', projectName: { text: 'x' }, timestamp: Date.now() + 1000, slot: 0, data: JSON.stringify(project) });
          tx.oncomplete = () => resolve();
          tx.onerror = () => reject(tx.error);
        };
      });
    });
    await page.reload();
    await page.waitForFunction(() => document.body.innerText.includes('Recover Your Work'), undefined, { timeout: 30_000 });
    await expect.poll(() => page.evaluate(() => [...document.querySelectorAll('button')].some((b) => /Readable work/.test(b.textContent ?? '')))).toBe(true);
    expect(page.logs.some((line) => line.includes('Skipped a stored save that does not read as a project (id broken-slot-0)'))).toBe(true);
    expect(await clickButton(page, 'Recover Project')).toBe(true);
    await expect
      .poll(() => page.evaluate(async () => (await (window as unknown as AppWindow).__import('/src/state/project-store.ts')).useProjectStore.getState().project.name))
      .toBe('Readable work');
    expect(page.logs.filter((line) => line.startsWith('pageerror'))).toEqual([]);
    await page.close();
  });
});
