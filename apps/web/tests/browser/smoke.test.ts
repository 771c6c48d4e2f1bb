// The front end loads in a secure context, in either engine; in the shell also its own embedded copy.
import { describe, expect, it } from 'vitest';
import { ENGINE, SHELL_ORIGIN, installPageHelpers, openApp, useBrowserAndServer } from './harness';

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
  it.skipIf(ENGINE !== 'shell')('serves the embedded front end with the command channel', async () => {
    const page = await env.browser.newPage();
    await page.goto(`${SHELL_ORIGIN}/`);
    await expect.poll(() => page.title()).toMatch(/^Vexmoor Editor/);
    const seen = await page.evaluate(() => ({
      secure: window.isSecureContext,
      channel: typeof (window as unknown as { __VEXMOOR_IPC__?: { post?: unknown } }).__VEXMOOR_IPC__?.post,
      root: document.getElementById('root') !== null,
    }));
    expect(seen, page.logs.join('\n')).toEqual({ secure: true, channel: 'function', root: true });
  });
});
