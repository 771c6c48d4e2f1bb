// Shared helpers for tests that need a real browser. One harness, two engines, chosen by
// VEXMOOR_ENGINE:
//   chromium (default)  Debian's headless Chromium driven by playwright-core;
//   shell               the desktop shell's test build (build/src/vexmoor-editor-test, or
//                       VEXMOOR_SHELL_BINARY): the editor with the test lanes' options, which the
//                       editor users run does not have; on the current X display (run under
//                       xvfb-run), driven one of two ways (VEXMOOR_SHELL_DRIVER):
//     control (default) the shell's own test-control socket (--test-control): the web view keeps its
//                       real, persistent profile (a fresh folder per page, or one the test names), so
//                       IndexedDB, reloads and restarts behave as for a user;
//     webdriver         WebKitWebDriver over the W3C WebDriver protocol (--automation); WebKit then gives
//                       the page its ephemeral automation storage.
// Tests use `launchBrowser()` and the `AppPage` it opens; a test file that needs what only one engine
// has says so at its top and skips its cases in the other (`describe.skipIf(ENGINE !== 'chromium')`).
// Pages are served from 127.0.0.1 only.
import { afterAll, beforeAll, inject } from 'vitest';
import { chromium, type Browser, type BrowserContext, type Page } from 'playwright-core';
import { devServerCacheDir, startDevServer, type RunningServer } from './dev-server';
import { spawn, type ChildProcess } from 'node:child_process';
import http from 'node:http';
import net from 'node:net';
import { randomBytes } from 'node:crypto';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { centreOf, pagePointer } from './page-pointer';
import { helperReady } from './page-ready';
import { asSoftwareGlLoss } from './software-gl';
import { forgetPage, keepRestore, recordPageEnd, webProcessEndInLog } from './page-ends';
import { watchCall, type StalledPage } from './stall-report';

export const WEB_ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
export const REPO_ROOT = path.resolve(WEB_ROOT, '../..');

export type EngineName = 'chromium' | 'shell';
export const ENGINE: EngineName = process.env.VEXMOOR_ENGINE === 'shell' ? 'shell' : 'chromium';
export type ShellDriverName = 'control' | 'webdriver';
export const SHELL_DRIVER: ShellDriverName = process.env.VEXMOOR_SHELL_DRIVER === 'webdriver' ? 'webdriver' : 'control';

/** The shell's test build the shell engine starts: built from this worktree's front end by `make shell`. */
export const SHELL_BINARY =
  process.env.VEXMOOR_SHELL_BINARY ?? path.join(REPO_ROOT, process.env.BUILD ?? 'build', 'src', 'vexmoor-editor-test');
/** Where the shell serves its embedded front end. */
export const SHELL_ORIGIN = 'vexmoor://localhost';

export const CHROMIUM_ARGS = [
  '--no-sandbox',
  '--disable-gpu',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
  '--no-first-run',
  '--disable-quic',
];

/** Chromium's flag for a WebGPU adapter (SwiftShader's on a machine without a GPU); pages need a secure context, as 127.0.0.1 is. */
export const WEBGPU_CHROMIUM_ARGS = ['--enable-unsafe-webgpu'];

const sleep = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

/** A page's state as a report of a call that waits too long shows it: the document and the last export step a test ran. */
const PAGE_STATE = `({ href: location.href, readyState: document.readyState, sinceLoad: Math.round(performance.now()), exportStep: globalThis.__vxExportStep ?? null })`;

/** What a report of a call into a shell page that waits too long reads, with the page's own trivial call. */
const stalledPage = (page: { readonly logs: string[]; readonly shell: ShellProcess }, probe: () => Promise<unknown>): StalledPage => ({
  owner: page,
  logs: page.logs,
  processes: () => page.shell.processes(),
  probe,
});

/**
 * Every script given to `addInitScript` is followed by one that counts it as run in the document
 * (`window.__vxInitScriptsRun`), and before a load or reload the harness marks the document it leaves
 * (`window.__vxLeaving`). A call into the page waits until the document it reaches is a new one whose
 * init scripts have all run, so the first call after a load never finds the page helpers missing.
 */
const ANNOUNCE_INIT_SCRIPT = 'window.__vxInitScriptsRun = (window.__vxInitScriptsRun || 0) + 1;';
/** True in a document whose `expected` init scripts have run and that the harness is not leaving. */
const initScriptsRan = (expected: number): boolean => {
  const w = window as unknown as { __vxInitScriptsRun?: number; __vxLeaving?: boolean };
  return w.__vxLeaving !== true && (w.__vxInitScriptsRun ?? 0) >= expected;
};
/**
 * Marks the current document as left, unless going to `target` stays in it (a change of fragment):
 * then its init scripts have run already.
 */
