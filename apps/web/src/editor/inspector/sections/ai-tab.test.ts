// @vitest-environment happy-dom
// The AI tab's requests against a mock cloud on 127.0.0.1, and the highlight cuts on the store.
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { startMockServer, type MockServer } from '../../../../tests/mock-http-server';
import { setServiceSettings } from '@/services/settings/service-settings';
import { requestAIHighlights } from '@/services/cloud/highlights-client';
import { useProjectStore } from '@/state/project-store';
import { titleEngine } from '@/engines/titles/title-engine';
import { makeMedia, makeProject, spans, type TrackShape } from '@/project/actions/test-fixtures';
import { applyHighlights, transcriptWords } from './ai-highlights-model';
import { captionAnimationStyleOf, generateCaptions, useCaptionState } from './AITabSections';
import { serializeProject } from '@/project/factory';
import { readSavedProjectText } from '@/project/storage/project-serializer';

const store = () => useProjectStore.getState();
function load(tracks: TrackShape[]) {
  store().loadProject({ ...makeProject(tracks, [makeMedia('media-1', 60, { blob: new Blob(['sound']) })]), textClips: [], shapeClips: [], svgClips: [], stickerClips: [] });
}
const silentSecond = { duration: 12, sampleRate: 100, numberOfChannels: 1, length: 1200, getChannelData: () => Float32Array.from({ length: 1200 }, (_, i) => (i < 600 ? 0.5 : 0)) };

