/**
 * Screen recording: the shared screen with its sound and the microphone in one recording, and the
 * webcam as a second, separate one, through display capture, media capture and MediaRecorder.
 */

export type RecordingResolution = '480p' | '720p' | '1080p' | '1440p' | '4k';

export const RECORDING_RESOLUTIONS: Readonly<Record<RecordingResolution, { width: number; height: number }>> = Object.freeze({
  '480p': { width: 854, height: 480 },
  '720p': { width: 1280, height: 720 },
  '1080p': { width: 1920, height: 1080 },
  '1440p': { width: 2560, height: 1440 },
  '4k': { width: 3840, height: 2160 },
});

export const RECORDING_BITRATES: Readonly<Record<RecordingResolution, number>> = Object.freeze({
  '480p': 2_500_000,
  '720p': 5_000_000,
  '1080p': 12_000_000,
  '1440p': 20_000_000,
  '4k': 40_000_000,
});

export interface RecordingOptions {
  video: { resolution: RecordingResolution; frameRate: number };
  audio: { systemAudio: boolean; microphone: boolean };
  webcam: { enabled: boolean; resolution: RecordingResolution };
}

export const DEFAULT_RECORDING_OPTIONS: Readonly<RecordingOptions> = Object.freeze({
  video: Object.freeze({ resolution: '1080p' as const, frameRate: 30 }),
  audio: Object.freeze({ systemAudio: true, microphone: false }),
  webcam: Object.freeze({ enabled: false, resolution: '720p' as const }),
});

export interface RecordingResult {
  screenBlob: Blob;
  webcamBlob?: Blob;
}

type RecorderEvents = {
  start: undefined;
  pause: undefined;
  resume: undefined;
  duration: number;
  stop: RecordingResult;
  error: unknown;
};
type EventName = keyof RecorderEvents;
type Handler<E extends EventName> = (payload: RecorderEvents[E]) => void;

const MIME_TYPES = ['video/webm;codecs=vp9,opus', 'video/webm;codecs=vp8,opus', 'video/webm;codecs=h264,opus', 'video/webm', 'video/mp4'];

/** What this web view offers for recording, tested feature by feature. */
export interface CaptureSupport {
  displayCapture: boolean;
  microphone: boolean;
  camera: boolean;
  mediaRecorder: boolean;
  /** The first container and codec MediaRecorder can write, or none. */
  mimeType: string | null;
  /** Names of what is missing for a screen recording. */
  missing: string[];
}

export function getCaptureSupport(): CaptureSupport {
  const devices = typeof navigator === 'undefined' ? undefined : navigator.mediaDevices;
  const displayCapture = typeof devices?.getDisplayMedia === 'function';
  const userMedia = typeof devices?.getUserMedia === 'function';
  const mediaRecorder = typeof MediaRecorder !== 'undefined';
  const mimeType = mediaRecorder && typeof MediaRecorder.isTypeSupported === 'function' ? (MIME_TYPES.find((type) => MediaRecorder.isTypeSupported(type)) ?? null) : null;
  const missing: string[] = [];
  if (!displayCapture) missing.push('screen capture (getDisplayMedia)');
  if (!mediaRecorder) missing.push('MediaRecorder');
  else if (!mimeType) missing.push('a recordable video format (WebM or MP4)');
  return { displayCapture, microphone: userMedia, camera: userMedia, mediaRecorder, mimeType, missing };
}

export function getBestMimeType(): string {
  return getCaptureSupport().mimeType ?? 'video/webm';
}

/** A permission request that was cancelled before its answer came. */
export class RecordingRequestCancelled extends Error {
  constructor() {
    super('Recording request cancelled');
    this.name = 'RecordingRequestCancelled';
  }
}

/** A refused or failed screen request, saying which capture it was and why. */
function captureFailure(error: unknown): Error {
  const raw = (error as { name?: unknown } | null)?.name;
  const name = typeof raw === 'string' ? raw : '';
  const detail = error instanceof Error && error.message ? error.message : String(error);
  if (name === 'NotAllowedError' || name === 'AbortError') return new Error(detail || 'Permission denied');
  // No source to share (none offered by the system, or none that fits): the capture itself is missing.
  return new Error(`Screen capture is unavailable in this window: ${detail}`);
}

const stopTracks = (stream: MediaStream | null | undefined) => stream?.getTracks().forEach((track) => track.stop());