const markLeaving = (target?: string | null): void => {
  const withoutFragment = (url: string) => new URL(url, location.href).href.replace(/#.*$/, '');
  if (typeof target === 'string' && target.includes('#') && withoutFragment(target) === withoutFragment(location.href)) return;
  (window as unknown as { __vxLeaving?: boolean }).__vxLeaving = true;
};
/** How long a call waits for a loaded document's init scripts before it says they never ran. */
const INIT_SCRIPTS_WAIT_MS = 60_000;
const initScriptsMissing = (expected: number) =>
  `the page's init scripts had not run within ${INIT_SCRIPTS_WAIT_MS / 1000} s (${expected} expected): the document may forbid inline scripts`;

/** A page of either engine. Arguments and results of `evaluate` travel as JSON. */
export interface AppPage {
  readonly engine: EngineName;
  /** Console lines and page errors ("log: …", "pageerror: …"); in the shell also the shell's own output. */
  readonly logs: string[];
  goto(url: string): Promise<void>;
  reload(): Promise<void>;
  evaluate<R>(fn: () => R | Promise<R>): Promise<R>;
  evaluate<R, A>(fn: (arg: A) => R | Promise<R>, arg: A): Promise<R>;
  /** Waits until `fn` returns a truthy value (default 30 s). */
  waitForFunction<A>(fn: (arg: A) => unknown, arg?: A, options?: { timeout?: number }): Promise<void>;
  /**
   * A script for every document this page loads after the call. Chromium and the shell's control
   * driver run it before the document's own scripts; under WebKitWebDriver it runs before the first
   * `evaluate` in each document (WebDriver has no earlier hook).
   */
  addInitScript(script: string): Promise<void>;
  /**
   * Sizes the page's viewport (in the shell: its window, so the web view gets the size) and gives the
   * size the page got: the shell's window keeps within the screen and its minimum size. WebKitWebDriver
   * cannot resize: it throws there.
   */
  setViewportSize(size: { width: number; height: number }): Promise<{ width: number; height: number }>;
  title(): Promise<string>;
  url(): Promise<string>;
  close(): Promise<void>;
  /** Chromium only: the Playwright page underneath. */
  readonly playwright?: Page;
  /** Shell only: the running shell process. */
  readonly shell?: ShellProcess;
}

export interface TestBrowser {
  readonly engine: EngineName;
  /** A new page: in Chromium a fresh context, in the shell a fresh shell process with an empty profile. */
  newPage(): Promise<AppPage>;
  close(): Promise<void>;
}

export interface LaunchOptions {
  /** Extra Chromium flags (ignored by the shell). */
  chromiumArgs?: string[];
}

/**
 * The editor tour starts by itself on a first run and takes the keyboard and the clicks outside its
 * spotlight; local contexts and every shell page mark it as seen unless their address asks for a first run
 * (a "first-run" query parameter), as the tour's own test does.
 */
export const TOUR_SEEN_INIT_SCRIPT = `try { if (!new URLSearchParams(location.search).has('first-run')) localStorage.setItem('vexmoor-onboarding-complete', 'true'); } catch (_) {}`;

/** The browser of the engine this run uses. */
export async function launchBrowser(options: LaunchOptions = {}): Promise<TestBrowser> {
  if (ENGINE === 'shell') {
    const pages = new Set<AppPage>();
    return {
      engine: 'shell',
      async newPage() {
        const page = await openShellPage();
        pages.add(page);
        return page;
      },
      async close() {
        await Promise.all([...pages].map((p) => p.close()));
      },
    };
  }
  const browser = await launchChromium(options.chromiumArgs);
  return {
    engine: 'chromium',
    async newPage() {
      const context = await newLocalContext(browser);
      return chromiumPage(await context.newPage());
    },
    close: () => browser.close(),
  };
}

// ---------------------------------------------------------------------------------------------
// Chromium

export async function launchChromium(extraArgs: string[] = []): Promise<Browser> {
  return chromium.launch({
    executablePath: process.env.CHROMIUM_PATH ?? '/usr/bin/chromium',
    headless: true,
    args: [...CHROMIUM_ARGS, ...extraArgs],
  });
}

/**
 * How long a navigation may take to reach its load event. The development server compiles the editor's
 * modules on first request, which takes minutes on a busy machine: the bound only ends a page that never
 * loads.
 */
export const PAGE_LOAD_WAIT_MS = 240_000;

/** A context whose pages may reach 127.0.0.1 / localhost only; every other request is aborted. */
export async function newLocalContext(browser: Browser): Promise<BrowserContext> {
  const context = await browser.newContext();
  context.setDefaultNavigationTimeout(PAGE_LOAD_WAIT_MS);
  await context.addInitScript(TOUR_SEEN_INIT_SCRIPT);
  await context.route('**/*', (route) => {
    const url = new URL(route.request().url());
    const local = url.hostname === '127.0.0.1' || url.hostname === 'localhost' || url.protocol === 'data:' || url.protocol === 'blob:';
    return local ? route.continue() : route.abort();
  });
  return context;
}

/** Collects console lines and page errors so a failing test can show them. */
export function collectLogs(page: Page): string[] {
  const lines: string[] = [];
  page.on('console', (msg) => lines.push(`${msg.type()}: ${msg.text()}`));
  page.on('pageerror', (err) => lines.push(`pageerror: ${err.message}`));
  return lines;
}

/**
 * An `AppPage` over a Playwright page. Closing it closes its context when the page has that context to
 * itself (`ownsContext`), else only the page.
 */
export function chromiumPage(page: Page, ownsContext = true): AppPage {
  const logs = collectLogs(page);
  const evaluate = (fn: (arg: unknown) => unknown, arg?: unknown) => page.evaluate(fn, arg);
  // Playwright evaluates in the page's current document only once its init scripts have run; the
  // count is checked after each load all the same, so a script that never ran says so.
  let initScripts = 0;
  const loaded = async () => {
    const expected = initScripts;
    await page.waitForFunction(initScriptsRan, expected, { timeout: INIT_SCRIPTS_WAIT_MS }).catch((error: unknown) => {
      throw new Error(initScriptsMissing(expected), { cause: error });
    });
  };
  return {
    engine: 'chromium',
    logs,
    playwright: page,
    goto: async (url) => {
      await page.goto(url, { timeout: PAGE_LOAD_WAIT_MS });
      await loaded();
    },
    reload: async () => {
      await page.reload({ timeout: PAGE_LOAD_WAIT_MS });
      await loaded();
    },
    evaluate: evaluate as AppPage['evaluate'],
    waitForFunction: async (fn, arg, options) => {
      try {
        await page.waitForFunction(fn as (arg: unknown) => unknown, arg, { timeout: options?.timeout ?? 30_000 });
      } catch (error) {
        if (error instanceof Error && /Timeout \d+ms exceeded/.test(error.message)) error.message = error.message.replace(/^[^\n]*/, (line) => `${line} ${awaited(fn)}`);
        throw error;
      }
    },
    addInitScript: async (script) => {
      await page.addInitScript(script);
      await page.addInitScript(ANNOUNCE_INIT_SCRIPT);
      initScripts++;
    },
    setViewportSize: async (size) => {
      await page.setViewportSize(size);
      return size;
    },
    title: () => page.title(),
    url: async () => page.url(),
    close: () => (ownsContext ? page.context().close() : page.close()),
  };
}

// ---------------------------------------------------------------------------------------------
// The shell

async function freePort(): Promise<number> {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const address = server.address();
      const port = typeof address === 'object' && address ? address.port : 0;
      server.close(() => resolve(port));
    });
  });
}

/** A started process whose output lines are collected; `detached` makes it a process group leader. */
function startProcess(
  command: string,
  args: string[],
  env: NodeJS.ProcessEnv,
  lines: string[],
  detached = false,
  onLine?: (line: string) => void,
): ChildProcess {
  const child = spawn(command, args, { env, stdio: ['ignore', 'pipe', 'pipe'], detached });
  for (const stream of [child.stdout, child.stderr]) {
    let pending = '';
    stream?.on('data', (chunk: Buffer) => {
      pending += chunk.toString();
      const parts = pending.split('\n');
      pending = parts.pop() ?? '';
      for (const line of parts) {
        if (!line.trim()) continue;
        lines.push(line.startsWith('[Page] ') ? line.slice(7) : line);
        onLine?.(line);
      }
    });
  }
  return child;
}

