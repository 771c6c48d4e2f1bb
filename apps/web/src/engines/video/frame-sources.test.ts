// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { FrameSources, VIDEO_LOAD_TIMEOUT_MS, VIDEO_SEEK_LIMIT_MS, VIDEO_SEEK_TIMEOUT } from './frame-sources';

/** Hidden elements that never answer by themselves: the test fires their events. */
function silentElements() {
  const made: HTMLVideoElement[] = [];
  const makeVideo = () => {
    const video = document.createElement('video');
    made.push(video);
    return video;
  };
  return { made, sources: new FrameSources({ makeVideo }) };
}

/** Whether the promise has settled, and how. */
function watch<T>(promise: Promise<T>) {
  const state: { settled: 'pending' | 'resolved' | 'rejected'; error?: unknown } = { settled: 'pending' };
  promise.then(
    () => (state.settled = 'resolved'),
    (error: unknown) => Object.assign(state, { settled: 'rejected', error }),
  );
  return state;
}

const blob = new Blob(['not a video'], { type: 'video/mp4' });

beforeEach(() => {
  vi.useFakeTimers();
  vi.spyOn(console, 'warn').mockImplementation(() => undefined);
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('video element frames', () => {
  it('an element that never reads the metadata fails with "Video load timeout" after 10 s, and is not asked again meanwhile', async () => {
    const { made, sources } = silentElements();
    const first = watch(sources.decodeFrameWithVideoElement('m', blob, 1, 64, 36));
    await vi.advanceTimersByTimeAsync(VIDEO_LOAD_TIMEOUT_MS - 1);
    expect(first.settled).toBe('pending');
    await vi.advanceTimersByTimeAsync(1);
    expect(first).toMatchObject({ settled: 'rejected', error: new Error('Video load timeout') });
    // The next frames of the same source fail at once: no frame waits out the limit again.
    const next = watch(sources.decodeFrameWithVideoElement('m', blob, 2, 64, 36));
    await vi.advanceTimersByTimeAsync(0);
    expect(next).toMatchObject({ settled: 'rejected', error: new Error('Video load timeout') });
    expect(made).toHaveLength(1);
    // Once the export starts (or ends), the source is tried anew.
    sources.exportMode = true;
    void sources.decodeFrameWithVideoElement('m', blob, 2, 64, 36).catch(() => undefined);
    expect(made).toHaveLength(2);
    sources.dispose();
  });

  it('two frames asked for while the source loads share one element', async () => {
    const { made, sources } = silentElements();
    const a = watch(sources.decodeFrameWithVideoElement('m', blob, 1, 64, 36));
    const b = watch(sources.decodeFrameWithVideoElement('m', blob, 1, 64, 36));
    expect(made).toHaveLength(1);
    made[0]!.dispatchEvent(new Event('loadedmetadata'));
    // Neither seek is ever answered: both frames go on at the seek limit.
    await vi.advanceTimersByTimeAsync(VIDEO_SEEK_LIMIT_MS);
    expect([a.settled, b.settled]).toEqual(['resolved', 'resolved']);
    expect(made).toHaveLength(1);
    sources.dispose();
  });

  it.each([
    // The preview shows what the element has; an export leaves the clip out of the frame (and says
    // so) rather than write another moment's picture.
    ['the preview', false, 'resolved', undefined],
    ['an export', true, 'rejected', new Error(VIDEO_SEEK_TIMEOUT)],
  ] as const)('in %s a seek that is never answered lets the frame go on after 3 s, not before', async (_mode, exportMode, settled, error) => {
    const { made, sources } = silentElements();
    sources.exportMode = exportMode;
    const loaded = watch(sources.decodeFrameWithVideoElement('m', blob, 0, 64, 36));
    made[0]!.dispatchEvent(new Event('loadedmetadata'));
    await vi.advanceTimersByTimeAsync(VIDEO_SEEK_LIMIT_MS);
    expect(loaded.settled).toBe(settled);
    const frame = watch(sources.decodeFrameWithVideoElement('m', blob, 1.5, 64, 36));
    await vi.advanceTimersByTimeAsync(VIDEO_SEEK_LIMIT_MS - 1);
    expect(frame.settled).toBe('pending');
    await vi.advanceTimersByTimeAsync(1);
    expect([frame.settled, frame.error]).toEqual([settled, error]);
    expect(made[0]!.currentTime).toBe(1.5);
    expect(made).toHaveLength(1);
    sources.dispose();
  });

  it('in an export an element that holds the picture at the limit, its event missed, gives the frame', async () => {
    const { made, sources } = silentElements();
    sources.exportMode = true;
    const frame = watch(sources.decodeFrameWithVideoElement('m', blob, 0, 64, 36));
    const video = made[0]!;
    Object.defineProperty(video, 'readyState', { value: 2 });
    video.dispatchEvent(new Event('loadedmetadata'));
    await vi.advanceTimersByTimeAsync(VIDEO_SEEK_LIMIT_MS);
    expect(frame.settled).toBe('resolved');
    sources.dispose();
  });

  it('an element error fails the load at once', async () => {
    const { made, sources } = silentElements();
    const frame = watch(sources.decodeFrameWithVideoElement('m', blob, 0, 64, 36));
    made[0]!.dispatchEvent(new Event('error'));
    await vi.advanceTimersByTimeAsync(0);
    expect(frame).toMatchObject({ settled: 'rejected', error: new Error('Video load failed') });
    sources.dispose();
  });
});
