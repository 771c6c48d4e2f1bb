/**
 * The inspector's placement sections: Transform and Alignment (every visual item), Picture-in-Picture
 * and Crop (media clips), Blending and 3D Transforms. All write through the project store.
 */
import { useState } from 'react';
import {
  AlignCenterHorizontal,
  AlignCenterVertical,
  AlignEndHorizontal,
  AlignEndVertical,
  AlignStartHorizontal,
  AlignStartVertical,
  Crosshair,
  LayoutGrid,
  Maximize2,
  PictureInPicture2,
  Square,
} from 'lucide-react';
import { LabeledSlider, mergeClassNames } from '@/ui';
import { useProjectStore } from '@/state/project-store';
import { useUIStore } from '@/state/ui-store';
import { createDefaultTransform } from '@/project/factory';
import type { BlendMode, FitMode, Transform } from '@/project/types';
import { getAvailableBlendModes, getBlendModeName } from '@/services/presets/blend-modes';
import type { InspectorClipType } from '../inspector-model';
import { activePipPreset, framePointToPosition, isCropped, pipOffset, pipPresetChange, PIP_PRESETS, pixelsToPosition, positionToFramePoint, positionToPixels, type PositionSpace } from './placement-model';
import { SectionHeader } from './section-kit';

type AnyClip = { transform?: Transform; blendMode?: BlendMode; blendOpacity?: number; shapeType?: string };

/** The selected item by id, whichever store or engine holds it; re-read on every project change. */
function useAnyClip(clipId: string): AnyClip | undefined {
  useProjectStore((state) => state.project.modifiedAt);
  const store = useProjectStore.getState();
  return (store.getClip(clipId) ?? store.getTextClip(clipId) ?? store.getShapeClip(clipId) ?? store.getSVGClip(clipId) ?? store.getStickerClip(clipId)) as AnyClip | undefined;
}

const frameSize = () => {
  const { width, height } = useProjectStore.getState().project.settings;
  return { width, height };
};

const spaceOf = (type: InspectorClipType): PositionSpace => (type === 'video' || type === 'image' ? 'pixels' : 'fractions');
const change = (clipId: string, transform: Parameters<ReturnType<typeof useProjectStore.getState>['updateClipTransform']>[1]) =>
  useProjectStore.getState().updateClipTransform(clipId, transform);

/** A rectangle's corners are rounded by its own Corners › Radius in the Style tab, not here. */
const ownsCornerRadius = (type: InspectorClipType, clip: AnyClip | undefined) => type === 'shape' && (clip?.shapeType || 'rectangle') === 'rectangle';

export function TransformSection({ clipId, type }: { clipId: string; type: InspectorClipType }) {
  const clip = useAnyClip(clipId);
  const transform = clip?.transform ?? createDefaultTransform();
  const space = spaceOf(type);
  const frame = frameSize();
  const pixels = positionToPixels(transform.position, space, frame);
  const setPixels = (next: { x: number; y: number }) => change(clipId, { position: pixelsToPosition(next, space, frame) });
  const fit: FitMode = transform.fitMode && transform.fitMode !== 'none' ? transform.fitMode : 'contain';
  return (
    <div className="flex flex-col gap-2" data-testid="transform-section">
      <LabeledSlider label="Position X" min={-1920} max={1920} unit="px" defaultValue={0} value={Math.round(pixels.x)} onChange={(x) => setPixels({ ...pixels, x })} />
      <LabeledSlider label="Position Y" min={-1080} max={1080} unit="px" defaultValue={0} value={Math.round(pixels.y)} onChange={(y) => setPixels({ ...pixels, y })} />
      <LabeledSlider label="Scale X" min={0} max={300} unit="%" defaultValue={100} value={Math.round(transform.scale.x * 100)} onChange={(v) => change(clipId, { scale: { x: v / 100 } })} />
      <LabeledSlider label="Scale Y" min={0} max={300} unit="%" defaultValue={100} value={Math.round(transform.scale.y * 100)} onChange={(v) => change(clipId, { scale: { y: v / 100 } })} />
      <LabeledSlider label="Rotation" min={-180} max={180} unit="°" defaultValue={0} value={transform.rotation} onChange={(rotation) => change(clipId, { rotation })} />
      <LabeledSlider label="Opacity" min={0} max={100} unit="%" defaultValue={100} value={Math.round(transform.opacity * 100)} onChange={(v) => change(clipId, { opacity: v / 100 })} />
      {!ownsCornerRadius(type, clip) && (
        <LabeledSlider label="Border Radius" min={0} max={200} unit="px" defaultValue={0} value={transform.borderRadius ?? 0} onChange={(borderRadius) => change(clipId, { borderRadius })} />
      )}
      {(type === 'video' || type === 'image') && (
        <div className="border-t border-border pt-2">
          <div className="mb-1 text-[10px] text-text-secondary">Fit Mode</div>
          <div className="flex gap-1">
            {(
              [
                ['contain', 'Fit'],
                ['cover', 'Fill'],
                ['stretch', 'Stretch'],
              ] as const
            ).map(([mode, label]) => (
              <button key={mode} type="button" aria-pressed={fit === mode} onClick={() => change(clipId, { fitMode: mode })} className={mergeClassNames('flex-1 rounded border py-0.5 text-[10px]', fit === mode ? 'border-primary bg-primary/20' : 'border-border')}>
                {label}
              </button>
            ))}
          </div>
        </div>
      )}
    </div>
  );
}