describe('AI tab', () => {
  let server: MockServer;
  beforeAll(async () => {
    server = await startMockServer();
  });
  afterAll(() => server.close());
  beforeEach(() => {
    setServiceSettings({ cloudBaseUrl: server.base, cloudServiceUrl: server.base });
    vi.stubGlobal(
      'AudioContext',
      class {
        decodeAudioData = async () => silentSecond;
        close = async () => {};
      },
    );
  });
  afterEach(() => {
    server.requests.length = 0;
    server.routes.clear();
    vi.unstubAllGlobals();
    vi.useRealTimers();
  });

  it.each(['none', 'karaoke'])('puts every transcribed cue as a text clip on one "Captions" track with its words and the style "%s"', async (animationStyle) => {
    load([{ id: 'v', clips: [{ id: 'talk', start: 10, duration: 6 }] }]);
    const words = ['One', 'two', 'three.', 'Four', 'five', 'six.'].map((word, i) => ({ word, start: i * 0.5, end: i * 0.5 + 0.4 }));
    server.routes.set('POST /transcribe', () => ({ body: { text: 'One two three. Four five six.', words } }));
    useCaptionState.setState({ targetLanguage: 'none', progress: null, isTranscribing: false });
    await store().updateSettings({ captionAnimationStyle: animationStyle });
    await generateCaptions('talk');
    expect(useCaptionState.getState().progress).toMatchObject({ phase: 'complete', message: 'Added 2 subtitles' });
    const captionTracks = store().project.timeline.tracks.filter((t) => t.name === 'Captions');
    expect(captionTracks).toHaveLength(1);
    const captions = () => titleEngine.getAllTextClips().filter((c) => c.trackId === captionTracks[0]!.id);
    expect(captions().map((c) => [c.text, c.startTime, c.animationStyle])).toEqual([
      ['One two three.', 10, animationStyle],
      ['Four five six.', 11.5, animationStyle],
    ]);
    expect(store().project.timeline.subtitles).toEqual([]);
    // The words are kept from the clip's start, so they move with it.
    const second = captions()[1]!;
    expect(second.words!.map((w) => [w.text, +w.startTime.toFixed(6), +w.endTime.toFixed(6)])).toEqual([['Four', 0, 0.4], ['five', 0.5, 0.9], ['six.', 1, 1.4]]);
    // Each caption is an undo step of its own; redo brings it back with its words.
    await store().undo();
    expect(captions().map((c) => c.text)).toEqual(['One two three.']);
    await store().redo();
    expect(captions()[1]).toEqual(second);
    // No target language was chosen, so none is sent.
    expect(server.requests[0]!.body.toString()).not.toContain('target_language');
  });

  it('keeps the captions\' animation style with the project: one undo step, saved, "word-highlight" when unset or unknown', async () => {
    load([{ id: 'v', clips: [{ id: 'talk', start: 0, duration: 6 }] }]);
    const style = () => captionAnimationStyleOf(store().project.settings);
    expect(style()).toBe('word-highlight');
    await store().updateSettings({ captionAnimationStyle: 'karaoke' });
    expect(style()).toBe('karaoke');
    expect(captionAnimationStyleOf(readSavedProjectText(serializeProject(store().getFullProject())).project!.settings)).toBe('karaoke');
    await store().undo();
    expect(style()).toBe('word-highlight');
    expect(captionAnimationStyleOf({ ...store().project.settings, captionAnimationStyle: 'sparkle' })).toBe('word-highlight');
  });

  it('fails a highlight request answered 500 without JSON as "API error: 500" and reads a good answer', async () => {
    server.routes.set('POST /highlights', () => ({ status: 500, body: 'gateway down' }));
    await expect(requestAIHighlights(silentSecond, [], {})).rejects.toThrow('API error: 500');
    const highlight = { start: 1, end: 4, score: 9, title: 'Opening', reason: 'Loud' };
    server.routes.set('POST /highlights', () => ({ body: { highlights: [highlight] } }));
    const steps: string[] = [];
    expect(await requestAIHighlights(silentSecond, [{ text: 'hi', start: 1, end: 2 }], { targetClipCount: 2 }, (step, p) => steps.push(`${step}${p}`))).toEqual([highlight]);
    expect(steps).toEqual(['analyze10', 'analyze30', 'ai40', 'ai80', 'done100']);
    const sent = JSON.parse(server.requests.at(-1)!.body.toString());
    // Windows of 5 s; the third (10–12 s) is silent and left out.
    expect(sent.energy.map((e: { start: number }) => e.start)).toEqual([0, 5]);
    expect(sent.preferences).toEqual({ targetClipCount: 2, minClipDuration: 5, maxClipDuration: 60, contentType: 'video' });
    expect(sent.duration).toBe(12);
  });

  it('passes over answered items the cards cannot show and keeps the good one', async () => {
    const good = { start: 1, end: 4, score: 9, title: 'Opening', reason: 'Loud' };
    const malformed = [{ ...good, title: { text: 'x' } }, { ...good, reason: 7 }, { ...good, start: 'soon' }, { ...good, end: 0.5 }, null, 'text'];
    server.routes.set('POST /highlights', () => ({ body: { highlights: [...malformed, good] } }));
    expect(await requestAIHighlights(silentSecond, [], {})).toEqual([good]);
  });

  it('keeps the highlights 10–20 s and 40–50 s of a 60 s clip at 0–10 and 10–20, and later clips close up', async () => {
    load([{ id: 'v', clips: [{ id: 'long', start: 0, duration: 60 }, { id: 'after', start: 60, duration: 5 }] }]);
    const clip = store().getClip('long')!;
    const highlight = (start: number, end: number) => ({ start, end, score: 8, title: '', reason: '' });
    await applyHighlights(clip, [highlight(40, 50), highlight(10, 20)], {
      getTrackClips: (id) => store().project.timeline.tracks.find((t) => t.id === id)?.clips,
      splitClip: (id, time) => store().splitClip(id, time),
      rippleDeleteClip: (id) => store().rippleDeleteClip(id),
    });
    const clips = store().project.timeline.tracks[0]!.clips.slice().sort((a, b) => a.startTime - b.startTime);
    expect(clips.map((c) => [c.startTime, c.inPoint, c.duration])).toEqual([
      [0, 10, 10],
      [10, 40, 10],
      [20, 0, 5],
    ]);
    expect(spans(store().project, 'v')).toEqual([[0, 10], [10, 20], [20, 25]]);
  });

  it('maps a clip placed later on the timeline into the media seconds the highlights come back in', async () => {
    const clip = { startTime: 30, inPoint: 12 };
    expect(transcriptWords([{ id: 's', text: 'a b', startTime: 31, endTime: 33, words: [{ text: 'a', startTime: 31, endTime: 32 }] }, { id: 't', text: 'c', startTime: 35, endTime: 36 }], clip)).toEqual([
      { text: 'a', start: 13, end: 14 },
      { text: 'c', start: 17, end: 18 },
    ]);
    load([{ id: 'v', clips: [{ id: 'placed', start: 30, duration: 20, inPoint: 12 }] }]);
    const placed = store().getClip('placed')!;
    await applyHighlights(placed, [{ start: 15, end: 20, score: 5, title: '', reason: '' }], {
      getTrackClips: (id) => store().project.timeline.tracks.find((t) => t.id === id)?.clips,
      splitClip: (id, time) => store().splitClip(id, time),
      rippleDeleteClip: (id) => store().rippleDeleteClip(id),
    });
    expect(store().project.timeline.tracks[0]!.clips.map((c) => [c.startTime, c.inPoint, c.duration])).toEqual([[30, 15, 5]]);
  });
});
