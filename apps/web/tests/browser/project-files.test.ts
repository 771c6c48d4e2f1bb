// Project files opened in the running app, through the project JSON dialog and the project manager:
// each refused with a message naming the field, or opened complete; after each, and after a stored
// save that does not read as a project, the app still starts. The file cases are Chromium's only: they
// pick files through Playwright's file chooser. The stored-save case runs in both engines.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Browser, Page } from 'playwright-core';
import { PROJECT_FILE_CASES } from '../fixtures/project-files';
import { ENGINE, SHELL_DRIVER, collectLogs, launchChromium, newLocalContext, startViteServer, useBrowserAndServer, waitForEditor, type AppPage, type RunningServer } from './harness';

type AppWindow = Window & {
  __import: (path: string) => Promise<
    typeof import('@/state/project-store') &
      typeof import('@/state/ui-store') &
      typeof import('@/project/storage/project-manager')
  >;
  __VEXMOOR_SAVE_NOW__: () => Promise<void>;
};

describe.skipIf(ENGINE === 'shell')('project files in the running app', () => {
  let browser: Browser;
  let server: RunningServer;
  beforeAll(async () => {
    [browser, server] = await Promise.all([launchChromium(), startViteServer()]);
  });
  afterAll(async () => {
    await browser?.close();
    await server?.close();
  });

  async function start(page: Page, hash = '#/editor'): Promise<void> {
    await page.goto(`${server.url}/${hash}`);
    await page.getByTestId('editor-interface').waitFor({ timeout: 60_000 });
    await page.getByTestId('splash-screen').waitFor({ state: 'detached', timeout: 15_000 });
  }

  const currentName = (page: Page) =>
    page.evaluate(async () => (await (window as unknown as AppWindow).__import('/src/state/project-store.ts')).useProjectStore.getState().project.name);

  it.each(PROJECT_FILE_CASES)('$name', async ({ fileName, text, error }) => {
    const context = await newLocalContext(browser);
    await context.addInitScript('window.__import = (path) => import(path);');
    const page = await context.newPage();
    const logs = collectLogs(page);
    await start(page);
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

    // Whatever was opened is saved, and the app starts again over it.
    await page.evaluate(() => (window as unknown as AppWindow).__VEXMOOR_SAVE_NOW__());
    await page.reload();
    await page.getByTestId('splash-screen').waitFor({ state: 'detached', timeout: 15_000 });
    await page.getByTestId('editor-interface').waitFor({ timeout: 60_000 });
    expect(logs.filter((line) => line.startsWith('pageerror'))).toEqual([]);
    await context.close();
  });
});

// Both engines (the shell on its real profile, through its control socket).
describe.skipIf(ENGINE === 'shell' && SHELL_DRIVER === 'webdriver')(`stored saves in ${ENGINE}`, () => {
  const env = useBrowserAndServer();

  /** Clicks the first button whose text is `name`; false when there is none. */
  const clickButton = (page: AppPage, name: string) =>
    page.evaluate((text) => {
      const button = [...document.querySelectorAll('button')].find((node) => node.textContent?.trim() === text);
      button?.click();
      return button !== undefined;
    }, name);

  it('starts and offers only the saves that read as projects when a stored save has an object as its name', async () => {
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