export function AlignmentSection({ clipId, type }: { clipId: string; type: InspectorClipType }) {
  const clip = useAnyClip(clipId);
  const space = spaceOf(type);
  // Only the button's own axis moves; the other keeps the stored value as it is.
  const align = (point: { x?: number; y?: number }) => {
    if (!clip) return;
    const frame = frameSize();
    const current = clip.transform ? positionToFramePoint(clip.transform.position, space, frame) : { x: 0.5, y: 0.5 };
    const target = framePointToPosition({ x: point.x ?? current.x, y: point.y ?? current.y }, space, frame);
    change(clipId, { position: { ...(point.x !== undefined ? { x: target.x } : {}), ...(point.y !== undefined ? { y: target.y } : {}) } });
  };
  const rows = [
    ['Horizontal', [['Align Left', AlignStartVertical, { x: 0 }], ['Center Horizontally', AlignCenterVertical, { x: 0.5 }], ['Align Right', AlignEndVertical, { x: 1 }]]],
    ['Vertical', [['Align Top', AlignStartHorizontal, { y: 0 }], ['Center Vertically', AlignCenterHorizontal, { y: 0.5 }], ['Align Bottom', AlignEndHorizontal, { y: 1 }]]],
  ] as const;
  return (
    <div className="flex flex-col gap-2">
      {rows.map(([row, buttons]) => (
        <div key={row} className="flex items-center gap-1">
          <span className="w-16 text-[10px] text-text-secondary">{row}</span>
          {buttons.map(([title, Icon, point]) => (
            <button key={title} type="button" title={title} onClick={() => align(point)} className="rounded border border-border p-1 hover:border-primary">
              <Icon size={12} aria-hidden />
            </button>
          ))}
        </div>
      ))}
      <button type="button" onClick={() => align({ x: 0.5, y: 0.5 })} className="flex items-center justify-center gap-1 rounded border border-border py-1 text-[11px]">
        <Crosshair size={12} aria-hidden /> Center on Canvas
      </button>
    </div>
  );
}

function Row({ label, value, min, max, unit = '', onChange }: { label: string; value: number; min: number; max: number; unit?: string; onChange(value: number): void }) {
  return (
    <label className="flex flex-col gap-0.5 text-[10px]">
      <span className="flex justify-between">
        <span className="text-text-secondary">{label}</span>
        <span className="font-mono">{`${value.toFixed(2)}${unit}`}</span>
      </span>
      <input type="range" aria-label={label} min={min} max={max} step={0.01} value={value} onChange={(event) => onChange(Number(event.target.value))} />
    </label>
  );
}

