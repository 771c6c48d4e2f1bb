/**
 * The two views of a media clip's keyframes: the rows under an expanded track (a diamond per keyframe
 * and the easing curve to the next), and the Keyframe Editor's value-over-time graph with its table.
 */
import { useEffect, useMemo, useRef, useState } from 'react';
import { mergeClassNames } from '@/ui';
import type { Clip, Keyframe } from '@/project/types';
import {
  EASING_OPTIONS,
  GRAPH,
  easingSegmentPath,
  fromGraph,
  graphCurve,
  graphRanges,
  groupKeyframes,
  movedKeyframeTime,
  numericValue,
  toGraph,
} from './keyframe-logic';

const ROW_HEIGHT = 24;
const LABEL_WIDTH = 80;

export function EasingCurveSegment({ startX, endX, keyframe, color, height }: { startX: number; endX: number; keyframe: Keyframe; color: string; height: number }) {
  const width = endX - startX;
  const path = easingSegmentPath(width, height, keyframe);
  if (!path) return null;
  return (
    <svg className="pointer-events-none absolute top-0" style={{ left: startX, width, height }} width={width} height={height}>
      <line x1={0} x2={width} y1={height / 2} y2={height / 2} stroke={color} strokeOpacity={0.2} strokeWidth={1} />
      <path d={path} fill="none" stroke={color} strokeOpacity={0.6} strokeWidth={1.5} strokeLinecap="round" strokeLinejoin="round" />
    </svg>
  );
}

export interface KeyframeDiamondProps {
  keyframe: Keyframe;
  xPosition: number;
  color: string;
  isSelected: boolean;
  onSelect(additive: boolean): void;
  onMove(deltaPixels: number): void;
  onDelete(): void;
}

export function KeyframeDiamond({ keyframe, xPosition, color, isSelected, onSelect, onMove, onDelete }: KeyframeDiamondProps) {
  const [dragging, setDragging] = useState(false);
  const stop = useRef<(() => void) | null>(null);
  // Each move starts from the keyframe's time as it now stands, not as it was at the press.
  const latestMove = useRef(onMove);
  latestMove.current = onMove;
  useEffect(() => () => stop.current?.(), []);
  return (
    <div
      data-testid={`keyframe-${keyframe.id}`}
      className="absolute top-1/2"
      style={{ left: xPosition, transform: 'translate(-50%, -50%)' }}
      onPointerDown={(event) => {
        event.stopPropagation();
        event.preventDefault();
        onSelect(event.shiftKey || event.metaKey || event.ctrlKey);
        let lastX = event.clientX;
        setDragging(true);
        const move = (e: PointerEvent) => {
          const delta = e.clientX - lastX;
          if (Math.abs(delta) <= 2) return;
          latestMove.current(delta);
          lastX = e.clientX;
        };
        const up = () => {
          window.removeEventListener('pointermove', move);
          window.removeEventListener('pointerup', up);
          stop.current = null;
          setDragging(false);
        };
        window.addEventListener('pointermove', move);
        window.addEventListener('pointerup', up);
        stop.current = up;
      }}
      onClick={(event) => event.stopPropagation()}
      onDoubleClick={(event) => event.stopPropagation()}
      onContextMenu={(event) => {
        event.preventDefault();
        event.stopPropagation();
        onDelete();
      }}
    >
      <div
        className={mergeClassNames('h-2.5 w-2.5 rotate-45 transition-transform hover:scale-110', dragging && 'scale-125', isSelected && 'ring-2 ring-white')}
        style={{ background: color, boxShadow: isSelected ? `0 0 6px ${color}` : undefined }}
      />
      {isSelected && <span className="absolute left-1/2 top-3 -translate-x-1/2 text-[9px] text-white">{keyframe.time.toFixed(2)}s</span>}
    </div>
  );
}

export interface ClipKeyframeLaneProps {
  clip: Clip;
  pixelsPerSecond: number;
  selectedKeyframeIds: readonly string[];
  onKeyframeSelect(id: string, additive: boolean): void;
  onKeyframeMove(id: string, time: number): void;
  onKeyframeDelete(id: string): void;
}

