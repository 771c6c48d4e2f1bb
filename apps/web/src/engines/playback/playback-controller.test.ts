import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { MasterTimelineClock } from '@/engines/audio/master-clock';
import type { RealtimeAudioGraph } from '@/engines/audio/realtime-audio-graph';
import type { AudioEngine } from '@/engines/audio/audio-engine';
import type { FrameRenderResult } from '@/engines/video/video-engine';
import type { Project } from '@/project/types';
import { makeMedia, makeProject } from '@/project/actions/test-fixtures';
import { manualAnimationFrames } from '../../../tests/animation-frames';
import { PlaybackController, type PlaybackControllerDeps, type PlaybackEvent, type TimelineFrameRenderer } from './playback-controller';
import { PIECE_SECONDS, type RangeDecoder } from './audio-decode-cache';

let runFrame: () => void;

beforeEach(() => {
  ({ runFrame } = manualAnimationFrames());
});
afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

function fakeFrame(timestamp: number): FrameRenderResult {
  return { image: {} as OffscreenCanvas, release: vi.fn(), timestamp, width: 4, height: 4 };
}

const RATE = 8000;

function fakeBuffer(channels: number, length: number, sampleRate: number): AudioBuffer {
  const data = Array.from({ length: channels }, () => new Float32Array(length));
  return { numberOfChannels: channels, length, sampleRate, duration: length / sampleRate, getChannelData: (c: number) => data[c]!, copyToChannel: (from: Float32Array, c: number) => data[c]!.set(from) } as unknown as AudioBuffer;
}

function fakeGraph() {
  return {
    startScheduler: vi.fn(),
    stopScheduler: vi.fn(),
    seekTo: vi.fn(),
    createTrack: vi.fn(),
    setMasterVolume: vi.fn(),
    resume: vi.fn(async () => undefined),
    dispose: vi.fn(),
  };
}

/** A controller over a hand-moved audio clock, a fake graph and the given frame renderer. */
async function setup(project: Project, renderer: TimelineFrameRenderer = { renderFrame: async (_p, t) => fakeFrame(t) }, openRange?: PlaybackControllerDeps['openRange']) {
  const decoded: string[] = [];
  const context = {
    currentTime: 0,
    sampleRate: RATE,
    state: 'running',
    resume: async () => undefined,
    decodeAudioData: vi.fn(async (data: ArrayBuffer) => {
      decoded.push(new TextDecoder().decode(data));
      return { duration: 10 } as AudioBuffer;
    }),
    createBuffer: (channels: number, length: number, sampleRate: number) => fakeBuffer(channels, length, sampleRate),
  };
  const graph = fakeGraph();
  const controller = new PlaybackController(
    {},
    {
      createClock: (frameRate) => new MasterTimelineClock({ audioContext: context as unknown as AudioContext, frameRate, startLead: 0 }),
      createGraph: () => graph as unknown as RealtimeAudioGraph,
      // Whole streams through the context's decoder (the page's order, FFmpeg first, is the default).
      decode: async (ctx, blob) => ctx.decodeAudioData(await blob.arrayBuffer()),
      ...(openRange ? { openRange } : {}),
    },
  );
  await controller.initialize(renderer, {} as AudioEngine);
  controller.setProject(project);
  const events: string[] = [];
  controller.addEventListener('all', (e: PlaybackEvent) => events.push(`${e.type}@${e.time}`));
  return { controller, context, graph, events, decoded };
}

const withAudio = (ids: string[]) => ids.map((id) => makeMedia(id, 10, { blob: new Blob([id]) }));

