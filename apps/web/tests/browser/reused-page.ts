import { afterAll } from 'vitest';
import type { AppPage } from './harness';

/**
 * One page of the run's engine for the cases of a file: in the shell one shell process, in Chromium
 * one context, opened by `open` at the first case that asks for it and closed after the file's last.
 * A shell start costs seconds a case and a fresh context an empty cache; a file whose cases each load
 * their own document into the page, and so meet none of another case's stores, hooks or decoders,
 * needs neither. Each call gives the page with only the console lines from then on; a page whose
 * shell has ended is replaced.
 */
export function reusedPage(open: () => Promise<AppPage>): () => Promise<AppPage> {
  let page: AppPage | undefined;
  afterAll(async () => {
    await page?.close();
    page = undefined;
  });
  return async () => {
    if (page?.shell && !page.shell.running) {
      await page.close().catch(() => undefined);
      page = undefined;
    }
    page ??= await open();
    page.logs.length = 0;
    return page;
  };
}
