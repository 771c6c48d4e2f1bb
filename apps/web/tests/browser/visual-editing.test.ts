// Changing how a clip looks, end to end in the running editor, in Chromium and in the shell lane:
// a video imported through the assets panel, selected on the timeline, "Brightness" added from the
// effects tab and raised in the inspector, saturation set to 0 in the Color tab's colour section and
// a .cube LUT loaded there; a green-screen clip keyed over a second clip, masked to an ellipse and
// multiplied onto it. After each step the paused preview has changed, and an exported file's frame
// at the same time (read with Debian's ffmpeg) matches it. "Add Title" twice gives two text tracks,
// newest on top, each a 5 s "New Title"; the font, colour and stroke set in the text section show in
// the preview and in the export; an adjustment layer made in the Effects tab brightens the clips on
// its track and below it, not the one above; "Sunset" in a 1080 × 1920 project imports a 1080 × 1920 picture;
// a red and a blue clip selected together become a compound clip in the inspector, placed at the playhead
// after them: it plays red then blue again in the preview and the export, and after a reload and recovery.
// Clicks, presses and the card's drag are the page's pointer's (in the shell the real X pointer:
// WebKitWebDriver has no pointer actions); values are set into the controls and files handed to the
// file inputs as page events.
import { afterAll, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { centreWhenDrawn, elementReady, handFiles, helperReady } from './page-ready';
import { installPageHelpers, loadPageStores, openApp, useBrowserAndServer, waitForEditor, waitForSplashGone, type AppPage } from './harness';
import { FIXTURES_URL_PATH, MEDIA_MODULES, ensureMediaFixtures } from '../fixtures/media-fixtures';
import { pagePointer, pointerUnavailable, type PagePointer } from './page-pointer';

/** 2 s of one mid-tone colour: brightness, saturation and a LUT each move it visibly. */
const SOURCE = 'visual-tone-2s.webm';
/** 2 s of pure green with a red box in the middle: keyed over `SOURCE`. */
const GREEN_SOURCE = 'visual-green-box-2s.webm';
const W = 640;
const H = 360;
/** Pictures are compared at this size: both the preview and the export are scaled down to it. */
const CW = 160;
const CH = 90;
const TIME = 0.5;

type Stores = {
  project: typeof import('@/state/project-store').useProjectStore;
  ui: typeof import('@/state/ui-store').useUIStore;
  view: typeof import('@/state/timeline-view-store').useTimelineViewStore;
  engines: typeof import('@/state/engine-store').useEngineStore;
  titles: typeof import('@/engines/titles/title-engine');
};
type PageWindow = Window & { __import(path: string): Promise<unknown>; __stores: Stores; fixture(name: string, type: string): Promise<File>; __ui: PageUI; __chosen?: File[] };

/** Values and files set into the controls, as page events. */
interface PageUI {
  setValue(selector: string, value: string, event: 'input' | 'change'): void;
  enter(selector: string, value: string): void;
  preview(): number[];
}

const PAGE_UI = `window.__ui = {
  el(selector) { const e = document.querySelector(selector); if (!e) throw new Error('no element ' + selector); return e; },
  setValue(selector, value, event) {
    const e = this.el(selector);
    const proto = e instanceof HTMLSelectElement ? HTMLSelectElement.prototype : e instanceof HTMLTextAreaElement ? HTMLTextAreaElement.prototype : HTMLInputElement.prototype;
    Object.getOwnPropertyDescriptor(proto, 'value').set.call(e, value);
    e.dispatchEvent(new Event(event, { bubbles: true }));
  },
  enter(selector, value) {
    const e = this.el(selector);
    Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(e, value);
    e.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true, cancelable: true }));
  },
  preview() {
    const canvas = document.querySelector('[data-testid="stage-canvas"]');
    if (!canvas || canvas.width === 0) return [];
    // Averaged over whole blocks, as ffmpeg's area scaling averages the exported frame: a scaled
    // drawImage filters differently from engine to engine, and sharp text aliases in some.
    const fx = canvas.width / ${CW}, fy = canvas.height / ${CH};
    if (!Number.isInteger(fx) || !Number.isInteger(fy)) throw new Error('the stage is not a whole multiple of the comparison size');
    const d = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data;
    const out = new Array(${CW * CH * 3}).fill(0);
    for (let y = 0; y < canvas.height; y++)
      for (let x = 0; x < canvas.width; x++) {
        const i = (y * canvas.width + x) * 4, j = (Math.floor(y / fy) * ${CW} + Math.floor(x / fx)) * 3;
        out[j] += d[i]; out[j + 1] += d[i + 1]; out[j + 2] += d[i + 2];
      }
    return out.map((v) => v / (fx * fy));
  },
};`;

const STORES = {
  project: ['/src/state/project-store.ts', 'useProjectStore'],
  ui: ['/src/state/ui-store.ts', 'useUIStore'],
  view: ['/src/state/timeline-view-store.ts', 'useTimelineViewStore'],
  engines: ['/src/state/engine-store.ts', 'useEngineStore'],
  titles: ['/src/engines/titles/title-engine.ts'],
} as const;

function psnr(a: number[], b: number[]): number {
  let sum = 0;
  for (let i = 0; i < a.length; i++) sum += (a[i]! - b[i]!) ** 2;
  const mse = sum / a.length;
  return mse === 0 ? 99 : 10 * Math.log10((255 * 255) / mse);
}

const lumaOf = (rgb: number[]) => {
  const out: number[] = [];
  for (let i = 0; i < rgb.length; i += 3) out.push(0.299 * rgb[i]! + 0.587 * rgb[i + 1]! + 0.114 * rgb[i + 2]!);
  return out;
};
const mean = (rgb: number[]) => [0, 1, 2].map((c) => rgb.filter((_, i) => i % 3 === c).reduce((s, v) => s + v, 0) / (rgb.length / 3));
const countWhere = (rgb: number[], test: (r: number, g: number, b: number) => boolean) => {
  let n = 0;
  for (let i = 0; i < rgb.length; i += 3) if (test(rgb[i]!, rgb[i + 1]!, rgb[i + 2]!)) n++;
  return n;
};

/** A 17-point .cube that swaps red and blue: red footage turns blue. */
function swapCube(): string {
  const n = 17;
  const lines = ['TITLE "swap"', `LUT_3D_SIZE ${n}`];
  for (let b = 0; b < n; b++) for (let g = 0; g < n; g++) for (let r = 0; r < n; r++) lines.push([b, g, r].map((v) => (v / (n - 1)).toFixed(6)).join(' '));
  return lines.join('\n');
}

const noPointer = pointerUnavailable();

describe.skipIf(noPointer !== null)(`visual clip editing (running editor)${noPointer ? ` (${noPointer})` : ''}`, () => {
  const run = useBrowserAndServer();
  let page: AppPage;
  let pointer: PagePointer;
  const work = fs.mkdtempSync(path.join(os.tmpdir(), 'vexmoor-visual-'));
  let exports = 0;

  beforeAll(async () => {
    ensureMediaFixtures();
    page = await run.browser.newPage();
    await page.playwright?.setViewportSize({ width: 1600, height: 1000 });
    await installPageHelpers(page, FIXTURES_URL_PATH);
    await page.addInitScript(PAGE_UI);
    await openApp(page, run.server, '#/editor');
    await waitForEditor(page);
    await page.evaluate(async (paths) => {
      const load = (window as unknown as PageWindow).__import;
      await Promise.allSettled(paths.map((p) => load(p)));
    }, [...MEDIA_MODULES, '/src/engines/export/export-engine.ts', '/src/engines/effects/lut-formats.ts']);
    await page.reload();
    await waitForEditor(page);
    await waitForSplashGone(page);
    await loadPageStores(page, STORES);
    pointer = await pagePointer(page);
  }, 600_000);

  afterAll(() => fs.rmSync(work, { recursive: true, force: true }));

  // The last step a case began and the page's last lines, told when it fails: a case that runs out
  // of its time (a call the page never answered) says where it stood.
  let step = '';
  beforeEach(({ onTestFailed }) => {
    step = 'the start';
    onTestFailed(() => console.log(`failed after starting ${step}; the page's last lines:\n${page.logs.slice(-30).join('\n')}`));
  });
  const begin = (what: string) => void (step = what);

  const ui = <A>(fn: (ui: PageUI, arg: A) => unknown, arg: A) =>
    page.evaluate(([source, value]) => (0, eval)(`(${source})`)((window as unknown as PageWindow).__ui, value), [fn.toString(), arg] as const);
  /** Clicks the middle of the element `selector` matches. */
  const click = async (selector: string) => {
    begin(`a click on ${selector}`);
    await pointer.click(await centreWhenDrawn(page, selector));
  };
  /**
   * A double click. In the shell it is dispatched in the page: with the real X pointer the two presses
   * on a catalogue card reached the page as two single clicks (detail 1 each, no dblclick) in 3 of 6
   * runs on a loaded machine, while the same xdotool double click on a plain page gave a dblclick
   * every time; what resets GTK's click count on the card is not yet known.
   */
  const doubleClick = async (selector: string) => {
    if (!page.shell) return pointer.doubleClick(await centreWhenDrawn(page, selector));
    await elementReady(page, selector);
    await page.evaluate((s) => {
      const card = document.querySelector(s)!;
      card.dispatchEvent(new MouseEvent('click', { bubbles: true, cancelable: true, detail: 1 }));
      card.dispatchEvent(new MouseEvent('dblclick', { bubbles: true, cancelable: true, detail: 2 }));
    }, selector);
  };
  /** Clicks the button (of `within`) whose text is `text`. */
  const clickText = async (text: string, within?: string) => {
    begin(`a click on "${text}"`);
    await pointer.click(await centreWhenDrawn(page, within ? `${within} button` : 'button', text));
  };
  /** A press on a clip or overlay near its left end, as a user picks it; `adding` holds Shift, adding it to the selection. */
  const press = async (selector: string, adding = false) => {
    begin(`a press on ${selector}`);
    const middle = await centreWhenDrawn(page, selector);
    const box = await page.evaluate((s) => {
      const { left, width } = document.querySelector(s)!.getBoundingClientRect();
      return { left, width };
    }, selector);
    await pointer.click({ x: box.left + Math.min(20, box.width / 2), y: middle.y }, 'left', adding ? ['Shift'] : []);
  };
  const waitFor = (selector: string) => {
    begin(`waiting for ${selector}`);
    return elementReady(page, selector);
  };
  const preview = () => page.evaluate(() => (window as unknown as PageWindow).__ui.preview());

  /**
   * Waits until the paused preview has settled (two reads alike) on a picture other than `before`:
   * one that scores below `differsBelow` dB against it.
   */
  async function changedPreview(before: number[], label: string, differsBelow = 30): Promise<number[]> {
    begin(`waiting for the preview after ${label}`);
    let last: number[] = [];
    await expect
      .poll(
        async () => {
          const now = await preview();
          const settled = now.length > 0 && last.length === now.length && psnr(now, last) > 50;
          last = now;
          return settled && (before.length === 0 || psnr(now, before) < differsBelow);
        },
        { timeout: 120_000, interval: 300, message: `the preview changes after ${label}` },
      )
      .toBe(true);
    return last;
  }

  /** Exports the timeline at W × H, 10 frames a second, into a file of the work folder. */
  async function exportFile(): Promise<string> {
    begin('an export');
    const exported = await page.evaluate(async ([w, h]) => {
      const { project, engines } = (window as unknown as PageWindow).__stores;
      const engine = engines.getState().getExportEngine();
      if (!engine) throw new Error('no export engine');
      if (!engine.isInitialized()) await engine.initialize();
      const avc = await VideoEncoder.isConfigSupported({ codec: 'avc1.42001f', width: w, height: h }).then((r) => r.supported === true, () => false);
      const settings = avc ? { format: 'mp4' as const, codec: 'h264' as const } : { format: 'webm' as const, codec: 'vp9' as const };
      let buffer = new Uint8Array(1 << 20);
      let position = 0;
      let length = 0;
      const destination = {
        seek: async (at: number) => void (position = at),
        write: async (data: ArrayBuffer | ArrayBufferView) => {
          const chunk = data instanceof ArrayBuffer ? new Uint8Array(data) : new Uint8Array(data.buffer, data.byteOffset, data.byteLength);
          const end = position + chunk.byteLength;
          if (end > buffer.byteLength) {
            const grown = new Uint8Array(Math.max(end, buffer.byteLength * 2));
            grown.set(buffer.subarray(0, length));
            buffer = grown;
          }
          buffer.set(chunk, position);
          position = end;
          length = Math.max(length, end);
        },
        close: async () => undefined,
        abort: async () => undefined,
      };
      type Run = AsyncGenerator<unknown, { success: boolean; blob?: Blob; error?: { message?: string } }>;
      const exporter = engine as unknown as { exportVideo(p: unknown, s: unknown, d: unknown): Run };
      const steps = exporter.exportVideo(project.getState().project, { ...settings, width: w, height: h, frameRate: 10, bitrate: 4000, audioSettings: { format: 'aac' } }, destination);
      let step = await steps.next();
      while (!step.done) step = await steps.next();
      if (!step.value.success) throw new Error(`export failed: ${step.value.error?.message ?? 'unknown'}`);
      const bytes = new Uint8Array(await (step.value.blob ?? new Blob([buffer.subarray(0, length)])).arrayBuffer());
      let text = '';
      for (let i = 0; i < bytes.length; i += 0x8000) text += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
      return { base64: btoa(text), extension: settings.format };
    }, [W, H] as const);
    const file = path.join(work, `step-${++exports}.${exported.extension}`);
    fs.writeFileSync(file, Buffer.from(exported.base64, 'base64'));
    return file;
  }

  /** The file's frame at `time`, read with ffmpeg and scaled to the comparison size. */
  const frameOf = (file: string, time = TIME): number[] => [
    ...execFileSync('/usr/bin/ffmpeg', ['-v', 'error', '-ss', String(time), '-i', file, '-frames:v', '1', '-vf', `scale=${CW}:${CH}:flags=area`, '-f', 'rawvideo', '-pix_fmt', 'rgb24', '-']),
  ];

  /** Exports the timeline and reads its frame at `TIME`. */
  const exportedFrame = async (): Promise<number[]> => frameOf(await exportFile());

  /**
   * Exports and compares the file's frame with the preview. `luma`: in brightness alone, for sharp
   * saturated edges, whose colour the file's 4:2:0 coding keeps at half resolution.
   */
  async function matchesExport(shown: number[], label: string, luma = false) {
    const frame = await exportedFrame();
    expect(frame.length, label).toBe(CW * CH * 3);
    const score = luma ? psnr(lumaOf(shown), lumaOf(frame)) : psnr(shown, frame);
    expect(score, `${label}: PSNR ${score.toFixed(1)} dB, preview mean ${mean(shown).map(Math.round)}, exported mean ${mean(frame).map(Math.round)}`).toBeGreaterThanOrEqual(35);
    return frame;
  }

  /** A new W × H project with nothing selected and the playhead at 0. */
  const newProject = (name: string) =>
    page.evaluate(
      ([n, w, h]) => {
        const { project, ui: uiStore, view } = (window as unknown as PageWindow).__stores;
        project.getState().createNewProject(n, { width: w, height: h });
        uiStore.getState().clearSelection();
        view.setState({ pixelsPerSecond: 100, scrollX: 0, playheadPosition: 0 });
      },
      [name, W, H] as const,
    );

  /** Sets a LabeledSlider's value the way a user types it into its chip. */
  async function typeSliderValue(card: string, label: string, value: string) {
    await click(`${card} button[title^="Click to edit"]`);
    await waitFor(`${card} input[aria-label="${label}"]`);
    await ui((u, [selector, typed]) => u.enter(selector, typed), [`${card} input[aria-label="${label}"]`, value] as const);
  }

  it('grades a clip with effects and a LUT through the interface; the preview changes and the export matches it at each step', async () => {
    await page.evaluate(([w, h]) => {
      const { project, ui: uiStore, view } = (window as unknown as PageWindow).__stores;
      project.getState().createNewProject('Looks', { width: w, height: h });
      uiStore.getState().setSnapEnabled(false);
      uiStore.getState().clearSelection();
      view.setState({ pixelsPerSecond: 100, scrollX: 0, playheadPosition: 0 });
    }, [W, H] as const);

    // Import through the assets panel and drop the card at the start of the timeline.
    await handFiles(page, '[data-testid="assets-file-input"]', [{ name: SOURCE, type: 'video/webm' }]);
    await page.waitForFunction(() => {
      const items = (window as unknown as PageWindow).__stores.project.getState().project.mediaLibrary.items;
      return items.length === 1 && document.querySelector(`[data-testid="media-card-${items[0]!.id}"]`) !== null;
    }, undefined, { timeout: 90_000 });
    const mediaId = await page.evaluate(() => (window as unknown as PageWindow).__stores.project.getState().project.mediaLibrary.items[0]!.id);
    const card = await centreWhenDrawn(page, `[data-testid="media-card-${mediaId}"]`);
    await centreWhenDrawn(page, '[data-testid="timeline-empty-area"]');
    const area = await page.evaluate(() => {
      const scroller = document.querySelector('[data-testid="timeline-scroll"]')!.getBoundingClientRect();
      return { left: scroller.left, emptyTop: document.querySelector('[data-testid="timeline-empty-area"]')!.getBoundingClientRect().top };
    });
    // Released on the scroller's first whole pixel: 0 s at this scale.
    await pointer.drag(card, { x: Math.ceil(area.left), y: area.emptyTop + 10 }, 8);
    const clipId = await page.evaluate(async () => {
      const { project } = (window as unknown as PageWindow).__stores;
      for (let i = 0; i < 200 && project.getState().project.timeline.tracks.every((t) => t.clips.length === 0); i++) await new Promise((r) => setTimeout(r, 100));
      return project.getState().project.timeline.tracks.flatMap((t) => t.clips)[0]?.id ?? '';
    });
    expect(clipId).not.toBe('');

    // Select it on the timeline; park the playhead in the first (red) second.
    await waitFor(`[data-testid="clip-${clipId}"]`);
    await press(`[data-testid="clip-${clipId}"]`);
    await expect.poll(() => page.evaluate(() => (window as unknown as PageWindow).__stores.ui.getState().getSelectedClipIds())).toEqual([clipId]);
    await page.evaluate((t) => (window as unknown as PageWindow).__stores.view.getState().seekTo(t), TIME);
    let shown = await changedPreview([], 'the clip is placed');
    expect(mean(shown)[0]).toBeGreaterThan(110);

    // "Brightness" from the effects tab, raised in the inspector's Video Effects section.
    await click('[data-testid="assets-tab-effects"]');
    await waitFor('[data-testid="effect-card-brightness"]');
    await doubleClick('[data-testid="effect-card-brightness"]');
    await expect.poll(() => page.evaluate((id) => (window as unknown as PageWindow).__stores.project.getState().getClip(id)!.effects.map((e) => e.type), clipId)).toEqual(['brightness']);
    await click('[data-testid="inspector-tab-effects"]');
    await waitFor('[data-section-id="video-effects"]');
    await clickText('Video Effects', '[data-section-id="video-effects"]');
    await waitFor('[data-testid="effect-brightness"]');
    await typeSliderValue('[data-testid="effect-brightness"]', 'Value', '60');
    await expect.poll(() => page.evaluate((id) => (window as unknown as PageWindow).__stores.project.getState().getClip(id)!.effects[0]!.params.value, clipId)).toBe(60);
    const brightened = await changedPreview(shown, 'Brightness 60');
    expect(mean(brightened)[1]).toBeGreaterThan(mean(shown)[1]! + 20);
    await matchesExport(brightened, 'brightness');
    shown = brightened;

    // Saturation to 0 in the Color tab's colour section (the HSL range that holds the warm tone at
    // −100 %) turns the picture grey.
    await click('[data-testid="inspector-tab-color"]');
    await waitFor('[data-section-id="color-grading"]');
    await clickText('Color Grading', '[data-section-id="color-grading"]');
    await waitFor('[data-testid="color-grading-panel"]');
    await clickText('HSL', '[data-testid="color-grading-panel"]');
    const hslSaturation = '[data-testid="color-grading-panel"] input[aria-label="Saturation"]';
    await waitFor(hslSaturation);
    await ui((u, selector) => u.setValue(selector, '-100', 'input'), hslSaturation);
    await expect.poll(() => page.evaluate((id) => (window as unknown as PageWindow).__stores.project.getState().getClip(id)!.colorGrading?.hsl?.saturation[0], clipId)).toBe(-1);
    const grey = await changedPreview(shown, 'Saturation 0');
    const [r, g, b] = mean(grey);
    expect(Math.max(Math.abs(r! - g!), Math.abs(g! - b!))).toBeLessThan(8);
    await matchesExport(grey, 'saturation');

    // Brightness off and saturation back, then a LUT that swaps red and blue: the warm tone turns cool.
    await page.evaluate((id) => {
      const store = (window as unknown as PageWindow).__stores.project.getState();
      for (const effect of store.getClip(id)!.effects) store.toggleVideoEffect(id, effect.id, false);
    }, clipId);
    await ui((u, selector) => u.setValue(selector, '0', 'input'), hslSaturation);
    const plain = await changedPreview(grey, 'brightness and saturation undone');
    await clickText('LUT', '[data-testid="color-grading-panel"]');
    await waitFor('[data-testid="lut-file-input"]');
    await page.evaluate((text) => void ((window as unknown as PageWindow).__chosen = [new File([text], 'swap.cube')]), swapCube());
    await handFiles(page, '[data-testid="lut-file-input"]', { fromWindow: '__chosen' });
    await expect.poll(() => page.evaluate((id) => (window as unknown as PageWindow).__stores.project.getState().getClip(id)!.colorGrading?.lut?.size ?? 0, clipId), { timeout: 30_000 }).toBe(17);
    const swapped = await changedPreview(plain, 'the LUT');
    expect(mean(swapped)[2]! - mean(swapped)[0]!).toBeGreaterThan(40);
    await matchesExport(swapped, 'LUT');
  }, 900_000);

  it('"Add Title" twice stacks two 5 s titles, newest on top; font, colour and stroke show in the preview and the export', async () => {
    await click('[data-testid="assets-tab-text"]');
    await waitFor('[data-testid="add-title"]');
    const before = await preview();
    // A new title starts at the playhead.
    const at = await page.evaluate(() => (window as unknown as PageWindow).__stores.view.getState().playheadPosition);
    await click('[data-testid="add-title"]');
    await expect.poll(() => page.evaluate(() => (window as unknown as PageWindow).__stores.titles.titleEngine.getAllTextClips().length)).toBe(1);
    await click('[data-testid="add-title"]');
    const layout = () =>
      page.evaluate(() => {
        const { project, titles } = (window as unknown as PageWindow).__stores;
        const tracks = project.getState().project.timeline.tracks;
        const clips = titles.titleEngine.getAllTextClips();
        return { types: tracks.map((t) => t.type), titles: clips.map((c) => ({ id: c.id, text: c.text, duration: c.duration, start: c.startTime, track: tracks.findIndex((t) => t.id === c.trackId) })) };
      });
    await expect.poll(async () => (await layout()).types).toEqual(['text', 'text', 'video']);
    const { titles } = await layout();
    expect(titles.map(({ text, duration, start }) => ({ text, duration, start }))).toEqual([
      { text: 'New Title', duration: 5, start: at },
      { text: 'New Title', duration: 5, start: at },
    ]);
    const newest = titles[1]!;
    expect(newest.track).toBe(0);
    const withTitles = await changedPreview(before, 'two titles');

    // Select the newest title on the timeline and style it in the Style tab's text section.
    await waitFor(`[data-testid="overlay-${newest.id}"]`);
    await press(`[data-testid="overlay-${newest.id}"]`);
    await waitFor('[data-testid="inspector-tab-style"]');
    await click('[data-testid="inspector-tab-style"]');
    await waitFor('[data-section-id="text-properties"]');
    await clickText('Text Properties', '[data-section-id="text-properties"]');
    await waitFor('[data-testid="text-properties"]');
    await ui((u) => u.setValue('[data-testid="text-properties"] select[aria-label="Font"]', 'Roboto', 'change'), 0);
    await ui((u) => u.setValue('[data-testid="text-properties"] input[aria-label="Size"]', '120', 'input'), 0);
    await click('[data-testid="text-properties"] button[aria-label="Text Color"]');
    await waitFor('input[aria-label="Color chooser"]');
    await ui((u) => u.setValue('input[aria-label="Color chooser"]', '#ff00ff', 'input'), 0);
    await expect
      .poll(() => page.evaluate((id) => (window as unknown as PageWindow).__stores.titles.titleEngine.getTextClip(id)!.style, newest.id))
      .toMatchObject({ fontFamily: 'Roboto', fontSize: 120, color: '#ff00ff' });
    const coloured = await changedPreview(withTitles, 'the title font and colour');
    const magenta = (r: number, g: number, b: number) => r > 180 && b > 180 && g < 90;
    expect(countWhere(coloured, magenta), `mean ${mean(coloured).map(Math.round)}`).toBeGreaterThan(40);

    // An 8 px stroke around the letters changes the picture again.
    await ui((u) => u.setValue('[data-testid="text-properties"] input[aria-label="Width"]', '8', 'input'), 0);
    await expect.poll(() => page.evaluate((id) => (window as unknown as PageWindow).__stores.titles.titleEngine.getTextClip(id)!.style.strokeWidth, newest.id)).toBe(8);
    const styled = await changedPreview(coloured, 'the title stroke', 45);
    const frame = await matchesExport(styled, 'styled title', true);
    expect(countWhere(frame, magenta)).toBeGreaterThan(40);
  }, 600_000);

  it('keys a green-screen clip over a second clip, masks it to an ellipse and multiplies it; the preview changes and the export matches at each step', async () => {
    await newProject('Keying');
    await handFiles(page, '[data-testid="assets-file-input"]', [
      { name: GREEN_SOURCE, type: 'video/webm' },
      { name: SOURCE, type: 'video/webm' },
    ]);
    await page.waitForFunction(() => (window as unknown as PageWindow).__stores.project.getState().project.mediaLibrary.items.length === 2, undefined, { timeout: 90_000 });
    // The green clip on a track above the other: the later new track goes below.
    const ids = await page.evaluate(async ([a, b]) => {
      const { project } = (window as unknown as PageWindow).__stores;
      const items = project.getState().project.mediaLibrary.items;
      const idOf = (name: string) => items.find((item) => item.name === name)!.id;
      await project.getState().addClipToNewTrack(idOf(a), 0);
      await project.getState().addClipToNewTrack(idOf(b), 0);
      const tracks = project.getState().project.timeline.tracks;
      const clipOf = (mediaId: string) => tracks.findIndex((t) => t.clips.some((c) => c.mediaId === mediaId));
      const top = tracks[clipOf(idOf(a))]!.clips[0]!.id;
      return { top, topTrack: clipOf(idOf(a)), bottomTrack: clipOf(idOf(b)) };
    }, [GREEN_SOURCE, SOURCE] as const);
    expect(ids.topTrack).toBeLessThan(ids.bottomTrack);
    await waitFor(`[data-testid="clip-${ids.top}"]`);
    await press(`[data-testid="clip-${ids.top}"]`);
    await expect.poll(() => page.evaluate(() => (window as unknown as PageWindow).__stores.ui.getState().getSelectedClipIds())).toEqual([ids.top]);
    await page.evaluate((t) => (window as unknown as PageWindow).__stores.view.getState().seekTo(t), TIME);
    const greenish = (r: number, g: number, b: number) => g > 180 && r < 90 && b < 90;
    const before = await changedPreview([], 'the clips are placed');
    expect(countWhere(before, greenish)).toBeGreaterThan(CW * CH * 0.5);

    // Green Screen, switched on in the Effects tab: the warm clip shows where the green was.
    await click('[data-testid="inspector-tab-effects"]');
    await waitFor('[data-section-id="green-screen"]');
    await clickText('Green Screen', '[data-section-id="green-screen"]');
    await page.waitForFunction(() => document.querySelector('[data-testid="green-screen-section"]')?.getAttribute('data-ready') === 'true', undefined, { timeout: 30_000 });
    await clickText('Enable Green Screen', '[data-testid="green-screen-section"]');
    await expect
      .poll(() => page.evaluate((id) => (window as unknown as PageWindow).__stores.project.getState().getClip(id)!.effects.map((e) => [e.type, e.enabled]), ids.top))
      .toEqual([['chromaKey', true]]);
    const keyed = await changedPreview(before, 'the green screen');
    expect(countWhere(keyed, greenish)).toBeLessThan(CW * CH * 0.02);
    expect(mean(keyed)[0]).toBeGreaterThan(110);
    await matchesExport(keyed, 'green screen');

    // An ellipse mask: only the middle of the keyed clip stays, here all red.
    await clickText('Masking', '[data-section-id="masking"]');
    await page.waitForFunction(() => document.querySelector('[data-testid="masking-section"]')?.getAttribute('data-ready') === 'true', undefined, { timeout: 30_000 });
    await click('[data-testid="masking-section"] button[title="Ellipse"]');
    await waitFor('[data-testid="mask-card"]');
    const masked = await changedPreview(keyed, 'the ellipse mask', 45);
    await matchesExport(masked, 'ellipse mask');

    // Blend mode "multiply" in the Transform tab: the red box darkens the warm clip under it.
    await click('[data-testid="inspector-tab-transform"]');
    await waitFor('[data-section-id="blending"]');
    await clickText('Blending', '[data-section-id="blending"]');
    await waitFor('[data-testid="blend-section"] select[aria-label="Blend Mode"]');
    await ui((u) => u.setValue('[data-testid="blend-section"] select[aria-label="Blend Mode"]', 'multiply', 'change'), 0);
    await expect.poll(() => page.evaluate((id) => (window as unknown as PageWindow).__stores.project.getState().getClip(id)!.blendMode, ids.top)).toBe('multiply');
    const multiplied = await changedPreview(masked, 'multiply', 45);
    expect(mean(multiplied)[0]).toBeLessThan(mean(masked)[0]!);
    await matchesExport(multiplied, 'multiply');
  }, 900_000);

  it('an adjustment layer with brightness over two clips brightens both in preview and export and leaves a clip on the track above it alone', async () => {
    await newProject('Adjusted');
    // Grey pictures, transparent where the tracks below should show: the left third (on the
    // layer's track), the whole frame (below it) and the right third (on the track above).
    const names = { top: 'above-right.png', layer: 'layer-left.png', bottom: 'below-full.png' };
    await page.evaluate(async ([w, h, n]) => {
      const picture = async (name: string, grey: number, from: number, to: number) => {
        const canvas = new OffscreenCanvas(w, h);
        const ctx = canvas.getContext('2d')!;
        ctx.fillStyle = `rgb(${grey}, ${grey}, ${grey})`;
        ctx.fillRect(Math.round(w * from), 0, Math.round(w * (to - from)), h);
        return new File([await canvas.convertToBlob({ type: 'image/png' })], name, { type: 'image/png' });
      };
      (window as unknown as PageWindow).__chosen = await Promise.all([picture(n.top, 100, 2 / 3, 1), picture(n.layer, 130, 0, 1 / 3), picture(n.bottom, 70, 0, 1)]);
    }, [W, H, names] as const);
    await handFiles(page, '[data-testid="assets-file-input"]', { fromWindow: '__chosen' });
    await page.waitForFunction(() => (window as unknown as PageWindow).__stores.project.getState().project.mediaLibrary.items.length === 3, undefined, { timeout: 90_000 });
    const layerClip = await page.evaluate(async (n) => {
      const { project } = (window as unknown as PageWindow).__stores;
      const items = project.getState().project.mediaLibrary.items;
      const idOf = (name: string) => items.find((item) => item.name === name)!.id;
      // Each new track goes below the ones before it.
      for (const name of [n.top, n.layer, n.bottom]) await project.getState().addClipToNewTrack(idOf(name), 0);
      const tracks = project.getState().project.timeline.tracks;
      return tracks.flatMap((t) => t.clips).find((c) => c.mediaId === idOf(n.layer))!.id;
    }, names);
    await waitFor(`[data-testid="clip-${layerClip}"]`);
    await press(`[data-testid="clip-${layerClip}"]`);
    await expect.poll(() => page.evaluate(() => (window as unknown as PageWindow).__stores.ui.getState().getSelectedClipIds())).toEqual([layerClip]);
    await page.evaluate((t) => (window as unknown as PageWindow).__stores.view.getState().seekTo(t), TIME);

    // The mean grey of the left, middle and right thirds of a comparison-size picture.
    const thirds = (rgb: number[]) =>
      [0, 1, 2].map((third) => {
        let sum = 0;
        let n = 0;
        for (let y = 5; y < CH - 5; y++)
          for (let x = Math.round((third * CW) / 3) + 5; x < Math.round(((third + 1) * CW) / 3) - 5; x++) {
            sum += rgb[(y * CW + x) * 3 + 1]!;
            n++;
          }
        return Math.round(sum / n);
      });
    const near = (got: number[], want: number[], label: string) => expect(got.every((v, i) => Math.abs(v - want[i]!) <= 4), `${label}: ${got}, expected about ${want}`).toBe(true);
    const before = await changedPreview([], 'the clips are placed');
    near(thirds(before), [130, 70, 100], 'before the layer');

    // "Add Adjustment Layer" on the selected clip's track, "+ Brightness", raised to 60.
    await click('[data-testid="inspector-tab-effects"]');
    await waitFor('[data-testid="inspector-panel-effects"]');
    await clickText('Adjustment Layers', '[data-testid="inspector-panel-effects"]');
    await page.waitForFunction(() => {
      const add = [...document.querySelectorAll('[data-testid="adjustment-layers"] button')].find((b) => b.textContent?.trim() === 'Add Adjustment Layer') as HTMLButtonElement | undefined;
      return add !== undefined && !add.disabled;
    }, undefined, { timeout: 30_000 });
    await clickText('Add Adjustment Layer', '[data-testid="adjustment-layers"]');
    await waitFor('[data-testid="adjustment-layer-row"]');
    await clickText('+ Brightness', '[data-testid="adjustment-layer-row"]');
    const card = '[data-testid="adjustment-effect-brightness"]';
    await waitFor(card);
    await typeSliderValue(card, 'Value', '60');
    await expect
      .poll(() =>
        page.evaluate(async () => {
          const layers = (await (window as unknown as PageWindow).__stores.engines.getState().getAdjustmentLayerEngine()).getAllLayers();
          return layers.map((l) => ({ start: l.startTime, effects: l.effects.map((e) => [e.type, e.params.value]) }));
        }),
      )
      .toEqual([{ start: 0, effects: [['brightness', 60]] }]);

    // Brightness ×1.6 on the clip on the layer's track and the one below it; the one above as it was.
    const adjusted = await changedPreview(before, 'the adjustment layer');
    near(thirds(adjusted), [208, 112, 100], 'preview with the layer');
    const exported = await matchesExport(adjusted, 'adjustment layer');
    near(thirds(exported), [208, 112, 100], 'export with the layer');
  }, 600_000);

  it('"Sunset" in a 1080 × 1920 project imports a 1080 × 1920 picture on a new image track', async () => {
    await page.evaluate(() => {
      const { project, ui: uiStore } = (window as unknown as PageWindow).__stores;
      project.getState().createNewProject('Tall', { width: 1080, height: 1920 });
      uiStore.getState().clearSelection();
    });
    await click('[data-testid="assets-tab-graphics"]');
    await waitFor('[data-testid="background-gradient-sunset"]');
    await click('[data-testid="background-gradient-sunset"]');
    await page.waitForFunction(() => (window as unknown as PageWindow).__stores.project.getState().project.timeline.tracks.some((t) => t.type === 'image' && t.clips.length === 1), undefined, { timeout: 60_000 });
    const picture = await page.evaluate(async () => {
      const { project } = (window as unknown as PageWindow).__stores;
      const item = project.getState().project.mediaLibrary.items[0]!;
      const bitmap = await createImageBitmap(item.blob!);
      const canvas = new OffscreenCanvas(bitmap.width, bitmap.height);
      const ctx = canvas.getContext('2d')!;
      ctx.drawImage(bitmap, 0, 0);
      const at = (x: number, y: number) => [...ctx.getImageData(x, y, 1, 1).data.slice(0, 3)];
      return { name: item.name, type: item.type, width: bitmap.width, height: bitmap.height, topLeft: at(2, 2), bottomRight: at(bitmap.width - 3, bitmap.height - 3) };
    });
    expect(picture).toMatchObject({ name: 'Sunset_1080x1920.png', type: 'image', width: 1080, height: 1920 });
    // Orange in the upper left, violet in the lower right.
    expect(picture.topLeft[0]!).toBeGreaterThan(picture.topLeft[2]!);
    expect(picture.bottomRight[2]!).toBeGreaterThan(picture.bottomRight[1]!);
  }, 300_000);

  it('two clips made a compound clip in the inspector and placed at the playhead play again after them in preview and export, and after a reload', async () => {
    await newProject('Nested');
    const RED = [220, 40, 40];
    const BLUE = [40, 60, 220];
    const names = { red: 'nested-red.png', blue: 'nested-blue.png' };
    await page.evaluate(async ([w, h, n, red, blue]) => {
      const picture = async (name: string, [r, g, b]: number[]) => {
        const canvas = new OffscreenCanvas(w, h);
        const ctx = canvas.getContext('2d')!;
        ctx.fillStyle = `rgb(${r}, ${g}, ${b})`;
        ctx.fillRect(0, 0, w, h);
        return new File([await canvas.convertToBlob({ type: 'image/png' })], name, { type: 'image/png' });
      };
      (window as unknown as PageWindow).__chosen = await Promise.all([picture(n.red, red!), picture(n.blue, blue!)]);
    }, [W, H, names, RED, BLUE] as const);
    await handFiles(page, '[data-testid="assets-file-input"]', { fromWindow: '__chosen' });
    await page.waitForFunction(() => (window as unknown as PageWindow).__stores.project.getState().project.mediaLibrary.items.length === 2, undefined, { timeout: 90_000 });
    // The red picture, then the blue one right after it on the same track.
    const sources = await page.evaluate(async (n) => {
      const { project } = (window as unknown as PageWindow).__stores;
      const idOf = (name: string) => project.getState().project.mediaLibrary.items.find((item) => item.name === name)!.id;
      await project.getState().addClipToNewTrack(idOf(n.red), 0);
      const clips = () => project.getState().project.timeline.tracks.flatMap((t) => t.clips);
      const red = clips().find((c) => c.mediaId === idOf(n.red))!;
      await project.getState().addClip(red.trackId, idOf(n.blue), red.duration);
      const blue = clips().find((c) => c.mediaId === idOf(n.blue))!;
      return { red: red.id, blue: blue.id, redLength: red.duration, blueStart: blue.startTime, end: blue.startTime + blue.duration };
    }, names);
    expect(sources.blueStart).toBe(sources.redLength);

    // The mean colour of a picture, near the expected one (the file's 4:2:0 coding moves it a little).
    const near = (rgb: number[], want: readonly number[]) => rgb.length === 3 && rgb.every((v, i) => Math.abs(v - want[i]!) <= 12);
    const shows = (frame: number[], want: readonly number[]) => frame.length > 0 && near(mean(frame), want);
    const previewShows = (want: readonly number[], label: string) =>
      expect
        .poll(async () => mean(await preview()).map(Math.round), { timeout: 120_000, interval: 300, message: `the preview shows ${want} ${label}` })
        .toSatisfy((got: number[]) => near(got, want));

    /** Waits for `selector`, naming the step that waited when it times out. */
    const stepShows = (selector: string, step: string) =>
      waitFor(selector).catch((error: unknown) => {
        throw new Error(`${step}: ${String(error)}`);
      });
    // The sources and the compound clip after them all in view (40 px a second).
    await page.evaluate(() => (window as unknown as PageWindow).__stores.view.setState({ pixelsPerSecond: 40, scrollX: 0 }));

    // Both clips selected on the timeline, the second with Shift.
    await stepShows(`[data-testid="clip-${sources.blue}"]`, 'the blue clip on the timeline');
    await press(`[data-testid="clip-${sources.red}"]`);
    await press(`[data-testid="clip-${sources.blue}"]`, true);
    await expect.poll(() => page.evaluate(() => [...(window as unknown as PageWindow).__stores.ui.getState().getSelectedClipIds()].sort())).toEqual([sources.red, sources.blue].sort());
    const section = '[data-testid="inspector-multiple"] [data-testid="nested-sequences"]';
    await stepShows(section, 'the inspector with two clips selected');
    expect(await page.evaluate((s) => document.querySelector(s)!.textContent, section)).toContain('2 clips selected');

    // The compound clip made and placed at the playhead, right after the two clips.
    await page.evaluate((t) => (window as unknown as PageWindow).__stores.view.getState().seekTo(t), sources.end);
    // The button is live once the section's engine has loaded.
    await page.waitForFunction(
      (s) => [...document.querySelectorAll<HTMLButtonElement>(`${s} button`)].some((b) => b.textContent?.trim() === 'Create Compound Clip' && !b.disabled),
      section,
      { timeout: 30_000 },
    );
    await clickText('Create Compound Clip', section);
    await stepShows(`${section} button[title="Place at Playhead"]`, 'the new compound clip’s row, open');
    await click(`${section} button[title="Place at Playhead"]`);
    const placedInstance = () =>
      page.evaluate(() => {
        const project = (window as unknown as PageWindow).__stores.project.getState().project;
        const instance = project.compoundInstances?.[0];
        return instance ? { id: instance.id, start: instance.startTime, duration: instance.duration, length: project.timeline.duration } : null;
      });
    await expect.poll(placedInstance, { timeout: 30_000 }).not.toBeNull();
    const instance = (await placedInstance())!;
    expect(instance).toMatchObject({ start: sources.end, duration: sources.end, length: 2 * sources.end });
    await stepShows(`[data-testid="compound-${instance.id}"]`, 'the placed compound clip on the timeline');
    // The sources stay where they were.
    const kept = await page.evaluate(() => (window as unknown as PageWindow).__stores.project.getState().project.timeline.tracks.flatMap((t) => t.clips.map((c) => c.id)));
    expect(kept.sort()).toEqual([sources.red, sources.blue].sort());

    // Red, then blue, once more from the compound clip.
    const inCompound = { red: sources.end + 0.5, blue: sources.end + sources.blueStart + 0.5 };
    const seek = (t: number) => page.evaluate((at) => (window as unknown as PageWindow).__stores.view.getState().seekTo(at), t);
    await seek(inCompound.red);
    await previewShows(RED, 'in the compound clip’s first half');
    await seek(inCompound.blue);
    await previewShows(BLUE, 'in the compound clip’s second half');

    const file = await exportFile();
    const probed = Number(execFileSync('/usr/bin/ffprobe', ['-v', 'error', '-show_entries', 'format=duration', '-of', 'csv=p=0', file], { encoding: 'utf8' }));
    expect(Math.abs(probed - 2 * sources.end), `the file lasts ${probed} s`).toBeLessThanOrEqual(0.2);
    for (const [time, want, label] of [
      [0.5, RED, 'the red clip'],
      [sources.blueStart + 0.5, BLUE, 'the blue clip'],
      [inCompound.red, RED, 'the compound clip’s red'],
      [inCompound.blue, BLUE, 'the compound clip’s blue'],
    ] as const) {
      const frame = frameOf(file, time);
      expect(shows(frame, want), `${label} at ${time} s: exported mean ${mean(frame).map(Math.round)}`).toBe(true);
    }

    // Saved, the page reloaded and the work recovered: the compound clip is in its place and drawn.
    await helperReady(page, '__VEXMOOR_SAVE_NOW__');
    await page.evaluate(() => (window as unknown as { __VEXMOOR_SAVE_NOW__(): Promise<void> }).__VEXMOOR_SAVE_NOW__());
    await page.reload();
    await page.waitForFunction(() => [...document.querySelectorAll('button')].some((b) => b.textContent?.trim() === 'Recover Project'), undefined, { timeout: 120_000 });
    // The dialog is under the splash screen until that has gone.
    await waitForSplashGone(page);
    await clickText('Recover Project');
    await waitForEditor(page);
    await loadPageStores(page, STORES);
    await page.waitForFunction(
      (id) => {
        const project = (window as unknown as PageWindow).__stores.project.getState().project;
        return project.name === 'Nested' && project.compoundClips?.length === 1 && project.compoundInstances?.[0]?.id === id;
      },
      instance.id,
      { timeout: 60_000 },
    );
    await page.evaluate(() => (window as unknown as PageWindow).__stores.view.setState({ pixelsPerSecond: 40, scrollX: 0 }));
    await stepShows(`[data-testid="compound-${instance.id}"]`, 'the compound clip on the timeline after the reload');
    await seek(inCompound.blue);
    await previewShows(BLUE, 'in the compound clip after the reload');
    await seek(inCompound.red);
    await previewShows(RED, 'in the compound clip after the reload');
  }, 900_000);
});
