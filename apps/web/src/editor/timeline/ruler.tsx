/**
 * The time axis: the ruler with its ticks, labels and detected beats, by which the playhead is
 * scrubbed (snapping to clip edges when the pointer moves slowly); the playhead drawn over the panel
 * body; marker flags.
 */
import { memo, useEffect, useRef, useState, type PointerEvent as ReactPointerEvent } from 'react';
import { mergeClassNames } from '@/ui';
import { useTimelineViewStore } from '@/state/timeline-view-store';
import { getPlaybackBridge, isPlaybackBridgeInitialized } from '@/bridges/playback-bridge';
import type { Marker } from '@/project/types';
import { formatRulerLabel, rulerTicks, scrubTarget } from './timeline-logic';
import { RulerBeatBars, RulerTempoBadge } from './beat-display';
import { followPointer } from './pointer-gesture';

export interface TimelineRulerProps {
  pixelsPerSecond: number;
  scrollX: number;
  viewportWidth: number;
  frameRate: number;
  /** The clip edges the scrub snaps to, read when a scrub starts. */
  getSnapPoints(): readonly number[];
}

function TimelineRulerView({ pixelsPerSecond, scrollX, viewportWidth, frameRate, getSnapPoints }: TimelineRulerProps) {
  const [scrubbing, setScrubbing] = useState(false);
  const stop = useRef<(() => void) | null>(null);
  useEffect(() => () => stop.current?.(), []);
  const ticks = rulerTicks(pixelsPerSecond, scrollX, viewportWidth);

  const onPointerDown = (event: ReactPointerEvent<HTMLDivElement>) => {
    event.preventDefault();
    event.stopPropagation();
    const strip = event.currentTarget.getBoundingClientRect();
    const timeAt = (clientX: number) => Math.max(0, (clientX - strip.left + useTimelineViewStore.getState().scrollX) / pixelsPerSecond);
    const first = timeAt(event.clientX);
    const snapPoints = getSnapPoints();
    // Through the playback bridge once the editor runs, so the clock follows the scrub while playing.
    const bridge = isPlaybackBridgeInitialized() ? getPlaybackBridge() : null;
    const scrubTo = (time: number) => (bridge ? bridge.scrubTo(time) : useTimelineViewStore.getState().updateScrubPosition(time));
    if (bridge) {
      bridge.startScrubbing();
      bridge.scrubTo(first);
    } else useTimelineViewStore.getState().startScrubbing(first);
    setScrubbing(true);
    let previous = { time: first, at: performance.now() };
    let speed = 0;
    let target: number | null = null;
    let frame = 0;
    const move = (e: PointerEvent) => {
      const time = timeAt(e.clientX);
      const now = performance.now();
      if (now > previous.at) speed = (Math.abs(time - previous.time) * pixelsPerSecond) / ((now - previous.at) / 1000);
      previous = { time, at: now };
      target = scrubTarget(time, speed, snapPoints, pixelsPerSecond);
      if (!frame) {
        frame = requestAnimationFrame(() => {
          frame = 0;
          if (target !== null) scrubTo(target);
        });
      }
    };
    const up = () => {
      cancelAnimationFrame(frame);
      stop.current = null;
      if (target !== null) scrubTo(target);
      if (bridge) bridge.endScrubbing();
      else useTimelineViewStore.getState().endScrubbing();
      setScrubbing(false);
    };
    stop.current = followPointer(event, { move, end: up });
  };

  return (
    <div
      data-testid="timeline-ruler"
      className={mergeClassNames('relative h-[26px] select-none overflow-hidden', scrubbing ? 'cursor-grabbing' : 'cursor-pointer')}
      onPointerDown={onPointerDown}
    >
      <div className="absolute inset-y-0 left-0" style={{ transform: `translateX(${-scrollX}px)` }}>
        {ticks.map((tick) => (
          <div key={tick.time} className="absolute inset-y-0" style={{ left: tick.time * pixelsPerSecond }} data-testid="ruler-tick" data-major={tick.major || undefined}>
            {/* Every tick is a full-height line, the major ones stronger. */}
            <div className={mergeClassNames('h-full w-px', tick.major ? 'bg-text-secondary/80' : 'bg-text-muted/25')} />
            {tick.labelled && <span className="absolute bottom-3 left-1 font-mono text-[10px] text-text-muted">{formatRulerLabel(tick.time, frameRate)}</span>}
          </div>
        ))}
        <RulerBeatBars pixelsPerSecond={pixelsPerSecond} scrollX={scrollX} viewportWidth={viewportWidth} />
      </div>
      <RulerTempoBadge />
    </div>
  );
}

