// Chromium only: drives the interface kit through Playwright's locators, clicks and keyboard.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import type { Browser, Page } from 'playwright-core';
import { ENGINE, collectLogs, launchChromium, newLocalContext, startViteServer, type RunningServer } from './harness';

const FIXTURE = '/tests/browser/fixtures/ui-kit.html';

describe.skipIf(ENGINE !== 'chromium')('interface kit in headless Chromium', () => {
  let browser: Browser;
  let server: RunningServer;
  beforeAll(async () => {
    [browser, server] = await Promise.all([launchChromium(), startViteServer()]);
  });
  afterAll(async () => {
    await browser?.close();
    await server?.close();
  });

  async function openFixture(width = 1280): Promise<{ page: Page; logs: string[] }> {
    const context = await newLocalContext(browser);
    const page = await context.newPage();
    const logs = collectLogs(page);
    await page.setViewportSize({ width, height: 800 });
    await page.goto(server.url + FIXTURE);
    try {
      await page.getByRole('button', { name: 'Open JSON' }).waitFor({ timeout: 60_000 });
    } catch (error) {
      throw new Error(`fixture did not draw: ${String(error)}\n${logs.join('\n')}`);
    }
    return { page, logs };
  }

  it('switches every palette token with the theme markers', async () => {
    const { page } = await openFixture();
    const result = await page.evaluate(() => {
      const kit = (window as unknown as { __kit: { applyThemeMarkers: (t: 'dark' | 'light') => void } }).__kit;
      const root = document.documentElement;
      const names = [...document.styleSheets]
        .flatMap((sheet) => [...sheet.cssRules])
        .flatMap(function walk(rule): CSSRule[] {
          return rule instanceof CSSGroupingRule || rule instanceof CSSLayerBlockRule ? [...rule.cssRules].flatMap(walk) : [rule];
        })
        .filter((r): r is CSSStyleRule => r instanceof CSSStyleRule && r.selectorText.includes(".dark"))
        .flatMap((r) => [...r.style].filter((p) => p.startsWith('--')));
      const shared = ['--accent', '--accent-strong', '--c-video', '--c-text', '--c-audio', '--c-music', '--primary', '--ring', '--radius'];
      const read = () => Object.fromEntries([...names, ...shared].map((n) => [n, getComputedStyle(root).getPropertyValue(n).trim()]));
      const box = document.querySelector('[data-testid="role-background"]')!;
      const tint = document.querySelector('[data-testid="role-primary-50"]')!;
      const roles = () => ({ bg: getComputedStyle(box).backgroundColor, tint: getComputedStyle(tint).backgroundColor });
      kit.applyThemeMarkers('dark');
      const dark = read();
      const darkRoles = roles();
      const darkMarkers = [root.classList.contains('dark'), root.dataset.theme];
      kit.applyThemeMarkers('light');
      const light = read();
      const lightRoles = roles();
      const lightMarkers = [root.classList.contains('dark'), root.dataset.theme];
      root.removeAttribute('data-theme');
      const none = read();
      root.classList.add('dark');
      root.setAttribute('data-theme', 'light');
      const classOnly = read();
      return { names, shared, dark, light, none, classOnly, darkRoles, lightRoles, darkMarkers, lightMarkers };
    });
    expect(result.darkMarkers).toEqual([true, 'dark']);
    expect(result.lightMarkers).toEqual([false, 'light']);
    expect(result.names.length).toBeGreaterThan(30);
    for (const name of result.names) {
      expect(result.dark[name], name).not.toBe('');
      expect(result.dark[name], name).not.toBe(result.light[name]);
    }
    // The accent, the clip colours, the primary colour and the radius are the same in both themes.
    for (const name of result.shared) {
      expect(result.dark[name], name).not.toBe('');
      expect(result.dark[name], name).toBe(result.light[name]);
    }
    expect(result.none).toEqual(result.light);
    expect(result.classOnly).toEqual(result.dark);
    expect(result.darkRoles.bg).not.toBe(result.lightRoles.bg);
    // Colour roles take an alpha: the primary colour at 50 %.
    expect(result.darkRoles.tint).toMatch(/[/,] 0\.5\)$/);
  });

  it('rings focused controls with a gap in the background colour', async () => {
    const { page } = await openFixture();
    const shadows = await page.evaluate(() => {
      const background = getComputedStyle(document.querySelector('[data-testid="role-background"]')!).backgroundColor;
      const ringOf = (el: HTMLElement) => {
        el.focus();
        return getComputedStyle(el).boxShadow;
      };
      const select = document.querySelector<HTMLElement>('[aria-label="Quality"]')!;
      return { background, select: ringOf(select) };
    });
    // The 2 px offset gap inside the ring is the background role, never the default white.
    expect(shadows.select).toContain(shadows.background + ' 0px 0px 0px 2px');
  });

  it('Ctrl+K opens the palette; "key" lists Green Screen and Keyframes; choosing one opens its section', async () => {
    const { page } = await openFixture();
    await page.keyboard.press('Control+k');
    const search = page.getByRole('textbox', { name: 'Search tools' });
    await expect.poll(() => search.evaluate((el) => el === document.activeElement)).toBe(true);
    await page.keyboard.type('key');
    await expect.poll(() => page.getByRole('option').allInnerTexts()).toHaveLength(2);
    const rows = await page.getByRole('option').allInnerTexts();
    expect(rows[0]).toContain('Green Screen');
    expect(rows[1]).toContain('Keyframes');
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('Enter');
    await expect.poll(() => page.getByRole('dialog', { name: 'Search tools' }).count()).toBe(0);
    const section = page.locator('[data-section-id="keyframes"]');
    await expect.poll(() => section.getAttribute('data-state')).toBe('open');
    await expect.poll(() => section.evaluate((el) => el.classList.contains('ring-primary'))).toBe(true);
    expect(await page.getByText('keyframes controls').isVisible()).toBe(true);
  });

  it('downloads the project JSON as <name>_<date>_<time>.json', async () => {
    const { page } = await openFixture();
    await page.evaluate(() => {
      const { useProjectStore } = (window as unknown as { __kit: { useProjectStore: { getState(): { project: object }; setState(s: object): void } } }).__kit;
      const project = useProjectStore.getState().project;
      useProjectStore.setState({ project: { ...project, name: 'Trip', modifiedAt: new Date(2026, 2, 5, 9, 7).getTime() } });
    });
    await page.getByRole('button', { name: 'Open JSON' }).click();
    await page.getByText('"Trip"').first().waitFor();
    const [download] = await Promise.all([page.waitForEvent('download'), page.getByRole('button', { name: 'Download JSON' }).click()]);
    expect(download.suggestedFilename()).toBe('Trip_2026-03-05_09-07.json');
    const text = await (await download.createReadStream()).toArray();
    const envelope = JSON.parse(Buffer.concat(text).toString('utf8'));
    expect(envelope).toMatchObject({ version: '1.0.0', project: { name: 'Trip', textClips: [] }, metadata: { description: 'Exported from Trip' } });
  });

  it('shows the errors of a malformed import and leaves the project as it was', async () => {
    const { page } = await openFixture();
    const current = () =>
      page.evaluate(() => JSON.stringify((window as unknown as { __kit: { useProjectStore: { getState(): { project: object } } } }).__kit.useProjectStore.getState().project));
    const before = await current();
    await page.getByRole('button', { name: 'Open JSON' }).click();
    await page.getByRole('tab', { name: 'Import' }).click();
    await page.getByTestId('project-json-file-input').setInputFiles({
      name: 'broken.json',
      mimeType: 'application/json',
      buffer: Buffer.from('{"version":"1.0.0","project":{"id":"x"}}'),
    });
    const result = page.getByTestId('project-json-validation');
    await result.getByText('Errors').waitFor();
    const text = await result.innerText();
    expect(text).toContain('Missing project.name');
    expect(text).toContain('Missing project.timeline');
    expect(await page.getByRole('button', { name: 'Import Project' }).isDisabled()).toBe(true);
    expect(await current()).toBe(before);
  });

  it('imports a valid file into the project store and asks to relink its three media', async () => {
    const { page } = await openFixture();
    const file = await page.evaluate(() => {
      const { useProjectStore } = (window as unknown as { __kit: { useProjectStore: { getState(): { project: Record<string, unknown> } } } }).__kit;
      const project = structuredClone(useProjectStore.getState().project);
      const item = (id: string) => ({ id, name: id + '.mp4', type: 'video', blob: null, metadata: { duration: 1 } });
      return JSON.stringify({ version: '1.0.0', project: { ...project, id: 'imported', name: 'Imported', mediaLibrary: { items: ['a', 'b', 'c'].map(item) } } });
    });
    await page.getByRole('button', { name: 'Open JSON' }).click();
    await page.getByRole('tab', { name: 'Import' }).click();
    await page.getByTestId('project-json-file-input').setInputFiles({ name: 'ok.json', mimeType: 'application/json', buffer: Buffer.from(file) });
    await page.getByText('Valid project JSON — ready to import').waitFor();
    await page.getByRole('button', { name: 'Import Project' }).click();
    await page.getByText('3 assets need relinking').waitFor();
    const state = await page.evaluate(() => {
      const { useProjectStore, useUIStore } = (window as unknown as {
        __kit: { useProjectStore: { getState(): { project: { name: string; mediaLibrary: { items: { isPlaceholder?: boolean }[] } } } }; useUIStore: { getState(): { activeModal: string | null } } };
      }).__kit;
      const { project } = useProjectStore.getState();
      return { name: project.name, placeholders: project.mediaLibrary.items.filter((i) => i.isPlaceholder).length, modal: useUIStore.getState().activeModal };
    });
    expect(state).toEqual({ name: 'Imported', placeholders: 3, modal: null });
  });

  it('shows the desktop-only guard below 768 px and removes it at 768 px', async () => {
    const { page } = await openFixture(767);
    const guard = page.getByTestId('desktop-only-guard');
    await expect.poll(() => guard.isVisible()).toBe(true);
    expect(await guard.innerText()).toContain('Desktop Only');
    await page.setViewportSize({ width: 768, height: 800 });
    await expect.poll(() => guard.count()).toBe(0);
  });

  it('keeps a throwing panel to its boundary while the rest of the page works', async () => {
    const { page, logs } = await openFixture();
    await page.getByText('Media failed to load. Please refresh the page.').waitFor();
    await page.getByRole('button', { name: 'Clicked 0' }).click();
    await page.getByRole('button', { name: 'Clicked 1' }).waitFor();
    expect(logs.some((l) => l.includes('[ErrorBoundary] Component error:'))).toBe(true);
  });
});
