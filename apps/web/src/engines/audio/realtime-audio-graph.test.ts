// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { AudioEffect } from '@/project/types';
import { FakeAudioContext, FakeBuffer, type FakeNode, type FakeParam, type FakeSource } from '../../../tests/fake-audio-context';
import { MasterTimelineClock } from './master-clock';
import { MIX_GLIDE, RealtimeAudioGraph, followTransport, type AudioTrackConfig, type PlaybackTransport, type ScheduledAudioClip } from './realtime-audio-graph';

function setup(timelineTime = 0) {
  const fake = new FakeAudioContext();
  const clock = new MasterTimelineClock({ audioContext: fake as unknown as AudioContext, startLead: 0 });
  clock.seek(timelineTime);
  const graph = new RealtimeAudioGraph(clock);
  return { fake, clock, graph };
}

const buffer = (seconds = 30) => new FakeBuffer(2, seconds * 48000, 48000) as unknown as AudioBuffer;

function clip(extra: Partial<ScheduledAudioClip> = {}): ScheduledAudioClip {
  return {
    clipId: 'c1', trackId: 't1', audioBuffer: buffer(), startTime: 10, endTime: 20, mediaOffset: 1, volume: 1,
    volumeAutomation: [], pan: 0, effects: [], speed: 1, ...extra,
  };
}

const track = (trackId: string, extra: Partial<AudioTrackConfig> = {}): AudioTrackConfig => ({
  trackId, volume: 1, pan: 0, muted: false, solo: false, effects: [], ...extra,
});

