// Controls that must do what they show, in the running editor with the page's pointer (the real X
// pointer in the shell): a mixer fader's knob follows the pointer and stands where its readout says;
// a rectangle has one corner control, Style › Corners › Radius, which rounds its corners on the stage;
// with Freepik chosen as the AI aggregator in Settings, "Create with KieAI" says Freepik is not
// available and sends nothing; and the "Enable auto-save" switch: switched off, edits write no autosave
// record, not when the page goes away either, and switched on again saving resumes. Values are set into
// selects and number chips as page events; presses and drags are the pointer's.
import { beforeAll, describe, expect, it } from 'vitest';
import { centreWhenDrawn, elementReady, handFiles, untilReady } from './page-ready';
import { installPageHelpers, loadPageStores, openApp, useBrowserAndServer, waitForEditor, waitForSplashGone, watchRemoteRequests, type AppPage } from './harness';
import { FIXTURES_URL_PATH, ensureMediaFixtures } from '../fixtures/media-fixtures';
import { pagePointer, pointerUnavailable, type PagePointer } from './page-pointer';
import { TIMELINE_STORES, type TimelineStores } from './timeline-stores';

type Stores = TimelineStores & {
  settings: typeof import('@/services/settings/settings-store').useSettingsStore;
  autoSave: typeof import('@/project/storage/auto-save').autoSaveService;
};
type PageWindow = Window & { __stores: Stores; __VEXMOOR_SAVE_NOW__?: () => Promise<void> };

const STORES = {
  ...TIMELINE_STORES,
  settings: ['/src/services/settings/settings-store.ts', 'useSettingsStore'],
  autoSave: ['/src/project/storage/auto-save.ts', 'autoSaveService'],
} as const;

type Box = { left: number; top: number; right: number; bottom: number; width: number; height: number };

const noPointer = pointerUnavailable();

