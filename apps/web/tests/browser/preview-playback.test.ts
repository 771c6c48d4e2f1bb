// Playback in the preview stage, with sound, in a real web view: a plain WebM and an H.264 + AAC
// MP4 play on the native path and end paused at 0; speed 2 plays through the frame loop; the frame
// loop jumps over an empty stretch; and the picture stays within one frame of the audio clock for
// 20 s of a fixture whose top band tells which frame is on screen. Chromium runs with the autoplay
// policy off so the audio context starts without a gesture.
import { beforeAll, describe, expect, it } from 'vitest';
import { ensureMediaFixtures, FIXTURES_URL_PATH } from '../fixtures/media-fixtures';
import { useBrowserAndServer, type AppPage } from './harness';

type PageWindow = {
  __import(p: string): Promise<unknown>;
  __stores: {
    useProjectStore: { getState(): { loadProject(p: unknown): void; project: { settings: Record<string, number> } } };
    useTimelineViewStore: { getState(): { play(): void; pause(): void; playbackState: string; playheadPosition: number; setPlayheadPosition(t: number): void } };
  };
  __fixtures: { makeProject(tracks: unknown[], media: unknown[]): Record<string, unknown>; makeMedia(id: string, duration: number, extra: unknown): Record<string, unknown> };
  fixtureUrl: string;
};

interface ClipSpec {
  track: string;
  type?: string;
  start: number;
  duration: number;
  muted?: boolean;
  extra?: Record<string, unknown>;
}

interface PlayResult {
  path: string | null;
  maxPlayhead: number;
  finalState: string;
  finalPlayhead: number;
  samples: number[];
  wallSeconds: number;
  errors: string[];
}

