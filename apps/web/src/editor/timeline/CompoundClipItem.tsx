/**
 * A placed compound clip on its lane, in its library colour. A press selects it; a drag moves it
 * (snapped), also onto another unlocked video track, and its edge handles trim it within its compound
 * clip's content: the block follows the pointer and the change is written once, at the release, as
 * one undo step. A right click offers "Split at Playhead" (the Split command, on this clip), "Flatten
 * into Clips" (its clips back on the timeline in its place, selected) and "Delete".
 */
import { memo, useEffect, useRef, useState, type PointerEvent as ReactPointerEvent } from 'react';
import { ContextMenu, ContextMenuContent, ContextMenuItem, ContextMenuLabel, ContextMenuSeparator, ContextMenuShortcut, ContextMenuTrigger, mergeClassNames } from '@/ui';
import type { CompoundClipInstance } from '@/project/compound-clips';
import { useProjectStore } from '@/state/project-store';
import { useUIStore } from '@/state/ui-store';
import { useTimelineViewStore } from '@/state/timeline-view-store';
import { settledTiming, type CompoundTiming } from '@/state/slices/compounds';
import { command, commandHint, runCommand, type CommandTarget } from '@/state/commands';
import { useKeyBindings } from '../shortcuts/use-keyboard-shortcuts';
import { computeSnap, trackAtY, trimValue, type TrimSide } from './timeline-logic';
import { followPointer, swallowNextClick } from './pointer-gesture';
import { TrimEdges } from './OverlayClipItem';

/** The unlocked video track whose lane is under the pointer, the lanes stacked from the top of `content`. */
function videoTrackUnder(content: HTMLElement, clientY: number): string | undefined {
  const tracks = useProjectStore.getState().project.timeline.tracks;
  const { trackHeights, trackHeight } = useTimelineViewStore.getState();
  const heights = new Map(tracks.map((track) => [track.id, trackHeights.get(track.id) ?? trackHeight]));
  const under = trackAtY(tracks, heights, clientY - content.getBoundingClientRect().top);
  return under && under.type === 'video' && !under.locked ? under.id : undefined;
}

/** Puts the placement's clips back on the timeline and selects them. */
function flatten(instanceId: string): void {
  const ids = new Set(useProjectStore.getState().flattenCompoundInstance(instanceId));
  if (ids.size === 0) return;
  const clips = useProjectStore.getState().project.timeline.tracks.flatMap((track) => track.clips.filter((clip) => ids.has(clip.id)));
  useUIStore.getState().selectMultiple(clips.map((clip) => ({ id: clip.id, type: 'clip' as const, trackId: clip.trackId })));
}

/** The menu's entries, mounted while it is open: the split entry follows the playhead. */
function CompoundMenuItems({ target, inLibrary }: { target: CommandTarget; inLibrary: boolean }) {
  useTimelineViewStore((state) => state.playheadPosition);
  useKeyBindings();
  const hint = commandHint('editing.split');
  const deleteHint = commandHint('editing.delete');
  return (
    <>
      <ContextMenuItem disabled={!command('editing.split').canRun(target)} onSelect={() => runCommand('editing.split', target)}>
        Split at Playhead {hint && <ContextMenuShortcut>{hint}</ContextMenuShortcut>}
      </ContextMenuItem>
      <ContextMenuItem disabled={!inLibrary} title="Put the clips it was made of back on the timeline in its place" onSelect={() => flatten(target[0]!.id)}>
        Flatten into Clips
      </ContextMenuItem>
      <ContextMenuSeparator />
      <ContextMenuItem className="text-error" onSelect={() => runCommand('editing.delete', target)}>
        Delete {deleteHint && <ContextMenuShortcut>{deleteHint}</ContextMenuShortcut>}
      </ContextMenuItem>
    </>
  );
}

export interface CompoundClipItemProps {
  instance: CompoundClipInstance;
  pixelsPerSecond: number;
  isSelected: boolean;
}

function CompoundClipItemView({ instance, pixelsPerSecond, isSelected }: CompoundClipItemProps) {
  const compound = useProjectStore((s) => s.project.compoundClips?.find((c) => c.id === instance.compoundClipId));
  const [draft, setDraft] = useState<CompoundTiming | null>(null);
  // How far a drag has taken the block up or down, in pixels.
  const [lift, setLift] = useState(0);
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
        setLift(0);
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
    const content = lane.parentElement ?? lane;
    const grab = event.clientX - lane.getBoundingClientRect().left - instance.startTime * pixelsPerSecond;
    const pressY = event.clientY;
    follow(event, (e) => {
      const proposed = Math.max(0, (e.clientX - lane.getBoundingClientRect().left - grab) / pixelsPerSecond);
      const settings = { ...useUIStore.getState().snapSettings, snapToPlayhead: false };
      const tracks = useProjectStore.getState().project.timeline.tracks;
      const snap = computeSnap(proposed, instance.id, tracks, useTimelineViewStore.getState().playheadPosition, settings, pixelsPerSecond, instance.duration);
      setLift(e.clientY - pressY);
      const trackId = videoTrackUnder(content, e.clientY);
      const timing: CompoundTiming = { startTime: Math.max(0, snap.time) };
      if (trackId && trackId !== instance.trackId) timing.trackId = trackId;
      return timing;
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
          style={{ width: Math.max(shown.duration * pixelsPerSecond, 8), transform: `translate(${shown.startTime * pixelsPerSecond}px, ${lift}px)`, background: compound?.color ?? '#555', zIndex: lift ? 20 : undefined }}
          onPointerDown={onPointerDown}
          onClick={(event) => event.stopPropagation()}
        >
          <span className="truncate">{compound?.name ?? 'Missing compound clip'}</span>
          <TrimEdges isSelected={isSelected} onPress={startTrim} />
        </div>
      </ContextMenuTrigger>
      {/* The menu is drawn elsewhere but its events bubble through the timeline: a click there would clear the selection. */}
      <ContextMenuContent onClick={(event) => event.stopPropagation()} onPointerDown={(event) => event.stopPropagation()}>
        <ContextMenuLabel>Compound Clip</ContextMenuLabel>
        <ContextMenuSeparator />
        <CompoundMenuItems target={[target]} inLibrary={!!compound} />
      </ContextMenuContent>
    </ContextMenu>
  );
}

export const CompoundClipItem = memo(CompoundClipItemView);
