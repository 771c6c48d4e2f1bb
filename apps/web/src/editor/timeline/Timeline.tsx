/**
 * The timeline panel: toolbar, ruler row, track-header column and the scrolling lanes with the
 * playhead over them. Lanes and clip items are memoised and only the clips near the visible range are
 * mounted, so a drag frame re-renders the moved clip and its lane, not the whole timeline. A large
 * document that replaces the current one is drawn in a transition (see drawn-document).
 */
import { memo, useCallback, useEffect, useMemo, useRef, useState, type DragEvent, type PointerEvent as ReactPointerEvent } from 'react';
import {
  DropdownMenu,
  DropdownMenuContent,
  DropdownMenuItem,
  DropdownMenuSeparator,
  DropdownMenuSub,
  DropdownMenuSubContent,
  DropdownMenuSubTrigger,
  DropdownMenuTrigger,
  DropdownMenuLabel,
  ContextMenuShortcut,
  mergeClassNames,
  toast,
} from '@/ui';
import { useProjectStore } from '@/state/project-store';
import { useUIStore } from '@/state/ui-store';
import { useTimelineViewStore } from '@/state/timeline-view-store';
import type { Track, TrackType } from '@/project/types';
import { TrackHeader, TrackLane, badgeOf } from './tracks';
import { PlayheadOverlay, TimelineMarkerFlag, TimelineRuler } from './ruler';
import { BeatLinesOverlay } from './beat-display';
import { contentDuration, followScroll, formatTimelineTimecode, marqueePick, selectionOnTimeline } from './timeline-logic';
import { commandHint, commandTitle, runCommand, command, type CommandId, type CommandTarget } from '@/state/commands';
import { lockedTracksMessage, subscribeLockedTrackRefusals } from '@/state/edit-refusals';
import { TimelineButton } from './TimelineButton';
import { useKeyBindings } from '../shortcuts/use-keyboard-shortcuts';
import { followPointer, swallowNextClick } from './pointer-gesture';
import { selectKeyframe, withoutKeyframe } from '../workspace/keyframe-wiring';
import type { CompoundClipInstance } from '@/project/compound-clips';
import { collectOverlayItems, dropFiles, freezeAtPlayhead, mediaIdOfPayload, type OverlayItem } from './timeline-actions';
import { useEngineStore } from '@/state/engine-store';
import { useDrawnDocument } from '../workspace/drawn-document';

export const HEADER_WIDTH = 128;
const EMPTY_SET: ReadonlySet<string> = new Set();
const NO_OVERLAYS: readonly OverlayItem[] = [];
const NO_COMPOUNDS: readonly CompoundClipInstance[] = [];

const store = () => useProjectStore.getState();

/** The distinct starts and ends of all media clips, ascending; read when a scrub starts, not per render. */
function rulerSnapPoints(): number[] {
  const points = new Set<number>();
  for (const track of store().project.timeline.tracks) {
    for (const clip of track.clips) {
      points.add(clip.startTime);
      points.add(clip.startTime + clip.duration);
    }
  }
  return [...points].sort((a, b) => a - b);
}

/** The first media clip, over all tracks, that holds a keyframe with this id. */
function clipHoldingKeyframe(keyframeId: string) {
  for (const track of store().project.timeline.tracks) {
    const clip = track.clips.find((candidate) => candidate.keyframes.some((keyframe) => keyframe.id === keyframeId));
    if (clip) return clip;
  }
  return undefined;
}


/** The drop time on the empty area: the nearest clip end or start, then the playhead, within the threshold; no grid. */
function emptyAreaDropTime(time: number, tracks: readonly Track[], pixelsPerSecond: number): number {
  const settings = useUIStore.getState().snapSettings;
  if (!settings.enabled) return time;
  const threshold = settings.snapThreshold / pixelsPerSecond;
  let best = time;
  let bestDistance = threshold;
  const consider = (target: number) => {
    const distance = Math.abs(target - time);
    if (distance < bestDistance) {
      best = target;
      bestDistance = distance;
    }
  };
  for (const track of tracks) {
    for (const clip of track.clips) {
      consider(clip.startTime + clip.duration);
      consider(clip.startTime);
    }
  }
  if (settings.snapToPlayhead) consider(useTimelineViewStore.getState().playheadPosition);
  return best;
}

