// The inspector as the browser tests reach it: a clip selected, a tab shown and a section opened.
import type { AppPage } from './harness';
import type { TimelineStores } from './timeline-stores';

type PageWindow = { __stores: TimelineStores };

/** Selects the clip, shows the inspector tab and opens the section (the page has the timeline stores loaded). */
export async function openInspectorSection(page: AppPage, clipId: string, tab: string, sectionId: string): Promise<void> {
  await page.evaluate(
    ({ id, tab }) => {
      const { project, ui } = (window as unknown as PageWindow).__stores;
      const clip = project.getState().getClip(id)!;
      ui.getState().select({ id, type: 'clip', trackId: clip.trackId });
      ui.getState().setInspectorActiveTab(tab as never);
    },
    { id: clipId, tab },
  );
  await page.waitForFunction((sid) => document.querySelector(`[data-section-id="${sid}"] > button`) !== null, sectionId, { timeout: 30_000 });
  await page.evaluate((sid) => {
    const header = document.querySelector(`[data-section-id="${sid}"] > button`) as HTMLButtonElement;
    if (header.getAttribute('aria-expanded') !== 'true') header.click();
  }, sectionId);
}
