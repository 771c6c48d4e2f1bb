/** The clip's motion path: on or off, its type, display and orientation, points, and the canvas editing mode. */
import { useMemo } from 'react';
import { Eye, EyeOff, Plus, Route, Trash2 } from 'lucide-react';
import { mergeClassNames, Switch } from '@/ui';
import { useProjectStore } from '@/state/project-store';
import { useUIStore } from '@/state/ui-store';
import { generateDefaultControlPoints, getGSAPEngine } from '@/engines/motion/motion-paths';
import type { ClipMotionPath, MotionPathPointRecord } from '@/project/types';
import type { InspectorLookups } from '../inspector-model';

/** The path a clip of any kind carries. */
export function motionPathOf(lookups: InspectorLookups, clipId: string): { found: boolean; path: ClipMotionPath | undefined } {
  const clip = lookups.getClip(clipId) ?? lookups.getSVGClip(clipId) ?? lookups.getShapeClip(clipId) ?? lookups.getStickerClip(clipId) ?? lookups.getTextClip(clipId);
  return { found: !!clip, path: clip?.motionPath as ClipMotionPath | undefined };
}

/** The path made on first switch-on: (0, 0) at the start to (100, 0) at the end, with bezier handles. */
export function defaultMotionPath(): ClipMotionPath {
  return {
    enabled: true,
    pathType: 'bezier',
    points: generateDefaultControlPoints([
      { x: 0, y: 0, time: 0 },
      { x: 100, y: 0, time: 1 },
    ]),
    showPath: true,
    autoOrient: false,
    alignOrigin: [0.5, 0.5],
  };
}

/** The path with one more point: 50 right of the last, at most at the end; points sorted and given handles. */
export function withAddedPoint(path: ClipMotionPath): ClipMotionPath {
  const last = path.points[path.points.length - 1] ?? { x: 0, y: 0, time: 0 };
  const point: MotionPathPointRecord = { x: last.x + 50, y: last.y, time: Math.min(1, last.time + 0.2) };
  // The engine edits the clip's own path, fed to it here, and the result goes back to the clip.
  const engine = getGSAPEngine();
  const key = 'motion-path-section';
  engine.setMotionPath(key, { ...path, clipId: key });
  engine.addGSAPMotionPathPoint(key, point);
  const edited = engine.getMotionPath(key)!;
  engine.removeMotionPath(key);
  return { ...path, points: edited.points };
}

/** The clip's points that can ride on the path, as fractions of its size from its top-left. */
export const PATH_ORIGINS: readonly { label: string; value: [number, number] }[] = [
  { label: 'Center', value: [0.5, 0.5] },
  { label: 'Top Left', value: [0, 0] },
  { label: 'Top', value: [0.5, 0] },
  { label: 'Top Right', value: [1, 0] },
  { label: 'Left', value: [0, 0.5] },
  { label: 'Right', value: [1, 0.5] },
  { label: 'Bottom Left', value: [0, 1] },
  { label: 'Bottom', value: [0.5, 1] },
  { label: 'Bottom Right', value: [1, 1] },
];

const originKey = (origin: readonly number[] | undefined) => (origin ? `${origin[0]},${origin[1]}` : '0.5,0.5');

const TYPES: [ClipMotionPath['pathType'], string][] = [
  ['linear', 'Linear'],
  ['bezier', 'Bezier'],
  ['catmull-rom', 'Smooth'],
];

