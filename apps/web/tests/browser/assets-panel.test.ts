// The assets panel in the running editor, in Chromium and in the shell lane: files dropped on the
// media library come in one after another (a file that is not media is refused with a notice and
// the others still arrive), and a media card's selection stays apart from the clip selection, so
// the Delete key leaves the library alone. The card is clicked and Delete typed with the page's
// pointer and keyboard (in the shell the real X ones); the files are dropped through the engine's
// drag and drop where a drop from outside brings its files (Chromium), else dispatched in the page.
// While a batch imports, its busy cover is what lies over the panel body (a real click on Import
// there picks nothing), and a batch dropped on it waits behind the first.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { installPageHelpers, openApp, useBrowserAndServer, waitForEditor, waitForSplashGone, type AppPage } from './harness';
import { elementReady } from './page-ready';
import { pagePointer, pointerUnavailable, type PagePointer } from './page-pointer';
import { ensureMediaFixtures, FIXTURES_DIR, FIXTURES_URL_PATH, MEDIA_MODULES } from '../fixtures/media-fixtures';

const noPointer = pointerUnavailable();

type PageWindow = Window & {
  __import(path: string): Promise<unknown>;
  fixture(name: string, type: string, as?: string): Promise<File>;
  __project: typeof import('@/state/project-store').useProjectStore;
  __ui: typeof import('@/state/ui-store').useUIStore;
};