describe('preview playback', () => {
  const env = useBrowserAndServer({ chromiumArgs: ['--autoplay-policy=no-user-gesture-required'] });

  beforeAll(() => {
    ensureMediaFixtures();
  });

  async function openStage(): Promise<AppPage> {
    const page = await env.browser.newPage();
    await page.addInitScript(`window.__import = (path) => import(path); window.fixtureUrl = ${JSON.stringify(FIXTURES_URL_PATH)};`);
    await page.goto(env.server.url + '/tests/fixtures/blank.html');
    await page.evaluate(() => (window as unknown as PageWindow).__import('/tests/fixtures/preview-stage.tsx'));
    await page.waitForFunction(() => document.querySelector('[data-testid="stage-canvas"]') !== null, undefined, { timeout: 30_000 });
    return page;
  }

  /** Loads a 320x240 project of the clips (all of one media file) and plays it to its end. */
  function playToEnd(page: AppPage, file: string, type: string, clips: ClipSpec[], timeoutMs = 30_000): Promise<PlayResult> {
    return withLogs(
      page,
      page.evaluate(
        async ({ file, type, clips, timeoutMs }) => {
          const w = window as unknown as PageWindow;
          const blob = new Blob([await (await fetch(`${w.fixtureUrl}/${file}`)).arrayBuffer()], { type });
          const media = w.__fixtures.makeMedia('m', 20, { blob, type: 'video', metadata: { duration: 20, width: 320, height: 240, frameRate: 30, hasVideo: true, hasAudio: true } });
          const byTrack = new Map<string, ClipSpec[]>();
          for (const c of clips) byTrack.set(c.track, [...(byTrack.get(c.track) ?? []), c]);
          const tracks = [...byTrack].map(([id, list]) => ({
            id,
            type: list[0]!.type ?? 'video',
            clips: list.map((c, i) => ({ id: `${id}-${i}`, start: c.start, duration: c.duration, mediaId: 'm', extra: c.extra })),
          }));
          const project = w.__fixtures.makeProject(tracks, [media]) as { settings: Record<string, number>; timeline: { tracks: Array<{ id: string; muted: boolean }> } };
          project.settings = { ...project.settings, width: 320, height: 240 };
          for (const t of project.timeline.tracks) t.muted = clips.some((c) => c.track === t.id && c.muted);
          w.__stores.useProjectStore.getState().loadProject({ ...project, textClips: [], shapeClips: [], svgClips: [], stickerClips: [] });
          const { getMountedPlaybackDriver } = (await w.__import('/src/editor/preview/playback/playback-driver.ts')) as typeof import('@/editor/preview/playback/playback-driver');
          const { getMasterClock } = (await w.__import('/src/engines/audio/master-clock.ts')) as typeof import('@/engines/audio/master-clock');
          await new Promise((r) => setTimeout(r, 300));
          const view = w.__stores.useTimelineViewStore;
          view.getState().setPlayheadPosition(0);
          const started = performance.now();
          view.getState().play();
          let maxPlayhead = 0;
          const samples: number[] = [];
          await new Promise<void>((resolve) => {
            const tick = () => {
              const clock = getMasterClock();
              if (clock.isPlaying) samples.push(clock.currentTime);
              maxPlayhead = Math.max(maxPlayhead, view.getState().playheadPosition);
              if (view.getState().playbackState !== 'playing' || performance.now() - started > timeoutMs) resolve();
              else requestAnimationFrame(tick);
            };
            requestAnimationFrame(tick);
          });
          await new Promise((r) => setTimeout(r, 100));
          return {
            path: getMountedPlaybackDriver()?.path ?? null,
            maxPlayhead,
            finalState: view.getState().playbackState,
            finalPlayhead: view.getState().playheadPosition,
            samples,
            wallSeconds: (performance.now() - started) / 1000,
            errors: [],
          };
        },
        { file, type, clips, timeoutMs },
      ),
    );
  }

  /** The promise, failing with the page's last console lines. */
  function withLogs<T>(page: AppPage, running: Promise<T>): Promise<T> {
    return running.catch((error: unknown) => {
      throw new Error(`${String(error)}\n${page.logs.slice(-20).join('\n')}`);
    });
  }

  it.each([
    ['a plain WebM (VP8 + Opus)', 'playback-vp8-opus-2s.webm', 'video/webm'],
    ['an H.264 + AAC MP4', 'playback-h264-aac-2s.mp4', 'video/mp4'],
  ])('%s plays on the native path, the playhead advances, and at the end it is paused at 0', async (_name, file, type) => {
    const page = await openStage();
    const result = await playToEnd(page, file, type, [{ track: 'v', start: 0, duration: 2 }]);
    expect(result.path).toBe('native');
    expect(result.maxPlayhead).toBeGreaterThan(1);
    expect([result.finalState, result.finalPlayhead]).toEqual(['paused', 0]);
    expect(page.logs.filter((l) => l.startsWith('pageerror'))).toEqual([]);
    await page.close();
  });

  it('the same clip at speed 2 plays through the frame loop', async () => {
    const page = await openStage();
    const result = await playToEnd(page, 'playback-vp8-opus-2s.webm', 'video/webm', [{ track: 'v', start: 0, duration: 1, extra: { speed: 2, outPoint: 2 } }]);
    expect(result.path).toBe('frame-loop');
    expect(result.maxPlayhead).toBeGreaterThan(0.5);
    expect([result.finalState, result.finalPlayhead]).toEqual(['paused', 0]);
    await page.close();
  });

  it('the frame loop plays 0 to 2 s, jumps the clock to 10 s and plays on to the end', async () => {
    const page = await openStage();
    const processed = { effects: [{ id: 'e', type: 'brightness', enabled: true, params: { value: 0 } }] };
    const result = await playToEnd(page, 'playback-vp8-opus-2s.webm', 'video/webm', [
      { track: 'v', start: 0, duration: 2, extra: processed },
      { track: 'v', start: 10, duration: 2, extra: processed },
    ]);
    expect(result.path).toBe('frame-loop');
    expect(result.samples.some((t) => t > 2.2 && t < 9.9)).toBe(false);
    expect(result.samples.some((t) => t > 10.5)).toBe(true);
    expect(result.wallSeconds).toBeLessThan(8);
    expect([result.finalState, result.finalPlayhead]).toEqual(['paused', 0]);
    await page.close();
  });

  it('keeps the frame on screen within one frame of the audio clock for 20 s', async () => {
    const page = await openStage();
    // Each animation frame, once the stage has drawn: the frame it shows (read from the top band)
    // against the clock.
    await page.evaluate(() => {
      const w = window as unknown as PageWindow & { __sync: number[] };
      w.__sync = [];
      void (async () => {
        const { getMasterClock } = (await w.__import('/src/engines/audio/master-clock.ts')) as typeof import('@/engines/audio/master-clock');
        const canvas = document.querySelector('[data-testid="stage-canvas"]') as HTMLCanvasElement;
        const sample = () => {
          const clock = getMasterClock();
          if (clock.isPlaying && canvas.width === 320) {
            const row = canvas.getContext('2d')!.getImageData(0, 10, 320, 1).data;
            let lit = 0;
            for (let x = 0; x < 320; x++) if (row[x * 4]! > 128) lit += 1;
            const n = Math.round(lit / 10) - 1;
            const c = clock.currentTime;
            if (n >= 0 && n < 30 && c > 0.5) {
              const shown = Math.round(c - n / 30) + n / 30;
              w.__sync.push(c - shown);
            }
          }
          requestAnimationFrame(later);
        };
        // After every animation-frame callback of the frame, so the stage has drawn this frame.
        const later = () => setTimeout(sample, 0);
        requestAnimationFrame(later);
      })();
    });
    const result = await playToEnd(page, 'av-sync-20s.webm', 'video/webm', [{ track: 'v', start: 0, duration: 20 }], 40_000);
    const offsets = await page.evaluate(() => (window as unknown as { __sync: number[] }).__sync);
    expect(result.path).toBe('native');
    expect(result.finalState).toBe('paused');
    expect(offsets.length).toBeGreaterThan(200);
    const frame = 1 / 30;
    const worst = Math.max(...offsets.map(Math.abs));
    const deciles = [...offsets].sort((a, b) => a - b).filter((_, i, all) => i % Math.ceil(all.length / 10) === 0);
    console.log(`A/V sync: ${offsets.length} samples, worst offset ${(worst * 1000).toFixed(1)} ms, deciles ${deciles.map((d) => (d * 1000).toFixed(0)).join(' ')}`);
    console.log(`A/V sync over time: ${offsets.filter((_, i) => i % 60 === 0).map((d) => (d * 1000).toFixed(0)).join(' ')}`);
    // A frame is on screen for its whole interval: the clock runs 0 to 1 frame ahead of it.
    expect(offsets.filter((d) => d < -frame || d >= frame)).toEqual([]);
    await page.close();
  }, 90_000);
});
