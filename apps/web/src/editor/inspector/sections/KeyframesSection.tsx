/** Animates one property of the selected clip at a time: add keyframes at the playhead, edit, re-ease, delete. */
import { useMemo, useState } from 'react';
import { Diamond, Plus, Trash2 } from 'lucide-react';
import { useProjectStore } from '@/state/project-store';
import { useTimelineViewStore } from '@/state/timeline-view-store';
import { keyframeEngine } from '@/engines/animation/keyframe-engine';
import type { Keyframe } from '@/project/types';
import { animatedClipOf, writeAnimatedKeyframes } from './animated-clip';
import { EasingPicker, PropertyPicker } from './keyframe-pickers';

export { formatEasingLabel } from './keyframe-pickers';

export interface AnimatableProperty {
  id: string;
  label: string;
  category: 'Transform' | 'Effects' | 'Audio';
  defaultValue: number;
  min: number;
  max: number;
  step?: number;
}

export const ANIMATABLE_PROPERTIES: readonly AnimatableProperty[] = [
  { id: 'position.x', label: 'Position X', category: 'Transform', defaultValue: 0, min: -2000, max: 2000 },
  { id: 'position.y', label: 'Position Y', category: 'Transform', defaultValue: 0, min: -2000, max: 2000 },
  { id: 'scale.x', label: 'Scale X', category: 'Transform', defaultValue: 1, min: 0, max: 10, step: 0.01 },
  { id: 'scale.y', label: 'Scale Y', category: 'Transform', defaultValue: 1, min: 0, max: 10, step: 0.01 },
  { id: 'rotation', label: 'Rotation', category: 'Transform', defaultValue: 0, min: -360, max: 360 },
  { id: 'opacity', label: 'Opacity', category: 'Transform', defaultValue: 1, min: 0, max: 1, step: 0.01 },
  { id: 'effect.brightness', label: 'Brightness', category: 'Effects', defaultValue: 0, min: -100, max: 100 },
  { id: 'effect.contrast', label: 'Contrast', category: 'Effects', defaultValue: 1, min: 0, max: 2, step: 0.01 },
  { id: 'effect.saturation', label: 'Saturation', category: 'Effects', defaultValue: 1, min: 0, max: 2, step: 0.01 },
  { id: 'effect.blur', label: 'Blur', category: 'Effects', defaultValue: 0, min: 0, max: 100 },
  { id: 'volume', label: 'Volume', category: 'Audio', defaultValue: 1, min: 0, max: 2, step: 0.01 },
  { id: 'pan', label: 'Pan', category: 'Audio', defaultValue: 0, min: -1, max: 1, step: 0.01 },
];

/** The value a new keyframe of the property gets at a clip-local time: the default first, then the interpolated value. */
export function valueAtPlayhead(keyframes: readonly Keyframe[], property: string, localTime: number): unknown {
  const own = keyframeEngine.getKeyframesForProperty(keyframes, property);
  const fallback = ANIMATABLE_PROPERTIES.find((p) => p.id === property)?.defaultValue ?? 0;
  return own.length === 0 ? fallback : keyframeEngine.getValueAtTime(own, localTime).value;
}

export function KeyframesSection({ clipId }: { clipId: string }) {
  const modifiedAt = useProjectStore((state) => state.project.modifiedAt);
  const playhead = useTimelineViewStore((state) => state.playheadPosition);
  const clip = useMemo(() => animatedClipOf(useProjectStore.getState(), clipId), [clipId, modifiedAt]); // eslint-disable-line react-hooks/exhaustive-deps
  const [property, setProperty] = useState<string | null>(null);
  if (!clip) return <p className="text-[11px] text-text-muted">No clip selected</p>;

  const keyframes = clip.keyframes;
  const animated = new Set(keyframes.map((k) => k.property));
  const own = property ? keyframeEngine.getKeyframesForProperty(keyframes, property) : [];
  const local = playhead - clip.startTime;
  const value = property ? valueAtPlayhead(keyframes, property, local) : 0;
  const exists = own.some((k) => Math.abs(k.time - local) <= 0.01);
  const record = ANIMATABLE_PROPERTIES.find((p) => p.id === property);
  const write = (list: Keyframe[]) => writeAnimatedKeyframes(useProjectStore.getState(), clipId, list);

  return (
    <div className="flex flex-col gap-2 text-[11px]" data-testid="keyframes-section">
      <div className="flex flex-col gap-1">
        <span className="text-[10px] text-text-secondary">Animate Property</span>
        <PropertyPicker properties={ANIMATABLE_PROPERTIES} chosen={property} animated={animated} onChoose={setProperty} />
      </div>
      {property ? (
        <>
          <div className="flex justify-between">
            <span>Value at {playhead.toFixed(2)}s</span>
            <span>{typeof value === 'number' ? value.toFixed(2) : String(value)}</span>
          </div>
          <button
            type="button"
            disabled={exists}
            onClick={() => write([...keyframes, keyframeEngine.addKeyframe(clipId, property, local, value, 'linear')])}
            className="flex items-center justify-center gap-1 rounded bg-primary px-2 py-1 text-white disabled:opacity-50"
          >
            {exists ? <Diamond size={12} aria-hidden /> : <Plus size={12} aria-hidden />}
            {exists ? `Keyframe exists at ${playhead.toFixed(2)}s` : `Add Keyframe at ${playhead.toFixed(2)}s`}
          </button>
          {own.length > 0 ? (
            <div>
              <div className="mb-1 text-[10px] text-text-secondary">Keyframes ({own.length})</div>
              <div className="flex max-h-48 flex-col gap-1 overflow-y-auto">
                {own.map((k) => (
                  <div key={k.id} className="flex items-center gap-1" data-testid="keyframe-row">
                    <Diamond size={10} aria-hidden className="fill-current text-primary" />
                    <span>{k.time.toFixed(2)}s</span>
                    <span aria-hidden>•</span>
                    <input
                      type="number"
                      aria-label="Keyframe value"
                      value={typeof k.value === 'number' ? k.value : 0}
                      min={record?.min}
                      max={record?.max}
                      step={record?.step ?? 1}
                      onChange={(e) => write(keyframeEngine.updateKeyframe(keyframes, k.id, { value: Number(e.target.value) || 0 }))}
                      className="w-16 rounded border border-border bg-background-tertiary px-1"
                    />
                    <EasingPicker easing={k.easing} onChange={(easing) => write(keyframeEngine.updateKeyframe(keyframes, k.id, { easing }))} />
                    <button type="button" title="Delete keyframe" onClick={() => write(keyframeEngine.removeKeyframe(keyframes, k.id))} className="rounded p-0.5 hover:bg-white/10">
                      <Trash2 size={12} aria-hidden />
                    </button>
                  </div>
                ))}
              </div>
            </div>
          ) : (
            <p className="text-text-muted">No keyframes for this property. Add one to start animating.</p>
          )}
        </>
      ) : (
        <p className="flex items-center gap-1 text-text-muted">
          <Diamond size={12} aria-hidden />
          Select a property to animate
        </p>
      )}
    </div>
  );
}
