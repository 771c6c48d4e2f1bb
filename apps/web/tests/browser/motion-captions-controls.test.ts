// Motion paths, generated captions and the tracker's options through the inspector, in both engines:
// the stage's path editor shows the clip's stored path (only while "Show Path" is on), and a point
// added or dragged there is the clip's motion in the preview and the export, undone a step at a
// time and kept in the saved project, for a picture and for a title alike; the path's origin puts
// the picture's top-left corner on the path; captions generated as "Karaoke" from a speech service
// on 127.0.0.1 are clips on the "Captions" track and light up word by word in the preview and the
// export, also after the project is read back from its file (which keeps the style chosen); and the simulated tracker offers no
// choice of method but moves a picture along a track applied to it; auto reframe to 9:16 keeps a
// moving subject in the new frame while "Follow Subject" is on, and loses it when it is off. Files are
// made and read back with Debian's ffmpeg.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { launchBrowser, loadPageStores, startViteServer, openEditorPage, type AppPage, type RunningServer, type TestBrowser } from './harness';
import { TIMELINE_STORES, type TimelineStores } from './timeline-stores';
import { exportProjectInPage } from './export-in-page';
import { pagePointer, pointerUnavailable } from './page-pointer';
import { ensureMediaFixtures, FIXTURES_URL_PATH } from '../fixtures/media-fixtures';
import { startMockServer, type MockServer } from '../mock-http-server';

type Extra = {
  settings: typeof import('@/services/settings/service-settings');
  files: typeof import('@/project/storage/project-serializer');
};
type PageWindow = { __stores: TimelineStores & Extra };

const WIDTH = 320;
const HEIGHT = 180;
const RATE = 30;

/** Where the marked pixels sit (mean x and y as fractions of the frame) and how many there are, of RGB(A) rows `step` bytes a pixel. */
const MARKED_OF = `(data, width, step, kind) => {
  let sx = 0, sy = 0, count = 0;
  for (let i = 0, p = 0; i + 2 < data.length; i += step, p++) {
    const r = data[i], g = data[i + 1], b = data[i + 2];
    const hit = kind === 'yellow' ? r > 170 && g > 170 && b < 110 : r + g + b > 3 * 120;
    if (hit) { sx += p % width; sy += Math.floor(p / width); count++; }
  }
  const height = data.length / step / width;
  return { x: count ? sx / count / width : -1, y: count ? sy / count / height : -1, count };
}`;
type Marked = { x: number; y: number; count: number };
type Kind = 'bright' | 'yellow';

