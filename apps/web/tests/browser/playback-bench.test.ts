// The frame loop's benchmark, run by bench/playback.sh (skipped in the normal suites): three 1080p
// H.264 video tracks and a title on the Canvas2D path play for 10 s in three layouts, the three
// stacked as full frames (the two below hidden by the top one) and as picture in picture (all three
// drawn), and as picture in picture once more with the full-frame track under the insets graded.
// Each layout plays once unmeasured, then with its clips decoded by the page and decoded in workers
// of their own (where the engine lets them). It prints the new pictures shown per second, the share
// of the file's frames never shown (dropped), the loop's own frame rate and where a frame's time
// went (the workers' too), against decoding the same H.264 file alone (each frame drawn on a canvas)
// in the same page as the reference. The page's window (VEXMOOR_BENCH_WINDOW, `WxH`) and the stage's
// playback resolution (VEXMOOR_BENCH_RESOLUTION: auto, the default, full, half or quarter) are given
// by the caller; VEXMOOR_BENCH_DECODING ("page" or "workers") plays one of the two decodings only.
// Last it prints a row of the share of frames dropped per layout, decoded in the page as the editor
// ships, with the load average.
import os from 'node:os';
import { describe, expect, it } from 'vitest';
import { ensureMediaFixtures, FIXTURES_URL_PATH } from '../fixtures/media-fixtures';
import { ENGINE, useBrowserAndServer } from './harness';

const PLAY_SECONDS = 10;
/** The stage area's size in CSS pixels (`WxH`), the editor's where given; the whole page by default. */
const STAGE_AREA = process.env.VEXMOOR_BENCH_STAGE ?? '';
/** The page's window in CSS pixels (`WxH`); the harness's own size when not given. */
const WINDOW = process.env.VEXMOOR_BENCH_WINDOW ?? '';
const RESOLUTION = process.env.VEXMOOR_BENCH_RESOLUTION || 'auto';
const DECODINGS = (['the page', 'workers'] as const).filter((d) => !process.env.VEXMOOR_BENCH_DECODING || d === (process.env.VEXMOOR_BENCH_DECODING === 'workers' ? 'workers' : 'the page'));
const WARM_UP_SECONDS = 3;
const FILE_FPS = 30;

const PIP = [{ scale: { x: 0.4, y: 0.4 }, position: { x: -500, y: -280 } }, { scale: { x: 0.4, y: 0.4 }, position: { x: 500, y: 280 } }, {}];
const LAYOUTS = {
  'stacked full frames': [{}, {}, {}],
  'picture in picture': PIP,
  // The full-frame track under the two insets graded (wheels, curves, white balance).
  'picture in picture, graded bottom track': PIP,
};
const GRADED_LAYOUT = 'picture in picture, graded bottom track';
const GRADING = {
  colorWheels: { shadows: { r: 0.04, g: 0, b: 0.06 }, midtones: { r: 0, g: 0.02, b: -0.02 }, highlights: { r: 0.03, g: 0, b: -0.03 }, shadowsLift: 0.02, midtonesGamma: 1.1, highlightsGain: 0.95 },
  curves: { rgb: [{ x: 0.25, y: 0.2 }, { x: 0.75, y: 0.82 }], red: [], green: [], blue: [] },
  temperature: 15,
  tint: -5,
};

