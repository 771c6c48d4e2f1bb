/**
 * The preview's sound during playback: every clip's audio decoded ahead (while paused, as clips
 * arrive) and kept; playback starts once the sound of the clips at the playhead is there
 * (`warmUpAround`), a later clip whose sound is still decoding joins at its place once it is there,
 * a clip with a speed record of its own (another speed, a curve, freeze frames, reversed) or a
 * learned-profile noise reduction rendered ahead into a buffer of its own, as the export renders it
 * (its source span, denoised, then played along the speed record: `renderSpeedSound`; a clip of a
 * long file without such a noise reduction piece by piece, each piece from its own window of the
 * source: `renderSpeedPiece`), the graph's tracks made at each start, and the scheduler's callback listing the clips of the coming
 * second from the caches alone, so it never waits.
 */
import type { AudioEffect, Clip, MediaItem, Track } from '@/project/types';
import { getRealtimeAudioGraph, type RealtimeAudioGraph, type ScheduledAudioClip } from '@/engines/audio/realtime-audio-graph';
import { clipPanCurve, resolveClipPan, resolveClipVolumeAutomation, splitProfileAwareNoiseReductionEffects } from '@/engines/audio/clip-audio';
import { initializeAudioEffectsEngine } from '@/engines/audio/audio-effects-engine';
import { isSerializedNoiseProfile } from '@/engines/audio/noise-profile';
import { needsSpeedRender, soundShapeOf } from '@/engines/audio/speed-sound';
import { renderSpeedSoundOffThread } from '@/engines/audio/speed-sound-stage';
import { SpeedPieceCache, speedPiecesBetween } from '@/engines/playback/speed-pieces';
import { decodeStreamAudio } from '@/engines/audio/audio-engine';
import { mayHaveAudio } from '@/project/media-sound';
import { AudioDecodeCache, AudioPieceCache, clipPiecesBetween, openPieceStream, pieceKey, sharedAudioPieces, type RangeDecoder } from '@/engines/playback/audio-decode-cache';
import { isLongMedia } from '@/engines/audio/segmented-audio-decoder';
import { openRangeDecoder } from '@/engines/audio/native-range-decoder';
import type { MasterTimelineClock } from '@/engines/audio/master-clock';
import { clipEnd, previewAudioEffects, type PlaybackScene } from './playback-scene';

const LOOKAHEAD_SECONDS = 1;
/** Seconds ahead of the scheduler whose pieces of long files are decoded in the background. */
const PREFETCH_SECONDS = 6;

type Scene = Pick<PlaybackScene, 'tracks' | 'timeline' | 'getMediaItem' | 'muted'> & {
  /**
   * The sounding clips of the compound clips placed on a track, flattened where the placement puts
   * them (the caller knows the project's compound clips; the export takes the same clips).
   */
  compoundSound?: (trackId: string) => readonly Clip[];
};

/** A track's own clips and the flattened clips of the compound clips placed on it. */
const sounding = (scene: Scene, track: Track): readonly Clip[] => {
  const placed = scene.compoundSound?.(track.id);
  return placed && placed.length > 0 ? [...track.clips, ...placed] : track.clips;
};

/** The text form of effects that names one denoised rendering. */
export function effectSignature(effects: readonly AudioEffect[]): string {
  return JSON.stringify(effects.map(({ id, type, enabled, params, metadata }) => ({ id, type, enabled, params, metadata })));
}

/** Decoded-audio key of a clip: its media and audio stream. */
export const decodedKey = (clip: Pick<Clip, 'mediaId' | 'audioTrackIndex'>) => `${clip.mediaId}:${clip.audioTrackIndex ?? 0}`;

/**
 * The stream's audio at the context's rate, null when nothing decodes it: the export's own decoding
 * (`decodeStreamAudio`, FFmpeg's extraction first), so the preview plays the samples the export mixes.
 */
export const decodeClipAudio = (context: BaseAudioContext, blob: Blob, index: number): Promise<AudioBuffer | null> => decodeStreamAudio(context, blob, index);