export class ScreenRecorder {
  private screenRecorder: MediaRecorder | null = null;
  private webcamRecorder: MediaRecorder | null = null;
  private screenChunks: Blob[] = [];
  private webcamChunks: Blob[] = [];
  private screenStream: MediaStream | null = null;
  private webcamStream: MediaStream | null = null;
  private micStream: MediaStream | null = null;
  private startTime = 0;
  private pausedDuration = 0;
  private pauseStartTime = 0;
  private timer: ReturnType<typeof setInterval> | null = null;
  private readonly handlers = new Map<EventName, Set<Handler<EventName>>>();
  /** The type the recorders were asked to write, for a recorder that does not name its own. */
  private mimeType = 'video/webm';
  /** Each recorder's "stop" event: it comes after the recorder's last `dataavailable`. */
  private readonly stopped = new WeakMap<MediaRecorder, Promise<void>>();
  /** The stop in progress or done: a second Stop (the button and the share's end) shares it. */
  private stopping: Promise<RecordingResult> | null = null;
  private lastResult: RecordingResult | null = null;
  /** Bumped by every cancel: an answer to an older request is discarded and its tracks stopped. */
  private generation = 0;

  static isSupported(): boolean {
    return getCaptureSupport().missing.length === 0;
  }

  static getSupportedFeatures(): { systemAudio: boolean; webcam: boolean } {
    const support = getCaptureSupport();
    return { systemAudio: support.displayCapture, webcam: support.camera };
  }

  on<E extends EventName>(event: E, handler: Handler<E>): () => void {
    const set = this.handlers.get(event) ?? new Set();
    set.add(handler as Handler<EventName>);
    this.handlers.set(event, set);
    return () => set.delete(handler as Handler<EventName>);
  }

  emit<E extends EventName>(event: E, payload: RecorderEvents[E]): void {
    for (const handler of this.handlers.get(event) ?? []) handler(payload);
  }

  /** What was asked for and could not be had in the last request (microphone, camera), with the reason. */
  unavailable: string[] = [];

  async requestPermissions(options: RecordingOptions): Promise<{ screenStream: MediaStream; webcamStream?: MediaStream }> {
    // Streams of an earlier request that never became a recording are not left live behind the new one.
    if (!this.screenRecorder) this.releaseStreams();
    const generation = this.generation;
    this.unavailable = [];
    const reason = (error: unknown) => (error instanceof Error && error.message ? error.message : String(error));
    const devices = navigator.mediaDevices;
    const { width, height } = RECORDING_RESOLUTIONS[options.video.resolution];
    const obtained: MediaStream[] = [];
    const keep = (stream: MediaStream) => {
      obtained.push(stream);
      if (generation !== this.generation) {
        obtained.forEach(stopTracks);
        throw new RecordingRequestCancelled();
      }
      return stream;
    };
    let shared: MediaStream;
    try {
      shared = await devices.getDisplayMedia({ video: { width: { ideal: width }, height: { ideal: height }, frameRate: { ideal: options.video.frameRate } }, audio: options.audio.systemAudio });
    } catch (error) {
      throw captureFailure(error);
    }
    const screen = keep(shared);
    let mic: MediaStream | null = null;
    if (options.audio.microphone) {
      try {
        mic = await devices.getUserMedia({ audio: { echoCancellation: true, noiseSuppression: true, autoGainControl: true } });
      } catch (error) {
        console.warn('[ScreenRecorder] Microphone access denied, continuing without microphone');
        this.unavailable.push(`microphone (${reason(error)})`);
      }
      if (mic) keep(mic);
    }
    let webcam: MediaStream | null = null;
    if (options.webcam.enabled) {
      const size = RECORDING_RESOLUTIONS[options.webcam.resolution];
      try {
        webcam = await devices.getUserMedia({ video: { width: { ideal: size.width }, height: { ideal: size.height }, facingMode: 'user' }, audio: false });
      } catch (error) {
        console.warn('[ScreenRecorder] Webcam access denied, continuing without webcam');
        this.unavailable.push(`camera (${reason(error)})`);
      }
      if (webcam) keep(webcam);
    }
    if (generation !== this.generation) {
      obtained.forEach(stopTracks);
      throw new RecordingRequestCancelled();
    }
    this.screenStream = screen;
    this.micStream = mic;
    this.webcamStream = webcam;
    return webcam ? { screenStream: screen, webcamStream: webcam } : { screenStream: screen };
  }

  /** A recorder whose chunks are kept and whose "stop" is awaited; an error ends the whole recording. */
  private makeRecorder(stream: MediaStream, bitrate: number, chunks: () => Blob[]): MediaRecorder {
    const recorder = new MediaRecorder(stream, { mimeType: this.mimeType, videoBitsPerSecond: bitrate });
    this.stopped.set(recorder, new Promise<void>((resolve) => recorder.addEventListener('stop', () => resolve(), { once: true })));
    recorder.ondataavailable = (event) => {
      if (event.data.size > 0) chunks().push(event.data);
    };
    recorder.onerror = (event) => {
      this.emit('error', event);
      // Both recorders stop, the timer with them, the streams are released and what was recorded is handed on.
      void this.stopRecording();
    };
    return recorder;
  }

