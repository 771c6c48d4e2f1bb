// Steps that act on the page wait in the page for what they act on first: an element the editor
// draws once its panels have mounted, a module helper of the page, the stores a test loaded. On a
// busy machine the editor's interface can be on screen a good while before a panel draws its
// controls, so a step that reaches for one at once finds nothing. The waits here end on the
// condition itself; their bound only ends a page that never gets there, with a message that names
// what was awaited.
import type { AppPage } from './harness';
import { centreOf } from './page-pointer';
import type { Point } from './x-input';

/** How long a step waits for what it acts on before it says the page never got there. */
export const READY_WAIT_MS = 60_000;

const seconds = (ms: number) => `${Math.round(ms / 1000)} s`;

export interface ReadyOptions {
  timeout?: number;
  /**
   * Read in the page when the wait ends unmet: what it showed last (its JSON, and the page's last
   * console lines, join the message), so that a failure says why as well as which wait it was.
   */
  shown?: () => unknown;
}

/**
 * Waits until `ready(arg)` is truthy in the page; else fails with "the page never <what> within …"
 * (and, with `shown`, "; it showed …"). A page between documents is asked again, as
 * `waitForFunction` does.
 */
export async function untilReady<A>(page: AppPage, what: string, ready: (arg: A) => unknown, arg?: A, options: number | ReadyOptions = READY_WAIT_MS): Promise<void> {
  const { timeout = READY_WAIT_MS, shown } = typeof options === 'number' ? { timeout: options } : options;
  try {
    await page.waitForFunction(ready, arg, { timeout });
  } catch (error) {
    // Only the wait's own end is renamed: a page, browser or shell lost meanwhile fails as itself.
    if (!/Timeout \d+ms exceeded|waitForFunction timed out/.test(String(error))) throw error;
    let last = '';
    if (shown) {
      const state = await page.evaluate(shown).then(
        (state) => JSON.stringify(state),
        (why: unknown) => `nothing readable (${String(why)})`,
      );
      last = `; it showed ${state}${page.logs.length ? `\n${page.logs.slice(-10).join('\n')}` : ''}`;
    }
    throw new Error(`the page never ${what} within ${seconds(timeout)}${last}`, { cause: error });
  }
}

/** Waits until the page has drawn an element that `selector` matches (in the document, so connected). */
export async function elementReady(page: AppPage, selector: string, timeout = READY_WAIT_MS): Promise<void> {
  await untilReady(page, `drew ${selector}`, (s) => document.querySelector(s)?.isConnected === true, selector, timeout);
}

/** As `elementReady`, for the element with the test id. */
export const testIdReady = (page: AppPage, testId: string, timeout = READY_WAIT_MS): Promise<void> =>
  elementReady(page, `[data-testid="${testId}"]`, timeout);

/** Waits until the page has `window.<name>` as a function (a helper of the page or of its modules). */
export async function helperReady(page: AppPage, name: string, timeout = READY_WAIT_MS): Promise<void> {
  await untilReady(page, `had window.${name}`, (n) => typeof (window as unknown as Record<string, unknown>)[n] === 'function', name, timeout);
}

/** Waits until `window.__stores` holds each of `names` (all the page's stores when none is named). */
export async function storesReady(page: AppPage, names: readonly string[] = [], timeout = READY_WAIT_MS): Promise<void> {
  await untilReady(
    page,
    `loaded its stores${names.length ? ` (${names.join(', ')})` : ''}`,
    (wanted) => {
      const stores = (window as unknown as { __stores?: Record<string, unknown> }).__stores;
      return stores !== undefined && wanted.every((name) => stores[name] !== undefined);
    },
    names,
    timeout,
  );
}

/** A file of the fixture server as the page's `window.fixture(name, type, as)` makes it. */
export interface PageFixture {
  name: string;
  type: string;
  /** The name the file has in the page (the fixture's own by default). */
  as?: string;
}

/**
 * Hands files to the file input `selector`, as a file picker does: builds them in the page with
 * `window.fixture` (or takes the files the page holds in `window[fromWindow]`, made there by the
 * test), waits in the page until the input is drawn, then, in the same task, sets its files and
 * dispatches `change`. The input is looked up after the files are made, so one the panel drew again
 * meanwhile still gets them. Fixtures need the page helpers (`installPageHelpers`).
 */
export async function handFiles(page: AppPage, selector: string, files: readonly PageFixture[] | { fromWindow: string }, timeout = READY_WAIT_MS): Promise<void> {
  const fixtures = 'fromWindow' in files ? null : files;
  const fromWindow = 'fromWindow' in files ? files.fromWindow : null;
  if (fixtures) await helperReady(page, 'fixture', timeout);
  const missing = await page.evaluate(
    async ({ selector, fixtures, fromWindow, timeout }) => {
      const w = window as unknown as Record<string, unknown> & { fixture(name: string, type: string, as?: string): Promise<File> };
      const files = fixtures ? await Promise.all(fixtures.map((f) => w.fixture(f.name, f.type, f.as ?? f.name))) : (w[fromWindow!] as File[]);
      const end = performance.now() + timeout;
      for (;;) {
        const input = document.querySelector<HTMLInputElement>(selector);
        if (input?.isConnected) {
          const transfer = new DataTransfer();
          for (const file of files) transfer.items.add(file);
          input.files = transfer.files;
          input.dispatchEvent(new Event('change', { bubbles: true }));
          return false;
        }
        if (performance.now() > end) return true;
        await new Promise((resolve) => setTimeout(resolve, 50));
      }
    },
    { selector, fixtures, fromWindow, timeout },
  );
  if (missing) throw new Error(`the page never drew ${selector} within ${seconds(timeout)}`);
}

/**
 * Waits until the page has drawn an element that `selector` matches (and, with `text`, whose trimmed
 * text or aria-label is `text`), then gives its centre once it holds still and nothing covers it
 * (`centreOf`), for a press of the page's pointer.
 */
export async function centreWhenDrawn(page: AppPage, selector: string, text?: string, timeout = READY_WAIT_MS): Promise<Point> {
  const what = `drew ${selector}${text === undefined ? '' : ` "${text}"`}`;
  await untilReady(
    page,
    what,
    ({ selector, text }) =>
      [...document.querySelectorAll(selector)].some((node) => text === undefined || node.textContent?.trim() === text || node.getAttribute('aria-label') === text),
    { selector, text },
    timeout,
  );
  return centreOf(page, selector, text);
}
