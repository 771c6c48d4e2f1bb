/**
 * The current beat markers and beat-snapping options, observable by the timeline, filled from the
 * beat detection engine or from a tempo.
 */
import { getBeatDetectionEngine, nearestBeat, type Beat, type BeatAnalysis, type BeatDetectionEngine } from '@/engines/beats/beat-detection-engine';

export interface BeatMarker {
  time: number;
  strength: number;
  index: number;
  isDownbeat: boolean;
}

export interface BeatMarkerAnalysis {
  bpm: number;
  confidence: number;
  sourceClipId?: string;
  /** Epoch milliseconds. */
  analyzedAt: number;
}

export interface BeatMarkerState {
  isAnalyzing: boolean;
  progress: number;
  error: string | null;
  beatMarkers: BeatMarker[];
  beatAnalysis: BeatMarkerAnalysis | null;
}

export interface BeatMarkerOptions {
  snapToBeats: boolean;
  snapThreshold: number;
  autoZoomOnBeats: boolean;
  zoomIntensity: number;
  autoCutOnBeats: boolean;
  beatsPerCut: number;
}

export const DEFAULT_BEAT_MARKER_OPTIONS: Readonly<BeatMarkerOptions> = Object.freeze({
  snapToBeats: true,
  snapThreshold: 0.1,
  autoZoomOnBeats: false,
  zoomIntensity: 1.1,
  autoCutOnBeats: false,
  beatsPerCut: 4,
});

type Listener = (state: BeatMarkerState) => void;

export class BeatDetectionBridge {
  private state: BeatMarkerState = { isAnalyzing: false, progress: 0, error: null, beatMarkers: [], beatAnalysis: null };
  private options: BeatMarkerOptions = { ...DEFAULT_BEAT_MARKER_OPTIONS };
  private readonly listeners = new Set<Listener>();

  constructor(private readonly engine: () => BeatDetectionEngine = getBeatDetectionEngine) {}

  getState(): BeatMarkerState {
    return { ...this.state, beatMarkers: [...this.state.beatMarkers] };
  }

  getOptions(): BeatMarkerOptions {
    return { ...this.options };
  }

  setOptions(options: Partial<BeatMarkerOptions>): void {
    this.options = { ...this.options, ...options };
  }

  /** Listens to every change (not called at once); returns the remover. */
  subscribe(listener: Listener): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  private update(patch: Partial<BeatMarkerState>): void {
    this.state = { ...this.state, ...patch };
    for (const listener of this.listeners) listener(this.getState());
  }

  private async analyze(run: (engine: BeatDetectionEngine) => BeatAnalysis | Promise<BeatAnalysis>, sourceClipId?: string): Promise<BeatAnalysis> {
    this.update({ isAnalyzing: true, progress: 0, error: null });
    this.update({ progress: 10 });
    try {
      const result = await run(this.engine());
      this.update({ progress: 80 });
      this.update({
        isAnalyzing: false,
        progress: 100,
        beatMarkers: this.convertToBeatMarkers(result.beats, result.downbeats),
        beatAnalysis: { bpm: result.bpm, confidence: result.confidence, ...(sourceClipId !== undefined ? { sourceClipId } : {}), analyzedAt: Date.now() },
      });
      return result;
    } catch (error) {
      this.update({ isAnalyzing: false, progress: 0, error: error instanceof Error && error.message ? error.message : 'Beat analysis failed' });
      throw error;
    }
  }

  analyzeAudioFromBlob(blob: Blob, sourceClipId?: string): Promise<BeatAnalysis> {
    return this.analyze((e) => e.analyzeFromBlob(blob), sourceClipId);
  }

  analyzeAudioFromUrl(url: string, sourceClipId?: string): Promise<BeatAnalysis> {
    return this.analyze((e) => e.analyzeFromUrl(url), sourceClipId);
  }

  analyzeAudioBuffer(buffer: AudioBuffer, sourceClipId?: string): Promise<BeatAnalysis> {
    return this.analyze((e) => e.analyzeAudioBuffer(buffer), sourceClipId);
  }

  convertToBeatMarkers(beats: readonly Beat[], downbeatTimes: readonly number[]): BeatMarker[] {
    const downbeats = new Set(downbeatTimes);
    return beats.map((b) => ({ time: b.time, strength: b.strength, index: b.index, isDownbeat: downbeats.has(b.time) || b.index % 4 === 0 }));
  }

  generateManualBeatMarkers(bpm: number, duration: number, offset = 0): BeatMarker[] {
    const markers = this.engine()
      .generateBeatMarkersAtInterval(bpm, duration, offset)
      .map((b) => ({ ...b, isDownbeat: b.index % 4 === 0 }));
    this.update({ beatMarkers: markers, beatAnalysis: { bpm, confidence: 1, analyzedAt: Date.now() } });
    return markers;
  }

  snapTimeToNearestBeat(time: number): number {
    if (!this.options.snapToBeats) return time;
    const nearest = nearestBeat(time, this.state.beatMarkers);
    return nearest && Math.abs(nearest.time - time) <= this.options.snapThreshold ? nearest.time : time;
  }

  getBeatsInRange(start: number, end: number): BeatMarker[] {
    return this.state.beatMarkers.filter((m) => m.time >= start && m.time <= end);
  }

  getNearestBeat(time: number): BeatMarker | undefined {
    return nearestBeat(time, this.state.beatMarkers) ?? undefined;
  }

  getNextBeat(time: number): BeatMarker | undefined {
    return this.state.beatMarkers.find((m) => m.time > time);
  }

  getPreviousBeat(time: number): BeatMarker | undefined {
    return this.state.beatMarkers.findLast((m) => m.time < time);
  }

  /**
   * Every `beatsPerCut`-th downbeat after the first; the clips are not consulted. A count that is
   * not a whole number of at least 1 gives no cut points.
   */
  generateCutPointsForClips(_clips: readonly unknown[], beatsPerCut = 4): number[] {
    if (!Number.isInteger(beatsPerCut) || beatsPerCut < 1) return [];
    const downbeats = this.state.beatMarkers.filter((m) => m.isDownbeat);
    const points: number[] = [];
    for (let i = beatsPerCut; i < downbeats.length; i += beatsPerCut) points.push(downbeats[i]!.time);
    return points;
  }

  clearBeatMarkers(): void {
    this.update({ beatMarkers: [], beatAnalysis: null, error: null });
  }

  setBeatMarkers(markers: readonly BeatMarker[], analysis: BeatMarkerAnalysis | null): void {
    this.update({ beatMarkers: [...markers], beatAnalysis: analysis });
  }
}

let bridge: BeatDetectionBridge | null = null;

export function getBeatDetectionBridge(): BeatDetectionBridge {
  bridge ??= new BeatDetectionBridge();
  return bridge;
}
