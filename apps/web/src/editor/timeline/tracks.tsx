/**
 * A track twice: its header in the fixed column (badge, name and rename, hide, mute, solo, lock and
 * delete, keyframe toggle, reordering by drag, context menu) and its lane in the scrolling area
 * (the clips in view, drops of files and media cards, the height handle).
 */
import { Film, ImageIcon, Music, Shapes, Type, type LucideIcon } from 'lucide-react';
import { memo, useEffect, useRef, useState, type DragEvent, type PointerEvent as ReactPointerEvent } from 'react';
import {
  ContextMenu,
  ContextMenuContent,
  ContextMenuItem,
  ContextMenuSeparator,
  ContextMenuTrigger,
  mergeClassNames,
  toast,
} from '@/ui';
import { useProjectStore } from '@/state/project-store';
import { useUIStore } from '@/state/ui-store';
import { useTimelineViewStore } from '@/state/timeline-view-store';
import type { Clip, MediaItem, Track } from '@/project/types';
import { ClipItem } from './ClipItem';
import { TimelineButton } from './TimelineButton';
import { ClipKeyframeLane } from './keyframes';
import { computeSnap, nearestCut, readCardDrop, trackHasGaps, visibleClips } from './timeline-logic';
import { applyTransitionDrop, dropFiles, mediaIdOfPayload, type OverlayItem } from './timeline-actions';
import { OverlayClipItem } from './OverlayClipItem';
import { CompoundClipItem } from './CompoundClipItem';
import type { CompoundClipInstance } from '@/project/compound-clips';
import { useMountBudget } from './mount-budget';
import { TRANSITION_TYPE_INFO } from '@/bridges/transition-bridge';

const BADGES: Record<string, { prefix: string; colour: string }> = {
  video: { prefix: 'V ', colour: 'bg-primary' },
  audio: { prefix: 'A ', colour: 'bg-blue-500' },
  image: { prefix: 'I ', colour: 'bg-purple-500' },
  text: { prefix: 'T ', colour: 'bg-amber-500' },
  graphics: { prefix: 'G ', colour: 'bg-green-500' },
};

/** Each track type's icon, shown in its tinted square in the header. */
const TYPE_ICONS: Record<string, LucideIcon> = { video: Film, audio: Music, image: ImageIcon, text: Type, graphics: Shapes };

export const badgeOf = (type: string, index: number) => {
  const badge = BADGES[type];
  return { label: badge ? `${badge.prefix}${index + 1}` : `?${index + 1}`, colour: badge?.colour ?? 'bg-neutral-500' };
};

const store = () => useProjectStore.getState();

export interface TrackHeaderProps {
  track: Track;
  index: number;
  height: number;
  keyframeCount: number;
  expanded: boolean;
  dragged: boolean;
  onReorderStart(trackId: string | null): void;
}