const hasEnded = (child: ChildProcess) => child.exitCode !== null || child.signalCode !== null;

/**
 * Until the child's output has been read to its end: its exit can come before its last lines (on a
 * busy machine often does). A process below it that kept the pipe open past `limitMs` is not
 * waited for.
 */
function outputRead(child: ChildProcess, limitMs = 10_000): Promise<void> {
  const open = [child.stdout, child.stderr].filter((stream) => stream && !stream.destroyed && !stream.readableEnded);
  const ends = open.map((stream) => new Promise<void>((resolve) => (stream!.once('end', resolve), stream!.once('close', resolve))));
  return Promise.race([Promise.all(ends).then(() => undefined), sleep(limitMs)]);
}

async function stopProcess(child: ChildProcess | undefined, graceMs = 10_000): Promise<number | null> {
  if (!child) return null;
  if (hasEnded(child)) return child.exitCode;
  const exited = new Promise<number | null>((resolve) => child.once('exit', (code) => resolve(code)));
  child.kill('SIGTERM');
  const timer = setTimeout(() => child.kill('SIGKILL'), graceMs);
  const code = await exited;
  clearTimeout(timer);
  return code;
}

/** The process ids below `root` in the process tree (read from /proc). */
function descendants(root: number): { pid: number; name: string }[] {
  const parent = new Map<number, number>();
  const names = new Map<number, string>();
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const status = fs.readFileSync(`/proc/${entry}/status`, 'utf8');
      parent.set(Number(entry), Number(/^PPid:\s+(\d+)/m.exec(status)?.[1] ?? 0));
      names.set(Number(entry), /^Name:\s+(.*)$/m.exec(status)?.[1] ?? '');
    } catch {
      // the process ended meanwhile
    }
  }
  const found: { pid: number; name: string }[] = [];
  for (const [pid] of parent) {
    for (let p = parent.get(pid); p !== undefined && p > 1; p = parent.get(p)) {
      if (p === root) {
        found.push({ pid, name: names.get(pid) ?? '' });
        break;
      }
    }
  }
  return found;
}

/** Waits (at most `timeoutMs`) until none of `pids` runs any more. */
async function processesGone(pids: number[], timeoutMs = 5_000): Promise<void> {
  const end = Date.now() + timeoutMs;
  const alive = (pid: number) => {
    try {
      return !/^State:\s+Z/m.test(fs.readFileSync(`/proc/${pid}/status`, 'utf8'));
    } catch {
      return false;
    }
  };
  while (pids.some(alive) && Date.now() < end) await sleep(50);
}

export interface ShellStartOptions {
  /** The profile folder to start on, kept when the page closes; by default a fresh one, removed at close. */
  profile?: string;
  /**
   * The test server's origin ("http://127.0.0.1:<port>"), whose pages then get the shell's command
   * channel as the editor's own pages do: its dialogs, file system and export plug-ins. Control driver only.
   */
  ownOrigin?: string;
}

/**
 * How long after the harness killed a process of the shell an end of the web process counts as the
 * one it caused: the view reports the end within moments.
 */
const DELIBERATE_END_MS = 20_000;

/** The shell started for one page: its process, profile and output. */
export class ShellProcess {
  readonly profile: string;
  readonly lines: string[];
  private readonly ownsProfile: boolean;
  private readonly child: ChildProcess;
  private readonly exited: Promise<void>;
  /** The page this shell serves: what an unexpected end of its web process is recorded against. */
  page?: AppPage;
  /** Until when an end of the web process is the one the harness caused (ms since the epoch). */
  private deliberateUntil = 0;

  /**
   * `endsInLog`: learn the web process's ends from the shell's log (under WebKitWebDriver, which has
   * no control connection to say so).
   */
  constructor(lines: string[], args: string[], env: NodeJS.ProcessEnv, options: ShellStartOptions = {}, endsInLog = false) {
    this.lines = lines;
    if (!fs.existsSync(SHELL_BINARY)) throw new Error(`no shell binary at ${SHELL_BINARY}: run make shell`);
    if (!process.env.DISPLAY && !process.env.WAYLAND_DISPLAY) throw new Error('the shell engine needs a display: run under xvfb-run');
    this.ownsProfile = options.profile === undefined;
    this.profile = options.profile ?? fs.mkdtempSync(path.join(os.tmpdir(), 'vexmoor-shell-lane-'));
    const onLine = endsInLog
      ? (line: string) => {
          const reason = webProcessEndInLog(line);
          if (reason !== null) this.webProcessEnded(reason, Date.now());
        }
      : undefined;
    this.child = startProcess(SHELL_BINARY, args, { ...process.env, ...env, LOCALAPPDATA: this.profile }, lines, true, onLine);
    this.exited = new Promise((resolve) => this.child.once('exit', () => resolve()));
  }

  get pid(): number {
    return this.child.pid ?? -1;
  }

  get exitCode(): number | null {
    return this.child.exitCode;
  }

  get running(): boolean {
    return !hasEnded(this.child);
  }

  /** The shell said its web process ended at `at`: recorded unless the harness caused it. */
  webProcessEnded(reason: string, at: number): boolean {
    if (at <= this.deliberateUntil) return false;
    recordPageEnd(this.page ?? this, reason, at);
    return true;
  }

  /** An end of the web process from now on for a while is the harness's own doing. */
  private deliberately(): void {
    this.deliberateUntil = Date.now() + DELIBERATE_END_MS;
  }

  /** The shell and every process below it. */
  processes(): { pid: number; name: string }[] {
    return this.running ? [{ pid: this.pid, name: 'shell' }, ...descendants(this.pid)] : [];
  }

  /** The web processes the shell runs (WebKit starts them inside its sandbox, below the shell). */
  webProcesses(): number[] {
    return descendants(this.pid)
      .filter((p) => p.name.startsWith('WebKitWebProces'))
      .map((p) => p.pid);
  }

  /** Kills the page's web process as a crash would. Returns how many processes were killed. */
  killWebProcess(): number {
    return this.webProcesses().filter((pid) => this.kill(pid)).length;
  }

