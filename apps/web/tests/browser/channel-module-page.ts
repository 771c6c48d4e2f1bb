// A blank page of the development server with front-end modules loaded as window globals (as in
// module-page.ts), which in the shell is given the command channel, as the editor's own page is: for
// tests of the engines that hand work to the shell.
import { ENGINE, SHELL_DRIVER, evaluateWithLogs, launchBrowser, openShellPage, startViteServer, type AppPage, type RunningServer, type TestBrowser } from './harness';

// Whether the page has the command channel: in the shell under its control driver.
export const WITH_CHANNEL = ENGINE === 'shell' && SHELL_DRIVER === 'control';

export interface ModulePage {
  page: AppPage;
  /** Runs the function in the page; a failure carries the page's last log lines. */
  run<T>(fn: () => Promise<T>): Promise<T>;
  close(): Promise<void>;
}

export async function openChannelModulePage(modules: Record<string, string>): Promise<ModulePage> {
  const server: RunningServer = await startViteServer();
  let browser: TestBrowser | undefined;
  let page: AppPage | undefined;
  const close = async () => {
    await (browser ? browser.close() : page?.close());
    await server.close();
  };
  try {
    page = WITH_CHANNEL ? await openShellPage({ ownOrigin: new URL(server.url).origin }) : await (browser = await launchBrowser()).newPage();
    await page.addInitScript('window.__import = (path) => import(path);');
    await page.goto(server.url + '/tests/fixtures/blank.html');
    await page.evaluate(async (entries) => {
      const w = window as unknown as Record<string, unknown>;
      const load = w.__import as (p: string) => Promise<unknown>;
      for (const [name, source] of entries) w[name] = await load(source);
    }, Object.entries(modules));
    const opened = page;
    return { page: opened, run: (fn) => evaluateWithLogs(opened, opened.logs, fn), close };
  } catch (error) {
    await close();
    throw error;
  }
}
