/**
 * The playback bridge: keeps the playback controller supplied with the current project, mirrors the
 * controller's time and state into the timeline view, publishes its rendered frames, and gives the
 * ruler its scrub gesture. Playback itself is driven by the preview stage from the view's transport
 * state; the controller acts on seeks, scrubs and project changes. The stores are handed in by the
 * editor's start-up.
 */
import type { Project, Track } from '@/project/types';
import type { FrameRenderResult } from '@/engines/video/video-engine';
import type { PlaybackController, PlaybackEvent, PlaybackStats } from '@/engines/playback/playback-controller';

export type PlaybackViewState = 'stopped' | 'playing' | 'paused';

/** The part of the timeline view store the bridge reads and drives. */
export interface PlaybackView {
  readonly playheadPosition: number;
  readonly playbackState: PlaybackViewState;
  play(): void;
  pause(): void;
  stop(): void;
  togglePlayback(): void;
  seekTo(time: number): void;
  seekToStart(): void;
  setPlayheadPosition(time: number): void;
  startScrubbing(time: number): void;
  updateScrubPosition(time: number): void;
  endScrubbing(): void;
  setPlaybackRate(rate: number): void;
}

export interface PlaybackBridgeDependencies {
  engineStore(): { initialized: boolean; playbackController: PlaybackController | null; setCurrentFrame(frame: FrameRenderResult): void };
  view(): PlaybackView;
  project(): Project;
  /**
   * Calls the listener with every new project value, and whether it replaced the whole document (an
   * open, a new project, a recovery) rather than edited it; gives the unsubscribe function.
   */
  subscribeProject(listener: (project: Project, replaced: boolean) => void): () => void;
}

export interface TrackAudibility {
  trackId: string;
  isAudible: boolean;
  isMuted: boolean;
  isSolo: boolean;
}

export class PlaybackBridge {
  private controller: PlaybackController | null = null;
  private unsubscribeController: (() => void) | null = null;
  private unsubscribeProject: (() => void) | null = null;
  private initialized = false;
  private isUpdatingProject = false;
  /** The paused frame of a replaced document, waiting for its own task. */
  private pendingScrub: ReturnType<typeof setTimeout> | null = null;

  constructor(private readonly deps: PlaybackBridgeDependencies) {}

  async initialize(): Promise<void> {
    if (this.initialized) return;
    const engines = this.deps.engineStore();
    if (!engines.initialized) throw new Error('EngineStore must be initialized before PlaybackBridge');
    const controller = engines.playbackController;
    if (!controller) throw new Error('PlaybackController not available in EngineStore');
    this.controller = controller;
    controller.setProject(this.deps.project());
    const onEvent = (event: PlaybackEvent) => this.onControllerEvent(event);
    const types = ['timeupdate', 'statechange', 'framerendered'] as const;
    for (const type of types) controller.addEventListener(type, onEvent);
    this.unsubscribeController = () => {
      for (const type of types) controller.removeEventListener(type, onEvent);
    };
    this.unsubscribeProject = this.deps.subscribeProject((project, replaced) => this.onProjectChange(project, replaced));
    this.initialized = true;
  }

  isReady(): boolean {
    return this.initialized && this.controller !== null;
  }

  async play(): Promise<void> {
    await this.controller?.play();
    this.deps.view().play();
  }

  pause(): void {
    this.controller?.pause();
    this.deps.view().pause();
  }

  stop(): void {
    this.controller?.stop();
    const view = this.deps.view();
    view.stop();
    view.seekToStart();
  }

  async togglePlayback(): Promise<void> {
    if (this.controller) await this.controller.togglePlayback();
    else this.deps.view().togglePlayback();
  }

  async seek(time: number): Promise<void> {
    await this.controller?.seek(time);
    this.deps.view().seekTo(time);
  }

  startScrubbing(): void {
    this.controller?.startScrubbing();
    const view = this.deps.view();
    view.startScrubbing(view.playheadPosition);
  }

  scrubTo(time: number): void {
    void this.controller?.seek(time);
    this.deps.view().updateScrubPosition(time);
  }

  endScrubbing(): void {
    this.controller?.endScrubbing();
    this.deps.view().endScrubbing();
  }

  setPlaybackRate(rate: number): void {
    this.controller?.setPlaybackRate(rate);
    this.deps.view().setPlaybackRate(rate);
  }

  isTrackAudible(track: Pick<Track, 'muted' | 'solo'>, anySolo: boolean): boolean {
    return !track.muted && (!anySolo || track.solo);
  }