describe.skipIf(noPointer !== null)(`settings and controls that act (running editor)${noPointer ? ` (${noPointer})` : ''}`, () => {
  const run = useBrowserAndServer();
  let page: AppPage;
  let pointer: PagePointer;

  const stores = <R, A>(fn: (stores: Stores, arg: A) => R | Promise<R>, arg: A) =>
    page.evaluate(([source, value]) => (0, eval)(`(${source})`)((window as unknown as PageWindow).__stores, value) as R, [fn.toString(), arg] as const);
  const click = async (selector: string, text?: string) => pointer.click(await centreWhenDrawn(page, selector, text));
  const boxOf = (selector: string) =>
    page.evaluate((s) => {
      const { left, top, right, bottom, width, height } = document.querySelector(s)!.getBoundingClientRect();
      return { left, top, right, bottom, width, height } as Box;
    }, selector);
  const text = (selector: string) => page.evaluate((s) => document.querySelector(s)?.textContent?.trim() ?? null, selector);
  /** Sets a select or an input to `value` as a user's choice does: its value, then the event React reads. */
  const choose = (selector: string, value: string) =>
    page.evaluate(
      ({ selector, value }) => {
        const element = document.querySelector(selector) as HTMLSelectElement;
        Object.getOwnPropertyDescriptor(HTMLSelectElement.prototype, 'value')!.set!.call(element, value);
        element.dispatchEvent(new Event('change', { bubbles: true }));
      },
      { selector, value },
    );

  async function openSettings(): Promise<void> {
    await click('button[aria-label="Menu"]');
    await click('[role="menu"] button', 'Settings');
    await elementReady(page, '#settings-autosave');
  }
  async function closeSettings(): Promise<void> {
    await pointer.press('Escape');
    await untilReady(page, 'the settings dialog closed', () => document.querySelector('#settings-autosave') === null);
  }

  beforeAll(async () => {
    ensureMediaFixtures();
    page = await run.browser.newPage();
    await page.playwright?.setViewportSize({ width: 1600, height: 1000 });
    await installPageHelpers(page, FIXTURES_URL_PATH);
    await openApp(page, run.server, '#/editor');
    await waitForEditor(page);
    await waitForSplashGone(page);
    await loadPageStores(page, STORES);
    pointer = await pagePointer(page);
    await stores(({ project, fixtures }) => {
      project.getState().loadProject(fixtures.makeProject([{ id: 'g', type: 'graphics' }, { id: 'a1', type: 'audio' }]));
    }, null);
  }, 600_000);

  it('drags the mixer fader\'s knob with the pointer: it stands at the bottom at −∞ dB and under the pointer in between', async () => {
    await stores(({ ui }) => ui.getState().setPanelVisible('audioMixer', true), null);
    const strip = '[data-testid="channel-strip-a1"]';
    const knob = `${strip} [data-testid="fader-knob"]`;
    await elementReady(page, knob);
    const track = await boxOf(`${strip} [data-testid="fader-track"]`);
    const knobCentre = async () => {
      const box = await boxOf(knob);
      return { x: box.left + box.width / 2, y: box.top + box.height / 2, bottom: box.bottom };
    };
    const volume = () => stores(({ project }) => project.getState().project.timeline.tracks.find((t) => t.id === 'a1')!.volume ?? 1, null);

    let from = await knobCentre();
    await pointer.drag(from, { x: from.x, y: track.bottom + 40 }, 6);
    await untilReady(page, 'the fader at −∞', (s) => document.querySelector(s)?.textContent?.trim() === '-∞ dB', `${strip} [data-testid="db-readout"]`);
    expect(await volume()).toBe(0);
    expect(Math.abs((await knobCentre()).bottom - track.bottom)).toBeLessThanOrEqual(1);

    // Up to a quarter of the way from the top: the knob's centre is where the pointer let go.
    from = await knobCentre();
    const to = { x: from.x, y: Math.round(track.top + track.height / 4) };
    await pointer.drag(from, to, 6);
    await expect.poll(volume, { timeout: 30_000 }).toBeGreaterThan(2);
    expect(Math.abs((await knobCentre()).y - to.y)).toBeLessThanOrEqual(1.5);
    const gain = await volume();
    expect(await text(`${strip} [data-testid="db-readout"]`)).toBe(`+${(20 * Math.log10(gain)).toFixed(1)} dB`);
  });

  it('gives a rectangle one corner control, Style › Corners › Radius, which rounds its corners on the stage', async () => {
    const id = await stores(({ project, ui }) => {
      const shape = project.getState().createShapeClip('g', 0, 'rectangle', 5, { fill: { type: 'solid', color: '#00ff00', opacity: 1 } })!;
      project.getState().updateClipTransform(shape.id, { scale: { x: 3, y: 3 } });
      ui.getState().select({ id: shape.id, type: 'clip', trackId: 'g' });
      ui.getState().setInspectorActiveTab('transform');
      return shape.id;
    }, null);
    const section = async (sectionId: string) => {
      await elementReady(page, `[data-section-id="${sectionId}"] > button`);
      await page.evaluate((sid) => {
        const header = document.querySelector(`[data-section-id="${sid}"] > button`) as HTMLButtonElement;
        if (header.getAttribute('aria-expanded') !== 'true') header.click();
      }, sectionId);
    };
    await section('transform');
    await elementReady(page, '[data-testid="transform-section"]');
    expect(await text('[data-testid="transform-section"]')).toContain('Rotation');
    expect(await text('[data-testid="transform-section"]')).not.toContain('Border Radius');

    /** Whether the stage shows green just inside the rectangle's top-right corner and at its centre. */
    const corner = () =>
      stores(({ project }, shapeId) => {
        const canvas = document.querySelector('[data-testid="stage-canvas"]') as HTMLCanvasElement | null;
        const shape = project.getState().getShapeClip(shapeId);
        if (!canvas || canvas.width === 0 || !shape) return null;
        const { width: W, height: H } = canvas;
        const half = 0.075 * Math.min(W, H) * shape.transform.scale.x;
        const cx = shape.transform.position.x * W;
        const cy = shape.transform.position.y * H;
        const green = (x: number, y: number) => {
          const [r, g, b] = canvas.getContext('2d')!.getImageData(Math.round(x), Math.round(y), 1, 1).data;
          return g! > 200 && r! < 80 && b! < 80;
        };
        // Inside the outline's stroke, where a square corner is still green.
        const inset = half * 0.05;
        return { centre: green(cx, cy), corner: green(cx + half - inset, cy - half + inset) };
      }, id);
    await expect.poll(corner, { timeout: 60_000 }).toEqual({ centre: true, corner: true });

    await stores(({ ui }) => ui.getState().setInspectorActiveTab('style'), null);
    await section('shape-properties');
    const radiusRow = '[data-box="Corners"]';
    await elementReady(page, radiusRow);
    await page.evaluate((row) => {
      (document.querySelector(`${row} [title="Click to edit"]`) as HTMLElement).click();
    }, radiusRow);
    await elementReady(page, `${radiusRow} input[aria-label="Radius"]`);
    await page.evaluate((row) => {
      const input = document.querySelector(`${row} input[aria-label="Radius"]`) as HTMLInputElement;
      Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!.call(input, '40');
      input.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true, cancelable: true }));
    }, radiusRow);
    await expect.poll(corner, { timeout: 60_000 }).toEqual({ centre: true, corner: false });
    expect(await stores(({ project }, shapeId) => project.getState().getShapeClip(shapeId)!.style.cornerRadius, id)).toBe(40);
  });

  it('with Freepik as the AI aggregator, "Create with KieAI" says Freepik is not available and sends nothing', async () => {
    const remote = watchRemoteRequests(page);
    await openSettings();
    await choose('select[aria-label="AI Aggregator"]', 'freepik');
    expect(await stores(({ settings }) => settings.getState().defaultAggregator, null)).toBe('freepik');
    await closeSettings();

    await handFiles(page, '[data-testid="assets-file-input"]', [{ name: 'still.png', type: 'image/png' }]);
    // From the card's context menu (its hover buttons show only while the pointer is over it).
    await untilReady(page, 'imported still.png', () =>
      (window as unknown as PageWindow).__stores.project.getState().project.mediaLibrary.items.some((item) => item.name === 'still.png' && !item.isPending),
    );
    const imageId = await stores(({ project }) => project.getState().project.mediaLibrary.items.find((item) => item.name === 'still.png')!.id, null);
    await pointer.click(await centreWhenDrawn(page, `[data-testid="media-card-${imageId}"]`), 'right');
    await click('[role="menuitem"]', 'Create with KieAI');
    await elementReady(page, '[data-testid="kieai-aggregator-unavailable"]');
    expect(await text('[data-testid="kieai-dialog"] h2')).toBe('Freepik is not available');
    expect(await text('[data-testid="kieai-aggregator-unavailable"] [role="alert"]')).toMatch(/cannot generate images with Freepik/);
    expect(await text('[data-testid="kieai-dialog"]')).not.toContain('Seedream 5 Lite');

    await click('[data-testid="kieai-dialog"] button', 'Use KieAI');
    await untilReady(page, 'the KieAI models listed', () => document.querySelector('[data-testid="kieai-dialog"]')?.textContent?.includes('Seedream 5 Lite'));
    await pointer.press('Escape');
    await untilReady(page, 'the generation dialog closed', () => document.querySelector('[data-testid="kieai-dialog"]') === null);
    expect(await remote()).toEqual([]);
  });

  it('writes no autosave record while "Enable auto-save" is off, not even when the page goes away, and saves again once it is on', async () => {
    const newest = () =>
      stores(async ({ autoSave }) => {
        const [save] = await autoSave.checkForRecovery();
        return save?.projectName ?? null;
      }, null);
    const rename = (name: string) => stores(({ project }, to) => void project.getState().renameProject(to), name);
    /** What the page does when it goes away, and what the shell asks before it closes the window. */
    const leave = () => page.evaluate(async () => (window as unknown as PageWindow).__VEXMOOR_SAVE_NOW__?.());
    const switchAutoSave = async (on: boolean) => {
      await openSettings();
      await click('#settings-autosave');
      await untilReady(page, `auto-save switched ${on ? 'on' : 'off'}`, (state) => document.querySelector('#settings-autosave')?.getAttribute('aria-checked') === state, String(on));
      expect(await page.evaluate(() => document.querySelector('select[aria-label="Save every"]') !== null)).toBe(on);
      await closeSettings();
    };

    await rename('Before the switch');
    await expect.poll(newest, { timeout: 60_000 }).toBe('Before the switch');

    await switchAutoSave(false);
    await rename('While off');
    await leave();
    expect(await newest()).toBe('Before the switch');

    await switchAutoSave(true);
    await expect.poll(newest, { timeout: 60_000 }).toBe('While off');

    // Off again, and the page reloaded: what was edited since is not in the recovery list, and the switch stays off.
    await switchAutoSave(false);
    await rename('Lost with the reload');
    await page.reload();
    await waitForEditor(page);
    await waitForSplashGone(page);
    await loadPageStores(page, STORES);
    expect(await newest()).toBe('While off');
    expect(await stores(({ settings }) => settings.getState().autoSave, null)).toBe(false);
  });
});
