// A blank page of the development server with front-end modules loaded as window globals, for
// tests that exercise engines against the engine's own canvases, Web Audio and WebAssembly.
import { evaluateWithLogs, launchBrowser, startViteServer, type AppPage, type LaunchOptions, type RunningServer, type TestBrowser } from './harness';

export interface ModulePage {
  page: AppPage;
  /** Runs the function in the page; a failure carries the page's last log lines. */
  run<T>(fn: () => Promise<T>): Promise<T>;
  close(): Promise<void>;
}

/**
 * Loads the development server's blank page in `page` with each module of `modules` (global name →
 * source path) imported as a window global.
 */
export async function loadModules(page: AppPage, server: RunningServer, modules: Record<string, string>): Promise<void> {
  // The import runs in the page, out of reach of the test runner's own module transform.
  await page.addInitScript('window.__import = (path) => import(path);');
  await page.goto(server.url + '/tests/fixtures/blank.html');
  await page.evaluate(async (entries) => {
    const w = window as unknown as Record<string, unknown>;
    const load = w.__import as (p: string) => Promise<unknown>;
    for (const [name, source] of entries) w[name] = await load(source);
  }, Object.entries(modules));
}

/** The module page of a page with its modules loaded; `close` ends what it runs in. */
export function modulePage(page: AppPage, close: () => Promise<void>): ModulePage {
  return { page, run: (fn) => evaluateWithLogs(page, page.logs, fn), close };
}

/**
 * Opens the page with each module of `modules` (global name → source path) imported, then runs
 * `setup` in the page for helpers of the test's own; `launch` passes flags to Chromium.
 */
export async function openModulePage(modules: Record<string, string>, setup: () => void = () => {}, launch: LaunchOptions = {}): Promise<ModulePage> {
  let browser: TestBrowser | undefined;
  let server: RunningServer | undefined;
  const close = async () => {
    await browser?.close();
    await server?.close();
  };
  try {
    [browser, server] = await Promise.all([launchBrowser(launch), startViteServer()]);
    const page = await browser.newPage();
    await loadModules(page, server, modules);
    await page.evaluate(setup);
    return modulePage(page, close);
  } catch (error) {
    await close();
    throw error;
  }
}