  /** SIGKILL to one process; false when it had already ended. */
  kill(pid: number): boolean {
    this.deliberately();
    try {
      process.kill(pid, 'SIGKILL');
      return true;
    } catch {
      return false;
    }
  }

  /**
   * SIGKILL to the shell and every process it started (web, network and storage processes) at once,
   * as a crash of the session or `kill -9` does; resolves when the shell is gone.
   */
  async killAll(): Promise<void> {
    if (!this.running) return;
    this.deliberately();
    const below = descendants(this.pid).map((p) => p.pid);
    try {
      process.kill(-this.pid, 'SIGKILL');
    } catch {
      // the group is gone already
    }
    for (const pid of [this.pid, ...below]) this.kill(pid);
    await this.exited;
    await processesGone(below);
  }

  /**
   * Sends SIGTERM and waits for the exit (SIGKILL after `graceMs`), then for the web view's own
   * processes to end, so that a shell started next on the same profile finds it released; returns
   * the exit code.
   */
  async stop(graceMs = 10_000): Promise<number | null> {
    this.deliberately();
    const below = this.running ? descendants(this.pid).map((p) => p.pid) : [];
    const code = await stopProcess(this.child, graceMs);
    await processesGone(below);
    await outputRead(this.child);
    return code;
  }

  /** Removes the profile when this process made it. */
  removeProfile(): void {
    if (this.ownsProfile) fs.rmSync(this.profile, { recursive: true, force: true });
  }
}

/**
 * The error for a shell that ended while it started: one that could not open the display (the X
 * server refused it a connection) is named as the display's failure, which the retry policy knows.
 */
export function shellEndedAtStart(shell: { exitCode: number | null }, logs: readonly string[]): Error {
  const tail = logs.slice(-30).join('\n');
  const noDisplay = logs.some((line) => /cannot open (?:a )?display/i.test(line));
  return new Error(`${noDisplay ? 'cannot open display: ' : ''}the shell ended (exit ${shell.exitCode})\n${tail}`);
}

/** A shell page by the driver this run uses. Only the control driver can start on a given profile. */
export async function openShellPage(options: ShellStartOptions = {}): Promise<AppPage & { readonly shell: ShellProcess }> {
  if (SHELL_DRIVER === 'webdriver') {
    if (options.profile !== undefined) throw new Error('WebKitWebDriver pages use throwaway storage: no profile can be given');
    if (options.ownOrigin !== undefined) throw new Error('WebKitWebDriver pages cannot be given the command channel: use the control driver');
    return withTourSeen(await WebDriverShellPage.open());
  }
  return withTourSeen(await ControlShellPage.open(options));
}

async function withTourSeen<T extends AppPage>(page: T): Promise<T> {
  await page.addInitScript(TOUR_SEEN_INIT_SCRIPT);
  return page;
}

/**
 * What the page runs for `evaluate`: statements that read the argument from `arg` and set
 * `__vxResult` to a promise of { json } (the result as JSON text, keeping what JSON has no form for:
 * undefined, NaN, ±Infinity, dates, as Playwright does) or { thrown } (the error's text).
 */
function callScript(source: string): string {
  return `const fn = (${source});
const encode = function (key, value) {
  const raw = this[key];
  if (raw === undefined) return { __vx: 'undefined' };
  if (typeof raw === 'number' && !Number.isFinite(raw)) return { __vx: String(raw) };
  if (raw instanceof Date) return { __vx: 'date', at: raw.getTime() };
  return value;
};
const __vxResult = Promise.resolve()
  .then(() => fn(arg))
  .then(
    (value) => ({ json: JSON.stringify(value, encode) }),
    (error) => {
      let text = String(error);
      if (error instanceof Error || (error && typeof error.message === 'string')) text = (error.name || 'Error') + ': ' + error.message + '\\n' + (error.stack || '');
      else if (error && typeof error === 'object') { try { text = JSON.stringify(error); } catch (_) {} }
      return { thrown: text };
    },
  );`;
}

type CallResult = { json?: string; thrown?: string } | null;

function callResult<R>(result: CallResult): R {
  if (result?.thrown !== undefined) throw new Error(result.thrown);
  return decodeResult(result?.json ?? '{"__vx":"undefined"}') as R;
}

/**
 * Polls `check` every 100 ms until it gives a truthy value; errors (a page between documents) retry.
 * A call the page never answers counts against the same time limit: the wait ends at its limit
 * whatever the page does, and the unanswered call's late end is let go.
 */
const UNANSWERED = Symbol('unanswered');

/** What a wait waited for, for its failure's message: the start of its function's source, on one line. */
function awaited(fn: unknown): string {
  const source = String(fn).replace(/\s+/g, ' ');
  return `(waiting for ${source.length > 120 ? `${source.slice(0, 120)}…` : source})`;
}

async function pollPage(check: () => Promise<unknown>, timeout = 30_000, what = ''): Promise<void> {
  const end = Date.now() + timeout;
  let last: unknown;
  while (Date.now() < end) {
    const call = check();
    call.catch(() => undefined);
    let timer: ReturnType<typeof setTimeout> | undefined;
    const unanswered = new Promise<typeof UNANSWERED>((resolve) => (timer = setTimeout(() => resolve(UNANSWERED), Math.max(0, end - Date.now()))));
    try {
      const value = await Promise.race([call, unanswered]);
      if (value === UNANSWERED) {
        last = 'the page did not answer the last call';
        break;
      }
      if (value) return;
    } catch (error) {
      last = error;
    } finally {
      clearTimeout(timer);
    }
    await sleep(100);
  }
  throw new Error(`waitForFunction timed out${what ? ` ${what}` : ''}${last ? `: ${String(last)}` : ''}`);
}

function decodeResult(json: string): unknown {
  return JSON.parse(json, (_key, value: unknown) => {
    if (!value || typeof value !== 'object' || !('__vx' in value)) return value;
    const marker = value as { __vx: string; at?: number };
    if (marker.__vx === 'undefined') return undefined;
    if (marker.__vx === 'date') return new Date(marker.at ?? 0);
    return Number(marker.__vx);
  });
}

/**
 * The shell through its test-control socket: a Unix socket in a fresh private folder, opened by this
 * harness only (the shell checks the peer is this user and that the first line is the run's token).
 * One JSON request per line, one reply per line, matched by id.
 */