export function ClipKeyframeLane({ clip, pixelsPerSecond, selectedKeyframeIds, onKeyframeSelect, onKeyframeMove, onKeyframeDelete }: ClipKeyframeLaneProps) {
  const groups = useMemo(() => groupKeyframes(clip.keyframes, 'label'), [clip.keyframes]);
  return (
    <div className="bg-background/90" data-testid={`keyframe-lane-${clip.id}`}>
      {groups.map((group) => (
        <div key={group.property} className="flex border-b border-border/50" style={{ height: ROW_HEIGHT }}>
          <div className="flex shrink-0 items-center gap-1 px-1 text-[10px]" style={{ width: LABEL_WIDTH }}>
            <span className="h-2 w-2 rounded-full" style={{ background: group.color }} />
            <span className="truncate">{group.label}</span>
          </div>
          <div className="relative flex-1">
            {group.keyframes.map((keyframe, index) => {
              const x = keyframe.time * pixelsPerSecond;
              const next = group.keyframes[index + 1];
              return (
                <div key={keyframe.id}>
                  {next && <EasingCurveSegment startX={x} endX={next.time * pixelsPerSecond} keyframe={keyframe} color={group.color} height={ROW_HEIGHT} />}
                  <KeyframeDiamond
                    keyframe={keyframe}
                    xPosition={x}
                    color={group.color}
                    isSelected={selectedKeyframeIds.includes(keyframe.id)}
                    onSelect={(additive) => onKeyframeSelect(keyframe.id, additive)}
                    onMove={(delta) => onKeyframeMove(keyframe.id, movedKeyframeTime(keyframe.time, delta, pixelsPerSecond, clip.duration))}
                    onDelete={() => onKeyframeDelete(keyframe.id)}
                  />
                </div>
              );
            })}
          </div>
        </div>
      ))}
    </div>
  );
}

export interface KeyframeEditorProps {
  clip: Clip | null;
  onClose: () => void;
  onUpdateKeyframe(id: string, changes: Partial<Keyframe>): void;
  onDeleteKeyframe(id: string): void;
  onCopyKeyframes(ids: string[]): void;
  onPasteKeyframes(clipId: string, timeOffset: number): void;
  selectedKeyframeIds: string[];
  onSelectKeyframe(id: string, additive: boolean): void;
  copiedKeyframes: Keyframe[];
}