function TrackHeaderView({ track, index, height, keyframeCount, expanded, dragged, onReorderStart }: TrackHeaderProps) {
  const [renaming, setRenaming] = useState(false);
  const [name, setName] = useState(track.name);
  const cancelled = useRef(false);
  const badge = badgeOf(track.type, index);

  const startRename = () => {
    cancelled.current = false;
    setName(track.name);
    setRenaming(true);
  };
  const commit = () => {
    if (!cancelled.current) store().renameTrack(track.id, name.trim() ? name : track.name);
    setRenaming(false);
  };

  return (
    <ContextMenu>
      <ContextMenuTrigger asChild>
        <div
          data-testid={`track-header-${track.id}`}
          draggable={!renaming}
          onDragStart={(event) => {
            event.dataTransfer.setData('trackId', track.id);
            event.dataTransfer.effectAllowed = 'move';
            onReorderStart(track.id);
          }}
          onDragEnd={() => onReorderStart(null)}
          onDragOver={(event) => {
            event.preventDefault();
            event.dataTransfer.dropEffect = 'move';
          }}
          onDrop={(event) => {
            event.preventDefault();
            const draggedId = event.dataTransfer.getData('trackId');
            if (draggedId && draggedId !== track.id) {
              const target = store().project.timeline.tracks.findIndex((candidate) => candidate.id === track.id);
              void store().reorderTrack(draggedId, target);
            }
          }}
          style={{ height }}
          className={mergeClassNames(
            'group relative flex flex-col justify-between border-b border-border py-1 pl-2 pr-1',
            track.locked ? 'bg-black/30' : 'bg-background-secondary',
            track.hidden && 'opacity-60',
            dragged && 'opacity-50',
          )}
        >
          <span className={mergeClassNames('absolute inset-y-0 left-0 w-1 opacity-60 group-hover:opacity-100', badge.colour)} />
          <div className="flex items-center gap-1 text-[11px]">
            {keyframeCount > 0 && (
              <button
                type="button"
                title={expanded ? 'Collapse keyframes' : 'Expand keyframes'}
                className="text-text-muted"
                onClick={(event) => {
                  event.stopPropagation();
                  useTimelineViewStore.getState().toggleTrackExpanded(track.id);
                }}
              >
                {expanded ? '▾' : '▸'}
              </button>
            )}
            {(() => {
              const Icon = TYPE_ICONS[track.type] ?? Film;
              return (
                <span className={mergeClassNames('flex h-4 w-4 shrink-0 items-center justify-center rounded text-white', badge.colour)} title={badge.label} data-testid={`track-type-icon-${track.id}`}>
                  <Icon size={10} aria-hidden />
                </span>
              );
            })()}
            {renaming ? (
              <input
                autoFocus
                aria-label="Track name"
                value={name}
                onFocus={(event) => event.currentTarget.select()}
                onChange={(event) => setName(event.target.value)}
                onKeyDown={(event) => {
                  event.stopPropagation();
                  if (event.key === 'Enter') event.currentTarget.blur();
                  if (event.key === 'Escape') {
                    cancelled.current = true;
                    event.currentTarget.blur();
                  }
                }}
                onBlur={commit}
                onClick={(event) => event.stopPropagation()}
                className="w-[70px] rounded bg-background px-1 text-[11px]"
              />
            ) : (
              <span className="max-w-[70px] truncate" onDoubleClick={startRename} title={track.name}>
                {track.name || badge.label}
              </span>
            )}
            {keyframeCount > 0 && <span className="rounded bg-yellow-500/30 px-1 text-[9px]">{keyframeCount}</span>}
          </div>
          <div className="flex items-center gap-0.5">
            {track.type !== 'audio' && (
              <TimelineButton size="header" title={track.hidden ? 'Show track' : 'Hide track'} active={track.hidden} activeClass="text-error" onClick={() => void store().hideTrack(track.id, !track.hidden)}>
                {track.hidden ? 'H' : 'V'}
              </TimelineButton>
            )}
            {(track.type === 'video' || track.type === 'audio') && (
              <>
                <TimelineButton size="header" title={track.muted ? 'Unmute' : 'Mute'} active={track.muted} activeClass="text-error" onClick={() => void store().muteTrack(track.id, !track.muted)}>
                  M
                </TimelineButton>
                <TimelineButton size="header" title={track.solo ? 'Unsolo' : 'Solo'} active={track.solo} activeClass="text-accent" onClick={() => void store().soloTrack(track.id, !track.solo)}>
                  S
                </TimelineButton>
              </>
            )}
            <TimelineButton size="header" title={track.locked ? 'Unlock' : 'Lock'} active={track.locked} activeClass="text-accent" onClick={() => void store().lockTrack(track.id, !track.locked)}>
              L
            </TimelineButton>
            <TimelineButton size="header" title="Delete track" active={false} activeClass="" onClick={() => void store().removeTrack(track.id)}>
              ×
            </TimelineButton>
          </div>
        </div>
      </ContextMenuTrigger>
      <ContextMenuContent>
        <ContextMenuItem onSelect={startRename}>Rename Track</ContextMenuItem>
        <RemoveGapsItem track={track} />
        <ContextMenuSeparator />
        <ContextMenuItem className="text-error" onSelect={() => void store().removeTrack(track.id)}>
          Delete Track
        </ContextMenuItem>
      </ContextMenuContent>
    </ContextMenu>
  );
}

/** The menu entry that closes a track's gaps: the gaps are looked for only when the menu opens. */
function RemoveGapsItem({ track }: { track: Track }) {
  return (
    <ContextMenuItem disabled={!trackHasGaps(track)} onSelect={() => void store().consolidateTrack(track.id)}>
      Remove Gaps
    </ContextMenuItem>
  );
}

export const TrackHeader = memo(TrackHeaderView);

