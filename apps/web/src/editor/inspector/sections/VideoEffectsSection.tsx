/** The inspector's list of a clip's video effects: tune, switch off, remove and add. */
import { useState } from 'react';
import { ChevronDown, ChevronRight, Eye, EyeOff, GripVertical, Plus, Trash2 } from 'lucide-react';
import { DropdownMenu, DropdownMenuContent, DropdownMenuItem, DropdownMenuLabel, DropdownMenuTrigger, LabeledSlider, mergeClassNames } from '@/ui';
import { useProjectStore } from '@/state/project-store';
import type { Effect } from '@/project/types';
import { effectControls, effectDisplayName, shownValue, VIDEO_EFFECT_CATALOGUE, VIDEO_EFFECT_CATEGORIES, writtenParams } from './video-effects-model';

export interface EffectCardProps {
  effect: Effect;
  onUpdate(effectId: string, params: Record<string, unknown>): void;
  onToggle(effectId: string, enabled: boolean): void;
  onRemove(effectId: string): void;
}

export function EffectCard({ effect, onUpdate, onToggle, onRemove }: EffectCardProps) {
  const [expanded, setExpanded] = useState(true);
  const controls = effectControls(effect.type);
  const name = effectDisplayName(effect.type);
  return (
    <div
      className={mergeClassNames('rounded border bg-background-tertiary', effect.enabled ? 'border-border' : 'border-border/40 opacity-60')}
      data-testid={`effect-${effect.type}`}
    >
      <div className="flex items-center gap-1 px-1.5 py-1">
        <GripVertical size={12} aria-hidden className="text-text-muted" />
        <button type="button" className="flex min-w-0 flex-1 items-center gap-1 text-left text-[11px] font-medium" onClick={() => setExpanded(!expanded)} aria-expanded={expanded}>
          {expanded ? <ChevronDown size={12} aria-hidden /> : <ChevronRight size={12} aria-hidden />}
          <span className="truncate">{name}</span>
        </button>
        <button type="button" title={effect.enabled ? 'Disable effect' : 'Enable effect'} onClick={() => onToggle(effect.id, !effect.enabled)} className="rounded p-0.5 hover:bg-white/10">
          {effect.enabled ? <Eye size={12} aria-hidden /> : <EyeOff size={12} aria-hidden />}
        </button>
        <button type="button" title="Remove effect" onClick={() => onRemove(effect.id)} className="rounded p-0.5 hover:bg-white/10">
          <Trash2 size={12} aria-hidden />
        </button>
      </div>
      {expanded && controls.length > 0 && <EffectSliders effect={effect} onUpdate={onUpdate} className="px-2 pb-2" />}
    </div>
  );
}

/** The effect's parameter sliders (none for an effect without tunable parameters). */
export function EffectSliders({ effect, onUpdate, className }: Pick<EffectCardProps, 'effect' | 'onUpdate'> & { className?: string }) {
  const controls = effectControls(effect.type);
  if (controls.length === 0) return null;
  return (
    <div className={mergeClassNames('flex flex-col gap-2', className)}>
      {controls.map((control) => (
        <LabeledSlider
          key={control.param}
          label={control.label}
          min={control.min}
          max={control.max}
          step={control.step}
          unit={control.unit}
          value={shownValue(control, effect.params)}
          onChange={(shown) => onUpdate(effect.id, writtenParams(control, shown))}
        />
      ))}
    </div>
  );
}

export function AddEffectMenu({ onSelect }: { onSelect(type: string): void }) {
  return (
    <DropdownMenu>
      <DropdownMenuTrigger asChild>
        <button type="button" className="flex w-full items-center justify-center gap-1 rounded border border-dashed border-border py-1 text-[11px] hover:border-primary">
          <Plus size={12} aria-hidden /> Add Effect
        </button>
      </DropdownMenuTrigger>
      <DropdownMenuContent align="start" className="max-h-64 w-48 overflow-y-auto">
        {VIDEO_EFFECT_CATEGORIES.map((category) => (
          <div key={category}>
            <DropdownMenuLabel className="text-[10px] uppercase text-text-muted">{category}</DropdownMenuLabel>
            {VIDEO_EFFECT_CATALOGUE.filter((entry) => entry.category === category).map((entry) => (
              <DropdownMenuItem key={entry.type} onSelect={() => onSelect(entry.type)}>
                {entry.label}
              </DropdownMenuItem>
            ))}
          </div>
        ))}
      </DropdownMenuContent>
    </DropdownMenu>
  );
}

export function VideoEffectsSection({ clipId }: { clipId: string }) {
  useProjectStore((state) => state.project.modifiedAt);
  const store = useProjectStore.getState();
  const effects = store.getVideoEffects(clipId);
  return (
    <div className="flex flex-col gap-2" data-testid="video-effects-section">
      {effects.length === 0 ? (
        <p className="text-[11px] text-text-muted">No effects applied</p>
      ) : (
        effects.map((effect) => (
          <EffectCard
            key={effect.id}
            effect={effect}
            onUpdate={(id, params) => useProjectStore.getState().updateVideoEffect(clipId, id, params)}
            onToggle={(id, enabled) => useProjectStore.getState().toggleVideoEffect(clipId, id, enabled)}
            onRemove={(id) => useProjectStore.getState().removeVideoEffect(clipId, id)}
          />
        ))
      )}
      <AddEffectMenu onSelect={(type) => useProjectStore.getState().addVideoEffect(clipId, type)} />
    </div>
  );
}
