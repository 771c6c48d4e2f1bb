// @vitest-environment happy-dom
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
  static supported = ['video/webm'];
  static isTypeSupported = (type: string) => FakeMediaRecorder.supported.includes(type);
  static made: FakeMediaRecorder[] = [];
  /** Set to make the next construction throw, as a recorder that cannot be made would. */
  static failNext = false;
  state: 'inactive' | 'recording' | 'paused' = 'inactive';
  mimeType: string;
  /** What the recorder hands over when it stops; an empty list is a recorder that captured nothing. */
  pending: string[] = ['frames'];
  ondataavailable: ((e: { data: Blob }) => void) | null = null;
  onerror: ((e: unknown) => void) | null = null;
  constructor(
    readonly stream: FakeStream,
    options: { mimeType: string },
  ) {
    super();
    if (FakeMediaRecorder.failNext) {
      FakeMediaRecorder.failNext = false;
      throw new Error('NotSupportedError: recorder refused');
    }
    this.mimeType = options.mimeType;
    FakeMediaRecorder.made.push(this);
  }
  start() {
    this.state = 'recording';
  }
  pause() {
    this.state = 'paused';
  }
  resume() {
    this.state = 'recording';
  }
  private deliver() {
    for (const part of this.pending.splice(0)) this.ondataavailable?.({ data: new Blob([part]) });
    this.dispatchEvent(new Event('stop'));
  }
  stop() {
    this.state = 'inactive';
    this.deliver();
  }
  /** Turns inactive on its own (its track ended, or it failed); the last data and "stop" follow on a later task. */
  endOnItsOwn(error?: unknown) {
    this.state = 'inactive';
    if (error !== undefined) this.onerror?.(error);
    setTimeout(() => this.deliver(), 0);
  }
}

function deferred<T>() {
  let resolve!: (value: T) => void;
  const promise = new Promise<T>((r) => (resolve = r));
  return { promise, resolve };
}

