/**
 * Beat sync: the beats of one audio clip, the tracks whose clips follow them, the settings and a
 * preview of the new timings. Applying moves and trims the clips through the project store, each
 * step its own undoable action.
 */
import { getBeatSyncEngine, DEFAULT_BEAT_SYNC_CONFIG, type BeatSyncConfig, type BeatSyncProgress, type SyncedTiming } from '@/engines/beats/beat-sync';
import { soundlessBeatAnalysis, type BeatAnalysis } from '@/engines/beats/beat-detection-engine';
import { audioBufferToBlob } from '@/engines/sound-library/sound-generator';
import { decodingContext } from '@/engines/audio/quiet-context';
import type { MediaItem, TrackType } from '@/project/types';
import { mayHaveSound } from '@/project/media-sound';
import { projectStore } from './project-store';

export interface ClipToSync {
  id: string;
  startTime: number;
  duration: number;
  trackId: string;
}

export interface BeatSyncState {
  isProcessing: boolean;
  progress: BeatSyncProgress | null;
  beatAnalysis: BeatAnalysis | null;
  selectedAudioClipId: string | null;
  selectedTrackIds: string[];
  clipsToSync: ClipToSync[];
  previewTimings: SyncedTiming[];
  config: BeatSyncConfig;
  error: string | null;
}

export const INITIAL_BEAT_SYNC_STATE: Readonly<BeatSyncState> = Object.freeze({
  isProcessing: false,
  progress: null,
  beatAnalysis: null,
  selectedAudioClipId: null,
  selectedTrackIds: [],
  clipsToSync: [],
  previewTimings: [],
  config: { ...DEFAULT_BEAT_SYNC_CONFIG },
  error: null,
});

export interface AvailableTrack {
  id: string;
  name: string;
  type: TrackType;
  clipCount: number;
}

type Listener = (state: BeatSyncState) => void;

const messageOf = (error: unknown, fallback: string) => (error instanceof Error && error.message ? error.message : fallback);

/** The media's bytes: the stored blob, or the linked file. */
export async function mediaSource(media: Pick<MediaItem, 'blob' | 'fileHandle'> | undefined): Promise<Blob | null> {
  if (media?.blob) return media.blob;
  if (media?.fileHandle) return media.fileHandle.getFile();
  return null;
}

export class BeatSyncStore {
  private state: BeatSyncState = { ...INITIAL_BEAT_SYNC_STATE, config: { ...DEFAULT_BEAT_SYNC_CONFIG } };
  private readonly listeners = new Set<Listener>();
  private context: BaseAudioContext | null = null;

  constructor(private readonly createContext: () => BaseAudioContext = decodingContext) {}

  subscribe(listener: Listener): () => void {
    this.listeners.add(listener);
    listener(this.state);
    return () => this.listeners.delete(listener);
  }

  getState(): BeatSyncState {
    return this.state;
  }

  setState(partial: Partial<BeatSyncState>): void {
    this.state = { ...this.state, ...partial };
    for (const listener of this.listeners) listener(this.state);
  }

  setSelectedAudioClip(clipId: string | null): void {
    this.setState({ selectedAudioClipId: clipId, beatAnalysis: null, previewTimings: [], error: null });
  }

  setSelectedTracks(trackIds: string[]): void {
    this.setState({ selectedTrackIds: [...trackIds] });
    this.updateClipsToSync();
    this.updatePreview();
  }

  toggleTrackSelection(trackId: string): void {
    const selected = this.state.selectedTrackIds;
    this.setSelectedTracks(selected.includes(trackId) ? selected.filter((id) => id !== trackId) : [...selected, trackId]);
  }

  updateConfig(partial: Partial<BeatSyncConfig>): void {
    this.setState({ config: { ...this.state.config, ...partial } });
    this.updatePreview();
  }

  updateClipsToSync(): void {
    const selected = new Set(this.state.selectedTrackIds);
    const clipsToSync = projectStore
      .getState()
      .project.timeline.tracks.filter((track) => selected.has(track.id))
      .flatMap((track) => track.clips.map((clip) => ({ id: clip.id, startTime: clip.startTime, duration: clip.duration, trackId: track.id })));
    this.setState({ clipsToSync });
  }

