// @vitest-environment happy-dom
import { describe, expect, it, vi } from 'vitest';
import type { AudioEffect, Clip, Project, Track } from '@/project/types';
import type { RealtimeAudioGraph } from '@/engines/audio/realtime-audio-graph';
import { makeMedia, makeProject, type TrackShape } from '@/project/actions/test-fixtures';
import { chooseNativePlan, clipSourceTime, onlyGraded } from './playback-scene';
import { decodeClipAudio, PreviewAudio, sameApartFromMix, type PreviewAudioDeps } from './preview-audio';
import { needsSeek, nextContentTime } from './frame-loop';
import { placedCompoundSound } from '@/engines/audio/timeline-mixdown';
import { MasterTimelineClock } from '@/engines/audio/master-clock';
import { renderSpeedSound } from '@/engines/audio/speed-sound';

const withBlob = (id: string, extra = {}) => makeMedia(id, 10, { blob: new Blob([id]), ...extra });

function scene(project: Project, muted = false) {
  return {
    tracks: project.timeline.tracks,
    timeline: project.timeline,
    getMediaItem: (id: string) => project.mediaLibrary.items.find((m) => m.id === id),
    muted,
    // As the preview hands it over: the placed compound clips flattened as the export flattens them.
    compoundSound: (trackId: string) => placedCompoundSound(project, trackId),
  };
}

/** Enough of an AudioBuffer for the preview's own renderings. */
class FakeBuffer {
  readonly channels: Float32Array[];
  constructor(
    readonly numberOfChannels: number,
    readonly length: number,
    readonly sampleRate: number,
    readonly label = '',
  ) {
    this.channels = Array.from({ length: numberOfChannels }, () => new Float32Array(length));
  }
  get duration() {
    return this.length / this.sampleRate;
  }
  getChannelData(c: number) {
    return this.channels[c]!;
  }
  copyToChannel(data: Float32Array, c: number, at = 0) {
    this.channels[c]!.set(data, at);
  }
}

/** 10 s at 100 Hz, each sample its own time in seconds. */
const timedBuffer = (label: string) => {
  const b = new FakeBuffer(1, 1000, 100, label);
  b.channels[0]!.forEach((_, i, a) => (a[i] = i / 100));
  return b as unknown as AudioBuffer;
};

function audioFor(project: Project, extra: Partial<PreviewAudioDeps> = {}) {
  const context = { sampleRate: 100, createBuffer: (n: number, length: number, rate: number) => new FakeBuffer(n, length, rate) };
  const graph = { getAudioContext: () => context, createTrack: vi.fn(), setPreviewMuted: vi.fn(), setMasterVolume: vi.fn(), followMix: vi.fn(), resume: vi.fn(async () => undefined), seekTo: vi.fn() };
  const decode = vi.fn(async (_c: BaseAudioContext, blob: Blob, index: number) => timedBuffer(`${(blob as unknown as { size: number }).size}:${index}`));
  const denoise = vi.fn(async (b: AudioBuffer) => {
    const out = new FakeBuffer(b.numberOfChannels, b.length, b.sampleRate, 'denoised');
    out.channels[0]!.set(b.getChannelData(0));
    return out as unknown as AudioBuffer;
  });
  const deps: PreviewAudioDeps = { graph: () => graph as unknown as RealtimeAudioGraph, decode, denoise, ...extra };
  return { audio: new PreviewAudio(() => scene(project), deps), graph, decode, denoise };
}

const tracks = (list: TrackShape[], flags: Record<string, { muted?: boolean; hidden?: boolean; solo?: boolean; volume?: number; pan?: number }> = {}, media = [withBlob('m')]) => {
  const project = makeProject(list, media);
  for (const t of project.timeline.tracks) Object.assign(t, flags[t.id] ?? {});
  return project;
};

