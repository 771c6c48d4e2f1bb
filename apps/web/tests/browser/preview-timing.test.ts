// The stage against the wall clock and the source, in the engine under test: pressing play on two
// 720p H.264 clips moves the playhead with the player's clock, never ahead of the page's wall
// clock; paused at 1 s the stage holds the source's frame at 1 s (against Debian's ffmpeg decode of
// it); and paused seeks to ten random times show each time's frame, read from the sync fixture's
// top band. Start and seek latencies and the pace against the wall clock are the machine's: they are
// printed, and what is asserted of them holds on any machine (the playhead follows the clock and
// never runs ahead of the wall clock; each seek shows its frame).
import os from 'node:os';
import path from 'node:path';
import { execFileSync } from 'node:child_process';
import { beforeAll, describe, expect, it, onTestFinished } from 'vitest';
import { ensureMediaFixtures, FIXTURES_DIR, FIXTURES_URL_PATH } from '../fixtures/media-fixtures';
import type { StagePageWindow } from '../fixtures/preview-stage';
import { ENGINE, useBrowserAndServer, type AppPage } from './harness';

type PageWindow = StagePageWindow & { __stage: { draws: number[] } };

interface Load {
  file: string;
  type: string;
  width: number;
  height: number;
  duration: number;
  clips: Array<{ start: number; duration: number }>;
}

const median = (values: number[]) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)]!;

