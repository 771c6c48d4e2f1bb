/**
 * Finds the silent stretches of one clip and cuts them out: a sequence of splits and ripple
 * deletes inside one undo group, last region first so that each ripple leaves the regions still
 * to do where they were. Regions are measured in source seconds from the clip's in point, which
 * are timeline seconds from the clip's start only for a clip at speed 1 playing forwards; other
 * clips are refused rather than cut in the wrong places.
 */
import { getAudioEngine, type SilentStretch } from '@/engines/audio/audio-engine';
import { decodingContext } from '@/engines/audio/quiet-context';
import type { ActionResult, Clip } from '@/project/types';
import { mayHaveSound } from '@/project/media-sound';
import { projectStore, type ProjectStore } from './project-store';
import { hasSpeedChange } from '@/project/speed';

export interface SilenceOptions {
  /** dB; audio below it counts as silent. */
  threshold: number;
  minSilenceDuration: number;
  /** Seconds of silence kept after the sound before a region. */
  paddingBefore: number;
  /** Seconds of silence kept before the sound after a region. */
  paddingAfter: number;
}

export const DEFAULT_SILENCE_OPTIONS: Readonly<SilenceOptions> = Object.freeze({ threshold: -40, minSilenceDuration: 0.5, paddingBefore: 0.1, paddingAfter: 0.1 });

export interface SilentRegion {
  start: number;
  end: number;
  duration: number;
}

export interface SilenceAnalysis {
  silentRegions: SilentRegion[];
  totalSilenceDuration: number;
  clipDuration: number;
}

export type SilenceProgress = (percent: number, message: string) => void;

type SilenceStore = Pick<ProjectStore, 'project' | 'getClip' | 'getMediaItem' | 'splitClip' | 'rippleDeleteClip' | 'beginHistoryGroup' | 'endHistoryGroup'>;

export interface SilenceServiceDependencies {
  store: () => SilenceStore;
  decode: (blob: Blob) => Promise<AudioBuffer>;
  detect: (buffer: AudioBuffer, thresholdDb: number) => SilentStretch[];
}

export const RETIMED_CLIP_MESSAGE = 'Silence can only be cut from clips at normal speed, playing forwards';

/** Whether source seconds from the in point are timeline seconds from the clip's start. */
function playsAsRecorded(clip: Clip): boolean {
  // A freeze frame or a speed curve moves the source against the timeline as another speed does.
  return !hasSpeedChange(clip);
}

export class SilenceService {
  private context: AudioContext | null = null;
  private readonly deps: SilenceServiceDependencies;

  constructor(deps: Partial<SilenceServiceDependencies> = {}) {
    this.deps = {
      store: deps.store ?? (() => projectStore.getState()),
      decode:
        deps.decode ??
        (async (blob) => {
          this.context ??= decodingContext();
          return this.context.decodeAudioData(await blob.arrayBuffer());
        }),
      detect: deps.detect ?? ((buffer, thresholdDb) => getAudioEngine().detectSilence(buffer, thresholdDb)),
    };
  }

  async analyzeClip(clipId: string, options: SilenceOptions = DEFAULT_SILENCE_OPTIONS, onProgress?: SilenceProgress): Promise<SilenceAnalysis> {
    const store = this.deps.store();
    const clip = store.getClip(clipId);
    if (!clip) throw new Error('Clip not found');
    const media = store.getMediaItem(clip.mediaId);
    if (!media?.blob) throw new Error('Media blob not found');
    const inPoint = clip.inPoint ?? 0;
    onProgress?.(10, 'Loading audio...');
    // A picture or a video without sound is never decoded: it is silent from start to end.
    const buffer = mayHaveSound(media) ? await this.deps.decode(media.blob) : null;
    onProgress?.(30, 'Detecting silence...');
    const sourceDuration = buffer ? buffer.duration : Math.max(media.metadata?.duration || 0, clip.outPoint ?? inPoint + clip.duration);
    const silences: SilentStretch[] = buffer ? this.deps.detect(buffer, options.threshold) : [{ start: 0, end: sourceDuration }];
    onProgress?.(60, 'Processing results...');
    const span = (clip.outPoint ?? sourceDuration) - inPoint;
    const silentRegions = silences
      .map((s) => {
        const start = Math.max(0, s.start - inPoint + options.paddingBefore);
        const end = Math.min(span, s.end - inPoint - options.paddingAfter);
        return { start, end, duration: end - start };
      })
      .filter((r) => r.start < r.end && r.duration >= options.minSilenceDuration);
    onProgress?.(90, 'Finalizing...');
    const totalSilenceDuration = silentRegions.reduce((sum, r) => sum + r.duration, 0);
    onProgress?.(100, 'Complete');
    return { silentRegions, totalSilenceDuration, clipDuration: span };
  }

  /** Cuts the regions out of the clip's track in one undo group. */
  async cutSilence(clipId: string, regions: readonly SilentRegion[], onProgress?: SilenceProgress): Promise<{ success: boolean; error?: string }> {
    if (regions.length === 0) return { success: true };
    const store = this.deps.store;
    const clip = store().getClip(clipId);
    if (!clip) return { success: false, error: 'Clip not found' };
    if (!playsAsRecorded(clip)) return { success: false, error: RETIMED_CLIP_MESSAGE };
    const S = clip.startTime;
    const trackId = clip.trackId;
    const clipAt = (time: number) => store().project.timeline.tracks.find((t) => t.id === trackId)?.clips.find((c) => c.startTime <= time && time < c.startTime + c.duration);
    const split = async (target: Clip, time: number): Promise<ActionResult> => store().splitClip(target.id, time);
    onProgress?.(0, 'Preparing cuts...');
    store().beginHistoryGroup('Cut silence');
    try {
      const ordered = [...regions].sort((a, b) => b.start - a.start);
      for (let k = 1; k <= ordered.length; k++) {
        onProgress?.(Math.round((k / ordered.length) * 100), `Cutting section ${k}/${ordered.length}`);
        const a = S + ordered[k - 1]!.start;
        const b = S + ordered[k - 1]!.end;
        const first = clipAt(a);
        if (!first) continue;
        if (b < first.startTime + first.duration && !(await split(first, b)).success) continue;
        const second = clipAt(a);
        if (!second) continue;
        if (a > second.startTime && !(await split(second, a)).success) continue;
        const middle = store()
          .project.timeline.tracks.find((t) => t.id === trackId)
          ?.clips.find((c) => c.startTime + c.duration / 2 >= a && c.startTime + c.duration / 2 < b);
        if (middle) await store().rippleDeleteClip(middle.id);
      }
      onProgress?.(100, 'Complete');
      return { success: true };
    } catch (error) {
      return { success: false, error: error instanceof Error && error.message ? error.message : 'Unknown error occurred' };
    } finally {
      store().endHistoryGroup();
    }
  }

  dispose(): void {
    void this.context?.close();
    this.context = null;
  }
}

let service: SilenceService | null = null;

export function getSilenceService(): SilenceService {
  service ??= new SilenceService();
  return service;
}