export const TimelineRuler = memo(TimelineRulerView);

/** The playhead over the panel body; it follows the view store on its own, so it never re-renders the lanes. */
export function PlayheadOverlay({ headerOffset }: { headerOffset: number }) {
  const position = useTimelineViewStore((state) => state.playheadPosition);
  const pixelsPerSecond = useTimelineViewStore((state) => state.pixelsPerSecond);
  const scrollX = useTimelineViewStore((state) => state.scrollX);
  const x = position * pixelsPerSecond - scrollX;
  if (x < 0) return null;
  return (
    <div
      data-testid="timeline-playhead"
      className="pointer-events-none absolute inset-y-0 z-30"
      style={{ left: headerOffset, transform: `translateX(${x}px)`, willChange: 'transform' }}
    >
      <div className="absolute -left-[6px] top-0 h-0 w-0 border-x-[6px] border-t-[9px] border-x-transparent border-t-accent" />
      <div className="absolute bottom-0 top-2 -left-[0.75px] w-[1.5px] bg-accent" />
    </div>
  );
}

export interface MarkerFlagProps {
  marker: Marker;
  pixelsPerSecond: number;
  onSeek(time: number): void;
  onRemove(id: string): void;
  onUpdate(id: string, changes: Partial<Omit<Marker, 'id'>>): void;
}

export function TimelineMarkerFlag({ marker, pixelsPerSecond, onSeek, onRemove, onUpdate }: MarkerFlagProps) {
  const [hovered, setHovered] = useState(false);
  const [editing, setEditing] = useState(false);
  const [label, setLabel] = useState(marker.label);
  return (
    <div
      className="absolute inset-y-0 z-10"
      style={{ left: marker.time * pixelsPerSecond }}
      onMouseEnter={() => setHovered(true)}
      onMouseLeave={() => setHovered(false)}
    >
      <div className="pointer-events-none absolute inset-y-0 w-0.5" style={{ background: marker.color, opacity: hovered ? 1 : 0.6 }} />
      <div
        className={mergeClassNames('absolute top-0 flex items-center gap-1 whitespace-nowrap rounded px-1 text-[10px] text-white', hovered && 'scale-105')}
        style={{ background: marker.color }}
        onPointerDown={(event) => event.stopPropagation()}
        onClick={(event) => {
          event.stopPropagation();
          onSeek(marker.time);
        }}
        onDoubleClick={(event) => {
          event.stopPropagation();
          setLabel(marker.label);
          setEditing(true);
        }}
      >
        ⚑
        {editing ? (
          <input
            autoFocus
            aria-label="Marker label"
            className="w-20 bg-transparent text-[10px] text-white outline-none"
            value={label}
            onChange={(event) => setLabel(event.target.value)}
            onKeyDown={(event) => {
              event.stopPropagation();
              if (event.key === 'Enter') {
                if (label.trim()) onUpdate(marker.id, { label: label.trim() });
                setEditing(false);
              } else if (event.key === 'Escape') setEditing(false);
            }}
            onBlur={() => setEditing(false)}
          />
        ) : (
          <span>{marker.label}</span>
        )}
        {hovered && !editing && (
          <button
            type="button"
            aria-label="Remove marker"
            onClick={(event) => {
              event.stopPropagation();
              onRemove(marker.id);
            }}
          >
            ×
          </button>
        )}
      </div>
    </div>
  );
}