export interface TrackLaneProps {
  track: Track;
  height: number;
  pixelsPerSecond: number;
  /** The time range worth drawing, with its margin. */
  visibleStart: number;
  visibleEnd: number;
  selectedIds: ReadonlySet<string>;
  activeIds: ReadonlySet<string>;
  trackHeights: ReadonlyMap<string, number>;
  timelineRef: { current: HTMLDivElement | null };
  onSelectClip(clipId: string, additive: boolean): void;
  onSnapIndicator(time: number | null): void;
  onGesture(clipId: string, active: boolean): void;
  onClipMenu(clipId: string, x: number, y: number): void;
  expanded: boolean;
  mediaById: ReadonlyMap<string, MediaItem>;
  overlays: readonly OverlayItem[];
  /** The compound clips placed on the track. */
  compounds: readonly CompoundClipInstance[];
  selectedKeyframeIds: readonly string[];
  onKeyframeSelect(id: string, additive: boolean): void;
  onKeyframeMove(id: string, time: number): void;
  onKeyframeDelete(id: string): void;
}

const TRIMMABLE = new Set(['video', 'image', 'audio']);

/** The time under the pointer on a lane, snapped by the usual rule without a duration. */
function laneDropTime(event: DragEvent<HTMLElement>, pixelsPerSecond: number): number {
  const left = event.currentTarget.getBoundingClientRect().left;
  const time = Math.max(0, (event.clientX - left) / pixelsPerSecond);
  const tracks = store().project.timeline.tracks;
  return computeSnap(time, '', tracks, useTimelineViewStore.getState().playheadPosition, useUIStore.getState().snapSettings, pixelsPerSecond).time;
}

/** How near a cut, in pixels, a transition let go on a lane lands on it. */
const CUT_REACH_PX = 24;

const transitionName = (type: string) => TRANSITION_TYPE_INFO.find((info) => info.type === type)?.name ?? type;