export interface PreviewAudioDeps {
  graph(): RealtimeAudioGraph;
  decode(context: BaseAudioContext, blob: Blob, index: number): Promise<AudioBuffer | null>;
  denoise(buffer: AudioBuffer, effect: AudioEffect): Promise<AudioBuffer>;
  /** The range decoder of a long file's stream, with pieces of this preview's own (default: the shell's or the page's, pieces shared with the playback controller). */
  openRange?(blob: Blob, index: number): Promise<RangeDecoder | null>;
}

const DEFAULT_DEPS: PreviewAudioDeps = {
  graph: getRealtimeAudioGraph,
  decode: decodeClipAudio,
  async denoise(buffer, effect) {
    const engine = await initializeAudioEffectsEngine();
    const p = effect.params as { profile: unknown; reduction?: number; focus?: string; threshold?: number };
    if (!isSerializedNoiseProfile(p.profile)) return buffer;
    return engine.applyNoiseReductionWithProfileData(buffer, p.profile, p.reduction ?? 0.5, p.focus ?? 'balanced', p.threshold ?? -40);
  },
};

/** The mixer's fields of a track: the sound graph follows a change of these while playing. */
const MIX_FIELDS = new Set(['volume', 'pan', 'muted', 'solo']);

/**
 * Whether two track lists differ at most in the mixer's fields (fader, pan, mute, solo): such a
 * change while playing is followed by the sound graph as it plays, never by a restart.
 */
export function sameApartFromMix(a: readonly Track[], b: readonly Track[]): boolean {
  if (a === b) return true;
  if (a.length !== b.length) return false;
  return a.every((x, i) => {
    const y = b[i]!;
    if (x === y) return true;
    const keys = new Set([...Object.keys(x), ...Object.keys(y)]);
    return [...keys].every((key) => MIX_FIELDS.has(key) || (x as unknown as Record<string, unknown>)[key] === (y as unknown as Record<string, unknown>)[key]);
  });
}

/**
 * The tracks whose clips sound: every audio and video track, hidden ones too (hiding a track takes
 * its picture out, muting its sound), as the export mixes them.
 */
const soundTracks = (tracks: readonly Track[]) => tracks.filter((t) => t.type === 'audio' || t.type === 'video');

export class PreviewAudio {
  private graphRef: RealtimeAudioGraph | null = null;
  private readonly blobs = new Map<string, Blob>();
  private readonly decoded: AudioDecodeCache<string>;
  /** Pieces of long files around the playhead, bounded (whole long files are never decoded); the page's one cache of them unless the deps bring a decoder. */
  readonly pieces: AudioPieceCache;
  /** Clips' own renderings (speed record, learned-profile noise reduction), by clip, with the signature they were made for. */
  private readonly rendered = new Map<string, { signature: string; buffer: AudioBuffer }>();
  /** Pieces of long clips played along their speed record, rendered, by clip, signature and piece; the last few used. */
  readonly speedPieces: SpeedPieceCache;
  /** Streams that gave no sound: not decoded again for every warm-up. */
  private readonly soundless = new Set<string>();
  private unfollow: (() => void) | null = null;

  constructor(
    private readonly scene: () => Scene,
    private readonly deps: PreviewAudioDeps = DEFAULT_DEPS,
  ) {
    this.decoded = new AudioDecodeCache((key) => {
      const blob = this.blobs.get(key);
      return blob ? this.deps.decode(this.graph().getAudioContext(), blob, Number(key.slice(key.lastIndexOf(':') + 1))) : Promise.resolve(null);
    });
    const openRange = this.deps.openRange;
    this.pieces = openRange
      ? new AudioPieceCache({
          open: (key) => openPieceStream(key, openRange),
          createBuffer: (channels, frames, rate) => this.graph().getAudioContext().createBuffer(channels, frames, rate),
        })
      : sharedAudioPieces(openRangeDecoder);
    this.speedPieces = new SpeedPieceCache(this.pieces, (channels, frames, rate) => this.graph().getAudioContext().createBuffer(channels, frames, rate));
  }