interface ClipMenuState {
  clipId: string;
  x: number;
  y: number;
}

/** A menu entry of a command, acting on the menu's own clip: enabled when the command can run there, with its keys. */
function CommandMenuItem({ id, target, label, className, showKeys = true }: { id: CommandId; target: CommandTarget; label: string; className?: string; showKeys?: boolean }) {
  const hint = showKeys ? commandHint(id) : '';
  return (
    <DropdownMenuItem className={className} disabled={!command(id).canRun(target)} onSelect={() => runCommand(id, target)}>
      {label}
      {hint && <> <ContextMenuShortcut>{hint}</ContextMenuShortcut></>}
    </DropdownMenuItem>
  );
}

export function ClipContextMenu({ menu, onClose }: { menu: ClipMenuState; onClose(): void }) {
  const project = useProjectStore((state) => state.project);
  const copiedEffects = useProjectStore((state) => state.copiedEffects);
  // The split entry follows the playhead.
  useTimelineViewStore((state) => state.playheadPosition);
  useKeyBindings();
  const track = project.timeline.tracks.find((candidate) => candidate.clips.some((clip) => clip.id === menu.clipId));
  const clip = track?.clips.find((candidate) => candidate.id === menu.clipId);
  if (!track || !clip) return null;
  const target: CommandTarget = [{ id: clip.id, type: 'clip', trackId: track.id }];
  const media = project.mediaLibrary.items.find((item) => item.id === clip.mediaId);
  const sorted = [...track.clips].sort((a, b) => a.startTime - b.startTime);
  const index = sorted.findIndex((candidate) => candidate.id === clip.id);
  const previous = index > 0 ? sorted[index - 1]! : undefined;
  const gap = clip.startTime - (previous ? previous.startTime + previous.duration : 0) > 0.0001;
  const playhead = useTimelineViewStore.getState().playheadPosition;
  const freezable = !track.locked && playhead >= clip.startTime && playhead < clip.startTime + clip.duration;
  const kind = { video: 'Video Clip', audio: 'Audio Clip', image: 'Image Clip' }[track.type as string] ?? 'Clip';
  /** The effects submenu; audio tracks show the same entries under "Audio". */
  const effectsMenu = (title: string, copyLabel: string, pasteLabel: string) => (
    <>
      <DropdownMenuSeparator />
      <DropdownMenuSub>
        <DropdownMenuSubTrigger>{title}</DropdownMenuSubTrigger>
        <DropdownMenuSubContent>
          <DropdownMenuItem disabled={clip.effects.length === 0} onSelect={() => store().copyEffects(clip.id)}>
            {copyLabel}
          </DropdownMenuItem>
          <DropdownMenuItem disabled={copiedEffects.length === 0} onSelect={() => void store().pasteEffects(clip.id)}>
            {pasteLabel}
          </DropdownMenuItem>
        </DropdownMenuSubContent>
      </DropdownMenuSub>
    </>
  );
  return (
    <DropdownMenu open onOpenChange={(open) => !open && onClose()}>
      <DropdownMenuTrigger asChild>
        <span className="fixed h-0 w-0" style={{ left: menu.x, top: menu.y }} />
      </DropdownMenuTrigger>
      <DropdownMenuContent align="start" data-testid="clip-context-menu">
        <DropdownMenuLabel>{kind}</DropdownMenuLabel>
        <DropdownMenuSeparator />
        <CommandMenuItem id="editing.copy" target={target} label="Copy Clip" />
        <CommandMenuItem id="editing.duplicate" target={target} label="Duplicate" />
        <DropdownMenuSeparator />
        <CommandMenuItem id="editing.split" target={target} label="Split at Playhead" />
        <DropdownMenuItem disabled={!gap} onSelect={() => void store().closeGapBeforeClip(clip.id)}>
          Close Gap to Previous
        </DropdownMenuItem>
        {track.type === 'video' && (
          <DropdownMenuItem disabled={!freezable} onSelect={() => freezeAtPlayhead(clip.id)}>
            Freeze Frame at Playhead
          </DropdownMenuItem>
        )}
        {(track.type === 'video' || track.type === 'image') && effectsMenu('Effects', 'Copy Effects', 'Paste Effects')}
        {track.type === 'video' && media?.type === 'video' && (media.metadata?.channels ?? 0) > 0 && (
          <>
            <DropdownMenuSeparator />
            <DropdownMenuItem onSelect={() => void store().separateAudio(clip.id)}>Separate Audio</DropdownMenuItem>
          </>
        )}
        {track.type === 'audio' && effectsMenu('Audio', 'Copy Audio Effects', 'Paste Audio Effects')}
        <DropdownMenuSeparator />
        <CommandMenuItem id="editing.rippleDelete" target={target} label="Ripple Delete" className="text-error" />
        <CommandMenuItem id="editing.delete" target={target} label="Delete" className="text-error" showKeys={false} />
      </DropdownMenuContent>
    </DropdownMenu>
  );
}

