/**
 * The playback controller: the engine-level transport. It creates the master clock and the realtime
 * audio graph, renders frames of the project through the video engine's frame renderer on scrubs,
 * seeks and clock ticks, schedules the project's audio on the graph when asked to play, and
 * publishes `PlaybackEvent`s. The preview stage drives the same clock and graph during its own
 * playback.
 */
import type { AudioEngine } from '@/engines/audio/audio-engine';
import type { Clip, Project, Track } from '@/project/types';
import type { FrameRenderResult } from '@/engines/video/video-engine';
import { initializeMasterClock, type ClockState, type MasterTimelineClock } from '@/engines/audio/master-clock';
import { initializeRealtimeAudioGraph, type RealtimeAudioGraph, type ScheduledAudioClip } from '@/engines/audio/realtime-audio-graph';
import { getPanFromAudioEffects, getPreviewAudioEffects } from '@/engines/audio/clip-audio';
import { decodeStreamAudio } from '@/engines/audio/audio-engine';
import { mayHaveAudio } from '@/project/media-sound';
import { isLongMedia } from '@/engines/audio/segmented-audio-decoder';
import { openRangeDecoder } from '@/engines/audio/native-range-decoder';
import { SpeedPieceCache, speedPiecesBetween } from './speed-pieces';
import { AudioDecodeCache, AudioPieceCache, clipPiecesBetween, openPieceStream, pieceKey, sharedAudioPieces, type RangeDecoder } from './audio-decode-cache';

export type PlaybackControllerState = 'stopped' | 'playing' | 'paused';
export type PlaybackEventType = 'play' | 'pause' | 'stop' | 'seek' | 'timeupdate' | 'statechange' | 'framerendered';

export interface PlaybackEvent {
  type: PlaybackEventType;
  time: number;
  state: PlaybackControllerState;
  frame?: FrameRenderResult;
}

export type PlaybackEventListener = (event: PlaybackEvent) => void;

export interface PlaybackConfig {
  frameRate: number;
  audioBufferSize: number;
  frameBufferAhead: number;
  audioLookahead: number;
  /** Milliseconds a scrub waits for its frame. */
  frameRenderTimeout: number;
  enableAudio: boolean;
  enableVideo: boolean;
}

export const DEFAULT_PLAYBACK_CONFIG: Readonly<PlaybackConfig> = Object.freeze({
  frameRate: 30,
  audioBufferSize: 4096,
  frameBufferAhead: 5,
  audioLookahead: 0.1,
  frameRenderTimeout: 100,
  enableAudio: true,
  enableVideo: true,
});

export interface ScrubFrameResult {
  frame: FrameRenderResult | null;
  renderTime: number;
  fromCache: boolean;
  timedOut: boolean;
}

export interface PlaybackStats {
  currentTime: number;
  duration: number;
  state: PlaybackControllerState;
  fps: number;
  droppedFrames: number;
  audioBufferHealth: number;
  videoBufferHealth: number;
  avgFrameRenderTime: number;
}

/** What the controller renders through: the video engine's timeline frame renderer. */
export interface TimelineFrameRenderer {
  renderFrame?(project: Project, time: number, width?: number, height?: number): Promise<FrameRenderResult>;
}

/** How the controller makes its clock and graph (tests hand in their own). */
export interface PlaybackControllerDeps {
  createClock(frameRate: number): MasterTimelineClock;
  createGraph(clock: MasterTimelineClock): RealtimeAudioGraph;
  /** One stream of a file decoded whole (default: the export's decoding, FFmpeg's extraction first). */
  decode?(context: BaseAudioContext, blob: Blob, streamIndex: number): Promise<AudioBuffer | null>;
  /** The range decoder of a long file's stream, with pieces of this controller's own (default: the shell's or the page's, pieces shared with the preview). */
  openRange?(blob: Blob, streamIndex: number): Promise<RangeDecoder | null>;
}

const DEFAULT_DEPS: PlaybackControllerDeps = {
  createClock: (frameRate) => initializeMasterClock({ frameRate }),
  createGraph: (clock) => initializeRealtimeAudioGraph(clock),
};

const RENDER_TIMES_KEPT = 60;
const PROVIDER_LOOKAHEAD = 1;
/** Seconds ahead whose pieces of long files are decoded in the background. */
const PREFETCH = 6;
const NOT_INITIALIZED = 'PlaybackController not properly initialized';
const RATE_LIMITS = { MIN: 0.1, MAX: 4 } as const;

