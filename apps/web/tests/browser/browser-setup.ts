// Run before every browser test file: a case that failed after its page's web process ended under it
// (see page-ends.ts) gets its page back to what the file set up and fails as infrastructure, so the
// retry policy gives it its one more run, whatever message it failed with. A case that timed out while
// a call into a shell page still waited (stall-report.ts) leaves that page stuck: its web process is
// ended and the page brought back the same way, so the case's next run starts on a page that answers.
import { afterEach, beforeEach } from 'vitest';
import { pageEndedError, pageEndsSince, restorePage, type PageEnd } from './page-ends';
import { pagesWaitingSince } from './stall-report';
import type { AppPage } from './harness';

const sleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

/** The end's report can reach the harness a moment after the failure it caused. */
const END_REPORT_WAIT_MS = 2_000;
/** How long a page may take to load again after its web process ended (the shell waits before reloading). */
const RELOAD_WAIT_MS = 120_000;

/** When each case's run began (cases of a file may run at once). */
const started = new WeakMap<object, number>();

beforeEach((context) => {
  started.set(context.task, Date.now());
});

afterEach(async (context) => {
  const result = context.task.result;
  if (result?.state !== 'fail') return;
  const caseStartedAt = started.get(context.task) ?? 0;
  let ends: PageEnd[] = pageEndsSince(caseStartedAt);
  for (const end = Date.now() + END_REPORT_WAIT_MS; ends.length === 0 && Date.now() < end; ) {
    await sleep(100);
    ends = pageEndsSince(caseStartedAt);
  }
  const failure = String(result.errors?.[0]?.message ?? 'an unknown error');
  if (ends.length === 0) {
    if (failure.startsWith('Test timed out in')) await freeStuckPages(caseStartedAt);
    return;
  }
  for (const page of new Set(ends.map((end) => end.page))) await bringBack(page, 'after its web process ended');
  throw pageEndedError(ends, caseStartedAt, failure);
});

async function bringBack(page: unknown, why: string): Promise<void> {
  try {
    if (isAppPage(page)) await loadedAgain(page);
    await restorePage(page);
  } catch (error) {
    // The second run then fails on its own, with this in its log.
    console.log(`could not bring the page back ${why}: ${String(error)}`);
  }
}

/** Ends the web process of each shell page a call of the timed-out case still waits in, and brings the page back. */
async function freeStuckPages(caseStartedAt: number): Promise<void> {
  for (const page of pagesWaitingSince(caseStartedAt)) {
    if (!isAppPage(page) || !page.shell) continue;
    console.log('the case timed out while a call into its shell page still waited: the page is loaded anew in a new web process for its next run');
    page.shell.killWebProcess();
    await bringBack(page, 'after its stuck web process was ended');
  }
}

function isAppPage(page: unknown): page is AppPage {
  return typeof page === 'object' && page !== null && 'evaluate' in page && 'engine' in page;
}

/** Waits until the page has a loaded document of its own again (not the blank one of a dead view). */
async function loadedAgain(page: AppPage): Promise<void> {
  const end = Date.now() + RELOAD_WAIT_MS;
  let last: unknown = 'no answer';
  while (Date.now() < end) {
    try {
      const state = await page.evaluate(() => ({ href: location.href, ready: document.readyState }));
      if (state.ready === 'complete' && !state.href.startsWith('about:')) return;
      last = state;
    } catch (error) {
      last = error;
    }
    await sleep(250);
  }
  throw new Error(`the page did not load again within ${RELOAD_WAIT_MS / 1000} s: ${String(last)}`);
}