  updatePreview(): void {
    const { beatAnalysis, clipsToSync, selectedAudioClipId, config } = this.state;
    if (!beatAnalysis || clipsToSync.length === 0) {
      this.setState({ previewTimings: [] });
      return;
    }
    const audioStart = (selectedAudioClipId && projectStore.getState().getClip(selectedAudioClipId)?.startTime) || 0;
    this.setState({ previewTimings: getBeatSyncEngine().calculateSyncedTimings(clipsToSync, beatAnalysis, audioStart, config) });
  }

  getAvailableTracks(): AvailableTrack[] {
    const audioId = this.state.selectedAudioClipId;
    return projectStore
      .getState()
      .project.timeline.tracks.filter((track) => track.clips.length > 0 && !track.clips.some((clip) => clip.id === audioId))
      .map((track) => ({ id: track.id, name: track.name, type: track.type, clipCount: track.clips.length }));
  }

  async analyzeBeats(): Promise<void> {
    const clipId = this.state.selectedAudioClipId;
    if (!clipId) return this.setState({ error: 'No audio clip selected' });
    const store = projectStore.getState();
    const clip = store.getClip(clipId);
    if (!clip) return this.setState({ error: 'Clip not found' });
    this.setState({ isProcessing: true, error: null });
    try {
      const media = store.getMediaItem(clip.mediaId);
      const source = await mediaSource(media);
      if (!media || !source) {
        this.setState({ isProcessing: false, error: 'Media blob not found' });
        return;
      }
      const inPoint = clip.inPoint ?? 0;
      const outPoint = clip.outPoint ?? inPoint + clip.duration;
      // A picture or a video without sound is never decoded: it has no beats.
      const analysis = mayHaveSound(media)
        ? await getBeatSyncEngine().analyzeBeats(await this.extractAudioFromBlob(source, inPoint, outPoint), (progress) => this.setState({ progress }))
        : soundlessBeatAnalysis(outPoint - inPoint);
      this.setState({ beatAnalysis: analysis, isProcessing: false, progress: null });
      this.updatePreview();
    } catch (error) {
      this.setState({ isProcessing: false, progress: null, error: messageOf(error, 'Beat analysis failed') });
    }
  }

  async applySync(): Promise<boolean> {
    const timings = this.state.previewTimings;
    if (timings.length === 0) {
      this.setState({ error: 'No clips to sync' });
      return false;
    }
    this.setState({ isProcessing: true, error: null });
    try {
      for (const timing of timings) {
        const store = projectStore.getState();
        // A refused move (before 0, onto a locked track) leaves the clip where it is; its trim still applies.
        await store.moveClip(timing.clipId, timing.newStartTime);
        const clip = projectStore.getState().getClip(timing.clipId);
        if (clip && this.state.config.syncMode !== 'preserve-duration') {
          await projectStore.getState().trimClip(timing.clipId, clip.inPoint, clip.inPoint + timing.newDuration);
        }
      }
      this.setState({ isProcessing: false, progress: { phase: 'complete', percent: 100, message: `Synced ${timings.length} clips to beats` } });
      return true;
    } catch (error) {
      this.setState({ isProcessing: false, error: messageOf(error, 'Failed to apply sync') });
      return false;
    }
  }

  /** The first channel from `start` to `end` seconds of the decoded blob, as a mono WAV file. */
  async extractAudioFromBlob(blob: Blob, start: number, end: number): Promise<Blob> {
    this.context ??= this.createContext();
    const decoded = await this.context.decodeAudioData(await blob.arrayBuffer());
    const rate = decoded.sampleRate;
    const seconds = Math.max(0, Math.min(end - start, decoded.duration - start));
    const frames = Math.floor(seconds * rate);
    const from = Math.floor(start * rate);
    const channel = decoded.getChannelData(0);
    const samples = new Float32Array(frames);
    samples.set(channel.subarray(Math.min(from, channel.length), Math.min(from + frames, channel.length)));
    return this.audioBufferToWav({ numberOfChannels: 1, sampleRate: rate, length: frames, getChannelData: () => samples });
  }

  /** 16-bit PCM WAV with every channel of the buffer interleaved. */
  audioBufferToWav(buffer: Pick<AudioBuffer, 'numberOfChannels' | 'sampleRate' | 'length' | 'getChannelData'>): Blob {
    return audioBufferToBlob(buffer);
  }
}

let instance: BeatSyncStore | null = null;

export function getBeatSyncStore(): BeatSyncStore {
  instance ??= new BeatSyncStore();
  return instance;
}