// A hidden track sounds, as in the preview and the export (hiding takes the picture out only).
const soundTracks = (project: Project): Track[] => project.timeline.tracks.filter((t) => t.type === 'audio' || t.type === 'video');
/** Decoded-audio key of a clip: its media and audio stream. */
const streamKey = (clip: Pick<Clip, 'mediaId' | 'audioTrackIndex'>) => `${clip.mediaId}:${clip.audioTrackIndex ?? 0}`;
const streamIndexOf = (key: string) => Number(key.slice(key.lastIndexOf(':') + 1));
const mediaIdOf = (key: string) => key.slice(0, key.lastIndexOf(':'));
/** A clip played at its own pace (source second = clip second): read in pieces from a long file. */
const atOwnPace = (clip: Clip) => (clip.speed ?? 1) === 1 && clip.reversed !== true;
const now = () => performance.now();

class RenderTimeout extends Error {
  constructor() {
    super('Frame render timeout');
  }
}

export class PlaybackController {
  private videoEngine: TimelineFrameRenderer | null = null;
  private audioEngine: AudioEngine | null = null;
  private project: Project | null = null;
  private readonly config: PlaybackConfig;
  private clockAndGraph: { clock: MasterTimelineClock; graph: RealtimeAudioGraph } | null = null;
  private state: PlaybackControllerState = 'stopped';
  private playbackRate = 1;
  private currentFrame: FrameRenderResult | null = null;
  private frameRenderTimes: number[] = [];
  private droppedFrames = 0;
  private isScrubbing = false;
  private isRenderingFrame = false;
  private readonly listeners = new Map<PlaybackEventType | 'all', Set<PlaybackEventListener>>();
  private displayCanvas: HTMLCanvasElement | null = null;
  private displayContext: CanvasRenderingContext2D | null = null;
  private readonly audio: AudioDecodeCache<string>;
  /** Pieces of long files around the playhead (a long file is never decoded whole), bounded: the page's one cache of them unless the deps bring a decoder. */
  readonly pieces: AudioPieceCache;
  /** Pieces of long clips at another speed, reversed or with a speed record, rendered from windows of the source around the playhead. */
  readonly speedPieces: SpeedPieceCache;
  private unsubscribeClock: (() => void) | null = null;

  constructor(
    config: Partial<PlaybackConfig> = {},
    private readonly deps: PlaybackControllerDeps = DEFAULT_DEPS,
  ) {
    this.config = { ...DEFAULT_PLAYBACK_CONFIG, ...config };
    this.audio = new AudioDecodeCache((key) => this.decodeMedia(key));
    const openRange = this.deps.openRange;
    this.pieces = openRange
      ? new AudioPieceCache({
          open: (key) => openPieceStream(key, openRange),
          createBuffer: (channels, frames, rate) => this.masterClock.getAudioContext().createBuffer(channels, frames, rate),
        })
      : sharedAudioPieces(openRangeDecoder);
    this.speedPieces = new SpeedPieceCache(this.pieces, (channels, frames, rate) => this.masterClock.getAudioContext().createBuffer(channels, frames, rate));
  }

  /**
   * The page's clock and audio graph, made by this controller on first need (its start-up at the
   * latest), so that merely loading the editor opens no audio context.
   */
  private get masterClock(): MasterTimelineClock {
    return this.owned().clock;
  }

  private get realtimeAudioGraph(): RealtimeAudioGraph {
    return this.owned().graph;
  }

  private owned(): { clock: MasterTimelineClock; graph: RealtimeAudioGraph } {
    if (!this.clockAndGraph) {
      const clock = this.deps.createClock(this.config.frameRate);
      this.clockAndGraph = { clock, graph: this.deps.createGraph(clock) };
    }
    return this.clockAndGraph;
  }

  /** Keeps both engines (the video engine renders through its `renderFrame`, when it has one). */
  async initialize(videoEngine: object, audioEngine: AudioEngine): Promise<void> {
    this.videoEngine = videoEngine as TimelineFrameRenderer;
    this.audioEngine = audioEngine;
    this.unsubscribeClock?.();
    this.unsubscribeClock = this.masterClock.subscribe({
      onTimeUpdate: (time) => this.onClockTime(time),
      onStateChange: (state) => this.onClockState(state),
    });
  }

  isInitialized(): boolean {
    return this.videoEngine !== null && this.audioEngine !== null;
  }

