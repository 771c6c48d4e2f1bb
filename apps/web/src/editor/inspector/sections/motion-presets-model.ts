/** Motion presets turned into a clip's keyframes, by slot (entry, exit, emphasis). */
import type { Keyframe, Transform } from '@/project/types';
import { MOTION_PRESETS, type MotionPreset, type MotionPresetCategory } from '@/services/presets/motion-presets';
import { createDefaultTransform } from '@/project/factory';

export type MotionSlot = 'motion-in-' | 'motion-out-' | 'motion-emphasis-';

export const MOTION_PRESET_CATEGORIES: readonly { id: MotionPresetCategory; label: string }[] = [
  { id: 'entrance', label: 'In' },
  { id: 'exit', label: 'Out' },
  { id: 'emphasis', label: 'Emphasis' },
  { id: 'transition', label: 'Transition' },
];

const USER_DB = 'vexmoor-motion-presets';
let userPresets: MotionPreset[] = [];

/** Reads the user presets of the browser database once; any failure leaves the built-ins alone. */
export async function loadUserMotionPresets(): Promise<void> {
  try {
    if (typeof indexedDB === 'undefined') return;
    userPresets = await new Promise<MotionPreset[]>((resolve) => {
      const open = indexedDB.open(USER_DB, 1);
      open.onupgradeneeded = () => open.result.createObjectStore('userPresets', { keyPath: 'id' });
      open.onerror = () => resolve([]);
      open.onsuccess = () => {
        try {
          const read = open.result.transaction('userPresets', 'readonly').objectStore('userPresets').getAll();
          read.onsuccess = () => resolve((read.result as MotionPreset[]) ?? []);
          read.onerror = () => resolve([]);
        } catch {
          resolve([]);
        } finally {
          open.result.close();
        }
      };
    });
  } catch {
    userPresets = [];
  }
}

export function getAllMotionPresets(): MotionPreset[] {
  return [...MOTION_PRESETS, ...userPresets];
}

export function slotOf(category: MotionPresetCategory): MotionSlot {
  return category === 'entrance' ? 'motion-in-' : category === 'exit' ? 'motion-out-' : 'motion-emphasis-';
}

export function mapPresetEasing(name: string | undefined): string {
  switch (name ?? 'ease-out') {
    case 'linear':
      return 'linear';
    case 'ease-in':
    case 'ease-in-cubic':
    case 'ease-in-back':
      return 'ease-in';
    case 'ease-out':
    case 'ease-out-cubic':
    case 'ease-out-back':
      return 'ease-out';
    default:
      return 'ease-in-out';
  }
}

export interface PresetPlacement {
  /** Whether the clip places itself in frame pixels (timeline media) or fractions of the frame (graphics). */
  pixels: boolean;
  width: number;
  height: number;
}

/**
 * One application's keyframes. A relative position of an entrance or exit preset only gives the
 * direction: the clip travels from or to just beyond the frame (frame size + 100 px; 1.1 frames for
 * graphics). An emphasis or transition preset's relative positions are sizes in pixels (a shake of
 * ±10 px), as fractions of the frame for graphics.
 */
export function presetToKeyframes(preset: MotionPreset, clipDuration: number, transform: Transform | undefined, placement: PresetPlacement, id: () => string = () => crypto.randomUUID().slice(0, 4)): Keyframe[] {
  const T = transform ?? createDefaultTransform();
  const D = clipDuration;
  const c = preset.duration;
  const stem = slotOf(preset.category).slice(0, -1);
  const u = preset.category === 'exit' ? D - c : preset.category === 'emphasis' ? (D - c) / 2 : 0;
  const travels = preset.category === 'entrance' || preset.category === 'exit';
  const out: Keyframe[] = [];
  for (const track of preset.tracks) {
    track.keyframes.forEach((k, i) => {
      let value = k.value;
      if (track.relative && (track.property === 'position.x' || track.property === 'position.y')) {
        const x = track.property === 'position.x';
        const own = x ? T.position.x : T.position.y;
        const frame = x ? placement.width : placement.height;
        if (k.value === 0) value = own;
        else if (travels) value = own + Math.sign(k.value) * (placement.pixels ? frame + 100 : 1.1);
        else value = own + (placement.pixels ? k.value : k.value / frame);
      } else if (track.relative && track.property === 'rotation') {
        value = T.rotation + k.value;
      } else if (!track.relative && k.value === 1) {
        if (track.property === 'opacity') value = T.opacity;
        else if (track.property === 'scale.x' || track.property === 'scale') value = T.scale.x;
        else if (track.property === 'scale.y') value = T.scale.y;
      }
      out.push({ id: `${stem}-${track.property}-${i}-${id()}`, time: Math.min(D, u + k.time), property: track.property, value, easing: mapPresetEasing(k.easing) });
    });
  }
  return out;
}

export function appliedSlots(keyframes: readonly Keyframe[]): Set<MotionSlot> {
  const slots = new Set<MotionSlot>();
  for (const k of keyframes) for (const slot of ['motion-in-', 'motion-out-', 'motion-emphasis-'] as const) if (k.id.startsWith(slot)) slots.add(slot);
  return slots;
}

export function withoutSlot(keyframes: readonly Keyframe[], slot: MotionSlot): Keyframe[] {
  return keyframes.filter((k) => !k.id.startsWith(slot));
}
