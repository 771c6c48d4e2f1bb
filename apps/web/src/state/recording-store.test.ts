import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { ScreenRecorder } from '@/engines/recording/screen-recorder';
import { createRecordingStore, formatRecordingTime } from './recording-store';

class FakeTrack extends EventTarget {
  stopped = false;
  constructor(readonly kind: 'video' | 'audio') {
    super();
  }
  stop() {
    this.stopped = true;
  }
  end() {
    this.stop();
    this.dispatchEvent(new Event('ended'));
  }
}
class FakeStream {
  constructor(readonly tracks: FakeTrack[]) {}
  getTracks = () => this.tracks;
  getVideoTracks = () => this.tracks.filter((t) => t.kind === 'video');
  getAudioTracks = () => this.tracks.filter((t) => t.kind === 'audio');
}
class FakeMediaRecorder extends EventTarget {
  static isTypeSupported = (type: string) => type === 'video/webm';
  state: 'inactive' | 'recording' | 'paused' = 'inactive';
  mimeType = 'video/webm';
  ondataavailable: ((e: { data: Blob }) => void) | null = null;
  onerror: ((e: unknown) => void) | null = null;
  start() {
    this.state = 'recording';
  }
  pause() {
    this.state = 'paused';
  }
  resume() {
    this.state = 'recording';
  }
  stop() {
    this.state = 'inactive';
    this.ondataavailable?.({ data: new Blob(['frames']) });
    this.dispatchEvent(new Event('stop'));
  }
}

function deferred<T>() {
  let resolve!: (value: T) => void;
  const promise = new Promise<T>((r) => (resolve = r));
  return { promise, resolve };
}

describe('recording store', () => {
  let display: ReturnType<typeof vi.fn>;
  beforeEach(() => {
    display = vi.fn(async () => new FakeStream([new FakeTrack('video'), new FakeTrack('audio')]));
    vi.stubGlobal('MediaRecorder', FakeMediaRecorder);
    vi.stubGlobal('MediaStream', class extends FakeStream {});
    Object.defineProperty(navigator, 'mediaDevices', { configurable: true, value: { getDisplayMedia: display, getUserMedia: vi.fn(async () => new FakeStream([new FakeTrack('audio')])) } });
  });
  afterEach(() => {
    vi.unstubAllGlobals();
    vi.useRealTimers();
  });

  it('formats elapsed time as m:ss and h:mm:ss', () => {
    expect([59_999, 60_000, 65_000, 3_723_000].map(formatRecordingTime)).toEqual(['0:59', '1:00', '1:05', '1:02:03']);
  });

  it('stops the tracks of a grant that arrives after the request was cancelled', async () => {
    const late = deferred<FakeStream>();
    display.mockReturnValueOnce(late.promise);
    const store = createRecordingStore(new ScreenRecorder(), async () => {});
    const asked = store.getState().requestPermissions();
    expect(store.getState().status).toBe('requesting');
    store.getState().cancelRecording();
    const stream = new FakeStream([new FakeTrack('video'), new FakeTrack('audio')]);
    late.resolve(stream);
    expect(await asked).toBe(false);
    expect(stream.tracks.every((t) => t.stopped)).toBe(true);
    expect(store.getState()).toMatchObject({ status: 'idle', screenStream: null, error: null });
  });

  it('starts nothing when cancelled during the countdown, and cancel ends every track', async () => {
    const countdown = deferred<void>();
    const store = createRecordingStore(new ScreenRecorder(), () => countdown.promise);
    expect(await store.getState().requestPermissions()).toBe(true);
    const tracks = (store.getState().screenStream as unknown as FakeStream).tracks;
    const started = store.getState().startRecording();
    store.getState().cancelRecording();
    countdown.resolve();
    await started;
    expect(store.getState().status).toBe('idle');
    expect(tracks.every((t) => t.stopped)).toBe(true);
  });

  it('keeps a recording whose share was ended from outside and offers it once', async () => {
    const store = createRecordingStore(new ScreenRecorder(), async () => {});
    await store.getState().requestPermissions();
    const video = (store.getState().screenStream as unknown as FakeStream).getVideoTracks()[0]!;
    await store.getState().startRecording();
    expect(store.getState().status).toBe('recording');
    video.end();
    await vi.waitFor(() => expect(store.getState().status).toBe('idle'));
    const result = store.getState().claimResult();
    expect(result?.screenBlob.size).toBeGreaterThan(0);
    expect(store.getState().claimResult()).toBeNull();
    expect(store.getState().result).toBe(result);
  });

  it('stands still during a pause: 10 s, 5 s paused, 3 s more is 13 s', async () => {
    vi.useFakeTimers({ toFake: ['Date', 'setInterval', 'clearInterval'] });
    vi.setSystemTime(0);
    const recorder = new ScreenRecorder();
    const store = createRecordingStore(recorder, async () => {});
    await store.getState().requestPermissions();
    await store.getState().startRecording();
    vi.advanceTimersByTime(10_000);
    store.getState().pauseRecording();
    vi.advanceTimersByTime(5_000);
    expect(store.getState().duration).toBeCloseTo(10_000, -2);
    store.getState().resumeRecording();
    vi.advanceTimersByTime(3_000);
    expect(recorder.elapsed()).toBe(13_000);
    const result = await store.getState().stopRecording();
    expect(result).toBe(await recorder.stopRecording());
    expect(store.getState()).toMatchObject({ status: 'idle', unclaimedResult: null });
  });
});
