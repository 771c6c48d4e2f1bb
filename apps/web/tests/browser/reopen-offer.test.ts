// Reopening the editor on work it autosaved, in Chromium and in the shell lane alike: the reloaded page
// offers the last project ("Recover Your Work") with the work open behind the offer and nothing of its
// own saved, and "Recover Project" opens the work with its video's file at once; the video's stills,
// made again from the file, follow. Closing the offer keeps the work; "Start Fresh" makes a new project. Clicks are the page's pointer's (in the shell the real X pointer).
import { describe, expect, it } from 'vitest';
import { installPageHelpers, loadPageStores, openApp, useBrowserAndServer, waitForEditor, waitForSplashGone } from './harness';
import { FIXTURES_URL_PATH, ensureMediaFixtures, warmUpMediaModules } from '../fixtures/media-fixtures';
import { pagePointer, pointerUnavailable } from './page-pointer';
import { centreWhenDrawn } from './page-ready';

type Stores = {
  project: typeof import('@/state/project-store').useProjectStore;
  services: typeof import('@/state/app-services');
};
type PageWindow = Window & { __stores: Stores; fixture(name: string, type: string): Promise<File> };
const STORES = { project: ['/src/state/project-store.ts', 'useProjectStore'], services: ['/src/state/app-services.ts'] } as const;

const noPointer = pointerUnavailable();

/** The project the editor holds and the name its top bar shows. */
function shownProject(page: { evaluate<R>(fn: () => R): Promise<R> }) {
  return page.evaluate(() => {
    const { project } = (window as unknown as PageWindow).__stores.project.getState();
    const heading = document.querySelector('[data-testid="editor-project-name"]')?.textContent ?? '';
    return { id: project.id, name: project.name, heading, media: project.mediaLibrary.items.length };
  });
}

/** Whether the offer of saved work is on the page. */
const offerShown = (page: { evaluate<R>(fn: () => R): Promise<R> }) =>
  page.evaluate(() => [...document.querySelectorAll('[role="dialog"]')].some((d) => d.textContent?.includes('Recover Your Work')));

describe.skipIf(noPointer !== null)(`reopening the editor${noPointer ? ` (${noPointer})` : ''}`, () => {
  const env = useBrowserAndServer();

  it('offers the last project at once and opens it before its video stills are made again', async () => {
    ensureMediaFixtures();
    const page = await env.browser.newPage();
    try {
      await installPageHelpers(page, FIXTURES_URL_PATH);
      await openApp(page, env.server, '#/editor');
      await waitForEditor(page);
      await warmUpMediaModules(page);
      await waitForEditor(page);
      await loadPageStores(page, STORES);
      const projectId = await page.evaluate(async () => {
        const { project } = (window as unknown as PageWindow).__stores;
        const imported = await project.getState().importMedia(await (window as unknown as PageWindow).fixture('counter-30fps-4s.webm', 'video/webm'));
        if (!imported.success) throw new Error(`import failed: ${JSON.stringify(imported)}`);
        await project.getState().renameProject('Reopened Work');
        await project.getState().forceSave();
        return project.getState().project.id;
      });

      await page.reload();
      await waitForSplashGone(page);
      await loadPageStores(page, STORES);
      const offer = await centreWhenDrawn(page, 'button', 'Recover Project');
      expect(await page.evaluate(() => [...document.querySelectorAll('[role="dialog"]')].map((d) => d.textContent ?? '').join(' '))).toContain('Reopened Work');
      // Behind the offer the editor shows the work with its video, not an empty project of its own.
      await expect.poll(() => shownProject(page), { timeout: 60_000 }).toEqual({ id: projectId, name: 'Reopened Work', heading: 'Reopened Work', media: 1 });
      // What the page shows behind the offer was not saved as a project of its own.
      const saved = await page.evaluate(async () => (await (window as unknown as PageWindow).__stores.services.listAutoSaves()).map((s) => s.projectId));
      expect(new Set(saved)).toEqual(new Set([projectId]));

      const pointer = await pagePointer(page);
      const clicked = Date.now();
      await pointer.click(offer);
      await expect.poll(() => page.evaluate(() => (window as unknown as PageWindow).__stores.project.getState().project.name), { timeout: 30_000 }).toBe('Reopened Work');
      // Logged, not asserted (the machine is shared).
      console.log(`[${env.browser.engine}] recovered ${Date.now() - clicked} ms after the click`);
      const item = () =>
        page.evaluate(() => {
          const [media] = (window as unknown as PageWindow).__stores.project.getState().project.mediaLibrary.items;
          return { size: media?.blob?.size ?? 0, still: media?.thumbnailUrl ?? null, strip: media?.filmstripThumbnails?.length ?? 0 };
        });
      expect((await item()).size).toBeGreaterThan(0);
      await expect.poll(item, { timeout: 60_000 }).toMatchObject({ still: expect.any(String), strip: expect.any(Number) });
      expect((await item()).strip).toBeGreaterThan(0);
      expect(await page.evaluate(() => (window as unknown as PageWindow).__stores.project.getState().project.id)).toBe(projectId);
    } finally {
      await page.close();
    }
  }, 300_000);

  it('keeps the work open when the offer is closed with Escape, and "Start Fresh" makes a new empty project beside the save', async () => {
    const page = await env.browser.newPage();
    try {
      await installPageHelpers(page);
      await openApp(page, env.server, '#/editor');
      await waitForEditor(page);
      await loadPageStores(page, STORES);
      const projectId = await page.evaluate(async () => {
        const { project } = (window as unknown as PageWindow).__stores;
        await project.getState().renameProject('Kept Work');
        await project.getState().addTrack('video');
        await project.getState().forceSave();
        return project.getState().project.id;
      });
      const pointer = await pagePointer(page);

      await page.reload();
      await waitForSplashGone(page);
      await loadPageStores(page, STORES);
      await centreWhenDrawn(page, 'button', 'Recover Project');
      await expect.poll(() => shownProject(page), { timeout: 60_000 }).toMatchObject({ id: projectId, heading: 'Kept Work' });
      await pointer.press('Escape');
      await expect.poll(() => offerShown(page), { timeout: 30_000 }).toBe(false);
      expect(await shownProject(page)).toMatchObject({ id: projectId, name: 'Kept Work', heading: 'Kept Work' });

      await page.reload();
      await waitForSplashGone(page);
      await loadPageStores(page, STORES);
      const startFresh = await centreWhenDrawn(page, 'button', 'Start Fresh');
      // The editor draws the work behind the offer once its module has loaded; the choice is made on it.
      await expect.poll(() => shownProject(page), { timeout: 60_000 }).toMatchObject({ id: projectId, heading: 'Kept Work' });
      await pointer.click(startFresh);
      await expect.poll(() => offerShown(page), { timeout: 30_000 }).toBe(false);
      await expect.poll(() => shownProject(page), { timeout: 30_000 }).toMatchObject({ name: 'New Project', heading: 'New Project', media: 0 });
      const fresh = await shownProject(page);
      expect(fresh.id).not.toBe(projectId);
      const saved = await page.evaluate(async () => (await (window as unknown as PageWindow).__stores.services.listAutoSaves()).map((s) => s.projectName));
      expect(saved).toContain('Kept Work');
    } finally {
      await page.close();
    }
  }, 300_000);
});
