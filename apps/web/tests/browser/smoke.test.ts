// The front end loads in a secure context, in either engine; in the shell also its own embedded copy,
// with the installer it carries saved through the shell's download handling.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { afterAll, describe, expect, it } from 'vitest';
import { installerPackage } from '../../build-tools/installer-package';
import { INSTALLER_FILE_NAME, INSTALLER_PATH } from '@/app/download/installer-name';
import { ENGINE, SHELL_ORIGIN, installPageHelpers, openApp, useBrowserAndServer } from './harness';

// The test build answers the shell's save dialog with this folder.
const saveDir = fs.mkdtempSync(path.join(os.tmpdir(), 'vexmoor-smoke-'));
process.env.VEXMOOR_AUTOMATION_SAVE_DIR = saveDir;
afterAll(() => fs.rmSync(saveDir, { recursive: true, force: true }));

describe(`front end in ${ENGINE}`, () => {
  const env = useBrowserAndServer();

  it('renders the page title in a secure context', async () => {
    const page = await env.browser.newPage();
    await openApp(page, env.server);
    await expect.poll(() => page.title()).toMatch(/^Vexmoor Editor/);
    expect(await page.evaluate(() => window.isSecureContext)).toBe(true);
  });

  it('has the page helpers on the first call after every load and reload, in the new document', async () => {
    const page = await env.browser.newPage();
    await installPageHelpers(page);
    const helpers = () =>
      page.evaluate(() => ({
        helper: typeof (window as unknown as { __import?: unknown }).__import,
        document: performance.timeOrigin,
        path: location.pathname,
      }));
    await openApp(page, env.server);
    const seen = [await helpers()];
    for (let i = 0; i < 3; i++) {
      await page.reload();
      seen.push(await helpers());
    }
    await page.goto(`${env.server.url}/tests/fixtures/blank.html`);
    seen.push(await helpers());
    expect(seen.map((s) => s.helper)).toEqual(Array(5).fill('function'));
    expect(new Set(seen.map((s) => s.document)).size, 'each load answered from its own document').toBe(5);
    expect(seen.at(-1)?.path).toBe('/tests/fixtures/blank.html');
  });

  // Shell only: the front end embedded in the binary, on the shell's own scheme.
  it.skipIf(ENGINE !== 'shell')('serves the embedded front end with the command channel, and saves its installer', async () => {
    const page = await env.browser.newPage();
    await page.goto(`${SHELL_ORIGIN}/`);
    await expect.poll(() => page.title()).toMatch(/^Vexmoor Editor/);
    const seen = await page.evaluate(() => ({
      secure: window.isSecureContext,
      channel: typeof (window as unknown as { __VEXMOOR_IPC__?: { post?: unknown } }).__VEXMOOR_IPC__?.post,
      root: document.getElementById('root') !== null,
    }));
    expect(seen, page.logs.join('\n')).toEqual({ secure: true, channel: 'function', root: true });

    // The installer's address, spaces as %20, answers with the compound file the build made.
    const served = await page.evaluate(async (address) => {
      const response = await fetch(address);
      return { type: response.headers.get('content-type'), bytes: [...new Uint8Array(await response.arrayBuffer())] };
    }, encodeURI(INSTALLER_PATH));
    const built = Buffer.from(installerPackage());
    expect(served.type).toBe('application/x-ole-storage');
    expect(Buffer.from(served.bytes).equals(built)).toBe(true);

    await page.goto(`${SHELL_ORIGIN}/#/download`);
    await page.waitForFunction(() => [...document.querySelectorAll('button')].some((b) => b.textContent === 'Download for Windows'));
    await page.evaluate(() => [...document.querySelectorAll('button')].find((b) => b.textContent === 'Download for Windows')?.click());
    await expect.poll(() => page.logs.find((line) => line.includes('download saved:')), { timeout: 60_000 }).toContain(INSTALLER_FILE_NAME);
    expect(fs.readdirSync(saveDir)).toEqual([INSTALLER_FILE_NAME]);
    expect(fs.readFileSync(path.join(saveDir, INSTALLER_FILE_NAME)).equals(built)).toBe(true);
  });
});