  getEngines(): { videoEngine: TimelineFrameRenderer | null; audioEngine: AudioEngine | null } {
    return { videoEngine: this.videoEngine, audioEngine: this.audioEngine };
  }

  getMasterClock(): MasterTimelineClock {
    return this.masterClock;
  }

  getRealtimeAudioGraph(): RealtimeAudioGraph {
    return this.realtimeAudioGraph;
  }

  /**
   * A new project stops this controller's own playback. The scheduler is stopped only when this
   * controller started it: the preview stage plays on the same graph, and an edit that leaves its
   * scene as it was (an import, a rename) must not silence it.
   */
  setProject(project: Project): void {
    const wasPlaying = this.state === 'playing';
    this.project = project;
    this.state = 'stopped';
    this.masterClock.setDuration(project.timeline.duration);
    const used = new Set(soundTracks(project).flatMap((t) => t.clips.map(streamKey)));
    this.audio.prune((key) => used.has(key));
    const blobs = new Map(project.mediaLibrary.items.map((m) => [m.id, m.blob]));
    const usedPieces = new Set(
      soundTracks(project).flatMap((t) =>
        t.clips.flatMap((c) => {
          const blob = blobs.get(c.mediaId);
          return blob ? [pieceKey(blob, c.audioTrackIndex ?? 0)] : [];
        }),
      ),
    );
    this.pieces.prune((key) => usedPieces.has(key));
    if (wasPlaying) this.realtimeAudioGraph.stopScheduler();
  }

  setDisplayCanvas(canvas: HTMLCanvasElement | null): void {
    this.displayCanvas = canvas;
    this.displayContext = canvas?.getContext('2d') ?? null;
  }

  getState(): PlaybackControllerState {
    return this.state;
  }

  getCurrentTime(): number {
    return this.masterClock.currentTime;
  }

  getCurrentFrame(): FrameRenderResult | null {
    return this.currentFrame;
  }

  isPlaying(): boolean {
    return this.state === 'playing';
  }

  getIsScrubbing(): boolean {
    return this.isScrubbing;
  }

  getPlaybackRate(): number {
    return this.playbackRate;
  }

  getStats(): PlaybackStats {
    const times = this.frameRenderTimes;
    const avg = times.length > 0 ? times.reduce((a, b) => a + b, 0) / times.length : 0;
    return {
      currentTime: this.getCurrentTime(),
      duration: this.project?.timeline.duration ?? 0,
      state: this.state,
      fps: times.length >= 2 && avg > 0 ? 1000 / avg : 0,
      droppedFrames: this.droppedFrames,
      audioBufferHealth: 1,
      videoBufferHealth: 1,
      avgFrameRenderTime: avg,
    };
  }

  async play(): Promise<void> {
    const project = this.project;
    if (!project || !this.videoEngine) throw new Error(NOT_INITIALIZED);
    if (this.state === 'playing') return;
    if (this.masterClock.currentTime >= project.timeline.duration) this.masterClock.seek(0);
    this.state = 'playing';
    // The sound of the clips at the playhead is decoded first (pieces of a long file, not the file);
    // the rest decodes while playing and joins at its place.
    await this.warmUpAround(this.masterClock.currentTime);
    await this.masterClock.play();
    await this.startAudio();
    const time = this.masterClock.currentTime;
    this.emit('play', time);
    this.emit('statechange', time);
  }

  pause(): void {
    if (this.state !== 'playing') return;
    this.state = 'paused';
    this.masterClock.pause();
    this.realtimeAudioGraph.stopScheduler();
    const time = this.masterClock.currentTime;
    this.emit('pause', time);
    this.emit('statechange', time);
  }

  stop(): void {
    const changed = this.state !== 'stopped';
    this.state = 'stopped';
    this.masterClock.stop();
    this.realtimeAudioGraph.stopScheduler();
    this.emit('stop', 0);
    if (changed) this.emit('statechange', 0);
  }

  async togglePlayback(): Promise<void> {
    if (this.state === 'playing') this.pause();
    else await this.play();
  }

  async seek(time: number): Promise<void> {
    const project = this.project;
    if (!project) return;
    const t = Math.max(0, Math.min(project.timeline.duration, time));
    this.masterClock.seek(t);
    this.realtimeAudioGraph.seekTo(t);
    if (this.state === 'playing') {
      this.realtimeAudioGraph.stopScheduler();
      await this.startAudio();
    }
    await this.renderFrameAtTime(t);
    this.emit('seek', t);
  }