describe('recording store', () => {
  let display: ReturnType<typeof vi.fn>;
  let requested: FakeStream[];
  beforeEach(() => {
    requested = [];
    FakeMediaRecorder.made = [];
    FakeMediaRecorder.supported = ['video/webm'];
    FakeMediaRecorder.failNext = false;
    const grant = (stream: FakeStream) => (requested.push(stream), stream);
    display = vi.fn(async () => grant(new FakeStream([new FakeTrack('video'), new FakeTrack('audio')])));
    vi.stubGlobal('MediaRecorder', FakeMediaRecorder);
    vi.stubGlobal('MediaStream', class extends FakeStream {});
    Object.defineProperty(navigator, 'mediaDevices', { configurable: true, value: { getDisplayMedia: display, getUserMedia: vi.fn(async (asked: { video?: unknown }) => grant(new FakeStream([new FakeTrack(asked.video ? 'video' : 'audio')]))) } });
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

  const tracksOf = (streams: FakeStream[]) => streams.flatMap((stream) => stream.tracks);
  const withEverything = (store: ReturnType<typeof createRecordingStore>) => {
    store.getState().setAudioOption('microphone', true);
    store.getState().setWebcamOption('enabled', true);
  };

  it('a start that fails releases the share, microphone and camera, and a later request leaves nothing live on cancel', async () => {
    const store = createRecordingStore(new ScreenRecorder(), async () => {});
    withEverything(store);
    expect(await store.getState().requestPermissions()).toBe(true);
    FakeMediaRecorder.failNext = true;
    await store.getState().startRecording();
    expect(store.getState()).toMatchObject({ status: 'error', error: 'NotSupportedError: recorder refused', screenStream: null, webcamStream: null });
    const first = [...requested];
    expect(first).toHaveLength(3);
    expect(tracksOf(first).every((t) => t.stopped)).toBe(true);
    // Start again, then Cancel: every track of both requests has ended.
    expect(await store.getState().requestPermissions()).toBe(true);
    expect(requested).toHaveLength(6);
    store.getState().cancelRecording();
    expect(tracksOf(requested).every((t) => t.stopped)).toBe(true);
  });

  it('a recorder error stops both recorders and the timer, releases the streams and hands on what was recorded', async () => {
    vi.useFakeTimers({ toFake: ['Date', 'setInterval', 'clearInterval', 'setTimeout'] });
    const store = createRecordingStore(new ScreenRecorder(), async () => {});
    withEverything(store);
    await store.getState().requestPermissions();
    await store.getState().startRecording();
    const [screen, webcam] = FakeMediaRecorder.made;
    vi.advanceTimersByTime(2_000);
    screen!.endOnItsOwn(new Event('error'));
    expect(store.getState()).toMatchObject({ status: 'error', error: 'Recording error occurred' });
    await vi.advanceTimersByTimeAsync(0);
    await vi.waitFor(() => expect(store.getState().unclaimedResult).not.toBeNull());
    expect([screen!.state, webcam!.state]).toEqual(['inactive', 'inactive']);
    expect(tracksOf(requested).every((t) => t.stopped)).toBe(true);
    const duration = store.getState().duration;
    vi.advanceTimersByTime(1_000);
    expect(store.getState().duration).toBe(duration);
    expect(vi.getTimerCount()).toBe(0);
    const result = store.getState().claimResult()!;
    expect(await result.screenBlob.text()).toBe('frames');
    expect(await result.webcamBlob?.text()).toBe('frames');
    expect(store.getState().status).toBe('error');
  });

  // How a recording ends, what the recorders wrote and delivered, and what the stop hands on.
  const STOPS = [
    { name: 'Stop while both record', types: ['video/webm'], ends: 'button', screen: ['a', 'b'], webcam: ['c'], expected: { type: 'video/webm', screen: 'ab', webcam: 'c' } },
    { name: 'a camera that delivered nothing gives no webcam blob', types: ['video/webm'], ends: 'button', screen: ['a'], webcam: [], expected: { type: 'video/webm', screen: 'a', webcam: undefined } },
    { name: 'stopped before the first chunk: an empty screen blob', types: ['video/webm'], ends: 'button', screen: [], webcam: null, expected: { type: undefined, screen: '', webcam: undefined } },
    { name: 'share ended from outside: the last chunk after inactive is kept', types: ['video/webm'], ends: 'platform', screen: ['a', 'last'], webcam: ['c'], expected: { type: 'video/webm', screen: 'alast', webcam: 'c' } },
    { name: 'an MP4 recorder ended from outside is typed MP4', types: ['video/mp4'], ends: 'platform', screen: ['m'], webcam: null, expected: { type: 'video/mp4', screen: 'm', webcam: undefined } },
  ] as const;
  it.each(STOPS)('stop: $name', async ({ types, ends, screen, webcam, expected }) => {
    FakeMediaRecorder.supported = [...types];
    const store = createRecordingStore(new ScreenRecorder(), async () => {});
    if (webcam) store.getState().setWebcamOption('enabled', true);
    await store.getState().requestPermissions();
    await store.getState().startRecording();
    const [screenRecorder, webcamRecorder] = FakeMediaRecorder.made;
    screenRecorder!.pending = [...screen];
    if (webcamRecorder) webcamRecorder.pending = [...(webcam ?? [])];
    let result;
    if (ends === 'button') result = await store.getState().stopRecording();
    else {
      // The platform's control: the share's track ends and the recorder turns inactive before its last data.
      screenRecorder!.endOnItsOwn();
      (store.getState().screenStream as unknown as FakeStream).getVideoTracks()[0]!.end();
      await vi.waitFor(() => expect(store.getState().unclaimedResult).not.toBeNull());
      result = store.getState().claimResult();
    }
    expect(await result!.screenBlob.text()).toBe(expected.screen);
    if (expected.type) expect(result!.screenBlob.type).toBe(expected.type);
    expect(result!.webcamBlob === undefined ? undefined : await result!.webcamBlob.text()).toBe(expected.webcam);
    expect(tracksOf(requested).every((t) => t.stopped)).toBe(true);
  });
});
