// A blank page of the development server with front-end modules loaded as window globals (as in
// module-page.ts), which in the shell is given the command channel, as the editor's own page is: for
// tests of the engines that hand work to the shell.
import { ENGINE, SHELL_DRIVER, launchBrowser, openShellPage, startViteServer, type AppPage, type RunningServer, type TestBrowser } from './harness';
import { loadModules, modulePage, type ModulePage } from './module-page';

export type { ModulePage };

// Whether the page has the command channel: in the shell under its control driver.
export const WITH_CHANNEL = ENGINE === 'shell' && SHELL_DRIVER === 'control';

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
    await loadModules(page, server, modules);
    return modulePage(page, close);
  } catch (error) {
    await close();
    throw error;
  }
}