describe('preview audio', () => {
  it('plays a long file from pieces at the playhead: nothing of it decoded ahead while paused, one piece before the start, parts with the whole clip\'s fades', async () => {
    const hours = 2 * 3600;
    const project = tracks(
      [{ id: 'a', type: 'audio', clips: [{ id: 'c', start: 0, duration: hours, mediaId: 'long', extra: { fade: { fadeIn: 1, fadeOut: 2 } } }] }],
      {},
      [makeMedia('long', hours, { blob: new Blob(['long']) })],
    );
    const asked: [number, number][] = [];
    const openRange = vi.fn(async () => ({
      channelCount: 1,
      async decodeInto(from: number, into: Float32Array[]) {
        asked.push([from, into[0]!.length]);
        return true;
      },
      dispose: () => undefined,
    }));
    const { audio, decode } = audioFor(project, { openRange });
    expect(audio.needsWarmUp()).toBe(false);
    await audio.warmUp();
    expect(asked).toEqual([]);
    await audio.warmUpAround(3605);
    expect(decode).not.toHaveBeenCalled();
    expect(asked).toEqual([[3600, 1000]]);
    const parts = audio.clipsFrom(3605);
    expect(parts.map((p) => [p.clipId, p.startTime, p.endTime, p.mediaOffset, p.clipOffset, p.clipLength, p.fadeIn, p.fadeOut])).toEqual([['c#360', 3600, 3610, 0, 3600, hours, 1, 2]]);
    // The next piece is asked for ahead, and joins once decoded.
    await new Promise((r) => setTimeout(r, 0));
    expect(asked).toEqual([
      [3600, 1000],
      [3610, 1000],
    ]);
    expect(audio.clipsFrom(3609.5).map((p) => p.clipId)).toEqual(['c#360', 'c#361']);
    expect(audio.pieces.decodedFrames).toBe(2000);
  });

  it.each([
    ['2× at its pitch', { speed: 2, outPoint: 7200 }, 3600],
    ['0.5×, resampled, reversed', { speed: 0.5, outPoint: 1800, reversed: true, pitchCorrection: false }, 3600],
  ] as const)('plays a long clip along its speed record piece by piece, each the whole rendering\'s samples from a window of the source (%s)', async (_name, speed, duration) => {
    const rate = 100;
    const hours = 2 * 3600;
    const project = tracks([{ id: 'a', type: 'audio', clips: [{ id: 'c', start: 0, duration, mediaId: 'long', extra: { inPoint: 0, ...speed } }] }], {}, [makeMedia('long', hours, { blob: new Blob(['long']) })]);
    const sample = (i: number) => Math.sin(i * 0.37) * 0.5 + Math.sin(i * 0.011) * 0.3;
    const asked: [number, number][] = [];
    const openRange = async () => ({
      channelCount: 1,
      async decodeInto(from: number, into: Float32Array[]) {
        const first = Math.round(from * rate);
        asked.push([first, into[0]!.length]);
        into[0]!.forEach((_, j, a) => (a[j] = sample(first + j)));
        return true;
      },
      dispose: () => undefined,
    });
    const { audio, decode } = audioFor(project, { openRange });
    await audio.warmUpAround(1805);
    expect(decode).not.toHaveBeenCalled();
    const parts = audio.clipsFrom(1805);
    expect(parts.map((p) => [p.clipId, p.startTime, p.endTime, p.speed, p.chainId])).toEqual([['c#180', 1800, 1810, 1, 'c']]);
    // Only the window that piece plays was read, not the clip's span.
    expect(asked).toHaveLength(1);
    expect(asked[0]![1]).toBeLessThan((10 * speed.speed + 10) * rate);
    const clip = project.timeline.tracks[0]!.clips[0]!;
    const span = Float32Array.from({ length: Math.round((clip.outPoint - clip.inPoint) * rate) }, (_, i) => sample(i));
    const [whole] = renderSpeedSound([span], clip, rate, Math.round(clip.duration * rate));
    expect(Array.from(parts[0]!.audioBuffer.getChannelData(0))).toEqual(Array.from(whole!.subarray(180000, 181000)));
  });

  it('decodes a long file whole before the start when it cannot be read in pieces (no decoder of its codec), and plays it', async () => {
    const project = tracks([{ id: 'a', type: 'audio', clips: [{ id: 'c', start: 0, duration: 7200, mediaId: 'long' }] }], {}, [makeMedia('long', 7200, { blob: new Blob(['long']) })]);
    const { audio, decode } = audioFor(project, { openRange: async () => null });
    await audio.warmUpAround(5);
    expect(decode).toHaveBeenCalledOnce();
    expect(audio.clipsFrom(5).map((p) => [p.clipId, p.startTime, p.endTime, p.mediaOffset])).toEqual([['c', 0, 7200, 0]]);
  });

  it('decodes a muted track but never schedules it; a hidden track sounds, as in the export', async () => {
    const project = tracks(
      [
        { id: 'a', type: 'audio', clips: [{ id: 'ca', start: 0, duration: 2, mediaId: 'm' }] },
        { id: 'muted', type: 'audio', clips: [{ id: 'cm', start: 0, duration: 2, mediaId: 'm', extra: { audioTrackIndex: 1 } }] },
        { id: 'hidden', type: 'audio', clips: [{ id: 'ch', start: 0, duration: 2, mediaId: 'm', extra: { audioTrackIndex: 2 } }] },
      ],
      { a: { volume: 0.5, pan: -1 }, muted: { muted: true }, hidden: { hidden: true } },
    );
    project.timeline.masterVolume = 2;
    const { audio, decode, graph } = audioFor(project);
    await audio.warmUp();
    expect(decode.mock.calls.map((c) => c[2])).toEqual([0, 1, 2]);
    expect(audio.clipsFrom(0).map((c) => [c.clipId, c.trackId])).toEqual([['ca', 'a'], ['ch', 'hidden']]);
    // The mixer's values as the project holds them, at each start and each look-ahead.
    expect(graph.followMix).toHaveBeenLastCalledWith(project.timeline.tracks, 2);
    await audio.setUpTracks(0);
    expect(graph.createTrack.mock.calls.map((c) => [c[0].trackId, c[0].muted, c[0].volume, c[0].pan])).toEqual([
      ['a', false, 0.5, -1],
      ['muted', true, 1, 0],
      ['hidden', false, 1, 0],
    ]);
    expect(graph.setMasterVolume).toHaveBeenCalledWith(2);
  });

  it('takes a change of the mixer\'s fields alone as no change of what plays', () => {
    const [a, b] = tracks([{ id: 'a', type: 'audio', clips: [] }, { id: 'b', type: 'audio', clips: [] }]).timeline.tracks as [Track, Track];
    expect(sameApartFromMix([a, b], [{ ...a, volume: 0.5, pan: -1 }, { ...b, muted: true, solo: true }])).toBe(true);
    expect(sameApartFromMix([a, b], [{ ...a, hidden: true }, b])).toBe(false);
    expect(sameApartFromMix([a, b], [a, { ...b, clips: [] }])).toBe(false);
    expect(sameApartFromMix([a, b], [a])).toBe(false);
  });

  it.each([
    ['placed at 5 s', 5, 1, 0, [['i:tone', 'v', 5, 7, 1, 0]]],
    ['at volume 0.5', 5, 0.5, 0, [['i:tone', 'v', 5, 7, 0.5, 0]]],
    ['moved to 8 s, from 0.5 s of its content', 8, 1, 0.5, [['i:tone', 'v', 8, 9.5, 1, 0.5]]],
  ])('plays a placed compound clip\'s sound where it is placed (%s)', async (_name, startTime, volume, inPoint, heard) => {
    const inner = tracks([{ id: 'ca', type: 'audio', clips: [{ id: 'tone', start: 0, duration: 2, mediaId: 'm' }] }]).timeline.tracks[0]!;
    const project = tracks([{ id: 'v', type: 'video', clips: [] }]);
    project.compoundClips = [{ id: 'cc', name: 'C', content: { tracks: [{ ...inner, clips: [] }], clips: inner.clips, duration: 2 }, createdAt: 0, modifiedAt: 0, color: '#fff' }];
    project.compoundInstances = [
      { id: 'i', compoundClipId: 'cc', trackId: 'v', startTime, duration: 2 - inPoint, inPoint, outPoint: 2, transform: project.timeline.tracks[0]!.clips[0]?.transform ?? ({} as Clip['transform']), volume },
    ];
    const { audio, decode } = audioFor(project);
    expect(audio.needsWarmUp()).toBe(true);
    await audio.warmUp();
    expect(decode).toHaveBeenCalledTimes(1);
    expect(audio.needsWarmUp()).toBe(false);
    expect(audio.clipsFrom(startTime - 2)).toEqual([]);
    expect(audio.clipsFrom(startTime).map((c) => [c.clipId, c.trackId, c.startTime, c.endTime, c.volume, c.mediaOffset])).toEqual(heard);
  });

  it('says whether sound is still to decode, and decodes a stream that gave none only once', async () => {
    const project = tracks([{ id: 'a', type: 'audio', clips: [{ id: 'ca', start: 0, duration: 2, mediaId: 'm' }, { id: 'cb', start: 2, duration: 2, mediaId: 'n' }] }], {}, [withBlob('m'), withBlob('n')]);
    const { audio, decode } = audioFor(project);
    decode.mockImplementation(async (_c, blob) => ((blob as unknown as { size: number }).size === 1 && blob !== project.mediaLibrary.items[0]!.blob ? null : ({} as AudioBuffer)) as AudioBuffer);
    expect(audio.needsWarmUp()).toBe(true);
    await audio.warmUp();
    expect(audio.needsWarmUp()).toBe(false);
    await audio.warmUp();
    expect(decode).toHaveBeenCalledTimes(2);
    expect(audio.clipsFrom(0).map((c) => c.clipId)).toEqual(['ca']);
  });

  it.each([
    ['the first stream: FFmpeg extracts it, as for the export', 0, true, true, ['ffmpeg'], true],
    ['the first stream FFmpeg cannot read: the web view decodes it', 0, false, true, ['ffmpeg', 'native'], true],
    ['another stream: FFmpeg only', 1, false, true, ['ffmpeg'], false],
  ])('decodes %s', async (_name, index, ffmpegWorks, nativeWorks, expected, decoded) => {
    const calls: string[] = [];
    const { getFFmpegFallback } = await import('@/engines/media/ffmpeg/ffmpeg-fallback');
    const ff = vi.spyOn(getFFmpegFallback(), 'extractAudioAsWav').mockImplementation(async () => {
      calls.push('ffmpeg');
      if (!ffmpegWorks) throw new Error('no such stream');
      return new Blob(['wav']);
    });
    const context = {
      decodeAudioData: vi.fn(async (bytes: ArrayBuffer) => {
        const wav = new TextDecoder().decode(bytes) === 'wav';
        if (!wav) calls.push('native');
        if (!wav && !nativeWorks) throw new Error('unsupported');
        return { wav } as unknown as AudioBuffer;
      }),
    } as unknown as BaseAudioContext;
    const buffer = await decodeClipAudio(context, new Blob(['file']), index);
    expect(calls).toEqual(expected);
    expect(buffer !== null).toBe(decoded);
    ff.mockRestore();
  });

  it('skips clips of image tracks and media without sound, and lists only the coming second with its fades', async () => {
    const project = tracks(
      [
        { id: 'v', clips: [{ id: 'cv', start: 3, duration: 2, mediaId: 'm', extra: { fade: { fadeIn: 0.5, fadeOut: 1 } } }, { id: 'silent', start: 0, duration: 2, mediaId: 's' }] },
        { id: 'i', type: 'image', clips: [{ id: 'ci', start: 0, duration: 2, mediaId: 'p' }] },
      ],
      {},
      [withBlob('m'), withBlob('s', { metadata: { ...makeMedia('s').metadata, hasAudio: false } }), withBlob('p', { type: 'image' })],
    );
    const { audio, decode } = audioFor(project);
    await audio.warmUp();
    expect(decode).toHaveBeenCalledOnce();
    expect(audio.clipsFrom(1)).toEqual([]);
    expect(audio.clipsFrom(2.5).map((c) => [c.clipId, c.startTime, c.endTime, c.speed, c.fadeIn, c.fadeOut])).toEqual([['cv', 3, 5, 1, 0.5, 1]]);
  });

  it('renders profile noise reduction of the clip\'s span ahead and schedules it with the live effects', async () => {
    const profile = { frequencyBins: [0, 1], magnitudes: [1, 1], standardDeviations: [0, 0], sampleRate: 48000, fftSize: 4 };
    const effects: AudioEffect[] = [
      { id: 'nr', type: 'noiseReduction', enabled: true, params: { reduction: 0.8, profile } },
      { id: 'comp', type: 'compressor', enabled: true, params: {} },
      { id: 'off', type: 'reverb', enabled: false, params: {} },
    ];
    const project = tracks([{ id: 'a', type: 'audio', clips: [{ id: 'c', start: 0, duration: 2, mediaId: 'm', extra: { audioEffects: effects } as Partial<Clip> }] }]);
    const { audio, denoise } = audioFor(project);
    await audio.warmUp();
    await audio.warmUp();
    expect(denoise).toHaveBeenCalledOnce();
    const [clip] = audio.clipsFrom(0);
    // The clip's own span denoised, as the export denoises it: from its in point, its length.
    expect(clip).toMatchObject({ mediaOffset: 0, speed: 1, audioBuffer: { label: 'denoised', length: 200 } });
    expect(clip!.effects.map((e) => e.id)).toEqual(['comp']);
    // Until it is rendered again the clip waits: it never plays through the live filters the export does not run.
    audio.invalidate(0.5);
    expect(audio.clipsFrom(0)).toEqual([]);
    expect(audio.needsWarmUp()).toBe(true);
    await audio.warmUp();
    expect(audio.clipsFrom(0).map((c) => c.effects.map((e) => e.id))).toEqual([['comp']]);
  });
});