  getTrackAudibility(tracks: readonly Track[]): TrackAudibility[] {
    const anySolo = tracks.some((t) => t.solo);
    return tracks.map((t) => ({ trackId: t.id, isAudible: this.isTrackAudible(t, anySolo), isMuted: t.muted, isSolo: t.solo }));
  }

  getAudibleTrackIds(): Set<string> {
    return new Set(
      this.getTrackAudibility(this.deps.project().timeline.tracks)
        .filter((a) => a.isAudible)
        .map((a) => a.trackId),
    );
  }

  hasSoloTracks(): boolean {
    return this.deps.project().timeline.tracks.some((t) => t.solo);
  }

  getState(): PlaybackViewState {
    return this.deps.view().playbackState;
  }

  getCurrentTime(): number {
    return this.controller ? this.controller.getCurrentTime() : this.deps.view().playheadPosition;
  }

  isPlaying(): boolean {
    return this.controller?.isPlaying() ?? false;
  }

  isScrubbing(): boolean {
    return this.controller?.getIsScrubbing() ?? false;
  }

  getStats(): PlaybackStats | null {
    return this.controller?.getStats() ?? null;
  }

  dispose(): void {
    this.cancelPendingScrub();
    this.unsubscribeController?.();
    this.unsubscribeProject?.();
    this.unsubscribeController = null;
    this.unsubscribeProject = null;
    this.controller = null;
    this.initialized = false;
  }

  private suppressed(): boolean {
    return this.isUpdatingProject || (this.controller?.getIsScrubbing() ?? false);
  }

  private onControllerEvent(event: PlaybackEvent): void {
    if (event.type === 'timeupdate') {
      if (!this.suppressed()) this.deps.view().setPlayheadPosition(event.time);
    } else if (event.type === 'statechange') {
      if (this.suppressed()) return;
      const view = this.deps.view();
      // The controller's own "seeking", should it ever report one, counts as paused.
      const state = (event.state as string) === 'seeking' ? 'paused' : event.state;
      if (view.playbackState === state) return;
      if (state === 'playing') view.play();
      else if (state === 'paused') view.pause();
      else view.stop();
    } else if (event.type === 'framerendered' && event.frame) {
      this.deps.engineStore().setCurrentFrame(event.frame);
    }
  }

  /**
   * A new project: the controller gets it (which stops the controller and the shared scheduler).
   * While the timeline plays, the preview stage restarts its own playback from the clock's time on
   * the same edit, so the controller neither seeks the clock back to the last pushed playhead nor
   * starts a second playback of its own; while not playing it renders the frame at the playhead. A
   * replaced document's frame is rendered in a task of its own: the task that publishes a document of
   * thousands of clips has the editor's drawing of it to do already.
   */
  private onProjectChange(project: Project, replaced: boolean): void {
    const controller = this.controller;
    if (!controller) return;
    const view = this.deps.view();
    const playhead = view.playheadPosition;
    this.cancelPendingScrub();
    this.isUpdatingProject = true;
    try {
      controller.setProject(project);
    } finally {
      this.isUpdatingProject = false;
    }
    if (view.playbackState === 'playing') return;
    const scrub = (at: number) => {
      void controller.scrubTo(at);
      this.deps.view().setPlayheadPosition(at);
    };
    if (!replaced) {
      scrub(playhead);
      return;
    }
    this.deps.view().setPlayheadPosition(playhead);
    this.pendingScrub = setTimeout(() => {
      this.pendingScrub = null;
      if (this.controller === controller && this.deps.view().playbackState !== 'playing') scrub(this.deps.view().playheadPosition);
    }, 0);
  }

  private cancelPendingScrub(): void {
    if (this.pendingScrub === null) return;
    clearTimeout(this.pendingScrub);
    this.pendingScrub = null;
  }
}

let bridge: PlaybackBridge | null = null;
let dependencies: PlaybackBridgeDependencies | null = null;

/** Where the bridge finds the stores; the editor's start-up sets it before the first use. */
export function setPlaybackBridgeDependencies(deps: PlaybackBridgeDependencies): void {
  dependencies = deps;
}

export function getPlaybackBridge(): PlaybackBridge {
  if (!bridge) {
    if (!dependencies) throw new Error('PlaybackBridge not initialized. Call initialize() first.');
    bridge = new PlaybackBridge(dependencies);
  }
  return bridge;
}

export async function initializePlaybackBridge(): Promise<PlaybackBridge> {
  const b = getPlaybackBridge();
  await b.initialize();
  return b;
}

export function isPlaybackBridgeInitialized(): boolean {
  return bridge?.isReady() ?? false;
}

export function disposePlaybackBridge(): void {
  bridge?.dispose();
  bridge = null;
}
