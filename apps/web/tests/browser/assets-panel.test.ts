// The assets panel in the running editor, in Chromium and in the shell lane: files dropped on the
// media library come in one after another (a file that is not media is refused with a notice and
// the others still arrive), and a media card's selection stays apart from the clip selection, so
// the Delete key leaves the library alone. Drops and keys are synthetic events dispatched in the page.
import { beforeAll, describe, expect, it } from 'vitest';
import { installPageHelpers, openApp, useBrowserAndServer, waitForEditor, type AppPage } from './harness';
import { ensureMediaFixtures, FIXTURES_URL_PATH, MEDIA_MODULES } from '../fixtures/media-fixtures';

type PageWindow = Window & {
  __import(path: string): Promise<unknown>;
  fixture(name: string, type: string, as?: string): Promise<File>;
  __project: typeof import('@/state/project-store').useProjectStore;
  __ui: typeof import('@/state/ui-store').useUIStore;
};

describe('assets panel (running editor)', () => {
  const run = useBrowserAndServer();
  let page: AppPage;

  beforeAll(async () => {
    ensureMediaFixtures();
    page = await run.browser.newPage();
    await installPageHelpers(page, FIXTURES_URL_PATH);
    await openApp(page, run.server, '#/editor');
    await waitForEditor(page);
    await page.evaluate(async (paths) => {
      await Promise.allSettled(paths.map((p) => (window as unknown as PageWindow).__import(p)));
    }, MEDIA_MODULES);
    await page.reload();
    await waitForEditor(page);
    await page.waitForFunction(() => document.querySelector('[data-testid="splash-screen"]') === null, undefined, { timeout: 20_000 });
    await page.evaluate(async () => {
      const w = window as unknown as PageWindow;
      w.__project = ((await w.__import('/src/state/project-store.ts')) as typeof import('@/state/project-store')).useProjectStore;
      w.__ui = ((await w.__import('/src/state/ui-store.ts')) as typeof import('@/state/ui-store')).useUIStore;
      w.__project.getState().createNewProject('Assets');
    });
  });

  const library = () => page.evaluate(() => (window as unknown as PageWindow).__project.getState().project.mediaLibrary.items.map((item) => item.name));

  it('imports dropped files in order, skipping one that is not media; Delete leaves a selected card alone', async () => {
    const messages = await page.evaluate(async () => {
      const w = window as unknown as PageWindow;
      const transfer = new DataTransfer();
      transfer.items.add(await w.fixture('vp8-opus.webm', 'video/webm', 'first.webm'));
      transfer.items.add(new File(['not a picture'], 'notes.png', { type: 'image/png' }));
      transfer.items.add(await w.fixture('tone.mp3', 'audio/mpeg', 'third.mp3'));
      const zone = document.querySelector('[data-testid="media-drop-zone"]')!;
      const seen: string[] = [];
      const observer = new MutationObserver(() => {
        const text = document.querySelector('[data-testid="assets-busy"]')?.textContent;
        if (text && seen.at(-1) !== text) seen.push(text);
      });
      observer.observe(document.body, { subtree: true, childList: true, characterData: true });
      const init = { bubbles: true, cancelable: true, dataTransfer: transfer };
      zone.dispatchEvent(new DragEvent('dragover', init));
      zone.dispatchEvent(new DragEvent('drop', init));
      const deadline = Date.now() + 60_000;
      while (w.__project.getState().project.mediaLibrary.items.length < 2 || document.querySelector('[data-testid="assets-busy"]')) {
        if (Date.now() > deadline) break;
        await new Promise((resolve) => setTimeout(resolve, 50));
      }
      observer.disconnect();
      return seen;
    });
    expect(await library()).toEqual(['first.webm', 'third.mp3']);
    expect(messages).toEqual(['Importing first.webm (1/3)...', 'Importing notes.png (2/3)...', 'Importing third.mp3 (3/3)...']);

    const selection = await page.evaluate(() => {
      const w = window as unknown as PageWindow;
      const first = w.__project.getState().project.mediaLibrary.items[0]!;
      document.querySelector<HTMLElement>(`[data-testid="media-card-${first.id}"]`)!.click();
      window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Delete', code: 'Delete', bubbles: true, cancelable: true }));
      return { media: w.__ui.getState().selectedMediaIds, clips: w.__ui.getState().getSelectedClipIds(), id: first.id };
    });
    expect(selection.media).toEqual([selection.id]);
    expect(selection.clips).toEqual([]);
    expect(await library()).toEqual(['first.webm', 'third.mp3']);
  });
});