describe.skipIf(noPointer !== null)(`assets panel (running editor)${noPointer ? ` (${noPointer})` : ''}`, () => {
  const run = useBrowserAndServer();
  let page: AppPage;
  let pointer: PagePointer;
  const work = fs.mkdtempSync(path.join(os.tmpdir(), 'vexmoor-assets-'));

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
    await waitForSplashGone(page);
    await page.evaluate(async () => {
      const w = window as unknown as PageWindow;
      w.__project = ((await w.__import('/src/state/project-store.ts')) as typeof import('@/state/project-store')).useProjectStore;
      w.__ui = ((await w.__import('/src/state/ui-store.ts')) as typeof import('@/state/ui-store')).useUIStore;
      w.__project.getState().createNewProject('Assets');
    });
    pointer = await pagePointer(page);
  });

  afterAll(() => fs.rmSync(work, { recursive: true, force: true }));

  /** The centre of an element in page pixels, scrolled into view. */
  const centre = async (selector: string) => {
    await elementReady(page, selector);
    const found = await page.evaluate((s) => {
      const node = document.querySelector(s);
      if (!node) return null;
      node.scrollIntoView({ block: 'nearest', inline: 'nearest' });
      const box = node.getBoundingClientRect();
      return { x: box.left + box.width / 2, y: box.top + box.height / 2 };
    }, selector);
    if (!found) throw new Error(`${selector} is not on the page`);
    return found;
  };

  const library = () => page.evaluate(() => (window as unknown as PageWindow).__project.getState().project.mediaLibrary.items.map((item) => item.name));

  it('imports dropped files in order, skipping one that is not media; Delete leaves a selected card alone', async () => {
    // Three files of the disk, as a file manager drags them in: the second is no picture.
    const files = [
      ['first.webm', fs.readFileSync(path.join(FIXTURES_DIR, 'vp8-opus.webm'))],
      ['notes.png', Buffer.from('not a picture')],
      ['third.mp3', fs.readFileSync(path.join(FIXTURES_DIR, 'tone.mp3'))],
    ].map(([name, bytes]) => {
      const file = path.join(work, name as string);
      fs.writeFileSync(file, bytes as Buffer);
      return file;
    });
    await page.evaluate(() => {
      const seen: string[] = [];
      const observer = new MutationObserver(() => {
        const text = document.querySelector('[data-testid="assets-busy"]')?.textContent;
        if (text && seen.at(-1) !== text) seen.push(text);
      });
      observer.observe(document.body, { subtree: true, childList: true, characterData: true });
      (window as unknown as { __busySeen: { seen: string[]; observer: MutationObserver } }).__busySeen = { seen, observer };
    });
    const zone = await centre('[data-testid="media-drop-zone"]');
    if (pointer.dropFiles) await pointer.dropFiles(files, zone);
    else {
      // Measured in the shell under Xvfb: files dragged in from another GTK 4 window reach the page
      // as a URL, with no files (see PagePointer.dropFiles). There the drop is dispatched in the page,
      // with the same files read from the disk.
      await page.evaluate(async (names) => {
        const w = window as unknown as PageWindow;
        const transfer = new DataTransfer();
        transfer.items.add(await w.fixture('vp8-opus.webm', 'video/webm', names[0]));
        transfer.items.add(new File(['not a picture'], names[1]!, { type: 'image/png' }));
        transfer.items.add(await w.fixture('tone.mp3', 'audio/mpeg', names[2]));
        const init = { bubbles: true, cancelable: true, dataTransfer: transfer };
        const target = document.querySelector('[data-testid="media-drop-zone"]')!;
        target.dispatchEvent(new DragEvent('dragover', init));
        target.dispatchEvent(new DragEvent('drop', init));
      }, files.map((file) => path.basename(file)));
    }
    await page.waitForFunction(
      () => (window as unknown as PageWindow).__project.getState().project.mediaLibrary.items.length >= 2 && !document.querySelector('[data-testid="assets-busy"]'),
      undefined,
      { timeout: 60_000 },
    );
    const messages = await page.evaluate(() => {
      const { seen, observer } = (window as unknown as { __busySeen: { seen: string[]; observer: MutationObserver } }).__busySeen;
      observer.disconnect();
      return seen;
    });
    expect(await library()).toEqual(['first.webm', 'third.mp3']);
    expect(messages).toEqual(['Importing first.webm (1/3)...', 'Importing notes.png (2/3)...', 'Importing third.mp3 (3/3)...']);

    const first = await page.evaluate(() => (window as unknown as PageWindow).__project.getState().project.mediaLibrary.items[0]!.id);
    await pointer.click(await centre(`[data-testid="media-card-${first}"]`));
    await page.waitForFunction((id) => (window as unknown as PageWindow).__ui.getState().selectedMediaIds.includes(id), first, { timeout: 10_000 });
    await pointer.press('Delete');
    const selection = await page.evaluate((id) => {
      const w = window as unknown as PageWindow;
      return { media: w.__ui.getState().selectedMediaIds, clips: w.__ui.getState().getSelectedClipIds(), id };
    }, first);
    expect(selection.media).toEqual([selection.id]);
    expect(selection.clips).toEqual([]);
    expect(await library()).toEqual(['first.webm', 'third.mp3']);
  });

  it('while a batch imports, its cover takes the clicks over the panel body, and a second drop waits behind it', async () => {
    // Each import waits for the test's word, so the batch is caught in the middle.
    await page.evaluate(() => {
      const w = window as unknown as PageWindow & { __gates: (() => void)[]; __restore: () => void; __picks: number };
      const real = w.__project.getState().importMedia;
      w.__gates = [];
      w.__picks = 0;
      w.__project.setState({ importMedia: (file: File) => new Promise((resolve) => w.__gates.push(() => resolve(real(file)))) } as never);
      w.__restore = () => w.__project.setState({ importMedia: real } as never);
      document.querySelector('[data-testid="assets-file-input"]')!.addEventListener('click', (event) => {
        event.preventDefault();
        w.__picks++;
      });
      w.__project.getState().createNewProject('Busy');
    });
    const drop = (testId: string, names: string[]) =>
      page.evaluate(
        async ({ testId, names }) => {
          const w = window as unknown as PageWindow;
          const transfer = new DataTransfer();
          for (const name of names) transfer.items.add(await w.fixture('tone.mp3', 'audio/mpeg', name));
          const init = { bubbles: true, cancelable: true, dataTransfer: transfer };
          const target = document.querySelector(`[data-testid="${testId}"]`)!;
          target.dispatchEvent(new DragEvent('dragover', init));
          target.dispatchEvent(new DragEvent('drop', init));
        },
        { testId, names },
      );
    const gates = () => page.evaluate(() => (window as unknown as { __gates: unknown[] }).__gates.length);
    try {
      await drop('media-drop-zone', ['one.mp3', 'two.mp3']);
      await page.waitForFunction(() => (window as unknown as { __gates: unknown[] }).__gates.length === 1, undefined, { timeout: 60_000 });
      // What lies at the Import button and in the library is the cover; a real click there picks nothing.
      const button = await centre('[data-testid="assets-import-button"]');
      const zone = await centre('[data-testid="media-drop-zone"]');
      const hits = await page.evaluate(
        (points) => points.map(({ x, y }) => document.elementFromPoint(x, y)?.closest('[data-testid="assets-busy"]') !== null),
        [button, zone],
      );
      expect(hits).toEqual([true, true]);
      await pointer.click(button);
      await drop('assets-busy', ['three.mp3']);
      for (const name of ['one.mp3', 'two.mp3', 'three.mp3']) {
        await page.waitForFunction(() => (window as unknown as { __gates: unknown[] }).__gates.length === 1, undefined, { timeout: 60_000 });
        expect(await page.evaluate(() => document.querySelector('[data-testid="assets-busy"]') !== null), name).toBe(true);
        await page.evaluate(() => (window as unknown as { __gates: (() => void)[] }).__gates.shift()!());
        await page.waitForFunction(
          (count) => (window as unknown as PageWindow).__project.getState().project.mediaLibrary.items.length === count,
          ['one.mp3', 'two.mp3', 'three.mp3'].indexOf(name) + 1,
          { timeout: 60_000 },
        );
      }
      await page.waitForFunction(() => !document.querySelector('[data-testid="assets-busy"]'), undefined, { timeout: 60_000 });
      expect(await library()).toEqual(['one.mp3', 'two.mp3', 'three.mp3']);
      expect(await gates()).toBe(0);
      expect(await page.evaluate(() => (window as unknown as { __picks: number }).__picks)).toBe(0);
    } finally {
      await page.evaluate(() => (window as unknown as { __restore: () => void }).__restore());
    }
  });
});