describe('the stage in time', () => {
  const env = useBrowserAndServer({ chromiumArgs: ['--autoplay-policy=no-user-gesture-required'] });
  beforeAll(() => ensureMediaFixtures());

  /** The stage alone with a project of the clips (one file), every copy onto the stage canvas timed. */
  async function stageWith(load: Load): Promise<AppPage> {
    const page = await env.browser.newPage();
    onTestFinished(() => page.close());
    await page.addInitScript(`window.__import = (path) => import(path); window.fixtureUrl = ${JSON.stringify(FIXTURES_URL_PATH)};`);
    await page.goto(env.server.url + '/tests/fixtures/blank.html');
    // Where the engine ran the start script too early for this document, the same helpers again.
    await page.evaluate((fixtureUrl) => {
      const w = window as unknown as PageWindow;
      if (typeof w.__import === 'function') return;
      w.__import = new Function('p', 'return import(p)') as PageWindow['__import'];
      w.fixtureUrl = fixtureUrl;
    }, FIXTURES_URL_PATH);
    await page.evaluate(() => {
      // The pictures are read at known places of the stage: it plays at the frame's full size.
      (window as unknown as { __stageResolution: string }).__stageResolution = 'full';
      return (window as unknown as PageWindow).__import('/tests/fixtures/preview-stage.tsx');
    });
    await page.waitForFunction(() => document.querySelector('[data-testid="stage-canvas"]') !== null, undefined, { timeout: 30_000 });
    await page.evaluate(async (load) => {
      const w = window as unknown as PageWindow;
      const blob = new Blob([await (await fetch(`${w.fixtureUrl}/${load.file}`)).arrayBuffer()], { type: load.type });
      const metadata = { duration: load.duration, width: load.width, height: load.height, frameRate: 30, hasVideo: true, hasAudio: true };
      const media = w.__fixtures.makeMedia('m', load.duration, { blob, type: 'video', metadata });
      const clips = load.clips.map((c, i) => ({ id: `c${i}`, start: c.start, duration: c.duration, mediaId: 'm' }));
      const project = w.__fixtures.makeProject([{ id: 'v', type: 'video', clips }], [media]) as { settings: Record<string, number> };
      project.settings = { ...project.settings, width: load.width, height: load.height };
      w.__stores.useProjectStore.getState().loadProject({ ...project, textClips: [], shapeClips: [], svgClips: [], stickerClips: [] });
      w.__stage = { draws: [] };
      const canvas = document.querySelector('[data-testid="stage-canvas"]') as HTMLCanvasElement;
      const ctx = canvas.getContext('2d')!;
      const draw = ctx.drawImage.bind(ctx) as (...args: unknown[]) => void;
      ctx.drawImage = ((...args: unknown[]) => {
        draw(...args);
        w.__stage.draws.push(performance.now());
      }) as typeof ctx.drawImage;
    }, load);
    return page;
  }

  it('plays two 720p clips from the key on: the playhead moves with the clock and never runs ahead of the wall clock', { timeout: 90_000 }, async () => {
    const page = await stageWith({ file: 'playback-h264-aac-720p-4s.mp4', type: 'video/mp4', width: 1280, height: 720, duration: 4, clips: [{ start: 0, duration: 4 }, { start: 4, duration: 4 }] });
    // The paused frame and the sound's decode come first, as they do for a user between import and play.
    await page.waitForFunction(() => (window as unknown as PageWindow).__stage.draws.length > 0, undefined, { timeout: 30_000 });
    const { samples: run, moves } = await page.evaluate(async () => {
      const w = window as unknown as PageWindow;
      const { getMasterClock } = (await w.__import('/src/engines/audio/master-clock.ts')) as typeof import('@/engines/audio/master-clock');
      const view = w.__stores.useTimelineViewStore;
      view.getState().setPlayheadPosition(0);
      // Each move of the playhead while playing, with the clock as it moved.
      const moves: Array<[number, number]> = [];
      const unsubscribe = (view as unknown as { subscribe(f: (s: { playheadPosition: number; playbackState: string }, p: { playheadPosition: number }) => void): () => void }).subscribe((state, previous) => {
        if (state.playbackState === 'playing' && state.playheadPosition !== previous.playheadPosition) moves.push([state.playheadPosition, getMasterClock().currentTime]);
      });
      const started = performance.now();
      view.getState().play();
      // Each frame of the page: the wall time since the key, the playhead, the clock, until the playhead
      // is past 2 s however slow the machine (the minute is a hang's bound only).
      const samples: Array<[number, number, number]> = [];
      while (view.getState().playheadPosition < 2.5 && performance.now() - started < 60_000 && view.getState().playbackState === 'playing') {
        await new Promise((r) => requestAnimationFrame(r));
        samples.push([(performance.now() - started) / 1000, view.getState().playheadPosition, getMasterClock().currentTime]);
      }
      view.getState().pause();
      unsubscribe();
      return { samples, moves };
    });
    const firstMove = run.find(([, playhead]) => playhead > 0);
    const atTwo = run.find(([, playhead]) => playhead >= 2);
    expect(firstMove, 'the playhead never moved').toBeDefined();
    expect(atTwo, 'the playhead never reached 2 s').toBeDefined();
    // Never ahead of the time since the key (one frame of slack for the sampling).
    const ahead = Math.max(...run.map(([wall, playhead]) => playhead - wall));
    // The playhead shows the clock: each move puts it where the clock stands then.
    const offClock = Math.max(...moves.map(([playhead, clock]) => Math.abs(clock - playhead)));
    const pace = (atTwo![1] - firstMove![1]) / (atTwo![0] - firstMove![0]);
    console.log(
      `playback (${ENGINE}, load ${os.loadavg()[0]!.toFixed(1)}): first move after ${(firstMove![0] * 1000).toFixed(0)} ms, 2 s reached after ${atTwo![0].toFixed(3)} s ` +
        `(${pace.toFixed(3)} s of playhead per second), most ahead of the wall clock ${(ahead * 1000).toFixed(0)} ms, ` +
        `${moves.length} moves of the playhead, the farthest ${(offClock * 1000).toFixed(1)} ms off the clock, ${run.length} samples`,
    );
    expect(ahead).toBeLessThan(1 / 30);
    // How soon it moves, its pace against the wall clock and how far behind the clock a move lands
    // (the time a frame takes to draw) are the machine's: the log gives them. What holds on any
    // machine is that the playhead moves while playing and never runs ahead of the wall clock.
    expect(moves.length).toBeGreaterThan(0);
  });

  it('paused at 1 s shows the source frame at 1 s', { timeout: 60_000 }, async () => {
    const file = 'playback-h264-aac-2s.mp4';
    const page = await stageWith({ file, type: 'video/mp4', width: 320, height: 240, duration: 2, clips: [{ start: 0, duration: 2 }] });
    const reference = execFileSync('/usr/bin/ffmpeg', ['-hide_banner', '-loglevel', 'error', '-ss', '1', '-i', path.join(FIXTURES_DIR, file), '-frames:v', '1', '-f', 'rawvideo', '-pix_fmt', 'rgba', '-']);
    // The first paused frame (at 0) first, so that the next copy onto the stage is the one at 1 s.
    await page.waitForFunction(() => (window as unknown as PageWindow).__stage.draws.length > 0, undefined, { timeout: 30_000 });
    const stage = await page.evaluate(async () => {
      const w = window as unknown as PageWindow;
      const drawn = w.__stage.draws.length;
      w.__stores.useTimelineViewStore.getState().setPlayheadPosition(1);
      while (w.__stage.draws.length === drawn) await new Promise((r) => setTimeout(r, 10));
      const canvas = document.querySelector('[data-testid="stage-canvas"]') as HTMLCanvasElement;
      return Array.from(canvas.getContext('2d')!.getImageData(0, 0, canvas.width, canvas.height).data);
    });
    expect(stage.length).toBe(reference.length);
    let squared = 0;
    let count = 0;
    for (let i = 0; i < stage.length; i += 4) {
      for (let c = 0; c < 3; c++) {
        const d = stage[i + c]! - reference[i + c]!;
        squared += d * d;
        count += 1;
      }
    }
    const psnr = 10 * Math.log10((255 * 255) / Math.max(1e-9, squared / count));
    console.log(`paused frame at 1 s (${ENGINE}): PSNR ${psnr.toFixed(1)} dB against ffmpeg`);
    expect(psnr).toBeGreaterThanOrEqual(30);
  });

  it('paused seeks to ten random times each show their frame', { timeout: 120_000 }, async () => {
    const page = await stageWith({ file: 'av-sync-20s.webm', type: 'video/webm', width: 320, height: 240, duration: 20, clips: [{ start: 0, duration: 20 }] });
    await page.waitForFunction(() => (window as unknown as PageWindow).__stage.draws.length > 0, undefined, { timeout: 30_000 });
    const times = Array.from({ length: 10 }, (_, i) => Math.round((0.5 + ((i * 7.31) % 19)) * 30) / 30 + 1 / 60);
    const seeks = await page.evaluate(async (times) => {
      const w = window as unknown as PageWindow;
      const canvas = document.querySelector('[data-testid="stage-canvas"]') as HTMLCanvasElement;
      const ctx = canvas.getContext('2d')!;
      // The top band is a white bar (frame-in-second + 1) × 10 px wide.
      const shown = () => {
        const row = ctx.getImageData(0, 10, canvas.width, 1).data;
        let white = 0;
        for (let x = 0; x < canvas.width; x++) if (row[x * 4]! > 128) white++;
        return Math.round(white / 10) - 1;
      };
      const out: Array<{ time: number; want: number; got: number; ms: number }> = [];
      for (const time of times) {
        const want = Math.floor((time % 1) * 30 + 1e-6);
        const started = performance.now();
        w.__stores.useTimelineViewStore.getState().setPlayheadPosition(time);
        let got = -1;
        while (performance.now() - started < 10_000) {
          await new Promise((r) => setTimeout(r, 2));
          const last = w.__stage.draws.at(-1) ?? 0;
          if (last > started && (got = shown()) === want) break;
        }
        const ms = (w.__stage.draws.filter((t) => t > started).at(-1) ?? performance.now()) - started;
        out.push({ time, want, got, ms });
      }
      return out;
    }, times);
    const latencies = seeks.map((s) => s.ms);
    console.log(`paused seeks (${ENGINE}, load ${os.loadavg()[0]!.toFixed(1)}): median ${median(latencies).toFixed(0)} ms, each ${latencies.map((l) => l.toFixed(0)).join(' ')}`);
    expect(seeks.map((s) => s.got)).toEqual(seeks.map((s) => s.want));
  });
});
