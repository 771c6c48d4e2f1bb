// Assisted tools end to end in the running editor, in Chromium and in the shell lane: the Beat Sync
// section detects the beats of a 120 bpm click track and puts three one-colour clips on them, and
// the export cuts from one colour to the next within a frame of those beats (read with Debian's
// ffmpeg); the editor tour walks its six steps over regions that are all on screen.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { installPageHelpers, loadPageStores, openApp, useBrowserAndServer, waitForEditor, waitForSplashGone, type AppPage } from './harness';
import { elementReady, handFiles, untilReady } from './page-ready';
import { FIXTURES_URL_PATH, MEDIA_MODULES, ensureMediaFixtures } from '../fixtures/media-fixtures';
import { exportProjectInPage } from './export-in-page';

type Stores = {
  project: typeof import('@/state/project-store').useProjectStore;
  ui: typeof import('@/state/ui-store').useUIStore;
  engines: typeof import('@/state/engine-store').useEngineStore;
};
type PageWindow = Window & { __import(path: string): Promise<unknown>; __stores: Stores; fixture(name: string, type: string): Promise<File> };
const STORES = {
  project: ['/src/state/project-store.ts', 'useProjectStore'],
  ui: ['/src/state/ui-store.ts', 'useUIStore'],
  engines: ['/src/state/engine-store.ts', 'useEngineStore'],
} as const;

const FRAME = 1 / 30;
const COLOURS = ['red', 'lime', 'blue'] as const;

/** The mean colour of the file's picture at `seconds`, as [r, g, b]. */
function colourAt(file: string, seconds: number): number[] {
  return [...execFileSync('/usr/bin/ffmpeg', ['-v', 'error', '-i', file, '-ss', seconds.toFixed(4), '-frames:v', '1', '-vf', 'scale=1:1', '-f', 'rawvideo', '-pix_fmt', 'rgb24', '-'])];
}
function nameOf([r, g, b]: number[]): string {
  if (r! > 150 && g! < 80 && b! < 80) return 'red';
  if (g! > 150 && r! < 80 && b! < 80) return 'lime';
  if (b! > 150 && r! < 80 && g! < 80) return 'blue';
  return `other(${r},${g},${b})`;
}

/** Clicks the first element whose text is `text` (exactly), inside `within` when given. */
const clickText = (page: AppPage, text: string, within = 'body') =>
  page.evaluate(
    ([t, scope]) => {
      const root = document.querySelector(scope!)!;
      const hit = [...root.querySelectorAll<HTMLElement>('button, [role="button"], [role="tab"]')].find((el) => el.textContent?.trim() === t);
      if (!hit) throw new Error(`nothing labelled "${t}" in ${scope}`);
      hit.click();
    },
    [text, within],
  );