export function PictureInPictureSection({ clipId }: { clipId: string }) {
  useProjectStore((state) => state.project.modifiedAt);
  const clip = useProjectStore.getState().getClip(clipId);
  const [advanced, setAdvanced] = useState(false);
  const transform = clip?.transform ?? createDefaultTransform();
  const frame = frameSize();
  const active = activePipPreset(transform, frame);
  const offset = pipOffset(transform, frame);
  const write = (next: Parameters<typeof change>[1]) => clip && change(clipId, next);
  const groups = [
    ['Corner Positions', 'corner', Square, 'grid-cols-4'],
    ['Split Screen', 'split', LayoutGrid, 'grid-cols-4'],
    ['Center & Full', 'center', Maximize2, 'grid-cols-3'],
  ] as const;
  return (
    <div className="flex flex-col gap-2" data-testid="pip-section">
      <SectionHeader icon={<PictureInPicture2 size={14} />} title="Picture-in-Picture" subtitle="Position and scale video overlay" />
      {groups.map(([title, group, Icon, columns]) => (
        <div key={group}>
          <div className="mb-1 text-[10px] text-text-secondary">{title}</div>
          <div className={mergeClassNames('grid gap-1', columns)}>
            {PIP_PRESETS.filter((p) => p.group === group).map((p) => (
              <button
                key={p.id}
                type="button"
                title={p.name}
                aria-pressed={active?.id === p.id}
                onClick={() => write(pipPresetChange(p, frame))}
                className={mergeClassNames('flex flex-col items-center gap-0.5 rounded border py-1 text-[9px]', active?.id === p.id ? 'border-primary bg-primary/20' : 'border-border')}
              >
                <Icon size={12} aria-hidden />
                {p.name}
              </button>
            ))}
          </div>
        </div>
      ))}
      <button type="button" onClick={() => setAdvanced(!advanced)} className="text-left text-[10px] text-text-muted hover:text-text-primary">
        {`${advanced ? 'Hide' : 'Show'} Advanced Controls`}
      </button>
      {advanced && (
        <div className="flex flex-col gap-2">
          <div className="text-[10px] font-semibold">Position</div>
          <Row label="X Position" min={-1} max={1} value={offset.x} onChange={(x) => write({ position: { x: x * frame.width } })} />
          <Row label="Y Position" min={-1} max={1} value={offset.y} onChange={(y) => write({ position: { y: y * frame.height } })} />
          <div className="text-[10px] font-semibold">Scale</div>
          <Row label="Uniform Scale" min={0.1} max={2} value={transform.scale.x} onChange={(v) => write({ scale: { x: v, y: v } })} />
          <Row label="X Scale" min={0.1} max={2} value={transform.scale.x} onChange={(x) => write({ scale: { x } })} />
          <Row label="Y Scale" min={0.1} max={2} value={transform.scale.y} onChange={(y) => write({ scale: { y } })} />
          <div className="text-[10px] font-semibold">Appearance</div>
          <Row label="Border Radius" min={0} max={50} unit="px" value={transform.borderRadius ?? 0} onChange={(borderRadius) => write({ borderRadius })} />
          <Row label="Opacity" min={0} max={1} value={transform.opacity} onChange={(opacity) => write({ opacity })} />
        </div>
      )}
      <button
        type="button"
        onClick={() => write({ position: { x: 0, y: 0 }, scale: { x: 1, y: 1 }, rotation: 0, anchor: { x: 0.5, y: 0.5 }, opacity: 1, borderRadius: 0 })}
        className="rounded border border-border py-1 text-[11px]"
      >
        Reset to Default
      </button>
      <p className="text-[10px] text-text-muted">Drag clip in preview to fine-tune position</p>
    </div>
  );
}

export function CropSection({ clipId }: { clipId: string }) {
  useProjectStore((state) => state.project.modifiedAt);
  const crop = useProjectStore.getState().getClip(clipId)?.transform.crop;
  const cropped = isCropped(crop);
  const pct = (v: number) => Math.round(v * 100);
  return (
    <div className="flex flex-col gap-2">
      <button type="button" onClick={() => useUIStore.getState().setCropMode(true, clipId)} className="rounded bg-primary py-1 text-[11px] text-white">
        {cropped ? 'Adjust Crop' : 'Crop Video'}
      </button>
      {cropped && crop && (
        <>
          <div className="text-[10px] text-text-secondary">
            <div>{`Crop Region: ${pct(crop.width)}% × ${pct(crop.height)}%`}</div>
            <div>{`Position: (${pct(crop.x)}%, ${pct(crop.y)}%)`}</div>
          </div>
          <button type="button" onClick={() => change(clipId, { crop: undefined })} className="rounded border border-border py-1 text-[11px]">
            Reset Crop
          </button>
        </>
      )}
    </div>
  );
}

