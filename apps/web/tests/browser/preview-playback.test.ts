// Playback in the preview stage, with sound, in a real web view: a plain WebM and an H.264 + AAC
// MP4 play on the native path and end paused at 0; speed 2 plays through the frame loop; the frame
// loop jumps over an empty stretch and opens the next clip's decoder ahead of its cut; and the picture stays within half a frame of the audio clock
// (the median draw) for 20 s of a fixture whose top band tells which frame is on screen. Chromium runs with the autoplay
// policy off so the audio context starts without a gesture. One page (in the shell one shell process)
// serves every case, each case in a fresh document of it: no case depends on another's state, and a
// shell start per case only added its start-up.
import os from 'node:os';
import { beforeAll, describe, expect, it } from 'vitest';
import { ensureMediaFixtures, FIXTURES_URL_PATH } from '../fixtures/media-fixtures';
import { ENGINE, useBrowserAndServer, type AppPage } from './harness';
import { reusedPage } from './reused-page';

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
  /** How often the stage's pixels changed while the clock ran, and of those while the native path played. */
  pictureChanges: number;
  nativePictureChanges: number;
  /** How many clips' decoders the frame loop opened ahead of their cuts, and the clock when it last did, as it recorded it (null: never). */
  prerolled: number;
  prerolledAt: number | null;
  wallSeconds: number;
  errors: string[];
}

