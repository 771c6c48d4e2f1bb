// @vitest-environment happy-dom
// Every analysis of a clip's sound, run on a video without a sound stream and on a picture: the web
// view's decoder (which may never answer for such bytes) and FFmpeg's extraction are never handed
// them, and the analysis answers as it does for silence. Media that may have sound still decode.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import { FakeAudioContext, fakeBuffer, fakeContext } from '../../../../tests/fake-audio-context';
import { decodeMediaAudio, detectSilence } from '@/engines/audio/audio-engine';
import { BeatDetectionEngine } from '@/engines/beats/beat-detection-engine';
import { scriptKernel } from '@/engines/beats/signal-kernel';
import { TranscriptionService } from '@/engines/transcription/transcription-service';
import { makeMedia, makeProject } from '@/project/actions/test-fixtures';
import type { MediaItem } from '@/project/types';
import { setServiceSettings } from '@/services/settings/service-settings';
import { BeatSyncStore } from '@/state/beat-sync-store';
import { useProjectStore } from '@/state/project-store';
import { SilenceService } from '@/state/silence-service';
import { AIHighlightsPanel } from './AITabSections';
import { DUCKING_MESSAGES, mixTriggerAudio } from './audio-ducking-model';
import { extractClipAudioForAnalysis, NO_CLIP_AUDIO } from './noise-reduction-model';

const { decodeAudioData, extractAudioAsWav } = vi.hoisted(() => ({
  decodeAudioData: vi.fn(),
  extractAudioAsWav: vi.fn(),
}));
vi.mock('@/engines/media/ffmpeg/ffmpeg-fallback', () => ({ getFFmpegFallback: () => ({ extractAudioAsWav }) }));

/** The page's audio contexts, realtime and offline, with the one decoder spy. */
class SpiedContext extends FakeAudioContext {
  decodeAudioData = decodeAudioData;
}

const RATE = 1000;
const SECONDS = 20;
const bytes = () => new Blob([new Uint8Array(64)]);
const MEDIA: [string, MediaItem][] = [
  ['a video without sound', makeMedia('m', SECONDS, { blob: bytes(), metadata: { ...makeMedia('m', SECONDS).metadata, hasAudio: false } })],
  // Its stored metadata still names two channels: a picture is never decoded all the same.
  ['a picture', makeMedia('m', SECONDS, { name: 'm.png', type: 'image', blob: bytes() })],
];
/** A video stored without the probe's answer, whose probe found two channels. */
const WITH_SOUND = makeMedia('m', SECONDS, { blob: bytes() });

/** The clip under analysis (8 s of the media from its start at 10 s), and an audio clip ducked under it. */
function load(media: MediaItem) {
  const project = makeProject(
    [
      { id: 'v', clips: [{ id: 'c', start: 10, duration: 8, mediaId: 'm' }] },
      { id: 'a', type: 'audio', clips: [{ id: 'd', start: 10, duration: 8, mediaId: 'music' }] },
    ],
    [media, makeMedia('music', SECONDS, { type: 'audio', blob: bytes() })],
  );
  useProjectStore.getState().loadProject({ ...project, textClips: [], shapeClips: [], svgClips: [], stickerClips: [] });
  return project;
}

const decoded = () => decodeAudioData.mock.calls.length + extractAudioAsWav.mock.calls.length;

interface Row {
  analysis: string;
  run: (media: MediaItem) => Promise<unknown>;
  /** The answer for media without sound. */
  silent: (answer: unknown) => void;
}