  startScrubbing(): void {
    this.isScrubbing = true;
    if (this.state === 'playing') this.pause();
  }

  async scrubTo(time: number): Promise<ScrubFrameResult> {
    const project = this.project;
    const renderer = this.videoEngine;
    const empty = (renderTime = 0, timedOut = false): ScrubFrameResult => ({ frame: null, renderTime, fromCache: false, timedOut });
    if (!project || !renderer) return empty();
    const t = Math.max(0, Math.min(project.timeline.duration, time));
    this.masterClock.seek(t);
    this.realtimeAudioGraph.seekTo(t);
    this.emit('timeupdate', t);
    if (this.isRenderingFrame || !renderer.renderFrame) return empty();
    this.isRenderingFrame = true;
    const started = now();
    let timer: ReturnType<typeof setTimeout> | undefined;
    this.dropFrame();
    const rendering = renderer.renderFrame(project, t);
    try {
      const timeout = new Promise<never>((_, reject) => {
        timer = setTimeout(() => reject(new RenderTimeout()), this.config.frameRenderTimeout);
      });
      const frame = await Promise.race([rendering, timeout]);
      const renderTime = now() - started;
      this.recordRenderTime(renderTime);
      this.keepFrame(frame);
      return { frame, renderTime, fromCache: false, timedOut: false };
    } catch (error) {
      if (error instanceof RenderTimeout) {
        // The late frame is nobody's: give it back when it arrives.
        rendering.then(
          (late) => {
            if (late !== this.currentFrame) late?.release();
          },
          () => undefined,
        );
        return empty(now() - started, true);
      }
      console.error('Frame render error:', error);
      return empty();
    } finally {
      clearTimeout(timer);
      this.isRenderingFrame = false;
    }
  }

  endScrubbing(): void {
    this.isScrubbing = false;
  }

  setPlaybackRate(rate: number): void {
    this.playbackRate = Math.min(RATE_LIMITS.MAX, Math.max(RATE_LIMITS.MIN, rate));
    this.masterClock.setPlaybackRate(this.playbackRate);
    // Sources already started run at the old rate: drop them, the next tick schedules at the new one.
    if (this.masterClock.isPlaying) this.realtimeAudioGraph.seekTo(this.masterClock.currentTime);
  }

  addEventListener(type: PlaybackEventType | 'all', listener: PlaybackEventListener): void {
    let set = this.listeners.get(type);
    if (!set) this.listeners.set(type, (set = new Set()));
    set.add(listener);
  }

  removeEventListener(type: PlaybackEventType | 'all', listener: PlaybackEventListener): void {
    this.listeners.get(type)?.delete(listener);
  }

  /**
   * Resolves once the sound of the clips sounding in [t, t + 1 s] is decoded (or failed): streams of
   * short files whole, long files only the pieces there (at another speed, reversed or along a speed
   * record: the pieces rendered, each from its window of the source).
   */
  async warmUpAround(t: number): Promise<void> {
    const project = this.project;
    if (!project || !this.config.enableAudio) return;
    const jobs: Promise<unknown>[] = [];
    for (const track of soundTracks(project)) {
      for (const clip of track.clips) {
        if (clip.startTime + clip.duration <= t || clip.startTime > t + PROVIDER_LOOKAHEAD) continue;
        const media = this.mediaItem(clip.mediaId);
        // A picture or a video without sound is never handed to a decoder: it has nothing to play.
        if (!mayHaveAudio(media)) continue;
        const key = streamKey(clip);
        const whole = () => (this.audio.has(key) ? undefined : this.audio.request(key));
        const pieces = pieceKey(media.blob, clip.audioTrackIndex ?? 0);
        if (!this.inPieces(pieces, media)) {
          jobs.push(Promise.resolve(whole()));
          continue;
        }
        const rate = this.masterClock.getAudioContext().sampleRate;
        // A long file is read in pieces; one the range decoder cannot read is decoded whole, as before.
        jobs.push(
          this.pieces
            .opens(pieces)
            .then((readable): Promise<unknown> | undefined =>
              !readable
                ? whole()
                : atOwnPace(clip)
                  ? Promise.all(clipPiecesBetween(clip, t, t + PROVIDER_LOOKAHEAD, rate).map((p) => this.pieces.request(pieces, p.first, p.frames, rate)))
                  : Promise.all(speedPiecesBetween(clip, t, t + PROVIDER_LOOKAHEAD, rate).map((p) => this.speedPieces.request(clip, pieces, p, rate))),
            ),
        );
      }
    }
    await Promise.all(jobs);
  }