describe.skipIf(!process.env.VEXMOOR_PLAYBACK_BENCH)('playback benchmark', () => {
  const env = useBrowserAndServer({ chromiumArgs: ['--autoplay-policy=no-user-gesture-required'] });

  it('frame loop: 3 video tracks + a title at 1080p on Canvas2D', async () => {
    ensureMediaFixtures(true);
    const page = await env.browser.newPage();
    let windowSize = 'default';
    if (WINDOW) {
      const [width, height] = WINDOW.split('x').map(Number);
      const got = await page.setViewportSize({ width: width!, height: height! });
      windowSize = `${got.width}×${got.height}`;
    }
    await page.addInitScript(`window.__import = (path) => import(path); window.fixtureUrl = ${JSON.stringify(FIXTURES_URL_PATH)};`);
    await page.goto(env.server.url + '/tests/fixtures/blank.html');
    await page.evaluate(() => (window as unknown as { __import(p: string): Promise<unknown> }).__import('/tests/fixtures/preview-stage.tsx'));
    await page.waitForFunction(() => document.querySelector('[data-testid="stage-canvas"]') !== null, undefined, { timeout: 60_000 });
    if (STAGE_AREA) {
      await page.evaluate((area) => {
        const [width, height] = area.split('x');
        const host = document.querySelector('[data-testid="stage-panel"]')!.parentElement!;
        host.style.cssText = `width: ${width}px; height: ${height}px`;
      }, STAGE_AREA);
    }
    const result = await page.evaluate(
      async ({ seconds, warmUp, fileFps, layouts, graded, grading, resolution, decodings }) => {
        type W = {
          __import(p: string): Promise<unknown>;
          fixtureUrl: string;
          __stores: { useProjectStore: { getState(): { loadProject(p: unknown): void } }; useTimelineViewStore: { getState(): { play(): void; pause(): void; setPlayheadPosition(t: number): void } } };
          __fixtures: { makeProject(t: unknown[], m: unknown[]): Record<string, unknown>; makeMedia(id: string, d: number, e: unknown): Record<string, unknown> };
        };
        const w = window as unknown as W;
        const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms));
        // What playback complains of meanwhile, printed with the figures.
        const complaints: string[] = [];
        for (const level of ['warn', 'error'] as const) {
          const original = console[level].bind(console);
          console[level] = (...args: unknown[]) => {
            if (complaints.length < 20) complaints.push(args.map((a) => (a instanceof Error ? a.message : String(a))).join(' '));
            original(...args);
          };
        }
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

        const { getMountedPlaybackDriver } = (await w.__import('/src/editor/preview/playback/playback-driver.ts')) as typeof import('@/editor/preview/playback/playback-driver');
        const { workerSampleStats, workerDecoding } = (await w.__import('/src/engines/media/worker-samples.ts')) as typeof import('@/engines/media/worker-samples');
        const { getMasterClock } = (await w.__import('/src/engines/audio/master-clock.ts')) as typeof import('@/engines/audio/master-clock');
        const { useSettingsStore } = (await w.__import('/src/services/settings/settings-store.ts')) as typeof import('@/services/settings/settings-store');
        useSettingsStore.getState().setPlaybackResolution(resolution as 'auto' | 'full' | 'half' | 'quarter');
        const media = w.__fixtures.makeMedia('m', 60, { blob, metadata: { duration: 60, width: 1920, height: 1080, frameRate: 30, hasVideo: true, hasAudio: true } });
        const full = { position: { x: 0, y: 0 }, scale: { x: 1, y: 1 }, rotation: 0, anchor: { x: 0.5, y: 0.5 }, opacity: 1 };
        const title = { position: { x: 0.5, y: 0.2 }, scale: { x: 1, y: 1 }, rotation: 0, anchor: { x: 0.5, y: 0.5 }, opacity: 1 };
        const runs: Record<string, { layout: string; decoding: string; stage: string; badge: string; clockRate: number; path: string | null; fps: number; pictures: number; dropped: number; late: number; frames: number; turn: Record<string, number>; decoders: number; inWorkers: number; worker: { runs: number; samples: number; decodeMs: number; convertMs: number } }> = {};
        // Each layout plays three times: unmeasured first (the first play of a layout pays for what it
        // sets up: file reads, decoders, the grading's shaders), then with its clips decoded by the
        // page itself as before, the reference in the same run, and in workers of their own (where
        // the engine lets them).
        for (const [name, transforms] of Object.entries(layouts)) {
          for (const decoding of ['warm-up', ...decodings] as const) {
            // The unmeasured play decodes as the measured ones that follow it begin.
            workerDecoding.enabled = decoding === 'warm-up' ? decodings[0] === 'workers' : decoding === 'workers';
            const project = w.__fixtures.makeProject(
              [
                { id: 'text', type: 'text' },
                ...transforms.map((transform, i) => ({
                  id: `v${i}`,
                  type: 'video',
                  clips: [{ id: `c${i}`, start: 0, duration: 50, mediaId: 'm', inPoint: i * 5, extra: { outPoint: i * 5 + 50, transform: { ...full, ...transform }, ...(name === graded && i === transforms.length - 1 ? { colorGrading: grading } : {}) } }],
                })),
              ],
              [media],
            );
            w.__stores.useProjectStore.getState().loadProject({
              ...project,
              textClips: [{ id: 't', trackId: 'text', startTime: 0, duration: 50, text: 'TITLE', keyframes: [], transform: title, style: { fontFamily: 'sans-serif', fontSize: 120, fontWeight: 700, color: '#ffffff', lineHeight: 1.2, textAlign: 'center' } }],
              shapeClips: [],
              svgClips: [],
              stickerClips: [],
            });
            await sleep(500);
            const opened = { opened: 0, workerDecoders: 0, ...getMountedPlaybackDriver()?.frameLoop.stats };
            const view = w.__stores.useTimelineViewStore.getState();
            view.setPlayheadPosition(0);
            view.play();
            const driver = getMountedPlaybackDriver()!;
            while (!getMasterClock().isPlaying) await sleep(20);
            // One second to settle, then the measured stretch.
            await sleep(1000);
            const before = { ...driver.frameLoop.stats, clock: getMasterClock().currentTime, wall: performance.now(), worker: { ...workerSampleStats } };
            await sleep((decoding === 'warm-up' ? warmUp : seconds) * 1000);
            const after = { ...driver.frameLoop.stats, clock: getMasterClock().currentTime, wall: performance.now(), worker: { ...workerSampleStats } };
            const stageCanvas = document.querySelector('[data-testid="stage-canvas"]') as HTMLCanvasElement;
            const stage = `${stageCanvas.width}×${stageCanvas.height}`;
            const badge = document.querySelector('[data-testid="resolution-badge"]')?.textContent ?? '?';
            const workerSamples = Math.max(1, after.worker.samples - before.worker.samples);
            w.__stores.useTimelineViewStore.getState().pause();
            await sleep(300);
            // Seconds of playback at rate 1: the page's time, as the clock can jump (it moved back
            // in some runs); how far the clock itself moved is printed beside.
            const timeline = (after.wall - before.wall) / 1000;
            const clockRate = (after.clock - before.clock) / timeline;
            const pictures = after.pictures - before.pictures;
            const expected = timeline * fileFps;
            if (decoding === 'warm-up') continue;
            runs[`${name}, decoded in ${decoding}`] = {
              layout: name,
              decoding,
              stage,
              badge,
              clockRate,
              path: driver.path,
              fps: (after.frames - before.frames) / timeline,
              pictures: pictures / timeline,
              dropped: Math.max(0, expected - pictures) / expected,
              late: after.late - before.late,
              frames: after.frames - before.frames,
              // Where a turn's time went, milliseconds per frame: waiting on the decoders, making
              // pictures drawable (conversion), the whole composition, and the copy onto the stage.
              // The decoders this run opened, and how many of them decode in a worker of their own.
              decoders: after.opened - opened.opened,
              inWorkers: after.workerDecoders - opened.workerDecoders,
              // In the workers, per sample they sent: waiting on the decoder, converting the picture.
              worker: { runs: after.worker.runs - before.worker.runs, samples: (after.worker.samples - before.worker.samples) / timeline, decodeMs: (after.worker.decodeMs - before.worker.decodeMs) / workerSamples, convertMs: (after.worker.convertMs - before.worker.convertMs) / workerSamples },
              turn: Object.fromEntries((['waitMs', 'pictureMs', 'composeMs', 'presentMs', 'turnMs', 'startDelayMs'] as const).map((k) => [k, (after[k] - before[k]) / Math.max(1, after.frames - before.frames)])),
            };
          }
        }
        workerDecoding.enabled = false;
        return { runs, decodeFps, complaints };
      },
      { seconds: PLAY_SECONDS, warmUp: WARM_UP_SECONDS, fileFps: FILE_FPS, layouts: LAYOUTS, graded: GRADED_LAYOUT, grading: GRADING, resolution: RESOLUTION, decodings: DECODINGS },
    );
    for (const [name, run] of Object.entries(result.runs)) {
      console.log(
        `[${ENGINE}] frame loop, 3 × 1080p H.264 + title, Canvas2D, ${name}, window ${windowSize}, resolution ${RESOLUTION} (badge "${run.badge}"), composed at ${run.stage}: ${run.pictures.toFixed(1)} new pictures/s sustained, ` +
          `${(run.dropped * 100).toFixed(1)} % of the file's frames dropped; loop ${run.fps.toFixed(1)} fps (${run.frames} frames, ${run.late} over their interval); clock ${run.clockRate.toFixed(2)} s per s; ` +
          `${run.inWorkers} of ${run.decoders} decoders in workers` +
          (run.inWorkers > 0 ? ` (${run.worker.samples.toFixed(1)} samples/s sent, ${run.worker.runs} runs started; per sample: decoder ${run.worker.decodeMs.toFixed(1)} ms, conversion ${run.worker.convertMs.toFixed(1)} ms)` : '') +
          `; per frame: whole turn ${run.turn.turnMs!.toFixed(1)} ms, waiting on decoders ${run.turn.waitMs!.toFixed(1)} ms, pictures ${run.turn.pictureMs!.toFixed(1)} ms, composition ${run.turn.composeMs!.toFixed(1)} ms, stage ${run.turn.presentMs!.toFixed(1)} ms, started late by ${run.turn.startDelayMs!.toFixed(1)} ms; ` +
          `H.264 decoding alone ${result.decodeFps.toFixed(0)} fps; pictures / decode-alone = ${(run.pictures / result.decodeFps).toFixed(3)}; load average ${os.loadavg().map((v) => v.toFixed(2)).join(' ')}`,
      );
      expect(run.path).toBe('frame-loop');
    }
    // The row of the table: dropped frames per layout, decoded in the page (as the editor ships).
    const inPage = Object.values(result.runs).filter((run) => run.decoding === 'the page');
    if (inPage.length > 0) {
      const cell = (layout: string) => {
        const run = inPage.find((r) => r.layout === layout);
        return run ? `${(run.dropped * 100).toFixed(1)} % (${run.badge}, ${run.stage})` : '-';
      };
      console.log('[bench:playback] | engine | window | resolution | stacked | picture-in-picture | PiP graded | load |');
      console.log(`[bench:playback] | ${ENGINE} | ${windowSize} | ${RESOLUTION} | ${Object.keys(LAYOUTS).map(cell).join(' | ')} | ${os.loadavg()[0]!.toFixed(1)} |`);
    }
    for (const line of result.complaints) console.log(`[${ENGINE}] page said: ${line}`);
    await page.close();
  }, 300_000);
});
