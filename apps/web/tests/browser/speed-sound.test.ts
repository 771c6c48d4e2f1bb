// The preview's sound along a clip's speed record, in both engines: the flash-and-beep clip (a 1 kHz
// beep over the first 50 ms of every source second) with a freeze frame, a speed ramp and a reversed
// slow stretch is played from the start, the preview's master output tapped (each block with its
// context frame), and each beep's onset set against the clip-local time where the picture's own
// mapping (`clipMediaTime`) reaches that source second: the export's test (export.test.ts) holds the
// file to the same times.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { launchBrowser, loadPageStores, startViteServer, openEditorPage, type AppPage, type RunningServer, type TestBrowser } from './harness';
import { TIMELINE_STORES, type TimelineStores } from './timeline-stores';
import { ensureMediaFixtures, FIXTURES_URL_PATH } from '../fixtures/media-fixtures';

type Extra = {
  graph: typeof import('@/engines/audio/realtime-audio-graph');
  clock: typeof import('@/engines/audio/master-clock');
  speed: typeof import('@/project/speed');
};
type PageWindow = { __stores: TimelineStores & Extra };
type Fields = Partial<import('@/project/types').Clip>;

const CASES: { name: string; fields: Fields; busyMs?: number }[] = [
  // The page kept busy for 100 ms as the clock starts: the sound at the playhead is placed before that.
  { name: 'at speed 1, the page busy for 100 ms as play starts', fields: {}, busyMs: 100 },
  { name: 'a 2 s freeze at 2.5 s', fields: { freezeFrames: [{ id: 'f', sourceTime: 2.5, startTime: 2.5, duration: 2 }] } },
  {
    name: 'a slow-motion ramp',
    fields: {
      speedKeyframes: [
        { id: 'a', time: 0, speed: 1, easing: 'easeInOutCubic' },
        { id: 'b', time: 1.5, speed: 0.3, easing: 'linear' },
        { id: 'c', time: 3.5, speed: 0.3, easing: 'easeInOutCubic' },
        { id: 'd', time: 5, speed: 1, easing: 'linear' },
      ],
    },
  },
  { name: 'reversed at 0.8×', fields: { reversed: true, speed: 0.8 } },
];

