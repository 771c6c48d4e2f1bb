/**
 * A placed compound clip on its lane, in its library colour. A press selects it; a drag moves it
 * (snapped) and its edge handles trim it within its compound clip's content: the block follows the
 * pointer and the change is written once, at the release, as one undo step. A right click offers
 * "Delete".
 */
import { memo, useEffect, useRef, useState, type PointerEvent as ReactPointerEvent } from 'react';
import { ContextMenu, ContextMenuContent, ContextMenuItem, ContextMenuLabel, ContextMenuSeparator, ContextMenuShortcut, ContextMenuTrigger, mergeClassNames } from '@/ui';
import type { CompoundClipInstance } from '@/project/compound-clips';
import { useProjectStore } from '@/state/project-store';
import { useUIStore } from '@/state/ui-store';
import { useTimelineViewStore } from '@/state/timeline-view-store';
import { settledTiming, type CompoundTiming } from '@/state/slices/compounds';
import { commandHint, runCommand } from '@/state/commands';
import { computeSnap, trimValue, type TrimSide } from './timeline-logic';
import { followPointer, swallowNextClick } from './pointer-gesture';
import { TrimEdges } from './OverlayClipItem';

export interface CompoundClipItemProps {
  instance: CompoundClipInstance;
  pixelsPerSecond: number;
  isSelected: boolean;
}

function CompoundClipItemView({ instance, pixelsPerSecond, isSelected }: CompoundClipItemProps) {
  const compound = useProjectStore((s) => s.project.compoundClips?.find((c) => c.id === instance.compoundClipId));
  const [draft, setDraft] = useState<CompoundTiming | null>(null);
  const stop = useRef<(() => void) | null>(null);
  useEffect(() => () => stop.current?.(), []);
  const shown = { ...instance, ...draft };
  const target = { id: instance.id, type: 'compound-clip' as const, trackId: instance.trackId };

  const follow = (press: ReactPointerEvent<HTMLDivElement>, next: (e: PointerEvent) => CompoundTiming) => {
    press.stopPropagation();
    let last: CompoundTiming | null = null;
    stop.current = followPointer(press, {
      move: (e) => {
        last = next(e);
        setDraft(last);
      },
      end: (released) => {
        stop.current = null;
        setDraft(null);
        if (!last) return;
        swallowNextClick();
        if (released) useProjectStore.getState().updateCompoundInstance(instance.id, last);
      },
    });
  };

  const onPointerDown = (event: ReactPointerEvent<HTMLDivElement>) => {
    if (event.button !== 0) return;
    useUIStore.getState().select(target, event.shiftKey || event.metaKey);
    const lane = event.currentTarget.parentElement!;
    const grab = event.clientX - lane.getBoundingClientRect().left - instance.startTime * pixelsPerSecond;
    follow(event, (e) => {
      const proposed = Math.max(0, (e.clientX - lane.getBoundingClientRect().left - grab) / pixelsPerSecond);
      const settings = { ...useUIStore.getState().snapSettings, snapToPlayhead: false };
      const tracks = useProjectStore.getState().project.timeline.tracks;
      const snap = computeSnap(proposed, instance.id, tracks, useTimelineViewStore.getState().playheadPosition, settings, pixelsPerSecond, instance.duration);
      return { startTime: Math.max(0, snap.time) };
    });
  };

  const startTrim = (side: TrimSide) => (event: ReactPointerEvent<HTMLDivElement>) => {
    if (event.button !== 0 || !compound) return;
    const pressX = event.clientX;
    follow(event, (e) => {
      const value = trimValue(side, instance.startTime, instance.duration, (e.clientX - pressX) / pixelsPerSecond);
      if (side === 'right') return settledTiming(instance, compound.content.duration, { duration: value - instance.startTime });
      // A left trim moves the start and the in point together; the end stays where it was.
      const shift = Math.max(value - instance.startTime, -instance.inPoint);
      return settledTiming(instance, compound.content.duration, { startTime: instance.startTime + shift, inPoint: instance.inPoint + shift, duration: instance.duration - shift });
    });
  };

  return (
    <ContextMenu>
      <ContextMenuTrigger asChild>
        <div
          data-testid={`compound-${instance.id}`}
          title={compound ? compound.name : 'Compound clip not in the library'}
          className={mergeClassNames('group absolute bottom-1 left-0 top-1 flex items-center overflow-hidden rounded border border-white/40 px-2 text-[10px] text-white', isSelected && 'border-2 ring-2 ring-white', draft && 'opacity-75')}
          style={{ width: Math.max(shown.duration * pixelsPerSecond, 8), transform: `translateX(${shown.startTime * pixelsPerSecond}px)`, background: compound?.color ?? '#555' }}
          onPointerDown={onPointerDown}
          onClick={(event) => event.stopPropagation()}
        >
          <span className="truncate">{compound?.name ?? 'Missing compound clip'}</span>
          <TrimEdges isSelected={isSelected} onPress={startTrim} />
        </div>
      </ContextMenuTrigger>
      <ContextMenuContent>
        <ContextMenuLabel>Compound Clip</ContextMenuLabel>
        <ContextMenuSeparator />
        <ContextMenuItem className="text-error" onSelect={() => runCommand('editing.delete', [target])}>
          Delete <ContextMenuShortcut>{commandHint('editing.delete')}</ContextMenuShortcut>
        </ContextMenuItem>
      </ContextMenuContent>
    </ContextMenu>
  );
}

export const CompoundClipItem = memo(CompoundClipItemView);