  /** The key of a clip's pieces: its file and stream. */
  private pieceKeyOf(clip: Clip, media: MediaItem | undefined): string | null {
    return media?.blob ? pieceKey(media.blob, clip.audioTrackIndex ?? 0) : null;
  }

  /** Whether the clip's media is read in pieces: a long file whose stream the range decoder reads. */
  private inPieces(clip: Clip, media: MediaItem | undefined): boolean {
    const key = this.pieceKeyOf(clip, media);
    return key !== null && isLongMedia(media) && !this.pieces.unreadable(key);
  }

  private rate(): number {
    return this.graph().getAudioContext().sampleRate;
  }

  /**
   * Decodes what a clip of a long file needs for the timeline stretch [t0, t1]: its pieces there
   * when it plays at its own speed, its whole source span (bounded by the clip, not the file) when
   * it has a rendering of its own. Resolves once that is there (or failed).
   */
  private async warmPieces(clip: Clip, key: string, t0: number, t1: number, effects: readonly AudioEffect[]): Promise<void> {
    const rate = this.rate();
    const { profileAwareNoiseEffects: profile } = splitProfileAwareNoiseReductionEffects(effects);
    if (this.renderSignature(clip, profile) === null) {
      await Promise.all(clipPiecesBetween(clip, t0, t1, rate).map((p) => this.pieces.request(key, p.first, p.frames, rate)));
      return;
    }
    if (profile.length === 0) {
      // Along the speed record, piece by piece: each piece from its own window of the source.
      await Promise.all(speedPiecesBetween(clip, t0, t1, rate).map((p) => this.speedPieces.request(clip, key, p, rate)));
      return;
    }
    const span = this.spanOf(clip, rate);
    const buffer = await this.pieces.request(key, span.first, span.frames, rate);
    if (buffer) await this.renderClip(clip, buffer, effects, clip.inPoint);
  }

  /** The source span a clip with its own rendering reads: from its in point to its out point. */
  private spanOf(clip: Clip, rate: number): { first: number; frames: number } {
    return { first: Math.round(clip.inPoint * rate), frames: Math.max(1, Math.round((clip.outPoint - clip.inPoint) * rate)) };
  }

  graph(): RealtimeAudioGraph {
    this.graphRef ??= this.deps.graph();
    return this.graphRef;
  }

  /** Whether any sound clip's audio is still to be decoded (a warm-up has work to do). */
  needsWarmUp(): boolean {
    const scene = this.scene();
    // Each media item is looked up once: thousands of clips of a few files cost a few look-ups.
    const audible = new Map<string, boolean>();
    for (const track of soundTracks(scene.tracks)) {
      for (const clip of sounding(scene, track)) {
        let mayHave = audible.get(clip.mediaId);
        if (mayHave === undefined) {
          const media = scene.getMediaItem(clip.mediaId);
          // A long file is decoded in pieces when playing reaches it, not ahead.
          audible.set(clip.mediaId, (mayHave = mayHaveAudio(media) && !this.inPieces(clip, media)));
        }
        if (!mayHave) continue;
        const key = decodedKey(clip);
        if (this.soundless.has(key)) continue;
        if (!this.decoded.has(key)) return true;
        const signature = this.renderSignature(clip, splitProfileAwareNoiseReductionEffects(previewAudioEffects(clip, scene.timeline)).profileAwareNoiseEffects);
        if (signature !== null && this.rendered.get(clip.id)?.signature !== signature) return true;
      }
    }
    return false;
  }

  /**
   * Starts the warm-up and resolves once the sound of the clips sounding in [t0, t0 + 1 s] is
   * decoded and rendered (the rest goes on): playback starts with the sound at the playhead there.
   */
  async warmUpAround(t0: number): Promise<void> {
    const all = this.warmUp((clip) => clipEnd(clip) > t0 && clip.startTime <= t0 + LOOKAHEAD_SECONDS, t0);
    all.catch(() => undefined);
    await this.near;
  }

  /** The jobs of the last warm-up's clips at its playhead. */
  private near: Promise<unknown> = Promise.resolve();

