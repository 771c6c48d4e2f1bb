/**
 * The Style tab's shape and SVG sections: a shape's fill, outline, dash pattern, corners and drop
 * shadow; an SVG's colouring and its entry and exit animations. The clips live in the graphics
 * engine; each edit goes through the project store, whose fresh `modifiedAt` re-reads them here.
 */
import { ArrowRight, Circle, Hexagon, Shapes, Square, Star, Triangle, type LucideIcon } from 'lucide-react';
import { LabeledSlider, mergeClassNames } from '@/ui';
import { useProjectStore } from '@/state/project-store';
import type { ShapeClip } from '@/project/types';
import { ColorRow, NumberField } from './TextPropertiesSection';
import { ControlBox, NoClipSelected } from './section-kit';
import {
  chosenMotion,
  DASH_STYLES,
  motionField,
  shapeChange,
  shapeView,
  SVG_ANIMATION_OPTIONS,
  SVG_COLOR_MODES,
  svgColorStyle,
  svgMotion,
} from './shape-svg-model';

const SHAPE_ICONS: Record<string, LucideIcon> = { rectangle: Square, circle: Circle, ellipse: Circle, triangle: Triangle, star: Star, polygon: Hexagon, arrow: ArrowRight };

const capitalised = (value: string) => value.charAt(0).toUpperCase() + value.slice(1);

export function ShapeClipHeader({ shapeType }: { shapeType: string }) {
  const Icon = SHAPE_ICONS[shapeType] ?? Square;
  return (
    <div className="flex items-center gap-2 rounded border border-border bg-background-tertiary p-2">
      <Icon size={16} aria-hidden className="text-primary" />
      <div>
        <div className="text-[11px] font-semibold">{capitalised(shapeType)}</div>
        <div className="text-[10px] text-text-muted">Shape clip</div>
      </div>
    </div>
  );
}

export function ShapePropertiesSection({ clipId }: { clipId: string }) {
  useProjectStore((state) => state.project.modifiedAt);
  const shape = useProjectStore.getState().getShapeClip(clipId);
  if (!shape) {
    return <NoClipSelected icon={<Shapes size={20} aria-hidden />} text="No shape clip selected" />;
  }
  const view = shapeView(shape);
  // A rectangle rounded by a transform's border radius (as set before the Corners radius was its one
  // control) shows that rounding here; the first change makes the Corners radius the only one.
  const transformRadius = shape.transform?.borderRadius ?? 0;
  const setCornerRadius = (cornerRadius: number) => {
    send(shapeChange.cornerRadius)(cornerRadius);
    if ((useProjectStore.getState().getShapeClip(clipId)?.transform?.borderRadius ?? 0) > 0) useProjectStore.getState().updateClipTransform(clipId, { borderRadius: 0 });
  };
  const send = <A extends unknown[]>(change: (s: ShapeClip, ...args: A) => Record<string, unknown>) => (...args: A) => {
    const current = useProjectStore.getState().getShapeClip(clipId);
    if (current) useProjectStore.getState().updateShapeStyle(clipId, change(current, ...args));
  };

  return (
    <div className="flex flex-col gap-2" data-testid="shape-properties">
      <ShapeClipHeader shapeType={shape.shapeType || 'rectangle'} />
      <ControlBox title="Fill">
        <ColorRow label="Color" value={view.fillColor} onChange={send(shapeChange.fillColor)} />
        <LabeledSlider label="Opacity" min={0} max={100} unit="%" value={view.fillOpacityPercent} onChange={send(shapeChange.fillOpacity)} />
      </ControlBox>
      <ControlBox title="Stroke">
        <ColorRow label="Color" value={view.strokeColor} onChange={send(shapeChange.strokeColor)} />
        <NumberField label="Width" min={0} max={50} unit="px" value={view.strokeWidth} onChange={send(shapeChange.strokeWidth)} />
        <div className="flex items-center gap-1 text-[10px]">
          <span className="flex-1 text-text-secondary">Style</span>
          {DASH_STYLES.map((dash) => (
            <button
              key={dash.label}
              type="button"
              title={dash.label}
              aria-pressed={view.dashLabel === dash.label}
              onClick={() => send(shapeChange.dash)(dash.dashArray)}
              className={mergeClassNames('rounded border px-1.5 py-0.5 font-mono', view.dashLabel === dash.label ? 'border-primary bg-primary/20' : 'border-border')}
            >
              {dash.shown}
            </button>
          ))}
        </div>
      </ControlBox>
      {view.isRectangle && (
        <ControlBox title="Corners">
          <LabeledSlider label="Radius" min={0} max={100} unit="px" value={Math.max(view.cornerRadius, transformRadius)} onChange={setCornerRadius} />
        </ControlBox>
      )}
      <ControlBox title="Shadow">
        <ColorRow label="Color" alpha value={view.shadow.color} onChange={(color) => send(shapeChange.shadow)('color', color)} />
        <NumberField label="Offset X" min={-50} max={50} unit="px" value={view.shadow.offsetX} onChange={(v) => send(shapeChange.shadow)('offsetX', v)} />
        <NumberField label="Offset Y" min={-50} max={50} unit="px" value={view.shadow.offsetY} onChange={(v) => send(shapeChange.shadow)('offsetY', v)} />
        <LabeledSlider label="Blur" min={0} max={50} unit="px" value={view.shadow.blur} onChange={(v) => send(shapeChange.shadow)('blur', v)} />
      </ControlBox>
    </div>
  );
}

