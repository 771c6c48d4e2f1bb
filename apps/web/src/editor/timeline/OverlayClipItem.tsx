/**
 * A text or graphics item on its lane. A press drags it at once (snapped, written on every move);
 * its edge handles trim it; a right click offers "Delete". These items live in the title and
 * graphics engines, whose edits are not recorded for undo, and the track lock is not consulted.
 */
import { memo, useEffect, useRef, useState, type PointerEvent as ReactPointerEvent } from 'react';
import { ContextMenu, ContextMenuContent, ContextMenuItem, ContextMenuLabel, ContextMenuSeparator, ContextMenuShortcut, ContextMenuTrigger, mergeClassNames } from '@/ui';
import { useProjectStore } from '@/state/project-store';
import { useUIStore } from '@/state/ui-store';
import { useTimelineViewStore } from '@/state/timeline-view-store';
import { computeSnap, keyframesAfterTrim, trimValue, wordsAfterLeftTrim, type TrimSide } from './timeline-logic';
import { beginGesture, updateOverlayItem, type OverlayItem } from './timeline-actions';
import { followPointer, swallowNextClick } from './pointer-gesture';
import { commandHint, runCommand } from '@/state/commands';
import type { SubtitleWord } from '@/project/types';

const LOOK: Record<OverlayItem['kind'], { colour: string; ring: string; name: string }> = {
  text: { colour: 'bg-amber-600/60 border-amber-400/70', ring: 'ring-amber-400', name: 'Text' },
  shape: { colour: 'bg-green-600/60 border-green-400/70', ring: 'ring-green-400', name: 'Shape' },
  svg: { colour: 'bg-purple-600/60 border-purple-400/70', ring: 'ring-purple-400', name: 'SVG' },
  sticker: { colour: 'bg-pink-600/60 border-pink-400/70', ring: 'ring-pink-400', name: 'Sticker' },
  emoji: { colour: 'bg-pink-600/60 border-pink-400/70', ring: 'ring-pink-400', name: 'Emoji' },
};

function labelOf({ kind, item }: OverlayItem): string {
  if (kind === 'text') return (item as { text?: string }).text || 'Text';
  if (kind === 'shape') {
    const shape = String((item as { shapeType?: string }).shapeType ?? '');
    return shape ? shape[0]!.toUpperCase() + shape.slice(1) : 'Shape';
  }
  return LOOK[kind].name;
}

/** The two edge handles of a block on a lane, shown while it is selected or hovered; a press starts that side's trim. */
export function TrimEdges({ isSelected, onPress }: { isSelected: boolean; onPress(side: TrimSide): (event: ReactPointerEvent<HTMLDivElement>) => void }) {
  return (['left', 'right'] as const).map((side) => (
    <div
      key={side}
      className={mergeClassNames('absolute inset-y-0 w-2 cursor-ew-resize bg-white/40', side === 'left' ? 'left-0' : 'right-0', isSelected ? 'opacity-100' : 'opacity-0 group-hover:opacity-100')}
      onPointerDown={onPress(side)}
      onClick={(event) => event.stopPropagation()}
    />
  ));
}

export interface OverlayClipItemProps {
  entry: OverlayItem;
  pixelsPerSecond: number;
  isSelected: boolean;
}

