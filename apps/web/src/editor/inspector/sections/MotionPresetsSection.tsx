/** One-click motion presets written as the clip's keyframes, by slot: entry, exit and emphasis. */
import { useEffect, useMemo, useRef, useState } from 'react';
import { ArrowRightLeft, Check, Film, LogIn, LogOut, Zap, type LucideIcon } from 'lucide-react';
import { mergeClassNames, toast } from '@/ui';
import { useProjectStore } from '@/state/project-store';
import { useUIStore } from '@/state/ui-store';
import type { MotionPreset, MotionPresetCategory } from '@/services/presets/motion-presets';
import { animatedClipOf, writeAnimatedKeyframes } from './animated-clip';
import { appliedSlots, getAllMotionPresets, loadUserMotionPresets, MOTION_PRESET_CATEGORIES, presetToKeyframes, slotOf, withoutSlot, type MotionSlot } from './motion-presets-model';

/** Each category tab's icon. */
const CATEGORY_ICONS: Readonly<Record<MotionPresetCategory, LucideIcon>> = { entrance: LogIn, exit: LogOut, emphasis: Zap, transition: ArrowRightLeft };

void loadUserMotionPresets();

/** The hover preview's eleven frames: values interpolated linearly between the preset's keyframes. */
export function buildPresetPreviewFrames(preset: MotionPreset): Keyframe[] {
  return Array.from({ length: 11 }, (_, n) => {
    const offset = n / 10;
    const time = offset * preset.duration;
    const s = { opacity: 1, x: 0, y: 0, sx: 1, sy: 1, r: 0 };
    for (const track of preset.tracks) {
      const keys = track.keyframes;
      const before = [...keys].reverse().find((k) => k.time <= time);
      const after = keys.find((k) => k.time > time);
      let v: number;
      if (!before) v = keys[0]!.value;
      else if (!after) v = before.value;
      else v = before.value + ((after.value - before.value) * (time - before.time)) / (after.time - before.time);
      if (track.property === 'opacity') s.opacity = v;
      else if (track.property === 'position.x') s.x = v * 0.3;
      else if (track.property === 'position.y') s.y = v * 0.3;
      else if (track.property === 'scale' || track.property === 'scale.x') s.sx = v;
      else if (track.property === 'scale.y') s.sy = v;
      else s.r = v;
    }
    return { opacity: s.opacity, transform: `translate(${s.x}px, ${s.y}px) scale(${s.sx}, ${s.sy}) rotate(${s.r}deg)`, offset };
  });
}

function PresetCard({ preset, isApplied, onApply }: { preset: MotionPreset; isApplied: boolean; onApply(): void }) {
  const icon = useRef<HTMLDivElement>(null);
  const [hover, setHover] = useState(false);
  useEffect(() => {
    const element = icon.current;
    if (!hover || !element || typeof element.animate !== 'function') return;
    const animation = element.animate(buildPresetPreviewFrames(preset), { duration: preset.duration * 1000, iterations: Infinity, easing: 'ease-in-out' });
    return () => animation.cancel();
  }, [hover, preset]);
  return (
    <button
      type="button"
      onClick={onApply}
      onPointerEnter={() => setHover(true)}
      onPointerLeave={() => setHover(false)}
      className={mergeClassNames('relative flex flex-col items-center gap-1 rounded border p-1.5', isApplied ? 'border-primary bg-primary/10' : 'border-border')}
      data-testid={`motion-preset-${preset.id}`}
    >
      <div ref={icon} className="h-5 w-5 rounded bg-primary/60" />
      {isApplied && <Check size={10} aria-hidden className="absolute right-1 top-1 text-primary" />}
      {hover && !isApplied && <span className="absolute inset-0 flex items-center justify-center rounded bg-black/50 text-[10px]">Apply</span>}
      <span className="text-[10px]">{preset.name}</span>
      <span className="text-[9px] text-text-muted">{preset.duration}s</span>
    </button>
  );
}