describe('the preview\'s scheduler and the clock\'s start', () => {
  const clockAndAudio = () => {
    const context = { currentTime: 3, state: 'running' as AudioContextState, resume: async () => undefined };
    const clock = new MasterTimelineClock({ audioContext: context as unknown as AudioContext });
    clock.setDuration(10);
    const { audio, graph } = audioFor(tracks([{ id: 'a', type: 'audio', clips: [{ id: 'c', start: 0, duration: 5, mediaId: 'm' }] }]));
    const order: string[] = [];
    const g = graph as unknown as { startScheduler: () => void; stopScheduler: () => void; stopAllClips: () => void };
    g.startScheduler = vi.fn(() => order.push(`scheduler from ${clock.contextStartTime}`));
    g.stopScheduler = vi.fn();
    g.stopAllClips = vi.fn();
    // A subscriber that would keep the page busy as the clock starts comes after the first turn.
    clock.subscribe({ onTimeUpdate: () => undefined, onStateChange: (s) => order.push(s) });
    return { clock, audio, order };
  };

  it('started before the clock plays, takes its first turn inside the clock\'s start, once', async () => {
    const { clock, audio, order } = clockAndAudio();
    audio.startScheduler(clock);
    expect(order).toEqual([]);
    await clock.play();
    clock.pause();
    await clock.play();
    expect(order).toEqual(['scheduler from 3.05', 'playing', 'paused', 'playing']);
  });

  it('stopped before the clock plays, does not start with it', async () => {
    const { clock, audio, order } = clockAndAudio();
    audio.startScheduler(clock);
    audio.stop();
    await clock.play();
    expect(order).toEqual(['playing']);
  });
});

