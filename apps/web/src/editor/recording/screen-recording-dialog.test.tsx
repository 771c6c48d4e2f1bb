// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { useRecordingStore } from '@/state/recording-store';
import { ScreenRecordingDialog } from './ScreenRecordingDialog';

/** A stream of one track that says whether it was stopped. */
function fakeStream(kind: 'video' | 'audio') {
  const track = { kind, readyState: 'live', stop: vi.fn(() => void (track.readyState = 'ended')) };
  // The page's own stream type, so a preview takes it; its tracks are these.
  const stream = Object.assign(Object.create(MediaStream.prototype) as MediaStream, { getTracks: () => [track], getVideoTracks: () => (kind === 'video' ? [track] : []), getAudioTracks: () => (kind === 'audio' ? [track] : []) });
  return { track, stream };
}

const tracks: { readyState: string }[] = [];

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
  vi.stubGlobal('MediaRecorder', Object.assign(function MediaRecorder() {}, { isTypeSupported: () => true }));
  useRecordingStore.getState().reset();
});
afterEach(() => {
  cleanup();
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
});