function drawGraph(canvas: HTMLCanvasElement, keyframes: readonly Keyframe[], color: string, ranges: ReturnType<typeof graphRanges>, selected: readonly string[]) {
  const ratio = window.devicePixelRatio || 1;
  canvas.width = GRAPH.width * ratio;
  canvas.height = GRAPH.height * ratio;
  const ctx = canvas.getContext('2d');
  if (!ctx) return;
  const m = GRAPH.margin;
  const right = GRAPH.width - m;
  const bottom = GRAPH.height - m;
  ctx.setTransform(ratio, 0, 0, ratio, 0, 0);
  ctx.fillStyle = '#1a1a1a';
  ctx.fillRect(0, 0, GRAPH.width, GRAPH.height);
  ctx.strokeStyle = '#333';
  ctx.lineWidth = 1;
  for (let i = 0; i <= 10; i += 1) {
    const x = m + ((right - m) * i) / 10;
    ctx.beginPath();
    ctx.moveTo(x, m);
    ctx.lineTo(x, bottom);
    ctx.stroke();
  }
  for (let i = 0; i <= 5; i += 1) {
    const y = m + ((bottom - m) * i) / 5;
    ctx.beginPath();
    ctx.moveTo(m, y);
    ctx.lineTo(right, y);
    ctx.stroke();
  }
  ctx.strokeStyle = '#555';
  ctx.lineWidth = 2;
  ctx.beginPath();
  ctx.moveTo(m, bottom);
  ctx.lineTo(right, bottom);
  ctx.lineTo(right, m);
  ctx.stroke();
  ctx.fillStyle = '#888';
  ctx.font = '10px sans-serif';
  for (let i = 0; i <= 5; i += 1) {
    const time = ranges.timeMin + ((ranges.timeMax - ranges.timeMin) * i) / 5;
    ctx.textAlign = 'center';
    ctx.fillText(`${time.toFixed(2)}s`, m + ((right - m) * i) / 5, 190);
    const value = ranges.valueMin + ((ranges.valueMax - ranges.valueMin) * i) / 5;
    ctx.textAlign = 'right';
    ctx.fillText(value.toFixed(2), 35, bottom - ((bottom - m) * i) / 5 + 3);
  }
  const curve = graphCurve(keyframes);
  if (curve.length > 0) {
    ctx.strokeStyle = color;
    ctx.lineWidth = 2;
    ctx.beginPath();
    curve.forEach((point, i) => {
      const { x, y } = toGraph(ranges, point.time, point.value);
      if (i === 0) ctx.moveTo(x, y);
      else ctx.lineTo(x, y);
    });
    ctx.stroke();
  }
  for (const keyframe of keyframes) {
    const { x, y } = toGraph(ranges, keyframe.time, numericValue(keyframe.value));
    const isSelected = selected.includes(keyframe.id);
    ctx.save();
    ctx.translate(x, y);
    ctx.rotate(Math.PI / 4);
    ctx.fillStyle = color;
    if (isSelected) {
      ctx.shadowColor = color;
      ctx.shadowBlur = 10;
    }
    ctx.fillRect(-6, -6, 12, 12);
    if (isSelected) {
      ctx.strokeStyle = '#fff';
      ctx.lineWidth = 2;
      ctx.strokeRect(-6, -6, 12, 12);
    }
    ctx.restore();
  }
}

