/** The clip's looping attention effect: type, speed, intensity, loop, timing window and focus point. */
import { useMemo } from 'react';
import { LabeledSlider, mergeClassNames, Switch } from '@/ui';
import { useProjectStore } from '@/state/project-store';
import type { EmphasisAnimation } from '@/project/types';
import type { InspectorLookups } from '../inspector-model';

export const EMPHASIS_ANIMATION_GROUPS: readonly { group: string; items: readonly [type: string, label: string, description: string][] }[] = [
  {
    group: 'Attention',
    items: [
      ['pulse', 'Pulse', 'Gentle scale breathing effect'],
      ['heartbeat', 'Heartbeat', 'Double-beat pulse like a heart'],
      ['flash', 'Flash', 'Opacity pulsing effect'],
      ['glow', 'Glow', 'Scale and opacity pulse'],
      ['breathe', 'Breathe', 'Slow, calming scale effect'],
    ],
  },
  {
    group: 'Movement',
    items: [
      ['shake', 'Shake', 'Quick side-to-side shake'],
      ['bounce', 'Bounce', 'Bouncing up and down'],
      ['float', 'Float', 'Gentle floating motion'],
      ['vibrate', 'Vibrate', 'Random small movements'],
      ['wave', 'Wave', 'Wave-like motion'],
    ],
  },
  {
    group: 'Rotation',
    items: [
      ['spin', 'Spin', 'Continuous rotation'],
      ['swing', 'Swing', 'Pendulum-like rotation'],
      ['wobble', 'Wobble', 'Wobbling with rotation'],
      ['tilt', 'Tilt', 'Slow tilting motion'],
      ['tada', 'Tada', 'Attention-grabbing wiggle'],
    ],
  },
  {
    group: 'Distortion',
    items: [
      ['jello', 'Jello', 'Jelly-like squish effect'],
      ['rubber-band', 'Rubber Band', 'Stretchy rubber effect'],
      ['flicker', 'Flicker', 'Random visibility flicker'],
    ],
  },
  {
    group: 'Zoom & Pan',
    items: [
      ['zoom-pulse', 'Zoom Pulse', 'Scale in and out'],
      ['focus-zoom', 'Focus Zoom', 'Zoom to point and back'],
      ['ken-burns', 'Ken Burns', 'Slow zoom with pan'],
      ['pan-left', 'Pan Left', 'Slow pan to the left'],
      ['pan-right', 'Pan Right', 'Slow pan to the right'],
      ['pan-up', 'Pan Up', 'Slow pan upward'],
      ['pan-down', 'Pan Down', 'Slow pan downward'],
    ],
  },
];

export const DEFAULT_EMPHASIS_ANIMATION = Object.freeze({ type: 'none', speed: 1, intensity: 1, loop: true });

/** "1:05.0" from 65 s, "2.5s" from 2.5 s. */
export function formatTimingLabel(seconds: number): string {
  const m = Math.floor(seconds / 60);
  const s = (seconds % 60).toFixed(1);
  return m > 0 ? `${m}:${s.padStart(4, '0')}` : `${s}s`;
}

/** The record after choosing a type from the catalogue. */
export function emphasisForType(current: Partial<EmphasisAnimation>, type: string): Partial<EmphasisAnimation> {
  if (type === 'focus-zoom') return { ...current, type, focusPoint: { x: 0.5, y: 0.5 }, zoomScale: 1.5, holdDuration: 0.3, loop: false };
  if (type === 'ken-burns') return { ...current, type, loop: false };
  return { ...current, type };
}

function emphasisOf(lookups: InspectorLookups, id: string): { record: Partial<EmphasisAnimation>; duration: number } {
  const clip = lookups.getClip(id) ?? lookups.getTextClip(id) ?? lookups.getShapeClip(id) ?? lookups.getSVGClip(id) ?? lookups.getStickerClip(id);
  return { record: clip?.emphasisAnimation ?? { ...DEFAULT_EMPHASIS_ANIMATION }, duration: clip?.duration ?? 5 };
}

const GRID: [string, number, number][] = [
  ['TL', 0, 0],
  ['TC', 0.5, 0],
  ['TR', 1, 0],
  ['ML', 0, 0.5],
  ['C', 0.5, 0.5],
  ['MR', 1, 0.5],
  ['BL', 0, 1],
  ['BC', 0.5, 1],
  ['BR', 1, 1],
];