describe('preview playback', () => {
  const env = useBrowserAndServer({ chromiumArgs: ['--autoplay-policy=no-user-gesture-required'] });

  beforeAll(() => {
    ensureMediaFixtures();
  });

  // One page serves every case (see reused-page.ts): each case loads the stage into a fresh document
  // of it. The profile the cases share holds one setting the stage reads, the playback resolution,
  // which every case sets alike.
  const stagePage = reusedPage(async () => {
    const page = await env.browser.newPage();
    await page.addInitScript(`window.__import = (path) => import(path); window.fixtureUrl = ${JSON.stringify(FIXTURES_URL_PATH)};`);
    return page;
  });

  async function openStage(): Promise<AppPage> {
    const page = await stagePage();
    await page.goto(env.server.url + '/tests/fixtures/blank.html');
    await page.evaluate(() => {
      // The pictures are read at known places of the stage: it plays at the frame's full size.
      (window as unknown as { __stageResolution: string }).__stageResolution = 'full';
      return (window as unknown as PageWindow).__import('/tests/fixtures/preview-stage.tsx');
    });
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
          // The stage plays through the driver it mounted for the loaded project.
          for (const end = performance.now() + 30_000; getMountedPlaybackDriver() === null; await new Promise((r) => setTimeout(r, 20)))
            if (performance.now() > end) throw new Error('no playback driver mounted within 30 s');
          // The stage takes the loaded project at its next render.
          await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
          const view = w.__stores.useTimelineViewStore;
          view.getState().setPlayheadPosition(0);
          const started = performance.now();
          view.getState().play();
          let maxPlayhead = 0;
          const samples: number[] = [];
          const stage = document.querySelector('[data-testid="stage-canvas"]') as HTMLCanvasElement;
          let lastPicture = -1;
          let pictureChanges = 0;
          let nativePictureChanges = 0;
          await new Promise<void>((resolve) => {
            const tick = () => {
              const clock = getMasterClock();
              if (clock.isPlaying) {
                samples.push(clock.currentTime);
                const pixels = stage.getContext('2d')!.getImageData(0, 0, stage.width, stage.height).data;
                let sum = 0;
                for (let i = 0; i < pixels.length; i += 4) sum = (sum * 31 + pixels[i]! + pixels[i + 1]! * 7 + pixels[i + 2]! * 13) | 0;
                if (lastPicture !== -1 && sum !== lastPicture) {
                  pictureChanges += 1;
                  if (getMountedPlaybackDriver()?.path === 'native') nativePictureChanges += 1;
                }
                lastPicture = sum;
              }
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
            pictureChanges,
            nativePictureChanges,
            prerolled: getMountedPlaybackDriver()?.frameLoop.stats.prerolled ?? 0,
            prerolledAt: getMountedPlaybackDriver()?.frameLoop.stats.prerolledAt ?? null,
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

  // The picture moves too: a file the element reads wrongly would leave the still frame standing
  // while the clock runs. Any machine shows a second picture within the clip. A machine whose
  // decoder cannot keep up with the 720p element may hand it to the frame loop, and says so. On a
  // loaded machine WebKit's media pipeline now and then reads an H.264 file wrongly after it has
  // begun to play it (its decoder "Failed to send data for decoding"): the element hands the file
  // over then too, which is allowed once the native path has shown pictures of its own. On two busy
  // cores it has also refused the 720p file outright ("media error 4") where it plays it at rest: the
  // hand-over is then printed, and the frame loop must still play the file to its end. The smaller
  // H.264 file must play on the native path on any machine, so a file the app hands the element
  // wrongly still fails here.
  it.each([
    ['a plain WebM (VP8 + Opus)', 'playback-vp8-opus-2s.webm', 'video/webm', 2],
    ['an H.264 + AAC MP4', 'playback-h264-aac-2s.mp4', 'video/mp4', 2],
    ['a 720p H.264 + AAC MP4', 'playback-h264-aac-720p-4s.mp4', 'video/mp4', 4],
  ])('%s plays on the native path, the playhead and the picture advance, and at the end it is paused at 0', async (_name, file, type, duration) => {
    const page = await openStage();
    const result = await playToEnd(page, file, type, [{ track: 'v', start: 0, duration }]);
    const handedOver = page.logs.filter((l) => l.includes('The video element cannot play'));
    const reason = handedOver.join('\n');
    if (duration !== 4 || result.path !== 'frame-loop') expect([result.path, handedOver]).toEqual(['native', []]);
    else if (/media error 4\b/.test(reason)) console.log(`the element refused the 720p file: ${reason}`);
    else if (!reason.includes('it cannot keep up with the clock')) {
      expect(reason).toContain('Media failed to decode');
      expect(result.nativePictureChanges, 'pictures the native path showed before it handed over').toBeGreaterThan(0);
    }
    const seen = JSON.stringify({ path: result.path, handedOver, prerolled: result.prerolled, wallSeconds: result.wallSeconds, samples: result.samples.length });
    expect(result.maxPlayhead, seen).toBeGreaterThan(1);
    expect(result.pictureChanges, seen).toBeGreaterThan(0);
    expect([result.finalState, result.finalPlayhead]).toEqual(['paused', 0]);
    expect(page.logs.filter((l) => l.startsWith('pageerror'))).toEqual([]);
  });

  it('the same clip at speed 2 plays through the frame loop', async () => {
    const page = await openStage();
    const result = await playToEnd(page, 'playback-vp8-opus-2s.webm', 'video/webm', [{ track: 'v', start: 0, duration: 1, extra: { speed: 2, outPoint: 2 } }]);
    expect(result.path).toBe('frame-loop');
    expect(result.maxPlayhead).toBeGreaterThan(0.5);
    expect([result.finalState, result.finalPlayhead]).toEqual(['paused', 0]);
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
    // The clock itself shows the jump: no time between the clips was ever read, whatever the wall time.
    expect(result.samples.some((t) => t > 10.5)).toBe(true);
    expect([result.finalState, result.finalPlayhead]).toEqual(['paused', 0]);
  });

  it('the frame loop opens the next clip’s decoder and walks it to its first frame before the cut, and plays on through it', async () => {
    const page = await openStage();
    const processed = { effects: [{ id: 'e', type: 'brightness', enabled: true, params: { value: 0 } }] };
    // The second clip starts 1.2 s into a file with one key frame: reaching its first frame decodes 36 before it.
    const result = await playToEnd(page, 'playback-h264-aac-2s.mp4', 'video/mp4', [
      { track: 'v', start: 0, duration: 1.5, extra: processed },
      { track: 'v', start: 1.5, duration: 0.5, extra: { ...processed, inPoint: 1.2, outPoint: 1.7 } },
    ]);
    expect(result.path).toBe('frame-loop');
    // Once, within the second before the cut, not at it. The loop looks ahead from the clock on every
    // screen refresh: a first frame that takes over a second to open the file (a busy machine's) does
    // not carry it past the cut.
    expect(result.prerolled).toBe(1);
    expect(result.prerolledAt).not.toBeNull();
    expect(result.prerolledAt!).toBeGreaterThan(0.4);
    expect(result.prerolledAt!).toBeLessThan(1.5);
    expect(result.samples.some((t) => t > 1.6)).toBe(true);
    expect([result.finalState, result.finalPlayhead]).toEqual(['paused', 0]);
    expect(page.logs.filter((l) => l.startsWith('pageerror') || l.includes('[Preview] Failed to'))).toEqual([]);
  });

  // The picture against the audio clock, read from the stage itself: every draw onto the stage
  // canvas reads the clock and the fixture's top band, which tells the frame now on the canvas
  // (its timestamp is the file's first video timestamp plus its index / 30; the second it lies in
  // is the one nearest the clock). A frame is due for its whole interval, so a clock between its
  // timestamp and the next frame's is exact; the error is the distance from that interval. The
  // same clip plays with an audio effect, through the frame loop, and plain, on the native path:
  // from a second after the first picture on, both keep the median error under half a frame and 95 %
  // of the draws within the player's own tolerance of 0.1 s (past it the native path seeks the
  // element back to the clock), on a quiet machine and on one held at twice its cores' load (busier
  // still, the native path hands the run to the frame loop once its pictures keep missing the sound). The
  // tail within one frame is a quiet machine's only: under load the media pipeline falls behind
  // now and then for a second or two before the player pulls it back, so the log gives the 95th
  // and 99th percentiles and the mean offset of each second (no drift: each falls back). A draw
  // that comes after the page's main thread stalled for over 100 ms (a machine shared by many runs
  // does that) shows the stall, not the player: such draws are counted and left out. How many
  // draws there are is the machine's: a player showing fewer than three in a second, stalled or not,
  // is broken on any machine.
  const SYNC_TOLERANCE_S = 0.1;
  const syncCases: Array<[string, Record<string, unknown>]> = [
    ['frame-loop', { audioEffects: [{ id: 'comp', type: 'compressor', enabled: true, params: { threshold: -20, ratio: 4, attack: 0.01, release: 0.1, knee: 6 } }] }],
    ['native', {}],
  ];
  it.each(syncCases)('keeps the frame on screen within half a frame (median) and 0.1 s (95 in 100 draws) of the audio clock from a second after its first picture on for 20 s, draws after a 100 ms stall aside (%s)', { timeout: 90_000 }, async (path, extra) => {
    const page = await openStage();
    await page.evaluate(async () => {
      const w = window as unknown as PageWindow & { __sync: { first: number; draws: Array<[number, number, number]> } };
      const { getMasterClock } = (await w.__import('/src/engines/audio/master-clock.ts')) as typeof import('@/engines/audio/master-clock');
      const mb = (await w.__import('/tests/fixtures/mediabunny-module.ts')) as typeof import('mediabunny');
      const blob = await (await fetch(`${w.fixtureUrl}/av-sync-20s.webm`)).blob();
      const input = new mb.Input({ source: new mb.BlobSource(blob), formats: mb.ALL_FORMATS });
      const first = await (await input.getPrimaryVideoTrack())!.getFirstTimestamp();
      input.dispose();
      w.__sync = { first, draws: [] };
      const canvas = document.querySelector('[data-testid="stage-canvas"]') as HTMLCanvasElement;
      const ctx = canvas.getContext('2d')!;
      const draw = ctx.drawImage.bind(ctx) as (...args: unknown[]) => void;
      // How long the main thread last went without a frame: a frame callback keeps the time of each
      // frame and the gap before it (a draw in the frame after a stall may run before or after it).
      let lastTurn = performance.now();
      let lastGap = 0;
      const turn = () => {
        const now = performance.now();
        [lastGap, lastTurn] = [now - lastTurn, now];
        requestAnimationFrame(turn);
      };
      requestAnimationFrame(turn);
      ctx.drawImage = ((...args: unknown[]) => {
        draw(...args);
        const clock = getMasterClock();
        if (!clock.isPlaying) return;
        const stalled = Math.max(lastGap, performance.now() - lastTurn);
        const time = clock.currentTime;
        const row = ctx.getImageData(0, 10, canvas.width, 1).data;
        let white = 0;
        for (let x = 0; x < canvas.width; x++) if (row[x * 4]! > 128) white++;
        w.__sync.draws.push([time, Math.round((white * 320) / canvas.width / 10) - 1, stalled]);
      }) as typeof ctx.drawImage;
    });
    const result = await playToEnd(page, 'av-sync-20s.webm', 'video/webm', [{ track: 'v', start: 0, duration: 20, extra }], 40_000);
    const { first, draws: all } = await page.evaluate(() => (window as unknown as { __sync: { first: number; draws: Array<[number, number, number]> } }).__sync);
    const draws = all.filter(([, , stalled]) => stalled <= 100);
    // On a machine too busy for the element's pipeline the frame loop takes over the run, and the
    // picture is judged against the sound all the same.
    const handedOver = page.logs.filter((l) => l.includes('The video element cannot play') && l.includes('it cannot keep up with the clock'));
    if (handedOver.length > 0) console.log(`A/V sync (${path}, ${ENGINE}): ${handedOver.join(' ')}`);
    expect(result.path).toBe(handedOver.length > 0 ? 'frame-loop' : path);
    expect(result.finalState).toBe('paused');
    // The clock starts at once, before the element has its picture, and the player then takes out
    // the pipeline's start-up lag: the first second of pictures is the catch-up. It is counted from
    // the first picture, which a busy machine shows later in the clock's time.
    expect(all.length).toBeGreaterThan(0);
    const caughtUp = all[0]![0] + 1;
    const timed = draws
      .filter(([clock]) => clock > caughtUp)
      .map(([clock, index]) => {
        const second = Math.round(clock - first - index / 30);
        return [clock, clock - (first + second + index / 30)] as const;
      });
    const offsets = timed.map(([, offset]) => offset);
    // On failure: the mean offset of each second, in milliseconds.
    const bySecond = Array.from({ length: 20 }, (_, s) => timed.filter(([clock]) => Math.floor(clock) === s).map(([, o]) => o));
    const profile = bySecond.map((list) => (list.length ? Math.round((list.reduce((a, b) => a + b, 0) / list.length) * 1000) : '-')).join(' ');
    // The player's draws are counted whether or not the machine stalled the page before them; the
    // figures are taken from those it did not.
    const drawnAfterCatchUp = all.filter(([clock]) => clock > caughtUp).length;
    expect(drawnAfterCatchUp, profile).toBeGreaterThanOrEqual(3 * 19);
    expect(offsets.length, `${drawnAfterCatchUp} draws, every one after a stall of the page`).toBeGreaterThan(0);
    const frame = 1 / 30;
    const sorted = [...offsets].sort((a, b) => a - b);
    const at = (q: number) => (sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))]! * 1000).toFixed(1);
    const errors = offsets.map((d) => (d < 0 ? -d : Math.max(0, d - frame))).sort((a, b) => a - b);
    const late = (q: number) => (errors[Math.floor(q * errors.length)]! * 1000).toFixed(1);
    console.log(`A/V sync (${path}, ${ENGINE}): ${offsets.length} draws (${all.length - draws.length} after a stall left out), clock minus frame min ${at(0)} ms, median ${at(0.5)} ms, 99th ${at(0.99)} ms, max ${at(1)} ms; error past the frame's interval median ${late(0.5)} ms, 95th ${late(0.95)} ms, 99th ${late(0.99)} ms; mean offset by second ${profile} ms; load ${os.loadavg()[0]!.toFixed(1)}`);
    expect(errors[Math.floor(errors.length / 2)]!, profile).toBeLessThan(frame / 2);
    expect(errors[Math.floor(errors.length * 0.95)]!, profile).toBeLessThan(SYNC_TOLERANCE_S);
  });
});