describe('preview audio along a clip\'s speed record', () => {
  it.each([
    { name: 'reversed', extra: { inPoint: 2, outPoint: 4, reversed: true }, duration: 2, at: [0, 1, 1.99], source: [3.99, 2.99, 2] },
    { name: 'a 1 s freeze at 0.5 s', extra: { inPoint: 2, outPoint: 4, freezeFrames: [{ id: 'f', sourceTime: 0.5, startTime: 0.5, duration: 1 }] }, duration: 3, at: [0.2, 0.7, 1.6], source: [2.2, 0, 2.6] },
    { name: 'speed 2', extra: { inPoint: 1, outPoint: 5, speed: 2, pitchCorrection: false }, duration: 2, at: [0, 0.5, 1.5], source: [1, 2, 4] },
  ])('schedules its own rendering at speed 1 from its start ($name)', async ({ extra, duration, at, source }) => {
    const project = tracks([{ id: 'a', type: 'audio', clips: [{ id: 'c', start: 0, duration, mediaId: 'm', extra: extra as Partial<Clip> }] }]);
    const { audio } = audioFor(project);
    expect(audio.clipsFrom(0)).toEqual([]);
    await audio.warmUp();
    expect(audio.needsWarmUp()).toBe(false);
    const [clip] = audio.clipsFrom(0);
    expect(clip).toMatchObject({ mediaOffset: 0, speed: 1, reversed: false, endTime: duration });
    const data = clip!.audioBuffer.getChannelData(0);
    expect(data.length).toBe(duration * 100);
    // Each sample says which source second it came from; 0 is a silent hold.
    expect(at.map((t) => Math.round(data[Math.round(t * 100)]! * 100) / 100)).toEqual(source);
  });
});

