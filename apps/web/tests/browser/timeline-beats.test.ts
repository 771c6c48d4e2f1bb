// Detected beats on the running editor's timeline: bars and the tempo badge on the ruler, lines over
// the lanes, all following the beat-marker bridge. No pointer input, so it runs in both engines.
import { beforeAll, describe, expect, it } from 'vitest';
import { evaluateWithLogs, openApp, useBrowserAndServer, waitForEditor, type AppPage } from './harness';

type PageWindow = {
  __import(path: string): Promise<unknown>;
  __beats: ReturnType<typeof import('@/bridges/beat-detection-bridge').getBeatDetectionBridge>;
  __view: typeof import('@/state/timeline-view-store').useTimelineViewStore;
};

describe('beat display on the timeline (running editor)', () => {
  const run = useBrowserAndServer();
  let page: AppPage;

  beforeAll(async () => {
    page = await run.browser.newPage();
    await page.addInitScript('window.__import = (path) => import(path);');
    await openApp(page, run.server, '#/editor');
    await waitForEditor(page);
    await page.evaluate(async () => {
      const w = window as unknown as PageWindow;
      const bridge = (await w.__import('/src/bridges/beat-detection-bridge.ts')) as typeof import('@/bridges/beat-detection-bridge');
      const view = (await w.__import('/src/state/timeline-view-store.ts')) as typeof import('@/state/timeline-view-store');
      w.__beats = bridge.getBeatDetectionBridge();
      w.__view = view.useTimelineViewStore;
    });
  });

  it('shows nothing without an analysis, then downbeat bars every 2 s at 120 bpm, the tempo and the beat lines', async () => {
    const seen = await evaluateWithLogs(page, page.logs, async () => {
      const w = window as unknown as PageWindow;
      const q = (sel: string) => [...document.querySelectorAll<HTMLElement>(sel)];
      const settle = () => new Promise((r) => setTimeout(r, 200));
      // Waits until the timeline has drawn what `done` looks for (a page that never does ends the wait after a minute).
      const drawn = async (done: () => boolean) => {
        for (const end = performance.now() + 60_000; !done() && performance.now() < end; ) await new Promise((r) => setTimeout(r, 20));
      };
      w.__view.setState({ pixelsPerSecond: 50 });
      w.__view.getState().setScrollX(0);
      await settle();
      const before = { tempo: q('[data-testid="ruler-tempo"]').length, lines: q('[data-testid="beat-lines"]').length };
      w.__beats.generateManualBeatMarkers(120, 30);
      await drawn(() => q('[data-testid="ruler-tempo"]').length > 0 && q('[data-testid="beat-lines"] [title]').length > 0);
      const after = {
        tempo: q('[data-testid="ruler-tempo"]').map((n) => n.textContent),
        downbeats: q('[data-testid="ruler-downbeat"]').slice(0, 3).map((n) => n.style.left),
        downbeatCount: q('[data-testid="ruler-downbeat"]').length,
        beats: q('[data-testid="ruler-beat"]').length,
        lines: q('[data-testid="beat-lines"] > div').length,
        firstTitle: q('[data-testid="beat-lines"] [title]')[0]?.title,
      };
      w.__beats.clearBeatMarkers();
      const left = () => q('[data-testid="ruler-downbeat"], [data-testid="ruler-beat"], [data-testid="beat-lines"], [data-testid="ruler-tempo"]').length;
      await drawn(() => left() === 0);
      const cleared = left();
      return { before, after, cleared };
    });
    expect(seen.before).toEqual({ tempo: 0, lines: 0 });
    expect(seen.after.tempo).toEqual(['♪ 120 BPM']);
    expect(seen.after.downbeats).toEqual(['0px', '100px', '200px']);
    expect(seen.after.beats).toBeGreaterThan(6);
    expect(seen.after.lines).toBe(seen.after.beats + seen.after.downbeatCount);
    expect(seen.after.firstTitle).toBe('Beat 1');
    expect(seen.cleared).toBe(0);
  });
});

