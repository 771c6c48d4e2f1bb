// Seeking the paused preview, in a real web view: a 60 s 1080p H.264 clip with a key frame every
// 2 s and each frame's number burnt into its top rows as sixteen black or white blocks. A drag of the
// playhead onwards at 10 Hz shows pictures in order, each exact picture the frame of the time it was
// drawn for, the key frame pictures shown first the key frame before that time, and it ends on the
// last time's frame. With VEXMOOR_SEEK_BENCH=1 it also times 50 random seeks (bench/seek.sh).
import os from 'node:os';
import { beforeAll, describe, expect, it } from 'vitest';
import { ensureMediaFixtures, FIXTURES_URL_PATH, makeFixture } from '../fixtures/media-fixtures';
import { useBrowserAndServer, type AppPage } from './harness';
import type { StagePageWindow } from '../fixtures/preview-stage';

const FRAME = { width: 1920, height: 1080 };
const RATE = 30;
const GOP = 60;
const FIXTURE = 'frame-numbers-60s-1080p.mp4';
const ENGINE = process.env.VEXMOOR_ENGINE === 'shell' ? 'shell' : 'chromium';

/** One picture the stage showed: which kind, the time it was drawn for, the frame number it shows and when. */
interface Shown {
  kind: 'key' | 'exact';
  time: number;
  frame: number;
  at: number;
}

type SeekWindow = StagePageWindow & { __shown: Shown[] };

const frameAt = (time: number) => Math.floor(time * RATE + 1e-6);