const ROWS: Row[] = [
  {
    analysis: 'silence detection',
    run: () => new SilenceService().analyzeClip('c'),
    silent: (answer) => expect(answer).toMatchObject({ silentRegions: [{ start: 0.1, end: 8 }], clipDuration: 8 }),
  },
  {
    analysis: 'beat sync',
    run: async () => {
      const store = new BeatSyncStore();
      store.setSelectedAudioClip('c');
      await store.analyzeBeats();
      return store.getState();
    },
    silent: (answer) => expect(answer).toMatchObject({ error: null, isProcessing: false, beatAnalysis: { bpm: 0, beats: [], downbeats: [], duration: 8 } }),
  },
  {
    analysis: 'beat detection of a media item (auto-edit)',
    run: (media) => new BeatDetectionEngine({}, scriptKernel).analyzeMedia(media, media.blob!),
    silent: (answer) => expect(answer).toMatchObject({ bpm: 0, beats: [], downbeats: [], duration: SECONDS }),
  },
  {
    analysis: 'ducking trigger mix',
    run: (media) => {
      const project = load(media);
      const [video, audio] = project.timeline.tracks;
      const getMediaItem = (id: string) => project.mediaLibrary.items.find((item) => item.id === id);
      return mixTriggerAudio(project, audio!.clips[0]!, video!, {
        getMediaItem,
        decode: async (blob) => (await decodeAudioData(await blob.arrayBuffer())) as AudioBuffer,
        createOffline: (_channels, _frames, rate) => fakeContext(rate).context as unknown as OfflineAudioContext,
      }).catch((error: Error) => error.message);
    },
    silent: (answer) => expect(answer).toBe(DUCKING_MESSAGES.noDecodable),
  },
  {
    analysis: 'noise profile',
    run: (media) =>
      extractClipAudioForAnalysis({ extractWav: extractAudioAsWav, decode: decodeAudioData }, media, 0, () => undefined).catch((error: Error) => error.message),
    silent: (answer) => expect(answer).toBe(NO_CLIP_AUDIO),
  },
  {
    analysis: 'transcription',
    run: (media) => new TranscriptionService({ apiEndpoint: 'http://127.0.0.1:9/transcribe' }, { sleep: async () => undefined }).transcribeClip({ startTime: 10, duration: 8, inPoint: 0, outPoint: 8 }, media),
    silent: (answer) => {
      expect(answer).toEqual([]);
      expect(fetch).not.toHaveBeenCalled();
    },
  },
  {
    analysis: 'AI highlights',
    run: async () => {
      render(<AIHighlightsPanel clipId="c" />);
      fireEvent.click(screen.getByText('Find Highlights'));
      return (await screen.findByTestId('highlights-error')).textContent;
    },
    silent: (answer) => {
      expect(answer).toBe('No transcript words found');
      expect(fetch).not.toHaveBeenCalled();
    },
  },
  {
    analysis: 'multi-camera sound sync',
    run: (media) => decodeMediaAudio(media, 0, new SpiedContext() as unknown as BaseAudioContext),
    silent: (answer) => expect(answer).toBeNull(),
  },
];

beforeEach(() => {
  decodeAudioData.mockReset().mockImplementation(async () => fakeBuffer([new Float32Array(SECONDS * RATE)], RATE));
  extractAudioAsWav.mockReset().mockRejectedValue(new Error('no FFmpeg here'));
  vi.stubGlobal('AudioContext', SpiedContext);
  vi.stubGlobal('OfflineAudioContext', SpiedContext);
  vi.stubGlobal('fetch', vi.fn(async () => Promise.reject(new Error('offline'))));
  setServiceSettings({ cloudServiceUrl: 'http://127.0.0.1:9', cloudBaseUrl: 'http://127.0.0.1:9' });
});
afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
  localStorage.clear();
});

describe('analyses of media without sound', () => {
  describe.each(ROWS)('$analysis', ({ run, silent }) => {
    it.each(MEDIA)('answers %s as silent without decoding it', async (_, media) => {
      load(media);
      silent(await run(media));
      expect(decoded()).toBe(0);
    });

    it('still decodes media that may have sound', async () => {
      load(WITH_SOUND);
      await run(WITH_SOUND).catch(() => undefined);
      expect(decoded()).toBeGreaterThan(0);
    });
  });

  it('finds in a video without sound the silence that decoding silent sound finds', async () => {
    const service = new SilenceService({ detect: detectSilence });
    load(WITH_SOUND);
    const heard = await service.analyzeClip('c');
    load(MEDIA[0]![1]);
    expect(await service.analyzeClip('c')).toEqual(heard);
  });
});
