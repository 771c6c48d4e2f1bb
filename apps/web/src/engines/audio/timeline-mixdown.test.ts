import { describe, expect, it } from 'vitest';
import type { Clip, Project, Track } from '@/project/types';
import { createDefaultProject } from '@/project/factory';
import { makeClip } from '@/project/actions/test-fixtures';
import { ClipGain, clipRenderInfo, collectMixTracks, fadeGainAt, mixClipInto, foldToStereo } from './timeline-mixdown';

const clip = (id: string, start: number, duration: number, extra: Partial<Clip> = {}): Clip => makeClip('', { id, start, duration, extra });

function track(id: string, type: Track['type'], clips: Clip[], extra: Partial<Track> = {}): Track {
  return { id, type, name: id, clips: clips.map((c) => ({ ...c, trackId: id })), transitions: [], locked: false, hidden: false, muted: false, solo: false, ...extra };
}

function project(tracks: Track[]): Project {
  const p = createDefaultProject('Mix');
  p.timeline.tracks = tracks;
  return p;
}

describe('mixdown selection', () => {
  it('keeps audio and video tracks with clips in the stretch, hidden ones too; muted and, with a solo, non-solo tracks drop out', () => {
    const ids = (tracks: Track[], s = 0, d = 10) => collectMixTracks(project(tracks), s, d).map((t) => t.track.id);
    const a = (id: string, extra: Partial<Track> = {}, start = 0) => track(id, 'audio', [clip(`${id}-c`, start, 5)], extra);
    expect(ids([a('a'), track('v', 'video', [clip('vc', 2, 2)]), track('i', 'image', [clip('ic', 0, 5)])])).toEqual(['a', 'v']);
    expect(ids([a('a'), a('m', { muted: true }), a('h', { hidden: true })])).toEqual(['a', 'h']);
    // The solo track's clip lies outside the stretch, yet the other track is silenced.
    expect(ids([a('a'), a('s', { solo: true }, 20)])).toEqual([]);
    expect(ids([a('a')], 5, 5)).toEqual([]);
  });

  it('describes a clip part by where it begins in the clip and in the source', () => {
    const c = clip('c', 2, 10, { inPoint: 1, speed: 2, audioEffects: [{ id: 'p', type: 'pan', enabled: true, params: { value: -0.5 } }], fade: { fadeIn: 1, fadeOut: 2 } });
    const info = clipRenderInfo(c, project([track('t', 'audio', [c])]), 7, 15);
    expect(info).toMatchObject({ clipOffset: 5, sourceTime: 11, timelineStartTime: 7, duration: 5, speed: 2, pan: -0.5, fadeIn: 1, fadeOut: 2, reversed: false });
    const off = { ...c, audioEffects: [{ ...c.audioEffects[0]!, enabled: false }] };
    expect(clipRenderInfo(off, project([track('t', 'audio', [off])]), 7, 15).pan).toBe(0);
  });
});

describe('mixdown gains', () => {
  it.each([
    [0, 0],
    [1, 0.5],
    [2, 1],
    [15, 1],
    [29, 0.5],
    [30, 0],
  ])('fades a 30 s clip with 2 s fades: at %f s the gain is %f', (t, g) => {
    expect(fadeGainAt(t, 30, 2, 2)).toBeCloseTo(g, 12);
  });

  it('reads volume keyframes linearly over the clip, the volume where there are none', () => {
    expect(new ClipGain([], 0.5, 10).volumeAt(3)).toBe(0.5);
    const gain = new ClipGain([{ time: 2, value: 0 }, { time: 4, value: 2 }], 1, 10);
    expect([0, 2, 3, 4, 9].map((t) => gain.volumeAt(t))).toEqual([1, 0, 1, 2, 2]);
  });

  it('pans a stereo source with the equal-power law and leaves it alone at the centre', () => {
    const out = () => [new Float32Array(2), new Float32Array(2)];
    const samples = { channels: [Float32Array.of(0.5, 0.5), Float32Array.of(0.25, 0.25)], offset: 0 };
    const base = { volume: 1, volumeAutomation: [] };
    const centre = out();
    mixClipInto(centre, 0, samples, 0, 2, { ...base, pan: 0 }, 10, 48000);
    expect([centre[0]![0], centre[1]![0]]).toEqual([0.5, 0.25]);
    const left = out();
    mixClipInto(left, 0, samples, 0, 2, { ...base, pan: -1 }, 10, 48000);
    expect(left[0]![0]).toBeCloseTo(0.75, 6);
    expect(left[1]![0]).toBeCloseTo(0, 6);
  });
});

