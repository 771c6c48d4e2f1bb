/**
 * The motion-path editor over the stage: the selected clip's path drawn dashed, its points and
 * bezier handles to drag, clicks on the path to add points, and a marker where the playhead puts
 * the clip. It only reports edits; `StageMotionPath` writes them to the clip's stored path.
 */
import { useEffect, useMemo, useRef, useState } from 'react';
import { generateBezierPath, generateDefaultControlPoints, pathPositionAt, type MotionPath, type MotionPathPoint, type Vec2 } from '@/engines/motion/motion-paths';
import type { ClipMotionPath, MotionPathPointRecord, Track, Transform } from '@/project/types';
import { getAnimatedTransform } from '@/engines/animation/frame-animation';
import { useProjectStore } from '@/state/project-store';
import { useUIStore } from '@/state/ui-store';
import { followWindowDrag, type WindowDrag } from './window-drag';

export type ControlPointName = 'cp1' | 'cp2';

export interface MotionPathOverlayProps {
  path: Pick<MotionPath, 'enabled' | 'showPath' | 'points'> & Partial<Pick<MotionPath, 'pathType'>>;
  /** Output pixels. */
  width: number;
  height: number;
  /** Clip-local seconds. */
  currentTime: number;
  clipDuration: number;
  onPointMove(index: number, x: number, y: number): void;
  onPointAdd(point: { x: number; y: number; time: number }): void;
  onPointRemove(index: number): void;
  onControlPointMove(index: number, which: ControlPointName, x: number, y: number): void;
  /** A drag of a point or handle begins and ends (its moves are one edit). */
  onDragStart?(): void;
  onDragEnd?(): void;
  /** Where the path's (0, 0) lands, in output pixels from the top-left; the frame's centre when absent. */
  origin?: Vec2;
  disabled?: boolean;
}

const CYAN = '#22d3ee';
const LIGHT_CYAN = '#67e8f9';
const PURPLE = '#a855f7';

/**
 * The time of a click on the path: that of the nearest point of the straight polyline through
 * the points in their stored order; 0.5 with fewer than two points.
 */
export function timeAtPathPosition(points: readonly MotionPathPoint[], at: Vec2): number {
  if (points.length < 2) return 0.5;
  let best = Infinity;
  let time = 0.5;
  for (let i = 0; i + 1 < points.length; i++) {
    const a = points[i]!;
    const b = points[i + 1]!;
    const dx = b.x - a.x;
    const dy = b.y - a.y;
    const len2 = dx * dx + dy * dy;
    if (len2 === 0) continue;
    const u = Math.min(1, Math.max(0, ((at.x - a.x) * dx + (at.y - a.y) * dy) / len2));
    const d = Math.hypot(a.x + u * dx - at.x, a.y + u * dy - at.y);
    if (d < best) {
      best = d;
      time = a.time + u * (b.time - a.time);
    }
  }
  return time;
}

/** A point and its handles moved from path coordinates to output pixels from the top-left, (0, 0) at `origin`. */
function toScreen(p: MotionPathPoint, origin: Vec2): MotionPathPoint {
  const s = (v: Vec2) => ({ x: origin.x + v.x, y: origin.y + v.y });
  const cps = p.controlPoints && { cp1: s(p.controlPoints.cp1), cp2: s(p.controlPoints.cp2) };
  return cps ? { ...s(p), time: p.time, controlPoints: cps } : { ...s(p), time: p.time };
}

interface Drag {
  index: number;
  which: 'point' | ControlPointName;
  /** Screen position of the item at the press. */
  from: Vec2;
  mouseX: number;
  mouseY: number;
  /** Output pixels per screen pixel at the press. */
  scale: number;
}