class ControlShellPage implements AppPage {
  readonly engine = 'shell' as const;
  readonly logs: string[];
  readonly shell: ShellProcess;
  private readonly folder: string;
  private socket?: net.Socket;
  private nextId = 1;
  private readonly waiting = new Map<number, { resolve(value: unknown): void; reject(error: Error): void }>();
  private closed = false;
  /** What a report of a call that waits too long reads (`stall-report.ts`). */
  private readonly stalled: StalledPage;
  /** Init scripts added so far, and how many of them the document of the last load or reload runs. */
  private initScripts = 0;
  private expectedInitScripts = 0;

  private constructor(shell: ShellProcess, logs: string[], folder: string) {
    this.shell = shell;
    this.logs = logs;
    this.folder = folder;
    shell.page = this;
    this.stalled = stalledPage(this, async () => JSON.parse((await this.request('evaluate', { script: `return JSON.stringify(${PAGE_STATE});` })) as string) as unknown);
  }

  static async open(options: ShellStartOptions): Promise<ControlShellPage> {
    const logs: string[] = [];
    const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'vexmoor-control-'));
    const socketPath = path.join(folder, 'control.sock');
    const token = randomBytes(30).toString('base64url');
    let page: ControlShellPage | undefined;
    try {
      const args = [`--test-control=${socketPath}`, ...(options.ownOrigin ? [`--own-origin=${options.ownOrigin}`] : [])];
      const shell = new ShellProcess(logs, args, { VEXMOOR_TEST_CONTROL_TOKEN: token }, options);
      page = new ControlShellPage(shell, logs, folder);
      await page.connect(socketPath, token, 60_000);
      return page;
    } catch (error) {
      if (page) await page.close();
      else fs.rmSync(folder, { recursive: true, force: true });
      throw error;
    }
  }

  private tail(): string {
    return this.logs.slice(-30).join('\n');
  }


  /** The shell opens its socket once its start page has loaded. */
  private async connect(socketPath: string, token: string, deadlineMs: number): Promise<void> {
    const end = Date.now() + deadlineMs;
    while (!fs.existsSync(socketPath)) {
      if (!this.shell.running) throw shellEndedAtStart(this.shell, this.logs);
      if (Date.now() > end) throw new Error(`the shell opened no control socket within ${deadlineMs} ms\n${this.tail()}`);
      await sleep(100);
    }
    // The socket's file appears as it is bound, a moment before it listens: a refused first try is retried.
    let socket: net.Socket;
    for (;;) {
      const attempt = net.createConnection(socketPath);
      const refused = await new Promise<NodeJS.ErrnoException | undefined>((resolve) => {
        attempt.once('connect', () => resolve(undefined));
        attempt.once('error', resolve);
      });
      if (!refused) {
        socket = attempt;
        break;
      }
      attempt.destroy();
      if (!this.shell.running) throw shellEndedAtStart(this.shell, this.logs);
      if (Date.now() > end || (refused.code !== 'ECONNREFUSED' && refused.code !== 'ENOENT'))
        throw new Error(`cannot connect to the shell's control socket: ${refused.message}\n${this.tail()}`);
      await sleep(100);
    }
    socket.setEncoding('utf8');
    let pending = '';
    socket.on('data', (chunk: string) => {
      pending += chunk;
      const lines = pending.split('\n');
      pending = lines.pop() ?? '';
      for (const line of lines) {
        if (!line) continue;
        const reply = JSON.parse(line) as { id: number; ok: boolean; value?: unknown; error?: string; event?: string; reason?: string; at?: number };
        if (reply.event === 'webProcessEnded') {
          // A call the end cut short may never be answered: it fails now, and the case with it.
          if (this.shell.webProcessEnded(reply.reason ?? 'ended', reply.at ?? Date.now())) {
            for (const waiter of this.waiting.values()) waiter.reject(new Error(`the page's web process ended during the call (${reply.reason ?? 'ended'})\n${this.tail()}`));
            this.waiting.clear();
          }
          continue;
        }
        const waiter = this.waiting.get(reply.id);
        this.waiting.delete(reply.id);
        if (reply.ok) waiter?.resolve(reply.value);
        else waiter?.reject(new Error(reply.error ?? 'the shell refused the request'));
      }
    });
    socket.on('error', () => undefined);
    socket.on('close', () => {
      for (const waiter of this.waiting.values()) waiter.reject(new Error(`the shell closed its control connection\n${this.tail()}`));
      this.waiting.clear();
    });
    socket.write(`${token}\n`);
    this.socket = socket;
  }

  private request(op: string, fields: Record<string, unknown> = {}): Promise<unknown> {
    const socket = this.socket;
    if (!socket || socket.destroyed) return Promise.reject(new Error(`no control connection to the shell\n${this.tail()}`));
    const id = this.nextId++;
    return new Promise((resolve, reject) => {
      this.waiting.set(id, { resolve, reject });
      socket.write(`${JSON.stringify({ id, op, ...fields })}\n`);
    });
  }

  async goto(url: string): Promise<void> {
    await this.leaving(url);
    await this.request('navigate', { url });
    // On a busy machine the new document can start loading after the shell has stopped waiting for
    // it and answered: wait until the page at the address has loaded.
    const wanted = new URL(url).href;
    for (;;) {
      const loaded = await this.evaluate((target) => location.href === target && document.readyState === 'complete', wanted).catch(() => false);
      if (loaded) return;
      await new Promise((resolve) => setTimeout(resolve, 50));
    }
  }

  async reload(): Promise<void> {
    await this.leaving(null);
    await this.request('reload');
  }

  /**
   * Before a load: marks the document being left, so that no call runs in it after the shell has
   * answered, and expects every init script so far in the next one.
   */
  private async leaving(target: string | null): Promise<void> {
    this.expectedInitScripts = this.initScripts;
    await this.call(markLeaving, target, null).catch(() => undefined);
  }

  async addInitScript(script: string): Promise<void> {
    // The shell runs document-start scripts apart from the document, where `import('/src/…')` has no
    // base address: run the script as an inline script of the document instead, as Chromium does.
    // The announcement runs as a script of its own, so it counts a script that threw as run too.
    const inline = `(() => {
  for (const source of ${JSON.stringify([script, ANNOUNCE_INIT_SCRIPT])}) {
    const script = document.createElement('script');
    script.textContent = source;
    (document.head || document.documentElement || document).appendChild(script);
    script.remove();
  }
})();`;
    await this.request('addInitScript', { script: inline });
    this.initScripts++;
  }

  evaluate<R>(fn: () => R | Promise<R>): Promise<R>;
  evaluate<R, A>(fn: (arg: A) => R | Promise<R>, arg: A): Promise<R>;
  async evaluate<R, A>(fn: (arg?: A) => R | Promise<R>, arg?: A): Promise<R> {
    return this.call(fn, arg, this.expectedInitScripts);
  }

  /**
   * Runs `fn` in the page. With `initScripts` set, only in a document that is not being left and has
   * run that many init scripts: until then the page answers at once without running `fn`, and the
   * call is sent again.
   */
  private async call<R, A>(fn: (arg?: A) => R | Promise<R>, arg: A | undefined, initScripts: number | null): Promise<R> {
    const ready = initScripts === null ? '' : `if (!(${initScriptsRan.toString()})(${initScripts})) return JSON.stringify({ notReady: true });\n`;
    const script = `${ready}const arg = JSON.parse(${JSON.stringify(JSON.stringify(arg ?? null))});
${callScript(fn.toString())}
return JSON.stringify(await __vxResult);`;
    const began = Date.now();
    const end = began + INIT_SCRIPTS_WAIT_MS;
    for (;;) {
      let reply: string;
      const watched = watchCall(this.stalled, script);
      try {
        reply = (await this.request('evaluate', { script })) as string;
      } catch (error) {
        // WebKit answers a call whose web process ended before it returned with this bare text.
        if (String(error).includes('Unsupported result type'))
          throw asSoftwareGlLoss(new Error(`the page's web process ended during the call\n${this.tail()}`, { cause: error }), began - 10_000);
        throw error;
      } finally {
        watched();
      }
      const result = JSON.parse(reply) as CallResult & { notReady?: boolean };
      if (!result?.notReady) return callResult<R>(result);
      if (Date.now() > end) throw new Error(`${initScriptsMissing(initScripts ?? 0)}\n${this.tail()}`);
      await sleep(25);
    }
  }

  waitForFunction<A>(fn: (arg: A) => unknown, arg?: A, options?: { timeout?: number }): Promise<void> {
    return pollPage(() => this.evaluate(fn as (arg: A | undefined) => unknown, arg), options?.timeout, awaited(fn));
  }

  async setViewportSize(size: { width: number; height: number }): Promise<{ width: number; height: number }> {
    await this.request('resize', size);
    const got = () => this.evaluate(() => ({ width: window.innerWidth, height: window.innerHeight }));
    // The window takes the size at its next layout; one it cannot take leaves it at its nearest.
    await pollPage(async () => {
      const now = await got();
      return now.width === size.width && now.height === size.height;
    }, 3_000).catch(() => undefined);
    return got();
  }

  async title(): Promise<string> {
    return (await this.request('title')) as string;
  }

  async url(): Promise<string> {
    return (await this.request('url')) as string;
  }

  async close(): Promise<void> {
    if (this.closed) return;
    this.closed = true;
    forgetPage(this);
    this.socket?.destroy();
    await this.shell.stop();
    this.shell.removeProfile();
    fs.rmSync(this.folder, { recursive: true, force: true });
  }
}