export function KeyframeEditor({ clip, onClose, onUpdateKeyframe, onDeleteKeyframe, onCopyKeyframes, onPasteKeyframes, selectedKeyframeIds, onSelectKeyframe, copiedKeyframes }: KeyframeEditorProps) {
  const [property, setProperty] = useState<string | null>(null);
  const dragged = useRef<string | null>(null);
  const canvasRef = useRef<HTMLCanvasElement>(null);
  const groups = useMemo(() => groupKeyframes(clip?.keyframes ?? [], 'property'), [clip?.keyframes]);
  const current = groups.find((group) => group.property === property) ?? (property === null ? groups[0] : undefined);
  const keyframes = useMemo(() => current?.keyframes ?? [], [current]);
  const ranges = useMemo(() => graphRanges(keyframes, clip?.duration), [keyframes, clip?.duration]);

  // Another clip starts again from its own first property.
  useEffect(() => setProperty(null), [clip?.id]);
  useEffect(() => {
    if (property === null && groups[0]) setProperty(groups[0].property);
  }, [property, groups]);
  useEffect(() => {
    const end = () => (dragged.current = null);
    window.addEventListener('pointerup', end);
    return () => window.removeEventListener('pointerup', end);
  }, []);
  useEffect(() => {
    if (canvasRef.current && current) drawGraph(canvasRef.current, keyframes, current.color, ranges, selectedKeyframeIds);
  }, [keyframes, current, ranges, selectedKeyframeIds]);

  const header = (
    <div className="flex h-8 items-center justify-between border-b border-border px-3 text-xs font-semibold">
      Keyframe Editor
      <button type="button" onClick={onClose} className="text-text-muted hover:text-text-primary" aria-label="Close Keyframe Editor">
        ×
      </button>
    </div>
  );
  if (!clip) {
    return (
      <div className="flex shrink-0 flex-col border-l border-border bg-background-secondary" data-testid="keyframe-editor-panel">
        {header}
        <p className="p-3 text-xs text-text-muted">Select a clip with keyframes to edit</p>
      </div>
    );
  }
  const pointer = (event: React.PointerEvent<HTMLCanvasElement>) => {
    const bounds = event.currentTarget.getBoundingClientRect();
    return { x: ((event.clientX - bounds.left) / bounds.width) * GRAPH.width, y: ((event.clientY - bounds.top) / bounds.height) * GRAPH.height };
  };
  const selectedCount = selectedKeyframeIds.length;
  return (
    <div className="flex shrink-0 flex-col overflow-auto border-l border-border bg-background-secondary text-xs" style={{ width: 620 }} data-testid="keyframe-editor-panel">
      {header}
      <div className="flex items-center gap-2 p-2">
        <select aria-label="Property" value={current?.property ?? ''} onChange={(event) => setProperty(event.target.value)} className="rounded bg-background px-1 py-0.5">
          {!current && <option value="">Select property</option>}
          {groups.map((group) => (
            <option key={group.property} value={group.property}>
              ● {group.property}
            </option>
          ))}
        </select>
        <button type="button" disabled={selectedCount === 0} onClick={() => onCopyKeyframes(selectedKeyframeIds)} className="rounded px-2 py-0.5 hover:bg-white/10 disabled:opacity-40">
          Copy
        </button>
        <button type="button" disabled={copiedKeyframes.length === 0} onClick={() => onPasteKeyframes(clip.id, 0)} className="rounded px-2 py-0.5 hover:bg-white/10 disabled:opacity-40">
          Paste
        </button>
        <button type="button" disabled={selectedCount === 0} onClick={() => selectedKeyframeIds.forEach((id) => onDeleteKeyframe(id))} className="rounded px-2 py-0.5 text-error hover:bg-white/10 disabled:opacity-40">
          Delete
        </button>
      </div>
      <canvas
        ref={canvasRef}
        data-testid="keyframe-graph"
        style={{ width: GRAPH.width, height: GRAPH.height }}
        onPointerDown={(event) => {
          const { x, y } = pointer(event);
          const hit = keyframes.find((keyframe) => {
            const point = toGraph(ranges, keyframe.time, numericValue(keyframe.value));
            return Math.hypot(point.x - x, point.y - y) < 10;
          });
          if (!hit) return;
          onSelectKeyframe(hit.id, event.shiftKey || event.metaKey);
          dragged.current = hit.id;
        }}
        onPointerMove={(event) => {
          if (!dragged.current) return;
          const { x, y } = pointer(event);
          const { time, value } = fromGraph(ranges, x, y);
          onUpdateKeyframe(dragged.current, { time: Math.max(0, time), value });
        }}
        onPointerUp={() => (dragged.current = null)}
      />
      <div className="flex items-center gap-2 p-2">
        Easing:
        <select
          aria-label="Easing"
          disabled={selectedCount === 0}
          value=""
          onChange={(event) => selectedKeyframeIds.forEach((id) => onUpdateKeyframe(id, { easing: event.target.value }))}
          className="rounded bg-background px-1 py-0.5 disabled:opacity-40"
        >
          <option value="">Select easing</option>
          {EASING_OPTIONS.map((option) => (
            <option key={option.value} value={option.value}>
              {option.label}
            </option>
          ))}
        </select>
        <span className="ml-auto text-text-muted">
          {selectedCount} keyframe{selectedCount === 1 ? '' : 's'} selected
        </span>
      </div>
      {current && (
        <div className="max-h-32 overflow-auto px-2 pb-2">
          <table className="w-full text-left">
            <thead>
              <tr>
                <th>Time</th>
                <th>Value</th>
                <th>Easing</th>
              </tr>
            </thead>
            <tbody>
              {keyframes.map((keyframe) => (
                <tr
                  key={keyframe.id}
                  className={mergeClassNames('cursor-pointer', selectedKeyframeIds.includes(keyframe.id) && 'bg-primary/20')}
                  onClick={(event) => onSelectKeyframe(keyframe.id, event.shiftKey || event.metaKey)}
                >
                  <td>{keyframe.time.toFixed(3)}s</td>
                  <td>{numericValue(keyframe.value).toFixed(3)}</td>
                  <td>{keyframe.easing}</td>
                </tr>
              ))}
            </tbody>
          </table>
        </div>
      )}
    </div>
  );
}
