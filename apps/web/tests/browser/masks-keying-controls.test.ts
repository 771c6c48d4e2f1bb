// The masking and keying controls that act on the stage, in the running editor, in Chromium and in
// the shell lane: the key colour picked by a click on the preview (the swatch shows it, picking ends,
// the key then takes that colour out of the preview and the export); an outline drawn freehand on the
// stage that masks the clip in the preview and the export, undone and redone as one step and kept
// through a save and reload; and a track matte from a hidden text clip by its bounds, its alpha and
// its luminance. The footage is blue with a red box in its top-left corner. Clicks and the stroke are
// the page's pointer's (in the shell the real X pointer: WebKitWebDriver has no pointer actions).
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { installPageHelpers, loadPageStores, openApp, useBrowserAndServer, waitForEditor, waitForSplashGone, type AppPage } from './harness';
import { FIXTURES_URL_PATH, MEDIA_MODULES, ensureMediaFixtures, makeFixture } from '../fixtures/media-fixtures';
import { exportProjectInPage } from './export-in-page';
import { openInspectorSection } from './inspector-page';
import { pagePointer, pointerUnavailable, type PagePointer } from './page-pointer';
import { centreWhenDrawn, elementReady, handFiles } from './page-ready';
import type { Point } from './x-input';
import { isBlue, measure, PAGE_MEASURE, STORES, type Measure, type PageWindow, type Spot } from './blue-red-measure';

const SOURCE = 'masks-blue-red-corner-2s.webm';
const W = 640;
const H = 360;
const TIME = 0.5;


const noPointer = pointerUnavailable();