  /** The scheduler's clips for the stretch from `time`: the coming second, decoded clips only. */
  getAudioClipsForTime(time: number): ScheduledAudioClip[] {
    const project = this.project;
    if (!project) return [];
    const clips: ScheduledAudioClip[] = [];
    for (const track of soundTracks(project)) {
      for (const clip of track.clips) {
        if (clip.startTime + clip.duration <= time || clip.startTime > time + PREFETCH) continue;
        const media = this.mediaItem(clip.mediaId);
        if (!mayHaveAudio(media)) continue;
        const key = streamKey(clip);
        const pieces = pieceKey(media.blob, clip.audioTrackIndex ?? 0);
        if (this.inPieces(pieces, media)) {
          this.piecesFrom(clip, track, pieces, time, clips);
          continue;
        }
        if (clip.startTime > time + PROVIDER_LOOKAHEAD) continue;
        const buffer = this.audio.get(key);
        if (!buffer) {
          void this.audio.request(key);
          continue;
        }
        clips.push(controllerClip(clip, track, buffer));
      }
    }
    return clips;
  }

  private inPieces(key: string, media: { metadata?: { duration?: number } }): boolean {
    return isLongMedia(media) && !this.pieces.unreadable(key);
  }

  /** The decoded parts of a long file's clip in [t, t + 1 s]; what the coming seconds need and is not decoded is asked for. */
  private piecesFrom(clip: Clip, track: Track, key: string, t: number, out: ScheduledAudioClip[]): void {
    const rate = this.masterClock.getAudioContext().sampleRate;
    const whole = (buffer: AudioBuffer, index: number, from: number, to: number): ScheduledAudioClip => ({
      ...controllerClip(clip, track, buffer),
      clipId: `${clip.id}#${index}`,
      startTime: clip.startTime + from,
      endTime: clip.startTime + to,
      mediaOffset: 0,
      clipOffset: from,
      clipLength: clip.duration,
      chainId: clip.id,
    });
    if (!atOwnPace(clip)) {
      // Along the speed record, piece by piece, each rendered from its own window of the source: played as it is.
      for (const piece of speedPiecesBetween(clip, t, t + PREFETCH, rate)) {
        const buffer = this.speedPieces.get(clip, key, piece, rate);
        if (!buffer) void this.speedPieces.request(clip, key, piece, rate);
        else if (clip.startTime + piece.from <= t + PROVIDER_LOOKAHEAD) out.push({ ...whole(buffer, piece.index, piece.from, piece.to), speed: 1, reversed: false });
      }
      return;
    }
    for (const piece of clipPiecesBetween(clip, t, t + PREFETCH, rate)) {
      const buffer = this.pieces.get(key, piece.first, piece.frames, rate);
      if (!buffer) void this.pieces.request(key, piece.first, piece.frames, rate);
      else if (clip.startTime + piece.from <= t + PROVIDER_LOOKAHEAD) out.push(whole(buffer, piece.index, piece.from, piece.to));
    }
  }

  dispose(): void {
    if (this.clockAndGraph) {
      this.stop();
      this.clockAndGraph.clock.dispose();
      this.clockAndGraph.graph.dispose();
      this.clockAndGraph = null;
    }
    this.unsubscribeClock?.();
    this.unsubscribeClock = null;
    this.audio.clear();
    // The page's one cache of pieces is the preview's too: only a cache of this controller's own goes.
    if (this.deps.openRange) this.pieces.clear();
    this.speedPieces.clear();
    this.listeners.clear();
    this.currentFrame?.release();
    this.currentFrame = null;
    this.displayCanvas = null;
    this.displayContext = null;
    this.videoEngine = null;
    this.audioEngine = null;
    this.project = null;
  }

  private mediaItem(mediaId: string) {
    return this.project?.mediaLibrary.items.find((m) => m.id === mediaId);
  }

  private mediaBlob(mediaId: string): Blob | null {
    return this.mediaItem(mediaId)?.blob ?? null;
  }

  /** One stream decoded whole by the export's decoding (FFmpeg's extraction first), as the preview decodes it. */
  private async decodeMedia(key: string): Promise<AudioBuffer | null> {
    const blob = this.mediaBlob(mediaIdOf(key));
    if (!blob) return null;
    return (this.deps.decode ?? decodeStreamAudio)(this.masterClock.getAudioContext(), blob, streamIndexOf(key));
  }