/** A toolbar button of a command: its label and keys as title, enabled when it can run on the selection. */
function CommandButton({ id, children }: { id: CommandId; children: React.ReactNode }) {
  return (
    <TimelineButton title={commandTitle(id)} disabled={!command(id).canRun()} onClick={() => runCommand(id)}>
      {children}
    </TimelineButton>
  );
}

export function TimelineToolbar({ frameRate }: { frameRate: number }) {
  const playhead = useTimelineViewStore((state) => state.playheadPosition);
  const pixelsPerSecond = useTimelineViewStore((state) => state.pixelsPerSecond);
  const trackHeight = useTimelineViewStore((state) => state.trackHeight);
  const snapOn = useUIStore((state) => state.snapSettings.enabled);
  const maximised = useUIStore((state) => state.timelineMaximized);
  // The commands' enabled states follow the selection, the project and its history.
  useUIStore((state) => state.selectedItems);
  useProjectStore((state) => state.project.modifiedAt);
  useProjectStore((state) => state.clipboard);
  useKeyBindings();
  const tracks = useProjectStore((state) => state.project.timeline.tracks);
  const setHeights = (height: number) => {
    useTimelineViewStore.getState().setTrackHeight(height);
    useTimelineViewStore.setState({ trackHeights: new Map() });
  };
  const addTrack = (type: TrackType) => void store().addTrack(type);

  return (
    <div className="flex h-9 shrink-0 items-center gap-1 border-b border-border px-2">
      <CommandButton id="editing.undo">↶</CommandButton>
      <CommandButton id="editing.redo">↷</CommandButton>
      <CommandButton id="editing.split">✂</CommandButton>
      <CommandButton id="editing.delete">🗑</CommandButton>
      <DropdownMenu>
        <DropdownMenuTrigger asChild>
          <button type="button" title="Add track" aria-label="Add track" className="h-[30px] rounded px-2 text-xs hover:bg-white/10">
            ＋
          </button>
        </DropdownMenuTrigger>
        <DropdownMenuContent side="top" align="start" sideOffset={8}>
          <DropdownMenuItem onSelect={() => addTrack('video')}>Video Track</DropdownMenuItem>
          <DropdownMenuItem onSelect={() => addTrack('audio')}>Audio Track</DropdownMenuItem>
          <DropdownMenuSeparator />
          <DropdownMenuItem onSelect={() => addTrack('image')}>Image Track</DropdownMenuItem>
          <DropdownMenuItem onSelect={() => addTrack('text')}>Text Track</DropdownMenuItem>
          <DropdownMenuItem onSelect={() => addTrack('graphics')}>Graphics Track</DropdownMenuItem>
        </DropdownMenuContent>
      </DropdownMenu>
      <DropdownMenu>
        <DropdownMenuTrigger asChild>
          <button type="button" title="Manage track layers" aria-label="Track layers" className="h-[30px] rounded px-2 text-xs hover:bg-white/10">
            ☰
          </button>
        </DropdownMenuTrigger>
        <DropdownMenuContent align="start">
          <DropdownMenuLabel>Track Layers</DropdownMenuLabel>
          {tracks.length === 0 && <p className="px-2 py-1 text-xs text-text-muted">No tracks yet</p>}
          {tracks.map((track, index) => {
            const badge = badgeOf(track.type, index);
            return (
              <div key={track.id} className="flex items-center gap-2 px-2 py-1 text-xs">
                <span className={mergeClassNames('rounded px-1 text-[9px] text-white', badge.colour)}>{badge.label}</span>
                <span className="flex-1 truncate">{track.name || badge.label}</span>
                <button type="button" aria-label="Move up" disabled={index === 0} onClick={() => void store().reorderTrack(track.id, index - 1)}>↑</button>
                <button type="button" aria-label="Move down" disabled={index === tracks.length - 1} onClick={() => void store().reorderTrack(track.id, index + 1)}>↓</button>
              </div>
            );
          })}
        </DropdownMenuContent>
      </DropdownMenu>
      <span className="mx-auto font-mono text-xs text-text-secondary" data-testid="timeline-timecode">
        {formatTimelineTimecode(playhead, frameRate)}
      </span>
      <TimelineButton title={`Snap ${snapOn ? 'on' : 'off'} (${commandHint('timeline.toggleSnap')})`} active={snapOn} onClick={() => runCommand('timeline.toggleSnap')}>🧲</TimelineButton>
      <TimelineButton title="Large tracks" active={trackHeight >= 60} onClick={() => setHeights(80)}>▭</TimelineButton>
      <TimelineButton title="Compact tracks" active={trackHeight < 60} onClick={() => setHeights(50)}>▬</TimelineButton>
      <TimelineButton title="Zoom out" onClick={() => runCommand('timeline.zoomOut')}>−</TimelineButton>
      <span className="w-14 text-center text-[10px] text-text-muted" data-testid="timeline-zoom">{Math.round(pixelsPerSecond)}px/s</span>
      <TimelineButton title="Zoom in" onClick={() => runCommand('timeline.zoomIn')}>+</TimelineButton>
      <TimelineButton title={maximised ? 'Restore layout' : 'Maximize timeline (more room)'} active={maximised} onClick={() => useUIStore.getState().toggleTimelineMaximized()}>
        ⤢
      </TimelineButton>
    </div>
  );
}