describe.skipIf(noPointer !== null)(`masks and keying on the stage (running editor)${noPointer ? ` (${noPointer})` : ''}`, () => {
  const run = useBrowserAndServer();
  let page: AppPage;
  let pointer: PagePointer;
  const work = fs.mkdtempSync(path.join(os.tmpdir(), 'vexmoor-masks-'));
  let exports = 0;

  const openEditor = async () => {
    await waitForEditor(page);
    await waitForSplashGone(page);
    await loadPageStores(page, STORES);
  };

  beforeAll(async () => {
    ensureMediaFixtures();
    makeFixture(SOURCE, ['-f', 'lavfi', '-i', 'color=c=0x0000ff:size=320x180:rate=10:duration=2,drawbox=x=0:y=0:w=80:h=45:color=0xff0000:t=fill', '-c:v', 'libvpx', '-b:v', '400k', '-f', 'webm']);
    page = await run.browser.newPage();
    await page.playwright?.setViewportSize({ width: 1600, height: 1000 });
    await installPageHelpers(page, FIXTURES_URL_PATH);
    await page.addInitScript(PAGE_MEASURE);
    await openApp(page, run.server, '#/editor');
    await waitForEditor(page);
    // The development server optimises the media and export modules' dependencies on first use and reloads.
    await page.evaluate(async (paths) => {
      const load = (window as unknown as { __import(p: string): Promise<unknown> }).__import;
      await Promise.allSettled(paths.map((p) => load(p)));
    }, [...MEDIA_MODULES, '/src/engines/export/export-engine.ts', '/src/engines/effects/mask-engine.ts']);
    await page.reload();
    await openEditor();
    pointer = await pagePointer(page);
  }, 600_000);

  afterAll(() => fs.rmSync(work, { recursive: true, force: true }));

  /** A new W × H project with the footage at 0 on a track of its own, the playhead at `TIME`; its clip's id. */
  const placeClip = async (name: string): Promise<string> => {
    await page.evaluate(
      ([n, w, h]) => {
        const { project, ui, view } = (window as unknown as PageWindow).__stores;
        project.getState().createNewProject(n, { width: w, height: h });
        ui.getState().clearSelection();
        view.setState({ pixelsPerSecond: 100, scrollX: 0, playheadPosition: 0 });
      },
      [name, W, H] as const,
    );
    await handFiles(page, '[data-testid="assets-file-input"]', [{ name: SOURCE, type: 'video/webm' }]);
    await page.waitForFunction(() => (window as unknown as PageWindow).__stores.project.getState().project.mediaLibrary.items.length === 1, undefined, { timeout: 90_000 });
    return page.evaluate(async (t) => {
      const { project, view } = (window as unknown as PageWindow).__stores;
      await project.getState().addClipToNewTrack(project.getState().project.mediaLibrary.items[0]!.id, 0);
      view.getState().seekTo(t);
      return project.getState().project.timeline.tracks.flatMap((tr) => tr.clips)[0]!.id;
    }, TIME);
  };

  /** The page point of a spot of the stage (fractions of the frame). */
  const onStage = async ([x, y]: Spot): Promise<Point> => {
    await elementReady(page, '[data-testid="stage-screen"]');
    const box = await page.evaluate(() => {
      const { left, top, width, height } = document.querySelector('[data-testid="stage-screen"]')!.getBoundingClientRect();
      return { left, top, width, height };
    });
    return { x: Math.round(box.left + x * box.width), y: Math.round(box.top + y * box.height) };
  };

  /** Clicks the section's button whose text, title or label is `label`. */
  const clickButton = async (section: string, label: string) => {
    const selector = `[data-section-id="${section}"] button`;
    const byTitle = await page.evaluate(([s, l]) => [...document.querySelectorAll(s)].some((b) => b.getAttribute('title') === l), [selector, label] as const);
    await pointer.click(await centreWhenDrawn(page, byTitle ? `${selector}[title="${label}"]` : selector, byTitle ? undefined : label));
  };

  /** Waits until the paused stage shows what `holds` accepts, and gives that measure. */
  async function stageShows(spots: Spot[], holds: (m: Measure) => boolean, label: string): Promise<Measure> {
    let last: Measure | null = null;
    await expect
      .poll(
        async () => {
          last = await page.evaluate((s) => (window as unknown as PageWindow).__stage(s), spots);
          return last !== null && holds(last);
        },
        { timeout: 120_000, interval: 300, message: `the preview shows ${label}` },
      )
      .toBe(true);
    return last!;
  }

  /** The exported file's frame at `TIME`, measured. */
  async function exported(spots: Spot[], name: string): Promise<Measure> {
    const file = await exportProjectInPage(page, { width: W, height: H }, work, `${name}-${++exports}`);
    const rgb = execFileSync('/usr/bin/ffmpeg', ['-v', 'error', '-ss', String(TIME), '-i', file, '-frames:v', '1', '-vf', `scale=${W}:${H}`, '-f', 'rawvideo', '-pix_fmt', 'rgb24', '-']);
    expect(rgb.length).toBe(W * H * 3);
    return measure(rgb, W, H, 3, spots);
  }

  const clipMasks = (clipId: string) =>
    page.evaluate((id) => (window as unknown as PageWindow).__stores.project.getState().getClip(id)?.masks ?? null, clipId);

  it('picks the key colour from a click on the preview: the swatch shows it, picking ends, and the key removes it in the preview and the export', async () => {
    const clipId = await placeClip('Pick');
    await openInspectorSection(page, clipId, 'effects', 'green-screen');
    await elementReady(page, '[data-testid="green-screen-section"][data-ready="true"]');
    await clickButton('green-screen', 'Enable Green Screen');
    // The green key leaves the blue footage as it is.
    await stageShows([], (m) => m.bluish > 0.85 && m.red > 0.04, 'the blue footage');
    await clickButton('green-screen', 'Pick color from video');
    await elementReady(page, '[data-testid="stage-mask-tool"][data-tool="pick-color"]');
    await pointer.click(await onStage([0.75, 0.7]));

    await expect
      .poll(() =>
        page.evaluate((id) => {
          const clip = (window as unknown as PageWindow).__stores.project.getState().getClip(id);
          const key = clip?.effects.find((e) => e.type === 'chromaKey' && e.enabled)?.params.keyColor as { r: number; g: number; b: number } | undefined;
          const swatch = document.querySelector<HTMLElement>('[data-testid="key-color-swatch"]')?.style.background;
          const pick = document.querySelector('[data-section-id="green-screen"] button[title="Pick color from video"]')?.getAttribute('aria-pressed');
          return { key, swatch, pick, tool: document.querySelector('[data-testid="stage-mask-tool"]') !== null };
        }, clipId),
      )
      .toMatchObject({ key: { r: expect.closeTo(0, 1), g: expect.closeTo(0, 1), b: expect.closeTo(1, 1) }, pick: 'false', tool: false });
    const state = await page.evaluate((id) => {
      const clip = (window as unknown as PageWindow).__stores.project.getState().getClip(id)!;
      return { key: clip.effects.find((e) => e.type === 'chromaKey')!.params.keyColor as { r: number; g: number; b: number }, swatch: document.querySelector<HTMLElement>('[data-testid="key-color-swatch"]')!.style.background };
    }, clipId);
    expect(state.key.b).toBeGreaterThan(0.9);
    expect(state.swatch).toBe(`rgb(${Math.round(state.key.r * 255)}, ${Math.round(state.key.g * 255)}, ${Math.round(state.key.b * 255)})`);

    // Keyed: the blue is gone, the red box stays.
    const shown = await stageShows([], (m) => m.bluish < 0.01 && m.red > 0.04, 'the blue keyed out');
    const file = await exported([], 'picked');
    expect(file.bluish, `exported ${JSON.stringify(file)}, shown ${JSON.stringify(shown)}`).toBeLessThan(0.01);
    expect(file.red).toBeGreaterThan(0.04);
  }, 300_000);

  it('draws a mask freehand on the stage: a "Drawn Mask" card, the clip masked in the preview and the export, one undo step, kept through a reload', async () => {
    const clipId = await placeClip('Freehand');
    await openInspectorSection(page, clipId, 'effects', 'masking');
    await elementReady(page, '[data-testid="masking-section"][data-ready="true"]');
    await stageShows([], (m) => m.bluish > 0.85, 'the blue footage');
    await clickButton('masking', 'Draw Freehand');
    await elementReady(page, '[data-testid="stage-mask-tool"][data-tool="freehand"]');
    // An outline around the right part of the frame, away from the red corner.
    const outline: Spot[] = [
      [0.55, 0.3],
      [0.9, 0.3],
      [0.9, 0.8],
      [0.55, 0.8],
      [0.55, 0.31],
    ];
    await pointer.dragThrough(await Promise.all(outline.map(onStage)), 6);
    await expect.poll(() => page.evaluate(() => [...document.querySelectorAll('[data-testid="mask-card"]')].map((c) => c.textContent?.includes('Drawn Mask')))).toEqual([true]);
    const masks = (await clipMasks(clipId))!;
    expect(masks.map((m) => m.type)).toEqual(['drawn']);
    const xs = masks[0]!.path.points.map((p) => p.x);
    const ys = masks[0]!.path.points.map((p) => p.y);
    expect([Math.min(...xs), Math.max(...xs), Math.min(...ys), Math.max(...ys)].map((v) => Math.round(v * 50) / 50)).toEqual([0.56, 0.9, 0.3, 0.8].map((v) => Math.round(v * 50) / 50));
    expect(await page.evaluate(() => document.querySelector('[data-testid="stage-mask-tool"]'))).toBeNull();

    const inside: Spot = [0.72, 0.55];
    const outside: Spot = [0.3, 0.55];
    const masked = (m: Measure) => isBlue(m.at[0]!) && !isBlue(m.at[1]!) && m.red < 0.001 && m.bluish > 0.1 && m.bluish < 0.25;
    const shown = await stageShows([inside, outside], masked, 'the clip inside the outline only');
    const file = await exported([inside, outside], 'drawn');
    expect(masked(file), `exported ${JSON.stringify(file)}, shown ${JSON.stringify(shown)}`).toBe(true);

    // One undo takes the mask away, one redo brings it back.
    await pointer.undo();
    await expect.poll(() => clipMasks(clipId)).toBeNull();
    await stageShows([inside, outside], (m) => isBlue(m.at[1]!) && m.red > 0.04, 'the whole clip again');
    expect(await page.evaluate(() => document.querySelectorAll('[data-testid="mask-card"]').length)).toBe(0);
    await page.evaluate(() => (window as unknown as PageWindow).__stores.project.getState().redo());
    await expect.poll(async () => (await clipMasks(clipId))?.length).toBe(1);

    // Saved, the page reloaded and the project reopened as the recent-projects list opens it.
    await page.evaluate(() => (window as unknown as PageWindow).__stores.project.getState().forceSave());
    const projectId = await page.evaluate(() => (window as unknown as PageWindow).__stores.project.getState().project.id);
    await page.reload();
    await openEditor();
    const startFresh = () => [...document.querySelectorAll('button')].some((b) => b.textContent?.trim() === 'Start Fresh');
    await page.waitForFunction(startFresh, undefined, { timeout: 120_000 });
    await pointer.click(await centreWhenDrawn(page, 'button', 'Start Fresh'));
    await page.waitForFunction(() => ![...document.querySelectorAll('button')].some((b) => b.textContent?.trim() === 'Start Fresh'), undefined, { timeout: 20_000 });
    const reopened = await page.evaluate(
      async ([id, t]) => {
        const { services, project, view } = (window as unknown as PageWindow).__stores;
        const save = (await services.listAutoSaves()).find((s) => s.projectId === id);
        if (!save || !(await services.recoverProject(save.id))) return false;
        await project.getState().mediaRestored();
        view.getState().seekTo(t);
        return true;
      },
      [projectId, TIME] as const,
    );
    expect(reopened).toBe(true);
    expect((await clipMasks(clipId))?.map((m) => m.type)).toEqual(['drawn']);
    await stageShows([inside, outside], masked, 'the clip inside the outline after the reload');
  }, 300_000);

  describe('a track matte from a hidden text clip', () => {
    let clipId = '';

    it.each([
      // channel, the measure of the picture
      ['bounds', (m: Measure) => m.bluish > 0.85 && m.red > 0.04],
      // Only the letter's shape: full blue inside it, nothing else.
      ['alpha', (m: Measure) => m.bluish > 0.003 && m.bluish < 0.2 && m.maxBlue > 200 && m.red < 0.001],
      // The grey letter lets half of the clip through.
      ['luminance', (m: Measure) => m.bluish > 0.003 && m.bluish < 0.2 && m.maxBlue > 90 && m.maxBlue < 175 && m.red < 0.001],
    ] as const)('"%s" drives the visible region in the preview and the export', async (channel, holds) => {
      if (!clipId) {
        clipId = await placeClip('Matte');
        await page.evaluate(async () => {
          const { project } = (window as unknown as PageWindow).__stores;
          await project.getState().addTrack('text');
          const track = project.getState().project.timeline.tracks.find((t) => t.type === 'text')!;
          project.getState().createTextClip(track.id, 0, 'I', 5, { fontSize: 300, color: '#808080', fontFamily: 'Inter' });
          await project.getState().hideTrack(track.id, true);
        });
        await openInspectorSection(page, clipId, 'effects', 'masking');
        await elementReady(page, '[data-testid="masking-section"][data-ready="true"]');
        await clickButton('masking', 'Use another clip as a track matte for object masking');
        await elementReady(page, '[data-testid="mask-card"] select[aria-label="Matte source"]');
      }
      await clickButton('masking', channel);
      await expect.poll(async () => (await clipMasks(clipId))?.map((m) => [m.type, m.matteSource, !!m.sourceClipId])).toEqual([['track-matte', channel, true]]);
      const shown = await stageShows([], holds, `the "${channel}" matte`);
      const file = await exported([], channel);
      expect(holds(file), `exported ${JSON.stringify(file)}, shown ${JSON.stringify(shown)}`).toBe(true);
    }, 300_000);
  });
});