describe('path choice', () => {
  const video = (clips: TrackShape['clips'], id = 'v'): TrackShape => ({ id, clips });
  const plan = (list: TrackShape[], t0 = 0) => {
    const project = makeProject(list, [withBlob('media-1')]);
    return chooseNativePlan(scene(project), t0);
  };

  it.each([
    ['a single plain clip', [video([{ id: 'a', start: 0, duration: 2 }])], true],
    ['speed 2', [video([{ id: 'a', start: 0, duration: 2, extra: { speed: 2 } }])], false],
    ['reversed', [video([{ id: 'a', start: 0, duration: 2, extra: { reversed: true } }])], false],
    ['an enabled video effect', [video([{ id: 'a', start: 0, duration: 2, extra: { effects: [{ id: 'e', type: 'blur', enabled: true, params: {} }] } }])], false],
    ['two clips overlapping by 0.5 s on two tracks', [video([{ id: 'a', start: 0, duration: 2 }]), video([{ id: 'b', start: 1.5, duration: 2 }], 'v2')], false],
    ['the same clips one after the other', [video([{ id: 'a', start: 0, duration: 2 }]), video([{ id: 'b', start: 2, duration: 2 }], 'v2')], true],
    ['a disabled audio effect', [video([{ id: 'a', start: 0, duration: 2, extra: { audioEffects: [{ id: 'x', type: 'eq', enabled: false, params: {} }] } }])], true],
    ['an audio effect that bypasses the preview', [video([{ id: 'a', start: 0, duration: 2, extra: { audioEffects: [{ id: 'x', type: 'eq', enabled: true, params: {}, metadata: { previewBypass: true } }] } }])], true],
    ['an enabled audio effect', [video([{ id: 'a', start: 0, duration: 2, extra: { audioEffects: [{ id: 'x', type: 'eq', enabled: true, params: {} }] } }])], false],
    // The native path draws images unprocessed and under the video.
    ['an image on a track under the video', [video([{ id: 'a', start: 0, duration: 2 }]), { ...video([{ id: 'i', start: 0, duration: 2 }], 'img'), type: 'image' }], true],
    ['an image on a track over the video', [{ ...video([{ id: 'i', start: 0, duration: 2 }], 'img'), type: 'image' }, video([{ id: 'a', start: 0, duration: 2 }])], false],
    ['an image over the video that has ended by the start at 1 s', [{ ...video([{ id: 'i', start: 0, duration: 0.5 }], 'img'), type: 'image' }, video([{ id: 'a', start: 0, duration: 2 }])], true, 1],
    [
      'an image under the video with an effect',
      [video([{ id: 'a', start: 0, duration: 2 }]), { ...video([{ id: 'i', start: 0, duration: 2, extra: { effects: [{ id: 'e', type: 'blur', enabled: true, params: {} }] } }], 'img'), type: 'image' }],
      false,
    ],
  ])('%s: native %s', (_name, list, native, t0 = 0) => {
    expect(plan(list as TrackShape[], t0) !== null).toBe(native);
  });

  it('only clips still ahead of the start count', () => {
    const list = [video([{ id: 'a', start: 0, duration: 2, extra: { speed: 2 } }, { id: 'b', start: 3, duration: 2 }])];
    expect(plan(list, 0)).toBeNull();
    expect(plan(list, 2.5)!.clips.map((n) => n.clip.id)).toEqual(['b']);
  });

  it('a file the video element failed on is left to the frame loop once it is still ahead', () => {
    const project = makeProject([video([{ id: 'a', start: 0, duration: 2, mediaId: 'm' }, { id: 'b', start: 2, duration: 2, mediaId: 'n' }])], [withBlob('m'), withBlob('n')]);
    const failedOn = project.mediaLibrary.items.find((m) => m.id === 'm')!.blob;
    const refused = (media: { blob: Blob | null }) => media.blob === failedOn;
    expect(chooseNativePlan(scene(project), 0, refused)).toBeNull();
    expect(chooseNativePlan(scene(project), 2.5, refused)!.clips.map((n) => n.clip.id)).toEqual(['b']);
    expect(chooseNativePlan(scene(project), 0)!.clips.map((n) => n.clip.id)).toEqual(['a', 'b']);
  });

  it.each([
    ['graded alone', { colorGrading: { temperature: 15 } }, true],
    ['not graded', {}, false],
    ['graded with an effect', { colorGrading: { temperature: 15 }, effects: [{ id: 'e', type: 'blur', enabled: true, params: {} }] }, false],
    ['graded with a disabled effect', { colorGrading: { temperature: 15 }, effects: [{ id: 'e', type: 'blur', enabled: false, params: {} }] }, true],
    ['graded and blended', { colorGrading: { temperature: 15 }, blendMode: 'multiply' }, false],
  ] as Array<[string, Partial<Clip>, boolean]>)('a clip %s is processed pixel by pixel only: %s', (_name, extra, expected) => {
    const project = makeProject([video([{ id: 'a', start: 0, duration: 2, extra }])], [withBlob('media-1')]);
    expect(onlyGraded(project.timeline.tracks[0]!.clips[0]!)).toBe(expected);
  });

  it('source time follows the clip speed and direction within its in and out points', () => {
    const clip = { id: 'x', startTime: 10, duration: 2, inPoint: 1, outPoint: 5, speed: 2 } as Clip;
    expect(clipSourceTime(clip, 11)).toBe(3);
    expect(clipSourceTime({ ...clip, reversed: true }, 11)).toBe(3);
    expect(clipSourceTime({ ...clip, reversed: true }, 10.5)).toBe(4);
    expect(clipSourceTime(clip, 20)).toBe(5);
  });
});