interface WebDriverReply {
  value: unknown;
}

class WebDriverError extends Error {
  constructor(
    readonly code: string,
    message: string,
  ) {
    super(`${code}: ${message}`);
  }
}

/** The shell under WebKitWebDriver (--automation). */
class WebDriverShellPage implements AppPage {
  readonly engine = 'shell' as const;
  readonly logs: string[];
  readonly shell: ShellProcess;
  private readonly initScripts: string[] = [];
  private driver?: ChildProcess;
  private driverPort = 0;
  private session = '';
  private closed = false;
  /** What a report of a call that waits too long reads (`stall-report.ts`). */
  private readonly stalled: StalledPage;

  private constructor(shell: ShellProcess, logs: string[]) {
    this.shell = shell;
    this.logs = logs;
    shell.page = this;
    this.stalled = stalledPage(this, () => this.command('POST', '/execute/sync', { script: `return ${PAGE_STATE};`, args: [] }));
  }

  static async open(): Promise<WebDriverShellPage> {
    // One list for the shell's lines, the driver's and the page's console, in arrival order.
    const logs: string[] = [];
    const inspectorPort = await freePort();
    const shell = new ShellProcess(logs, ['--automation'], { WEBKIT_INSPECTOR_SERVER: `127.0.0.1:${inspectorPort}` }, {}, true);
    const page = new WebDriverShellPage(shell, logs);
    try {
      page.driverPort = await freePort();
      const target = `--target=127.0.0.1:${inspectorPort}`;
      page.driver = startProcess('WebKitWebDriver', [`--port=${page.driverPort}`, target, '--replace-on-new-session'], process.env, logs);
      await page.connect(60_000);
      await page.startPageBegun(60_000);
    } catch (error) {
      await page.close();
      throw error;
    }
    return page;
  }

  /** Opens a WebDriver session on the running shell; retried while the shell is still starting. */
  private async connect(deadlineMs: number): Promise<void> {
    const end = Date.now() + deadlineMs;
    let last: unknown;
    while (Date.now() < end) {
      if (!this.shell.running) throw shellEndedAtStart(this.shell, this.logs);
      try {
        const reply = (await this.request('POST', '/session', { capabilities: {} })) as { sessionId: string };
        this.session = reply.sessionId;
        await this.command('POST', '/timeouts', { script: 900_000, pageLoad: 120_000 });
        return;
      } catch (error) {
        last = error;
        await sleep(250);
      }
    }
    throw new Error(`no WebDriver session on the shell: ${String(last)}\n${this.logs.slice(-30).join('\n')}`);
  }

  /**
   * Waits until the shell has begun loading its own start page. It does so once it has cleared the web
   * view's caches, which may be after the session opened: a page the test loaded before that would be
   * replaced by the start page. Once begun, the first navigation waits for it to end, as every one does.
   */
  private async startPageBegun(deadlineMs: number): Promise<void> {
    const end = Date.now() + deadlineMs;
    while (!(await this.url()).startsWith(SHELL_ORIGIN)) {
      if (!this.shell.running) throw shellEndedAtStart(this.shell, this.logs);
      if (Date.now() > end) throw new Error(`the shell did not begin loading its start page\n${this.logs.slice(-30).join('\n')}`);
      await sleep(100);
    }
  }

