// Shell only: closing the window as its close button does (the window manager's WM_DELETE_WINDOW
// request, sent straight to the window as no window manager runs under xvfb-run), the answers given
// with the real X pointer. With work not written to
// a project file the page asks "Save changes?"; Cancel keeps the window, "Don't save" closes it and the
// next start offers the work at once, Save writes the project file through the shell's save dialog
// (answered by the test build's answer folder) and then closes; a dismissed save dialog keeps the
// window; with everything saved the window closes without a question.
import { afterAll, describe, expect, it } from 'vitest';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { installPageHelpers, openApp, openShellPage, useBrowserAndServer, waitForEditor, waitForSplashGone, type AppPage } from './harness';
import { XInput, xInputUnavailable } from './x-input';
import { askWindowToClose } from './x-window-close';
import { warmUpMediaModules } from '../fixtures/media-fixtures';

type ShellPage = AppPage & { readonly shell: NonNullable<AppPage['shell']> };
type Store = typeof import('@/state/project-store').useProjectStore;
type PageWindow = Window & { __import(path: string): Promise<unknown>; __project?: Store };

const unavailable = xInputUnavailable();
const QUESTION = '[data-testid="close-question"]';

describe.skipIf(unavailable !== null)(`closing the window with unsaved work${unavailable ? ` (${unavailable})` : ''}`, () => {
  const run = useBrowserAndServer();
  const work = fs.mkdtempSync(path.join(os.tmpdir(), 'vexmoor-close-'));
  const saveDir = path.join(work, 'saved');
  const profile = path.join(work, 'profile');
  fs.mkdirSync(profile);
  // The test build answers the shell's save dialog with this folder.
  process.env.VEXMOOR_AUTOMATION_SAVE_DIR = saveDir;
  const pages: ShellPage[] = [];

  afterAll(async () => {
    for (const page of pages) await page.close();
    fs.rmSync(work, { recursive: true, force: true });
  });

  /** The editor in a shell on the test's profile, with the modules a save loads met beforehand. */
  async function openEditor(): Promise<{ page: ShellPage; x: XInput }> {
    const page = await openShellPage({ profile, ownOrigin: new URL(run.server.url).origin });
    pages.push(page);
    await page.setViewportSize({ width: 1280, height: 900 });
    await installPageHelpers(page);
    await openApp(page, run.server, '#/editor');
    await waitForEditor(page);
    // The development server optimises the dependencies it meets first and then reloads the page.
    await warmUpMediaModules(page, ['/src/editor/topbar/project-file.ts', '/src/state/close-question.ts']);
    await waitForEditor(page);
    await page.evaluate(async () => {
      const w = window as unknown as PageWindow;
      w.__project = ((await w.__import('/src/state/project-store.ts')) as typeof import('@/state/project-store')).useProjectStore;
    });
    return { page, x: await XInput.attach(page) };
  }

  /**
   * Closes the window as the user's close button does: with no window manager under xvfb-run (and so
   * no title bar), the close request such a manager sends goes to the window straight.
   */
  async function pressClose(x: XInput): Promise<void> {
    await askWindowToClose(Number(x.window.id));
  }

  const question = (page: ShellPage) =>
    page.evaluate((selector) => {
      const box = document.querySelector(selector);
      return box ? (box.textContent ?? '') : null;
    }, QUESTION);

  /**
   * The centre of the question's button with that text, in page pixels, once the dialog has come to
   * rest (it opens with a short zoom, during which its buttons are not where they end).
   */
  const buttonOf = (page: ShellPage, text: string, selector = QUESTION) =>
    page.evaluate(
      async ({ selector, text }) => {
        const frame = () => new Promise((resolve) => requestAnimationFrame(resolve));
        for (let last = ''; ; ) {
          const box = document.querySelector(selector);
          const button = box && [...box.querySelectorAll('button')].find((b) => b.textContent?.trim() === text);
          if (!box || !button) throw new Error(`no button "${text}" in the question`);
          const r = button.getBoundingClientRect();
          const here = `${r.left},${r.top},${r.width},${r.height}`;
          const moving = box.getAnimations({ subtree: true }).some((a) => a.playState === 'running');
          if (!moving && here === last) return { x: r.left + r.width / 2, y: r.top + r.height / 2 };
          last = here;
          await frame();
        }
      },
      { selector, text },
    );

  /** Moves the pointer onto the button, waits until the page has it under the pointer, then clicks there. */
  const answer = async (page: ShellPage, x: XInput, text: string) => {
    const at = await buttonOf(page, text);
    // Two moves, so that the last is a real motion onto the button wherever the pointer was.
    await x.move({ x: at.x - 4, y: at.y });
    await x.move(at);
    await expect
      .poll(
        () =>
          page.evaluate(
            ({ selector, text }) => [...document.querySelectorAll(`${selector} button`)].find((b) => b.textContent?.trim() === text)?.matches(':hover') ?? false,
            { selector: QUESTION, text },
          ),
        { timeout: 30_000 },
      )
      .toBe(true);
    await x.click(at);
  };

  const rename = (page: ShellPage, name: string) =>
    page.evaluate(async (name) => {
      await (window as unknown as PageWindow).__project!.getState().renameProject(name);
    }, name);

  /** How many times the shell has logged that the page kept its window open. */
  const kept = (page: ShellPage) => page.logs.filter((line) => line.includes('[Shell] the page kept the window open')).length;

  const closed = async (page: ShellPage) => {
    await expect
      .poll(() => page.shell.running, { timeout: 60_000 })
      .toBe(false)
      .catch((error: unknown) => {
        throw new Error(`${String(error)}\n${page.logs.slice(-40).join('\n')}`);
      });
    expect(page.shell.exitCode, page.logs.slice(-20).join('\n')).toBe(0);
  };

  it('asks, and each answer keeps the work: Cancel stays, Don\'t save closes and the next start offers it, Save writes the file', async () => {
    const first = await openEditor();
    // Nothing made yet: the question would only be in the way.
    expect(await first.page.evaluate(() => (window as unknown as PageWindow).__project!.getState().hasUnsavedChanges())).toBe(false);
    await rename(first.page, 'An Hour Of Editing');

    await pressClose(first.x);
    await expect.poll(() => question(first.page), { timeout: 30_000 }).toMatch(/^Save changes\?.*"An Hour Of Editing"/);
    const labels = await first.page.evaluate((selector) => [...document.querySelectorAll(`${selector} button`)].map((b) => b.textContent?.trim()).filter((t) => t !== ''), QUESTION);
    expect(labels).toEqual(expect.arrayContaining(['Cancel', "Don't save", 'Save']));

    await answer(first.page, first.x, 'Cancel');
    await expect.poll(() => question(first.page), { timeout: 30_000 }).toBeNull();
    await expect.poll(() => kept(first.page), { timeout: 30_000 }).toBe(1);
    expect(first.page.shell.running).toBe(true);
    expect(await first.page.evaluate(() => (window as unknown as PageWindow).__project!.getState().project.name)).toBe('An Hour Of Editing');

    // Asked again; "Don't save" closes. The autosave the shell lets the page make keeps the work.
    await pressClose(first.x);
    await expect.poll(() => question(first.page), { timeout: 30_000 }).toMatch(/^Save changes\?/);
    await answer(first.page, first.x, "Don't save");
    await closed(first.page);
    expect(fs.existsSync(saveDir) ? fs.readdirSync(saveDir) : []).toEqual([]);

    // The next start offers that work at once, with no empty project made behind the offer.
    const second = await openEditor();
    const offered = () =>
      second.page.evaluate(() => {
        const dialog = [...document.querySelectorAll('[role="dialog"]')].find((d) => d.textContent?.includes('Recover Your Work'));
        return dialog ? (dialog.textContent ?? '') : null;
      });
    await expect.poll(offered, { timeout: 60_000 }).toContain('An Hour Of Editing');
    await waitForSplashGone(second.page);
    await second.x.click(await buttonOf(second.page, 'Recover Project', '[role="dialog"]'));
    const clicked = Date.now();
    await expect.poll(() => second.page.evaluate(() => (window as unknown as PageWindow).__project!.getState().project.name), { timeout: 30_000 }).toBe('An Hour Of Editing');
    // Logged, not asserted (the machine is shared): how long the recovery took from the click.
    console.log(`recovered ${Date.now() - clicked} ms after "Recover Project" was clicked`);

    // Recovered work was never written to a file: closing asks. A dismissed save dialog keeps the window.
    fs.mkdirSync(saveDir, { recursive: true });
    fs.writeFileSync(path.join(saveDir, '.dismiss-next-save'), '');
    await pressClose(second.x);
    await expect.poll(() => question(second.page), { timeout: 30_000 }).toMatch(/^Save changes\?/);
    await answer(second.page, second.x, 'Save');
    await expect.poll(() => question(second.page), { timeout: 60_000 }).toBeNull();
    await expect.poll(() => kept(second.page), { timeout: 30_000 }).toBe(1);
    expect(second.page.shell.running).toBe(true);
    expect(fs.readdirSync(saveDir)).toEqual([]);

    // Save, answered with a file this time: written, then the window closes.
    await pressClose(second.x);
    await expect.poll(() => question(second.page), { timeout: 30_000 }).toMatch(/^Save changes\?/);
    await answer(second.page, second.x, 'Save');
    await closed(second.page);
    const files = fs.readdirSync(saveDir);
    expect(files).toEqual(['An Hour Of Editing.vxmr']);
    expect(JSON.parse(fs.readFileSync(path.join(saveDir, files[0]!), 'utf8'))).toMatchObject({ project: { name: 'An Hour Of Editing' } });
  }, 600_000);

  it('closes at once when everything is saved', async () => {
    const page = await openShellPage({ ownOrigin: new URL(run.server.url).origin });
    pages.push(page);
    await installPageHelpers(page);
    await openApp(page, run.server, '#/editor');
    await waitForEditor(page);
    const x = await XInput.attach(page);
    await pressClose(x);
    await closed(page);
    expect(kept(page)).toBe(0);
  }, 300_000);
});