  /**
   * Decodes every clip of the audio and video tracks (muted and hidden ones too) and renders profile
   * noise reduction; clips of long files only near the playhead `at` (the pieces there), the rest of
   * them as playing reaches them.
   */
  async warmUp(nearPlayhead?: (clip: Clip) => boolean, at?: number): Promise<void> {
    const scene = this.scene();
    this.graph();
    const tracks = soundTracks(scene.tracks);
    const ordered = [...tracks.filter((t) => t.type === 'audio'), ...tracks.filter((t) => t.type === 'video')];
    const jobs: Promise<void>[] = [];
    const near: Promise<void>[] = [];
    for (const track of ordered) {
      for (const clip of sounding(scene, track)) {
        const media = scene.getMediaItem(clip.mediaId);
        if (!mayHaveAudio(media)) continue;
        const key = decodedKey(clip);
        if (this.soundless.has(key)) continue;
        this.blobs.set(key, media.blob);
        const whole = () =>
          this.decoded.request(key).then(async (buffer) => {
            if (!buffer) this.soundless.add(key);
            if (!buffer) return;
            try {
              await this.renderClip(clip, buffer, previewAudioEffects(clip, scene.timeline));
            } catch (error) {
              console.warn(`[Preview] Failed to pre-process audio effects for clip ${clip.id}:`, error);
            }
          });
        let job: Promise<void>;
        if (this.inPieces(clip, media)) {
          if (at === undefined || !nearPlayhead?.(clip)) continue;
          const pieces = pieceKey(media.blob, clip.audioTrackIndex ?? 0);
          // A long file is read in pieces; one the range decoder cannot read is decoded whole, as before.
          job = this.pieces
            .opens(pieces)
            .then((readable) => (readable ? this.warmPieces(clip, pieces, at, at + LOOKAHEAD_SECONDS, previewAudioEffects(clip, scene.timeline)) : whole()))
            .catch((error) => console.warn(`[Preview] Failed to decode the sound of clip ${clip.id}:`, error));
        } else job = whole();
        jobs.push(job);
        if (nearPlayhead?.(clip) && !track.muted) near.push(job.catch(() => undefined));
      }
    }
    this.near = Promise.all(near);
    await Promise.all(jobs);
  }

  /** What names a clip's own rendering: its source, the fields that shape its sound, and its learned-profile effects. */
  private renderSignature(clip: Clip, profile: readonly AudioEffect[]): string | null {
    if (!needsSpeedRender(clip) && profile.length === 0) return null;
    return JSON.stringify([decodedKey(clip), ...soundShapeOf(clip), effectSignature(profile)]);
  }

  /**
   * Renders the clip's own buffer when it needs one (a speed record, or a learned-profile noise
   * reduction): the source span from the in point to the out point, denoised, then played along the
   * speed record, as the export renders it. Kept by the clip's signature.
   */
  async renderClip(clip: Clip, buffer: AudioBuffer, effects: readonly AudioEffect[], bufferStart = 0): Promise<AudioBuffer | null> {
    const { profileAwareNoiseEffects: profile } = splitProfileAwareNoiseReductionEffects(effects);
    const signature = this.renderSignature(clip, profile);
    if (signature === null) return null;
    const cached = this.rendered.get(clip.id);
    if (cached?.signature === signature) return cached.buffer;
    const rate = buffer.sampleRate;
    // `buffer` holds the source from `bufferStart` seconds on (a long file's span, or the whole stream).
    const from = Math.round(clip.inPoint * rate) - Math.round(bufferStart * rate);
    const frames = Math.max(1, Math.round((clip.outPoint - clip.inPoint) * rate));
    const context = this.graph().getAudioContext();
    let span: AudioBuffer = context.createBuffer(buffer.numberOfChannels, frames, rate);
    for (let c = 0; c < buffer.numberOfChannels; c++) {
      const data = buffer.getChannelData(c);
      span.copyToChannel(data.subarray(Math.max(0, from), Math.min(data.length, from + frames)), c, Math.max(0, -from));
    }
    for (const effect of profile) span = await this.deps.denoise(span, effect);
    let out = span;
    if (needsSpeedRender(clip)) {
      const length = Math.max(1, Math.round(clip.duration * rate));
      const played = await renderSpeedSoundOffThread(Array.from({ length: span.numberOfChannels }, (_, c) => span.getChannelData(c)), clip, rate, length);
      out = context.createBuffer(played.length, length, rate);
      played.forEach((data, c) => out.copyToChannel(data as Float32Array<ArrayBuffer>, c));
    }
    this.rendered.set(clip.id, { signature, buffer: out });
    return out;
  }

