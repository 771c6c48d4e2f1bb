/**
 * Tracking jobs, the tracks they produce (a position per frame with a confidence) and attachments
 * that make an element follow a track with an offset. The tracker does not look at the video: it
 * produces a path that wanders around the centre of the chosen region, flags every 50th frame as
 * lost, and accepts corrections by hand.
 */
import { timedRandomId } from '@/project/random-id';

/** Whether tracks follow the picture; this tracker computes them from the region alone. */
export const TRACKER_READS_PICTURE = false;

export interface TrackingRegion {
  x: number;
  y: number;
  width: number;
  height: number;
}

export interface TrackingOptions {
  frameRate: number;
  startFrame: number;
  endFrame: number;
  /** Stored with the job; the tracker has one method. */
  algorithm: string;
  confidenceThreshold: number;
}

export const DEFAULT_TRACKING_OPTIONS: Readonly<TrackingOptions> = Object.freeze({
  frameRate: 30,
  startFrame: 0,
  endFrame: 300,
  algorithm: 'correlation',
  confidenceThreshold: 0.7,
});

export type TrackingJobStatus = 'pending' | 'running' | 'completed' | 'failed' | 'cancelled';

export interface TrackingJob {
  id: string;
  clipId: string;
  region: TrackingRegion;
  status: TrackingJobStatus;
  progress: number;
  options: TrackingOptions;
  startTime: number;
  endTime?: number;
  error?: string;
}

export interface Point {
  x: number;
  y: number;
}

export interface TrackKeyframe {
  frame: number;
  position: Point;
  scale: number;
  rotation: number;
}

export interface TrackingData {
  trackId: string;
  clipId: string;
  keyframes: TrackKeyframe[];
  confidence: number[];
  lostFrames: number[];
  region: TrackingRegion;
  frameRate: number;
}

export interface TrackingAttachment {
  elementId: string;
  trackId: string;
  offset: Point;
  applyScale: boolean;
  applyRotation: boolean;
}

const nextTurn = () => new Promise<void>((resolve) => setTimeout(resolve, 0));
const jitter = () => Math.random() * 2 - 1;

export class MotionTrackingEngine {
  private readonly jobs = new Map<string, TrackingJob>();
  private readonly tracks = new Map<string, TrackingData>();
  private readonly attachments = new Map<string, TrackingAttachment>();
  private readonly progressListeners = new Set<(percent: number) => void>();
  private readonly lostListeners = new Set<(frame: number) => void>();

  startTracking(clipId: string, region: TrackingRegion, options: Partial<TrackingOptions> = {}): TrackingJob {
    const job: TrackingJob = {
      id: timedRandomId('track-job-'),
      clipId,
      region: { ...region },
      status: 'pending',
      progress: 0,
      options: { ...DEFAULT_TRACKING_OPTIONS, ...options },
      startTime: Date.now(),
    };
    this.jobs.set(job.id, job);
    void this.run(job);
    return job;
  }

  /** Whether the job has been removed or cancelled since it started. */
  private isStopped(job: TrackingJob): boolean {
    return this.jobs.get(job.id) !== job || job.status === 'cancelled';
  }

  private async run(job: TrackingJob): Promise<void> {
    job.status = 'running';
    const { startFrame, endFrame, confidenceThreshold, frameRate } = job.options;
    const n = endFrame - startFrame;
    const cx = job.region.x + job.region.width / 2;
    const cy = job.region.y + job.region.height / 2;
    const track: TrackingData = { trackId: timedRandomId('track-'), clipId: job.clipId, keyframes: [], confidence: [], lostFrames: [], region: { ...job.region }, frameRate };
    for (let i = 0; i <= n; i++) {
      if (this.isStopped(job)) return;
      const frame = startFrame + i;
      track.keyframes.push({ frame, position: { x: cx + 50 * Math.sin(0.1 * i) + jitter(), y: cy + 30 * Math.cos(0.15 * i) + jitter() }, scale: 1 + 0.1 * Math.sin(0.05 * i), rotation: 0.1 * Math.sin(0.02 * i) });
      const confidence = i % 50 === 0 ? 0.5 : 0.85 + Math.random() * 0.15;
      track.confidence.push(confidence);
      if (confidence < confidenceThreshold) {
        track.lostFrames.push(frame);
        for (const listener of this.lostListeners) listener(frame);
      }
      job.progress = n > 0 ? (i / n) * 100 : 100;
      for (const listener of this.progressListeners) listener(job.progress);
      await nextTurn();
    }
    if (this.isStopped(job)) return;
    this.tracks.set(track.trackId, track);
    Object.assign(job, { status: 'completed', progress: 100, endTime: Date.now() });
  }

