// The mouse of the engine a page runs in: Playwright's mouse in Chromium, the real X pointer of the
// display in the shell (xdotool under Xvfb, see x-input.ts), so a gesture reaches the shell through
// GTK and WebKit as a user's does. WebKitWebDriver answers pointer actions with "unsupported
// operation", so a page driven that way has no pointer.
import type { AppPage } from './harness';
import { XInput, xInputUnavailable, type Point } from './x-input';

export interface PagePointer {
  /** Presses at `from`, moves to `to` in `steps` moves and releases there, once the page has seen the release. */
  drag(from: Point, to: Point, steps: number): Promise<void>;
  /** As `drag`, through each of the points in turn, `steps` moves from one to the next. */
  dragThrough(points: readonly Point[], steps: number): Promise<void>;
  /**
   * A click at a page point, with the modifier keys of `holding` held down ('Shift', 'Control'); in
   * the shell it resolves once the page has seen the release.
   */
  click(at: Point, button?: 'left' | 'right', holding?: readonly Modifier[]): Promise<void>;
  /** Two clicks in a row at a page point, as the engine counts a double click. */
  doubleClick(at: Point): Promise<void>;
  undo(): Promise<void>;
  /**
   * A key press to the focused element, by Playwright's key name ('Space', 'Delete', 'Escape',
   * 'Control+z'); in the shell typed on the X keyboard into the main window, once the page has seen it.
   */
  press(key: string): Promise<void>;
  /**
   * Drops files of this machine at a page point, as dragged in from a file manager, through the
   * engine's own drag and drop; resolves once the page has seen the drop. Absent where no drop from
   * outside reaches the page with its files: in the shell under Xvfb a drop of a text/uri-list of
   * files from another GTK 4 window reaches WebKitGTK 2.50's page as a URL, with no files and an
   * empty text/uri-list.
   */
  dropFiles?(files: readonly string[], at: Point): Promise<void>;
}

export type Modifier = 'Shift' | 'Control' | 'Alt';

/** Why the page has no pointer in this run, or null when it has one. */
export function pointerUnavailable(page?: AppPage): string | null {
  if (page?.playwright || process.env.VEXMOOR_ENGINE !== 'shell') return null;
  return xInputUnavailable(page);
}

interface ReleaseProbe {
  __pointerReleases?: number;
  __keyReleases?: number;
  __drops?: number;
}

/** How many times the page has seen any of `events` (counted under `name`, from the first call on). */
async function countOf(page: AppPage, name: keyof ReleaseProbe, events: readonly string[]): Promise<number> {
  return page.evaluate(
    ({ name, events }) => {
      const w = window as unknown as Record<string, number | undefined>;
      if (w[name] === undefined) {
        w[name] = 0;
        const seen = () => (w[name] = (w[name] ?? 0) + 1);
        for (const event of events) window.addEventListener(event, seen, { capture: true, passive: true });
      }
      return w[name]!;
    },
    { name, events },
  );
}

/**
 * Counts the page's pointer releases, so that a gesture made outside the page can wait for its end.
 * A drag and drop ends in `dragend` at its source instead of a `pointerup`: that counts as well.
 */
const releases = (page: AppPage) => countOf(page, '__pointerReleases', ['pointerup', 'dragend']);
/** Counts the page's key releases, as `releases` counts the pointer's. */
const keyReleases = (page: AppPage) => countOf(page, '__keyReleases', ['keyup']);
/** Counts the drops the page has seen, as `releases` counts the pointer's releases. */
const drops = (page: AppPage) => countOf(page, '__drops', ['drop']);

const droppedAfter = (page: AppPage, before: number) =>
  page.waitForFunction((n) => ((window as unknown as ReleaseProbe).__drops ?? 0) > n, before, { timeout: 30_000 });

/** X key names of Playwright's: 'Control+z' → 'ctrl+z', 'Space' → 'space'; other names are the same in both. */
function xKeyName(key: string): string {
  const names: Record<string, string> = { Control: 'ctrl', Shift: 'shift', Alt: 'alt', Meta: 'super', Space: 'space', ' ': 'space', Enter: 'Return', ArrowLeft: 'Left', ArrowRight: 'Right', ArrowUp: 'Up', ArrowDown: 'Down' };
  return key
    .split('+')
    .map((part) => names[part] ?? part)
    .join('+');
}

/** Waits until the page has seen more than `before` releases and drawn twice since (state follows a release in its handlers). */
async function releasedAfter(page: AppPage, before: number): Promise<void> {
  await page.waitForFunction((n) => ((window as unknown as ReleaseProbe).__pointerReleases ?? 0) > n, before, { timeout: 30_000 });
  await page.evaluate(async () => {
    for (let i = 0; i < 2; i++) await new Promise((resolve) => requestAnimationFrame(resolve));
  });
}

function xPointer(page: AppPage, x: XInput): PagePointer {
  const dragThrough = async (points: readonly Point[], steps: number) => {
    const before = await releases(page);
    await x.dragThrough(points, { steps });
    await releasedAfter(page, before);
  };
  return {
    drag: (from, to, steps) => dragThrough([from, to], steps),
    dragThrough,
    async click(at, button = 'left', holding = []) {
      const before = await releases(page);
      await x.click(at, button === 'right' ? 3 : 1, holding.map(xKeyName));
      await releasedAfter(page, before);
    },
    async doubleClick(at) {
      const before = await releases(page);
      await x.click(at, 1, [], 2);
      await releasedAfter(page, before + 1);
    },
    async undo() {
      await x.focusMain();
      await x.key('ctrl+z');
    },
    async press(key) {
      const before = await keyReleases(page);
      await x.focusMain();
      await x.key(xKeyName(key));
      await page.waitForFunction((n) => ((window as unknown as ReleaseProbe).__keyReleases ?? 0) > n, before, { timeout: 30_000 });
    },
  };
}