const effect = (type: string, params: Record<string, unknown>): AudioEffect => ({ id: type, type, params, enabled: true });
const started = (fake: FakeAudioContext) => fake.sources.filter((s) => s.started).map((s: FakeSource) => s.started);
const outputGain = (graph: RealtimeAudioGraph, id: string) =>
  (graph as unknown as { tracks: Map<string, { outputGain: { gain: { value: number } } }> }).tracks.get(id)!.outputGain.gain.value;

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe('scheduling clips', () => {
  it.each([
    ['a clip 1 s ahead starts 1 s after the context time, from its offset', 9, {}, [51, 1, 10]],
    ['a clip joined 3 s in plays from offset + 3 for the rest', 13, {}, [50, 4, 7]],
    ['a clip at speed 2 joined 1 s in plays from offset + 2, consuming twice the source', 11, { endTime: 14, speed: 2 }, [50, 3, 6]],
  ])('%s', (_name, at, extra, expected) => {
    const { fake, graph } = setup(at);
    fake.currentTime = 50;
    graph.scheduleClip(clip(extra));
    expect(started(fake)).toEqual([expected]);
  });

  it('places sound scheduled before a clock started ahead reaches its start from that start, whole', async () => {
    const fake = new FakeAudioContext();
    fake.currentTime = 50;
    const clock = new MasterTimelineClock({ audioContext: fake as unknown as AudioContext, startLead: 0.05 });
    clock.setDuration(100);
    clock.seek(10);
    const graph = new RealtimeAudioGraph(clock);
    await clock.play();
    fake.currentTime = 50.04;
    graph.scheduleClip(clip());
    graph.scheduleClip(clip({ clipId: 'c2', startTime: 11 }));
    expect(started(fake)).toEqual([[50.05, 1, 10], [51.05, 1, 9]]);
  });

  it('plays a reversed clip from the end of its span backwards: a reversed copy from the mirrored offset', () => {
    const { fake, graph } = setup(13);
    fake.currentTime = 50;
    const source = new FakeBuffer(1, 300, 10) as unknown as AudioBuffer;
    source.getChannelData(0)[0] = 1;
    graph.scheduleClip(clip({ audioBuffer: source, reversed: true }));
    // Span 1..11 of 30 s backwards: the copy's 19..29; joined 3 s in, from 22.
    expect(started(fake)).toEqual([[50, 22, 7]]);
    const played = fake.sources.at(-1)!.buffer as unknown as AudioBuffer;
    expect(played === source).toBe(false);
    expect(played.getChannelData(0)[played.length - 1]).toBe(1);
  });

  it('at clock rate 2 a clip 1 s of timeline ahead starts 0.5 s later, at twice its speed, with its ramps halved', () => {
    const { fake, clock, graph } = setup(9);
    clock.setPlaybackRate(2);
    fake.currentTime = 50;
    graph.scheduleClip(clip({ volumeAutomation: [{ time: 2, value: 0.5 }], endTime: 14 }));
    expect(started(fake)).toEqual([[50.5, 1, 4]]);
    expect((fake.sources.at(-1) as unknown as { playbackRate: { value: number } }).playbackRate.value).toBe(2);
    expect(fake.gains.at(-1)!.gain.events.filter((e) => e[0] === 'ramp').map((e) => e[2])).toEqual([51.5, 52.5]);
  });

  it.each([
    ['joined 1 s into a 10 s clip with a 2 s fade in and a 4 s fade out', 11, { fadeIn: 2, fadeOut: 4 }, [['set', 0.5, 50], ['ramp', 1, 51], ['ramp', 1, 55], ['ramp', 0, 59]]],
    ['a 2 s clip 1 s ahead whose fades of 3 s meet in its middle', 9, { endTime: 12, fadeIn: 3, fadeOut: 3 }, [['set', 0, 51], ['ramp', 1 / 3, 52], ['ramp', 0, 53]]],
    [
      'joined 1 s into the second 10 s part of a 20 s clip with a 2 s fade in and a 4 s fade out: the whole clip\'s fades',
      21,
      { startTime: 20, endTime: 30, mediaOffset: 0, clipOffset: 10, clipLength: 20, fadeIn: 2, fadeOut: 4 },
      [['set', 1, 50], ['ramp', 1, 55], ['ramp', 0, 59]],
    ],
  ])('fades the clip as the mixdown does: %s', (_name, at, extra, expected) => {
    const { fake, graph } = setup(at);
    fake.currentTime = 50;
    graph.scheduleClip(clip(extra));
    const fade = fake.sources.at(-1)!.outputs[0] as unknown as { gain: { events: Array<[string, number, number]> } };
    expect(fade.gain.events.filter((e) => e[0] !== 'cancel')).toEqual(expected.map(([k, v, t]) => [k, expect.closeTo(v as number, 9), expect.closeTo(t as number, 9)]));
  });

  it('ramps a part of a longer clip through the whole clip\'s keyframes from the part\'s clip-local start', () => {
    const { fake, graph } = setup(19);
    fake.currentTime = 50;
    graph.scheduleClip(clip({ startTime: 20, endTime: 30, mediaOffset: 0, clipOffset: 10, clipLength: 20, volumeAutomation: [{ time: 0, value: 1 }, { time: 12, value: 0.2 }] }));
    const events = fake.gains.at(-1)!.gain.events;
    expect(events.map(([k, v, t]) => [k, Number(v.toFixed(4)), t])).toEqual([['cancel', 0, 51], ['set', 0.3333, 51], ['ramp', 0.2, 53], ['ramp', 0.2, 61]]);
  });

  it('drops a clip whose rest lies beyond its buffer or is over', () => {
    const { fake, graph } = setup(15);
    graph.scheduleClip(clip({ audioBuffer: buffer(3) }));
    graph.scheduleClip(clip({ clipId: 'c2', endTime: 12 }));
    expect(started(fake)).toEqual([]);
  });

  it('ramps the clip gain through its keyframes from the start time', () => {
    const { fake, graph } = setup(9);
    fake.currentTime = 50;
    graph.scheduleClip(clip({ volume: 0.8, volumeAutomation: [{ time: 1, value: 0.2 }, { time: 3, value: 1 }], endTime: 14 }));
    const clipGain = fake.gains.at(-1)!;
    expect(clipGain.gain.events).toEqual([['cancel', 0, 51], ['set', 0.8, 51], ['ramp', 0.2, 52], ['ramp', 1, 54], ['ramp', 1, 55]]);
  });
});

