/**
 * Ducking a clip under a trigger track: the settings, their presets, which tracks can trigger, the
 * trigger's offline mixdown over the ducked clip's span and the apply and remove steps that write
 * the volume points and the settings onto the clip.
 */
import { generateDuckingKeyframes, type PresenceAudio } from '@/engines/audio/audio-ducker';
import { resolveAudibleAudioTarget } from '@/engines/audio/clip-audio';
import type { AudioDuckingSettings, AutomationPoint, Clip, MediaItem, Project, Track } from '@/project/types';
import { mayHaveAudio } from '@/project/media-sound';
import { needsSpeedRender, renderSpeedSound } from '@/engines/audio/speed-sound';

export const DEFAULT_AUDIO_DUCKING_SETTINGS: Readonly<AudioDuckingSettings> = Object.freeze({
  enabled: false,
  sourceTrackId: null,
  threshold: -30,
  reduction: 0.7,
  attack: 0.1,
  release: 0.3,
  holdTime: 0.2,
});

export interface DuckingPreset {
  id: 'subtle' | 'moderate' | 'aggressive' | 'podcast';
  name: string;
  settings: Partial<AudioDuckingSettings>;
}

export const DUCKING_PRESETS: readonly DuckingPreset[] = [
  { id: 'subtle', name: 'Subtle', settings: { threshold: -35, reduction: 0.4, attack: 0.15, release: 0.5 } },
  { id: 'moderate', name: 'Moderate', settings: { threshold: -30, reduction: 0.6, attack: 0.1, release: 0.3 } },
  { id: 'aggressive', name: 'Aggressive', settings: { threshold: -25, reduction: 0.8, attack: 0.05, release: 0.2 } },
  { id: 'podcast', name: 'Podcast', settings: { threshold: -28, reduction: 0.75, attack: 0.08, release: 0.4, holdTime: 0.3 } },
];

export const DUCKING_MESSAGES = {
  invalidTrack: 'Select a valid trigger source track.',
  noOverlap: 'No overlapping trigger clips were found for this clip.',
  noDecodable: 'No decodable trigger audio was found on the selected source track.',
  noSpeech: 'No speech crossed the trigger threshold. Lower the threshold or choose a louder source track.',
  persist: 'Failed to persist ducking on this clip.',
  apply: 'Failed to apply ducking.',
  remove: 'Failed to remove ducking from this clip.',
} as const;

export const NO_TRIGGER_TRACK_HINT = 'Add another audio or video track with speech to use as trigger';

export function isAudioDuckingSettings(value: unknown): value is AudioDuckingSettings {
  if (!value || typeof value !== 'object') return false;
  const v = value as Record<string, unknown>;
  return (
    typeof v.enabled === 'boolean' &&
    (typeof v.sourceTrackId === 'string' || v.sourceTrackId === null) &&
    ['threshold', 'reduction', 'attack', 'release', 'holdTime'].every((key) => typeof v[key] === 'number')
  );
}

export function findTimelineClip(project: Project, clipId: string): Clip | undefined {
  for (const track of project.timeline.tracks) {
    const clip = track.clips.find((c) => c.id === clipId);
    if (clip) return clip;
  }
  return undefined;
}

/** The clip that ducking writes to: the selected clip's audible target. */
export function duckedClipOf(project: Project, clipId: string): Clip | undefined {
  const clip = findTimelineClip(project, clipId);
  return clip ? resolveAudibleAudioTarget(clip, project.timeline) : undefined;
}

/** Audio and video tracks other than the ducked clip's own that hold a clip besides the selected and ducked ones. */
export function candidateTriggerTracks(project: Project, selectedId: string, ducked: Clip | undefined): Track[] {
  const own = new Set([selectedId, ducked?.id]);
  return project.timeline.tracks.filter(
    (track) => (track.type === 'audio' || track.type === 'video') && track.id !== ducked?.trackId && track.clips.some((c) => !own.has(c.id)),
  );
}

export function triggerTrackLabel(track: Track): string {
  return track.name || `${track.type === 'video' ? 'Video' : 'Audio'} ${track.id.slice(-4)}`;
}

/** The settings the section edits for a clip: defaults overlaid with what the clip holds. */
export function editedDuckingSettings(ducked: Clip | undefined): AudioDuckingSettings {
  const stored = ducked?.metadata?.audioDucking;
  return isAudioDuckingSettings(stored) ? { ...DEFAULT_AUDIO_DUCKING_SETTINGS, ...stored } : { ...DEFAULT_AUDIO_DUCKING_SETTINGS };
}