  /** The graph's tracks for a start at t0: one per audio or video track, with its fader, pan, mute and solo. */
  async setUpTracks(t0: number): Promise<void> {
    const graph = this.graph();
    const scene = this.scene();
    graph.setPreviewMuted(scene.muted);
    graph.setMasterVolume(scene.timeline.masterVolume ?? 1);
    for (const track of soundTracks(scene.tracks)) {
      graph.createTrack({ trackId: track.id, volume: track.volume ?? 1, pan: track.pan ?? 0, muted: track.muted, solo: track.solo, effects: [] });
    }
    // A context that waits for a gesture or its device is not waited for: the clock runs without it.
    void graph.resume().catch(() => undefined);
    graph.seekTo(t0);
  }

  /**
   * Schedules sound from the clock's time on; when the clock moves onto the context's time, from
   * there again. Called before the clock plays, the scheduler starts inside the clock's start (its
   * first turn schedules the sound at the playhead before anything else runs), once.
   */
  startScheduler(clock: MasterTimelineClock): void {
    const graph = this.graph();
    this.unfollow?.();
    const unrebase = clock.onRebase(() => graph.seekTo(clock.currentTime));
    const start = () => graph.startScheduler((t) => this.clipsFrom(t));
    if (clock.isPlaying) {
      this.unfollow = unrebase;
      start();
      return;
    }
    const unstart = clock.onStart(() => {
      unstart();
      start();
    });
    this.unfollow = () => {
      unrebase();
      unstart();
    };
  }

  /** The clips of unmuted sound tracks in [t, t + 1 s] whose audio is decoded; the graph takes the project's mix first. */
  clipsFrom(t: number): ScheduledAudioClip[] {
    const scene = this.scene();
    // The mixer's faders, pan, mute and solo as the project holds them now (an undo while playing included).
    this.graphRef?.followMix(soundTracks(scene.tracks), scene.timeline.masterVolume);
    const clips: ScheduledAudioClip[] = [];
    for (const track of soundTracks(scene.tracks)) {
      if (track.muted) continue;
      for (const clip of sounding(scene, track)) {
        if (clipEnd(clip) <= t || clip.startTime > t + PREFETCH_SECONDS) continue;
        const media = scene.getMediaItem(clip.mediaId);
        if (this.inPieces(clip, media)) {
          if (mayHaveAudio(media)) this.piecesFrom(clip, track, t, scene, clips);
          continue;
        }
        if (clip.startTime > t + LOOKAHEAD_SECONDS) continue;
        const key = decodedKey(clip);
        const buffer = this.decoded.get(key);
        if (!buffer) continue;
        const effects = previewAudioEffects(clip, scene.timeline);
        const { profileAwareNoiseEffects: profile, realtimeEffects } = splitProfileAwareNoiseReductionEffects(effects);
        const signature = this.renderSignature(clip, profile);
        const kept = signature === null ? undefined : this.rendered.get(clip.id);
        const own = kept?.signature === signature ? kept.buffer : undefined;
        // A clip whose own rendering is not there yet is not played through another path: it joins once it is.
        if (signature !== null && !own) continue;
        const panAt = clipPanCurve(clip);
        clips.push({
          clipId: clip.id,
          trackId: track.id,
          audioBuffer: own ?? buffer,
          startTime: clip.startTime,
          endTime: clipEnd(clip),
          mediaOffset: own ? 0 : (clip.inPoint ?? 0),
          volume: clip.volume ?? 1,
          volumeAutomation: resolveClipVolumeAutomation(clip, scene.timeline),
          pan: resolveClipPan(clip, scene.timeline),
          ...(panAt ? { panAt } : {}),
          effects: own ? realtimeEffects : effects,
          speed: 1,
          reversed: false,
          ...(clip.fade ? { fadeIn: clip.fade.fadeIn, fadeOut: clip.fade.fadeOut } : {}),
        });
      }
    }
    return clips;
  }