describe('the mixer stage: track fader and pan, master fader', () => {
  const samples = (...channels: number[][]) => ({ channels: channels.map((c) => Float32Array.from(c)), offset: 0 });
  const mixed = (source: ReturnType<typeof samples>, bus: { busGain?: number; busPan?: number }, pan = 0) => {
    const out = [new Float32Array(1), new Float32Array(1)];
    mixClipInto(out, 0, source, 0, 1, { volume: 1, volumeAutomation: [], pan, ...bus }, 10, 48000);
    return [out[0]![0]!, out[1]![0]!];
  };
  const h = Math.SQRT1_2;
  it.each([
    ['unset: the clip as it is', samples([0.5], [0.25]), {}, 0, [0.5, 0.25]],
    ['−6 dB fader halves both sides', samples([0.5], [0.25]), { busGain: 0.5 }, 0, [0.25, 0.125]],
    ['fader at 0 (−∞) is silent', samples([0.5], [0.25]), { busGain: 0 }, 0, [0, 0]],
    ['fader above 4 is held at 4', samples([0.1], [0.1]), { busGain: 9 }, 0, [0.4, 0.4]],
    ['L 100: both sides into the left, the right silent', samples([0.5], [0.25]), { busPan: -1 }, 0, [0.75, 0]],
    ['R 100: both sides into the right', samples([0.5], [0.25]), { busPan: 1 }, 0, [0, 0.75]],
    ['L 50: equal-power, the right folded in', samples([0.5], [0.25]), { busPan: -0.5 }, 0, [0.5 + 0.25 * h, 0.25 * h]],
    ['a mono clip spread by its own pan, then the track pan fully left', samples([0.5]), { busPan: -1, busGain: 0.5 }, 0, [0.5 * h, 0]],
    ['a clip panned right, the track panned back left: all of it on the left', samples([0.5], [0.5]), { busPan: -1 }, 1, [1, 0]],
  ])('%s', (_name, source, bus, pan, expected) => {
    expect(mixed(source, bus, pan)).toEqual(expected.map((v) => expect.closeTo(v, 6)));
  });

  it('gives each clip its track\'s fader times the master, and its track\'s pan', () => {
    const p = project([
      track('a', 'audio', [clip('ac', 0, 5)], { volume: 0.5, pan: -1 }),
      track('b', 'audio', [clip('bc', 0, 5)]),
      track('c', 'video', [clip('cc', 0, 5)], { volume: 0, pan: 0.3 }),
    ]);
    p.timeline.masterVolume = 0.5;
    const bus = collectMixTracks(p, 0, 5).map((t) => [t.track.id, t.clips[0]!.info.busGain, t.clips[0]!.info.busPan]);
    expect(bus).toEqual([
      ['a', 0.25, -1],
      ['b', 0.5, 0],
      ['c', 0, 0.3],
    ]);
  });
});

describe('surround sources in the stereo mix', () => {
  const ch = (...values: number[]) => Float32Array.from(values);
  it.each([
    // A camera's 5.1 with the voice in the centre only: heard on both sides at half power.
    ['5.1, centre only', [ch(0), ch(0), ch(1), ch(0), ch(0), ch(0)], [Math.SQRT1_2, Math.SQRT1_2]],
    ['5.1, the LFE left out, surrounds to their side', [ch(0.2), ch(0.1), ch(0), ch(1), ch(0.4), ch(0)], [0.2 + Math.SQRT1_2 * 0.4, 0.1]],
    ['quad', [ch(0.4), ch(0.2), ch(0.2), ch(0.6)], [0.3, 0.4]],
    ['stereo as it is', [ch(0.4), ch(0.2)], [0.4, 0.2]],
    ['mono as it is', [ch(0.5)], [0.5]],
    ['a layout the rules do not name: its first two', [ch(0.1), ch(0.2), ch(0.3)], [0.1, 0.2]],
  ])('%s', (_name, channels, expected) => {
    const folded = foldToStereo(channels);
    expect(folded.map((c) => c[0]!)).toEqual(expected.map((v) => expect.closeTo(v, 6)));
  });
});