describe('the look-ahead scheduler', () => {
  it('starts a clip returned on every tick once, from the sought time, with the first provider', () => {
    const { fake, graph } = setup(13);
    const provider = vi.fn(() => [clip()]);
    const other = vi.fn(() => []);
    graph.seekTo(13);
    graph.startScheduler(provider);
    graph.startScheduler(other);
    expect(provider).toHaveBeenCalledWith(13);
    for (let i = 1; i <= 3; i++) {
      fake.currentTime = i * 0.1;
      vi.advanceTimersByTime(100);
    }
    expect(other).not.toHaveBeenCalled();
    expect(started(fake)).toEqual([[0, 4, 7]]);
  });

  it('asks again every 100 ms as the clock moves, without restarting a sounding clip', async () => {
    const { fake, clock, graph } = setup(9.7);
    clock.setDuration(100);
    await clock.play();
    const provider = vi.fn(() => [clip()]);
    graph.startScheduler(provider);
    expect(started(fake)).toHaveLength(0);
    fake.currentTime = 0.15; // timeline 9.85: the window reaches 10.05
    vi.advanceTimersByTime(100);
    fake.currentTime = 0.35;
    vi.advanceTimersByTime(200);
    expect(provider.mock.calls.length).toBeGreaterThanOrEqual(3);
    expect(started(fake)).toEqual([[0.15 + 0.15, 1, 10]].map(([w, o, d]) => [expect.closeTo(w!, 9), o, d]));
    graph.stopScheduler();
    expect(fake.sources[0]!.stopped).toBe(true);
  });

  it('runs each clip through its own effects and pan into the track: the next clip never sounds through the previous one’s EQ', () => {
    const { fake, graph } = setup(9);
    const eq = [effect('eq', { bands: [{ type: 'peaking', frequency: 1000, gain: 12, q: 1 }] })];
    graph.scheduleClip(clip({ effects: eq, pan: -0.5 }));
    graph.scheduleClip(clip({ clipId: 'c2', startTime: 20, endTime: 30, pan: 0.25, panAt: (t) => t / 10 }));
    const tracks = (graph as unknown as { tracks: Map<string, { inputGain: unknown; eqFilters: unknown[] }> }).tracks;
    const path = (source: FakeSource) => {
      const nodes: FakeNode[] = [];
      let node = source.outputs[0];
      while (node && node !== tracks.get('t1')!.inputGain) {
        nodes.push(node);
        node = node.outputs[0];
      }
      return nodes;
    };
    const [first, second] = [path(fake.sources[0]!), path(fake.sources[1]!)];
    expect(first.map((n) => n.kind)).toEqual(['gain', 'biquad', 'panner']);
    expect(second.map((n) => n.kind)).toEqual(['gain', 'panner']);
    expect(tracks.get('t1')!.eqFilters).toEqual([]);
    const pan = (nodes: FakeNode[]) => (nodes.at(-1) as unknown as { pan: FakeParam }).pan;
    expect(pan(first).value).toBe(-0.5);
    // The keyframed pan ramps every 20 ms to 1 at the clip's end (10 s).
    expect(pan(second).events.at(-1)).toEqual(['ramp', 1, 21]);
  });

  it('plays the parts of one clip through one chain of its effects, kept until its last part ends: a reverb rings on over their edges', () => {
    const { fake, graph } = setup(9);
    const reverb = [effect('reverb', { roomSize: 0.8, wetLevel: 0.5 })];
    const part = (index: number, clipId = 'c1') =>
      clip({ clipId: `${clipId}#${index}`, startTime: 10 + index * 10, endTime: 20 + index * 10, mediaOffset: 0, clipOffset: index * 10, clipLength: 30, effects: reverb, chainId: clipId });
    const convolvers = vi.spyOn(fake, 'createConvolver');
    graph.scheduleClip(part(0));
    graph.scheduleClip(part(1));
    graph.scheduleClip(part(0, 'other'));
    const chainOf = (source: FakeSource) => source.outputs[0]!.outputs[0]!;
    const [first, second, other] = fake.sources as [FakeSource, FakeSource, FakeSource];
    expect(convolvers).toHaveBeenCalledTimes(2);
    expect(chainOf(first)).toBe(chainOf(second));
    expect(chainOf(other)).not.toBe(chainOf(first));
    // The first part ends: the chain (and the tail in it) goes on with the second part.
    const shared = chainOf(first);
    first.onended?.();
    expect(shared.outputs).not.toEqual([]);
    second.onended?.();
    expect(shared.outputs).toEqual([]);
  });

  it('plays a clip to its end when the next clip of its track has other effects, and overlapping ones each once', async () => {
    const { fake, clock, graph } = setup(19.7);
    clock.setDuration(100);
    await clock.play();
    const eq = [effect('compressor', {})];
    graph.startScheduler(() => [clip(), clip({ clipId: 'c2', startTime: 20, endTime: 30, effects: eq }), clip({ clipId: 'c3', startTime: 19.8, endTime: 25, effects: [] })]);
    for (let tick = 1; tick <= 6; tick++) {
      fake.currentTime = tick * 0.1;
      vi.advanceTimersByTime(100);
    }
    // c1 (no effects) sounds until 20 although c2 (an effect) and c3 (none again) start beside it.
    expect(fake.sources[0]!.stopped).toBe(false);
    expect(started(fake)).toHaveLength(3);
  });
});

