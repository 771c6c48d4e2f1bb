// What the user set on a clip stays in the running editor, in Chromium and in the shell lane: an
// inverted, feathered ellipse mask through a save, a reload and reopening from the recent projects,
// on both parts of a split and on a duplicate; the Green Screen section's blue key and the quick
// "Chroma Key (Green Screen)" switch read back after a reload and kept through off and on; a track
// matte that follows its source clip dragged on the stage while the Masking section is closed. Each
// is judged on the paused preview and on frames of the exported file. The footage is blue with a red
// box in its top-left corner. Clicks and drags are the page's pointer's (in the shell the real X pointer).
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { installPageHelpers, loadPageStores, openApp, useBrowserAndServer, waitForEditor, waitForSplashGone, type AppPage } from './harness';
import { FIXTURES_URL_PATH, MEDIA_MODULES, ensureMediaFixtures, makeFixture } from '../fixtures/media-fixtures';
import { exportProjectInPage } from './export-in-page';
import { caseLaps } from './case-laps';
import { openInspectorSection } from './inspector-page';
import { pagePointer, pointerUnavailable, type PagePointer } from './page-pointer';
import { centreWhenDrawn, elementReady, handFiles } from './page-ready';
import type { Point } from './x-input';
import { isBlue, measure, PAGE_MEASURE, STORES, type Measure, type PageWindow, type Spot } from './blue-red-measure';

const SOURCE = 'kept-blue-red-corner-2s.webm';
const W = 640;
const H = 360;
/**
 * The exports' frame rate: the footage's own. Every check reads frames at whole tenths of a second,
 * so a faster rate only renders and encodes frames nobody looks at.
 */
const EXPORT_RATE = 10;


const noPointer = pointerUnavailable();

