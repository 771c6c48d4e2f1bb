import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Browser } from 'playwright-core';
import { launchChromium, newLocalContext, startViteServer, type RunningServer } from './harness';

describe('front end in headless Chromium', () => {
  let browser: Browser;
  let server: RunningServer;
  beforeAll(async () => {
    [browser, server] = await Promise.all([launchChromium(), startViteServer()]);
  });
  afterAll(async () => {
    await browser?.close();
    await server?.close();
  });

  it('renders the page title in a secure context', async () => {
    const page = await (await newLocalContext(browser)).newPage();
    await page.goto(server.url + '/');
    await expect.poll(() => page.title()).toMatch(/^Vexmoor Editor/);
    expect(await page.evaluate(() => window.isSecureContext)).toBe(true);
  });
});