describe('empty stretches', () => {
  const project = makeProject([{ id: 'v', clips: [{ id: 'a', start: 0, duration: 2 }, { id: 'b', start: 10, duration: 2 }] }]);
  const s = { tracks: project.timeline.tracks, texts: [], graphics: [], contentEnd: 12 };
  it.each([
    [1, 1],
    [2, 10],
    [12, null],
  ])('at %s the next content is at %s', (t, expected) => {
    expect(nextContentTime(s, t)).toBe(expected);
  });

  it('a subtitle alone does not hold a stretch', () => {
    expect(nextContentTime({ ...s, tracks: [] }, 3)).toBeNull();
  });

  it('a compound clip placed on a track holds its stretch like a clip; a hidden video or audio track is still heard, a hidden image track is not', () => {
    const placed = { ...s, contentEnd: 20, compoundInstances: [{ trackId: 'v', startTime: 14, duration: 6 }] };
    expect([12, 13, 15].map((t) => nextContentTime(placed, t))).toEqual([14, 14, 15]);
    const hidden = (type: Track['type']) => ({ ...placed, tracks: placed.tracks.map((track) => ({ ...track, type, hidden: true })) });
    expect([nextContentTime(hidden('video'), 15), nextContentTime(hidden('audio'), 1), nextContentTime(hidden('image'), 1), nextContentTime(hidden('image'), 15)]).toEqual([15, 1, null, null]);
  });
});

