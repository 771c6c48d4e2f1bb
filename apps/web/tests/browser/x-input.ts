// Real X input for the shell lane: the X pointer and keyboard of the display the shell runs on, moved
// through xdotool (XTest), so the shell gets the events a user's mouse and keys give it — through GTK,
// WebKit's event coalescing and its drag and drop — instead of events dispatched inside the page.
//
// Page coordinates (CSS pixels of the page's viewport) become screen coordinates through an offset
// measured once per page: the pointer is put at two points of the shell's window (found by the shell's
// pid) and the page reports where it saw them. Under xvfb-run there is no window manager: windows keep
// the place they were mapped at, and keyboard focus is set on a window explicitly.
import { execFile, execFileSync } from 'node:child_process';
import type { AppPage } from './harness';

const XDOTOOL = process.env.XDOTOOL ?? 'xdotool';

/** Why real X input cannot be used in this run, or null when it can. */
export function xInputUnavailable(page?: AppPage): string | null {
  if (process.env.VEXMOOR_ENGINE !== 'shell') return 'real X input drives the desktop shell only';
  if (!process.env.DISPLAY) return 'real X input needs an X display (run under xvfb-run)';
  try {
    execFileSync(XDOTOOL, ['version'], { stdio: 'ignore' });
  } catch {
    return 'xdotool is not installed (scripts/install-deps.sh installs it)';
  }
  if (page && !page.shell) return 'the page is not a shell page';
  return null;
}

/** Runs one xdotool command line (xdotool chains several commands in one run); gives its output. */
function xdotool(args: (string | number)[]): Promise<string> {
  return new Promise((resolve, reject) => {
    execFile(XDOTOOL, args.map(String), { timeout: 60_000 }, (error, stdout, stderr) => {
      if (error) reject(new Error(`xdotool ${args.join(' ')}: ${stderr.trim() || error.message}`));
      else resolve(stdout);
    });
  });
}

export interface Point {
  x: number;
  y: number;
}

export interface WindowGeometry {
  id: string;
  x: number;
  y: number;
  width: number;
  height: number;
}

/** The visible top-level windows of the process `pid`, by its _NET_WM_PID. */
export async function windowsOf(pid: number): Promise<WindowGeometry[]> {
  const ids = (await xdotool(['search', '--onlyvisible', '--pid', pid]).catch(() => '')).split('\n').filter(Boolean);
  const found: WindowGeometry[] = [];
  for (const id of ids) {
    const text = await xdotool(['getwindowgeometry', '--shell', id]).catch(() => '');
    const value = (key: string) => Number(new RegExp(`^${key}=(-?\\d+)$`, 'm').exec(text)?.[1] ?? NaN);
    const geometry = { id, x: value('X'), y: value('Y'), width: value('WIDTH'), height: value('HEIGHT') };
    // GTK keeps 1×1 helper windows; only real surfaces count.
    if (Number.isFinite(geometry.width) && geometry.width > 1 && geometry.height > 1) found.push(geometry);
  }
  return found;
}

const sleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

/**
 * The xdotool words that bring the pointer to the screen point `to` and wait until it is there; none
 * when it is there already (xdotool's `--sync` then waits in vain for a move, about 15 s).
 */
async function moveTo(to: Point): Promise<(string | number)[]> {
  const here = await xdotool(['getmouselocation', '--shell']).catch(() => '');
  const value = (key: string) => Number(new RegExp(`^${key}=(-?\\d+)$`, 'm').exec(here)?.[1] ?? NaN);
  return value('X') === Math.round(to.x) && value('Y') === Math.round(to.y) ? [] : ['mousemove', '--sync', to.x, to.y];
}

/** Waits (polling every 100 ms, at most `timeoutMs`) until `check` gives a value. */
async function waitFor<T>(what: string, check: () => Promise<T | undefined>, timeoutMs: number): Promise<T> {
  const end = Date.now() + timeoutMs;
  for (;;) {
    const value = await check();
    if (value !== undefined) return value;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await sleep(100);
  }
}