  /**
   * The scheduled parts of a clip of a long file from `t`: one per piece in [t, t + 1 s] that is
   * decoded (a part of the clip from its clip-local start, with the whole clip's fades, volume and pan
   * curves), or its own rendering; what the coming seconds need and is not there is asked for in the
   * background, and joins at its place once decoded.
   */
  private piecesFrom(clip: Clip, track: Track, t: number, scene: Scene, out: ScheduledAudioClip[]): void {
    const key = this.pieceKeyOf(clip, scene.getMediaItem(clip.mediaId));
    if (key === null) return;
    const rate = this.rate();
    const effects = previewAudioEffects(clip, scene.timeline);
    const { profileAwareNoiseEffects: profile, realtimeEffects } = splitProfileAwareNoiseReductionEffects(effects);
    const signature = this.renderSignature(clip, profile);
    const panAt = clipPanCurve(clip);
    const part = (clipId: string, audioBuffer: AudioBuffer, from: number, to: number, partEffects: AudioEffect[]): ScheduledAudioClip => ({
      clipId,
      trackId: track.id,
      audioBuffer,
      startTime: clip.startTime + from,
      endTime: clip.startTime + to,
      mediaOffset: 0,
      clipOffset: from,
      clipLength: clip.duration,
      volume: clip.volume ?? 1,
      volumeAutomation: resolveClipVolumeAutomation(clip, scene.timeline),
      pan: resolveClipPan(clip, scene.timeline),
      ...(panAt ? { panAt } : {}),
      effects: partEffects,
      speed: 1,
      reversed: false,
      ...(clip.fade ? { fadeIn: clip.fade.fadeIn, fadeOut: clip.fade.fadeOut } : {}),
    });
    if (signature !== null && profile.length === 0) {
      // Along the speed record, piece by piece, through one chain of the clip's effects.
      for (const piece of speedPiecesBetween(clip, t, t + PREFETCH_SECONDS, rate)) {
        const buffer = this.speedPieces.get(clip, key, piece, rate);
        if (!buffer) void this.speedPieces.request(clip, key, piece, rate);
        else if (clip.startTime + piece.from <= t + LOOKAHEAD_SECONDS) out.push({ ...part(`${clip.id}#${piece.index}`, buffer, piece.from, piece.to, effects), chainId: clip.id });
      }
      return;
    }
    if (signature !== null) {
      const kept = this.rendered.get(clip.id);
      if (kept?.signature === signature) {
        if (clip.startTime <= t + LOOKAHEAD_SECONDS) out.push(part(clip.id, kept.buffer, 0, clip.duration, realtimeEffects));
      } else void this.warmPieces(clip, key, t, t + PREFETCH_SECONDS, effects).catch(() => undefined);
      return;
    }
    for (const piece of clipPiecesBetween(clip, t, t + PREFETCH_SECONDS, rate)) {
      const buffer = this.pieces.get(key, piece.first, piece.frames, rate);
      if (!buffer) void this.pieces.request(key, piece.first, piece.frames, rate);
      // The pieces play through one chain of the clip's effects: a reverb's tail runs on over their edges.
      else if (clip.startTime + piece.from <= t + LOOKAHEAD_SECONDS) out.push({ ...part(`${clip.id}#${piece.index}`, buffer, piece.from, piece.to, effects), chainId: clip.id });
    }
  }

  stop(): void {
    this.unfollow?.();
    this.unfollow = null;
    if (!this.graphRef) return;
    this.graphRef.stopScheduler();
    this.graphRef.stopAllClips();
  }

  setMuted(muted: boolean): void {
    this.graphRef?.setPreviewMuted(muted);
  }

  /** Effects changed: forget the clips' own renderings and schedule again from the clock's time. */
  invalidate(clockTime: number): void {
    this.rendered.clear();
    this.speedPieces.clear();
    this.graphRef?.seekTo(clockTime);
  }
}


