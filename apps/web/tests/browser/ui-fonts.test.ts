import { describe, expect, it } from 'vitest';
import { ENGINE, useBrowserAndServer } from './harness';

const FIXTURE = '/tests/browser/fixtures/ui-kit.html';
// A real font file: the interface's own bundled face.
const FONT_URL = '/node_modules/@fontsource/geist-sans/files/geist-sans-latin-400-normal.woff2';

type FontsModule = typeof import('@/services/fonts');
type KitWindow = Window & { __kit: { fonts: FontsModule }; __events: number };

describe(`custom font registry in ${ENGINE}`, () => {
  const env = useBrowserAndServer();

  it('registers Brand, Brand 2 and Brand 3, keeps them across a reload, and an early upload after it takes a free name', async () => {
    const page = await env.browser.newPage();
    await page.goto(env.server.url + FIXTURE);
    await page.waitForFunction(() => 'fonts' in ((window as unknown as KitWindow).__kit ?? {}));

    const first = await page.evaluate(async (fontUrl) => {
      const w = window as unknown as KitWindow;
      w.__events = 0;
      window.addEventListener('vexmoor:custom-fonts-updated', () => (w.__events += 1));
      const data = await (await fetch(fontUrl)).arrayBuffer();
      const { uploadCustomFont, getCustomFontFamilies } = w.__kit.fonts;
      const results = [];
      for (const name of ['Brand.OTF', 'Brand.ttf', 'Brand.woff2', '.woff']) results.push(await uploadCustomFont(new File([data], name)));
      const eventsAfterGood = w.__events;
      results.push(await uploadCustomFont(new File([data], 'font.zip')));
      results.push(await uploadCustomFont(new File([new Uint8Array([1, 2, 3, 4])], 'broken.ttf')));
      return { results, families: getCustomFontFamilies(), eventsAfterGood, events: w.__events, uploadedBefore: Date.now() };
    }, FONT_URL);

    expect(first.results).toEqual([
      { success: true, fontFamily: 'Brand' },
      { success: true, fontFamily: 'Brand 2' },
      { success: true, fontFamily: 'Brand 3' },
      { success: true, fontFamily: 'Custom Font' },
      { success: false, error: 'Please upload a .ttf, .otf, .woff, or .woff2 font file.' },
      { success: false, error: 'Could not load this font file.' },
    ]);
    expect(first.families).toEqual(['Brand', 'Brand 2', 'Brand 3', 'Custom Font']);
    expect(first.eventsAfterGood).toBe(4);
    expect(first.events).toBe(4);

    await page.reload();
    await page.waitForFunction(() => 'fonts' in ((window as unknown as KitWindow).__kit ?? {}));

    // Upload at once, before anything has loaded the stored fonts.
    const second = await page.evaluate(async (fontUrl) => {
      const w = window as unknown as KitWindow;
      w.__events = 0;
      window.addEventListener('vexmoor:custom-fonts-updated', () => (w.__events += 1));
      const data = await (await fetch(fontUrl)).arrayBuffer();
      const { uploadCustomFont, getCustomFontFamilies, loadStoredCustomFonts } = w.__kit.fonts;
      const early = await uploadCustomFont(new File([data], 'Brand.ttf'));
      const sameTask = loadStoredCustomFonts() === loadStoredCustomFonts();
      const records = await new Promise<{ family: string; uploadedAt: number }[]>((resolve, reject) => {
        const open = indexedDB.open('vexmoor-custom-fonts', 1);
        open.onerror = () => reject(open.error);
        open.onsuccess = () => {
          const request = open.result.transaction('fonts').objectStore('fonts').getAll();
          request.onsuccess = () => {
            resolve(request.result.map((r: { family: string; uploadedAt: number }) => ({ family: r.family, uploadedAt: r.uploadedAt })));
            open.result.close();
          };
        };
      });
      return {
        early,
        sameTask,
        families: getCustomFontFamilies(),
        usable: document.fonts.check('16px "Brand 2"'),
        events: w.__events,
        records,
      };
    }, FONT_URL);

    expect(second.early).toEqual({ success: true, fontFamily: 'Brand 4' });
    expect(second.families).toEqual(['Brand', 'Brand 2', 'Brand 3', 'Custom Font', 'Brand 4']);
    expect(second.usable).toBe(true);
    // One event for the stored fonts together, one for the new upload.
    expect(second.events).toBe(2);
    expect(second.sameTask).toBe(true);
    expect(second.records.map((r) => r.family)).toEqual(['Brand', 'Brand 2', 'Brand 3', 'Brand 4', 'Custom Font']);
    // The stored "Brand" record is the first upload's, not replaced by the later one.
    expect(second.records.find((r) => r.family === 'Brand')!.uploadedAt).toBeLessThanOrEqual(first.uploadedBefore);
  });
});