interface Marquee {
  x0: number;
  y0: number;
  x1: number;
  y1: number;
}

function TimelinePanel() {
  // A large document that replaces the current one is drawn in a transition (see drawn-document).
  const drawn = useDrawnDocument();
  const tracks = drawn.timeline.tracks;
  const markers = drawn.timeline.markers;
  const frameRate = drawn.settings.frameRate;
  const pixelsPerSecond = useTimelineViewStore((state) => state.pixelsPerSecond);
  const scrollX = useTimelineViewStore((state) => state.scrollX);
  const scrollY = useTimelineViewStore((state) => state.scrollY);
  const viewportWidth = useTimelineViewStore((state) => state.viewportWidth);
  const defaultHeight = useTimelineViewStore((state) => state.trackHeight);
  const perTrackHeights = useTimelineViewStore((state) => state.trackHeights);
  const expandedTracks = useTimelineViewStore((state) => state.expandedTracks);
  const selectedItems = useUIStore((state) => state.selectedItems);
  const modifiedAt = drawn.modifiedAt;
  const mediaItems = drawn.mediaLibrary.items;
  const mediaById = useMemo(() => new Map(mediaItems.map((item) => [item.id, item])), [mediaItems]);
  const titleEngine = useEngineStore((state) => state.titleEngine);
  const graphicsEngine = useEngineStore((state) => state.graphicsEngine);
  // The engines' items by track, refreshed when the engines or the project's modification time change.
  const overlaysByTrack = useMemo(() => {
    const byTrack = new Map<string, OverlayItem[]>();
    for (const entry of collectOverlayItems()) byTrack.set(entry.item.trackId, [...(byTrack.get(entry.item.trackId) ?? []), entry]);
    return byTrack;
    // eslint-disable-next-line react-hooks/exhaustive-deps -- the engines are read through the store's getters
  }, [modifiedAt, titleEngine, graphicsEngine]);

  const placed = drawn.compoundInstances;
  const compoundsByTrack = useMemo(() => {
    const byTrack = new Map<string, CompoundClipInstance[]>();
    for (const instance of placed ?? []) byTrack.set(instance.trackId, [...(byTrack.get(instance.trackId) ?? []), instance]);
    return byTrack;
  }, [placed]);

  const bodyRef = useRef<HTMLDivElement>(null);
  const scrollRef = useRef<HTMLDivElement>(null);
  const snapLineRef = useRef<HTMLDivElement>(null);
  const [draggedTrack, setDraggedTrack] = useState<string | null>(null);
  const [activeIds, setActiveIds] = useState<ReadonlySet<string>>(EMPTY_SET);
  const [menu, setMenu] = useState<ClipMenuState | null>(null);
  const [marquee, setMarquee] = useState<Marquee | null>(null);

  // Measuring the body.
  useEffect(() => {
    const body = bodyRef.current;
    if (!body || typeof ResizeObserver === 'undefined') return;
    const observer = new ResizeObserver(([entry]) => {
      if (entry) useTimelineViewStore.getState().setViewportDimensions(Math.max(0, entry.contentRect.width - HEADER_WIDTH), entry.contentRect.height);
    });
    observer.observe(body);
    return () => observer.disconnect();
  }, []);

  // An edit refused because its track is locked says so.
  useEffect(
    () =>
      subscribeLockedTrackRefusals((names) => {
        toast.warning(names.length > 1 ? 'Tracks are locked' : 'Track is locked', lockedTracksMessage(names));
      }),
    [],
  );

  // Following the playhead while playing.
  useEffect(
    () =>
      useTimelineViewStore.subscribe((state) => {
        if (state.playbackState !== 'playing' || !scrollRef.current) return;
        const next = followScroll(state.playheadPosition, state.pixelsPerSecond, state.scrollX, state.viewportWidth);
        if (next !== undefined) scrollRef.current.scrollLeft = next;
      }),
    [],
  );

  // Media clips that leave the timeline (an undo, a removal from the clip menu) leave the selection too.
  useEffect(() => {
    const ui = useUIStore.getState();
    const kept = selectionOnTimeline(ui.selectedItems, tracks);
    if (kept !== ui.selectedItems) ui.selectMultiple([...kept]);
  }, [tracks]);

  // Keyed by the track ids, so a clip move (a new tracks list with the same tracks) keeps the map.
  const trackIds = tracks.map((track) => track.id).join('\n');
  const trackHeights = useMemo(
    () => new Map(trackIds ? trackIds.split('\n').map((id) => [id, perTrackHeights.get(id) ?? defaultHeight] as const) : []),
    [trackIds, perTrackHeights, defaultHeight],
  );
  const totalHeight = useMemo(() => [...trackHeights.values()].reduce((sum, h) => sum + h, 0), [trackHeights]);
  const selectedIds = useMemo(() => new Set(selectedItems.map((item) => item.id)), [selectedItems]);
  const duration = useMemo(() => contentDuration(tracks), [tracks]);
  const contentWidth = Math.max(duration * pixelsPerSecond, viewportWidth);

  // The range of mounted clips moves in steps of one viewport, so scrolling re-renders lanes rarely.
  const page = Math.max(1, viewportWidth);
  const firstPage = Math.max(0, Math.floor(scrollX / page) - 1);
  const visibleStart = (firstPage * page) / pixelsPerSecond;
  const visibleEnd = ((firstPage + 3) * page) / pixelsPerSecond;

  const onSelectClip = useCallback((clipId: string, additive: boolean) => {
    const track = store().project.timeline.tracks.find((candidate) => candidate.clips.some((clip) => clip.id === clipId));
    useUIStore.getState().select({ type: 'clip', id: clipId, ...(track ? { trackId: track.id } : {}) }, additive);
  }, []);
  const onSnapIndicator = useCallback((time: number | null) => {
    const line = snapLineRef.current;
    if (!line) return;
    line.style.display = time === null ? 'none' : 'block';
    if (time !== null) line.style.transform = `translateX(${time * useTimelineViewStore.getState().pixelsPerSecond}px)`;
  }, []);
  const onGesture = useCallback((clipId: string, active: boolean) => {
    setActiveIds((ids) => {
      const next = new Set(ids);
      if (active) next.add(clipId);
      else next.delete(clipId);
      return next;
    });
  }, []);
  const [selectedKeyframeIds, setSelectedKeyframeIds] = useState<string[]>([]);
  const onKeyframeSelect = useCallback((id: string, additive: boolean) => setSelectedKeyframeIds((ids) => selectKeyframe(ids, id, additive)), []);
  const onKeyframeMove = useCallback((id: string, time: number) => {
    const clip = clipHoldingKeyframe(id);
    if (clip) store().updateClipKeyframes(clip.id, clip.keyframes.map((keyframe) => (keyframe.id === id ? { ...keyframe, time: Math.max(0, time) } : keyframe)));
  }, []);
  const onKeyframeDelete = useCallback((id: string) => {
    const clip = clipHoldingKeyframe(id);
    if (clip) store().updateClipKeyframes(clip.id, withoutKeyframe(clip, id));
    setSelectedKeyframeIds((ids) => ids.filter((other) => other !== id));
  }, []);
  const onClipMenu = useCallback((clipId: string, x: number, y: number) => setMenu({ clipId, x, y }), []);

  const contentPoint = (clientX: number, clientY: number) => {
    const area = scrollRef.current!;
    const bounds = area.getBoundingClientRect();
    return { x: clientX - bounds.left + area.scrollLeft, y: clientY - bounds.top + area.scrollTop };
  };

  const startMarquee = (event: ReactPointerEvent<HTMLDivElement>) => {
    if (event.button !== 0) return;
    const start = contentPoint(event.clientX, event.clientY);
    let current: Marquee = { x0: start.x, y0: start.y, x1: start.x, y1: start.y };
    setMarquee(current);
    const move = (e: PointerEvent) => {
      const point = contentPoint(e.clientX, e.clientY);
      current = { ...current, x1: point.x, y1: point.y };
      setMarquee(current);
    };
    const up = () => {
      setMarquee(null);
      // A plain click clears the selection; a drawn marquee keeps what it picked.
      if (current.x0 === current.x1 && current.y0 === current.y1) return;
      swallowNextClick();
      const picked = marqueePick(store().project.timeline.tracks, trackHeights, current, useTimelineViewStore.getState().pixelsPerSecond);
      if (picked.length > 0) useUIStore.getState().selectMultiple(picked);
    };
    followPointer(event, { move, end: up });
  };

  const onEmptyDrop = (event: DragEvent<HTMLDivElement>) => {
    event.preventDefault();
    const area = scrollRef.current!;
    const p = useTimelineViewStore.getState().pixelsPerSecond;
    const raw = Math.max(0, (event.clientX - area.getBoundingClientRect().left + area.scrollLeft) / p);
    const time = emptyAreaDropTime(raw, store().project.timeline.tracks, p);
    const files = Array.from(event.dataTransfer.files);
    if (files.length > 0) {
      void dropFiles(files, time, undefined, '[Timeline]', (trackName, fileName) => toast.success(`Added to ${trackName}`, fileName));
      return;
    }
    const mediaId = mediaIdOfPayload(event.dataTransfer.getData('application/json'));
    if (mediaId) void store().addClipToNewTrack(mediaId, time);
  };

  const keyframeCounts = useMemo(() => new Map(tracks.map((track) => [track.id, track.clips.reduce((sum, clip) => sum + clip.keyframes.length, 0)])), [tracks]);

  return (
    <div className="flex h-full min-h-0 min-w-0 flex-1 flex-col bg-background-secondary" data-testid="timeline-panel" data-tour="timeline">
      <TimelineToolbar frameRate={frameRate} />
      <div ref={bodyRef} className="relative flex min-h-0 flex-1 flex-col" onClick={() => useUIStore.getState().clearSelection()}>
        <div className="flex h-[26px] shrink-0 border-b border-border">
          <div className="shrink-0" style={{ width: HEADER_WIDTH }} />
          <div className="min-w-0 flex-1">
            <TimelineRuler pixelsPerSecond={pixelsPerSecond} scrollX={scrollX} viewportWidth={viewportWidth} frameRate={frameRate} getSnapPoints={rulerSnapPoints} />
          </div>
        </div>
        <div className="flex min-h-0 flex-1">
          <div className="shrink-0 overflow-hidden border-r border-border" style={{ width: HEADER_WIDTH }}>
            <div style={{ transform: `translateY(${-scrollY}px)` }}>
              {tracks.map((track, index) => (
                <TrackHeader
                  key={track.id}
                  track={track}
                  index={index}
                  height={trackHeights.get(track.id) ?? defaultHeight}
                  keyframeCount={keyframeCounts.get(track.id) ?? 0}
                  expanded={expandedTracks.has(track.id)}
                  dragged={draggedTrack === track.id}
                  onReorderStart={setDraggedTrack}
                />
              ))}
            </div>
          </div>
          <div
            ref={scrollRef}
            data-testid="timeline-scroll"
            className="relative min-w-0 flex-1 overflow-auto"
            onScroll={(event) => {
              const view = useTimelineViewStore.getState();
              view.setScrollX(event.currentTarget.scrollLeft);
              view.setScrollY(event.currentTarget.scrollTop);
            }}
            onPointerDown={startMarquee}
            onDragOver={(event) => {
              event.preventDefault();
              event.dataTransfer.dropEffect = 'copy';
            }}
            onDrop={onEmptyDrop}
          >
            <div className="relative" style={{ width: contentWidth, minHeight: '100%' }} data-testid="timeline-content">
              {tracks.map((track) => (
                <TrackLane
                  key={track.id}
                  track={track}
                  height={trackHeights.get(track.id) ?? defaultHeight}
                  pixelsPerSecond={pixelsPerSecond}
                  visibleStart={visibleStart}
                  visibleEnd={visibleEnd}
                  selectedIds={selectedIds}
                  activeIds={activeIds}
                  trackHeights={trackHeights}
                  timelineRef={scrollRef}
                  onSelectClip={onSelectClip}
                  onSnapIndicator={onSnapIndicator}
                  onGesture={onGesture}
                  onClipMenu={onClipMenu}
                  expanded={expandedTracks.has(track.id)}
                  overlays={overlaysByTrack.get(track.id) ?? NO_OVERLAYS}
                  compounds={compoundsByTrack.get(track.id) ?? NO_COMPOUNDS}
                  mediaById={mediaById}
                  selectedKeyframeIds={selectedKeyframeIds}
                  onKeyframeSelect={onKeyframeSelect}
                  onKeyframeMove={onKeyframeMove}
                  onKeyframeDelete={onKeyframeDelete}
                />
              ))}
              <div className="h-16" data-testid="timeline-empty-area" />
              <BeatLinesOverlay pixelsPerSecond={pixelsPerSecond} scrollX={scrollX} viewportWidth={viewportWidth} totalHeight={totalHeight} />
              {markers.map((marker) => (
                <TimelineMarkerFlag
                  key={marker.id}
                  marker={marker}
                  pixelsPerSecond={pixelsPerSecond}
                  onSeek={(time) => useTimelineViewStore.getState().seekTo(time)}
                  onRemove={(id) => store().removeMarker(id)}
                  onUpdate={(id, changes) => store().updateMarker(id, changes)}
                />
              ))}
              <div ref={snapLineRef} className="pointer-events-none absolute left-0 top-0 z-20 hidden w-px bg-yellow-400" style={{ height: Math.max(totalHeight, 1) }} data-testid="snap-indicator">
                <div className="absolute -left-[3px] top-0 h-[7px] w-[7px] bg-yellow-400" />
              </div>
              {marquee && (
                <div
                  className="pointer-events-none absolute z-20 border-2 border-primary bg-primary/10"
                  style={{ left: Math.min(marquee.x0, marquee.x1), top: Math.min(marquee.y0, marquee.y1), width: Math.abs(marquee.x1 - marquee.x0), height: Math.abs(marquee.y1 - marquee.y0) }}
                />
              )}
            </div>
          </div>
        </div>
        <PlayheadOverlay headerOffset={HEADER_WIDTH} />
      </div>
      {menu && <ClipContextMenu menu={menu} onClose={() => setMenu(null)} />}
    </div>
  );
}

/** The timeline panel; it reads everything from the stores, so a re-render of the workspace passes it by. */
export const Timeline = memo(TimelinePanel);
