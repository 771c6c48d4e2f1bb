/** One-click colour grades: a preset replaces the selected clip's video effects with its own stack. */
import { CONTROL_STEPS } from '../control-steps';
import { useState } from 'react';
import { Camera, Check, Film, Moon, Palette, Sparkles, type LucideIcon } from 'lucide-react';
import { fractionAmountsAsPercent, getDefaultEffectParams } from '@/project/effect-defaults';
import { Button, mergeClassNames, toast } from '@/ui';
import { useProjectStore } from '@/state/project-store';
import { useUIStore } from '@/state/ui-store';
import { FILTER_CATEGORIES, FILTER_PRESETS, getPresetsByCategory, type FilterPreset } from '@/services/presets';

/** Removes every video effect of the clip, then adds the preset's effects in its order. */
export function applyFilterPreset(clipId: string, preset: FilterPreset): void {
  const store = useProjectStore.getState();
  for (const effect of store.getVideoEffects(clipId)) store.removeVideoEffect(clipId, effect.id);
  for (const effect of preset.effects) useProjectStore.getState().addVideoEffect(clipId, effect.type, fractionAmountsAsPercent(effect.type, effect.params));
}

/** The icon each category's id names. */
const CATEGORY_ICONS: Readonly<Record<string, LucideIcon>> = { film: Film, camera: Camera, moon: Moon, palette: Palette, sparkles: Sparkles };

/**
 * A preset's parameter at an intensity (0 … 1): numbers lie between the effect's default and the
 * preset's value, in proportion; other values are the preset's.
 */
export function scaledPresetParams(type: string, params: Readonly<Record<string, number | string | boolean>>, intensity: number): Record<string, number | string | boolean> {
  const defaults = getDefaultEffectParams(type);
  const k = Math.min(1, Math.max(0, intensity));
  return Object.fromEntries(
    Object.entries(params).map(([key, value]) => {
      const base = defaults[key];
      return [key, typeof value === 'number' && typeof base === 'number' ? base + (value - base) * k : value];
    }),
  );
}

/**
 * Sets the applied preset's strength: each of the clip's effects the preset added (matched in its
 * order by type) gets its parameters at that intensity.
 */
export function setFilterPresetIntensity(clipId: string, preset: FilterPreset, intensity: number): void {
  const store = useProjectStore.getState();
  const effects = store.getVideoEffects(clipId);
  preset.effects.forEach((entry, index) => {
    const effect = effects[index];
    if (effect && effect.type === entry.type) store.updateVideoEffect(clipId, effect.id, scaledPresetParams(entry.type, fractionAmountsAsPercent(entry.type, entry.params), intensity));
  });
}

export function clearVideoEffects(clipId: string): void {
  const store = useProjectStore.getState();
  for (const effect of store.getVideoEffects(clipId)) store.removeVideoEffect(clipId, effect.id);
}

export function FilterPresetsPanel({ clipId }: { clipId?: string }) {
  const selected = useUIStore((state) => state.getSelectedClipIds()[0]);
  const target = clipId ?? selected;
  const [category, setCategory] = useState('cinematic');
  const [applied, setApplied] = useState<string | null>(null);
  const [hovered, setHovered] = useState<string | null>(null);
  const [intensity, setIntensity] = useState(100);
  // The preset stays shown as applied while the clip holds its effects (an undo, or an edit elsewhere, takes it away).
  const effectTypes = useProjectStore((state) => (target ? state.getVideoEffects(target).map((effect) => effect.type).join(' ') : ''));
  const appliedPreset = FILTER_PRESETS.find((entry) => entry.id === applied && entry.effects.map((effect) => effect.type).join(' ') === effectTypes);

  if (!target) {
    return (
      <div className="flex flex-col items-center gap-2 p-6 text-xs text-text-muted">
        <Palette size={20} aria-hidden /> Select a video clip to apply filters
      </div>
    );
  }
  return (
    // Applying a preset (its effects removed and added) and a drag of its Intensity are each one undo step.
    <div className="space-y-2 p-3 text-xs" data-testid="filter-presets-panel" {...CONTROL_STEPS}>
      <div>
        <h3 className="text-sm font-semibold">Filter Presets</h3>
        <p className="text-[11px] text-text-muted">One-click color grades</p>
      </div>
      <div className="flex gap-1 overflow-x-auto pb-1">
        {FILTER_CATEGORIES.map((entry) => (
          <button
            key={entry.id}
            type="button"
            aria-pressed={category === entry.id}
            onClick={() => setCategory(entry.id)}
            className={mergeClassNames('flex shrink-0 items-center gap-1 rounded border px-2 py-0.5', category === entry.id ? 'border-primary bg-primary/20' : 'border-border')}
          >
            {(() => {
              const Icon = CATEGORY_ICONS[entry.icon] ?? Palette;
              return <Icon size={11} aria-hidden data-testid={`filter-category-icon-${entry.icon}`} />;
            })()}
            {entry.name}
          </button>
        ))}
      </div>
      <div className="grid grid-cols-2 gap-1">
        {getPresetsByCategory(category).map((preset) => (
          <button
            key={preset.id}
            type="button"
            className="relative rounded border border-border p-2 text-left hover:bg-background-tertiary"
            onMouseEnter={() => setHovered(preset.id)}
            onMouseLeave={() => setHovered(null)}
            onClick={() => {
              applyFilterPreset(target, preset);
              setApplied(preset.id);
              setIntensity(100);
              toast.success('Filter Applied', `${preset.name} preset applied`);
            }}
          >
            <span className="flex items-center gap-1 font-medium">
              {preset.name} {appliedPreset?.id === preset.id && <Check size={11} aria-hidden />}
            </span>
            <span className="block text-[10px] text-text-muted">{preset.description}</span>
            <span className="mt-1 flex flex-wrap gap-0.5">
              {preset.effects.slice(0, 3).map((effect, index) => (
                <span key={index} className="rounded bg-background-tertiary px-1 text-[9px]">
                  {effect.type}
                </span>
              ))}
              {preset.effects.length > 3 && <span className="text-[9px]">+{preset.effects.length - 3}</span>}
            </span>
            {hovered === preset.id && appliedPreset?.id !== preset.id && <span className="absolute inset-0 flex items-center justify-center rounded bg-black/50 text-[11px]">Click to Apply</span>}
          </button>
        ))}
      </div>
      {appliedPreset && (
        <div className="space-y-1 rounded border border-border p-2">
          {appliedPreset && (
            <label className="block space-y-1">
              <span className="flex justify-between">
                <span>Intensity</span>
                <span data-testid="filter-intensity-value">{`${intensity}%`}</span>
              </span>
              <input
                type="range"
                aria-label="Intensity"
                min={0}
                max={100}
                step={1}
                value={intensity}
                className="w-full"
                onChange={(event) => {
                  const next = Number(event.target.value);
                  setIntensity(next);
                  setFilterPresetIntensity(target, appliedPreset, next / 100);
                }}
              />
            </label>
          )}
          <Button
            size="sm"
            variant="outline"
            className="w-full"
            onClick={() => {
              clearVideoEffects(target);
              setApplied(null);
              toast.info('Effects Cleared');
            }}
          >
            Remove All Effects
          </Button>
        </div>
      )}
      <p className="text-center text-[10px] text-text-muted">
        {FILTER_PRESETS.length} presets across {FILTER_CATEGORIES.length} categories
      </p>
    </div>
  );
}