describe('assisted tools in the running editor', () => {
  const run = useBrowserAndServer();
  let page: AppPage;
  const work = fs.mkdtempSync(path.join(os.tmpdir(), 'vexmoor-assisted-'));

  beforeAll(async () => {
    ensureMediaFixtures();
    page = await run.browser.newPage();
    await page.playwright?.setViewportSize({ width: 1600, height: 1000 });
    await installPageHelpers(page, FIXTURES_URL_PATH);
    await openApp(page, run.server, '#/editor');
    await waitForEditor(page);
    await page.evaluate(async (paths) => {
      const load = (window as unknown as PageWindow).__import;
      await Promise.allSettled(paths.map((p) => load(p)));
    }, [...MEDIA_MODULES, '/src/engines/export/export-engine.ts', '/src/state/beat-sync-store.ts']);
    await page.reload();
    await waitForEditor(page);
    await waitForSplashGone(page);
    await loadPageStores(page, STORES);
  });
  afterAll(() => fs.rmSync(work, { recursive: true, force: true }));

  it('syncs three clips to the beats of a 120 bpm click track and the export cuts on those beats', async () => {
    await page.evaluate(async () => {
      const { project } = (window as unknown as PageWindow).__stores;
      project.getState().createNewProject('Beat Sync');
      await project.getState().updateSettings({ width: 320, height: 180 });
    });
    await handFiles(page, '[data-testid="assets-file-input"]', [
      { name: 'click-120bpm-8s.wav', type: 'audio/wav' },
      ...COLOURS.map((c) => ({ name: `beat-${c}-2s.webm`, type: 'video/webm' })),
    ]);
    await page.waitForFunction(() => (window as unknown as PageWindow).__stores.project.getState().project.mediaLibrary.items.length === 4, undefined, { timeout: 60_000 });

    // The song on an audio track at 0; the colours off the beat on one video track.
    const audioClipId = await page.evaluate(async (colours) => {
      const { project } = (window as unknown as PageWindow).__stores;
      const items = project.getState().project.mediaLibrary.items;
      const byName = (name: string) => items.find((m) => m.name === name)!.id;
      await project.getState().addClipToNewTrack(byName('click-120bpm-8s.wav'), 0);
      await project.getState().addTrack('video');
      const video = project.getState().project.timeline.tracks.find((t) => t.type === 'video' && t.clips.length === 0)!;
      const starts = [0.1, 1.4, 3.0];
      const lengths = [1.2, 1.1, 0.9];
      for (let i = 0; i < colours.length; i++) {
        await project.getState().addClip(video.id, byName(`beat-${colours[i]}-2s.webm`), starts[i]!);
        const added = project.getState().project.timeline.tracks.find((t) => t.id === video.id)!.clips.find((c) => c.startTime === starts[i])!;
        await project.getState().trimClip(added.id, 0, lengths[i]!);
      }
      return project.getState().project.timeline.tracks.find((t) => t.type === 'audio')!.clips[0]!.id;
    }, [...COLOURS]);

    // Through the inspector: select the song, open the Audio tab and its Beat Sync section.
    await page.evaluate((id) => (window as unknown as PageWindow).__stores.ui.getState().select({ type: 'clip', id }), audioClipId);
    await elementReady(page, '[data-testid="inspector-tab-audio"]');
    await page.evaluate(() => document.querySelector<HTMLElement>('[data-testid="inspector-tab-audio"]')!.click());
    await elementReady(page, '[data-section-id="beat-sync"] button');
    await page.evaluate(() => document.querySelector<HTMLElement>('[data-section-id="beat-sync"] button')!.click());
    await page.waitForFunction(() => [...document.querySelectorAll('[data-testid="beat-sync-panel"] button')].some((b) => b.textContent === 'Detect Beats'));
    await clickText(page, 'Detect Beats', '[data-testid="beat-sync-panel"]');
    await elementReady(page, '[data-testid="beat-sync-bpm"]');
    const bpm = await page.evaluate(() => Number(document.querySelector('[data-testid="beat-sync-bpm"]')!.textContent));
    expect(bpm).toBe(120);
    await page.evaluate(() => {
      const button = [...document.querySelectorAll<HTMLElement>('[data-testid="beat-sync-panel"] button')].find((b) => /3 clips$/.test(b.textContent ?? ''));
      button!.click();
    });
    await page.waitForFunction(() => [...document.querySelectorAll('[data-testid="beat-sync-panel"] button')].some((b) => b.textContent === 'Sync 3 Clips to Beats'));
    await clickText(page, 'Sync 3 Clips to Beats', '[data-testid="beat-sync-panel"]');
    await page.waitForFunction(() => document.querySelector('[data-testid="beat-sync-panel"]')?.textContent?.includes('Synced 3 clips to beats') === true, undefined, { timeout: 20_000 });

    const placed = await page.evaluate(async () => {
      const { project } = (window as unknown as PageWindow).__stores;
      const store = (await (window as unknown as PageWindow).__import('/src/state/beat-sync-store.ts')) as typeof import('@/state/beat-sync-store');
      const beats = store.getBeatSyncStore().getState().beatAnalysis!.beats.map((b) => b.time);
      const video = project.getState().project.timeline.tracks.find((t) => t.type === 'video')!;
      const clips = video.clips.slice().sort((a, b) => a.startTime - b.startTime).map((c) => ({ start: c.startTime, end: c.startTime + c.duration }));
      return { beats, clips };
    });
    // Each clip starts on a beat, back to back: cuts at beats 0, 2 and 4, the end at beat 6.
    const beat = (i: number) => placed.beats[i]!;
    expect(placed.beats[1]! - placed.beats[0]!).toBeCloseTo(0.5, 1);
    expect(placed.clips.map((c) => c.start)).toEqual([beat(0), beat(2), beat(4)]);
    expect(placed.clips[2]!.end).toBeCloseTo(beat(6), 3);

    const file = await exportProjectInPage(page, { width: 320, height: 180 }, work, 'beat-sync');
    // A frame either side of each cut shows the colours on either side of it.
    for (const [i, cut] of [beat(2), beat(4)].entries()) {
      expect(nameOf(colourAt(file, cut - 1.5 * FRAME)), `before cut ${i + 1} at ${cut}`).toBe(COLOURS[i]);
      expect(nameOf(colourAt(file, cut + 1.5 * FRAME)), `after cut ${i + 1} at ${cut}`).toBe(COLOURS[i + 1]);
    }
    expect(nameOf(colourAt(file, beat(0) + 1.5 * FRAME))).toBe('red');
  });

  it('walks the editor tour with Enter over regions that are all on screen, and remembers it', async () => {
    await openApp(page, run.server, '?first-run#/editor');
    await waitForEditor(page);
    await page.evaluate(() => localStorage.removeItem('vexmoor-onboarding-complete'));
    await page.reload();
    await waitForEditor(page);
    await page.waitForFunction(() => document.querySelector('[data-testid="tour-card"]')?.getAttribute('data-step') === 'welcome', undefined, { timeout: 30_000 });
    const seen: { step: string; ring: boolean; target: boolean }[] = [];
    for (let i = 0; i < 6; i++) {
      const at = await page.evaluate(async () => {
        const card = document.querySelector('[data-testid="tour-card"]')!;
        const step = card.getAttribute('data-step')!;
        // The tour measures its target every 100 ms: a step with a target on screen waits for its ring, one
        // without for the full dimming, however long a busy machine takes to draw it.
        const wanted = document.querySelector(`[data-tour='${step}']`) ? '[data-testid="tour-ring"]' : '[data-testid="tour-dim-full"]';
        for (const since = performance.now(); !document.querySelector(wanted) && performance.now() - since < 30_000; ) await new Promise((r) => setTimeout(r, 20));
        return { step, ring: document.querySelector('[data-testid="tour-ring"]') !== null, target: document.querySelector(`[data-tour='${step}']`) !== null };
      });
      seen.push(at);
      await page.evaluate(() => window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true })));
      if (i < 5)
        await untilReady(page, `drew the tour card past "${at.step}"`, (prev) => {
          const step = document.querySelector('[data-testid="tour-card"]')?.getAttribute('data-step');
          return typeof step === 'string' && step !== prev;
        }, at.step);
    }
    expect(seen.map((s) => s.step)).toEqual(['welcome', 'assets', 'timeline', 'preview', 'inspector', 'complete']);
    for (const s of seen.slice(1, 5)) expect(s, s.step).toMatchObject({ ring: true, target: true });
    await page.waitForFunction(() => document.querySelector('[data-testid="tour-card"]') === null);
    expect(await page.evaluate(() => localStorage.getItem('vexmoor-onboarding-complete'))).toBe('true');
  });
});
