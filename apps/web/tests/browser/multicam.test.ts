// Multi-camera editing in the running editor of both engines: a group of two camera clips of distinct
// colours made in the panel, an angle's card clicked during playback cuts to it from the playhead (the
// preview and the exported file, read with Debian's ffmpeg, show it after the cut, and one undo takes
// the cut back); an angle's "Offset:" of 0.5 s shows its picture and plays its sound 0.5 s later; the
// groups are there again after the page is reloaded and the saved work recovered.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { ENGINE, SHELL_DRIVER, loadPageStores, openEditorPage, useBrowserAndServer, waitForEditor, waitForSplashGone, type AppPage } from './harness';
import { TIMELINE_STORES, type TimelineStores } from './timeline-stores';
import { exportProjectInPage } from './export-in-page';
import { testIdReady } from './page-ready';
import { FIXTURES_URL_PATH, MEDIA_MODULES, ensureMediaFixtures } from '../fixtures/media-fixtures';

type PageWindow = Window & { __import(path: string): Promise<unknown>; __stores: TimelineStores; __VEXMOOR_SAVE_NOW__(): Promise<void> };

const RATE = 30;
const COLOURS = { red: [255, 0, 0], lime: [0, 255, 0], blue: [0, 0, 255], white: [255, 255, 255], black: [0, 0, 0] } as const;
type Colour = keyof typeof COLOURS;

/** The named colour nearest to an RGB triple. */
function nameOf(rgb: readonly number[]): Colour {
  const distance = (c: readonly number[]) => c.reduce((sum, v, i) => sum + (v - rgb[i]!) ** 2, 0);
  return (Object.keys(COLOURS) as Colour[]).reduce((best, name) => (distance(COLOURS[name]) < distance(COLOURS[best]) ? name : best));
}

/** The colour of each frame of a video file (its mean), read with Debian's ffmpeg. */
function frameColours(file: string): Colour[] {
  const raw = execFileSync('/usr/bin/ffmpeg', ['-v', 'error', '-i', file, '-vf', 'scale=1:1:flags=area', '-pix_fmt', 'rgb24', '-f', 'rawvideo', '-'], { maxBuffer: 1 << 24 });
  const colours: Colour[] = [];
  for (let i = 0; i + 3 <= raw.length; i += 3) colours.push(nameOf([raw[i]!, raw[i + 1]!, raw[i + 2]!]));
  return colours;
}

/** Where the file's sound turns loud (10 ms windows above −20 dBFS after quiet ones), in seconds. */
function soundOnsets(file: string): number[] {
  const raw = execFileSync('/usr/bin/ffmpeg', ['-v', 'error', '-i', file, '-vn', '-ac', '1', '-ar', '48000', '-f', 's16le', '-'], { maxBuffer: 1 << 26 });
  const samples = new Int16Array(raw.buffer, raw.byteOffset, Math.floor(raw.byteLength / 2));
  const onsets: number[] = [];
  let loud = false;
  for (let start = 0; start + 480 <= samples.length; start += 480) {
    let sum = 0;
    for (let i = start; i < start + 480; i++) sum += (samples[i]! / 32768) ** 2;
    const now = Math.sqrt(sum / 480) > 0.1;
    if (now && !loud) onsets.push(start / 48000);
    loud = now;
  }
  return onsets;
}