export function EmphasisAnimationSection({ clipId }: { clipId: string }) {
  const project = useProjectStore((state) => state.project);
  const { record, duration } = useMemo(() => emphasisOf(useProjectStore.getState(), clipId), [clipId, project]); // eslint-disable-line react-hooks/exhaustive-deps
  const write = (next: Partial<EmphasisAnimation>) => useProjectStore.getState().updateClipEmphasisAnimation(clipId, next as EmphasisAnimation);
  const merge = (fields: Partial<EmphasisAnimation>) => write({ ...record, ...fields });
  const withoutDuration = (fields: Partial<EmphasisAnimation>) => {
    const next: Partial<EmphasisAnimation> = { ...record, ...fields };
    delete next.animationDuration;
    write(next);
  };
  const type = record.type ?? 'none';
  const start = typeof record.startTime === 'number' ? record.startTime : 0;
  const length = typeof record.animationDuration === 'number' && record.animationDuration > 0 ? record.animationDuration : undefined;
  const focus = (record.focusPoint as { x: number; y: number } | undefined) ?? undefined;
  const description = EMPHASIS_ANIMATION_GROUPS.flatMap((g) => g.items).find(([t]) => t === type)?.[2];

  return (
    <div className="flex flex-col gap-2 text-[11px]" data-testid="emphasis-animation-section">
      <div className="flex gap-1">
        <button type="button" aria-pressed={type === 'none'} onClick={() => merge({ type: 'none' })} className={mergeClassNames('flex-1 rounded border px-1 py-0.5', type === 'none' ? 'border-primary bg-primary/10' : 'border-border')}>
          None
        </button>
        <button type="button" onClick={() => merge({ ...DEFAULT_EMPHASIS_ANIMATION })} className="flex-1 rounded border border-border px-1 py-0.5">
          Reset
        </button>
      </div>
      {EMPHASIS_ANIMATION_GROUPS.map(({ group, items }) => (
        <div key={group}>
          <div className="mb-1 text-[10px] font-semibold text-text-secondary">{group}</div>
          <div className="grid grid-cols-2 gap-1">
            {items.map(([t, label]) => (
              <button key={t} type="button" aria-pressed={type === t} onClick={() => write(emphasisForType(record, t))} className={mergeClassNames('rounded border px-1 py-0.5', type === t ? 'border-primary bg-primary/10' : 'border-border')}>
                {label}
              </button>
            ))}
          </div>
        </div>
      ))}
      {type !== 'none' && (
        <>
          {description && <p className="text-[10px] text-text-muted">{description}</p>}
          <LabeledSlider label="Speed" unit="x" min={0.1} max={3} step={0.1} value={record.speed ?? 1} onChange={(v) => merge({ speed: v })} />
          {/* Shown and typed in per cent, stored as a factor: 150 is 1.5. */}
          <LabeledSlider label="Intensity" unit="%" min={10} max={200} step={10} value={Math.round((record.intensity ?? 1) * 100)} onChange={(v) => merge({ intensity: v / 100 })} />
          <label className="flex items-center justify-between">
            Loop Animation
            <Switch checked={record.loop !== false} onCheckedChange={() => merge({ loop: !(record.loop !== false) })} />
          </label>
          <div className="rounded border border-border p-1.5">
            <div className="mb-1 text-[10px]">Timing · Clip: {formatTimingLabel(duration)}</div>
            <LabeledSlider label={`Start Time ${formatTimingLabel(start)}`} min={0} max={duration} step={0.1} value={start} onChange={(v) => merge({ startTime: v })} />
            <LabeledSlider
              label={`Duration ${length ? formatTimingLabel(length) : 'Full clip'}`}
              min={0}
              max={Math.max(0, duration - start)}
              step={0.1}
              value={length ?? 0}
              onChange={(v) => (v > 0 ? merge({ animationDuration: v }) : withoutDuration({}))}
            />
            <div className="flex justify-between text-[10px] text-text-muted">
              <span>0s</span>
              <button type="button" onClick={() => withoutDuration({ startTime: 0 })} className="text-primary">
                Reset to full clip
              </button>
              <span>{formatTimingLabel(Math.max(0, duration - start))}</span>
            </div>
          </div>
          {type === 'focus-zoom' && (
            <div className="flex flex-col gap-2 rounded border border-border p-1.5">
              <div className="text-[10px] font-semibold">Focus Zoom Settings</div>
              <LabeledSlider label="Zoom Scale" unit="x" min={1.1} max={3} step={0.1} value={Number(record.zoomScale ?? 1.5)} onChange={(v) => merge({ zoomScale: v })} />
              <LabeledSlider label="Hold Duration" unit="%" min={0} max={100} step={5} value={Math.round(Number(record.holdDuration || 0.3) * 100)} onChange={(v) => merge({ holdDuration: v / 100 })} />
              <div className="text-[10px]">Focus Point</div>
              <LabeledSlider label="X Position" min={0} max={1} step={0.05} value={focus?.x ?? 0.5} onChange={(v) => merge({ focusPoint: { x: v, y: focus?.y ?? 0.5 } })} />
              <LabeledSlider label="Y Position" min={0} max={1} step={0.05} value={focus?.y ?? 0.5} onChange={(v) => merge({ focusPoint: { x: focus?.x ?? 0.5, y: v } })} />
              <div className="grid grid-cols-3 gap-0.5">
                {GRID.map(([name, x, y]) => (
                  <button key={name} type="button" aria-pressed={focus?.x === x && focus?.y === y} onClick={() => merge({ focusPoint: { x, y } })} className={mergeClassNames('rounded border text-[9px]', focus?.x === x && focus?.y === y ? 'border-primary bg-primary/10' : 'border-border')}>
                    {name}
                  </button>
                ))}
              </div>
            </div>
          )}
        </>
      )}
      <p className="text-[10px] text-text-muted">Emphasis animations play while the clip is visible (not during entry/exit)</p>
    </div>
  );
}