export function isDuckingApplied(ducked: Clip | undefined): boolean {
  const stored = ducked?.metadata?.audioDucking;
  return isAudioDuckingSettings(stored) && stored.enabled && (ducked?.automation?.volume?.length ?? 0) > 0;
}

export interface TriggerMixDeps {
  getMediaItem(id: string): MediaItem | undefined;
  decode(blob: Blob): Promise<AudioBuffer>;
  createOffline(channels: number, frames: number, sampleRate: number): OfflineAudioContext;
}

/**
 * The trigger track's clips that overlap the ducked clip, rendered over the ducked clip's span; no
 * clip that may sound there gives `DUCKING_MESSAGES.noDecodable`.
 */
export async function mixTriggerAudio(project: Project, ducked: Clip, trigger: Track, deps: TriggerMixDeps): Promise<AudioBuffer> {
  const dStart = ducked.startTime;
  const dEnd = ducked.startTime + ducked.duration;
  const clips = trigger.clips.filter((c) => c.id !== ducked.id && c.startTime < dEnd && c.startTime + c.duration > dStart);
  if (clips.length === 0) throw new Error(DUCKING_MESSAGES.noOverlap);
  const rate = project.settings.sampleRate || 48000;
  const offline = deps.createOffline(Math.max(1, project.settings.channels || 2), Math.max(1, Math.ceil(ducked.duration * rate)), rate);
  let scheduled = 0;
  for (const clip of clips) {
    // A clip without bytes, a picture or a video without sound adds nothing to the trigger and is never decoded.
    const media = deps.getMediaItem(clip.mediaId);
    if (!mayHaveAudio(media)) continue;
    const from = Math.max(dStart, clip.startTime);
    const to = Math.min(dEnd, clip.startTime + clip.duration);
    if (to <= from) continue;
    let buffer: AudioBuffer;
    try {
      buffer = await deps.decode(media.blob);
    } catch {
      continue;
    }
    const source = offline.createBufferSource();
    const skip = Math.max(0, from - clip.startTime);
    if (needsSpeedRender(clip)) {
      // The trigger sounds as the clip plays: along its speed record (freezes silent, curves, reversed), as the mix renders it.
      const first = Math.round(clip.inPoint * buffer.sampleRate);
      const frames = Math.max(1, Math.round((clip.outPoint - clip.inPoint) * buffer.sampleRate));
      const span = Array.from({ length: buffer.numberOfChannels }, (_, c) => buffer.getChannelData(c).subarray(Math.max(0, first), Math.max(0, first) + frames));
      const played = renderSpeedSound(span, clip, buffer.sampleRate, Math.max(1, Math.round(clip.duration * buffer.sampleRate)));
      const own = offline.createBuffer(played.length, played[0]!.length, buffer.sampleRate);
      played.forEach((data, c) => own.copyToChannel(data as Float32Array<ArrayBuffer>, c));
      source.buffer = own;
      source.start(from - dStart, skip, to - from);
    } else {
      source.buffer = buffer;
      source.start(from - dStart, clip.inPoint + skip, to - from);
    }
    const gain = offline.createGain();
    gain.gain.value = clip.volume;
    source.connect(gain).connect(offline.destination);
    scheduled++;
  }
  if (scheduled === 0) throw new Error(DUCKING_MESSAGES.noDecodable);
  return offline.startRendering();
}

export interface DuckingStore {
  project: Project;
  setClipAudioDucking(clipId: string, settings: AudioDuckingSettings, points: AutomationPoint[]): boolean;
  clearClipAudioDucking(clipId: string): boolean;
}

/**
 * Mixes the trigger, turns it into volume points and stores them with the settings on the ducked
 * clip. Throws the section's message on every failure; the project is untouched then.
 */
export async function applyDucking(
  store: () => DuckingStore,
  selectedId: string,
  settings: AudioDuckingSettings,
  mix: (project: Project, ducked: Clip, trigger: Track) => Promise<PresenceAudio>,
): Promise<void> {
  const project = store().project;
  const ducked = duckedClipOf(project, selectedId);
  if (!ducked || !settings.sourceTrackId) return;
  const trigger = project.timeline.tracks.find((t) => t.id === settings.sourceTrackId);
  if (!trigger) throw new Error(DUCKING_MESSAGES.invalidTrack);
  const audio = await mix(project, ducked, trigger);
  const points = generateDuckingKeyframes(audio, settings, ducked.volume > 0 ? ducked.volume : 1);
  if (points.length === 0) throw new Error(DUCKING_MESSAGES.noSpeech);
  if (!store().setClipAudioDucking(ducked.id, { ...settings, enabled: true }, points)) throw new Error(DUCKING_MESSAGES.persist);
}