describe('the preview\'s sound along a clip\'s speed record', () => {
  let browser: TestBrowser;
  let server: RunningServer;
  let page: AppPage;

  beforeAll(async () => {
    ensureMediaFixtures();
    [browser, server] = await Promise.all([launchBrowser({ chromiumArgs: ['--autoplay-policy=no-user-gesture-required'] }), startViteServer()]);
    page = await openEditorPage(browser, server);
    await loadPageStores(page, { ...TIMELINE_STORES, graph: ['/src/engines/audio/realtime-audio-graph.ts'], clock: ['/src/engines/audio/master-clock.ts'], speed: ['/src/project/speed.ts'] });
    // The flash-and-beep clip, imported once.
    await page.evaluate(async (prefix) => {
      const { project, fixtures } = (window as unknown as PageWindow).__stores;
      const empty = fixtures.makeProject([], []);
      project.getState().loadProject({ ...empty, settings: { ...empty.settings, width: 320, height: 240 }, textClips: [], shapeClips: [], svgClips: [], stickerClips: [] });
      const file = new File([await (await fetch(`${prefix}/av-sync-20s.webm`)).blob()], 'av-sync-20s.webm', { type: 'video/webm' });
      const imported = await project.getState().importMedia(file);
      if (!imported.success) throw new Error(imported.error?.message ?? 'import failed');
      const added = await project.getState().addClipToNewTrack(project.getState().project.mediaLibrary.items[0]!.id, 0);
      if (!added.success) throw new Error(added.error?.message ?? 'add failed');
      // The context running before the first play: a context still waiting for its device joins
      // playback late by design, which is not what these cases measure.
      await (window as unknown as PageWindow).__stores.graph.getRealtimeAudioGraph().getAudioContext().resume();
    }, FIXTURES_URL_PATH);
  }, 180_000);

  afterAll(async () => {
    await browser?.close();
    await server?.close();
  });

  it.each(CASES)('each beep starts where the picture reaches its source second ($name)', async ({ fields, busyMs }) => {
    const result = await page.evaluate(async ([fields, busyMs]) => {
      const { project, view, graph: graphModule, clock: clockModule, speed } = (window as unknown as PageWindow).__stores;
      // Source 0 … 5 s of the clip with the case's speed record, its length what the record gives.
      project.setState((s) => ({
        project: {
          ...s.project,
          timeline: {
            ...s.project.timeline,
            tracks: s.project.timeline.tracks.map((t, i) =>
              i > 0 ? t : { ...t, clips: t.clips.slice(0, 1).map((c) => {
                const next = { ...c, inPoint: 0, outPoint: 5, speed: 1, reversed: false, speedKeyframes: [], freezeFrames: [], ...fields };
                return { ...next, duration: speed.playbackDuration(next) };
              }) },
            ),
          },
        },
      }));
      const clip = project.getState().project.timeline.tracks[0]!.clips[0]!;
      const expected: number[] = [];
      for (let tau = 0, last = -1; tau < clip.duration; tau += 0.001) {
        const media = speed.clipMediaTime(clip, tau);
        const frozen = (clip.freezeFrames ?? []).some((f) => f.startTime <= tau && tau < f.startTime + f.duration);
        const second = Math.floor(media + 1e-6);
        if (!frozen && media < clip.outPoint - 0.001 && media - second < 0.05 && second !== last) {
          expected.push(tau);
          last = second;
        }
      }

      const graph = graphModule.getRealtimeAudioGraph();
      const clock = clockModule.getMasterClock();
      const context = graph.getAudioContext();
      const w = window as unknown as { __tapReady?: Promise<void> };
      w.__tapReady ??= context.audioWorklet.addModule(
        URL.createObjectURL(
          new Blob(
            [
              `registerProcessor('level-tap', class extends AudioWorkletProcessor {
                constructor() { super(); this.block = new Float32Array(4096); this.filled = 0; this.start = 0; }
                process(inputs) {
                  const samples = inputs[0] && inputs[0][0];
                  if (this.filled === 0) this.start = currentFrame;
                  if (samples) this.block.set(samples, this.filled); else this.block.fill(0, this.filled, this.filled + 128);
                  this.filled += 128;
                  if (this.filled === this.block.length) { this.port.postMessage({ start: this.start, samples: this.block }, [this.block.buffer]); this.block = new Float32Array(4096); this.filled = 0; }
                  return true;
                }
              });`,
            ],
            { type: 'application/javascript' },
          ),
        ),
      );
      await w.__tapReady;
      const tap = new AudioWorkletNode(context, 'level-tap', { numberOfInputs: 1, numberOfOutputs: 1, outputChannelCount: [1] });
      const silent = context.createGain();
      silent.gain.value = 0;
      const blocks: { start: number; samples: Float32Array }[] = [];
      tap.port.onmessage = (event: MessageEvent<{ start: number; samples: Float32Array }>) => void blocks.push(event.data);
      graph.getMasterGain().connect(tap);
      tap.connect(silent).connect(context.destination);
      // Where the clip's sound starts on the timeline, as the graph scheduled it.
      let from: number | undefined;
      const schedule = graph.scheduleClip.bind(graph);
      graph.scheduleClip = (c) => {
        from ??= Math.max(c.startTime, clock.currentTime);
        schedule(c);
      };
      // The clock's offset from the context's time, with the context time it was read at.
      const offsets: Array<[number, number]> = [];
      let busy = busyMs;
      const unsubscribe = clock.subscribe({
        onTimeUpdate: () => undefined,
        onStateChange: (state) => {
          if (state !== 'playing' || !busy) return;
          for (const until = performance.now() + busy; performance.now() < until; );
          busy = 0;
        },
      });
      view.getState().seekTo(0);
      view.getState().play();
      try {
        await new Promise<void>((resolve) => {
          const tick = () => {
            const started = clock.contextStartTime;
            if (view.getState().playbackState === 'playing' && clock.isPlaying && started !== null && context.currentTime >= started && context.state === 'running') offsets.push([context.currentTime, clock.currentTime - context.currentTime * clock.rate]);
            if (view.getState().playbackState !== 'playing' || view.getState().playheadPosition >= clip.duration - 0.05) resolve();
            else requestAnimationFrame(tick);
          };
          requestAnimationFrame(tick);
        });
      } finally {
        view.getState().pause();
        graph.scheduleClip = schedule;
        unsubscribe();
      }
      const end = context.currentTime;
      while (blocks.length === 0 || (blocks[blocks.length - 1]!.start + 4096) / context.sampleRate < end) await new Promise((r) => setTimeout(r, 20));
      graph.getMasterGain().disconnect(tap);
      tap.disconnect();
      // The clock's offset near each context time (a run that starts again on the way is placed on its new start).
      const { offsetNear } = (await (window as unknown as { __import(p: string): Promise<typeof import('../fixtures/clock-offsets')> }).__import('/tests/fixtures/clock-offsets.ts'));
      const offsetAt = offsetNear(offsets);
      // Onsets: sound above −30 dB after at least 0.3 s below it, on the timeline.
      const onsets: number[] = [];
      let lastLoud = -Infinity;
      for (const block of blocks) {
        for (let i = 0; i < block.samples.length; i++) {
          if (Math.abs(block.samples[i]!) <= 0.03) continue;
          const at = (block.start + i) / context.sampleRate;
          const t = at + offsetAt(at);
          if (t - lastLoud >= 0.3 && t >= -0.02 && t < clip.duration) onsets.push(t);
          lastLoud = t;
        }
      }
      return { expected, onsets, from: from ?? null, offsets: offsets.length };
    }, [fields, busyMs ?? 0] as const);
    const report = JSON.stringify(result);
    // The sound began at the clip's start (within the scheduler's first turn): playback waited for it.
    expect(result.from, report).toBeLessThan(0.02);
    expect(result.onsets, report).toHaveLength(result.expected.length);
    result.onsets.forEach((t, k) => expect(Math.abs(t - result.expected[k]!), report).toBeLessThan(0.04));
  }, 300_000);
});
