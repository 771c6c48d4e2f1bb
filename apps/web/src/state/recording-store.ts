/**
 * The state of screen recording as the interface sees it, driving the one `screenRecorder`. Each
 * permission request and countdown carries a token: cancelling makes every pending one stale, so a
 * grant that arrives later has its tracks stopped at once and starts nothing.
 */
import { create } from 'zustand';
import { DEFAULT_RECORDING_OPTIONS, RecordingRequestCancelled, screenRecorder, type RecordingOptions, type RecordingResult, type ScreenRecorder } from '@/engines/recording/screen-recorder';

export type RecordingStatus = 'idle' | 'requesting' | 'countdown' | 'recording' | 'paused' | 'processing' | 'error';

export interface RecordingState {
  status: RecordingStatus;
  duration: number;
  error: string | null;
  options: RecordingOptions;
  screenStream: MediaStream | null;
  webcamStream: MediaStream | null;
  result: RecordingResult | null;
  /** A recording that ended without the Stop button (the share was ended from outside), not yet handed on. */
  unclaimedResult: RecordingResult | null;
  isControlsMinimized: boolean;
  /** Captures asked for but not had (microphone, camera), each with its reason: the recording goes on without them. */
  unavailable: string[];
}

export interface RecordingActions {
  setVideoOption<K extends keyof RecordingOptions['video']>(key: K, value: RecordingOptions['video'][K]): void;
  setAudioOption<K extends keyof RecordingOptions['audio']>(key: K, value: RecordingOptions['audio'][K]): void;
  setWebcamOption<K extends keyof RecordingOptions['webcam']>(key: K, value: RecordingOptions['webcam'][K]): void;
  requestPermissions(): Promise<boolean>;
  startRecording(): Promise<void>;
  pauseRecording(): void;
  resumeRecording(): void;
  stopRecording(): Promise<RecordingResult | null>;
  cancelRecording(): void;
  reset(): void;
  /** Takes the recording that ended from outside, once. */
  claimResult(): RecordingResult | null;
  minimizeControls(): void;
  expandControls(): void;
}

export type RecordingStore = RecordingState & RecordingActions;

export const COUNTDOWN_MS = 3000;

const cloneOptions = (o: RecordingOptions): RecordingOptions => ({ video: { ...o.video }, audio: { ...o.audio }, webcam: { ...o.webcam } });
const messageOf = (error: unknown, fallback: string) => (error instanceof Error && error.message ? error.message : fallback);

const initial = (): Omit<RecordingState, 'options'> => ({
  status: 'idle',
  duration: 0,
  error: null,
  screenStream: null,
  webcamStream: null,
  result: null,
  unclaimedResult: null,
  isControlsMinimized: false,
  unavailable: [],
});

export function createRecordingStore(recorder: ScreenRecorder = screenRecorder, wait = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms))) {
  let token = 0;
  let stoppingByButton = false;
  /** A recorder failed while recording: the part recorded so far is still handed on. */
  let failedWhileRecording = false;
  const store = create<RecordingStore>()((set, get) => ({
    ...initial(),
    options: cloneOptions(DEFAULT_RECORDING_OPTIONS),
    setVideoOption: (key, value) => set({ options: { ...get().options, video: { ...get().options.video, [key]: value } } }),
    setAudioOption: (key, value) => set({ options: { ...get().options, audio: { ...get().options.audio, [key]: value } } }),
    setWebcamOption: (key, value) => set({ options: { ...get().options, webcam: { ...get().options.webcam, [key]: value } } }),

    async requestPermissions() {
      const mine = ++token;
      set({ status: 'requesting', error: null });
      try {
        const { screenStream, webcamStream } = await recorder.requestPermissions(get().options);
        if (mine !== token) {
          // Cancelled while the platform asked: nothing may stay shared.
          screenStream.getTracks().forEach((t) => t.stop());
          webcamStream?.getTracks().forEach((t) => t.stop());
          return false;
        }
        set({ screenStream, webcamStream: webcamStream ?? null, status: 'idle', unavailable: [...recorder.unavailable] });
        return true;
      } catch (error) {
        if (error instanceof RecordingRequestCancelled || mine !== token) return false;
        set({ status: 'error', error: messageOf(error, 'Permission denied') });
        return false;
      }
    },

    async startRecording() {
      if (!get().screenStream) {
        set({ status: 'error', error: 'No screen stream available' });
        return;
      }
      const mine = ++token;
      set({ status: 'countdown' });
      await wait(COUNTDOWN_MS);
      if (mine !== token) return;
      failedWhileRecording = false;
      try {
        recorder.startRecording(get().options);
        set({ status: 'recording', duration: 0 });
      } catch (error) {
        // The recorder has released every stream it held: nothing stays shared.
        set({ status: 'error', error: messageOf(error, 'Failed to start recording'), screenStream: null, webcamStream: null });
      }
    },

    pauseRecording() {
      recorder.pauseRecording();
      set({ status: 'paused' });
    },
    resumeRecording() {
      recorder.resumeRecording();
      set({ status: 'recording' });
    },

    async stopRecording() {
      set({ status: 'processing' });
      stoppingByButton = true;
      try {
        const result = await recorder.stopRecording();
        set({ result, unclaimedResult: null, status: 'idle', screenStream: null, webcamStream: null });
        return result;
      } catch (error) {
        set({ status: 'error', error: messageOf(error, 'Failed to stop recording') });
        return null;
      } finally {
        stoppingByButton = false;
      }
    },

    cancelRecording() {
      token += 1;
      recorder.cancelRecording();
      set({ status: 'idle', duration: 0, screenStream: null, webcamStream: null, result: null, unclaimedResult: null });
    },

    reset() {
      token += 1;
      recorder.cancelRecording();
      set({ ...initial() });
    },

    claimResult() {
      const result = get().unclaimedResult;
      if (result) set({ unclaimedResult: null });
      return result;
    },

    minimizeControls: () => set({ isControlsMinimized: true }),
    expandControls: () => set({ isControlsMinimized: false }),
  }));

  recorder.on('duration', (duration) => store.setState({ duration }));
  recorder.on('stop', (result) => {
    if (stoppingByButton) return;
    // The recorder stopped itself (the share ended from outside, or a recorder failed): keep the recording and hand it on.
    const { status } = store.getState();
    if (status === 'error' && failedWhileRecording) {
      failedWhileRecording = false;
      store.setState({ result, unclaimedResult: result, screenStream: null, webcamStream: null });
      return;
    }
    if (status !== 'recording' && status !== 'paused') return;
    store.setState({ status: 'idle', result, unclaimedResult: result, screenStream: null, webcamStream: null });
  });
  recorder.on('error', (payload) => {
    const { status } = store.getState();
    if (status === 'recording' || status === 'paused') failedWhileRecording = true;
    store.setState({ status: 'error', error: payload instanceof Error && payload.message ? payload.message : 'Recording error occurred' });
  });
  return store;
}

export const useRecordingStore = createRecordingStore();

/** Elapsed recording time: "m:ss", or "h:mm:ss" from an hour on. */
export function formatRecordingTime(ms: number): string {
  const total = Math.floor(ms / 1000);
  const h = Math.floor(total / 3600);
  const m = Math.floor((total % 3600) / 60);
  const s = String(total % 60).padStart(2, '0');
  return h > 0 ? `${h}:${String(m).padStart(2, '0')}:${s}` : `${m}:${s}`;
}
