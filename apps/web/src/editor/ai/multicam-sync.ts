/**
 * "Sync Audio" of a camera group: each angle's clip is heard from its in point, and every angle
 * after the first gets the offset at which its sound lines up with the first angle's (the first
 * angle's own offset plus the lag of the envelopes, `engines/audio/sound-sync.ts`).
 */
import type { MediaItem, Project, ProjectCameraAngle } from '@/project/types';
import { envelopeOffset, soundEnvelope } from '@/engines/audio/sound-sync';

/** How much of each clip is compared: the lag is searched within ±`SYNC_RANGE_SECONDS`. */
export const SYNC_SECONDS = 60;
export const SYNC_RANGE_SECONDS = 30;

/** One stream of a media item decoded; null when it cannot be. */
export type SyncDecoder = (item: MediaItem, streamIndex: number) => Promise<Pick<AudioBuffer, 'sampleRate' | 'getChannelData'> | null>;

export interface SyncOutcome {
  /** The offsets found, by angle id (the first angle is not among them). */
  offsets: Map<string, number>;
  /** Angles whose sound could not be read or matched. */
  unmatched: string[];
}

export async function syncAngleOffsets(project: Project, groupId: string, decode: SyncDecoder): Promise<SyncOutcome> {
  const group = (project.multiCamGroups ?? []).find((g) => g.id === groupId);
  const outcome: SyncOutcome = { offsets: new Map(), unmatched: [] };
  if (!group || group.angles.length < 2) return outcome;
  const clips = new Map(project.timeline.tracks.flatMap((t) => t.clips.map((c) => [c.id, c] as const)));
  // An angle's sound is its source clip's, as the group keeps it: making a group takes every angle's
  // clip but the first off the timeline, and a cut to another angle takes the first's away too.
  const envelope = async (angle: ProjectCameraAngle) => {
    const clip = angle.source ?? clips.get(angle.clipId);
    const item = clip && project.mediaLibrary.items.find((m) => m.id === clip.mediaId);
    if (!clip || !item) return null;
    const buffer = await decode(item, clip.audioTrackIndex ?? 0).catch(() => null);
    if (!buffer) return null;
    const seconds = Math.min(SYNC_SECONDS, Math.max(0, (clip.outPoint > clip.inPoint ? clip.outPoint : clip.inPoint + clip.duration) - clip.inPoint));
    return soundEnvelope(buffer.getChannelData(0), buffer.sampleRate, clip.inPoint, seconds);
  };
  const [first, ...rest] = group.angles;
  const reference = await envelope(first!);
  for (const angle of rest) {
    const other = reference && (await envelope(angle));
    const match = reference && other ? envelopeOffset(reference, other, SYNC_RANGE_SECONDS) : null;
    if (match) outcome.offsets.set(angle.id, Math.round((first!.offset + match.offset) * 1000) / 1000);
    else outcome.unmatched.push(angle.id);
  }
  return outcome;
}