export function MotionPathOverlay(props: MotionPathOverlayProps) {
  const { path, width: W, height: H, currentTime, clipDuration, disabled = false } = props;
  const ox = props.origin?.x ?? W / 2;
  const oy = props.origin?.y ?? H / 2;
  const svgRef = useRef<SVGSVGElement>(null);
  const [selected, setSelected] = useState<number | null>(null);
  const [hovered, setHovered] = useState<number | null>(null);
  const followRef = useRef<WindowDrag | null>(null);
  const propsRef = useRef(props);
  propsRef.current = props;
  // Output pixels per screen pixel, so markers keep their screen size and drags follow the mouse.
  const [unit, setUnit] = useState(1);

  useEffect(() => {
    const svg = svgRef.current;
    if (!svg) return;
    const measure = () => {
      const w = svg.getBoundingClientRect().width;
      setUnit(w > 0 ? W / w : 1);
    };
    measure();
    if (typeof ResizeObserver === 'undefined') return;
    const observer = new ResizeObserver(measure);
    observer.observe(svg);
    return () => observer.disconnect();
  }, [W, path.enabled, path.showPath]);

  // A drag ends with the overlay.
  useEffect(
    () => () => {
      if (!followRef.current) return;
      followRef.current.cancel();
      followRef.current = null;
      propsRef.current.onDragEnd?.();
    },
    [],
  );

  const screenPoints = useMemo(() => path.points.map((p) => toScreen(p, { x: ox, y: oy })), [path.points, ox, oy]);
  const selectedIndex = selected !== null && selected < path.points.length ? selected : null;

  if (!path.enabled || !path.showPath) return null;

  const toFrame = (event: React.MouseEvent): Vec2 => {
    const rect = svgRef.current!.getBoundingClientRect();
    return { x: ((event.clientX - rect.left) / (rect.width || 1)) * W - ox, y: ((event.clientY - rect.top) / (rect.height || 1)) * H - oy };
  };
  const addAt = (event: React.MouseEvent) => {
    if (disabled) return;
    const at = toFrame(event);
    props.onPointAdd({ x: at.x, y: at.y, time: timeAtPathPosition(path.points, at) });
  };
  const press = (index: number, which: Drag['which'], from: Vec2) => (event: React.MouseEvent) => {
    if (disabled || event.button !== 0) return;
    event.preventDefault();
    event.stopPropagation();
    if (which === 'point') setSelected((s) => (s === index ? null : index));
    const shown = svgRef.current?.getBoundingClientRect().width ?? 0;
    const drag: Drag = { index, which, from, mouseX: event.clientX, mouseY: event.clientY, scale: shown > 0 ? W / shown : 1 };
    if (followRef.current) {
      followRef.current.cancel();
      propsRef.current.onDragEnd?.();
    }
    propsRef.current.onDragStart?.();
    followRef.current = followWindowDrag(
      (move) => {
        const { width, height, origin, onPointMove, onControlPointMove } = propsRef.current;
        const x = drag.from.x + (move.clientX - drag.mouseX) * drag.scale - (origin?.x ?? width / 2);
        const y = drag.from.y + (move.clientY - drag.mouseY) * drag.scale - (origin?.y ?? height / 2);
        if (drag.which === 'point') onPointMove(drag.index, x, y);
        else onControlPointMove(drag.index, drag.which, x, y);
      },
      () => {
        followRef.current = null;
        propsRef.current.onDragEnd?.();
      },
    );
  };

  const d = screenPoints.length >= 2 ? generateBezierPath(screenPoints) : '';
  const marker = screenPoints.length > 0 && clipDuration > 0 ? pathPositionAt({ pathType: path.pathType, points: screenPoints }, currentTime / clipDuration, false) : null;
  const sel = selectedIndex !== null ? screenPoints[selectedIndex] : undefined;
  const k = unit;

  return (
    <svg
      ref={svgRef}
      className="absolute inset-0 h-full w-full"
      viewBox={`0 0 ${W} ${H}`}
      style={{ pointerEvents: 'none', zIndex: 40 }}
      data-testid="motion-path-overlay"
    >
      {/* Only the drawn items take the mouse, so the rest of the stage stays usable. */}
      <g style={{ pointerEvents: disabled ? 'none' : 'visiblePainted' }} data-testid="motion-path-editor">
      {/* With fewer than two points there is no line to click: the whole frame takes the click. */}
      {screenPoints.length < 2 && <rect x={0} y={0} width={W} height={H} fill="transparent" onClick={addAt} data-testid="motion-path-surface" />}
      {d && (
        <>
          <path d={d} fill="none" stroke={CYAN} strokeWidth={2 * k} strokeDasharray={`${6 * k} ${3 * k}`} opacity={0.8} data-testid="motion-path-line" />
          <path d={d} fill="none" stroke="transparent" strokeWidth={16 * k} style={{ cursor: 'copy' }} onClick={addAt} data-testid="motion-path-hit" />
        </>
      )}
      {sel?.controlPoints && (
        <g data-testid="motion-path-handles">
          {(['cp1', 'cp2'] as const).map((which) => {
            const cp = sel.controlPoints![which];
            return (
              <g key={which}>
                <line x1={cp.x} y1={cp.y} x2={sel.x} y2={sel.y} stroke={PURPLE} strokeWidth={k} opacity={0.6} />
                <circle
                  cx={cp.x}
                  cy={cp.y}
                  r={5 * k}
                  fill={PURPLE}
                  stroke="white"
                  strokeWidth={k}
                  style={{ cursor: 'grab' }}
                  onMouseDown={press(selectedIndex!, which, cp)}
                  data-testid={`motion-path-${which}`}
                />
              </g>
            );
          })}
        </g>
      )}
      {screenPoints.map((p, i) => {
        const isSelected = i === selectedIndex;
        const fill = isSelected ? CYAN : i === hovered ? LIGHT_CYAN : 'white';
        const label = i === 0 ? 'S' : i === screenPoints.length - 1 ? 'E' : '';
        return (
          <g
            key={i}
            transform={`translate(${p.x} ${p.y})`}
            style={{ cursor: 'move' }}
            onMouseDown={press(i, 'point', p)}
            onMouseEnter={() => setHovered(i)}
            onMouseLeave={() => setHovered((h) => (h === i ? null : h))}
            onContextMenu={(event) => {
              event.preventDefault();
              if (!disabled && propsRef.current.path.points.length > 2) propsRef.current.onPointRemove(i);
            }}
            data-testid="motion-path-point"
          >
            <rect
              x={-7 * k}
              y={-7 * k}
              width={14 * k}
              height={14 * k}
              rx={2 * k}
              transform="rotate(45)"
              fill={fill}
              stroke={isSelected ? 'white' : CYAN}
              strokeWidth={2 * k}
            />
            {label && (
              <text textAnchor="middle" dominantBaseline="central" fontSize={8 * k} fontWeight="bold" fill={isSelected ? 'white' : '#0e7490'} pointerEvents="none">
                {label}
              </text>
            )}
            <text x={12 * k} y={-12 * k} fontSize={10 * k} fill="white" pointerEvents="none">
              {Math.round(p.time * 100)}%
            </text>
          </g>
        );
      })}
      {marker && (
        <g pointerEvents="none" data-testid="motion-path-playhead" data-x={marker.x} data-y={marker.y}>
          <circle cx={marker.x} cy={marker.y} r={8 * k} fill={CYAN} opacity={0.3} />
          <circle cx={marker.x} cy={marker.y} r={5 * k} fill={CYAN} />
          <circle cx={marker.x} cy={marker.y} r={3 * k} fill="white" />
        </g>
      )}
      </g>
    </svg>
  );
}

