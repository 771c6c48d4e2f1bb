/**
 * The motion-path editor over the stage: the selected clip's path drawn dashed, its points and
 * bezier handles to drag, clicks on the path to add points, and a marker where the playhead puts
 * the clip. It only reports edits; `StageMotionPath` keeps the path the stage edits.
 */
import { useEffect, useMemo, useRef, useState } from 'react';
import { generateBezierPath, sampleMotionPath, type MotionPath, type MotionPathPoint, type Vec2 } from '@/engines/motion/motion-paths';
import type { Track } from '@/project/types';
import { useUIStore } from '@/state/ui-store';

export type ControlPointName = 'cp1' | 'cp2';

export interface MotionPathOverlayProps {
  path: Pick<MotionPath, 'enabled' | 'showPath' | 'points'>;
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

/** A point and its handles moved from frame-centre coordinates to output pixels from the top-left. */
function toScreen(p: MotionPathPoint, w: number, h: number): MotionPathPoint {
  const s = (v: Vec2) => ({ x: w / 2 + v.x, y: h / 2 + v.y });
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
  const svgRef = useRef<SVGSVGElement>(null);
  const [selected, setSelected] = useState<number | null>(null);
  const [hovered, setHovered] = useState<number | null>(null);
  const dragRef = useRef<Drag | null>(null);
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

  useEffect(() => {
    const onMove = (event: MouseEvent) => {
      const drag = dragRef.current;
      if (!drag) return;
      const { width, height, onPointMove, onControlPointMove } = propsRef.current;
      const x = drag.from.x + (event.clientX - drag.mouseX) * drag.scale - width / 2;
      const y = drag.from.y + (event.clientY - drag.mouseY) * drag.scale - height / 2;
      if (drag.which === 'point') onPointMove(drag.index, x, y);
      else onControlPointMove(drag.index, drag.which, x, y);
    };
    const onUp = () => {
      dragRef.current = null;
    };
    window.addEventListener('mousemove', onMove);
    window.addEventListener('mouseup', onUp);
    return () => {
      window.removeEventListener('mousemove', onMove);
      window.removeEventListener('mouseup', onUp);
    };
  }, []);

  const screenPoints = useMemo(() => path.points.map((p) => toScreen(p, W, H)), [path.points, W, H]);
  const selectedIndex = selected !== null && selected < path.points.length ? selected : null;

  if (!path.enabled || !path.showPath) return null;

  const toFrame = (event: React.MouseEvent): Vec2 => {
    const rect = svgRef.current!.getBoundingClientRect();
    return { x: ((event.clientX - rect.left) / (rect.width || 1)) * W - W / 2, y: ((event.clientY - rect.top) / (rect.height || 1)) * H - H / 2 };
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
    dragRef.current = { index, which, from, mouseX: event.clientX, mouseY: event.clientY, scale: shown > 0 ? W / shown : 1 };
  };

  const d = screenPoints.length >= 2 ? generateBezierPath(screenPoints) : '';
  const marker = screenPoints.length > 0 && clipDuration > 0 ? sampleMotionPath(screenPoints, currentTime / clipDuration) : null;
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

type StagePath = Pick<MotionPath, 'enabled' | 'pathType' | 'points' | 'showPath' | 'autoOrient' | 'alignOrigin'>;

const freshPath = (): StagePath => ({ enabled: true, pathType: 'bezier', points: [], showPath: true, autoOrient: false, alignOrigin: [0.5, 0.5] });

/**
 * The motion-path editor as the stage shows it, while motion-path mode names a timeline clip.
 * The path edited here lives in the stage only and starts afresh for every clip.
 */
export function StageMotionPath({ width, height, playhead, playing, tracks }: { width: number; height: number; playhead: number; playing: boolean; tracks: Track[] }) {
  const mode = useUIStore((s) => s.motionPathMode);
  const clipId = useUIStore((s) => s.motionPathClipId);
  const clip = mode && clipId ? tracks.flatMap((t) => t.clips).find((c) => c.id === clipId) : undefined;
  const [state, setState] = useState<{ clipId: string | undefined; path: StagePath }>({ clipId: undefined, path: freshPath() });
  const path = state.clipId === clip?.id ? state.path : freshPath();
  if (!clip) return null;

  const edit = (change: (points: MotionPathPoint[]) => MotionPathPoint[]) =>
    setState((s) => {
      const base = s.clipId === clip.id ? s.path : freshPath();
      return { clipId: clip.id, path: { ...base, points: change(base.points) } };
    });

  return (
    <MotionPathOverlay
      path={path}
      width={width}
      height={height}
      currentTime={playhead - clip.startTime}
      clipDuration={clip.duration}
      disabled={playing}
      onPointMove={(index, x, y) => edit((points) => points.map((p, i) => (i === index ? { ...p, x, y } : p)))}
      onPointAdd={(point) => edit((points) => [...points, point].sort((a, b) => a.time - b.time))}
      onPointRemove={(index) => edit((points) => points.filter((_, i) => i !== index))}
      onControlPointMove={(index, which, x, y) =>
        edit((points) =>
          points.map((p, i) => {
            if (i !== index) return p;
            const controlPoints = p.controlPoints ?? { cp1: { x: 0, y: 0 }, cp2: { x: 0, y: 0 } };
            return { ...p, controlPoints: { ...controlPoints, [which]: { x, y } } };
          }),
        )
      }
    />
  );
}