interface PageWithProbe {
  /** The latest pointer moves the page saw, in client pixels, while calibrating. */
  __xInputMoves?: Point[];
}

export interface DragOptions {
  /** Pointer moves between press and release (default 8), evenly spaced along the line. */
  steps?: number;
  /** Time from press to release (default 400 ms); the moves are spread over it. */
  durationMs?: number;
}

/** The real pointer and keyboard of the display, aimed at one shell page. */
export class XInput {
  private constructor(
    private readonly page: AppPage & { readonly shell: NonNullable<AppPage['shell']> },
    private readonly main: WindowGeometry,
    private offset: Point,
  ) {}

  /** Finds the page's shell window and measures where the page's viewport lies on the screen. */
  static async attach(page: AppPage): Promise<XInput> {
    const reason = xInputUnavailable(page);
    if (reason) throw new Error(reason);
    const shellPage = page as AppPage & { readonly shell: NonNullable<AppPage['shell']> };
    const main = await waitFor('the shell window', async () => (await windowsOf(shellPage.shell.pid)).sort((a, b) => b.width * b.height - a.width * a.height)[0], 30_000);
    const input = new XInput(shellPage, main, { x: 0, y: 0 });
    await input.calibrate();
    return input;
  }

  /** The shell's main window as found at attach time. */
  get window(): WindowGeometry {
    return this.main;
  }

  /**
   * Measures the viewport's offset on the screen again (after the window was resized or moved): the
   * pointer goes to two points of the window and the page reports the client positions it got.
   */
  async calibrate(): Promise<void> {
    await this.page.evaluate(() => {
      const w = window as unknown as PageWithProbe & { __xInputProbe?: boolean };
      w.__xInputMoves = [];
      if (w.__xInputProbe) return;
      w.__xInputProbe = true;
      window.addEventListener('pointermove', (event) => {
        const moves = (w.__xInputMoves ??= []);
        moves.push({ x: event.clientX, y: event.clientY });
        if (moves.length > 64) moves.shift();
      }, { capture: true, passive: true });
    });
    const geometry = (await windowsOf(this.page.shell.pid)).find((w) => w.id === this.main.id) ?? this.main;
    const centre = { x: geometry.x + Math.round(geometry.width / 2), y: geometry.y + Math.round(geometry.height / 2) };
    const step = { x: 37, y: 23 };
    const screen: Point[] = [centre, { x: centre.x + step.x, y: centre.y + step.y }];
    const moves = () => this.page.evaluate(() => (window as unknown as PageWithProbe).__xInputMoves ?? []);
    // The pointer goes to a third point first (so that the first point is a move even where the pointer
    // already was), then to the two points, each move once the page has reported the one before: GTK
    // merges the motion that comes within one of its frames into one event, so on a busy machine three
    // moves made in a row reach the page as the first and the last (the page saw the third point and
    // the second, never the first). WebKit can report a move late or twice, so the two points'
    // positions are the pair of reports one after the other that differ by the step between them.
    const stepIn = (seen: Point[]): [Point, Point] | undefined => {
      for (let i = seen.length - 1; i > 0; i--) {
        const [a, b] = [seen[i - 1]!, seen[i]!];
        if (Math.abs(b.x - a.x - step.x) <= 1 && Math.abs(b.y - a.y - step.y) <= 1) return [a, b];
      }
      return undefined;
    };
    /** Waits until the page has reported a move after its `count`th whose position is not `not`. */
    const reportAfter = (count: number, not?: Point) =>
      waitFor('the page to see the pointer move', async () => {
        const seen = await moves();
        const latest = seen.length > count ? seen[seen.length - 1]! : undefined;
        return latest && !(not && latest.x === not.x && latest.y === not.y) ? { seen, latest } : undefined;
      }, 10_000).catch(() => undefined);
    let last: Point[] = [];
    for (let attempt = 0; attempt < 4; attempt++) {
      await this.page.evaluate(() => {
        (window as unknown as PageWithProbe).__xInputMoves = [];
      });
      const away = { x: centre.x - 41, y: centre.y - 29 - attempt * 7 };
      await xdotool(['mousemove', '--sync', away.x, away.y]);
      const atAway = await reportAfter(0);
      await xdotool(['mousemove', '--sync', screen[0]!.x, screen[0]!.y]);
      const atFirst = atAway && (await reportAfter(atAway.seen.length, atAway.latest));
      await xdotool(['mousemove', '--sync', screen[1]!.x, screen[1]!.y]);
      const pair = atFirst
        ? await waitFor('the page to see the step between the two points', async () => {
            last = await moves();
            return stepIn(last);
          }, 10_000).catch(() => undefined)
        : undefined;
      if (!pair) last = await moves();
      if (pair) {
        this.offset = { x: screen[0]!.x - pair[0].x, y: screen[0]!.y - pair[0].y };
        return;
      }
    }
    // Page pixels must be screen pixels (no zoom, no scale); else an offset alone would not map them.
    throw new Error(`the page's pixels are not the screen's: moved (${step.x}, ${step.y}) from the window's centre, the page saw ${JSON.stringify(last)}`);
  }

