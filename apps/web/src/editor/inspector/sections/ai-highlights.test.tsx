// @vitest-environment happy-dom
// The AI Highlights section's search and its Cancel: the transcription upload it starts goes to the
// address set now and is stopped by the Cancel.
import { afterEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { useProjectStore } from '@/state/project-store';
import { setServiceSettings } from '@/services/settings/service-settings';
import { initializeTranscriptionService } from '@/engines/transcription/transcription-service';
import { makeMedia, makeProject } from '@/project/actions/test-fixtures';
import { AIHighlightsPanel } from './AITabSections';

class FakeAudioContext {
  decodeAudioData = async () => ({ duration: 2, sampleRate: 8000, getChannelData: () => new Float32Array(16_000) });
  close = async () => undefined;
}

afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
  vi.unstubAllGlobals();
  localStorage.clear();
});

describe('AI Highlights', () => {
  it("stops the search's transcription upload on Cancel, sent to the address set since the captions last ran", async () => {
    vi.stubGlobal('AudioContext', FakeAudioContext);
    // Requests that wait for an answer until their signal ends them.
    const requests: { url: string; signal: AbortSignal }[] = [];
    vi.stubGlobal(
      'fetch',
      vi.fn(
        (url: string, init: RequestInit) =>
          new Promise((_, reject) => {
            requests.push({ url, signal: init.signal! });
            init.signal!.addEventListener('abort', () => reject(new DOMException('Aborted', 'AbortError')));
          }),
      ),
    );
    // The captions ran before any address was set.
    initializeTranscriptionService({ apiEndpoint: '' });
    setServiceSettings({ cloudServiceUrl: 'http://127.0.0.1:9', cloudBaseUrl: 'http://127.0.0.1:9' });
    const project = makeProject([{ id: 'track-1', clips: [{ id: 'clip-1', start: 0, duration: 2 }] }], [makeMedia('media-1', 2, { blob: new Blob([new Uint8Array(64)]) })]);
    useProjectStore.getState().loadProject({ ...project, textClips: [], shapeClips: [], svgClips: [], stickerClips: [] });

    render(<AIHighlightsPanel clipId="clip-1" />);
    fireEvent.click(screen.getByText('Find Highlights'));
    await vi.waitFor(() => expect(requests.map((r) => r.url)).toEqual(['http://127.0.0.1:9/transcribe']));
    expect(screen.queryByTestId('highlights-error')).toBeNull();
    await act(async () => fireEvent.click(screen.getByTestId('highlights-cancel')));
    expect(requests[0]!.signal.aborted).toBe(true);
    expect(screen.queryByTestId('highlights-cancel')).toBeNull();
    expect(screen.getByText('Find Highlights')).toBeTruthy();
    expect(screen.queryByTestId('highlights-error')).toBeNull();
  });
});