export const BLEND_MODE_DESCRIPTIONS: Readonly<Record<string, string>> = {
  normal: 'Default blending, no special effect',
  multiply: 'Darkens by multiplying colors',
  screen: 'Lightens by screening colors',
  overlay: 'Combines multiply and screen',
  darken: 'Keeps darker pixels',
  lighten: 'Keeps lighter pixels',
  'color-dodge': 'Brightens base color',
  'color-burn': 'Darkens base color',
  'hard-light': 'Strong contrast effect',
  'soft-light': 'Subtle contrast effect',
  difference: 'Subtracts colors',
  exclusion: 'Similar to difference but softer',
};

export function BlendModeSection({ clipId }: { clipId: string }) {
  const clip = useAnyClip(clipId);
  if (!clip) return <p className="text-[11px] text-text-muted">No clip selected</p>;
  const mode = clip.blendMode ?? 'normal';
  return (
    <div className="flex flex-col gap-2" data-testid="blend-section">
      <label className="flex flex-col gap-1 text-[10px]">
        <span className="text-text-secondary">Blend Mode</span>
        <select
          aria-label="Blend Mode"
          value={mode}
          onChange={(event) => useProjectStore.getState().updateClipBlendMode(clipId, event.target.value as BlendMode)}
          className="rounded border border-border bg-background-tertiary px-1 py-0.5 text-[11px]"
        >
          {getAvailableBlendModes().map((id) => (
            <option key={id} value={id}>
              {getBlendModeName(id)}
            </option>
          ))}
        </select>
      </label>
      <p className="text-[10px] text-text-muted">{BLEND_MODE_DESCRIPTIONS[mode] ?? ''}</p>
      <LabeledSlider label="Opacity" min={0} max={100} unit="%" value={clip.blendOpacity ?? 100} onChange={(v) => useProjectStore.getState().updateClipBlendOpacity(clipId, v)} />
      {mode !== 'normal' && (
        <p className="rounded bg-primary/10 p-1.5 text-[10px]">
          <strong>Tip:</strong> Blend modes affect how this layer combines with layers below it. Experiment with different modes for creative effects.
        </p>
      )}
    </div>
  );
}

export function Transform3DSection({ clipId }: { clipId: string }) {
  const clip = useAnyClip(clipId);
  if (!clip) return <p className="text-[11px] text-text-muted">No clip selected</p>;
  const t = clip.transform ?? createDefaultTransform();
  const rotation = { x: t.rotate3d?.x ?? 0, y: t.rotate3d?.y ?? 0, z: t.rotate3d?.z ?? 0 };
  const store = () => useProjectStore.getState();
  return (
    <div className="flex flex-col gap-2">
      {(['x', 'y', 'z'] as const).map((axis) => (
        <LabeledSlider key={axis} label={`Rotation ${axis.toUpperCase()}`} min={-360} max={360} unit="°" value={rotation[axis]} onChange={(v) => store().updateClipRotate3D(clipId, { ...rotation, [axis]: v })} />
      ))}
      <LabeledSlider label="Perspective" min={100} max={2000} step={10} unit="px" value={t.perspective ?? 1000} onChange={(v) => store().updateClipPerspective(clipId, v)} />
      {(rotation.x !== 0 || rotation.y !== 0 || rotation.z !== 0) && (
        <p className="rounded bg-primary/10 p-1.5 text-[10px]">
          <strong>Tip:</strong> 3D rotations allow you to rotate layers along X, Y, and Z axes for depth effects. Adjust perspective to control the 3D depth perception.
        </p>
      )}
    </div>
  );
}