export function MotionPathSection({ clipId }: { clipId: string }) {
  const modifiedAt = useProjectStore((state) => state.project.modifiedAt);
  const project = useProjectStore((state) => state.project);
  const { found, path } = useMemo(() => motionPathOf(useProjectStore.getState(), clipId), [clipId, modifiedAt, project]); // eslint-disable-line react-hooks/exhaustive-deps
  // Pictures and stickers are drawn from their anchor, which the origin moves; text and shapes lay themselves out from their position alone.
  const anchored = !!(useProjectStore.getState().getClip(clipId) ?? useProjectStore.getState().getStickerClip(clipId));
  const mode = useUIStore((s) => s.motionPathMode);
  const editingClip = useUIStore((s) => s.motionPathClipId);
  if (!found) return <p className="text-[11px] text-text-muted">No clip selected</p>;
  const write = (next: ClipMotionPath | undefined) => {
    useProjectStore.getState().setClipMotionPath(clipId, next);
    window.dispatchEvent(new Event('vexmoor:preview-invalidate'));
  };
  const change = (fields: Partial<ClipMotionPath>) => path && write({ ...path, ...fields });
  const editing = mode && editingClip === clipId;
  const enabled = path?.enabled ?? false;

  return (
    <div className="flex flex-col gap-2 text-[11px]" data-testid="motion-path-section">
      <div className="flex items-center gap-1">
        <Route size={12} aria-hidden />
        <span className="flex-1 font-semibold">Motion Path</span>
        <Switch checked={enabled} onCheckedChange={(on) => (path ? write({ ...path, enabled: on }) : on && write(defaultMotionPath()))} aria-label="Motion Path" />
      </div>
      {enabled && path && (
        <>
          <div className="flex flex-col gap-1 rounded border border-border p-1.5">
            <div className="flex items-center justify-between">
              Show Path
              <button type="button" title="Show Path" onClick={() => change({ showPath: !path.showPath })} className="rounded p-0.5 hover:bg-white/10">
                {path.showPath ? <Eye size={12} aria-hidden /> : <EyeOff size={12} aria-hidden />}
              </button>
            </div>
            <label className="flex items-center justify-between">
              Auto Orient
              <Switch checked={path.autoOrient} onCheckedChange={(on) => change({ autoOrient: on })} />
            </label>
            <div>Path Type</div>
            <div className="flex gap-1">
              {TYPES.map(([type, label]) => (
                <button key={type} type="button" aria-pressed={path.pathType === type} onClick={() => change({ pathType: type })} className={mergeClassNames('flex-1 rounded border px-1 py-0.5', path.pathType === type ? 'border-primary bg-primary/10' : 'border-border')}>
                  {label}
                </button>
              ))}
            </div>
            {anchored && (
              <label className="flex items-center justify-between gap-1">
                Path Origin
                <select
                  aria-label="Path Origin"
                  title="The clip's point that follows the path"
                  className="h-6 rounded border border-border bg-background px-1"
                  value={originKey(path.alignOrigin)}
                  onChange={(e) => {
                    const origin = PATH_ORIGINS.find((o) => originKey(o.value) === e.target.value);
                    if (origin) change({ alignOrigin: [origin.value[0], origin.value[1]] });
                  }}
                >
                  {!PATH_ORIGINS.some((o) => originKey(o.value) === originKey(path.alignOrigin)) && <option value={originKey(path.alignOrigin)}>Custom</option>}
                  {PATH_ORIGINS.map((o) => (
                    <option key={o.label} value={originKey(o.value)}>
                      {o.label}
                    </option>
                  ))}
                </select>
              </label>
            )}
          </div>
          <div className="flex items-center gap-1">
            <span className="flex-1">Path Points</span>
            <span>{path.points.length} points</span>
            <button type="button" title="Add point" onClick={() => write(withAddedPoint(path))} className="rounded p-0.5 hover:bg-white/10">
              <Plus size={12} aria-hidden />
            </button>
            <button
              type="button"
              title="Clear path"
              onClick={() => {
                write(undefined);
                useUIStore.getState().setMotionPathMode(false);
              }}
              className="rounded p-0.5 hover:bg-white/10"
            >
              <Trash2 size={12} aria-hidden />
            </button>
          </div>
          <button type="button" onClick={() => useUIStore.getState().setMotionPathMode(!editing, clipId)} className="rounded border border-border px-2 py-1">
            {editing ? 'Exit Edit Mode' : 'Edit Path on Canvas'}
          </button>
          {editing && (
            <p className="text-[10px] text-text-muted">
              <b>Editing:</b> Click on the path to add points. Drag points to move them. Right-click to remove. Drag handles to adjust curves.
            </p>
          )}
        </>
      )}
      <p className="text-[10px] text-text-muted">
        <b>Tip:</b> Motion paths animate the clip&apos;s position along a curved path over time. Use bezier handles for smooth curves.
      </p>
    </div>
  );
}