/** The page-pixel box of the element with the test id, scrolled into view; throws where there is none. */
export async function elementBox(page: AppPage, testId: string): Promise<Point & { width: number; height: number }> {
  const found = await page.evaluate(async (id) => {
    // Waited for until it is drawn (the bound only ends a page that never draws it).
    for (const end = performance.now() + 60_000; ; ) {
      const node = document.querySelector(`[data-testid="${id}"]`);
      if (node) {
        node.scrollIntoView({ block: 'nearest', inline: 'nearest' });
        const { left, top, width, height } = node.getBoundingClientRect();
        return { x: left, y: top, width, height };
      }
      if (performance.now() > end) return null;
      await new Promise((resolve) => setTimeout(resolve, 50));
    }
  }, testId);
  if (!found) throw new Error(`${testId} is not on the page`);
  return found;
}

/**
 * The centre, in page pixels, of the first element that `selector` matches (and, with `text`, whose
 * trimmed text or aria-label is `text`), scrolled into view; once two frames agree on its box, as
 * panels and menus that open or place themselves move for a few frames, and once nothing covers
 * its centre (a splash screen or an overlay would take a real pointer's press).
 */
export async function centreOf(page: AppPage, selector: string, text?: string): Promise<Point> {
  const found = await page.evaluate(
    async ({ selector, text }) => {
      const frame = () => new Promise((resolve) => requestAnimationFrame(resolve));
      const find = () =>
        [...document.querySelectorAll(selector)].find((node) => text === undefined || node.textContent?.trim() === text || node.getAttribute('aria-label') === text);
      let previous = '';
      let cover = '';
      // An element not drawn yet is waited for as long as one that keeps moving.
      for (let tries = 0; tries < 600; tries++) {
        const node = find();
        if (!node) {
          previous = '';
          await frame();
          await frame();
          continue;
        }
        node.scrollIntoView({ block: 'nearest', inline: 'nearest' });
        const box = node.getBoundingClientRect();
        const now = `${box.left},${box.top},${box.width},${box.height}`;
        const centre = { x: box.left + box.width / 2, y: box.top + box.height / 2 };
        const hit = document.elementFromPoint(centre.x, centre.y);
        cover = hit && !node.contains(hit) ? hit.outerHTML.slice(0, 120) : '';
        // A dialog's overlay says little of itself: the open dialog's title says which it is.
        const dialog = cover ? document.querySelector('[role="dialog"][data-state="open"], [role="alertdialog"][data-state="open"]') : null;
        const title = dialog?.querySelector('h1, h2, h3, [id$="-title"]')?.textContent?.trim();
        if (title) cover = `the open dialog "${title}": ${cover}`;
        if (now === previous && box.width > 0 && box.height > 0 && !cover) return centre;
        previous = now;
        await frame();
        await frame();
      }
      return cover ? { cover } : null;
    },
    { selector, text },
  );
  const what = `${selector}${text === undefined ? '' : ` "${text}"`}`;
  if (!found) throw new Error(`nothing on the page is ${what}`);
  if ('cover' in found) throw new Error(`${what} stays covered by ${found.cover}`);
  return found;
}

const pointers = new WeakMap<AppPage, Promise<PagePointer>>();

/** The page's pointer (made once per page); throws with the reason where the page has none. */
export function pagePointer(page: AppPage): Promise<PagePointer> {
  let made = pointers.get(page);
  if (!made) {
    made = (async (): Promise<PagePointer> => {
      const pw = page.playwright;
      if (pw) {
        const dragThrough = async (points: readonly Point[], steps: number) => {
          const [first, ...rest] = points;
          if (!first) return;
          await pw.mouse.move(first.x, first.y);
          await pw.mouse.down();
          for (const p of rest) await pw.mouse.move(p.x, p.y, { steps });
          await pw.mouse.up();
        };
        return {
          drag: (from, to, steps) => dragThrough([from, to], steps),
          dragThrough,
          async click(at, button = 'left', holding = []) {
            for (const key of holding) await pw.keyboard.down(key);
            await pw.mouse.click(at.x, at.y, { button });
            for (const key of holding) await pw.keyboard.up(key);
          },
          doubleClick: (at) => pw.mouse.dblclick(at.x, at.y),
          undo: () => pw.keyboard.press('Control+z'),
          press: (key) => pw.keyboard.press(key),
          async dropFiles(files, at) {
            const before = await drops(page);
            const cdp = await pw.context().newCDPSession(pw);
            try {
              // Copy (1) is the only operation a file manager's drag offers here.
              const data = { items: [], files: [...files], dragOperationsMask: 1 };
              for (const type of ['dragEnter', 'dragOver', 'drop'] as const) await cdp.send('Input.dispatchDragEvent', { type, x: at.x, y: at.y, data });
            } finally {
              await cdp.detach();
            }
            await droppedAfter(page, before);
          },
        };
      }
      const reason = pointerUnavailable(page);
      if (reason) throw new Error(`this page has no pointer: ${reason}`);
      return xPointer(page, await XInput.attach(page));
    })();
    pointers.set(page, made);
    made.catch(() => pointers.delete(page));
  }
  return made;
}
