/**
 * What the speed sections write. A clip's speed data lives in the clip (speed, direction, curve,
 * freezes, pitch correction); an edit seeds the speed engine from the clip, changes the record and
 * writes it back with the length it gives on the timeline, so the preview, the export, the
 * waveforms and the saved project all read one thing.
 */
import type { Clip, InterpolationQuality } from '@/project/types';
import { playbackDuration } from '@/project/speed';
import { getSpeedEngine, type SpeedEngine } from '@/engines/speed/speed-engine';
import { getLinkedAudioClips } from '@/engines/audio/clip-audio';
import { useProjectStore } from '@/state/project-store';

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

/** The custom field's accepted range; the engine then holds the speed to 0.1 … 20. */
export const CUSTOM_SPEED_LIMITS = { min: 0.1, max: 100 } as const;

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
  const engine = getSpeedEngine();
  const changes = targets.map((target) => {
    engine.loadClip(target);
    edit(engine, target);
    const written: Clip = { ...target, ...engine.clipFields(target.id) };
    return { clipId: target.id, fields: { ...engine.clipFields(target.id), duration: playbackDuration(written) } };
  });
  // One undo step for the clip and its linked sound.
  useProjectStore.getState().changeClipFields(changes);
  return true;
}

/** Writes one of the smooth-slow-motion fields of the clip. */
export function setSlowMotion(clipId: string, change: { smoothSlowMo?: boolean; interpolationQuality?: InterpolationQuality }): void {
  useProjectStore.getState().changeClipFields([{ clipId, fields: change }]);
}