function OverlayClipItemView({ entry, pixelsPerSecond, isSelected }: OverlayClipItemProps) {
  const { kind, item } = entry;
  const [dragging, setDragging] = useState(false);
  const trimming = useRef(false);
  const stop = useRef<(() => void) | null>(null);
  useEffect(() => () => stop.current?.(), []);
  const look = LOOK[kind];
  const onSelect = (id: string, add: boolean) => useUIStore.getState().select({ type: kind === 'text' ? 'text-clip' : 'shape-clip', id, trackId: item.trackId }, add);
  const additive = (event: { shiftKey: boolean; metaKey: boolean }) => event.shiftKey || event.metaKey;

  const listen = (press: ReactPointerEvent<HTMLDivElement>, move: (e: PointerEvent) => void, done: () => void) => {
    stop.current = followPointer(press, {
      move,
      end: () => {
        stop.current = null;
        done();
      },
    });
  };

  const onPointerDown = (event: ReactPointerEvent<HTMLDivElement>) => {
    if (event.button !== 0 || trimming.current) return;
    event.stopPropagation();
    const own = event.currentTarget.getBoundingClientRect();
    const lane = event.currentTarget.parentElement!;
    const grab = kind === 'text' ? event.clientX - lane.getBoundingClientRect().left - item.startTime * pixelsPerSecond : event.clientX - own.left;
    if (kind === 'text') onSelect(item.id, additive(event));
    setDragging(true);
    let moved = false;
    const endGesture = beginGesture('Move clip');
    listen(
      event,
      (e) => {
        moved = true;
        const proposed = Math.max(0, (e.clientX - lane.getBoundingClientRect().left - grab) / pixelsPerSecond);
        const settings = { ...useUIStore.getState().snapSettings, snapToPlayhead: false };
        const tracks = useProjectStore.getState().project.timeline.tracks;
        const snap = computeSnap(proposed, item.id, tracks, useTimelineViewStore.getState().playheadPosition, settings, pixelsPerSecond, item.duration);
        updateOverlayItem(kind, item.id, { startTime: Math.max(0, snap.time) });
      },
      () => {
        endGesture();
        setDragging(false);
        if (moved) swallowNextClick();
      },
    );
  };

  const startTrim = (side: TrimSide) => (event: ReactPointerEvent<HTMLDivElement>) => {
    if (event.button !== 0) return;
    event.stopPropagation();
    const press = { x: event.clientX, start: item.startTime, duration: item.duration, keyframes: item.keyframes, words: (item as { words?: SubtitleWord[] }).words };
    const body = document.body.style;
    const previous = { cursor: body.cursor, userSelect: body.userSelect };
    body.cursor = 'ew-resize';
    body.userSelect = 'none';
    trimming.current = true;
    const endGesture = beginGesture('Trim clip');
    listen(
      event,
      (e) => {
        const value = trimValue(side, press.start, press.duration, (e.clientX - press.x) / pixelsPerSecond);
        const duration = side === 'left' ? Math.max(0.1, press.start + press.duration - value) : Math.max(0.1, value - press.start);
        const keyframes = keyframesAfterTrim(press.keyframes, press.duration, duration);
        const words = press.words && wordsAfterLeftTrim(press.words, value - press.start);
        updateOverlayItem(kind, item.id, side === 'left' ? { startTime: value, duration, keyframes, ...(words ? { words } : {}) } : { duration, keyframes });
      },
      () => {
        endGesture();
        trimming.current = false;
        body.cursor = previous.cursor;
        body.userSelect = previous.userSelect;
        swallowNextClick();
      },
    );
  };

  return (
    <ContextMenu>
      <ContextMenuTrigger asChild>
        <div
          data-testid={`overlay-${item.id}`}
          className={mergeClassNames(
            'group absolute bottom-1 left-0 top-1 flex items-center overflow-hidden rounded border px-2 text-[10px] text-white',
            look.colour,
            isSelected && `ring-2 ${look.ring} border-2`,
            dragging && 'opacity-75',
          )}
          style={{ width: Math.max(item.duration * pixelsPerSecond, 40), transform: `translateX(${item.startTime * pixelsPerSecond}px)`, willChange: dragging ? 'transform' : undefined }}
          onPointerDown={onPointerDown}
          onClick={(event) => {
            event.stopPropagation();
            if (kind !== 'text') onSelect(item.id, additive(event));
          }}
        >
          <span className="truncate">{labelOf(entry)}</span>
          <TrimEdges isSelected={isSelected} onPress={startTrim} />
        </div>
      </ContextMenuTrigger>
      <ContextMenuContent>
        <ContextMenuLabel>{look.name} Clip</ContextMenuLabel>
        <ContextMenuSeparator />
        <ContextMenuItem className="text-error" onSelect={() => runCommand('editing.delete', [{ id: item.id, type: kind === 'text' ? 'text-clip' : 'shape-clip', trackId: item.trackId }])}>
          Delete <ContextMenuShortcut>{commandHint('editing.delete')}</ContextMenuShortcut>
        </ContextMenuItem>
      </ContextMenuContent>
    </ContextMenu>
  );
}

export const OverlayClipItem = memo(OverlayClipItemView);