const SLOT_CHIPS: [MotionSlot, string, string][] = [
  ['motion-in-', 'Entry', 'bg-green-500/20 text-green-300'],
  ['motion-out-', 'Exit', 'bg-red-500/20 text-red-300'],
  ['motion-emphasis-', 'Emphasis', 'bg-yellow-500/20 text-yellow-300'],
];

export function MotionPresetsSection({ clipId: given }: { clipId: string }) {
  const clipId = given || useUIStore.getState().getSelectedClipIds()[0] || '';
  const project = useProjectStore((state) => state.project);
  const clip = useMemo(() => (clipId ? animatedClipOf(useProjectStore.getState(), clipId) : undefined), [clipId, project]); // eslint-disable-line react-hooks/exhaustive-deps
  const [category, setCategory] = useState<MotionPresetCategory>('entrance');
  const presets = useMemo(() => getAllMotionPresets(), []);
  if (!clipId) return <p className="text-[11px] text-text-muted">Select a clip to apply motion presets</p>;
  if (!clip || clip.kind === 'text') return <p className="text-[11px] text-text-muted">Clip not found</p>;
  const slots = appliedSlots(clip.keyframes);
  const write = (keyframes: typeof clip.keyframes) => writeAnimatedKeyframes(useProjectStore.getState(), clipId, keyframes);

  const apply = (preset: MotionPreset) => {
    const store = useProjectStore.getState();
    const current = animatedClipOf(store, clipId);
    const settings = store.project.settings;
    const placement = { pixels: current?.kind === 'regular', width: settings.width || 1920, height: settings.height || 1080 };
    // A clip that is gone by now is told, never reported as animated.
    if (!current || !write([...withoutSlot(current.keyframes, slotOf(preset.category)), ...presetToKeyframes(preset, current.duration, current.transform, placement)])) {
      toast.error('Motion Preset Not Applied', 'The clip is no longer on the timeline.');
      return;
    }
    toast.success('Motion Preset Applied', `${preset.name} added to clip`);
  };
  const remove = (slot: MotionSlot) => {
    if (write(withoutSlot(clip.keyframes, slot))) toast.info('Preset Removed');
  };
  const shown = presets.filter((p) => p.category === category);

  return (
    <div className="flex flex-col gap-2 text-[11px]" data-testid="motion-presets-section">
      {slots.size > 0 && (
        <div className="rounded border border-border p-1.5">
          <div className="mb-1 text-[10px] text-text-secondary">Applied Animations</div>
          <div className="flex gap-1">
            {SLOT_CHIPS.filter(([slot]) => slots.has(slot)).map(([slot, label, look]) => (
              <button key={slot} type="button" onClick={() => remove(slot)} className={mergeClassNames('rounded px-1.5 py-0.5 text-[10px]', look)}>
                {label} ×
              </button>
            ))}
          </div>
        </div>
      )}
      <div className="flex gap-1">
        {MOTION_PRESET_CATEGORIES.map((c) => (
          <button key={c.id} type="button" aria-pressed={category === c.id} onClick={() => setCategory(c.id)} className={mergeClassNames('relative flex-1 rounded border px-1 py-0.5', category === c.id ? 'border-primary bg-primary/10' : 'border-border')}>
            <span className="flex items-center justify-center gap-0.5">
              {(() => {
                const Icon = CATEGORY_ICONS[c.id];
                return <Icon size={10} aria-hidden data-testid={`motion-category-icon-${c.id}`} />;
              })()}
              {c.label}
            </span>
            {slots.has(slotOf(c.id)) && <span className="absolute right-0.5 top-0.5 h-1.5 w-1.5 rounded-full bg-green-500" aria-hidden />}
          </button>
        ))}
      </div>
      <div className="grid max-h-64 grid-cols-3 gap-1 overflow-y-auto">
        {shown.map((preset) => (
          <PresetCard key={preset.id} preset={preset} isApplied={slots.has(slotOf(preset.category))} onApply={() => apply(preset)} />
        ))}
      </div>
      <p className="flex items-center gap-1 text-[10px] text-text-muted">
        <Film size={10} aria-hidden />
        {shown.length} presets in {category}
      </p>
    </div>
  );
}

type Keyframe = { opacity: number; transform: string; offset: number };