  startRecording(options: RecordingOptions): void {
    const screen = this.screenStream;
    if (!screen) throw new Error('Screen stream not initialized. Call requestPermissions first.');
    this.screenChunks = [];
    this.webcamChunks = [];
    this.stopping = null;
    this.lastResult = null;
    this.mimeType = getBestMimeType();
    try {
      const combined = new MediaStream([...screen.getVideoTracks(), ...screen.getAudioTracks(), ...(this.micStream?.getAudioTracks() ?? [])]);
      this.screenRecorder = this.makeRecorder(combined, RECORDING_BITRATES[options.video.resolution], () => this.screenChunks);
      if (this.webcamStream && options.webcam.enabled) this.webcamRecorder = this.makeRecorder(this.webcamStream, RECORDING_BITRATES[options.webcam.resolution], () => this.webcamChunks);
      this.webcamRecorder?.start(1000);
      this.screenRecorder.start(1000);
    } catch (error) {
      // A start that failed holds nothing: no recorder runs and no share, microphone or camera stays live.
      for (const recorder of [this.screenRecorder, this.webcamRecorder]) if (recorder && recorder.state !== 'inactive') recorder.stop();
      this.release();
      throw error;
    }
    // The user ended the share through the platform's own control: finish with what was recorded.
    screen.getVideoTracks()[0]?.addEventListener('ended', () => void this.stopRecording());
    this.startTime = Date.now();
    this.pausedDuration = 0;
    this.pauseStartTime = 0;
    this.timer = setInterval(() => this.emit('duration', this.elapsed()), 100);
    this.emit('start', undefined);
  }

  /** Recording time in ms: it stands still while paused. */
  elapsed(now = Date.now()): number {
    const paused = this.screenRecorder?.state === 'paused' ? now - this.pauseStartTime : 0;
    return now - this.startTime - this.pausedDuration - paused;
  }

  pauseRecording(): void {
    if (this.screenRecorder?.state === 'recording') {
      this.screenRecorder.pause();
      this.pauseStartTime = Date.now();
    }
    if (this.webcamRecorder?.state === 'recording') this.webcamRecorder.pause();
    this.emit('pause', undefined);
  }

  resumeRecording(): void {
    if (this.screenRecorder?.state === 'paused') {
      this.screenRecorder.resume();
      this.pausedDuration += Date.now() - this.pauseStartTime;
    }
    if (this.webcamRecorder?.state === 'paused') this.webcamRecorder.resume();
    this.emit('resume', undefined);
  }

  stopRecording(): Promise<RecordingResult> {
    if (this.lastResult) return Promise.resolve(this.lastResult);
    if (!this.stopping && !this.screenRecorder) return Promise.resolve({ screenBlob: new Blob([]) });
    if (!this.stopping) this.stopping = this.finishRecording();
    return this.stopping;
  }

  /**
   * Stops both recorders and joins each one's chunks once its "stop" has come. A recorder that is
   * already inactive (the share ended, or it failed) still delivers its last data before that event.
   */
  private async finishRecording(): Promise<RecordingResult> {
    if (this.timer) clearInterval(this.timer);
    this.timer = null;
    const finish = async (recorder: MediaRecorder | null, chunks: () => Blob[]): Promise<Blob | undefined> => {
      if (!recorder) return undefined;
      const stopped = this.stopped.get(recorder);
      if (recorder.state !== 'inactive') recorder.stop();
      await stopped;
      const list = chunks();
      return list.length > 0 ? new Blob(list, { type: recorder.mimeType || this.mimeType }) : undefined;
    };
    const screenChunks = this.screenChunks;
    const webcamChunks = this.webcamChunks;
    const [screenBlob, webcamBlob] = await Promise.all([finish(this.screenRecorder, () => screenChunks), finish(this.webcamRecorder, () => webcamChunks)]);
    // An empty screen blob says nothing was captured; a webcam that delivered nothing gives no blob.
    const result: RecordingResult = webcamBlob && webcamBlob.size > 0 ? { screenBlob: screenBlob ?? new Blob([]), webcamBlob } : { screenBlob: screenBlob ?? new Blob([]) };
    this.lastResult = result;
    this.release();
    this.emit('stop', result);
    return result;
  }

  cancelRecording(): void {
    this.generation += 1;
    if (this.timer) clearInterval(this.timer);
    this.timer = null;
    for (const recorder of [this.screenRecorder, this.webcamRecorder]) if (recorder && recorder.state !== 'inactive') recorder.stop();
    this.lastResult = null;
    this.release();
  }

  private releaseStreams(): void {
    stopTracks(this.screenStream);
    stopTracks(this.webcamStream);
    stopTracks(this.micStream);
    this.screenStream = this.webcamStream = this.micStream = null;
  }

  private release(): void {
    if (this.timer) clearInterval(this.timer);
    this.timer = null;
    this.releaseStreams();
    this.screenRecorder = this.webcamRecorder = null;
    this.screenChunks = [];
    this.webcamChunks = [];
    this.stopping = null;
  }
}

export const screenRecorder = new ScreenRecorder();