describe('motion paths, captions and tracking options through the inspector', () => {
  let browser: TestBrowser;
  let server: RunningServer;
  let speech: MockServer;
  let page: AppPage;
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'vexmoor-motion-captions-'));

  beforeAll(async () => {
    ensureMediaFixtures();
    [browser, server, speech] = await Promise.all([launchBrowser(), startViteServer(), startMockServer()]);
    page = await openEditorPage(browser, server);
    await page.evaluate(async () => {
      const load = (window as unknown as { __import(p: string): Promise<unknown> }).__import;
      await load('/src/engines/export/export-engine.ts');
    });
    await loadPageStores(page, {
      ...TIMELINE_STORES,
      settings: ['/src/services/settings/service-settings.ts'],
      files: ['/src/project/storage/project-serializer.ts'],
    });
  }, 180_000);

  afterAll(async () => {
    await browser?.close();
    await server?.close();
    await speech?.close();
    fs.rmSync(dir, { recursive: true, force: true });
  });

  /** An empty 320x180 project with nothing selected and the playhead at 0. */
  const emptyProject = () =>
    page.evaluate(
      ({ width, height }) => {
        const { project, ui, view, fixtures } = (window as unknown as PageWindow).__stores;
        ui.getState().setMotionPathMode(false);
        ui.getState().clearSelection();
        const empty = fixtures.makeProject([], []);
        project.getState().loadProject({ ...empty, settings: { ...empty.settings, width, height }, textClips: [], shapeClips: [], svgClips: [], stickerClips: [] });
        view.getState().seekTo(0);
      },
      { width: WIDTH, height: HEIGHT },
    );

  /** A white 100x100 picture for 2 s at a quarter of its fitted size (45x45 output pixels), or the title "MOVE"; its id. */
  async function addVisual(kind: 'picture' | 'title'): Promise<string> {
    await emptyProject();
    return page.evaluate(async (kind) => {
      const { project } = (window as unknown as PageWindow).__stores;
      // Edits a script makes in quick succession stay apart in the history, as a user's gestures do.
      project.getState().actionExecutor.getHistory().setAutoGroupWindow(0);
      if (kind === 'title') {
        await project.getState().addTrack('text');
        const track = project.getState().project.timeline.tracks[0]!;
        const text = project.getState().createTextClip(track.id, 0, 'MOVE', 2, { fontSize: 40, color: '#ffffff', fontFamily: 'Inter' })!;
        project.getState().updateClipTransform(text.id, { position: { x: 0.5, y: 0.5 } } as never);
        return text.id;
      }
      const canvas = new OffscreenCanvas(100, 100);
      const ctx = canvas.getContext('2d')!;
      ctx.fillStyle = '#ffffff';
      ctx.fillRect(0, 0, 100, 100);
      const imported = await project.getState().importMedia(new File([await canvas.convertToBlob({ type: 'image/png' })], 'square.png', { type: 'image/png' }));
      if (!imported.success) throw new Error(imported.error?.message ?? 'import failed');
      const media = project.getState().project.mediaLibrary.items[0]!;
      const added = await project.getState().addClipToNewTrack(media.id, 0);
      if (!added.success) throw new Error(added.error?.message ?? 'add failed');
      const clip = project.getState().project.timeline.tracks[0]!.clips[0]!;
      await project.getState().trimClip(clip.id, 0, 2);
      project.getState().updateClipTransform(clip.id, { scale: { x: 0.25, y: 0.25 } } as never);
      return clip.id;
    }, kind);
  }

  /** Selects the clip (a media clip, else a text clip), shows the tab and opens the section. */
  async function openSection(clipId: string, tab: string, sectionId: string) {
    await page.evaluate(
      ({ id, tab }) => {
        const { project, ui } = (window as unknown as PageWindow).__stores;
        const clip = project.getState().getClip(id);
        ui.getState().select(clip ? { id, type: 'clip', trackId: clip.trackId } : { id, type: 'text-clip' });
        ui.getState().setInspectorActiveTab(tab as never);
      },
      { id: clipId, tab },
    );
    await page.waitForFunction((sid) => document.querySelector(`[data-section-id="${sid}"] > button`) !== null, sectionId, { timeout: 30_000 });
    await page.evaluate((sid) => {
      const header = document.querySelector(`[data-section-id="${sid}"] > button`) as HTMLButtonElement;
      if (header.getAttribute('aria-expanded') !== 'true') header.click();
    }, sectionId);
  }

  /** Clicks, once it is there, the button under `scope` whose aria-label, title or text is `label`. */
  async function click(scope: string, label: string) {
    const find = `(scope, label) => { const all = [...document.querySelectorAll(scope + ' button')]; return all.find((b) => b.getAttribute('aria-label') === label) ?? all.find((b) => b.getAttribute('title') === label) ?? all.find((b) => (b.textContent ?? '').trim() === label); }`;
    const arg = { find, scope, label };
    await page.waitForFunction((a: typeof arg) => ((0, eval)(a.find) as (s: string, l: string) => unknown)(a.scope, a.label) !== undefined, arg, { timeout: 60_000 });
    await page.evaluate((a: typeof arg) => void ((0, eval)(a.find) as (s: string, l: string) => HTMLButtonElement)(a.scope, a.label).click(), arg);
  }

  /** Chooses a value of a select as a user would: the focus, the native setter, then the event React listens to. */
  async function choose(selector: string, value: string) {
    await page.waitForFunction((sel) => document.querySelector(sel) !== null, selector, { timeout: 60_000 });
    await page.evaluate(
      ([sel, v]) => {
        const element = document.querySelector(sel) as HTMLSelectElement;
        // A user's choice starts with the select taking the focus.
        element.focus();
        Object.getOwnPropertyDescriptor(HTMLSelectElement.prototype, 'value')!.set!.call(element, v);
        element.dispatchEvent(new Event('change', { bubbles: true }));
      },
      [selector, value] as const,
    );
  }

  const sectionText = (sectionId: string) => page.evaluate((sid) => document.querySelector(`[data-section-id="${sid}"]`)?.textContent ?? '', sectionId);

  /** The clip's stored path (a media, text or graphics clip). */
  const storedPath = (clipId: string) =>
    page.evaluate((id) => {
      const { project } = (window as unknown as PageWindow).__stores;
      const s = project.getState();
      const clip = (s.getClip(id) ?? s.getTextClip(id)) as { motionPath?: { points: { x: number; y: number }[]; alignOrigin: number[] } } | undefined;
      return clip?.motionPath ? { points: clip.motionPath.points.map((p) => ({ x: p.x, y: p.y })), alignOrigin: clip.motionPath.alignOrigin } : null;
    }, clipId);

  /** What the stage's path editor draws: its points and whether the path line is there. */
  const editorShows = () =>
    page.evaluate(() => ({ points: document.querySelectorAll('[data-testid="motion-path-point"]').length, line: document.querySelector('[data-testid="motion-path-line"]') !== null }));

  /** The paused preview's marked pixels with the playhead at t. */
  const preview = (t: number, kind: Kind) =>
    page.evaluate(
      ({ t, kind, markedOf }) => {
        const { view } = (window as unknown as PageWindow).__stores;
        if (view.getState().playheadPosition !== t) view.getState().seekTo(t);
        const canvas = document.querySelector('[data-testid="stage-canvas"]') as HTMLCanvasElement | null;
        if (!canvas || canvas.width === 0) return { x: -1, y: -1, count: -1 };
        const data = canvas.getContext('2d')!.getImageData(0, 0, canvas.width, canvas.height).data;
        return ((0, eval)(markedOf) as (d: Uint8ClampedArray, w: number, s: number, k: string) => Marked)(data, canvas.width, 4, kind);
      },
      { t, kind, markedOf: MARKED_OF },
    );

  /** The exported file's marked pixels in the frame at t. */
  const exported = (file: string, t: number, kind: Kind): Marked => {
    const raw = execFileSync('/usr/bin/ffmpeg', ['-v', 'error', '-i', file, '-vf', `select=eq(n\\,${Math.round(t * RATE)}),format=rgb24`, '-frames:v', '1', '-f', 'rawvideo', '-'], { maxBuffer: 1 << 24 });
    return ((0, eval)(MARKED_OF) as (d: Uint8Array, w: number, s: number, k: string) => Marked)(raw, WIDTH, 3, kind);
  };

  /** Waits until the preview at t shows the marked pixels where the export does. */
  async function previewMatches(t: number, want: Marked, kind: Kind, what: string) {
    await expect.poll(async () => {
      const got = await preview(t, kind);
      return Math.max(Math.abs(got.x - want.x), Math.abs(got.y - want.y));
    }, { timeout: 120_000, message: `${what} in the preview at ${t} s against the export's (${want.x.toFixed(3)}, ${want.y.toFixed(3)})` }).toBeLessThan(0.03);
  }

  /** Saves the project to its file text, reads it back and opens it, as a reload does with the saved project. */
  const reopenFromFile = () =>
    page.evaluate(() => {
      const { project, files, ui } = (window as unknown as PageWindow).__stores;
      ui.getState().setMotionPathMode(false);
      const { project: read, validation } = files.readProjectFile(files.projectFileText(project.getState().getFullProject()));
      if (!read) throw new Error(`the saved project does not read back: ${JSON.stringify(validation)}`);
      project.getState().loadProject(read);
    });

  const undo = () => page.evaluate(async () => void (await (window as unknown as PageWindow).__stores.project.getState().undo()));
  const redo = () => page.evaluate(async () => void (await (window as unknown as PageWindow).__stores.project.getState().redo()));

  it.each(['picture', 'title'] as const)('edits the stored path of a %s on the stage, shown only while "Show Path" is on, and it moves the clip in the preview and the export', async (kind) => {
    const clip = await addVisual(kind);
    await openSection(clip, 'animate', 'motion-path');
    await click('[data-section-id="motion-path"]', 'Motion Path');
    await expect.poll(() => sectionText('motion-path'), { timeout: 30_000 }).toContain('2 points');
    // A title lays itself out from its position alone, so only the picture offers the path's origin.
    expect(await page.evaluate(() => document.querySelector('[data-section-id="motion-path"] select[aria-label="Path Origin"]') !== null)).toBe(kind === 'picture');
    await click('[data-section-id="motion-path"]', 'Edit Path on Canvas');
    await expect.poll(editorShows, { timeout: 30_000 }).toEqual({ points: 2, line: true });
    await click('[data-section-id="motion-path"]', 'Show Path');
    await expect.poll(editorShows, { timeout: 30_000 }).toEqual({ points: 0, line: false });
    await click('[data-section-id="motion-path"]', 'Show Path');
    await expect.poll(editorShows, { timeout: 30_000 }).toEqual({ points: 2, line: true });

    // The end point dragged 60 output pixels down, in screen pixels of the stage as it is shown.
    await page.evaluate(() => {
      const svg = document.querySelector('[data-testid="motion-path-overlay"]')!;
      const unit = svg.getBoundingClientRect().width / 320;
      const end = document.querySelectorAll('[data-testid="motion-path-point"]')[1]!;
      const box = end.getBoundingClientRect();
      const [x, y] = [box.left + box.width / 2, box.top + box.height / 2];
      end.dispatchEvent(new MouseEvent('mousedown', { bubbles: true, button: 0, clientX: x, clientY: y }));
      for (const step of [20, 40, 60]) window.dispatchEvent(new MouseEvent('mousemove', { bubbles: true, clientX: x, clientY: y + step * unit }));
      window.dispatchEvent(new MouseEvent('mouseup', { bubbles: true, clientX: x, clientY: y + 60 * unit }));
    });
    await expect.poll(async () => (await storedPath(clip))?.points[1]?.y ?? 0, { timeout: 30_000 }).toBeGreaterThan(58);
    expect((await storedPath(clip))!.points[1]!.x).toBeCloseTo(100, 0);
    // A click on the path adds a point there, which the section counts.
    await page.evaluate(() => {
      const hit = document.querySelector('[data-testid="motion-path-hit"]')!;
      const [a, b] = [...document.querySelectorAll('[data-testid="motion-path-point"]')].map((p) => p.getBoundingClientRect());
      hit.dispatchEvent(new MouseEvent('click', { bubbles: true, button: 0, clientX: (a!.left + b!.left + a!.width) / 2, clientY: (a!.top + b!.top + a!.height) / 2 }));
    });
    await expect.poll(() => sectionText('motion-path'), { timeout: 30_000 }).toContain('3 points');
    await expect.poll(editorShows, { timeout: 30_000 }).toEqual({ points: 3, line: true });

    // One undo takes the added point back, the next the whole drag; redo brings both again.
    await undo();
    expect((await storedPath(clip))!.points).toHaveLength(2);
    await undo();
    expect((await storedPath(clip))!.points[1]!.y).toBe(0);
    await redo();
    await redo();
    await expect.poll(() => sectionText('motion-path'), { timeout: 30_000 }).toContain('3 points');

    const file = await exportProjectInPage(page, { width: WIDTH, height: HEIGHT }, dir, `path-${kind}`);
    const [start, end] = [exported(file, 0.05, 'bright'), exported(file, 1.95, 'bright')];
    // From the frame's middle to about 100 px right and 60 px down of it.
    expect(start.y).toBeCloseTo(0.5, 1);
    expect(end.y - start.y).toBeGreaterThan(0.25);
    expect(end.x - start.x).toBeGreaterThan(0.2);
    await previewMatches(0.05, start, 'bright', `the ${kind}`);
    await previewMatches(1.95, end, 'bright', `the ${kind}`);

    await reopenFromFile();
    const kept = await storedPath(clip);
    expect(kept!.points).toHaveLength(3);
    expect(kept!.points[2]!.y).toBeGreaterThan(58);
  }, 300_000);

  it('puts the picture\'s top-left corner on the path with the path origin "Top Left", in the preview and the export', async () => {
    const clip = await addVisual('picture');
    await openSection(clip, 'animate', 'motion-path');
    await click('[data-section-id="motion-path"]', 'Motion Path');
    await expect.poll(() => sectionText('motion-path'), { timeout: 30_000 }).toContain('2 points');
    // The 45x45 square's centre starts at the frame's middle.
    await expect.poll(async () => (await preview(0.05, 'bright')).y, { timeout: 120_000 }).toBeCloseTo(0.5, 1);
    await choose('[data-section-id="motion-path"] select[aria-label="Path Origin"]', '0,0');
    await expect.poll(async () => (await storedPath(clip))?.alignOrigin, { timeout: 30_000 }).toEqual([0, 0]);

    const file = await exportProjectInPage(page, { width: WIDTH, height: HEIGHT }, dir, 'path-origin');
    const shifted = exported(file, 0.05, 'bright');
    // Half the square (22.5 px) right and down of where its centre was.
    expect(shifted.y).toBeCloseTo(0.5 + 22.5 / HEIGHT, 1);
    expect(Math.abs(shifted.y - (0.5 + 22.5 / HEIGHT))).toBeLessThan(0.02);
    await previewMatches(0.05, shifted, 'bright', 'the picture');
    await undo();
    await expect.poll(async () => (await storedPath(clip))?.alignOrigin, { timeout: 30_000 }).toEqual([0.5, 0.5]);
  }, 300_000);

  it('lights up "Karaoke" captions from the speech service word by word in the preview and the export, also once the project is read back', async () => {
    // Three words, spoken at 0.1, 0.7 and 1.3 s of the clip.
    const words = [['one', 0.1, 0.5], ['two', 0.7, 1.1], ['three', 1.3, 1.7]].map(([word, start, end]) => ({ word, start, end }));
    speech.routes.set('POST /transcribe', () => ({ body: { text: 'one two three', words } }));
    await emptyProject();
    const clip = await page.evaluate(async ({ prefix, base }) => {
      const { project, settings } = (window as unknown as PageWindow).__stores;
      settings.setServiceSettings({ cloudServiceUrl: base });
      const name = 'playback-vp8-opus-2s.webm';
      const imported = await project.getState().importMedia(new File([await (await fetch(`${prefix}/${name}`)).blob()], name, { type: 'video/webm' }));
      if (!imported.success) throw new Error(imported.error?.message ?? 'import failed');
      const added = await project.getState().addClipToNewTrack(project.getState().project.mediaLibrary.items[0]!.id, 0);
      if (!added.success) throw new Error(added.error?.message ?? 'add failed');
      // Only the captions are drawn: the video's own picture is hidden.
      const track = project.getState().project.timeline.tracks[0]!;
      await project.getState().hideTrack(track.id, true);
      return track.clips[0]!.id;
    }, { prefix: FIXTURES_URL_PATH, base: speech.base });
    await openSection(clip, 'ai', 'auto-captions');
    await choose('[data-testid="auto-captions"] select', 'karaoke');
    await click('[data-testid="auto-captions"]', 'Generate Captions');
    await expect.poll(() => sectionText('auto-captions'), { timeout: 60_000 }).toContain('Added 1 subtitles');
    // The caption is a clip on the "Captions" track, carrying its words and the style; the subtitle list stays empty.
    const placed = () =>
      page.evaluate(() => {
        const { project } = (window as unknown as PageWindow).__stores;
        const s = project.getState();
        const tracks = s.project.timeline.tracks.filter((t) => t.type === 'text' && t.name === 'Captions').map((t) => t.id);
        const clips = s.getAllTextClips().filter((c) => tracks.includes(c.trackId));
        return { tracks: tracks.length, clips: clips.map((c) => [c.text, c.animationStyle, c.words?.length]), subtitles: s.project.timeline.subtitles.length };
      });
    const want = { tracks: 1, clips: [['one two three', 'karaoke', 3]], subtitles: 0 };
    expect(await placed()).toEqual(want);

    // Each word turns yellow when it is spoken: more of the line each time.
    const times = [0.3, 0.9, 1.5];
    const file = await exportProjectInPage(page, { width: WIDTH, height: HEIGHT }, dir, 'karaoke');
    const lit = times.map((t) => exported(file, t, 'yellow').count);
    expect(lit[0]).toBeGreaterThan(20);
    expect(lit[1]).toBeGreaterThan(lit[0]! * 1.5);
    expect(lit[2]).toBeGreaterThan(lit[1]! * 1.3);
    // The export's frames are H.264 with halved colour resolution: the same words count somewhat apart.
    const previewLikeExport = async (what: string) => {
      for (const [i, t] of times.entries()) {
        await expect
          .poll(async () => Math.abs((await preview(t, 'yellow')).count - lit[i]!) / lit[i]!, { timeout: 120_000, message: `the lit words in the preview ${what} at ${t} s against the export's ${lit[i]} pixels` })
          .toBeLessThan(0.3);
      }
    };
    await previewLikeExport('');

    await reopenFromFile();
    expect(await placed()).toEqual(want);
    // The style chosen for the next captions is the project's too.
    expect(await page.evaluate(() => (window as unknown as PageWindow).__stores.project.getState().project.settings.captionAnimationStyle)).toBe('karaoke');
    await previewLikeExport('of the project read back');
  }, 300_000);

  it.skipIf(pointerUnavailable() !== null)('drags a point of the stored path with the pointer, the whole drag one undo step', async () => {
    const clip = await addVisual('picture');
    await openSection(clip, 'animate', 'motion-path');
    await click('[data-section-id="motion-path"]', 'Motion Path');
    await click('[data-section-id="motion-path"]', 'Edit Path on Canvas');
    await expect.poll(editorShows, { timeout: 30_000 }).toEqual({ points: 2, line: true });
    const { from, to } = await page.evaluate(() => {
      const unit = document.querySelector('[data-testid="motion-path-overlay"]')!.getBoundingClientRect().width / 320;
      // The point's diamond (its label beside it takes no press).
      const box = document.querySelectorAll('[data-testid="motion-path-point"]')[1]!.querySelector('rect')!.getBoundingClientRect();
      const from = { x: Math.round(box.left + box.width / 2), y: Math.round(box.top + box.height / 2) };
      return { from, to: { x: from.x, y: Math.round(from.y + 60 * unit) } };
    });
    await (await pagePointer(page)).drag(from, to, 8);
    await expect.poll(async () => (await storedPath(clip))?.points[1]?.y ?? 0, { timeout: 30_000 }).toBeGreaterThan(50);
    expect((await storedPath(clip))!.points).toHaveLength(2);
    await undo();
    expect((await storedPath(clip))!.points[1]!.y).toBe(0);
  }, 300_000);

  it('offers no tracking method while the tracker is simulated, under its notice, and moves the picture along a track applied to it', async () => {
    const clip = await addVisual('picture');
    await openSection(clip, 'effects', 'motion-tracking');
    await click('[data-section-id="motion-tracking"]', 'Advanced Options');
    await expect.poll(() => sectionText('motion-tracking'), { timeout: 30_000 }).toContain('Confidence Threshold');
    const shown = await page.evaluate(() => {
      const section = document.querySelector('[data-section-id="motion-tracking"]')!;
      return { radios: section.querySelectorAll('input[type="radio"]').length, notice: section.querySelector('[data-testid="tracking-simulated"]') !== null, text: section.textContent ?? '' };
    });
    expect(shown.radios).toBe(0);
    expect(shown.notice).toBe(true);
    for (const name of ['Algorithm', 'Correlation', 'Optical Flow', 'Feature Match']) expect(shown.text).not.toContain(name);

    await click('[data-section-id="motion-tracking"]', 'Start Tracking');
    await expect.poll(() => sectionText('motion-tracking'), { timeout: 60_000 }).toContain('Tracking Complete');
    await click('[data-section-id="motion-tracking"]', 'Apply Tracking to Clip');
    await expect.poll(() => sectionText('motion-tracking'), { timeout: 30_000 }).toContain('Tracking Applied');
    // The clip's place at 1.5 s as the track put it, in output pixels from the centre.
    const moved = await page.evaluate((id) => {
      const keyframes = (window as unknown as PageWindow).__stores.project.getState().getClip(id)!.keyframes;
      const at = (property: string) => keyframes.find((k) => k.property === property && Math.abs(k.time - 1.5) < 1e-6)!.value as number;
      return { x: at('position.x'), y: at('position.y') };
    }, clip);
    expect(Math.hypot(moved.x, moved.y)).toBeGreaterThan(20);
    const file = await exportProjectInPage(page, { width: WIDTH, height: HEIGHT }, dir, 'tracked');
    const there = exported(file, 1.5, 'bright');
    expect(there.x).toBeCloseTo(0.5 + moved.x / WIDTH, 1);
    expect(there.y).toBeCloseTo(0.5 + moved.y / HEIGHT, 1);
    await previewMatches(1.5, there, 'bright', 'the tracked picture');

    await click('[data-section-id="motion-tracking"]', 'Remove Tracking');
    await previewMatches(1.5, { x: 0.5, y: 0.5, count: 0 }, 'bright', 'the picture with its tracking removed');
  }, 300_000);

  it('reframes to 9:16 with a crop that keeps a moving subject in the frame, steered by its settings', async () => {
    await emptyProject();
    // A skin-toned block crossing a grey 320x180 picture from left to right over 2 s.
    const file = path.join(dir, 'subject.webm');
    execFileSync('/usr/bin/ffmpeg', ['-v', 'error', '-y', '-f', 'lavfi', '-i', "color=c=0x404040:s=320x180:d=2:r=30[bg];color=c=0xC88C6E:s=60x50:r=30[b];[bg][b]overlay=x='20+t*120':y=65:shortest=1", '-c:v', 'libvpx', '-b:v', '1M', '-pix_fmt', 'yuv420p', file]);
    const clip = await page.evaluate(async (bytes) => {
      const { project } = (window as unknown as PageWindow).__stores;
      const data = Uint8Array.from(atob(bytes), (c) => c.charCodeAt(0));
      const imported = await project.getState().importMedia(new File([data], 'subject.webm', { type: 'video/webm' }));
      if (!imported.success) throw new Error(imported.error?.message ?? 'import failed');
      const added = await project.getState().addClipToNewTrack(project.getState().project.mediaLibrary.items[0]!.id, 0);
      if (!added.success) throw new Error(added.error?.message ?? 'add failed');
      return project.getState().project.timeline.tracks[0]!.clips[0]!.id;
    }, fs.readFileSync(file).toString('base64'));
    await openSection(clip, 'ai', 'auto-reframe');
    const scope = '[data-section-id="auto-reframe"]';
    // A crop that keeps up at once, unsmoothed.
    for (const [label, value] of [['Tracking Speed', '100'], ['Smoothing', '0']] as const) {
      await page.evaluate(
        ({ scope, label }) => {
          const row = [...document.querySelectorAll(`${scope} span, ${scope} div`)].find((e) => e.textContent === label)!.parentElement!;
          (row.querySelector('[title="Click to edit"]') as HTMLElement).click();
        },
        { scope, label },
      );
      await page.waitForFunction(({ scope, label }) => document.querySelector(`${scope} input[aria-label="${label}"]`) !== null, { scope, label }, { timeout: 30_000 });
      await page.evaluate(
        ({ scope, label, value }) => {
          const input = document.querySelector(`${scope} input[aria-label="${label}"]`) as HTMLInputElement;
          Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!.call(input, value);
          input.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true, cancelable: true }));
        },
        { scope, label, value },
      );
    }
    await expect.poll(() => sectionText('auto-reframe'), { timeout: 30_000 }).toMatch(/Tracking Speed100%.*Smoothing0%/);
    await click(scope, '9:16');
    await click(scope, 'Analyze & Reframe');
    await expect.poll(() => sectionText('auto-reframe'), { timeout: 120_000 }).toContain('Applied - Click to Reanalyze');
    expect(await page.evaluate(() => (window as unknown as PageWindow).__stores.project.getState().project.settings)).toMatchObject({ width: 1080, height: 1920 });

    /** The subject's pixels on the stage at t (their mean x as a fraction of the frame and their count). */
    const subject = (t: number) =>
      page.evaluate((t) => {
        const { view } = (window as unknown as PageWindow).__stores;
        if (view.getState().playheadPosition !== t) view.getState().seekTo(t);
        const canvas = document.querySelector('[data-testid="stage-canvas"]') as HTMLCanvasElement | null;
        if (!canvas || canvas.width === 0 || canvas.width > canvas.height) return { x: -1, count: -1 };
        const data = canvas.getContext('2d')!.getImageData(0, 0, canvas.width, canvas.height).data;
        let [sx, count] = [0, 0];
        for (let i = 0, p = 0; i < data.length; i += 4, p++) {
          const [r, g, b] = [data[i]!, data[i + 1]!, data[i + 2]!];
          if (r > 160 && r - b > 50 && g > 100 && g < 180) [sx, count] = [sx + (p % canvas.width), count + 1];
        }
        return { x: count ? sx / count / canvas.width : -1, count };
      }, t);
    // Following, the subject stays near the middle of the tall frame at either end of its way.
    for (const t of [0.2, 1.8]) {
      await expect.poll(async () => { const s = await subject(t); return s.count > 50 && Math.abs(s.x - 0.5) < 0.3; }, { timeout: 120_000, message: `the subject at ${t} s, followed` }).toBe(true);
    }
    // Not following, the crop stays in the middle of the picture and the subject is out of it at the start.
    await page.evaluate((scope) => (document.querySelector(`${scope} [role="switch"][aria-label="Follow Subject"]`) as HTMLElement).click(), scope);
    await expect.poll(async () => (await subject(0.2)).count, { timeout: 120_000, message: 'the subject at 0.2 s, not followed' }).toBe(0);
    await undo();
    await expect.poll(async () => { const s = await subject(0.2); return s.count > 50 && Math.abs(s.x - 0.5) < 0.3; }, { timeout: 120_000, message: 'the subject at 0.2 s after undo' }).toBe(true);
  }, 300_000);
});