  /** The screen point of a page point. */
  toScreen(point: Point): Point {
    return { x: Math.round(point.x + this.offset.x), y: Math.round(point.y + this.offset.y) };
  }

  /** The centre of the element of `testId` (or of the first element `selector` matches), in page pixels. */
  async centreOf(target: { testId: string } | { selector: string }): Promise<Point> {
    const selector = 'testId' in target ? `[data-testid="${target.testId}"]` : target.selector;
    // Menus and popovers place themselves after they appear: the box counts once two frames agree.
    const centre = await this.page.evaluate(async (query) => {
      const frame = () => new Promise((resolve) => requestAnimationFrame(resolve));
      let previous = '';
      // An element not drawn yet is waited for; the bound only ends a page that never draws it.
      for (const end = performance.now() + 60_000; ; ) {
        const node = document.querySelector(query);
        if (!node) {
          if (performance.now() > end) return null;
          previous = '';
          await frame();
          await frame();
          continue;
        }
        node.scrollIntoView({ block: 'nearest', inline: 'nearest' });
        const box = node.getBoundingClientRect();
        const now = `${box.left},${box.top},${box.width},${box.height}`;
        if (now === previous && box.width > 0) return { x: box.left + box.width / 2, y: box.top + box.height / 2 };
        previous = now;
        await frame();
        await frame();
      }
    }, selector);
    if (!centre) throw new Error(`nothing on the page matches ${selector}`);
    return centre;
  }

  async move(to: Point): Promise<void> {
    const args = await moveTo(this.toScreen(to));
    if (args.length > 0) await xdotool(args);
  }

  /**
   * A click at a page point: the left button (1) unless another is named (3: the right), with the
   * keys of `holding` (X names: 'shift', 'ctrl') held down, `repeat` times in a row (2: a double click).
   */
  async click(at: Point, button: 1 | 3 = 1, holding: readonly string[] = [], repeat = 1): Promise<void> {
    const s = this.toScreen(at);
    const down = holding.flatMap((key) => ['keydown', key]);
    const up = holding.flatMap((key) => ['keyup', key]);
    await xdotool([...(await moveTo(s)), ...down, 'click', '--repeat', repeat, '--delay', 60, button, ...up]);
  }

  /** Clicks the centre of an element. */
  async clickElement(target: { testId: string } | { selector: string }): Promise<void> {
    await this.click(await this.centreOf(target));
  }

