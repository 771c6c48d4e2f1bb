// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { useRecordingStore } from '@/state/recording-store';
import { ScreenRecordingDialog } from './ScreenRecordingDialog';

/** A stream of one track that says whether it was stopped. */
function fakeStream(kind: 'video' | 'audio') {
  const track = Object.assign(new EventTarget(), { kind, readyState: 'live', stop: vi.fn(() => void (track.readyState = 'ended')) });
  // The page's own stream type, so a preview takes it; its tracks are these.
  const stream = Object.assign(Object.create(MediaStream.prototype) as MediaStream, { getTracks: () => [track], getVideoTracks: () => (kind === 'video' ? [track] : []), getAudioTracks: () => (kind === 'audio' ? [track] : []) });
  return { track, stream };
}

const tracks: (EventTarget & { kind: string; readyState: string; stop(): void })[] = [];

/** A recorder that hands over one chunk when it stops, or fails on its own as a real one can. */
class FakeRecorder extends EventTarget {
  static made: FakeRecorder[] = [];
  static isTypeSupported = () => true;
  state: 'inactive' | 'recording' = 'inactive';
  mimeType: string;
  ondataavailable: ((event: { data: Blob }) => void) | null = null;
  onerror: ((event: unknown) => void) | null = null;
  constructor(_stream: unknown, options: { mimeType: string }) {
    super();
    this.mimeType = options.mimeType;
    FakeRecorder.made.push(this);
  }
  start() {
    this.state = 'recording';
  }
  private deliver() {
    this.ondataavailable?.({ data: new Blob(['recorded so far']) });
    this.dispatchEvent(new Event('stop'));
  }
  stop() {
    this.state = 'inactive';
    this.deliver();
  }
  /** Turns inactive with an error; its last data and "stop" follow on a later task. */
  fail() {
    this.state = 'inactive';
    this.onerror?.(new Event('error'));
    setTimeout(() => this.deliver(), 0);
  }
}

beforeEach(() => {
  tracks.length = 0;
  const make = (kind: 'video' | 'audio') => {
    const made = fakeStream(kind);
    tracks.push(made.track);
    return made.stream;
  };
  Object.defineProperty(navigator, 'mediaDevices', {
    configurable: true,
    value: { getDisplayMedia: vi.fn(async () => make('video')), getUserMedia: vi.fn(async (c: MediaStreamConstraints) => make(c.video ? 'video' : 'audio')) },
  });
  FakeRecorder.made = [];
  vi.stubGlobal('MediaRecorder', FakeRecorder);
  useRecordingStore.getState().reset();
  useRecordingStore.getState().setWebcamOption('enabled', false);
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
  vi.unstubAllGlobals();
  Reflect.deleteProperty(navigator, 'mediaDevices');
});

describe('screen recording dialog', () => {
  it('closes on Escape before a recording starts, resets the store and leaves no track live', async () => {
    const onClose = vi.fn();
    const { rerender } = render(<ScreenRecordingDialog isOpen onClose={onClose} onRecordingComplete={() => {}} />);
    fireEvent.click(screen.getByRole('switch', { name: 'Webcam Recording' }));
    // The streams asked for before the countdown: the screen and the webcam, its preview shown.
    await act(async () => void (await useRecordingStore.getState().requestPermissions()));
    expect(tracks.map((t) => t.readyState)).toEqual(['live', 'live']);
    expect(screen.getByTestId('webcam-preview')).toBeTruthy();

    fireEvent.keyDown(screen.getByTestId('screen-recording-dialog'), { key: 'Escape' });
    expect(onClose).toHaveBeenCalledTimes(1);
    rerender(<ScreenRecordingDialog isOpen={false} onClose={onClose} onRecordingComplete={() => {}} />);
    const state = useRecordingStore.getState();
    // The settings chosen stay for the next time; the rest is as at first.
    expect([state.status, state.error, state.screenStream, state.webcamStream, state.result]).toEqual(['idle', null, null, null, null]);
    expect(tracks.map((t) => t.readyState)).toEqual(['ended', 'ended']);
  });

  // A recording that ends without the Stop button is imported all the same, once; after a recorder
  // error the dialog stays open on the error instead of closing.
  const ENDINGS = [
    { name: 'the share ended from the platform\'s control', end: () => tracks[0]!.dispatchEvent(new Event('ended')), closes: 1, error: null },
    { name: 'a recorder error while recording', end: () => FakeRecorder.made[0]!.fail(), closes: 0, error: 'Recording error occurred' },
  ] as const;
  it.each(ENDINGS)('$name hands on what was recorded and releases the share and camera', async ({ end, closes, error }) => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval'] });
    const onClose = vi.fn();
    const onRecordingComplete = vi.fn();
    render(<ScreenRecordingDialog isOpen onClose={onClose} onRecordingComplete={onRecordingComplete} />);
    useRecordingStore.getState().setWebcamOption('enabled', true);
    await act(async () => {
      const started = useRecordingStore.getState().requestPermissions().then(() => useRecordingStore.getState().startRecording());
      await vi.advanceTimersByTimeAsync(3000);
      await started;
    });
    expect(screen.getByTestId('recording-controls')).toBeTruthy();
    act(() => end());
    // The recorders' last data, their "stop" and the hand-over are a few turns of tasks and promises.
    for (let turn = 0; turn < 20 && onRecordingComplete.mock.calls.length === 0; turn++) await act(() => vi.advanceTimersByTimeAsync(0));
    expect(onRecordingComplete).toHaveBeenCalledTimes(1);
    const [blob, webcam] = onRecordingComplete.mock.calls[0] as [Blob, Blob | undefined];
    // Each recorder's one chunk, typed as it was asked to write: both recorders were stopped.
    expect([blob, webcam].map((part) => [part?.size, part?.type])).toEqual([
      ['recorded so far'.length, 'video/webm;codecs=vp9,opus'],
      ['recorded so far'.length, 'video/webm;codecs=vp9,opus'],
    ]);
    expect(FakeRecorder.made.map((recorder) => recorder.state)).toEqual(['inactive', 'inactive']);
    expect(onClose).toHaveBeenCalledTimes(closes);
    if (error) expect(screen.getByTestId('recording-error').textContent).toContain(error);
    // The share and the camera are released, and the running time no longer ticks.
    expect(tracks.map((t) => [t.kind, t.readyState])).toEqual([
      ['video', 'ended'],
      ['video', 'ended'],
    ]);
    const { duration } = useRecordingStore.getState();
    await act(() => vi.advanceTimersByTimeAsync(1000));
    expect(useRecordingStore.getState().duration).toBe(duration);
    expect(onRecordingComplete).toHaveBeenCalledTimes(1);
  });
});
