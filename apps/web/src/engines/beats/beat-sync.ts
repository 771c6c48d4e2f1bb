/**
 * Timings from a beat analysis: new start times and durations that put existing clips on beats
 * (`BeatSyncEngine`), and a montage cut list whose cut points follow the beats (`AutoEditService`).
 * Neither changes the project; callers apply the results.
 */
import { getBeatDetectionEngine, type BeatAnalysis } from './beat-detection-engine';

export type BeatSyncMode = 'smart' | 'preserve-duration' | 'one-per-beat';

export interface BeatSyncConfig {
  syncMode: BeatSyncMode;
  beatSubdivision: number;
  offsetMs: number;
  snapToDownbeats: boolean;
}

export const DEFAULT_BEAT_SYNC_CONFIG: Readonly<BeatSyncConfig> = Object.freeze({
  syncMode: 'smart',
  beatSubdivision: 1,
  offsetMs: 0,
  snapToDownbeats: false,
});

export interface SyncedTiming {
  clipId: string;
  originalStartTime: number;
  originalDuration: number;
  newStartTime: number;
  newDuration: number;
}

export interface BeatSyncProgress {
  phase: 'analyzing' | 'complete';
  percent: number;
  message: string;
}

export interface SyncClip {
  id: string;
  startTime: number;
  duration: number;
}

const MIN_SYNCED_DURATION = 0.1;

export class BeatSyncEngine {
  async analyzeBeats(blob: Blob, onProgress?: (progress: BeatSyncProgress) => void): Promise<BeatAnalysis> {
    onProgress?.({ phase: 'analyzing', percent: 20, message: 'Analyzing audio for beats...' });
    const analysis = await getBeatDetectionEngine().analyzeFromBlob(blob);
    onProgress?.({ phase: 'complete', percent: 100, message: `Detected ${Math.round(analysis.bpm)} BPM with ${analysis.beats.length} beats` });
    return analysis;
  }

  getSubdividedBeats(analysis: BeatAnalysis, config: BeatSyncConfig = DEFAULT_BEAT_SYNC_CONFIG): number[] {
    const base = (config.snapToDownbeats ? analysis.beats.filter((_, i) => i % 4 === 0) : analysis.beats).map((b) => b.time);
    const steps = Math.max(1, Math.floor(config.beatSubdivision));
    if (steps === 1 || base.length < 2) return base;
    const times: number[] = [];
    for (let i = 0; i + 1 < base.length; i++) {
      const step = (base[i + 1]! - base[i]!) / steps;
      for (let k = 0; k < steps; k++) times.push(base[i]! + k * step);
    }
    times.push(base[base.length - 1]!);
    return times;
  }

  calculateSyncedTimings(clips: readonly SyncClip[], analysis: BeatAnalysis, audioStart: number, config: BeatSyncConfig = DEFAULT_BEAT_SYNC_CONFIG): SyncedTiming[] {
    if (clips.length === 0 || analysis.beats.length === 0) return [];
    const beats = this.getSubdividedBeats(analysis, config);
    if (beats.length < 2) return [];
    const last = beats.length - 1;
    const spacing = (beats[last]! - beats[0]!) / last;
    const shift = audioStart + config.offsetMs / 1000;
    const at = (i: number) => beats[i]! + shift;
    const timings: SyncedTiming[] = [];
    let cursor = 0;
    for (const clip of [...clips].sort((a, b) => a.startTime - b.startTime)) {
      if (cursor > last) break;
      const newStartTime = at(cursor);
      let newDuration: number;
      if (config.syncMode === 'preserve-duration') {
        newDuration = clip.duration;
        cursor += 1;
      } else if (config.syncMode === 'one-per-beat') {
        newDuration = Math.max(MIN_SYNCED_DURATION, at(Math.min(cursor + 1, last)) - newStartTime);
        cursor += 1;
      } else {
        const span = Math.max(1, Math.round(clip.duration / spacing));
        const target = Math.min(cursor + span, last);
        newDuration = Math.max(MIN_SYNCED_DURATION, at(target) - newStartTime);
        cursor = target;
      }
      timings.push({ clipId: clip.id, originalStartTime: clip.startTime, originalDuration: clip.duration, newStartTime, newDuration });
    }
    return timings;
  }
}