  cancelTracking(jobId: string): void {
    const job = this.jobs.get(jobId);
    if (job?.status === 'running') Object.assign(job, { status: 'cancelled', endTime: Date.now() });
  }

  getTrackingJob(jobId: string): TrackingJob | undefined {
    return this.jobs.get(jobId);
  }

  getTrackingData(clipId: string, trackId: string): TrackingData | undefined {
    const track = this.tracks.get(trackId);
    return track?.clipId === clipId ? track : undefined;
  }

  getTrackingDataForClip(clipId: string): TrackingData[] {
    return [...this.tracks.values()].filter((t) => t.clipId === clipId);
  }

  private requireTrack(trackId: string): TrackingData {
    const track = this.tracks.get(trackId);
    if (!track) throw new Error(`Tracking data not found: ${trackId}`);
    return track;
  }

  applyTrackingToElement(trackId: string, elementId: string, offset: Point = { x: 0, y: 0 }): void {
    this.requireTrack(trackId);
    this.attachments.set(elementId, { elementId, trackId, offset: { ...offset }, applyScale: true, applyRotation: true });
  }

  removeTrackingFromElement(elementId: string): void {
    this.attachments.delete(elementId);
  }

  hasTracking(elementId: string): boolean {
    return this.attachments.has(elementId);
  }

  setTrackingOffset(elementId: string, offset: Point): void {
    const attachment = this.attachments.get(elementId);
    if (attachment) attachment.offset = { ...offset };
  }

  getTrackingOffset(elementId: string): Point | null {
    return this.attachments.get(elementId)?.offset ?? null;
  }

  setApplyScale(elementId: string, on: boolean): void {
    const attachment = this.attachments.get(elementId);
    if (attachment) attachment.applyScale = on;
  }

  setApplyRotation(elementId: string, on: boolean): void {
    const attachment = this.attachments.get(elementId);
    if (attachment) attachment.applyRotation = on;
  }

  getElementPositionAtTime(elementId: string, time: number): Point | null {
    const attachment = this.attachments.get(elementId);
    const track = attachment && this.tracks.get(attachment.trackId);
    if (!attachment || !track || track.keyframes.length === 0) return null;
    const frame = Math.floor(time * track.frameRate);
    let before: TrackKeyframe | undefined;
    let after: TrackKeyframe | undefined;
    for (const k of track.keyframes) {
      if (k.frame <= frame) before = k;
      else if (!after) after = k;
    }
    let position: Point;
    if (!before) position = track.keyframes[0]!.position;
    else if (!after || before.frame === frame) position = before.position;
    else {
      const r = (frame - before.frame) / (after.frame - before.frame);
      position = { x: before.position.x + (after.position.x - before.position.x) * r, y: before.position.y + (after.position.y - before.position.y) * r };
    }
    return { x: position.x + attachment.offset.x, y: position.y + attachment.offset.y };
  }

  correctTrackingPoint(trackId: string, frame: number, position: Point): void {
    const track = this.requireTrack(trackId);
    const at = track.keyframes.findIndex((k) => k.frame === frame);
    if (at >= 0) {
      track.keyframes[at]!.position = { ...position };
      track.confidence[at] = 1;
      track.lostFrames = track.lostFrames.filter((f) => f !== frame);
      return;
    }
    const later = track.keyframes.findIndex((k) => k.frame > frame);
    const insert = later < 0 ? track.keyframes.length : later;
    track.keyframes.splice(insert, 0, { frame, position: { ...position }, scale: 1, rotation: 0 });
    track.confidence.splice(insert, 0, 1);
  }

  onTrackingProgress(listener: (percent: number) => void): () => void {
    this.progressListeners.add(listener);
    return () => this.progressListeners.delete(listener);
  }

  onTrackingLost(listener: (frame: number) => void): () => void {
    this.lostListeners.add(listener);
    return () => this.lostListeners.delete(listener);
  }

  clear(): void {
    this.jobs.clear();
    this.tracks.clear();
    this.attachments.clear();
  }
}

let engine: MotionTrackingEngine | null = null;

export function getMotionTrackingEngine(): MotionTrackingEngine {
  engine ??= new MotionTrackingEngine();
  return engine;
}