describe('paused seeks', () => {
  const env = useBrowserAndServer({});

  beforeAll(() => {
    ensureMediaFixtures();
    makeFixture(FIXTURE, [
      '-f', 'lavfi', '-i', `testsrc2=size=${FRAME.width}x${FRAME.height}:rate=${RATE}:duration=60`,
      // The band is worked out one pixel a bit and scaled up to its blocks: the same picture as working
      // out each of its pixels, in a small part of the time.
      '-f', 'lavfi', '-i', `color=black:size=16x1:rate=${RATE}:duration=60,format=gray,geq=lum='255*mod(floor(N/pow(2\\,X))\\,2)',scale=${FRAME.width}:120:flags=neighbor`,
      '-filter_complex', '[0][1]overlay=0:0:shortest=1,format=yuv420p',
      '-c:v', 'libx264', '-preset', 'veryfast', '-crf', '28', '-g', String(GOP), '-keyint_min', String(GOP), '-sc_threshold', '0', '-an', '-movflags', '+faststart', '-f', 'mp4',
    ]);
  }, 600_000);

  /** The stage with the clip, paused, every picture it shows recorded in `__shown`. */
  async function openStage(): Promise<AppPage> {
    const page = await env.browser.newPage();
    await page.setViewportSize({ width: 1280, height: 800 });
    await page.addInitScript(`window.__import = (path) => import(path); window.fixtureUrl = ${JSON.stringify(FIXTURES_URL_PATH)};`);
    await page.goto(env.server.url + '/tests/fixtures/blank.html');
    await page.evaluate(() => (window as unknown as StagePageWindow).__import('/tests/fixtures/preview-stage.tsx'));
    await page.waitForFunction(() => document.querySelector('[data-testid="stage-canvas"]') !== null, undefined, { timeout: 60_000 });
    await page.evaluate(
      async ({ frame, fixture }) => {
        const w = window as unknown as SeekWindow;
        const blob = new Blob([await (await fetch(`${w.fixtureUrl}/${fixture}`)).arrayBuffer()], { type: 'video/mp4' });
        const media = w.__fixtures.makeMedia('m', 60, { blob, type: 'video', metadata: { duration: 60, width: frame.width, height: frame.height, frameRate: 30, hasVideo: true, hasAudio: false } });
        const project = w.__fixtures.makeProject([{ id: 'v', type: 'video', clips: [{ id: 'c', start: 0, duration: 60, mediaId: 'm' }] }], [media]) as { settings: Record<string, number> };
        project.settings = { ...project.settings, ...frame };
        w.__shown = [];
        const canvas = document.querySelector('[data-testid="stage-canvas"]') as HTMLCanvasElement;
        // Each stamp is set right after its picture is drawn: the picture is read at once.
        new MutationObserver((records) => {
          for (const record of records) {
            const kind = record.attributeName === 'data-still-key' ? 'key' : 'exact';
            const stamp = canvas.getAttribute(record.attributeName!) ?? '';
            const ctx = canvas.getContext('2d')!;
            const y = Math.round((60 / 1080) * canvas.height);
            let n = 0;
            for (let bit = 0; bit < 16; bit++) {
              const x = Math.round(((bit + 0.5) / 16) * canvas.width);
              if (ctx.getImageData(x, y, 1, 1).data[1]! > 128) n |= 1 << bit;
            }
            w.__shown.push({ kind, time: Number(stamp.split('@')[1]), frame: n, at: performance.now() });
          }
        }).observe(canvas, { attributes: true, attributeFilter: ['data-still-frame', 'data-still-key'] });
        w.__stores.useProjectStore.getState().loadProject({ ...project, textClips: [], shapeClips: [], svgClips: [], stickerClips: [] });
      },
      { frame: FRAME, fixture: FIXTURE },
    );
    await page.waitForFunction(
      (frame) => {
        const canvas = document.querySelector('[data-testid="stage-canvas"]') as HTMLCanvasElement;
        return canvas.width === frame.width && canvas.height === frame.height && (window as unknown as SeekWindow).__shown.some((s) => s.kind === 'exact');
      },
      FRAME,
      { timeout: 120_000 },
    );
    return page;
  }

  it('a drag onwards at 10 Hz shows its pictures in order, each the frame of its time, and ends on the last', async () => {
    const page = await openStage();
    // From 10 s on, five frames a step (every step but the first past the key frame lands in its group).
    const times = Array.from({ length: 30 }, (_, i) => (300 + 5 * i + 0.5) / RATE);
    const start = await page.evaluate(async (times) => {
      const w = window as unknown as SeekWindow;
      const view = w.__stores.useTimelineViewStore.getState();
      w.__shown.length = 0;
      const began = performance.now();
      // The pointer's pace: a move every 100 ms.
      for (const time of times) {
        view.setPlayheadPosition(time);
        await new Promise((r) => setTimeout(r, 100));
      }
      return began;
    }, times);
    const last = times.at(-1)!;
    await page.waitForFunction((last) => (window as unknown as SeekWindow).__shown.some((s) => s.kind === 'exact' && s.time === last), last, { timeout: 120_000 });
    const shown = await page.evaluate(() => (window as unknown as SeekWindow).__shown);
    for (const s of shown) {
      if (s.kind === 'exact') expect(s.frame, `the exact picture for ${s.time}`).toBe(frameAt(s.time));
      else expect(s.frame, `the key picture for ${s.time}`).toBe(Math.floor(frameAt(s.time) / GOP) * GOP);
      expect(times, 'a picture of a time the drag passed').toContain(s.time);
    }
    // In order: no picture steps back during a drag onwards, and the last one is the drag's end.
    const frames = shown.map((s) => s.frame);
    expect(frames).toEqual([...frames].sort((a, b) => a - b));
    expect(shown.at(-1)).toMatchObject({ kind: 'exact', frame: frameAt(last) });
    // The rate depends on the machine: told, judged by the benchmark.
    const distinct = new Set(frames).size;
    const seconds = (shown.at(-1)!.at - start) / 1000;
    console.log(`[paused-seek] ${ENGINE}: drag at 10 Hz over ${times.length} steps showed ${distinct} distinct pictures in ${seconds.toFixed(2)} s (${(distinct / seconds).toFixed(1)} a second); load average ${os.loadavg()[0]!.toFixed(1)}`);
  }, 300_000);

  it.runIf(process.env.VEXMOOR_SEEK_BENCH === '1')('times 50 random seeks: the first picture and the exact frame', async () => {
    const page = await openStage();
    const times = await page.evaluate(async ({ rate }) => {
      const w = window as unknown as SeekWindow;
      const view = w.__stores.useTimelineViewStore.getState();
      let seed = 12345;
      const random = () => ((seed = (seed * 1103515245 + 12345) % 2147483648) / 2147483648);
      const results: Array<{ first: number; exact: number; keyFirst: boolean; right: boolean }> = [];
      for (let i = 0; i < 50; i++) {
        const frame = Math.floor(random() * 59 * rate);
        const time = (frame + 0.5) / rate;
        const from = w.__shown.length;
        const began = performance.now();
        view.setPlayheadPosition(time);
        // Waits on the exact picture of that time, however long it takes.
        while (!w.__shown.slice(from).some((s) => s.kind === 'exact' && s.time === time)) await new Promise((r) => requestAnimationFrame(r));
        const mine = w.__shown.slice(from).filter((s) => s.time === time);
        const exact = mine.find((s) => s.kind === 'exact')!;
        results.push({ first: mine[0]!.at - began, exact: exact.at - began, keyFirst: mine[0]!.kind === 'key', right: exact.frame === frame });
      }
      return results;
    }, { rate: RATE });
    expect(times.every((t) => t.right), 'every exact picture is the frame sought').toBe(true);
    const stats = (values: number[]) => {
      const sorted = [...values].sort((a, b) => a - b);
      return `median ${sorted[Math.floor(sorted.length / 2)]!.toFixed(0)} ms, p95 ${sorted[Math.ceil(sorted.length * 0.95) - 1]!.toFixed(0)} ms`;
    };
    console.log(
      `[bench:seek] ${ENGINE}: 50 random paused seeks in a 60 s 1080p H.264 clip (key frame every 2 s): first picture ${stats(times.map((t) => t.first))}; ` +
        `exact frame ${stats(times.map((t) => t.exact))}; key frame shown first in ${times.filter((t) => t.keyFirst).length}; load average ${os.loadavg().map((v) => v.toFixed(2)).join(' ')}`,
    );
  }, 600_000);
});