describe('PlaybackController', () => {
  const project = () =>
    makeProject(
      [
        { id: 'v', clips: [{ id: 'c1', start: 0, duration: 10, mediaId: 'm1' }] },
        { id: 'a', type: 'audio', clips: [{ id: 'c2', start: 2, duration: 3, mediaId: 'm2' }] },
      ],
      withAudio(['m1', 'm2']),
    );

  it('plays from 0 when the clock is at the end, decoding the sound at the playhead first, and emits play then statechange', async () => {
    const { controller, graph, events, decoded } = await setup(project());
    controller.getMasterClock().seek(10);
    await controller.play();
    expect(controller.getCurrentTime()).toBe(0);
    // c2 starts at 2 s: it decodes while playing, not before the start
    expect(decoded).toEqual(['m1']);
    expect(graph.createTrack).toHaveBeenCalledTimes(2);
    expect(graph.createTrack.mock.calls[0]![0]).toMatchObject({ trackId: 'v', volume: 1, pan: 0, effects: [] });
    expect(graph.startScheduler).toHaveBeenCalledOnce();
    expect(events.slice(-2)).toEqual(['play@0', 'statechange@0']);
    expect(controller.getState()).toBe('playing');
  });

  it('never hands a picture or a video without sound to the decoder, ahead of playing or while playing', async () => {
    const silentVideo = makeMedia('m1', 10, { blob: new Blob(['m1']), metadata: { ...makeMedia('m1').metadata, hasAudio: false } });
    const picture = makeMedia('m3', 10, { type: 'image', blob: new Blob(['m3']) });
    const media = [silentVideo, ...withAudio(['m2']), picture];
    const tracks = [
      { id: 'v', clips: [{ id: 'c1', start: 0, duration: 5, mediaId: 'm1' }, { id: 'c3', start: 5, duration: 5, mediaId: 'm3' }] },
      { id: 'a', type: 'audio' as const, clips: [{ id: 'c2', start: 0, duration: 10, mediaId: 'm2' }] },
    ];
    const { controller, decoded } = await setup(makeProject(tracks, media));
    await controller.warmUpAround(4.5);
    expect(controller.getAudioClipsForTime(4.5).map((c) => c.clipId)).toEqual(['c2']);
    expect(decoded).toEqual(['m2']);
  });

  it('throws without a project and emits stop without statechange when already stopped', async () => {
    const bare = new PlaybackController({}, { createClock: () => new MasterTimelineClock({ audioContext: {} as AudioContext }), createGraph: () => fakeGraph() as unknown as RealtimeAudioGraph });
    await expect(bare.play()).rejects.toThrow('PlaybackController not properly initialized');
    const { controller, events } = await setup(project());
    controller.stop();
    expect(events).toEqual(['stop@0']);
  });

  it('seek clamps to the duration, renders that frame and restarts audio while playing', async () => {
    const { controller, graph, events } = await setup(project());
    await controller.seek(-3);
    expect(events).toEqual(['framerendered@0', 'seek@0']);
    await controller.play();
    graph.startScheduler.mockClear();
    await controller.seek(4);
    expect(graph.seekTo).toHaveBeenLastCalledWith(4);
    expect(graph.startScheduler).toHaveBeenCalledOnce();
    expect(controller.getCurrentFrame()?.timestamp).toBe(4);
  });

  it('a scrub whose render takes 150 ms times out after 100 ms and the late frame is given back', async () => {
    vi.useFakeTimers();
    const late = fakeFrame(2);
    const renderer = { renderFrame: () => new Promise<FrameRenderResult>((resolve) => setTimeout(() => resolve(late), 150)) };
    const { controller } = await setup(project(), renderer);
    const scrub = controller.scrubTo(2);
    const busy = await controller.scrubTo(3);
    expect(busy).toEqual({ frame: null, renderTime: 0, fromCache: false, timedOut: false });
    await vi.advanceTimersByTimeAsync(100);
    const result = await scrub;
    expect(result.timedOut).toBe(true);
    expect(result.frame).toBeNull();
    expect(late.release).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(60);
    expect(late.release).toHaveBeenCalledOnce();
    expect(controller.getCurrentFrame()).toBeNull();
  });

  it('a scrub in time keeps its frame and gives the one before back as it starts drawing; a render error gives no frame', async () => {
    let fail = false;
    // Whether the kept frame was already let go when the next drawing began (a live one would make the draw copy its surface).
    const keptWhenDrawing: (FrameRenderResult | null)[] = [];
    let controllerRef: { getCurrentFrame(): FrameRenderResult | null } | null = null;
    const renderer = {
      renderFrame: async (_p: Project, t: number) => {
        keptWhenDrawing.push(controllerRef?.getCurrentFrame() ?? null);
        return fail ? Promise.reject(new Error('boom')) : fakeFrame(t);
      },
    };
    const { controller } = await setup(project(), renderer);
    controllerRef = controller;
    const first = await controller.scrubTo(1);
    const second = await controller.scrubTo(20);
    expect([first.timedOut, second.frame?.timestamp]).toEqual([false, 10]);
    expect(first.frame!.release).toHaveBeenCalledOnce();
    expect(keptWhenDrawing.slice(-2)).toEqual([null, null]);
    fail = true;
    const errored = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    expect(await controller.scrubTo(3)).toMatchObject({ frame: null, timedOut: false });
    expect(errored).toHaveBeenCalledWith('Frame render error:', expect.any(Error));
    errored.mockRestore();
  });

  it('clamps the playback rate to 0.1..4 and sets it on the clock', async () => {
    const { controller } = await setup(project());
    controller.setPlaybackRate(8);
    expect([controller.getPlaybackRate(), controller.getMasterClock().rate]).toEqual([4, 4]);
  });

  it('the provider leaves out media still decoding, includes them once decoded, and setProject prunes unused media', async () => {
    const { controller, context, graph } = await setup(project());
    const waiting: Array<(b: AudioBuffer) => void> = [];
    context.decodeAudioData.mockImplementation(() => new Promise((r) => waiting.push(r)));
    const tick = () => new Promise((r) => setTimeout(r, 0));
    expect(controller.getAudioClipsForTime(1.5)).toEqual([]);
    await tick();
    expect(controller.getAudioClipsForTime(1.5)).toEqual([]);
    expect(waiting).toHaveLength(2);
    waiting.forEach((release) => release({ duration: 10 } as AudioBuffer));
    await tick();
    const clips = controller.getAudioClipsForTime(1.5);
    expect(clips.map((c) => [c.clipId, c.trackId, c.startTime, c.endTime])).toEqual([
      ['c1', 'v', 0, 10],
      ['c2', 'a', 2, 5],
    ]);
    const next = makeProject([{ id: 'a', type: 'audio', clips: [{ id: 'c2', start: 2, duration: 3, mediaId: 'm2' }] }], withAudio(['m2']));
    controller.setProject(next);
    context.decodeAudioData.mockClear();
    expect(controller.getAudioClipsForTime(2).map((c) => c.clipId)).toEqual(['c2']);
    expect(context.decodeAudioData).not.toHaveBeenCalled();
    controller.setProject(project());
    controller.getAudioClipsForTime(0);
    await tick();
    // the graph's scheduler was not this controller's: it keeps running
    expect(graph.stopScheduler).not.toHaveBeenCalled();
    expect(context.decodeAudioData).toHaveBeenCalledOnce();
  });

  it('a new project while the controller plays stops its scheduler', async () => {
    const { controller, graph } = await setup(project());
    await controller.play();
    controller.setProject(project());
    expect([controller.getState(), graph.stopScheduler.mock.calls.length]).toEqual(['stopped', 1]);
  });

  it('the clock reaching the end stops the controller with stop and statechange at 0', async () => {
    const { controller, context, events } = await setup(project());
    await controller.play();
    context.currentTime = 11;
    runFrame();
    expect(controller.getState()).toBe('stopped');
    expect(events.slice(-2)).toEqual(['stop@0', 'statechange@0']);
  });

  it('renders on clock ticks, emitting framerendered, and counts a render failure as dropped', async () => {
    let fail = false;
    const renderer = { renderFrame: async (_p: Project, t: number) => (fail ? Promise.reject(new Error('x')) : fakeFrame(t)) };
    const { controller, context, events } = await setup(project(), renderer);
    await controller.play();
    context.currentTime = 1;
    runFrame();
    await new Promise((r) => setTimeout(r, 0));
    expect(events).toContain('framerendered@1');
    fail = true;
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    context.currentTime = 1.04;
    runFrame();
    await new Promise((r) => setTimeout(r, 0));
    expect(controller.getStats().droppedFrames).toBe(1);
  });

  it('plays a long file from the sound at the playhead: one piece decoded before the start, never the file, hidden tracks heard, the pieces kept bounded', async () => {
    const hours = 2 * 3600;
    const long = makeMedia('long', hours, { blob: new Blob(['long']) });
    const asked: [number, number][] = [];
    const decoder: RangeDecoder = {
      channelCount: 1,
      async decodeInto(from, into) {
        asked.push([from, into[0]!.length]);
        into[0]!.fill(from);
        return true;
      },
      dispose: () => undefined,
    };
    const project = makeProject(
      [
        { id: 'v', clips: [{ id: 'c1', start: 0, duration: hours, mediaId: 'long' }] },
        { id: 'a', type: 'audio', clips: [{ id: 'c2', start: 3600, duration: 4, mediaId: 'long', inPoint: 30 }] },
      ],
      [long],
    );
    project.timeline.tracks[0]!.hidden = true;
    const { controller, context } = await setup(project, undefined, async () => decoder);
    await controller.seek(3600.5);
    await controller.play();
    // Before the first sound: the piece at the playhead of each clip there, and nothing whole.
    expect(context.decodeAudioData).not.toHaveBeenCalled();
    expect(asked).toEqual([
      [3600, PIECE_SECONDS * RATE],
      [30, 4 * RATE],
    ]);
    expect(controller.pieces.decodedFrames).toBe((PIECE_SECONDS + 4) * RATE);
    const parts = controller.getAudioClipsForTime(3600.5);
    expect(parts.map((c) => [c.clipId, c.trackId, c.startTime, c.endTime, c.mediaOffset, c.clipOffset, c.clipLength, c.audioBuffer.getChannelData(0)[0]])).toEqual([
      ['c1#360', 'v', 3600, 3610, 0, 3600, hours, 3600],
      ['c2#0', 'a', 3600, 3604, 0, 0, 4, 30],
    ]);
    // Playing on: the next piece is asked for ahead of the playhead, and what is kept stays bounded.
    const tick = () => new Promise((r) => setTimeout(r, 0));
    for (let t = 3600.5; t < 3600.5 + 1200; t += 1) {
      controller.getAudioClipsForTime(t);
      await tick();
    }
    expect(asked.slice(2, 4)).toEqual([
      [3610, PIECE_SECONDS * RATE],
      [3620, PIECE_SECONDS * RATE],
    ]);
    expect(controller.getAudioClipsForTime(4800).map((c) => c.clipId)).toEqual(['c1#480']);
    expect(controller.pieces.keptFrames).toBeLessThanOrEqual(240 * RATE);
    expect(controller.pieces.decodedFrames).toBeLessThan(1300 * RATE);
  });

  it('plays a long file\'s clip at another speed from windows of its source around the playhead, each piece rendered along its speed record', async () => {
    const long = makeMedia('long', 2 * 3600, { blob: new Blob(['long']) });
    const asked: [number, number][] = [];
    const decoder: RangeDecoder = {
      channelCount: 1,
      async decodeInto(from, into, rate) {
        asked.push([from, into[0]!.length]);
        // Each sample holds its own source time.
        for (let i = 0; i < into[0]!.length; i++) into[0]![i] = from + i / rate;
        return true;
      },
      dispose: () => undefined,
    };
    const project = makeProject([{ id: 'a', type: 'audio', clips: [{ id: 's', start: 0, duration: 100, mediaId: 'long', inPoint: 3000 }] }], [long]);
    Object.assign(project.timeline.tracks[0]!.clips[0]!, { speed: 2, outPoint: 3200, pitchCorrection: false });
    const { controller } = await setup(project, undefined, async () => decoder);
    await controller.seek(50.5);
    await controller.play();
    // The piece at the playhead reads its own 20 s of source (and a frame to spare), not the clip's 200 s.
    expect(asked).toHaveLength(1);
    expect(asked[0]![0]).toBeCloseTo(3100, 2);
    expect(asked[0]![1]).toBeLessThan(20.01 * RATE);
    const [part] = controller.getAudioClipsForTime(50.5);
    expect([part!.clipId, part!.startTime, part!.endTime, part!.mediaOffset, part!.clipOffset, part!.speed, part!.reversed, part!.chainId]).toEqual(['s#5', 50, 60, 0, 50, 1, false, 's']);
    // Clip-local second τ plays source second 3000 + 2τ.
    const data = part!.audioBuffer.getChannelData(0);
    for (const k of [0, 4000, RATE * 10 - 1]) expect(data[k]!).toBeCloseTo(3100 + (2 * k) / RATE, 3);
  });
});
