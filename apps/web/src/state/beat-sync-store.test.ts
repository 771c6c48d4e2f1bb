import { beforeEach, describe, expect, it, vi } from 'vitest';
import { BeatSyncStore } from './beat-sync-store';
import { useProjectStore } from './project-store';
import { makeMedia, makeProject, spans, type TrackShape } from '@/project/actions/test-fixtures';
import type { BeatAnalysis } from '@/engines/beats/beat-detection-engine';

const every = (step: number, count: number) => Array.from({ length: count }, (_, i) => i * step);
function analysis(times: number[]): BeatAnalysis {
  return { bpm: 120, confidence: 1, beats: times.map((time, index) => ({ time, index, strength: 1 })), duration: times.at(-1) ?? 0, downbeats: [] };
}

function load(tracks: TrackShape[]) {
  useProjectStore.getState().loadProject({ ...makeProject(tracks, [makeMedia('media-1', 120), makeMedia('song', 120, { type: 'audio' })]), textClips: [], shapeClips: [], svgClips: [], stickerClips: [] });
}

async function bytes(blob: Blob): Promise<DataView> {
  return new DataView(await blob.arrayBuffer());
}
const ascii = (view: DataView, at: number) => String.fromCharCode(...[0, 1, 2, 3].map((i) => view.getUint8(at + i)));

describe('beat sync store', () => {
  let store: BeatSyncStore;
  beforeEach(() => {
    store = new BeatSyncStore();
    load([
      { id: 'music', type: 'audio', clips: [{ id: 'song-clip', start: 30, duration: 20, inPoint: 12, mediaId: 'song' }] },
      { id: 'v1', clips: [{ id: 'c1', start: 1, duration: 4 }, { id: 'c2', start: 6, duration: 4 }] },
      { id: 'v2', clips: [{ id: 'c3', start: 2, duration: 1 }] },
      { id: 'empty' },
    ]);
  });

  it('writes a canonical 16-bit WAV with every channel interleaved', async () => {
    const mono = await bytes(store.audioBufferToWav({ numberOfChannels: 1, sampleRate: 48000, length: 3, getChannelData: () => Float32Array.of(0, -1, 1) }));
    expect(mono.byteLength).toBe(50);
    expect([ascii(mono, 0), mono.getUint32(4, true), ascii(mono, 8), ascii(mono, 12), ascii(mono, 36)]).toEqual(['RIFF', 42, 'WAVE', 'fmt ', 'data']);
    expect([mono.getUint16(22, true), mono.getUint32(24, true), mono.getUint32(28, true), mono.getUint16(32, true), mono.getUint16(34, true), mono.getUint32(40, true)]).toEqual([1, 48000, 96000, 2, 16, 6]);
    expect([mono.getInt16(44, true), mono.getInt16(46, true), mono.getInt16(48, true)]).toEqual([0, -32768, 32767]);
    const channels = [Float32Array.of(0.5, 0.5), Float32Array.of(-0.5, -0.5)];
    const stereo = await bytes(store.audioBufferToWav({ numberOfChannels: 2, sampleRate: 44100, length: 2, getChannelData: (c) => channels[c]! }));
    expect(stereo.getUint32(40, true)).toBe(8);
    expect([0, 1, 2, 3].map((i) => stereo.getInt16(44 + 2 * i, true))).toEqual([16383, -16384, 16383, -16384]);
  });

  it('offers the other tracks with clips, snapshots their clips and previews timings from the audio clip start', () => {
    store.setSelectedAudioClip('song-clip');
    expect(store.getAvailableTracks().map((t) => [t.id, t.clipCount])).toEqual([['v1', 2], ['v2', 1]]);
    store.setSelectedTracks(['v2', 'v1']);
    expect(store.getState().clipsToSync.map((c) => c.id)).toEqual(['c1', 'c2', 'c3']);
    store.setState({ beatAnalysis: analysis(every(0.5, 20)) });
    store.updatePreview();
    // Smart mode: a 4 s clip over beats 0.5 s apart spans 8 beats.
    expect(store.getState().previewTimings.map((t) => [t.clipId, t.newStartTime, t.newDuration])).toEqual([
      ['c1', 30, 4],
      ['c3', 34, 1],
      ['c2', 35, 4],
    ]);
    store.updateConfig({ snapToDownbeats: true, beatSubdivision: 2 });
    // Downbeats 0, 2, 4, 6, 8 s with each gap halved.
    expect(store.getState().previewTimings.map((t) => t.newStartTime)).toEqual([30, 34, 35]);
    store.toggleTrackSelection('v1');
    expect(store.getState().clipsToSync.map((c) => c.id)).toEqual(['c3']);
    store.setSelectedAudioClip('other');
    expect(store.getState()).toMatchObject({ beatAnalysis: null, previewTimings: [], selectedTrackIds: ['v2'] });
  });

  it('applies moves and trims as undoable steps; a move below 0 is refused but its trim still applies', async () => {
    load([
      { id: 'music', type: 'audio', clips: [{ id: 'song-clip', start: 0, duration: 20, mediaId: 'song' }] },
      { id: 'v1', clips: [{ id: 'c1', start: 3, duration: 0.8 }, { id: 'c2', start: 8, duration: 2 }] },
    ]);
    store.setSelectedAudioClip('song-clip');
    store.setSelectedTracks(['v1']);
    store.setState({ beatAnalysis: analysis(every(0.5, 20)) });
    store.updateConfig({ offsetMs: -500 });
    expect(await store.applySync()).toBe(true);
    const project = useProjectStore.getState().project;
    // c1 would start at −0.5 s: it stays at 3 s and still takes its two beats (1 s); c2 starts on beat 2.
    expect(spans(project, 'v1')).toEqual([[0.5, 2.5], [3, 4]]);
    expect(store.getState().progress?.message).toBe('Synced 2 clips to beats');
    for (let i = 0; i < 3; i++) await useProjectStore.getState().undo();
    expect(spans(useProjectStore.getState().project, 'v1')).toEqual([[3, 3.8], [8, 10]]);
  });

  it('names what is missing before analysing', async () => {
    await store.analyzeBeats();
    expect(store.getState().error).toBe('No audio clip selected');
    store.setSelectedAudioClip('nope');
    await store.analyzeBeats();
    expect(store.getState().error).toBe('Clip not found');
    store.setSelectedAudioClip('song-clip');
    await store.analyzeBeats();
    expect(store.getState()).toMatchObject({ error: 'Media blob not found', isProcessing: false });
    expect(await store.applySync()).toBe(false);
    expect(store.getState().error).toBe('No clips to sync');
  });

  it('cuts the clip span of channel 0 from the in point', async () => {
    const channel = Float32Array.from({ length: 100 }, (_, i) => i / 100);
    const context = { decodeAudioData: vi.fn(async () => ({ sampleRate: 10, duration: 10, numberOfChannels: 2, getChannelData: () => channel })) };
    const extractor = new BeatSyncStore(() => context as unknown as BaseAudioContext);
    const wav = await bytes(await extractor.extractAudioFromBlob(new Blob(['x']), 2, 9.5));
    expect(wav.getUint16(22, true)).toBe(1);
    expect(wav.getUint32(40, true)).toBe(75 * 2);
    expect(wav.getInt16(44, true)).toBe(Math.trunc(0.2 * 32767));
  });
});
