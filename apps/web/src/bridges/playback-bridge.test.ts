import { describe, expect, it, vi } from 'vitest';
import { makeProject } from '@/project/actions/test-fixtures';
import type { PlaybackController, PlaybackEvent, PlaybackEventListener } from '@/engines/playback/playback-controller';
import type { Project, Track } from '@/project/types';
import { PlaybackBridge, type PlaybackView } from './playback-bridge';

/** The transport part of the timeline view, as the view store behaves. */
function createView() {
  const state = {
    playheadPosition: 0,
    playbackState: 'stopped',
    isScrubbing: false,
    scrubPosition: null as number | null,
    play: () => void (state.playbackState = 'playing'),
    pause: () => void (state.playbackState = 'paused'),
    stop: () => void (state.playbackState = 'stopped'),
    togglePlayback: () => void (state.playbackState = state.playbackState === 'playing' ? 'paused' : 'playing'),
    seekTo: (t: number) => void (state.playheadPosition = t),
    seekToStart: () => void (state.playheadPosition = 0),
    setPlayheadPosition: (t: number) => void (state.playheadPosition = t),
    startScrubbing: (t: number) => Object.assign(state, { isScrubbing: true, scrubPosition: t, playheadPosition: t }),
    updateScrubPosition: (t: number) => void (state.isScrubbing && Object.assign(state, { scrubPosition: t, playheadPosition: t })),
    endScrubbing: () => Object.assign(state, { isScrubbing: false, scrubPosition: null }),
    setPlaybackRate: () => undefined,
  };
  return { getState: () => state as typeof state & PlaybackView };
}

/** A controller that records calls and lets the test emit its events. */
function fakeController() {
  const listeners = new Map<string, Set<PlaybackEventListener>>();
  const calls: string[] = [];
  let scrubbing = false;
  const controller = {
    setProject: vi.fn((p: Project) => calls.push(`setProject:${p.timeline.duration}`)),
    scrubTo: vi.fn(async (t: number) => void calls.push(`scrubTo:${t}`)),
    seek: vi.fn(async (t: number) => void calls.push(`seek:${t}`)),
    play: vi.fn(async () => void calls.push('play')),
    pause: vi.fn(),
    startScrubbing: () => (scrubbing = true),
    endScrubbing: () => (scrubbing = false),
    getIsScrubbing: () => scrubbing,
    getCurrentTime: () => 3,
    addEventListener: (type: string, l: PlaybackEventListener) => (listeners.get(type) ?? listeners.set(type, new Set()).get(type)!).add(l),
    removeEventListener: (type: string, l: PlaybackEventListener) => listeners.get(type)?.delete(l),
  };
  const emit = (event: Partial<PlaybackEvent> & { type: PlaybackEvent['type'] }) =>
    listeners.get(event.type)?.forEach((l) => l({ time: 0, state: 'stopped', ...event } as PlaybackEvent));
  return { controller, calls, emit };
}

function setup(initialized = true) {
  const view = createView();
  let project = makeProject([{ id: 'v', clips: [{ id: 'c', start: 0, duration: 10 }] }]);
  const projectListeners = new Set<(p: Project, replaced: boolean) => void>();
  const { controller, calls, emit } = fakeController();
  const setCurrentFrame = vi.fn();
  const bridge = new PlaybackBridge({
    engineStore: () => ({ initialized, playbackController: controller as unknown as PlaybackController, setCurrentFrame }),
    view: () => view.getState(),
    project: () => project,
    subscribeProject: (l) => (projectListeners.add(l), () => projectListeners.delete(l)),
  });
  const changeProject = (next: Project, replaced = false) => {
    project = next;
    projectListeners.forEach((l) => l(next, replaced));
  };
  return { bridge, view, controller, calls, emit, setCurrentFrame, changeProject };
}