/** A clip of any kind as the stage editor needs it: where it stands, how long it lasts, its path. */
interface PathedClip {
  startTime: number;
  duration: number;
  transform: Transform;
  keyframes?: Parameters<typeof getAnimatedTransform>[0]['keyframes'];
  motionPath?: ClipMotionPath;
}

/** The clip the editing mode names: a timeline media clip (positions in pixels from the centre), else a text or graphics clip (fractions of the frame). */
function findPathedClip(tracks: readonly Track[], clipId: string): { clip: PathedClip; media: boolean } | null {
  const media = tracks.flatMap((t) => t.clips).find((c) => c.id === clipId);
  if (media) return { clip: media as unknown as PathedClip, media: true };
  const store = useProjectStore.getState();
  const item = store.getTextClip(clipId) ?? store.getShapeClip(clipId) ?? store.getSVGClip(clipId) ?? store.getStickerClip(clipId);
  return item ? { clip: item as unknown as PathedClip, media: false } : null;
}

/** The point moved to (x, y), its handles carried along. */
function movedPoint(p: MotionPathPointRecord, x: number, y: number): MotionPathPointRecord {
  const dx = x - p.x;
  const dy = y - p.y;
  if (!p.controlPoints) return { ...p, x, y };
  const { cp1, cp2 } = p.controlPoints;
  return { ...p, x, y, controlPoints: { cp1: { x: cp1.x + dx, y: cp1.y + dy }, cp2: { x: cp2.x + dx, y: cp2.y + dy } } };
}