describe('empty stretches on a long timeline', () => {
  // 2000 clips of a second, two seconds apart, and a title in the first gap; every read of a clip counted.
  const reads = { count: 0 };
  const clips = Array.from({ length: 2000 }, (_, k) => ({ id: `c${k}`, startTime: 3 * k, duration: 1 }) as Clip);
  const counted = new Proxy(clips, {
    get(target, key, receiver) {
      if (key === Symbol.iterator || (typeof key === 'string' && /^\d+$/.test(key))) reads.count += 1;
      return Reflect.get(target, key, receiver) as unknown;
    },
  });
  const track = { id: 'v', type: 'video', clips: counted, transitions: [], hidden: false } as unknown as Track;
  const texts = [{ startTime: 1.5, duration: 0.25 }] as never[];
  const long = { tracks: [track], texts, graphics: [], contentEnd: 6000 };

  it('a playing frame, once the first has laid out the stretches, reads none of the clips and finds the next content', () => {
    expect(nextContentTime(long, 0.5)).toBe(0.5);
    reads.count = 0;
    const seen = [0.5, 1.2, 1.6, 2, 3000.5, 3001.5, 5997.5, 5998, 5999].map((t) => nextContentTime(long, t));
    // Two further frames, as the allocation table counts them.
    for (let frame = 0; frame < 2; frame++) nextContentTime(long, 4000 + frame / 30);
    expect(reads.count).toBe(0);
    expect(seen).toEqual([0.5, 1.5, 1.6, 3, 3000.5, 3003, 5997.5, null, null]);
    // An edit hands over new lists: the stretches are laid out again.
    const edited = { ...long, tracks: [{ ...track, clips: clips.slice(0, 10) }] };
    expect([nextContentTime(edited, 28), nextContentTime(edited, 26)]).toEqual([null, 27]);
  });
});