describe('PlaybackBridge', () => {
  it('refuses to start before the engine store and stays uninitialised', async () => {
    const { bridge } = setup(false);
    await expect(bridge.initialize()).rejects.toThrow('EngineStore must be initialized before PlaybackBridge');
    expect(bridge.isReady()).toBe(false);
  });

  it('mirrors time updates except while scrubbing; the scrub position moves the playhead', async () => {
    const { bridge, view, emit } = setup();
    await bridge.initialize();
    emit({ type: 'timeupdate', time: 4 });
    expect(view.getState().playheadPosition).toBe(4);
    bridge.startScrubbing();
    emit({ type: 'timeupdate', time: 12 });
    bridge.scrubTo(6);
    expect(view.getState().playheadPosition).toBe(6);
    bridge.endScrubbing();
    expect(view.getState().playheadPosition).toBe(6);
  });

  it('scrubTo outside a scrub seeks the controller only; seek moves both', async () => {
    const { bridge, view, calls } = setup();
    await bridge.initialize();
    bridge.scrubTo(5);
    expect([calls.at(-1), view.getState().playheadPosition]).toEqual(['seek:5', 0]);
    await bridge.seek(5);
    expect(view.getState().playheadPosition).toBe(5);
  });

  it('follows the controller state into the view ("seeking" counts as paused) and publishes frames', async () => {
    const { bridge, view, emit, setCurrentFrame } = setup();
    await bridge.initialize();
    view.getState().play();
    emit({ type: 'statechange', state: 'seeking' as never });
    expect(view.getState().playbackState).toBe('paused');
    emit({ type: 'statechange', state: 'stopped' });
    expect(view.getState().playbackState).toBe('stopped');
    const frame = { image: {}, timestamp: 1, width: 1, height: 1 };
    emit({ type: 'framerendered', frame: frame as never });
    expect(setCurrentFrame).toHaveBeenCalledWith(frame);
  });

  it('a project change while paused at 7.5 s keeps the playhead, even on a shorter timeline; while playing the controller only gets the project', async () => {
    const { bridge, view, calls, changeProject } = setup();
    await bridge.initialize();
    view.getState().setPlayheadPosition(7.5);
    view.getState().pause();
    changeProject(makeProject([{ id: 'v', clips: [{ id: 'c', start: 0, duration: 5 }] }]));
    expect(calls.slice(-2)).toEqual(['setProject:5', 'scrubTo:7.5']);
    expect(view.getState().playheadPosition).toBe(7.5);
    view.getState().play();
    changeProject(makeProject([{ id: 'v', clips: [{ id: 'c', start: 0, duration: 6 }] }]));
    expect(calls.slice(-1)).toEqual(['setProject:6']);
    expect(view.getState().playbackState).toBe('playing');
  });

  it('a replaced document gets its paused frame in a later task, at the playhead then; a change before that task replaces it, playing cancels it', async () => {
    vi.useFakeTimers();
    try {
      const { bridge, view, calls, changeProject } = setup();
      await bridge.initialize();
      view.getState().setPlayheadPosition(2);
      view.getState().pause();
      changeProject(makeProject([{ id: 'v', clips: [{ id: 'c', start: 0, duration: 5 }] }]), true);
      expect(calls.slice(-1)).toEqual(['setProject:5']);
      view.getState().setPlayheadPosition(3);
      vi.runAllTimers();
      expect(calls.slice(-1)).toEqual(['scrubTo:3']);

      changeProject(makeProject([{ id: 'v', clips: [{ id: 'c', start: 0, duration: 6 }] }]), true);
      changeProject(makeProject([{ id: 'v', clips: [{ id: 'c', start: 0, duration: 7 }] }]), true);
      vi.runAllTimers();
      expect(calls.slice(-3)).toEqual(['setProject:6', 'setProject:7', 'scrubTo:3']);

      changeProject(makeProject([{ id: 'v', clips: [{ id: 'c', start: 0, duration: 8 }] }]), true);
      view.getState().play();
      vi.runAllTimers();
      expect(calls.slice(-1)).toEqual(['setProject:8']);
    } finally {
      vi.useRealTimers();
    }
  });

  it('track audibility: with A soloed and B muted only A is audible', () => {
    const { bridge } = setup();
    const track = (id: string, muted: boolean, solo: boolean) => ({ id, muted, solo }) as Track;
    expect(bridge.getTrackAudibility([track('A', false, true), track('B', true, false), track('C', false, false)]).map((a) => a.isAudible)).toEqual([true, false, false]);
  });

  it('after dispose, events and project changes no longer reach the stores', async () => {
    const { bridge, view, emit, calls, changeProject } = setup();
    await bridge.initialize();
    bridge.dispose();
    emit({ type: 'timeupdate', time: 9 });
    const before = calls.length;
    changeProject(makeProject([]));
    expect([view.getState().playheadPosition, calls.length]).toEqual([0, before]);
  });
});