function MotionControls({ clipId, which, title }: { clipId: string; which: 'entry' | 'exit'; title: string }) {
  const store = useProjectStore.getState();
  const clip = store.getSVGClipById(clipId);
  const motion = clip ? svgMotion(clip, which) : undefined;
  const choose = (type: string) => {
    const current = useProjectStore.getState().getSVGClipById(clipId);
    if (!current) {
      console.warn(`[SVGSection] No SVG clip found for ${clipId}`);
      return;
    }
    useProjectStore.getState().updateSVGClip(clipId, { [motionField(which)]: chosenMotion(svgMotion(current, which), type) });
  };
  const setDuration = (duration: number) => {
    const current = useProjectStore.getState().getSVGClipById(clipId);
    const now = current && svgMotion(current, which);
    if (now) useProjectStore.getState().updateSVGClip(clipId, { [motionField(which)]: { ...now, duration } });
  };
  return (
    <ControlBox title={title}>
      <select
        aria-label={title}
        value={motion?.type ?? 'none'}
        onChange={(event) => choose(event.target.value)}
        className="rounded border border-border bg-background-tertiary px-1 py-0.5 text-[11px]"
      >
        {SVG_ANIMATION_OPTIONS.map((option) => (
          <option key={option.value} value={option.value}>
            {option.label}
          </option>
        ))}
      </select>
      {motion && motion.type !== 'none' && <LabeledSlider label="Duration" min={0.1} max={3} step={0.1} value={motion.duration} onChange={setDuration} />}
    </ControlBox>
  );
}

export function SVGSection({ clipId }: { clipId: string }) {
  useProjectStore((state) => state.project.modifiedAt);
  const clip = useProjectStore.getState().getSVGClipById(clipId);
  if (!clip) return <NoClipSelected text="No SVG clip selected" />;
  const colour = svgColorStyle(clip);
  const sendColour = (change: Partial<typeof colour>) => {
    const current = useProjectStore.getState().getSVGClipById(clipId);
    if (current) useProjectStore.getState().updateSVGClip(clipId, { colorStyle: { ...svgColorStyle(current), ...change } });
  };
  const setMode = (colorMode: (typeof SVG_COLOR_MODES)[number]) => {
    if (!useProjectStore.getState().getSVGClipById(clipId)) {
      console.warn(`[SVGSection] No SVG clip found for ${clipId}`);
      return;
    }
    sendColour({ colorMode });
  };
  return (
    <div className="flex flex-col gap-2" data-testid="svg-properties">
      <ControlBox title="Mode">
        <div className="flex gap-1">
          {SVG_COLOR_MODES.map((mode) => (
            <button
              key={mode}
              type="button"
              aria-pressed={colour.colorMode === mode}
              onClick={() => setMode(mode)}
              className={mergeClassNames('flex-1 rounded border py-0.5 text-[11px]', colour.colorMode === mode ? 'border-primary bg-primary/20' : 'border-border')}
            >
              {capitalised(mode)}
            </button>
          ))}
        </div>
        {colour.colorMode !== 'none' && (
          <>
            <ColorRow label="Color" value={colour.tintColor} onChange={(tintColor) => sendColour({ tintColor })} />
            <LabeledSlider label="Opacity" min={0} max={1} step={0.1} value={colour.tintOpacity} onChange={(tintOpacity) => sendColour({ tintOpacity })} />
          </>
        )}
      </ControlBox>
      <MotionControls clipId={clipId} which="entry" title="Entry Animation" />
      <MotionControls clipId={clipId} which="exit" title="Exit Animation" />
    </div>
  );
}
