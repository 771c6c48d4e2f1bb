// A browser that keeps its profile on disk and can be killed outright (SIGKILL of it and every process
// it started), then started again on the same profile: what a crash or a kill does to the page.
import { chromium, type Browser, type BrowserContext } from 'playwright-core';
import { spawn, type ChildProcess } from 'node:child_process';
import { CHROMIUM_ARGS, ENGINE, chromiumPage, openShellPage, type AppPage } from './harness';

export interface KillableBrowser {
  browser: Browser;
  /** The profile's own context: what its pages store lands in the profile directory. */
  context: BrowserContext;
  /** SIGKILL to the browser and every process it started; resolves when the browser is gone. */
  kill(): Promise<void>;
  /** Closes the browser as a user quits it (what it holds is written to the profile); resolves when it has exited. */
  close(): Promise<void>;
}

/** Starts Chromium on `profileDir`; every host but 127.0.0.1 and localhost fails to resolve. */
export async function launchKillableChromium(profileDir: string): Promise<KillableBrowser> {
  const child: ChildProcess = spawn(
    process.env.CHROMIUM_PATH ?? '/usr/bin/chromium',
    [
      ...CHROMIUM_ARGS,
      '--headless',
      `--user-data-dir=${profileDir}`,
      '--remote-debugging-port=0',
      '--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE 127.0.0.1, EXCLUDE localhost',
      'about:blank',
    ],
    { detached: true, stdio: ['ignore', 'ignore', 'pipe'] },
  );
  const exited = new Promise<void>((resolve) => child.once('exit', () => resolve()));
  const endpoint = await new Promise<string>((resolve, reject) => {
    let seen = '';
    const timer = setTimeout(() => reject(new Error(`Chromium did not start:\n${seen}`)), 30_000);
    child.stderr?.on('data', (chunk: Buffer) => {
      seen += chunk.toString();
      const match = /DevTools listening on (ws:\/\/\S+)/.exec(seen);
      if (match) {
        clearTimeout(timer);
        resolve(match[1]!);
      }
    });
    child.once('exit', (code) => reject(new Error(`Chromium exited with ${code}:\n${seen}`)));
  });
  const browser = await chromium.connectOverCDP(endpoint);
  const context = browser.contexts()[0];
  if (!context) throw new Error('Chromium has no default context');
  return {
    browser,
    context,
    async kill() {
      try {
        process.kill(-child.pid!, 'SIGKILL');
      } catch {
        // already gone
      }
      await exited;
    },
    async close() {
      const session = await browser.newBrowserCDPSession();
      await session.send('Browser.close').catch(() => undefined);
      // A browser that does not end within a minute is stuck: the kill ends it (and its profile may lag).
      const stuck = setTimeout(() => {
        try {
          process.kill(-child.pid!, 'SIGKILL');
        } catch {
          // already gone
        }
      }, 60_000);
      await exited;
      clearTimeout(stuck);
    },
  };
}

/** A page of this run's engine on a profile that outlives it, and a way to end it outright. */
export interface KillablePage {
  page: AppPage;
  /** SIGKILL to the browser (or the shell) and every process it started; resolves when they are gone. */
  kill(): Promise<void>;
}

/**
 * Opens a page on `profileDir` in the engine of this run: Chromium as above, or the shell through its
 * control socket with the profile as its data folder.
 */
export async function openKillablePage(profileDir: string): Promise<KillablePage> {
  if (ENGINE === 'shell') {
    const page = await openShellPage({ profile: profileDir });
    return {
      page,
      async kill() {
        await page.shell.killAll();
        await page.close();
      },
    };
  }
  const browser = await launchKillableChromium(profileDir);
  const page = browser.context.pages()[0] ?? (await browser.context.newPage());
  return { page: chromiumPage(page, false), kill: () => browser.kill() };
}