describe.skipIf(noPointer !== null)(`what the user set on a clip is kept (running editor)${noPointer ? ` (${noPointer})` : ''}`, () => {
  const run = useBrowserAndServer();
  let page: AppPage;
  let pointer: PagePointer;
  const work = fs.mkdtempSync(path.join(os.tmpdir(), 'vexmoor-kept-'));
  let exports = 0;
  // Each case's time by its steps, as one line.
  let laps = caseLaps('kept');
  beforeEach(({ task }) => {
    laps = caseLaps(`kept: ${task.name.slice(0, 40)}…`);
  });
  afterEach(() => laps.done());
  // A case that failed may leave the page anywhere (a prompt open, a project half made, a page
  // reloaded under it): the next case, or its second run, starts from the editor again.
  afterEach(async ({ task }) => {
    if (task.result?.state !== 'fail') return;
    await page.reload();
    await openEditor();
    const saves = await page.evaluate(async () => (await (window as unknown as PageWindow).__stores.services.listAutoSaves()).length);
    if (saves > 0) await leaveRecoveryPrompt(() => page.evaluate(() => [...document.querySelectorAll('button')].find((b) => b.textContent?.trim() === 'Start Fresh')!.click()));
  });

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

  /** A new W × H project with the footage in its library; `count` clips of it at 0, each on a new track; their ids, bottom first. */
  const placeClips = async (name: string, count = 1): Promise<string[]> => {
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
    laps.lap('import');
    return page.evaluate(async (n) => {
      const { project } = (window as unknown as PageWindow).__stores;
      const ids: string[] = [];
      for (let i = 0; i < n; i++) {
        const known = new Set(project.getState().project.timeline.tracks.flatMap((t) => t.clips.map((c) => c.id)));
        await project.getState().addClipToNewTrack(project.getState().project.mediaLibrary.items[0]!.id, 0);
        ids.push(project.getState().project.timeline.tracks.flatMap((t) => t.clips).find((c) => !known.has(c.id))!.id);
      }
      return ids;
    }, count);
  };

  const seek = (time: number) => page.evaluate((t) => (window as unknown as PageWindow).__stores.view.getState().seekTo(t), time);

  /** Clicks the button of `scope` whose text, title or label is `label`. */
  const clickButton = async (scope: string, label: string) => {
    const selector = `${scope} button`;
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
    laps.lap(`stage`);
    return last!;
  }

  /** The project exported once, and its frame at each time, measured. */
  async function exported(times: readonly number[], spots: Spot[], name: string): Promise<Measure[]> {
    const file = await exportProjectInPage(page, { width: W, height: H }, work, `${name}-${++exports}`, { frameRate: EXPORT_RATE });
    laps.lap('export');
    return times.map((time) => {
      const rgb = execFileSync('/usr/bin/ffmpeg', ['-v', 'error', '-ss', String(time), '-i', file, '-frames:v', '1', '-vf', `scale=${W}:${H}`, '-f', 'rawvideo', '-pix_fmt', 'rgb24', '-']);
      expect(rgb.length).toBe(W * H * 3);
      return measure(rgb, W, H, 3, spots);
    });
  }

  /** Waits for the recovery prompt a reload shows, presses its "Start Fresh" with `press`, and waits until it has gone. */
  async function leaveRecoveryPrompt(press: () => Promise<unknown>): Promise<void> {
    const startFresh = () => [...document.querySelectorAll('button')].some((b) => b.textContent?.trim() === 'Start Fresh');
    await page.waitForFunction(startFresh, undefined, { timeout: 120_000 });
    await press();
    await page.waitForFunction(() => ![...document.querySelectorAll('button')].some((b) => b.textContent?.trim() === 'Start Fresh'), undefined, { timeout: 20_000 });
  }

  /** Saves, reloads the page, leaves the recovery prompt and reopens the project as the recent projects list opens it. */
  async function reloadAndReopen(time: number): Promise<void> {
    await page.evaluate(() => (window as unknown as PageWindow).__stores.project.getState().forceSave());
    const projectId = await page.evaluate(() => (window as unknown as PageWindow).__stores.project.getState().project.id);
    await page.reload();
    await openEditor();
    await leaveRecoveryPrompt(async () => pointer.click(await centreWhenDrawn(page, 'button', 'Start Fresh')));
    const reopened = await page.evaluate(
      async ([id, t]) => {
        const { services, project, view } = (window as unknown as PageWindow).__stores;
        const save = (await services.listAutoSaves()).find((s) => s.projectId === id);
        if (!save || !(await services.recoverProject(save.id))) return false;
        await project.getState().mediaRestored();
        view.getState().seekTo(t);
        return true;
      },
      [projectId, time] as const,
    );
    expect(reopened).toBe(true);
    laps.lap('reload');
  }

  const clipRecord = (clipId: string) =>
    page.evaluate((id) => {
      const clip = (window as unknown as PageWindow).__stores.project.getState().getClip(id);
      return clip ? (JSON.parse(JSON.stringify(clip)) as import('@/project/types').Clip) : null;
    }, clipId);

  it('an inverted, feathered ellipse mask is kept through a reload and the recent projects, on both parts of a split and on a duplicate, in the preview and the export', async () => {
    const [clipId] = await placeClips('Ellipse');
    await seek(0.5);
    await openInspectorSection(page, clipId!, 'effects', 'masking');
    await elementReady(page, '[data-testid="masking-section"][data-ready="true"]');
    await clickButton('[data-section-id="masking"]', 'Ellipse');
    await expect.poll(async () => (await clipRecord(clipId!))?.masks?.length).toBe(1);
    await page.evaluate((id) => {
      const { project } = (window as unknown as PageWindow).__stores;
      const masks = project.getState().getClip(id)!.masks!;
      project.getState().setClipMasks(id, masks.map((m) => ({ ...m, feathering: 20, inverted: true })));
    }, clipId!);
    const masks = (await clipRecord(clipId!))!.masks!;
    expect(masks.map((m) => [m.type, m.feathering, m.inverted])).toEqual([['shape', 20, true]]);

    // Inverted: the ellipse in the middle is cut out, the rest of the footage shows.
    const centre: Spot = [0.5, 0.5];
    const outside: Spot = [0.1, 0.85];
    const masked = (m: Measure) => !isBlue(m.at[0]!) && isBlue(m.at[1]!) && m.bluish > 0.5 && m.bluish < 0.95;
    await stageShows([centre, outside], masked, 'the clip with the ellipse cut out');

    await reloadAndReopen(0.5);
    expect((await clipRecord(clipId!))?.masks).toEqual(masks);
    await stageShows([centre, outside], masked, 'the ellipse cut out after the reload');

    // Split at 1 s, then the right part duplicated (it goes after the clip, at 2 s).
    await page.evaluate(async (id) => {
      const { project, ui } = (window as unknown as PageWindow).__stores;
      ui.getState().clearSelection();
      await project.getState().splitClip(id, 1);
    }, clipId!);
    const parts = await page.evaluate(() => (window as unknown as PageWindow).__stores.project.getState().project.timeline.tracks.flatMap((t) => t.clips).sort((a, b) => a.startTime - b.startTime).map((c) => c.id));
    expect(parts).toHaveLength(2);
    expect((await page.evaluate((id) => (window as unknown as PageWindow).__stores.project.getState().duplicateClip(id), parts[1]!)).success).toBe(true);
    const clips = await page.evaluate(() =>
      (window as unknown as PageWindow).__stores.project.getState().project.timeline.tracks.flatMap((t) => t.clips).sort((a, b) => a.startTime - b.startTime).map((c) => JSON.parse(JSON.stringify(c)) as import('@/project/types').Clip),
    );
    expect(clips.map((c) => c.startTime)).toEqual([0, 1, 2]);
    const shape = (m: (typeof masks)[number]) => ({ ...m, id: '', clipId: '' });
    for (const clip of clips) {
      expect(clip.masks?.map(shape)).toEqual(masks.map(shape));
      expect(clip.masks!.map((m) => m.clipId)).toEqual([clip.id]);
    }
    expect(new Set(clips.map((c) => c.masks![0]!.id)).size).toBe(3);

    const times = [0.5, 1.5, 2.5];
    for (const time of times) {
      await seek(time);
      await stageShows([centre, outside], masked, `the ellipse cut out at ${time} s`);
    }
    const frames = await exported(times, [centre, outside], 'ellipse');
    frames.forEach((frame, i) => expect(masked(frame), `the exported frame at ${times[i]} s: ${JSON.stringify(frame)}`).toBe(true));
  }, 600_000);

  it('the green screen key (Blue, 45 %) and the quick chroma key switch read back after a reload and stay through off and on; the export is still keyed blue', async () => {
    const [clipId] = await placeClips('Keys');
    await seek(0.5);
    await openInspectorSection(page, clipId!, 'effects', 'green-screen');
    await elementReady(page, '[data-testid="green-screen-section"][data-ready="true"]');
    await clickButton('[data-section-id="green-screen"]', 'Enable Green Screen');
    await clickButton('[data-section-id="green-screen"]', 'Blue');
    await page.evaluate(() => {
      const input = document.querySelector<HTMLInputElement>('[data-section-id="green-screen"] input[aria-label="Tolerance"]')!;
      Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!.call(input, '0.45');
      input.dispatchEvent(new Event('input', { bubbles: true }));
    });
    // The inspector's own key, by "Remove Background" on the AI tab.
    await page.evaluate(() => (window as unknown as PageWindow).__stores.ui.getState().setInspectorActiveTab('ai' as never));
    await pointer.click(await centreWhenDrawn(page, '[data-testid="quick-action-Remove Background"]'));
    const keys = () =>
      page.evaluate((id) => {
        const clip = (window as unknown as PageWindow).__stores.project.getState().getClip(id)!;
        return clip.effects.filter((e) => e.type === 'chromaKey').map((e) => ({ enabled: e.enabled, keyColor: e.params.keyColor, tolerance: e.params.tolerance, inspector: e.params.keyHolder === 'inspector' }));
      }, clipId!);
    const KEYS = [
      { enabled: true, keyColor: { r: 0, g: 0, b: 1 }, tolerance: 0.45, inspector: false },
      { enabled: true, keyColor: { r: 0, g: 1, b: 0 }, tolerance: 0.35, inspector: true },
    ];
    await expect.poll(keys, { timeout: 60_000 }).toEqual(KEYS);
    const keyed = (m: Measure) => m.bluish < 0.01 && m.red > 0.04;
    await stageShows([], keyed, 'the blue keyed out');

    await reloadAndReopen(0.5);
    expect(await keys()).toEqual(KEYS);
    await stageShows([], keyed, 'the blue keyed out after the reload');

    // The Green Screen section shows its key on, Blue at 45 %, and off then on keeps it.
    await openInspectorSection(page, clipId!, 'effects', 'green-screen');
    await elementReady(page, '[data-testid="green-screen-section"][data-ready="true"]');
    const section = () =>
      page.evaluate(() => {
        const root = document.querySelector('[data-section-id="green-screen"]')!;
        const blue = [...root.querySelectorAll('button')].find((b) => b.textContent?.trim() === 'Blue');
        const tolerance = root.querySelector('input[aria-label="Tolerance"]')?.closest('label')?.textContent ?? null;
        return { on: root.querySelector('button[title="Disable chroma key"]') !== null, blue: blue?.getAttribute('aria-pressed') ?? null, tolerance };
      });
    const SHOWN = { on: true, blue: 'true', tolerance: 'Tolerance45%' };
    await expect.poll(section).toEqual(SHOWN);
    await clickButton('[data-section-id="green-screen"]', 'Disable chroma key');
    await expect.poll(section).toMatchObject({ on: false });
    await clickButton('[data-section-id="green-screen"]', 'Enable Green Screen');
    await expect.poll(section).toEqual(SHOWN);
    expect(await keys()).toEqual(KEYS);

    // The quick switch reads on with #00ff00 at 35 %; off then on leaves one key of its own.
    const quick = () =>
      page.evaluate(() => {
        const root = document.querySelector('[data-testid="inspector-chroma-key"]');
        if (!root) return null;
        return {
          on: root.querySelector('[role="switch"]')?.getAttribute('aria-checked') ?? null,
          color: root.querySelector<HTMLInputElement>('input[aria-label="Key Color"]')?.value ?? null,
          tolerance: root.textContent?.includes('35%') ?? false,
        };
      });
    await page.evaluate(() => {
      const header = [...document.querySelectorAll('section > button')].find((b) => b.textContent?.trim() === 'Chroma Key (Green Screen)') as HTMLButtonElement;
      if (header.getAttribute('aria-expanded') !== 'true') header.click();
    });
    await expect.poll(quick).toEqual({ on: 'true', color: '#00ff00', tolerance: true });
    await pointer.click(await centreWhenDrawn(page, '[data-testid="inspector-chroma-key"] [role="switch"]'));
    await expect.poll(quick).toMatchObject({ on: 'false' });
    await pointer.click(await centreWhenDrawn(page, '[data-testid="inspector-chroma-key"] [role="switch"]'));
    await expect.poll(quick).toEqual({ on: 'true', color: '#00ff00', tolerance: true });
    expect(await keys()).toEqual(KEYS);

    const shown = await stageShows([], keyed, 'the blue keyed out after off and on');
    const [frame] = await exported([0.5], [], 'keys');
    expect(keyed(frame!), `exported ${JSON.stringify(frame)}, shown ${JSON.stringify(shown)}`).toBe(true);
  }, 600_000);

  it('a track matte follows its source clip dragged on the stage while the Masking section is closed, in the preview and the export', async () => {
    // The source: the footage at 40 % on the left half; the masked clip: the footage over the whole frame.
    const [sourceId, maskedId] = await placeClips('Matte', 2);
    await page.evaluate(([id, w]) => (window as unknown as PageWindow).__stores.project.getState().updateClipTransform(id, { position: { x: -0.25 * w, y: 0 }, scale: { x: 0.4, y: 0.4 } }), [sourceId!, W] as const);
    await seek(0.5);
    await openInspectorSection(page, maskedId!, 'effects', 'masking');
    await elementReady(page, '[data-testid="masking-section"][data-ready="true"]');
    await clickButton('[data-section-id="masking"]', 'Use another clip as a track matte for object masking');
    await page.evaluate(([id, source]) => {
      const { project } = (window as unknown as PageWindow).__stores;
      const masks = project.getState().getClip(id)!.masks!;
      project.getState().setClipMasks(id, masks.map((m) => ({ ...m, sourceClipId: source, matteSource: 'bounds' as const })));
    }, [maskedId!, sourceId!] as const);
    const left: Spot = [0.25, 0.5];
    const right: Spot = [0.75, 0.5];
    const only = (blue: Spot) => (m: Measure) => isBlue(m.at[blue === left ? 0 : 1]!) && !isBlue(m.at[blue === left ? 1 : 0]!) && m.bluish < 0.3;
    await stageShows([left, right], only(left), 'the footage on the left only');

    // The Masking section closed, the source selected and dragged half the stage to the right.
    await pointer.click(await centreWhenDrawn(page, '[data-section-id="masking"] > button'));
    await page.waitForFunction(() => document.querySelector('[data-testid="masking-section"]') === null, undefined, { timeout: 30_000 });
    await page.evaluate((id) => {
      const { project, ui } = (window as unknown as PageWindow).__stores;
      ui.getState().select({ id, type: 'clip', trackId: project.getState().getClip(id)!.trackId });
    }, sourceId!);
    const from = await centreWhenDrawn(page, '[data-testid="stage-move-clip"]');
    const stageWidth = await page.evaluate(() => document.querySelector('[data-testid="stage-screen"]')!.getBoundingClientRect().width);
    const to: Point = { x: Math.round(from.x + stageWidth / 2), y: from.y };
    await pointer.dragThrough([from, { x: Math.round((from.x + to.x) / 2), y: from.y }, to], 6);
    await expect
      .poll(async () => (await clipRecord(sourceId!))!.transform.position.x / W, { timeout: 30_000 })
      .toBeCloseTo(0.25, 1);
    expect(await page.evaluate(() => document.querySelector('[data-testid="masking-section"]'))).toBeNull();

    const shown = await stageShows([left, right], only(right), 'the footage on the right only');
    const [frame] = await exported([0.5], [left, right], 'matte');
    expect(only(right)(frame!), `exported ${JSON.stringify(frame)}, shown ${JSON.stringify(shown)}`).toBe(true);
  }, 600_000);

  it('a duplicate and auto-edit cuts of a graded, blended, masked clip with its background removed look like it in the export', async () => {
    const [clipId] = await placeClips('Copies');
    const ready = await page.evaluate(async (id) => {
      const w = window as unknown as PageWindow & { __import(p: string): Promise<unknown> };
      const removal = (await w.__import('/src/engines/segmentation/background-removal-engine.ts')) as typeof import('@/engines/segmentation/background-removal-engine');
      const engine = removal.initializeBackgroundRemovalEngine();
      await engine.initialize();
      engine.setSettings(id, { enabled: true, mode: 'color', backgroundColor: '#ff00ff' });
      const { project } = w.__stores;
      const store = project.getState();
      store.updateClipBlendMode(id, 'screen');
      store.updateClipBlendOpacity(id, 70);
      store.updateColorGrading(id, { temperature: 60, tint: 30 });
      store.setClipMasks(id, [
        {
          id: 'mask-ellipse',
          clipId: id,
          type: 'shape',
          path: { points: [{ x: 0.3, y: 0.3 }, { x: 0.7, y: 0.3 }, { x: 0.7, y: 0.7 }, { x: 0.3, y: 0.7 }], closed: true },
          feathering: 0,
          inverted: true,
          expansion: 0,
          opacity: 1,
          keyframes: [],
        },
      ]);
      return removal.removesBackground(id);
    }, clipId!);
    expect(ready).toBe(true);
    const source = (await clipRecord(clipId!))!;
    expect(source).toMatchObject({ blendMode: 'screen', blendOpacity: 70, colorGrading: { temperature: 60, tint: 30 } });
    /** The exported project's frames at the times, as RGB bytes. */
    const frames = async (times: number[], name: string): Promise<Buffer[]> => {
      const file = await exportProjectInPage(page, { width: W, height: H }, work, `${name}-${++exports}`, { frameRate: EXPORT_RATE });
      laps.lap('export');
      return times.map((time) => execFileSync('/usr/bin/ffmpeg', ['-v', 'error', '-ss', String(time), '-i', file, '-frames:v', '1', '-vf', `scale=${W}:${H}`, '-f', 'rawvideo', '-pix_fmt', 'rgb24', '-']));
    };
    /** The mean difference of two frames, per channel. */
    const difference = (a: Buffer, b: Buffer) => {
      expect(a.length).toBe(b.length);
      let sum = 0;
      for (let i = 0; i < a.length; i++) sum += Math.abs(a[i]! - b[i]!);
      return sum / a.length;
    };
    const [original] = await frames([0.5], 'source');
    // The settings show: no blue footage is left (its background painted, its middle cut out).
    expect(measure(original!, W, H, 3, []).bluish).toBeLessThan(0.05);

    const records = () =>
      page.evaluate(() =>
        (window as unknown as PageWindow).__stores.project.getState().project.timeline.tracks.flatMap((t) => t.clips).sort((a, b) => a.startTime - b.startTime).map((c) => JSON.parse(JSON.stringify(c)) as import('@/project/types').Clip),
      );
    /** A saved clip apart from its id, its times and its masks' ids. */
    const looks = (clip: import('@/project/types').Clip) => {
      const { id: _id, startTime: _s, duration: _d, inPoint: _i, outPoint: _o, masks, ...rest } = clip;
      return { ...rest, masks: masks?.map(({ id: _m, clipId: _c, ...mask }) => mask) };
    };

    // The duplicate goes after the clip, at 2 s.
    expect((await page.evaluate((id) => (window as unknown as PageWindow).__stores.project.getState().duplicateClip(id), clipId!)).success).toBe(true);
    const duplicated = await records();
    expect(duplicated.map((c) => c.startTime)).toEqual([0, 2]);
    expect(looks(duplicated[1]!)).toEqual(looks(source));
    const [clipFrame, copyFrame] = await frames([0.5, 2.5], 'duplicate');
    expect(difference(clipFrame!, original!), 'the clip against itself before').toBeLessThan(6);
    expect(difference(copyFrame!, original!), 'the duplicate against the clip').toBeLessThan(6);

    // Auto-edit: the track becomes two cuts of the clip, each from its first second.
    await page.evaluate(async (id) => {
      const w = window as unknown as PageWindow & { __import(p: string): Promise<unknown> };
      const { applyAutoEdit } = (await w.__import('/src/editor/inspector/sections/auto-edit-model.ts')) as typeof import('@/editor/inspector/sections/auto-edit-model');
      const store = w.__stores.project;
      const cuts = [0, 1].map((start) => ({ sourceClipId: id, startTime: start, duration: 1, inPoint: 0, outPoint: 1 }));
      await applyAutoEdit({ cuts } as never, () => store.getState());
    }, clipId!);
    const cut = await records();
    expect(cut.map((c) => c.startTime)).toEqual([0, 1]);
    for (const clip of cut) expect(looks(clip)).toEqual(looks(source));
    for (const [i, frame] of (await frames([0.5, 1.5], 'cuts')).entries()) expect(difference(frame, original!), `cut ${i + 1} against the clip`).toBeLessThan(6);
  }, 600_000);
});
