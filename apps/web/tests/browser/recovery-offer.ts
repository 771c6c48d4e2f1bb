// The app started again on a profile that holds saves offers them ("Recover Your Work"); a case that
// goes on in that app as a user who declines the offer does ("Start Fresh") uses this.

/** What the helper needs of a page: an `AppPage` of either engine, or a Playwright page. */
export interface OfferPage {
  evaluate<R>(fn: () => R | Promise<R>): Promise<R>;
  reload(): Promise<unknown>;
  waitForFunction(fn: () => unknown, arg: undefined, options: { timeout: number }): Promise<unknown>;
}
type ListingWindow = Window & {
  __import(path: string): Promise<typeof import('@/state/app-services')>;
};

/**
 * Declines the offer of saved work the app makes as it starts, once the page shows the editor. The
 * app looks for saves as it starts: a save written before this document began is among those it
 * found, so the offer comes and is declined; with no save at all none comes. A page whose only saves
 * were written as it started cannot tell whether its look found them: it is loaded again, and then
 * they were there before it began. The page needs `window.__import`.
 */
export async function declineRecoveryOffer(page: OfferPage, timeout = 60_000): Promise<void> {
  for (let loads = 0; ; loads++) {
    await page.waitForFunction(() => document.querySelector('[data-testid="editor-interface"]') !== null, undefined, { timeout: 240_000 });
    const saves = await page.evaluate(async () => {
      const { listAutoSaves } = await (window as unknown as ListingWindow).__import('/src/state/app-services.ts');
      const listed = await listAutoSaves();
      return { any: listed.length > 0, before: listed.some((save) => save.timestamp < performance.timeOrigin) };
    });
    if (!saves.any) return;
    if (saves.before) break;
    if (loads > 0) throw new Error('the page loaded again still finds only saves written after it began');
    await page.reload();
  }
  await page.waitForFunction(() => document.body.innerText.includes('Recover Your Work'), undefined, { timeout });
  await page.evaluate(() => {
    const button = [...document.querySelectorAll('button')].find((b) => b.textContent?.trim() === 'Start Fresh');
    if (!button) throw new Error('no "Start Fresh" button in "Recover Your Work"');
    button.click();
  });
  await page.waitForFunction(() => !document.body.innerText.includes('Recover Your Work'), undefined, { timeout });
}
