/**
 * An observable state around the motion tracking engine: runs a job, polls it every 100 ms,
 * remembers which clip's most recent path is which track, and attaches clips to their paths.
 */
import {
  getMotionTrackingEngine,
  type MotionTrackingEngine,
  type Point,
  type TrackingData,
  type TrackingJob,
  type TrackingOptions,
  type TrackingRegion,
} from '@/engines/motion-tracking/motion-tracking-engine';

export interface MotionTrackingState {
  isTracking: boolean;
  progress: number;
  currentJob: TrackingJob | null;
  trackingData: TrackingData | null;
  lostFrames: number[];
  error: string | null;
}

const POLL_MS = 100;
const initialState = (): MotionTrackingState => ({ isTracking: false, progress: 0, currentJob: null, trackingData: null, lostFrames: [], error: null });

type Listener = (state: MotionTrackingState) => void;

export class MotionTrackingBridge {
  private state = initialState();
  private readonly listeners = new Set<Listener>();
  private readonly clipTracks = new Map<string, string>();
  private readonly stopListening: (() => void)[];

  constructor(private readonly engine: MotionTrackingEngine = getMotionTrackingEngine()) {
    this.stopListening = [
      engine.onTrackingProgress((progress) => this.update({ progress })),
      engine.onTrackingLost((frame) => this.update({ lostFrames: [...this.state.lostFrames, frame] })),
    ];
  }

  /** Calls the listener at once with the current state and on every change; returns the remover. */
  subscribe(listener: Listener): () => void {
    this.listeners.add(listener);
    listener(this.state);
    return () => this.listeners.delete(listener);
  }

  getState(): MotionTrackingState {
    return this.state;
  }

  private update(patch: Partial<MotionTrackingState>): void {
    this.state = { ...this.state, ...patch };
    for (const listener of this.listeners) listener(this.state);
  }

  async startTracking(clipId: string, region: TrackingRegion, options: Partial<TrackingOptions> = {}): Promise<TrackingJob> {
    this.update({ isTracking: true, progress: 0, lostFrames: [], error: null, trackingData: null });
    let job: TrackingJob;
    try {
      job = await this.engine.startTracking(clipId, region, options);
    } catch (error) {
      this.update({ isTracking: false, error: error instanceof Error && error.message ? error.message : 'Unknown error' });
      throw error;
    }
    this.update({ currentJob: job });
    const timer = setInterval(() => {
      const current = this.engine.getTrackingJob(job.id);
      if (!current) {
        clearInterval(timer);
        return;
      }
      this.update({ currentJob: { ...current }, progress: current.progress });
      if (current.status === 'completed') {
        clearInterval(timer);
        const track = this.engine.getTrackingDataForClip(clipId).at(-1) ?? null;
        if (track) this.clipTracks.set(clipId, track.trackId);
        this.update({ isTracking: false, trackingData: track });
      } else if (current.status === 'failed') {
        clearInterval(timer);
        this.update({ isTracking: false, error: current.error ?? 'Tracking failed' });
      } else if (current.status === 'cancelled') {
        clearInterval(timer);
        this.update({ isTracking: false });
      }
    }, POLL_MS);
    return job;
  }

  cancelTracking(jobId: string): void {
    this.engine.cancelTracking(jobId);
    this.update({ isTracking: false, progress: 0 });
  }

  applyTrackingToElement(trackId: string, elementId: string, offset: Point = { x: 0, y: 0 }): void {
    this.engine.applyTrackingToElement(trackId, elementId, offset);
  }

  applyTrackingToClip(clipId: string, offset: Point = { x: 0, y: 0 }): boolean {
    const trackId = this.clipTracks.get(clipId);
    if (!trackId) {
      console.warn(`No tracking data found for clip ${clipId}`);
      return false;
    }
    try {
      this.engine.applyTrackingToElement(trackId, clipId, offset);
      return true;
    } catch {
      return false;
    }
  }

  setTrackingOffset(elementId: string, offset: Point): void {
    this.engine.setTrackingOffset(elementId, offset);
  }

  getTrackingOffset(elementId: string): Point | null {
    return this.engine.getTrackingOffset(elementId);
  }

  setApplyScale(elementId: string, on: boolean): void {
    this.engine.setApplyScale(elementId, on);
  }

  setApplyRotation(elementId: string, on: boolean): void {
    this.engine.setApplyRotation(elementId, on);
  }

  getElementPositionAtTime(elementId: string, time: number): Point | null {
    return this.engine.getElementPositionAtTime(elementId, time);
  }

  correctTrackingPoint(trackId: string, frame: number, position: Point): void {
    this.engine.correctTrackingPoint(trackId, frame, position);
  }

  getTrackingDataForClip(clipId: string): TrackingData[] {
    return this.engine.getTrackingDataForClip(clipId);
  }

  getTrackingData(clipId: string, trackId: string): TrackingData | undefined {
    return this.engine.getTrackingData(clipId, trackId);
  }

  removeAttachment(elementId: string): void {
    this.engine.removeTrackingFromElement(elementId);
  }

  hasTrackingData(clipId: string): boolean {
    return this.clipTracks.has(clipId);
  }

  getClipTrackId(clipId: string): string | undefined {
    return this.clipTracks.get(clipId);
  }

  /** State back to its initial values; the clips' paths are still remembered. */
  reset(): void {
    this.update(initialState());
  }

  dispose(): void {
    for (const stop of this.stopListening) stop();
    this.listeners.clear();
  }
}

let bridge: MotionTrackingBridge | null = null;

export function getMotionTrackingBridge(): MotionTrackingBridge {
  bridge ??= new MotionTrackingBridge();
  return bridge;
}