export type AutoEditCutMode = 'beats' | 'downbeats' | 'segments';

export interface AutoEditOptions {
  cutMode: AutoEditCutMode;
  minClipDuration: number;
  maxClipDuration: number;
  sensitivity: number;
}

export const DEFAULT_AUTO_EDIT_OPTIONS: Readonly<AutoEditOptions> = Object.freeze({
  cutMode: 'beats',
  minClipDuration: 0.3,
  maxClipDuration: 10,
  sensitivity: 0.5,
});

export interface AutoEditSourceClip {
  id: string;
  /** Source seconds. */
  inPoint: number;
  outPoint: number;
}

export interface AutoEditCut {
  sourceClipId: string;
  inPoint: number;
  outPoint: number;
  /** Montage seconds from 0. */
  startTime: number;
  duration: number;
}

export interface AutoEditCutList {
  cuts: AutoEditCut[];
  totalDuration: number;
  beatCount: number;
}

export class AutoEditService {
  /** The montage's cut points: 0 and the chosen beat times, thinned to `minClipDuration` apart. */
  cutPoints(analysis: BeatAnalysis, options: AutoEditOptions): number[] {
    let points: number[];
    switch (options.cutMode) {
      case 'downbeats':
        points = [0, ...analysis.downbeats];
        break;
      case 'beats':
        points = [0, ...analysis.beats.filter((b) => b.strength >= 1 - options.sensitivity).map((b) => b.time)];
        break;
      case 'segments': {
        const step = Math.max(2, Math.round(4 * (1 - options.sensitivity) + 1));
        points = [0, ...analysis.beats.filter((_, i) => i % step === 0).map((b) => b.time)];
        break;
      }
      default:
        points = [0, analysis.duration];
    }
    points.sort((a, b) => a - b);
    const kept: number[] = [];
    for (const p of points) if (kept.length === 0 || p - kept[kept.length - 1]! >= options.minClipDuration) kept.push(p);
    return kept;
  }

  /**
   * Cuts the source clips in rotation along the cut points. A source shorter than a segment gives
   * a cut as long as the source (its in and out points and its duration agree), and the montage
   * advances by that length; an empty source is passed over for its segment.
   */
  generateCuts(analysis: BeatAnalysis, sources: readonly AutoEditSourceClip[], options: AutoEditOptions = DEFAULT_AUTO_EDIT_OPTIONS): AutoEditCutList {
    if (sources.length === 0 || analysis.beats.length === 0) return { cuts: [], totalDuration: 0, beatCount: 0 };
    const points = this.cutPoints(analysis, options);
    const cuts: AutoEditCut[] = [];
    let montage = 0;
    let turn = 0;
    for (let i = 0; i + 1 < points.length; i++) {
      const d = points[i + 1]! - points[i]!;
      if (d > options.maxClipDuration) continue;
      const source = sources[turn++ % sources.length]!;
      const length = source.outPoint - source.inPoint;
      if (length <= 0) continue;
      const sourceStart = source.inPoint + ((i * d) % Math.max(length - d, d));
      const inPoint = Math.max(source.inPoint, Math.min(sourceStart, source.outPoint - d));
      const outPoint = Math.min(inPoint + d, source.outPoint);
      const duration = outPoint - inPoint;
      cuts.push({ sourceClipId: source.id, inPoint, outPoint, startTime: montage, duration });
      montage += duration;
    }
    return { cuts, totalDuration: montage, beatCount: points.length };
  }
}

let syncEngine: BeatSyncEngine | null = null;
let autoEdit: AutoEditService | null = null;

export function getBeatSyncEngine(): BeatSyncEngine {
  syncEngine ??= new BeatSyncEngine();
  return syncEngine;
}

export function getAutoEditService(): AutoEditService {
  autoEdit ??= new AutoEditService();
  return autoEdit;
}
