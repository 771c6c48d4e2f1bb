/**
 * What the speed sections write. A clip's speed data lives in the clip (speed, direction, curve,
 * freezes, pitch correction); an edit seeds the speed engine from the clip, changes the record and
 * writes it back with the length it gives on the timeline, so the preview, the export, the
 * waveforms and the saved project all read one thing.
 */
import type { Clip, InterpolationQuality, Project } from '@/project/types';
import { SPEED_MAX, SPEED_MIN, playbackDuration } from '@/project/speed';
import { getSpeedEngine, type SpeedEngine } from '@/engines/speed/speed-engine';
import { getLinkedAudioClips } from '@/engines/audio/clip-audio';
import { useProjectStore } from '@/state/project-store';
import { updateClipById } from '@/state/slices/properties';
import { overlapFreeStarts } from '@/state/track-placement';

export const CUSTOM_SPEED_PRESETS: readonly { label: string; value: number }[] = [
  { label: '0.25×', value: 0.25 },
  { label: '0.5×', value: 0.5 },
  { label: '0.75×', value: 0.75 },
  { label: '1×', value: 1 },
  { label: '1.25×', value: 1.25 },
  { label: '1.5×', value: 1.5 },
  { label: '2×', value: 2 },
  { label: '3×', value: 3 },
  { label: '5×', value: 5 },
];

export const SPEED_BUTTON_PRESETS: readonly { label: string; value: number }[] = [
  { label: '0.25x', value: 0.25 },
  { label: '0.5x', value: 0.5 },
  { label: '0.75x', value: 0.75 },
  { label: '1x', value: 1 },
  { label: '1.5x', value: 1.5 },
  { label: '2x', value: 2 },
  { label: '4x', value: 4 },
  { label: '8x', value: 8 },
];

/** The custom field's accepted range, the engine's own, so a speed typed in is the speed played. */
export const CUSTOM_SPEED_LIMITS = { min: SPEED_MIN, max: SPEED_MAX } as const;

/** The typed custom speed, or null when it is empty, not a number or out of range. */
export function parseCustomSpeed(text: string): number | null {
  if (text.trim() === '') return null;
  const value = Number(text);
  return Number.isFinite(value) && value >= CUSTOM_SPEED_LIMITS.min && value <= CUSTOM_SPEED_LIMITS.max ? value : null;
}

/** 75.5 s as "1:15.50". */
export function formatEffectiveDuration(seconds: number): string {
  const minutes = Math.floor(seconds / 60);
  return `${minutes}:${(seconds - minutes * 60).toFixed(2).padStart(5, '0')}`;
}

const currentClip = (clipId: string): Clip | undefined => useProjectStore.getState().getClip(clipId);

/** The clip's speed record in the engine, seeded from the clip. */
export function loadSpeedRecord(clip: Clip) {
  return getSpeedEngine().loadClip(clip);
}

/** The audio-track clips linked to the clip: same media and stream, start and in point together. */
export function linkedAudioClips(clip: Clip): Clip[] {
  const timeline = useProjectStore.getState().project.timeline;
  return getLinkedAudioClips(clip, timeline)
    .filter(({ track }) => track.type === 'audio')
    .map(({ clip: linked }) => linked);
}

/**
 * Runs a speed edit on the clip (and its linked audio clips, when asked) and writes each result
 * into its clip with the length it now plays for; one published change.
 */
export function editClipSpeed(clipId: string, edit: (engine: SpeedEngine, clip: Clip) => void, withLinkedAudio = false): boolean {
  const clip = currentClip(clipId);
  if (!clip) return false;
  const targets = [clip, ...(withLinkedAudio ? linkedAudioClips(clip) : [])];
  const project = pushedAlong(speedEdited(useProjectStore.getState().project, targets, edit), targets.map((c) => c.id));
  // One undo step for the clip, its linked sound and the clips it pushed along.
  commitClipChanges(project);
  return true;
}

/** The project with the clips after each of `clipIds` on its track pushed along, so that a clip that now plays longer overlaps none. */
function pushedAlong(project: Project, clipIds: readonly string[]): Project {
  let out = project;
  for (const clipId of clipIds) {
    const track = out.timeline.tracks.find((t) => t.clips.some((c) => c.id === clipId));
    if (!track) continue;
    for (const [id, startTime] of overlapFreeStarts(track.clips, clipId)) out = updateClipById(out, id, (c) => ({ ...c, startTime })) ?? out;
  }
  return out;
}

/** The project with the edit run on each target clip, each written back with the length it now plays for. */
function speedEdited(project: Project, targets: readonly Clip[], edit: (engine: SpeedEngine, clip: Clip) => void): Project {
  const engine = getSpeedEngine();
  let out = project;
  for (const target of targets) {
    engine.loadClip(target);
    edit(engine, target);
    const fields = engine.clipFields(target.id);
    const next = updateClipById(out, target.id, (c) => {
      const written: Clip = { ...c, ...fields };
      return { ...written, duration: playbackDuration(written) };
    });
    if (next) out = next;
  }
  return out;
}

/**
 * A Speed Curves edit: runs on the clip, and its linked audio clips (a detached sound included) take
 * the clip's resulting speed, direction, curve, freezes, pitch correction and length, so picture and
 * sound keep one speed record. One published change.
 */
export function editClipSpeedCurves(clipId: string, edit: (engine: SpeedEngine, clip: Clip) => void): boolean {
  const clip = currentClip(clipId);
  if (!clip) return false;
  const linked = linkedAudioClips(clip).map((c) => c.id);
  let project = speedEdited(useProjectStore.getState().project, [clip], edit);
  const edited = findClip(project, clipId) ?? clip;
  for (const id of linked) {
    const next = updateClipById(project, id, (c) => {
      const written: Clip = { ...c, speed: edited.speed ?? 1, reversed: edited.reversed === true, speedKeyframes: [...(edited.speedKeyframes ?? [])], freezeFrames: [...(edited.freezeFrames ?? [])] };
      if (edited.pitchCorrection !== undefined) written.pitchCorrection = edited.pitchCorrection;
      return { ...written, duration: playbackDuration(written) };
    });
    if (next) project = next;
  }
  commitClipChanges(pushedAlong(project, [clipId, ...linked]));
  return true;
}

/**
 * Writes every clip `after` holds otherwise than the store's project as one undo step (a field the
 * edit took away goes as undefined).
 */
function commitClipChanges(after: Project): void {
  const before = useProjectStore.getState().project;
  const changes: { clipId: string; fields: Partial<Clip> }[] = [];
  for (const track of after.timeline.tracks) {
    for (const clip of track.clips) {
      const old = findClip(before, clip.id);
      if (!old || old === clip) continue;
      const fields: Record<string, unknown> = {};
      for (const key of new Set([...Object.keys(old), ...Object.keys(clip)])) {
        const value = (clip as unknown as Record<string, unknown>)[key];
        if ((old as unknown as Record<string, unknown>)[key] !== value) fields[key] = value;
      }
      if (Object.keys(fields).length > 0) changes.push({ clipId: clip.id, fields: fields as Partial<Clip> });
    }
  }
  if (changes.length > 0) useProjectStore.getState().changeClipFields(changes);
}

const findClip = (project: Project, id: string): Clip | undefined => {
  for (const track of project.timeline.tracks) for (const c of track.clips) if (c.id === id) return c;
  return undefined;
};

/** Writes one of the smooth-slow-motion fields of the clip. */
export function setSlowMotion(clipId: string, change: { smoothSlowMo?: boolean; interpolationQuality?: InterpolationQuality }): void {
  useProjectStore.getState().changeClipFields([{ clipId, fields: change }]);
}