function TrackLaneView(props: TrackLaneProps) {
  const { track, height, pixelsPerSecond, visibleStart, visibleEnd, selectedIds, activeIds, trackHeights, timelineRef, onSelectClip, onSnapIndicator, onGesture, onClipMenu, expanded, overlays, mediaById } = props;
  const [highlight, setHighlight] = useState(false);
  const overlayIds = new Set(overlays.map((entry) => entry.item.id));
  const inView: Clip[] = visibleClips(track.clips, visibleStart, visibleEnd, activeIds).filter((clip) => !overlayIds.has(clip.id));
  const mounted = useMountBudget(inView.length);
  const clips = mounted < inView.length ? inView.slice(0, mounted) : inView;

  const onDrop = (event: DragEvent<HTMLDivElement>) => {
    event.preventDefault();
    event.stopPropagation();
    setHighlight(false);
    const time = laneDropTime(event, pixelsPerSecond);
    const files = Array.from(event.dataTransfer.files);
    if (files.length > 0) {
      void dropFiles(files, time, track.id, '[TrackLane]', (trackName, fileName) => toast.success(`Added to ${trackName}`, fileName));
      return;
    }
    const mediaId = mediaIdOfPayload(event.dataTransfer.getData('application/json'));
    if (mediaId) {
      void store().addClip(track.id, mediaId, time);
      return;
    }
    // An effect or transition card let go beside a clip: a transition goes on the nearest cut.
    const card = readCardDrop((type) => event.dataTransfer.getData(type) || undefined);
    if (card.transitionType) {
      const cut = nearestCut(track.clips, (event.clientX - event.currentTarget.getBoundingClientRect().left) / pixelsPerSecond, CUT_REACH_PX / pixelsPerSecond);
      if (cut) applyTransitionDrop(cut[0].id, card.transitionType, 'right');
      else toast.warning('No cut here', 'Drop the transition on the cut between two clips that touch.');
    } else if (card.effectType) {
      toast.warning('No clip here', 'Drop the effect on a clip.');
    }
  };

  // A lane that goes during a resize (its track deleted) leaves no window listener behind.
  const endResize = useRef<(() => void) | null>(null);
  useEffect(() => () => endResize.current?.(), []);

  const startResize = (event: ReactPointerEvent<HTMLDivElement>) => {
    event.stopPropagation();
    event.preventDefault();
    const pressY = event.clientY;
    const body = document.body.style;
    const previous = { cursor: body.cursor, userSelect: body.userSelect };
    body.cursor = 'row-resize';
    body.userSelect = 'none';
    const move = (e: PointerEvent) => useTimelineViewStore.getState().setTrackHeightById(track.id, height + (e.clientY - pressY));
    const up = () => {
      endResize.current = null;
      window.removeEventListener('pointermove', move);
      window.removeEventListener('pointerup', up);
      body.cursor = previous.cursor;
      body.userSelect = previous.userSelect;
    };
    endResize.current?.();
    endResize.current = up;
    window.addEventListener('pointermove', move);
    window.addEventListener('pointerup', up);
  };

  return (
    <div
      data-testid={`lane-${track.id}`}
      data-lane-clips
      className={mergeClassNames('relative border-b border-border', highlight && 'border-2 border-dashed border-primary bg-primary/10')}
      style={{ height }}
      onDragOver={(event) => {
        event.preventDefault();
        event.stopPropagation();
        event.dataTransfer.dropEffect = 'copy';
        if (!highlight) setHighlight(true);
      }}
      onDragLeave={(event) => {
        if (!event.currentTarget.contains(event.relatedTarget as Node | null)) setHighlight(false);
      }}
      // A drop its clips take (and keep from the lane) ends the lane's offer too.
      onDropCapture={() => setHighlight(false)}
      onDrop={onDrop}
    >
      {highlight && <span className="pointer-events-none absolute left-2 top-1 text-[10px] text-primary">Drop to add clip</span>}
      {clips.map((clip) => (
        <ClipItem
          key={clip.id}
          clip={clip}
          media={mediaById.get(clip.mediaId)}
          trackId={track.id}
          trackType={track.type}
          locked={track.locked}
          pixelsPerSecond={pixelsPerSecond}
          isSelected={selectedIds.has(clip.id)}
          trackHeights={trackHeights}
          timelineRef={timelineRef}
          canTrim={TRIMMABLE.has(track.type)}
          onSelect={onSelectClip}
          onSnapIndicator={onSnapIndicator}
          onGesture={onGesture}
          onContextMenu={onClipMenu}
        />
      ))}
      {(track.transitions ?? []).map((transition) => {
        const a = track.clips.find((clip) => clip.id === transition.clipAId);
        const b = track.clips.find((clip) => clip.id === transition.clipBId);
        if (!a || !b) return null;
        // Drawn across the cut, half on either side, as the picture plays it.
        const cut = b.startTime;
        const left = (cut - transition.duration / 2) * pixelsPerSecond;
        const width = Math.max(8, transition.duration * pixelsPerSecond);
        return (
          <button
            key={transition.id}
            type="button"
            data-testid={`transition-${transition.id}`}
            title={`${transitionName(transition.type)} • ${transition.duration.toFixed(1)}s`}
            aria-label={`${transitionName(transition.type)} transition`}
            className="absolute top-1/2 z-10 flex h-5 -translate-y-1/2 items-center justify-center overflow-hidden rounded border border-white/70 bg-accent/70 text-[9px] font-semibold text-white shadow hover:bg-accent"
            style={{ left, width }}
            onPointerDown={(event) => event.stopPropagation()}
            onClick={(event) => {
              event.stopPropagation();
              // The transition is edited in the Animate tab of the clip it leaves.
              useUIStore.getState().select({ id: a.id, type: 'clip', trackId: track.id });
              useUIStore.getState().setInspectorActiveTab('animate');
            }}
          >
            <span className="truncate px-1">{transitionName(transition.type)}</span>
          </button>
        );
      })}
      {overlays.map((entry) => (
        <OverlayClipItem key={entry.item.id} entry={entry} pixelsPerSecond={pixelsPerSecond} isSelected={selectedIds.has(entry.item.id)} />
      ))}
      {props.compounds.map((instance) => (
        <CompoundClipItem key={instance.id} instance={instance} pixelsPerSecond={pixelsPerSecond} isSelected={selectedIds.has(instance.id)} />
      ))}
      {expanded && track.clips.some((clip) => clip.keyframes.length > 0) && (
        <div className="absolute inset-x-0 top-full z-10" onPointerDown={(event) => event.stopPropagation()}>
          {track.clips
            .filter((clip) => clip.keyframes.length > 0)
            .map((clip) => (
              <div key={clip.id} style={{ marginLeft: clip.startTime * pixelsPerSecond }}>
                <ClipKeyframeLane
                  clip={clip}
                  pixelsPerSecond={pixelsPerSecond}
                  selectedKeyframeIds={props.selectedKeyframeIds}
                  onKeyframeSelect={props.onKeyframeSelect}
                  onKeyframeMove={props.onKeyframeMove}
                  onKeyframeDelete={props.onKeyframeDelete}
                />
              </div>
            ))}
        </div>
      )}
      <div className="absolute inset-x-0 bottom-0 h-1 cursor-row-resize" onPointerDown={startResize} data-testid={`resize-${track.id}`} />
    </div>
  );
}

export const TrackLane = memo(TrackLaneView);