describe('a native start overtaken by a newer run', () => {
  it('leaves the clock and the scheduler of the newer run alone when it stops on return', async () => {
    const { NativePath } = await import('./native-path');
    const project = tracks([{ id: 'v', type: 'video', clips: [{ id: 'c', start: 0, duration: 2, mediaId: 'm' }] }], {}, [makeMedia('m', 10)]);
    const clock = { setDuration: vi.fn(), seek: vi.fn(), play: vi.fn(async () => undefined), stop: vi.fn(), currentTime: 0, isStopped: false, isPlaying: true };
    let tracksReady!: () => void;
    const graph = { stopScheduler: vi.fn() };
    const audio = {
      warmUpAround: async () => undefined,
      setUpTracks: () => new Promise<void>((resolve) => (tracksReady = resolve)),
      graph: () => graph,
    } as unknown as PreviewAudio;
    const host = {
      scene: () => ({ ...scene(project), contentEnd: 2 }),
      canvas: () => ({ getContext: () => ({}) }),
      clock: () => clock,
    } as unknown as ConstructorParameters<typeof NativePath>[0];
    const clip = project.timeline.tracks[0]!.clips[0]!;
    const plan = { clips: [{ clip, media: project.mediaLibrary.items[0]! }], images: [] };
    const run = { active: true, lastPush: 0, startPosition: 0 };

    const old = new NativePath(host, audio);
    const starting = old.start(run, plan, 0, () => undefined);
    await vi.waitFor(() => expect(tracksReady).toBeDefined());
    // The newer run tears the old path down and owns the clock from here on.
    run.active = false;
    old.stop();
    expect(clock.stop).toHaveBeenCalledTimes(1);
    tracksReady();
    const stop = await starting;
    stop();
    expect(clock.play).not.toHaveBeenCalled();
    expect(clock.stop).toHaveBeenCalledTimes(1);
    expect(graph.stopScheduler).toHaveBeenCalledTimes(1);
  });
});

describe('walking the decoded frames', () => {
  // Key frames every 2 s; the frame shown is at 10 s.
  const packets = { getKeyPacket: async (t: number) => (t < 0 ? null : { timestamp: Math.floor(t / 2) * 2 }) } as unknown as Parameters<typeof needsSeek>[0]['packets'];
  it.each([
    ['nothing shown yet', null, 3, true],
    ['a jump back', 10, 9.8, true],
    ['a little behind the frame shown', 10, 9.95, false],
    ['ahead within a second', 10, 10.9, false],
    // Decoding on from 10 s reaches 11.5 s with no more work than seeking back to the key frame at 10 s.
    ['far ahead, the last key frame before the time not after the frame shown', 10, 11.5, false],
    ['far ahead past a later key frame', 10, 12.5, true],
  ] as const)('%s: seeks %s', async (_name, shown, source, seeks) => {
    expect(await needsSeek({ packets }, shown === null ? null : { timestamp: shown }, source)).toBe(seeks);
  });
});