  private async request(method: string, route: string, body?: unknown): Promise<unknown> {
    const response = await fetch(`http://127.0.0.1:${this.driverPort}${route}`, {
      method,
      headers: body === undefined ? undefined : { 'Content-Type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const reply = (await response.json()) as WebDriverReply;
    const value = reply.value as { error?: string; message?: string } | null;
    if (value && typeof value === 'object' && typeof value.error === 'string') throw new WebDriverError(value.error, value.message ?? '');
    return reply.value;
  }

  /**
   * One command of the session. WebKitWebDriver ends a session when the page's web process dies; the
   * shell keeps running (and reloads the page), so a command that finds its session gone opens a new
   * one on the same shell and is sent again.
   */
  private async command(method: string, route: string, body?: unknown): Promise<unknown> {
    try {
      return await this.request(method, `/session/${this.session}${route}`, body);
    } catch (error) {
      if (!(error instanceof WebDriverError) || error.code !== 'invalid session id' || this.closed) throw error;
      await this.connect(30_000);
      return this.request(method, `/session/${this.session}${route}`, body);
    }
  }

  async goto(url: string): Promise<void> {
    await this.command('POST', '/url', { url });
  }

  async reload(): Promise<void> {
    await this.command('POST', '/refresh', {});
  }

  async addInitScript(script: string): Promise<void> {
    this.initScripts.push(script);
  }

  evaluate<R>(fn: () => R | Promise<R>): Promise<R>;
  evaluate<R, A>(fn: (arg: A) => R | Promise<R>, arg: A): Promise<R>;
  async evaluate<R, A>(fn: (arg?: A) => R | Promise<R>, arg?: A): Promise<R> {
    // The page's init scripts run before the first evaluation in each document (so also after the
    // shell reloaded the page by itself).
    const init = this.initScripts.length
      ? `if (!window.__VEXMOOR_HARNESS_INIT__) {\nwindow.__VEXMOOR_HARNESS_INIT__ = true;\n${this.initScripts.map((script) => `{\n${script}\n}`).join('\n')}\n}\n`
      : '';
    const script = `${init}const done = arguments[arguments.length - 1];
const arg = arguments[0];
${callScript(fn.toString())}
__vxResult.then(done);`;
    const watched = watchCall(this.stalled, script);
    try {
      return callResult<R>((await this.command('POST', '/execute/async', { script, args: [arg === undefined ? null : arg] })) as CallResult);
    } finally {
      watched();
    }
  }


  waitForFunction<A>(fn: (arg: A) => unknown, arg?: A, options?: { timeout?: number }): Promise<void> {
    return pollPage(() => this.evaluate(fn as (arg: A | undefined) => unknown, arg), options?.timeout, awaited(fn));
  }

  async setViewportSize(): Promise<{ width: number; height: number }> {
    throw new Error('WebKitWebDriver cannot resize the shell window: use the control driver');
  }

  async title(): Promise<string> {
    return (await this.command('GET', '/title')) as string;
  }

  async url(): Promise<string> {
    return (await this.command('GET', '/url')) as string;
  }

  async close(): Promise<void> {
    if (this.closed) return;
    this.closed = true;
    forgetPage(this);
    await this.shell.stop();
    await stopProcess(this.driver, 3_000);
    this.shell.removeProfile();
  }
}

// ---------------------------------------------------------------------------------------------
// Servers

export type { RunningServer };

/**
 * The run's development server over the front end's sources (see shared-dev-server.ts): a page can
 * `await import('/src/…')` any module and exercise it against real browser APIs. Closing it leaves it
 * to the run, which closes it after its last file.
 */
export async function startViteServer(): Promise<RunningServer> {
  const url = inject('devServerUrl');
  if (!url) throw new Error('the run has no development server: run the browser tests with vitest.browser.config.ts');
  return { url, close: async () => {} };
}

/** A development server of the file's own, for a test that adds its own routes to it. */
export const startOwnViteServer = startDevServer;

const MIME: Record<string, string> = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript',
  '.mjs': 'text/javascript',
  '.css': 'text/css',
  '.json': 'application/json',
  '.wasm': 'application/wasm',
  '.svg': 'image/svg+xml',
  '.png': 'image/png',
  '.jpg': 'image/jpeg',
  '.woff2': 'font/woff2',
  '.woff': 'font/woff',
  '.mp4': 'video/mp4',
  '.webm': 'video/webm',
  '.wav': 'audio/wav',
  '.gif': 'image/gif',
};

/** A static file server (single-page fallback to index.html), as the built front end is served. */
export async function serveStatic(dir: string, extra?: (req: http.IncomingMessage, res: http.ServerResponse) => boolean): Promise<RunningServer> {
  const server = http.createServer((req, res) => {
    if (extra?.(req, res)) return;
    const urlPath = decodeURIComponent(new URL(req.url ?? '/', 'http://x').pathname);
    let file = path.join(dir, urlPath);
    if (!file.startsWith(dir)) {
      res.writeHead(403).end();
      return;
    }
    if (!fs.existsSync(file) || fs.statSync(file).isDirectory()) file = path.join(dir, 'index.html');
    res.writeHead(200, { 'Content-Type': MIME[path.extname(file)] ?? 'application/octet-stream' });
    fs.createReadStream(file).pipe(res);
  });
  await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', resolve));
  const address = server.address();
  if (!address || typeof address === 'string') throw new Error('static server has no address');
  return {
    url: `http://127.0.0.1:${address.port}`,
    close: () => new Promise((resolve) => server.close(() => resolve())),
  };
}

// ---------------------------------------------------------------------------------------------
// What the tests share

export interface BrowserAndServer {
  readonly browser: TestBrowser;
  readonly server: RunningServer;
}

/**
 * The browser of this run and a development server for the enclosing `describe`: started before its
 * first case, closed after its last. Read the fields inside the cases.
 */
export function useBrowserAndServer(options: LaunchOptions = {}): BrowserAndServer {
  const state = {} as { browser: TestBrowser; server: RunningServer };
  beforeAll(async () => {
    [state.browser, state.server] = await Promise.all([launchBrowser(options), startViteServer()]);
  });
  afterAll(async () => {
    await state.browser?.close();
    await state.server?.close();
  });
  return state;
}

/** Runs `fn` in the page; a failure carries the page's last console lines. */
export function evaluateWithLogs<T>(page: AppPage | Page, logs: string[], fn: () => Promise<T>): Promise<T> {
  const evaluated: Promise<T> = 'engine' in page ? page.evaluate(fn) : page.evaluate(fn);
  return evaluated.catch((error: unknown) => {
    throw new Error(`${String(error)}\n${logs.slice(-20).join('\n')}`);
  });
}

/**
 * A production build of the front end into a fresh temporary folder (the runner's NODE_ENV is "test"):
 * a copy of the one `make test` has just built (VEXMOOR_FRONT_END_DIST), or else built here.
 */
export async function buildFrontEnd(prefix: string): Promise<string> {
  const outDir = fs.mkdtempSync(path.join(os.tmpdir(), prefix));
  const built = process.env.VEXMOOR_FRONT_END_DIST;
  if (built && fs.existsSync(path.join(built, 'index.html'))) {
    fs.cpSync(built, outDir, { recursive: true });
    return outDir;
  }
  const { build } = await import('vite');
  const nodeEnv = process.env.NODE_ENV;
  process.env.NODE_ENV = 'production';
  try {
    await build({ root: WEB_ROOT, configFile: path.join(WEB_ROOT, 'vite.config.ts'), mode: 'production', logLevel: 'error', cacheDir: devServerCacheDir(), build: { outDir, emptyOutDir: true } });
  } finally {
    process.env.NODE_ENV = nodeEnv;
  }
  return outDir;
}

/**
 * Page helpers the tests call inside `evaluate`: `window.__import(path)` loads a module of the
 * development server (`/src/…`), `window.fixture(name, type, as?)` fetches a file the server serves
 * under `prefix` as a named `File`, as a file picker would hand it to the page.
 */
export async function installPageHelpers(page: AppPage, fixturePrefix = '/tests/fixtures/generated'): Promise<void> {
  // A string, so the test runner's module transform leaves this import() alone.
  await page.addInitScript(
    `window.__import = (path) => import(path);
window.fixture = async (name, type, as = name) => new File([await (await fetch(${JSON.stringify(fixturePrefix)} + '/' + name)).arrayBuffer()], as, { type });`,
  );
}

const isLocalUrl = (url: string): boolean => {
  const { protocol, hostname } = new URL(url);
  return ['data:', 'blob:', 'about:'].includes(protocol) || hostname === '127.0.0.1' || hostname === 'localhost' || hostname === '';
};

/**
 * Starts recording the addresses the page requests that are not on this machine; the returned function
 * gives those seen so far. Chromium sees every request of the page and its workers; the shell sees
 * what the page's resource timing lists (the document's own fetches and loads).
 */
export function watchRemoteRequests(page: AppPage): () => Promise<string[]> {
  if (page.playwright) {
    const seen: string[] = [];
    page.playwright.context().on('request', (r) => {
      if (!isLocalUrl(r.url())) seen.push(r.url());
    });
    return async () => [...seen];
  }
  return async () => {
    const urls = await page.evaluate(() => performance.getEntriesByType('resource').map((e) => e.name));
    return urls.filter((url) => !isLocalUrl(url));
  };
}

/** Opens the editor front end of the development server (a route such as '#/editor' may follow). */
export async function openApp(page: AppPage, server: RunningServer, route = ''): Promise<void> {
  await page.goto(`${server.url}/${route}`);
}

/** Waits until the editor interface is on screen (as long as a page may take to load, see above). */
export async function waitForEditor(page: AppPage, timeout = PAGE_LOAD_WAIT_MS): Promise<void> {
  await page.waitForFunction(() => document.querySelector('[data-testid="editor-interface"]') !== null, undefined, { timeout });
}

/** Waits until the splash screen has gone (4.2 s after it appears, on a page whose timers may run late). */
export async function waitForSplashGone(page: AppPage, timeout = 120_000): Promise<void> {
  await page.waitForFunction(() => document.querySelector('[data-testid="splash-screen"]') === null, undefined, { timeout });
}

/**
 * A new page of `browser` on the editor at `size`, with `window.__import` for loading the editor's
 * modules by path, once the splash screen has gone.
 */
export async function openEditorPage(browser: TestBrowser, server: RunningServer, size = { width: 1600, height: 1000 }): Promise<AppPage> {
  const page = await browser.newPage();
  await page.playwright?.setViewportSize(size);
  await page.addInitScript('window.__import = (path) => import(path);');
  await openApp(page, server, '#/editor');
  await waitForEditor(page);
  await waitForSplashGone(page);
  return page;
}

/**
 * Loads modules of the running page (the same instances the editor uses) into `window.__stores`:
 * each name gets the named export of the module at its path, or the whole module when no export is
 * named. The page must have the page helpers (`window.__import`).
 */
export async function loadPageStores(page: AppPage, entries: Record<string, readonly [path: string, exportName?: string]>): Promise<void> {
  // A page whose web process ended comes back without them: they are put back before its case runs again.
  keepRestore(page, 'stores', () => loadPageStores(page, entries));
  const list = Object.entries(entries).map(([name, [modulePath, exportName]]) => ({ name, modulePath, exportName: exportName ?? null }));
  // The helper comes with the document: a page still between documents has none yet.
  await helperReady(page, '__import');
  await page.evaluate(async (wanted) => {
    const w = window as unknown as { __import(p: string): Promise<Record<string, unknown>>; __stores: Record<string, unknown> };
    const modules = await Promise.all(wanted.map((entry) => w.__import(entry.modulePath)));
    w.__stores = Object.fromEntries(
      wanted.map((entry, i) => [entry.name, entry.exportName === null ? modules[i] : modules[i]![entry.exportName]]),
    );
  }, list);
}

/**
 * The project store's current project, as JSON (the page must come from the development server and
 * have the page helpers).
 */
export async function readProject<T = Record<string, unknown>>(page: AppPage): Promise<T> {
  await helperReady(page, '__import');
  return page.evaluate(async () => {
    const load = (window as unknown as { __import: (p: string) => Promise<unknown> }).__import;
    const { projectStore } = (await load('/src/state/project-store.ts')) as typeof import('@/state/project-store');
    return JSON.parse(JSON.stringify(projectStore.getState().project)) as T;
  });
}

/**
 * Drags from the centre of the element of `testId` to the page point `to` in four moves, then releases,
 * with the page's pointer: Chromium's mouse, the real X pointer in the shell (see page-pointer.ts).
 */
export async function dragElement(page: AppPage, testId: string, to: { x: number; y: number }): Promise<void> {
  const from = await centreOf(page, `[data-testid="${testId}"]`);
  await (await pagePointer(page)).drag(from, to, 4);
}
export { pagePointer } from './page-pointer';
