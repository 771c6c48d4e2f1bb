// The frame loop's benchmark, run by bench/playback.sh (skipped in the normal suites): three 1080p
// H.264 video tracks and a title on the Canvas2D path play for 10 s; it prints the sustained frames
// per second and the share of dropped frames, against decoding the same H.264 file alone in the
// same page as the reference.
import { describe, expect, it } from 'vitest';
import { ensureMediaFixtures, FIXTURES_URL_PATH } from '../fixtures/media-fixtures';
import { ENGINE, useBrowserAndServer } from './harness';

const PLAY_SECONDS = 10;

describe.skipIf(!process.env.VEXMOOR_PLAYBACK_BENCH)('playback benchmark', () => {
  const env = useBrowserAndServer({ chromiumArgs: ['--autoplay-policy=no-user-gesture-required'] });

  it('frame loop: 3 video tracks + a title at 1080p on Canvas2D', async () => {
    ensureMediaFixtures(true);
    const page = await env.browser.newPage();
    await page.addInitScript(`window.__import = (path) => import(path); window.fixtureUrl = ${JSON.stringify(FIXTURES_URL_PATH)};`);
    await page.goto(env.server.url + '/tests/fixtures/blank.html');
    await page.evaluate(() => (window as unknown as { __import(p: string): Promise<unknown> }).__import('/tests/fixtures/preview-stage.tsx'));
    await page.waitForFunction(() => document.querySelector('[data-testid="stage-canvas"]') !== null, undefined, { timeout: 60_000 });
    const result = await page.evaluate(async (seconds) => {
      type W = {
        __import(p: string): Promise<unknown>;
        fixtureUrl: string;
        __stores: { useProjectStore: { getState(): { loadProject(p: unknown): void } }; useTimelineViewStore: { getState(): { play(): void; pause(): void; setPlayheadPosition(t: number): void } } };
        __fixtures: { makeProject(t: unknown[], m: unknown[]): Record<string, unknown>; makeMedia(id: string, d: number, e: unknown): Record<string, unknown> };
      };
      const w = window as unknown as W;
      const blob = new Blob([await (await fetch(`${w.fixtureUrl}/bench-1080p30-60s.mp4`)).arrayBuffer()], { type: 'video/mp4' });
      // Reference: the same file's frames decoded alone, in order, for the same stretch.
      const { loadMediabunny } = (await w.__import('/src/editor/preview/playback/frame-loop.ts')) as typeof import('@/editor/preview/playback/frame-loop');
      const mb = await loadMediabunny();
      const input = new mb.Input({ source: new mb.BlobSource(blob), formats: mb.ALL_FORMATS });
      const track = (await input.getPrimaryVideoTrack())!;
      const sink = new mb.CanvasSink(track, { poolSize: 3 });
      let decoded = 0;
      const decodeStart = performance.now();
      for await (const frame of sink.canvases(0, seconds)) {
        void frame;
        decoded += 1;
      }
      const decodeFps = decoded / ((performance.now() - decodeStart) / 1000);
      input.dispose();

      const media = w.__fixtures.makeMedia('m', 60, { blob, metadata: { duration: 60, width: 1920, height: 1080, frameRate: 30, hasVideo: true, hasAudio: true } });
      const project = w.__fixtures.makeProject(
        [
          { id: 'text', type: 'text' },
          ...[0, 1, 2].map((i) => ({ id: `v${i}`, type: 'video', clips: [{ id: `c${i}`, start: 0, duration: 50, mediaId: 'm', inPoint: i * 5, extra: { outPoint: i * 5 + 50 } }] })),
        ],
        [media],
      );
      const transform = { position: { x: 0.5, y: 0.2 }, scale: { x: 1, y: 1 }, rotation: 0, anchor: { x: 0.5, y: 0.5 }, opacity: 1 };
      w.__stores.useProjectStore.getState().loadProject({
        ...project,
        textClips: [{ id: 't', trackId: 'text', startTime: 0, duration: 50, text: 'TITLE', keyframes: [], transform, style: { fontFamily: 'sans-serif', fontSize: 120, fontWeight: 700, color: '#ffffff', lineHeight: 1.2, textAlign: 'center' } }],
        shapeClips: [],
        svgClips: [],
        stickerClips: [],
      });
      const { getMountedPlaybackDriver } = (await w.__import('/src/editor/preview/playback/playback-driver.ts')) as typeof import('@/editor/preview/playback/playback-driver');
      const { getMasterClock } = (await w.__import('/src/engines/audio/master-clock.ts')) as typeof import('@/engines/audio/master-clock');
      await new Promise((r) => setTimeout(r, 500));
      const view = w.__stores.useTimelineViewStore.getState();
      view.setPlayheadPosition(0);
      view.play();
      const driver = getMountedPlaybackDriver()!;
      await new Promise<void>((resolve) => {
        const wait = () => (getMasterClock().isPlaying ? resolve() : setTimeout(wait, 20));
        wait();
      });
      // One second to settle, then the measured stretch.
      await new Promise((r) => setTimeout(r, 1000));
      const before = { ...driver.frameLoop.stats, clock: getMasterClock().currentTime };
      await new Promise((r) => setTimeout(r, seconds * 1000));
      const after = { ...driver.frameLoop.stats, clock: getMasterClock().currentTime };
      w.__stores.useTimelineViewStore.getState().pause();
      const timeline = after.clock - before.clock;
      const frames = after.frames - before.frames;
      const expected = timeline * 30;
      return { path: driver.path, fps: frames / timeline, dropped: Math.max(0, expected - frames) / expected, late: after.late - before.late, frames, decodeFps };
    }, PLAY_SECONDS);
    console.log(
      `[${ENGINE}] frame loop, 3 × 1080p H.264 + title, Canvas2D: ${result.fps.toFixed(1)} fps sustained, ` +
        `${(result.dropped * 100).toFixed(1)} % dropped (${result.frames} frames, ${result.late} over their interval); ` +
        `H.264 decoding alone ${result.decodeFps.toFixed(0)} fps; loop / decode-alone = ${(result.fps / result.decodeFps).toFixed(3)}`,
    );
    expect(result.path).toBe('frame-loop');
    await page.close();
  }, 300_000);
});