  /**
   * Presses the left button at `from`, moves to `to` in `steps` even moves spread over `durationMs`,
   * and releases there: one xdotool run, so the timing holds on a busy machine.
   */
  async drag(from: Point, to: Point, options: DragOptions = {}): Promise<void> {
    await this.dragThrough([from, to], options);
  }

  /** As `drag`, through each of the points in turn, `steps` moves from one to the next. */
  async dragThrough(points: readonly Point[], options: DragOptions = {}): Promise<void> {
    const steps = Math.max(1, options.steps ?? 8);
    const legs = Math.max(1, points.length - 1);
    const pause = (options.durationMs ?? 400) / (steps * legs + 1) / 1000;
    const screen = points.map((p) => this.toScreen(p));
    const first = screen[0]!;
    const args: (string | number)[] = [...(await moveTo(first)), 'mousedown', '1'];
    for (let leg = 1; leg < screen.length; leg++) {
      const a = screen[leg - 1]!;
      const b = screen[leg]!;
      for (let i = 1; i <= steps; i++) {
        args.push('sleep', pause.toFixed(3), 'mousemove', Math.round(a.x + ((b.x - a.x) * i) / steps), Math.round(a.y + ((b.y - a.y) * i) / steps));
      }
    }
    args.push('sleep', pause.toFixed(3), 'mouseup', '1');
    await xdotool(args);
  }

  /** Gives the keyboard focus to the shell's main window (no window manager does it). */
  async focusMain(): Promise<void> {
    await xdotool(['windowfocus', '--sync', this.main.id]);
  }

  /** Key presses by X key name, e.g. 'space', 'ctrl+l', 'Return', to the focused window. */
  async key(...keys: string[]): Promise<void> {
    await xdotool(['key', '--clearmodifiers', '--delay', 30, ...keys]);
  }

  /** Types text into the focused window. */
  async type(text: string): Promise<void> {
    await xdotool(['type', '--clearmodifiers', '--delay', 20, text]);
  }

  /**
   * Waits for a top-level window of the shell other than its main window (a file dialog), however
   * long the shell takes to open it, and gives it the keyboard focus.
   */
  async waitForDialog(timeoutMs = 120_000): Promise<WindowGeometry> {
    const dialog = await waitFor(
      'a dialog window of the shell',
      async () => (await windowsOf(this.page.shell.pid)).find((w) => w.id !== this.main.id),
      timeoutMs,
    );
    await xdotool(['windowfocus', '--sync', dialog.id]);
    return dialog;
  }

  /** Waits until the shell shows no window but its main one (a dialog closed). */
  /** Waits until the dialog window `dialog` has closed (other windows of the shell may stay). */
  async waitForDialogGone(dialog: WindowGeometry, timeoutMs = 30_000): Promise<void> {
    await waitFor('the dialog to close', async () => ((await windowsOf(this.page.shell.pid)).some((w) => w.id === dialog.id) ? undefined : true), timeoutMs);
  }

  /**
   * Answers a GTK file chooser with a path: focus, Ctrl+L for the location entry, the path typed, Enter.
   * Waits for the chooser however late it appears and until it has closed.
   */
  async chooseFile(filePath: string, timeoutMs = 120_000): Promise<void> {
    const dialog = await this.waitForDialog(timeoutMs);
    // A chooser that is mapped but not yet taking keys (a busy machine) lets the keys go by: it is
    // answered again, focused first, for as long as it stays open with no answer taken.
    for (const end = Date.now() + timeoutMs; ; ) {
      await this.key('ctrl+l', 'ctrl+a');
      await this.type(filePath);
      await this.key('Return');
      try {
        await this.waitForDialogGone(dialog, 15_000);
        break;
      } catch (error) {
        if (Date.now() > end) throw error;
      }
      // Gone since, or still open: focused again before the keys go to it.
      if (!(await windowsOf(this.page.shell.pid)).some((w) => w.id === dialog.id)) break;
      await xdotool(['windowfocus', '--sync', dialog.id]);
    }
    await this.focusMain();
  }
}