/**
 * The motion-path editor as the stage shows it, while motion-path mode names a clip: the clip's
 * stored path, drawn from the clip's own place when the path is on and shown. Each click, removal
 * or whole drag is one change of the clip's path in the history.
 */
export function StageMotionPath({ width, height, playhead, playing, tracks }: { width: number; height: number; playhead: number; playing: boolean; tracks: Track[] }) {
  const mode = useUIStore((s) => s.motionPathMode);
  const clipId = useUIStore((s) => s.motionPathClipId);
  // Text and graphics clips live in their engines; a new project value follows each of their edits.
  useProjectStore((s) => s.project);
  const found = mode && clipId ? findPathedClip(tracks, clipId) : null;
  const path = found?.clip.motionPath;
  if (!found || !clipId || !path) return null;
  const { clip, media } = found;
  const local = playhead - clip.startTime;
  const position = (clip.keyframes?.length ? getAnimatedTransform({ transform: clip.transform, keyframes: clip.keyframes }, local) : clip.transform).position;
  const origin = media ? { x: width / 2 + position.x, y: height / 2 + position.y } : { x: position.x * width, y: position.y * height };

  const edit = (change: (points: MotionPathPointRecord[]) => MotionPathPointRecord[]) => {
    const current = findPathedClip(useProjectStore.getState().project.timeline.tracks, clipId)?.clip.motionPath;
    if (!current) return;
    useProjectStore.getState().setClipMotionPath(clipId, { ...current, points: change(current.points) });
    window.dispatchEvent(new Event('vexmoor:preview-invalidate'));
  };

  return (
    <MotionPathOverlay
      path={path}
      width={width}
      height={height}
      origin={origin}
      currentTime={local}
      clipDuration={clip.duration}
      disabled={playing}
      onDragStart={() => useProjectStore.getState().beginHistoryGroup('Edit motion path')}
      onDragEnd={() => useProjectStore.getState().endHistoryGroup()}
      onPointMove={(index, x, y) => edit((points) => points.map((p, i) => (i === index ? movedPoint(p, x, y) : p)))}
      onPointAdd={(point) => edit((points) => generateDefaultControlPoints([...points, point]))}
      onPointRemove={(index) => edit((points) => (points.length > 2 ? generateDefaultControlPoints(points.filter((_, i) => i !== index)) : points))}
      onControlPointMove={(index, which, x, y) =>
        edit((points) =>
          points.map((p, i) => {
            if (i !== index) return p;
            const controlPoints = p.controlPoints ?? { cp1: { x: p.x, y: p.y }, cp2: { x: p.x, y: p.y } };
            return { ...p, controlPoints: { ...controlPoints, [which]: { x, y } } };
          }),
        )
      }
    />
  );
}
