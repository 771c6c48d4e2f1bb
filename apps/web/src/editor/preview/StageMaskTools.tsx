/**
 * Tools that take the stage's pointer for an inspector section: picking a colour from the preview
 * (the green screen's key colour) and drawing an outline freehand (a drawn mask). A section starts
 * a tool with what to do with the result; the overlay covers the stage while it runs, answers one
 * click or one stroke, and ends (Escape ends it without an answer).
 */
import { useEffect, useRef, useState } from 'react';
import { create } from 'zustand';
import type { Point2 } from '@/engines/effects/mask-paths';

export type StageTool =
  | {
      kind: 'pick-color';
      clipId: string;
      /** The preview's picture and the clicked point, in fractions of it. */
      picked(picture: HTMLCanvasElement, x: number, y: number): void;
    }
  | {
      kind: 'freehand';
      clipId: string;
      /** The drawn outline, in fractions of the frame (origin top-left). */
      drawn(points: Point2[]): void;
    };

interface StageToolState {
  tool: StageTool | null;
  start(tool: StageTool): void;
  /** Ends the tool, or only `tool` when given (a section ending its own). */
  end(tool?: StageTool): void;
}

export const useStageTool = create<StageToolState>()((set, get) => ({
  tool: null,
  start: (tool) => set({ tool }),
  end: (tool) => {
    if (!tool || get().tool === tool) set({ tool: null });
  },
}));

/** Whether the stage runs the tool of that kind for that clip. */
export const useStageToolActive = (kind: StageTool['kind'], clipId: string) => useStageTool((s) => s.tool?.kind === kind && s.tool.clipId === clipId);

/** Points closer than this (a fraction of the frame's width or height) to the last kept one are left out of a stroke. */
const STROKE_STEP = 0.004;
/** A stroke keeps at most this many points, evenly chosen. */
const STROKE_POINTS = 240;

/** An outline enclosing less than this (a fraction of the frame's area) is a slip, not a mask. */
const LEAST_AREA = 1e-4;

/** The stroke's points thinned to steps of at least `STROKE_STEP` and at most `STROKE_POINTS` of them. */
export function thinStroke(points: readonly Point2[]): Point2[] {
  const kept: Point2[] = [];
  for (const p of points) {
    const last = kept[kept.length - 1];
    if (!last || Math.abs(p.x - last.x) >= STROKE_STEP || Math.abs(p.y - last.y) >= STROKE_STEP) kept.push({ x: p.x, y: p.y });
  }
  if (kept.length <= STROKE_POINTS) return kept;
  return Array.from({ length: STROKE_POINTS }, (_, i) => kept[Math.round((i * (kept.length - 1)) / (STROKE_POINTS - 1))]!);
}

/**
 * The closed outline a stroke draws (its last point joined back to its first), thinned; null when it
 * encloses next to nothing (a click, a line traced back and forth), which masks nothing a user meant.
 */
export function strokeOutline(points: readonly Point2[]): Point2[] | null {
  const outline = thinStroke(points);
  if (outline.length < 3) return null;
  let twice = 0;
  for (let i = 0; i < outline.length; i++) {
    const a = outline[i]!;
    const b = outline[(i + 1) % outline.length]!;
    twice += a.x * b.y - b.x * a.y;
  }
  return Math.abs(twice) / 2 >= LEAST_AREA ? outline : null;
}

/** The overlay over the stage while a tool runs. */
export function StageMaskTools() {
  const tool = useStageTool((s) => s.tool);
  const end = useStageTool((s) => s.end);
  const layer = useRef<HTMLDivElement>(null);
  const [stroke, setStroke] = useState<Point2[] | null>(null);
  // The stroke as the pointer made it (the state above only draws it).
  const points = useRef<Point2[] | null>(null);

  useEffect(() => {
    if (!tool) return;
    const onKey = (event: KeyboardEvent) => {
      if (event.key === 'Escape') end(tool);
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [tool, end]);
  useEffect(() => {
    points.current = null;
    setStroke(null);
  }, [tool]);

  if (!tool) return null;
  const at = (event: React.PointerEvent) => {
    const r = layer.current!.getBoundingClientRect();
    return { x: Math.min(1, Math.max(0, (event.clientX - r.left) / (r.width || 1))), y: Math.min(1, Math.max(0, (event.clientY - r.top) / (r.height || 1))) };
  };
  const onDown = (event: React.PointerEvent) => {
    if (event.button !== 0) return;
    event.preventDefault();
    event.stopPropagation();
    const p = at(event);
    try {
      layer.current?.setPointerCapture?.(event.pointerId);
    } catch {
      // A pointer that is not active (an event made by a script) cannot be captured.
    }
    points.current = [p];
    if (tool.kind === 'freehand') setStroke(points.current);
  };
  const onMove = (event: React.PointerEvent) => {
    if (!points.current || tool.kind !== 'freehand') return;
    event.stopPropagation();
    points.current = [...points.current, at(event)];
    setStroke(points.current);
  };
  // The tool answers on the release, so the press and the release both reach this layer.
  const onUp = (event: React.PointerEvent) => {
    if (!points.current) return;
    event.stopPropagation();
    if (tool.kind === 'pick-color') {
      const p = at(event);
      points.current = null;
      const canvas = layer.current?.parentElement?.querySelector<HTMLCanvasElement>('canvas[data-testid="stage-canvas"]');
      end(tool);
      if (canvas) tool.picked(canvas, p.x, p.y);
      return;
    }
    const outline = strokeOutline([...points.current, at(event)]);
    points.current = null;
    setStroke(null);
    // A stroke that encloses nothing: the tool stays for another try.
    if (!outline) return;
    end(tool);
    tool.drawn(outline);
  };

  const hint = tool.kind === 'pick-color' ? 'Click on the video preview to pick a color' : 'Draw an outline on the preview';
  return (
    <div
      ref={layer}
      className="absolute inset-0 z-30 cursor-crosshair touch-none select-none"
      data-testid="stage-mask-tool"
      data-tool={tool.kind}
      onPointerDown={onDown}
      onPointerMove={onMove}
      onPointerUp={onUp}
      onPointerCancel={() => {
        points.current = null;
        setStroke(null);
      }}
    >
      <span className="pointer-events-none absolute left-2 top-2 rounded bg-black/70 px-2 py-0.5 text-[11px] text-white">{hint}</span>
      {stroke && stroke.length > 1 && (
        <svg className="pointer-events-none absolute inset-0 h-full w-full" viewBox="0 0 1 1" preserveAspectRatio="none">
          <polyline points={stroke.map((p) => `${p.x},${p.y}`).join(' ')} fill="none" stroke="#f5c542" strokeWidth={2} vectorEffect="non-scaling-stroke" />
        </svg>
      )}
    </div>
  );
}
