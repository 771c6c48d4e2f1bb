// A placed compound clip sounds in the preview where it is placed: the flash-and-beep clip (a 1 kHz
// beep over the first 50 ms of every source second), cut to source 0 … 3 s, is the only content of a
// compound clip placed on an empty track; the preview's master output is tapped (each block with its
// context frame) and each beep's onset is set against the placement. The export's mixdown of the
// same placement is held to the same times by the unit cases of the mixdown.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { launchBrowser, loadPageStores, startViteServer, openEditorPage, type AppPage, type RunningServer, type TestBrowser } from './harness';
import { TIMELINE_STORES, type TimelineStores } from './timeline-stores';
import { ensureMediaFixtures, FIXTURES_URL_PATH } from '../fixtures/media-fixtures';

type Extra = {
  graph: typeof import('@/engines/audio/realtime-audio-graph');
  clock: typeof import('@/engines/audio/master-clock');
};
type PageWindow = { __stores: TimelineStores & Extra };

const CASES = [
  { name: 'placed at 2 s', startTime: 2, inPoint: 0, expected: [2, 3, 4] },
  { name: 'placed at 3.5 s from 1 s of its content', startTime: 3.5, inPoint: 1, expected: [3.5, 4.5] },
];

describe('the preview\'s sound of a placed compound clip', () => {
  let browser: TestBrowser;
  let server: RunningServer;
  let page: AppPage;

  beforeAll(async () => {
    ensureMediaFixtures();
    [browser, server] = await Promise.all([launchBrowser({ chromiumArgs: ['--autoplay-policy=no-user-gesture-required'] }), startViteServer()]);
    page = await openEditorPage(browser, server);
    await loadPageStores(page, { ...TIMELINE_STORES, graph: ['/src/engines/audio/realtime-audio-graph.ts'], clock: ['/src/engines/audio/master-clock.ts'] });
    await page.evaluate(async (prefix) => {
      const { project, fixtures } = (window as unknown as PageWindow).__stores;
      const empty = fixtures.makeProject([], []);
      project.getState().loadProject({ ...empty, settings: { ...empty.settings, width: 320, height: 240 }, textClips: [], shapeClips: [], svgClips: [], stickerClips: [] });
      const file = new File([await (await fetch(`${prefix}/av-sync-20s.webm`)).blob()], 'av-sync-20s.webm', { type: 'video/webm' });
      const imported = await project.getState().importMedia(file);
      if (!imported.success) throw new Error(imported.error?.message ?? 'import failed');
      const added = await project.getState().addClipToNewTrack(project.getState().project.mediaLibrary.items[0]!.id, 0);
      if (!added.success) throw new Error(added.error?.message ?? 'add failed');
      await (window as unknown as PageWindow).__stores.graph.getRealtimeAudioGraph().getAudioContext().resume();
    }, FIXTURES_URL_PATH);
  }, 180_000);

  afterAll(async () => {
    await browser?.close();
    await server?.close();
  });

  it.each(CASES)('each beep starts where the placement puts it ($name)', async ({ startTime, inPoint, expected }) => {
    const result = await page.evaluate(
      async ({ startTime, inPoint }) => {
        const { project, view, graph: graphModule, clock: clockModule } = (window as unknown as PageWindow).__stores;
        // The clip, cut to source 0 … 3 s, moves into a compound clip placed on its own (now empty) track.
        project.setState((s) => {
          const track = s.project.timeline.tracks[0]!;
          const w = window as unknown as { __beepClip?: (typeof track.clips)[number] };
          w.__beepClip ??= track.clips[0]!;
          const clip = { ...w.__beepClip, startTime: 0, inPoint: 0, outPoint: 3, duration: 3 };
          const content = { tracks: [{ ...track, type: 'audio' as const, clips: [] }], clips: [clip], duration: 3 };
          return {
            project: {
              ...s.project,
              compoundClips: [{ id: 'cc', name: 'Beeps', content, createdAt: 0, modifiedAt: 0, color: '#888' }],
              compoundInstances: [{ id: 'inst', compoundClipId: 'cc', trackId: track.id, startTime, duration: 3 - inPoint, inPoint, outPoint: 3, transform: clip.transform, volume: 1 }],
              timeline: { ...s.project.timeline, tracks: s.project.timeline.tracks.map((t, i) => (i === 0 ? { ...t, clips: [] } : t)) },
            },
          };
        });
        const last = startTime + 3 - inPoint;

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
        // The clock's offset from the context's time, with the context time it was read at.
        const offsets: Array<[number, number]> = [];
        // From half a second before the placement: playback waits for the sound at its playhead.
        view.getState().seekTo(startTime - 0.5);
        view.getState().play();
        try {
          await new Promise<void>((resolve) => {
            const tick = () => {
              const started = clock.contextStartTime;
              if (view.getState().playbackState === 'playing' && clock.isPlaying && started !== null && context.currentTime >= started && context.state === 'running') offsets.push([context.currentTime, clock.currentTime - context.currentTime * clock.rate]);
              if (view.getState().playbackState !== 'playing' || view.getState().playheadPosition >= last - 0.05) resolve();
              else requestAnimationFrame(tick);
            };
            requestAnimationFrame(tick);
          });
        } finally {
          view.getState().pause();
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
            if (t - lastLoud >= 0.3 && t >= -0.02 && t < last) onsets.push(t);
            lastLoud = t;
          }
        }
        return { onsets, offsets: offsets.length };
      },
      { startTime, inPoint },
    );
    const report = JSON.stringify(result);
    expect(result.onsets, report).toHaveLength(expected.length);
    result.onsets.forEach((t, k) => expect(Math.abs(t - expected[k]!), report).toBeLessThan(0.04));
  }, 300_000);
});
