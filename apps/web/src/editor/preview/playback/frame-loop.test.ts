// The frame loop's decoders over a long run: each file's decoder is opened when its clip is about to
// be drawn and closed once the clip is no longer drawn, transitions included.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { Clip, Track } from '@/project/types';
import { makeMedia, makeProject } from '@/project/actions/test-fixtures';
import type { ComposeScene } from '@/engines/compose/compose-frame';
import { activeTransition } from '@/engines/compose/resolve-frame';
import { isActiveAt } from './playback-scene';

/** What the compositor was handed a decoded picture for, frame by frame: the clip ids by timeline time. */
const pictured = new Map<number, string[]>();

// The compositor asks the pictures of the clips it draws at the time (both sides of a transition
// under way among them) and notes those it got.
vi.mock('@/engines/compose/compose-frame', async (original) => ({
  ...(await original<typeof import('@/engines/compose/compose-frame')>()),
  composeFrame: async (scene: ComposeScene, t: number) => {
    const drawn: Clip[] = [];
    for (const track of scene.tracks) {
      drawn.push(...track.clips.filter((c) => isActiveAt(c, t)));
      const transition = activeTransition(track, t);
      if (transition) for (const side of [transition.clipA, transition.clipB]) if (!drawn.includes(side)) drawn.push(side);
    }
    // Each clip's decoder walks to its sample; a clip whose decoder shows one has its picture.
    await scene.pictures.prepare!(drawn.map((clip) => ({ clip, sourceTime: Math.max(0, t - clip.startTime) })));
    const got = drawn.filter((clip) => scene.pictures.opaqueSize!(clip)).map((clip) => clip.id);
    pictured.set(t, got.sort());
    return { drawn: true, layers: got.length };
  },
}));

// A container library whose files hold a frame every 1/30 s and a key frame every second.
const disposed = { inputs: 0 };
vi.mock('mediabunny', () => {
  const sample = (timestamp: number) => ({ timestamp, displayWidth: 64, displayHeight: 36, rotation: 0, format: 'I420', close: () => undefined });
  async function* samples(start: number) {
    for (let ts = Math.floor(start * 30) / 30; ; ts += 1 / 30) yield sample(ts);
  }
  const track = { canDecode: async () => true, getColorSpace: async () => ({ matrix: 'bt709' }), displayHeight: 36 };
  return {
    ALL_FORMATS: [],
    BlobSource: class {},
    Input: class {
      getPrimaryVideoTrack = async () => track;
      dispose = () => void (disposed.inputs += 1);
    },
    VideoSampleSink: class {
      samples = samples;
    },
    EncodedPacketSink: class {
      getKeyPacket = async (t: number) => ({ timestamp: Math.floor(t) });
    },
  };
});

/** A canvas that takes every drawing call. */
const canvas = () => {
  const ctx: Record<string, unknown> = new Proxy({}, { get: (target: Record<string, unknown>, key: string) => (key in target ? target[key] : () => undefined) });
  const made = { width: 64, height: 36, getContext: () => ctx };
  ctx.canvas = made;
  return made;
};

beforeEach(() => {
  vi.stubGlobal('requestAnimationFrame', () => 0);
  vi.stubGlobal('cancelAnimationFrame', () => undefined);
});
afterEach(() => {
  vi.unstubAllGlobals();
  pictured.clear();
});

describe('the frame loop\'s decoders', () => {
  it('playing through 20 clips joined by 19 transitions holds no more decoders than the clips drawn or about to start, each clip pictured while drawn', async () => {
    const { FrameLoop } = await import('./frame-loop');
    const clips = Array.from({ length: 20 }, (_, k) => ({ id: `c${k}`, start: 1.5 * k, duration: 1.5, mediaId: `m${k}` }));
    const project = makeProject([{ id: 'v', clips }], clips.map((c) => makeMedia(c.mediaId, 10, { blob: new Blob([c.mediaId]) })));
    const track: Track = project.timeline.tracks[0]!;
    track.transitions = clips.slice(1).map((c, k) => ({ id: `x${k}`, clipAId: clips[k]!.id, clipBId: c.id, type: 'crossfade', duration: 0.5, params: {} }));
    const end = 30;
    const clock = { currentTime: 0, isPlaying: true, isStopped: false, reportVideoTime: () => undefined, seek: () => undefined, pause: () => undefined, stop: () => undefined };
    const scene = {
      tracks: project.timeline.tracks,
      texts: [],
      graphics: [],
      subtitles: [],
      getMediaItem: (id: string) => project.mediaLibrary.items.find((m) => m.id === id),
      dark: true,
      screenColor: '#000000',
      frame: { width: 64, height: 36 },
      timeline: project.timeline,
      contentEnd: end,
      muted: true,
    };
    const stage = canvas();
    const offscreen = canvas();
    const host = { scene: () => scene, canvas: () => stage, offscreen: () => offscreen, clock: () => clock, isScrubbing: () => false, playbackRate: () => 1, setPlayhead: () => undefined, pause: () => undefined };
    const audio = { graph: () => ({ seekTo: () => undefined }), stop: () => undefined };
    const loop = new FrameLoop(host as never, audio as never);
    const inner = loop as unknown as { run: unknown; frame(): Promise<void> };
    inner.run = { active: true, lastPush: 0, startPosition: 0 };
    let most = 0;
    for (let frame = 0; frame < end * 30 - 1; frame++) {
      clock.currentTime = frame / 30;
      await inner.frame();
      // what the frame opened ahead finishes opening
      await new Promise((resolve) => setTimeout(resolve, 0));
      most = Math.max(most, loop.stats.decoders);
    }
    expect(most).toBeLessThanOrEqual(4);
    // Every clip's file was opened, and all but those still drawn at the end were closed again.
    expect(loop.stats.opened).toBe(20);
    expect(disposed.inputs).toBe(20 - loop.stats.decoders);
    // Within a transition's window both its clips were pictured.
    for (const t of [1.3, 1.5, 1.7, 28.3, 28.7]) expect(pictured.get(Math.round(t * 30) / 30), `at ${t}`).toEqual(expect.arrayContaining([`c${Math.round(t / 1.5) - 1}`, `c${Math.round(t / 1.5)}`]));
  });
});