  private async startAudio(): Promise<void> {
    const project = this.project;
    if (!this.config.enableAudio || !project) return;
    const graph = this.realtimeAudioGraph;
    await graph.resume();
    graph.setMasterVolume(project.timeline.masterVolume ?? 1);
    for (const track of soundTracks(project)) {
      graph.createTrack({ trackId: track.id, volume: track.volume ?? 1, pan: track.pan ?? 0, muted: track.muted, solo: track.solo, effects: [] });
    }
    graph.startScheduler((t) => this.getAudioClipsForTime(t));
  }

  private async renderFrameAtTime(time: number): Promise<void> {
    const project = this.project;
    const renderer = this.videoEngine;
    if (!project || !renderer?.renderFrame || this.isRenderingFrame) return;
    this.isRenderingFrame = true;
    const started = now();
    try {
      this.dropFrame();
      const frame = await renderer.renderFrame(project, time);
      this.recordRenderTime(now() - started);
      this.masterClock.reportVideoTime(frame.timestamp);
      this.keepFrame(frame);
      this.emit('framerendered', time, frame);
    } catch (error) {
      console.error('Frame render error:', error);
      this.droppedFrames += 1;
    } finally {
      this.isRenderingFrame = false;
    }
  }

  private onClockTime(time: number): void {
    if (this.state !== 'playing' || this.isRenderingFrame) return;
    if (this.masterClock.shouldSkipFrame()) {
      this.droppedFrames += 1;
      // A drift only a drawn frame can measure again: re-anchor it so a long run of skips ends.
      this.masterClock.reportVideoTime(time);
      return;
    }
    if (!this.masterClock.shouldRepeatFrame()) void this.renderFrameAtTime(time);
    else this.masterClock.reportVideoTime(time);
    this.emit('timeupdate', time);
  }

  private onClockState(state: ClockState): void {
    if (state !== 'stopped') return;
    const was = this.state;
    this.state = 'stopped';
    this.realtimeAudioGraph.stopScheduler();
    if (was !== 'stopped') {
      this.emit('stop', 0);
      this.emit('statechange', 0);
    }
  }

  private recordRenderTime(ms: number): void {
    this.frameRenderTimes.push(ms);
    if (this.frameRenderTimes.length > RENDER_TIMES_KEPT) this.frameRenderTimes.shift();
  }

  /**
   * Lets the kept frame go before the next one is drawn: a bitmap still alive over the surface the
   * renderer draws on next would make that draw copy the whole surface first.
   */
  private dropFrame(): void {
    this.currentFrame?.release();
    this.currentFrame = null;
  }

  private keepFrame(frame: FrameRenderResult): void {
    if (this.currentFrame && this.currentFrame !== frame) this.currentFrame.release();
    this.currentFrame = frame;
    const canvas = this.displayCanvas;
    const ctx = this.displayContext;
    if (!canvas || !ctx || !frame.image) return;
    if (canvas.width !== frame.width || canvas.height !== frame.height) {
      canvas.width = frame.width;
      canvas.height = frame.height;
    }
    ctx.drawImage(frame.image, 0, 0);
  }

  private emit(type: PlaybackEventType, time: number, frame?: FrameRenderResult): void {
    const event: PlaybackEvent = { type, time, state: this.state, ...(frame ? { frame } : {}) };
    for (const listener of [...(this.listeners.get(type) ?? []), ...(this.listeners.get('all') ?? [])]) {
      try {
        listener(event);
      } catch (error) {
        console.error('Event listener error:', error);
      }
    }
  }
}

function controllerClip(clip: Clip, track: Track, buffer: AudioBuffer): ScheduledAudioClip {
  const effects = clip.audioEffects ?? [];
  return {
    clipId: clip.id,
    trackId: track.id,
    audioBuffer: buffer,
    startTime: clip.startTime,
    endTime: clip.startTime + clip.duration,
    mediaOffset: clip.inPoint,
    volume: clip.volume,
    volumeAutomation: clip.automation?.volume ?? [],
    pan: getPanFromAudioEffects(effects),
    effects: getPreviewAudioEffects(effects),
    speed: clip.speed ?? 1,
    reversed: clip.reversed === true,
  };
}

let playbackController: PlaybackController | null = null;

/** The process-wide playback controller, created with the defaults on first call. */
export function getPlaybackController(): PlaybackController {
  playbackController ??= new PlaybackController();
  return playbackController;
}