describe('tracks, solo, mute, volume and pan', () => {
  it('silences every track but the solo one and restores them after', () => {
    const { graph } = setup();
    graph.createTrack(track('A', { solo: true }));
    graph.createTrack(track('B', { volume: 0.7 }));
    expect([outputGain(graph, 'A'), outputGain(graph, 'B')]).toEqual([1, 0]);
    graph.setTrackSolo('A', false);
    expect(outputGain(graph, 'B')).toBe(0.7);
    graph.setTrackMuted('B', true);
    expect(outputGain(graph, 'B')).toBe(0);
  });

  it('takes a track\'s fader and pan from its config, clamped, keeps them across rebuilds and follows the project\'s mix', () => {
    const { graph } = setup();
    const panOf = (id: string) => (graph as unknown as { tracks: Map<string, { panNode: { pan: FakeParam } }> }).tracks.get(id)!.panNode.pan.value;
    graph.createTrack(track('A', { volume: 9, pan: -3 }));
    expect([outputGain(graph, 'A'), panOf('A'), graph.getTrackVolume('A'), graph.getTrackPan('A')]).toEqual([4, -1, 4, -1]);
    graph.updateTrackEffects('A', [effect('compressor', {})]);
    expect(outputGain(graph, 'A')).toBe(4);
    // The project's values, an undo back to the defaults included; a muted track keeps its fader for later.
    graph.createTrack(track('B', { muted: true }));
    graph.followMix([{ id: 'A', volume: 0.5, pan: 1 }, { id: 'B', volume: 2, muted: true }], 0.25);
    expect([outputGain(graph, 'A'), panOf('A'), outputGain(graph, 'B'), graph.getTrackVolume('B'), graph.getMasterVolume()]).toEqual([0.5, 1, 0, 2, 0.25]);
    graph.followMix([{ id: 'A' }, { id: 'gone', volume: 3 }], undefined);
    expect([outputGain(graph, 'A'), panOf('A'), graph.getMasterVolume(), graph.getMasterGain().gain.value]).toEqual([1, 0, 1, 1]);
    expect([graph.getTrackVolume('gone'), graph.getTrackPan('gone')]).toEqual([1, 0]);
  });

  it('follows the project\'s mute and solo, and a track made later for a clip starts with the project\'s mix', () => {
    const { fake, graph } = setup(12);
    fake.currentTime = 50;
    graph.createTrack(track('A'));
    graph.createTrack(track('B'));
    graph.followMix([{ id: 'A', muted: true }, { id: 'B' }], 1);
    expect([outputGain(graph, 'A'), outputGain(graph, 'B')]).toEqual([0, 1]);
    graph.followMix([{ id: 'A' }, { id: 'B', solo: true }, { id: 'C', volume: 0.25, pan: -1, solo: true }], 1);
    expect([outputGain(graph, 'A'), outputGain(graph, 'B')]).toEqual([0, 1]);
    graph.scheduleClip(clip({ trackId: 'C' }));
    expect([outputGain(graph, 'C'), graph.getTrackPan('C')]).toEqual([0.25, -1]);
  });

  it('glides a fader, pan or master change in from where it stands: heard at once, without a step', () => {
    const { fake, graph } = setup();
    fake.currentTime = 50;
    graph.createTrack(track('A'));
    const nodes = (graph as unknown as { tracks: Map<string, { outputGain: { gain: FakeParam }; panNode: { pan: FakeParam } }> }).tracks.get('A')!;
    for (const param of [nodes.outputGain.gain, nodes.panNode.pan, graph.getMasterGain().gain as unknown as FakeParam]) param.events = [];
    graph.updateTrackVolume('A', 0.5);
    graph.updateTrackPan('A', 1);
    graph.setMasterVolume(2);
    const moves = [nodes.outputGain.gain, nodes.panNode.pan, graph.getMasterGain().gain as unknown as FakeParam].map((p) => p.events);
    expect(moves).toEqual([
      [['cancel', 0, 50], ['set', 1, 50], ['ramp', 0.5, 50 + MIX_GLIDE]],
      [['cancel', 0, 50], ['set', 0, 50], ['ramp', 1, 50 + MIX_GLIDE]],
      [['cancel', 0, 50], ['set', 1, 50], ['ramp', 2, 50 + MIX_GLIDE]],
    ]);
    expect(MIX_GLIDE).toBeLessThanOrEqual(0.02);
  });

  it('mutes the preview without losing the master volume', () => {
    const { graph } = setup();
    graph.setMasterVolume(2);
    graph.setPreviewMuted(true);
    expect(graph.getMasterGain().gain.value).toBe(0);
    graph.setPreviewMuted(false);
    expect([graph.getMasterGain().gain.value, graph.getMasterVolume()]).toEqual([2, 2]);
  });

  it('builds track effects in list order with their clamps', () => {
    const { fake, graph } = setup();
    graph.createTrack(
      track('A', {
        effects: [
          effect('eq', { bands: [{ type: 'peaking', frequency: 30000, gain: 40, q: 50 }, { type: 'bogus', frequency: 100 }] }),
          effect('delay', { feedback: 1.2, time: 5 }),
          effect('compressor', { ratio: 50 }),
          { ...effect('reverb', {}), enabled: false },
          effect('pan', { value: 1 }),
        ],
      }),
    );
    const [band, unknown] = fake.biquads;
    expect([band!.type, band!.frequency.value, band!.gain.value, band!.Q.value]).toEqual(['peaking', 20000, 24, 18]);
    expect(unknown!.type).toBe('lowpass');
    expect(fake.delays[0]!.delayTime.value).toBe(2);
    expect(fake.gains.some((g) => g.gain.value === 0.95)).toBe(true);
    expect(fake.compressors[0]!.ratio.value).toBe(50);
  });
});

describe('following the transport', () => {
  it('starts from the playhead when playing and stops when not', () => {
    const { fake, graph } = setup(12);
    let state = { playhead: 0, playing: false };
    const listeners = new Set<() => void>();
    const transport: PlaybackTransport = {
      getPlayhead: () => state.playhead,
      isPlaying: () => state.playing,
      subscribe: (l) => (listeners.add(l), () => listeners.delete(l)),
    };
    const provider = vi.fn(() => [clip()]);
    const stop = followTransport(graph, transport, provider);
    state = { playhead: 12, playing: false };
    listeners.forEach((l) => l());
    state = { playhead: 12, playing: true };
    listeners.forEach((l) => l());
    expect(provider).toHaveBeenCalledWith(12);
    state = { playhead: 12.5, playing: false };
    listeners.forEach((l) => l());
    expect(fake.sources.every((s) => !s.started || s.stopped)).toBe(true);
    stop();
    expect(listeners.size).toBe(0);
  });
});