describe('multi-camera editing (running editor)', () => {
  const run = useBrowserAndServer();
  let page: AppPage;
  const work = fs.mkdtempSync(path.join(os.tmpdir(), 'vexmoor-multicam-'));

  const openStores = async () => {
    await waitForEditor(page);
    await waitForSplashGone(page);
    await loadPageStores(page, TIMELINE_STORES);
  };

  beforeAll(async () => {
    ensureMediaFixtures();
    page = await openEditorPage(run.browser, run.server);
    // The development server optimises the media and export modules' dependencies on first use and reloads.
    await page.evaluate(async (paths) => {
      const load = (window as unknown as PageWindow).__import;
      await Promise.allSettled(paths.map((p) => load(p)));
    }, [...MEDIA_MODULES, '/src/engines/export/export-engine.ts', '/src/state/multicam-edits.ts']);
    await page.reload();
    await openStores();
  }, 300_000);

  afterAll(() => fs.rmSync(work, { recursive: true, force: true }));

  /** A new project with each fixture on a track of its own at 0, and the multi-camera panel open. */
  const openCameras = async (name: string, files: string[]): Promise<string[]> => {
    const clipIds = await page.evaluate(
      async ({ name, urls }) => {
        const { project, view } = (window as unknown as PageWindow).__stores;
        project.getState().createNewProject(name);
        view.getState().pause();
        view.getState().seekTo(0);
        const ids: string[] = [];
        for (const url of urls) {
          const blob = await (await fetch(url)).blob();
          const imported = await project.getState().importMedia(new File([blob], url.split('/').pop()!, { type: 'video/webm' }));
          if (!imported.success) throw new Error(imported.error?.message ?? 'import failed');
          const media = project.getState().project.mediaLibrary.items.at(-1)!;
          const before = new Set(project.getState().project.timeline.tracks.flatMap((t) => t.clips).map((c) => c.id));
          const added = await project.getState().addClipToNewTrack(media.id, 0);
          if (!added.success) throw new Error(added.error?.message ?? 'add failed');
          ids.push(project.getState().project.timeline.tracks.flatMap((t) => t.clips).find((c) => !before.has(c.id))!.id);
        }
        return ids;
      },
      { name, urls: files.map((f) => `${FIXTURES_URL_PATH}/${f}`) },
    );
    await openPanel();
    return clipIds;
  };

  /** Opens the assets panel's "AI Generate" tab and its multi-camera tool, unless it is open. */
  const openPanel = () =>
    page.waitForFunction(
      () => {
        if (document.querySelector('[data-testid="multicam-panel"]')) return true;
        if (!document.querySelector('[data-testid="ai-tools-panel"]')) document.querySelector<HTMLElement>('[data-testid="assets-tab-ai"]')?.click();
        [...document.querySelectorAll<HTMLButtonElement>('[data-testid="ai-tools-panel"] button')].find((b) => b.textContent?.includes('Multi-Camera Editing'))?.click();
        return false;
      },
      undefined,
      { timeout: 60_000 },
    );

  /** Clicks the first button whose text includes `text` once it is there and enabled. */
  const clickButton = (text: string, scope = 'body') =>
    page.waitForFunction(
      ({ text, scope }) => {
        const button = [...document.querySelectorAll<HTMLButtonElement>(`${scope} button, ${scope} [role="button"]`)].find((b) => b.textContent?.includes(text) && !b.disabled);
        button?.click();
        return button !== undefined;
      },
      { text, scope },
      { timeout: 60_000 },
    );

  /** Chooses the clips in the panel in that order and makes the group. */
  const makeGroup = async (clipIds: string[]) => {
    for (const id of clipIds) await clickButton(`Clip ${id.slice(-6)}`, '[data-testid="multicam-panel"]');
    await clickButton('Create Group (2 selected)');
    await testIdReady(page, 'angle-angle_2');
  };

  /** The group's cut: [angle, start, end, in point] of each linked clip, in time order. */
  const cut = () =>
    page.evaluate(() =>
      (window as unknown as PageWindow).__stores.project
        .getState()
        .project.timeline.tracks.flatMap((t) => t.clips)
        .filter((c) => c.metadata?.multiCam)
        .sort((a, b) => a.startTime - b.startTime)
        .map((c) => [c.metadata!.multiCam!.angleId, ...[c.startTime, c.startTime + c.duration, c.inPoint].map((n) => Math.round(n * 1e6) / 1e6)] as [string, number, number, number]),
    );

  /** The colour at the middle of the preview's stage with the playhead at t (paused). */
  const previewColour = async (t: number): Promise<Colour> => {
    const rgb = await page.evaluate(async (t) => {
      (window as unknown as PageWindow).__stores.view.getState().seekTo(t);
      await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
      const canvas = document.querySelector('[data-testid="stage-canvas"]') as HTMLCanvasElement | null;
      if (!canvas || canvas.width < 8) return [0, 0, 0];
      const data = canvas.getContext('2d')!.getImageData(Math.floor(canvas.width / 2) - 4, Math.floor(canvas.height / 2) - 4, 8, 8).data;
      const mean = [0, 0, 0];
      for (let i = 0; i < data.length; i += 4) for (let c = 0; c < 3; c++) mean[c]! += data[i + c]! / 64;
      return mean;
    }, t);
    return nameOf(rgb);
  };

  const expectPreview = async (t: number, colour: Colour) => expect.poll(() => previewColour(t), { timeout: 120_000, message: `preview at ${t} s` }).toBe(colour);

  it('an angle clicked during playback is cut to from the playhead: in the preview, in the exported file, and undone in one step', async () => {
    const [red, blue] = await openCameras('Cut', ['beat-red-2s.webm', 'beat-blue-2s.webm']);
    await makeGroup([red!, blue!]);
    const made = await cut();
    // The red clip's length as the file gives it (2 s and a few samples).
    const end = made[0]![2];
    expect(end).toBeCloseTo(2, 1);
    expect(made).toEqual([['angle_1', 0, end, 0]]);

    // Played from the start; angle 2's card is clicked on the first frame past 0.3 s.
    const [before, after] = await page.evaluate(async () => {
      const { view } = (window as unknown as PageWindow).__stores;
      view.getState().play();
      while (view.getState().playheadPosition < 0.3) await new Promise((r) => requestAnimationFrame(r));
      const at = view.getState().playheadPosition;
      (document.querySelector('[data-testid="angle-angle_2"]') as HTMLElement).click();
      const then = view.getState().playheadPosition;
      view.getState().pause();
      return [at, then];
    });
    const layout = await cut();
    expect(layout.map(([angle]) => angle)).toEqual(['angle_1', 'angle_2']);
    const at = layout[1]![1];
    expect(at).toBeGreaterThanOrEqual(before - 1e-6);
    expect(at).toBeLessThanOrEqual(after + 1e-6);
    expect(layout[0]![2]).toBeCloseTo(at, 6);
    // Angle 2 goes on from where its own picture is at the cut, to the group's end.
    expect(layout[1]!.slice(2)).toEqual([end, expect.closeTo(at, 5)]);
    expect(await page.evaluate(() => document.querySelector('[data-testid="angle-angle_2"] [aria-label="Active angle"]') !== null)).toBe(true);

    await expectPreview(at / 2, 'red');
    await expectPreview((at + 2) / 2, 'blue');
    const frames = frameColours(await exportProjectInPage(page, { width: 320, height: 180 }, work, 'cut'));
    expect(frames.length).toBeGreaterThanOrEqual(2 * RATE - 1);
    const wrong = frames.flatMap((colour, k) => {
      const t = k / RATE;
      const expected = t < at - 1 / RATE ? 'red' : t > at + 1 / RATE ? 'blue' : colour;
      return colour === expected ? [] : [`${t.toFixed(3)} s ${colour}`];
    });
    expect(wrong, `cut at ${at.toFixed(3)} s`).toEqual([]);

    await page.evaluate(async () => void (await (window as unknown as PageWindow).__stores.project.getState().undo()));
    expect(await cut()).toEqual(made);
    await expectPreview((at + 2) / 2, 'red');
  }, 300_000);

  it("an angle's offset of 0.5 s shows its picture and plays its sound 0.5 s later", async () => {
    // Angle 2 steps red, lime, blue, white a second each, with a beep at the start of every second.
    const [red, steps] = await openCameras('Offset', ['beat-red-2s.webm', 'colour-steps-4s.webm']);
    await makeGroup([red!, steps!]);
    // Cut to angle 2 at 1.2 s, paused: it goes on to the group's end, the end of its own 4 s.
    await page.evaluate(() => (window as unknown as PageWindow).__stores.view.getState().seekTo(1.2));
    await page.evaluate(() => (document.querySelector('[data-testid="angle-angle_2"]') as HTMLElement).click());
    const layout = await cut();
    const end = layout[1]?.[2] ?? 0;
    expect(end).toBeCloseTo(4, 1);
    expect(layout).toEqual([
      ['angle_1', 0, 1.2, 0],
      ['angle_2', 1.2, end, 1.2],
    ]);
    // At 2.2 s and 3.2 s angle 2 shows blue and white at offset 0.
    await expectPreview(2.2, 'blue');
    await expectPreview(3.2, 'white');

    await page.evaluate(() => {
      const input = document.querySelector<HTMLInputElement>('[data-testid="angle-angle_2"] input[aria-label="Offset"]')!;
      Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!.call(input, '0.5');
      input.dispatchEvent(new Event('input', { bubbles: true }));
    });
    await expect.poll(cut).toEqual([
      ['angle_1', 0, 1.2, 0],
      ['angle_2', 1.2, end, 0.7],
    ]);
    await expectPreview(2.2, 'lime');
    await expectPreview(3.2, 'blue');

    const file = await exportProjectInPage(page, { width: 320, height: 180 }, work, 'offset');
    const frames = frameColours(file);
    const at = (t: number) => frames[Math.round(t * RATE)];
    expect([at(1), at(1.7), at(2.2), at(2.7), at(3.2), at(3.7)]).toEqual(['red', 'lime', 'lime', 'blue', 'blue', 'white']);
    // The beeps at the source's 1 s, 2 s and 3 s sound 0.5 s late (at offset 0 the first would be before the cut).
    const onsets = soundOnsets(file);
    expect(onsets.map((t) => Math.round(t * 10) / 10), `onsets ${onsets.map((t) => t.toFixed(3)).join(', ')}`).toEqual([1.5, 2.5, 3.5]);
  }, 300_000);

  // A reload keeps the save only on a real profile: in the shell that needs the control driver.
  it.skipIf(ENGINE === 'shell' && SHELL_DRIVER === 'webdriver')('the groups, their offsets and the cut are there after a reload', async () => {
    const saved = await cut();
    expect(saved).toHaveLength(2);
    await page.evaluate(() => (window as unknown as PageWindow).__VEXMOOR_SAVE_NOW__());
    await page.reload();
    await waitForEditor(page);
    await page.waitForFunction(() => document.body.innerText.includes('Recover Your Work'), undefined, { timeout: 60_000 });
    await page.evaluate(() => [...document.querySelectorAll('button')].find((b) => b.textContent?.trim() === 'Recover Project')!.click());
    await openStores();
    await page.waitForFunction(() => (window as unknown as PageWindow).__stores.project.getState().project.name === 'Offset', undefined, { timeout: 60_000 });
    expect(await cut()).toEqual(saved);
    await openPanel();
    await clickButton('Multi-Cam 1');
    await testIdReady(page, 'angle-angle_2');
    const shown = await page.evaluate(() => ({
      offsets: [...document.querySelectorAll<HTMLInputElement>('[data-testid="multicam-panel"] input[aria-label="Offset"]')].map((i) => i.value),
      active: document.querySelector('[data-testid="angle-angle_2"] [aria-label="Active angle"]') !== null,
    }));
    expect(shown).toEqual({ offsets: ['0.00', '0.50'], active: true });
  }, 180_000);
});
