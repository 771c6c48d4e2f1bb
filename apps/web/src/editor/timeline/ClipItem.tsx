/**
 * A media clip on its lane: filmstrip or thumbnail, waveform, label and keyframe ticks; a press selects
 * (below 5 px of travel) or drags it with the other selected clips; the 8-pixel edge handles trim it.
 * A drag applies at most one batch of moves per animation frame and is one history group.
 */
import { memo, useEffect, useRef, useState, type PointerEvent as ReactPointerEvent } from 'react';
import { ImageIcon, Snowflake } from 'lucide-react';
import { mergeClassNames } from '@/ui';
import { useProjectStore } from '@/state/project-store';
import { useUIStore } from '@/state/ui-store';
import { useTimelineViewStore } from '@/state/timeline-view-store';
import type { Clip, MediaItem, TrackType } from '@/project/types';
import {
  EFFECT_DRAG_TYPE,
  TRANSITION_DRAG_TYPE,
  buildWaveformPath,
  collectFollowers,
  computeSnap,
  planClipMoves,
  readCardDrop,
  trackAtY,
  trimHandleWidth,
  trimValue,
  type Follower,
  type TrimSide,
} from './timeline-logic';
import { applyEffectDrop, applyMoves, applyTransitionDrop, trimMediaClip } from './timeline-actions';
import { followPointer, swallowNextClick } from './pointer-gesture';

/** Pixels of pointer travel from the press at which a press becomes a drag. */
export const DRAG_THRESHOLD = 5;
const AUTO_SCROLL_EDGE = 80;
const AUTO_SCROLL_STEP = 10;
const AUDIO_PLACEHOLDER = 'M0,20 Q10,5 20,20 T40,20 T60,20 T80,20 T100,20';

const TRACK_COLOURS: Record<string, string> = {
  video: 'bg-cyan-700/70 border-cyan-400/60',
  audio: 'bg-emerald-700/70 border-emerald-400/60',
  image: 'bg-violet-700/70 border-violet-400/60',
};

export interface ClipItemProps {
  clip: Clip;
  /** The clip's media item, when the library holds it. */
  media: MediaItem | undefined;
  trackId: string;
  trackType: TrackType;
  locked: boolean;
  pixelsPerSecond: number;
  isSelected: boolean;
  trackHeights: ReadonlyMap<string, number>;
  timelineRef: { current: HTMLDivElement | null };
  canTrim: boolean;
  onSelect(clipId: string, additive: boolean): void;
  onSnapIndicator(time: number | null): void;
  onGesture(clipId: string, active: boolean): void;
  onContextMenu(clipId: string, x: number, y: number): void;
}

interface DragState {
  pressX: number;
  pressY: number;
  grab: number;
  pressStart: number;
  pressScrollTop: number;
  lane: HTMLElement;
  dragging: boolean;
  followers: Follower[];
  time: number;
  target?: string;
  frame: number;
  pending: (() => Promise<unknown>) | null;
  lastY: number;
  scrollFrame: number;
}

function Filmstrip({ width, thumbnails, thumbnailUrl }: { width: number; thumbnails: string[]; thumbnailUrl: string | null }) {
  if (!thumbnailUrl && thumbnails.length === 0) return <div className="absolute inset-0 bg-gradient-to-r from-primary/40 to-primary/10" />;
  const tiles = Math.max(1, Math.floor(width / 60));
  const count = thumbnails.length;
  return (
    <div className="absolute inset-0 flex overflow-hidden">
      {Array.from({ length: tiles }, (_, i) => {
        const url = count > 0 ? thumbnails[Math.min(Math.floor((i / Math.max(1, tiles - 1)) * count), count - 1)] : thumbnailUrl;
        return <div key={i} className="h-full flex-1 border-r border-black/60 bg-cover bg-center" style={{ backgroundImage: `url(${url})`, opacity: count > 0 ? 0.7 : 0.6 }} />;
      })}
    </div>
  );
}

function ClipItemView({ clip, media, trackId, trackType, locked, pixelsPerSecond, isSelected, trackHeights, timelineRef, canTrim, onSelect, onSnapIndicator, onGesture, onContextMenu }: ClipItemProps) {
  const applyingEffect = useUIStore((state) => state.effectApplicationClipId === clip.id);
  const applyingLabel = useUIStore((state) => (state.effectApplicationClipId === clip.id ? state.effectApplicationLabel : ''));
  const [dragging, setDragging] = useState(false);
  const [trimming, setTrimming] = useState(false);
  const [verticalOffset, setVerticalOffset] = useState(0);
  const [invalid, setInvalid] = useState(false);
  const [dropHighlight, setDropHighlight] = useState<'effect' | 'transition-left' | 'transition-right' | null>(null);
  const drag = useRef<DragState | null>(null);
  const cleanup = useRef<(() => void) | null>(null);

  useEffect(() => () => cleanup.current?.(), []);

  const x = clip.startTime * pixelsPerSecond;
  const width = clip.duration * pixelsPerSecond;
  const handleWidth = trimHandleWidth(width);
  const additive = (event: { shiftKey: boolean; metaKey: boolean }) => event.shiftKey || event.metaKey;

  const onPointerDown = (event: ReactPointerEvent<HTMLDivElement>) => {
    if (event.button !== 0 || locked || trimming) return;
    event.stopPropagation();
    const lane = (event.currentTarget.closest('[data-lane-clips]') as HTMLElement | null) ?? event.currentTarget.parentElement!;
    const scroller = timelineRef.current;
    const state: DragState = {
      pressX: event.clientX,
      pressY: event.clientY,
      grab: event.clientX - lane.getBoundingClientRect().left - clip.startTime * pixelsPerSecond,
      pressStart: clip.startTime,
      pressScrollTop: scroller?.scrollTop ?? 0,
      lane,
      dragging: false,
      followers: collectFollowers(clip.id, useUIStore.getState().getSelectedClipIds(), useProjectStore.getState().project.timeline.tracks),
      time: clip.startTime,
      frame: 0,
      pending: null,
      lastY: event.clientY,
      scrollFrame: 0,
    };
    drag.current = state;
    const isAdditive = additive(event);

    const autoScroll = () => {
      const area = timelineRef.current;
      if (area) {
        const bounds = area.getBoundingClientRect();
        if (state.lastY < bounds.top + AUTO_SCROLL_EDGE && area.scrollTop > 0) area.scrollTop -= AUTO_SCROLL_STEP;
        else if (state.lastY > bounds.bottom - AUTO_SCROLL_EDGE && area.scrollTop + area.clientHeight < area.scrollHeight) area.scrollTop += AUTO_SCROLL_STEP;
      }
      state.scrollFrame = requestAnimationFrame(autoScroll);
    };

    const move = (e: PointerEvent) => {
      state.lastY = e.clientY;
      if (!state.dragging) {
        state.dragging = true;
        useProjectStore.getState().beginHistoryGroup(state.followers.length > 0 ? 'Move clips' : 'Move clip');
        setDragging(true);
        onGesture(clip.id, true);
        state.scrollFrame = requestAnimationFrame(autoScroll);
      }
      const proposed = Math.max(0, (e.clientX - state.lane.getBoundingClientRect().left - state.grab) / pixelsPerSecond);
      const tracks = useProjectStore.getState().project.timeline.tracks;
      const settings = { ...useUIStore.getState().snapSettings, snapToPlayhead: false };
      const snap = computeSnap(proposed, clip.id, tracks, useTimelineViewStore.getState().playheadPosition, settings, pixelsPerSecond, clip.duration);
      const area = timelineRef.current;
      const scrollTop = area?.scrollTop ?? 0;
      setVerticalOffset(e.clientY - state.pressY + (scrollTop - state.pressScrollTop));
      const contentY = area ? e.clientY - area.getBoundingClientRect().top + scrollTop : -1;
      const under = trackAtY(tracks, trackHeights, contentY);
      const sameType = under && under.id !== trackId && under.type === trackType;
      setInvalid(Boolean(under && under.id !== trackId && under.type !== trackType));
      state.time = snap.time;
      state.target = sameType ? under.id : undefined;
      const moves = planClipMoves(clip.id, state.pressStart, snap.time, state.followers);
      state.pending = () => applyMoves(moves);
      if (!state.frame) {
        state.frame = requestAnimationFrame(() => {
          state.frame = 0;
          const pending = state.pending;
          state.pending = null;
          void pending?.();
        });
      }
      onSnapIndicator(snap.snapped && snap.snapPoint ? snap.snapPoint.time : null);
    };

    const finish = async (release: boolean, e: PointerEvent | null) => {
      cleanup.current = null;
      cancelAnimationFrame(state.frame);
      cancelAnimationFrame(state.scrollFrame);
      drag.current = null;
      if (!state.dragging) {
        if (release && e) onSelect(clip.id, isAdditive);
        return;
      }
      if (release) swallowNextClick();
      try {
        const pending = state.pending;
        state.pending = null;
        if (pending) await pending();
        if (release && state.target) await useProjectStore.getState().moveClip(clip.id, state.time, state.target);
        // Where the clips came to rest they make room: none overlaps another on its track.
        useProjectStore.getState().settleClips([clip.id, ...state.followers.map((f) => f.clipId)]);
      } finally {
        useProjectStore.getState().endHistoryGroup();
        setDragging(false);
        setVerticalOffset(0);
        setInvalid(false);
        onSnapIndicator(null);
        onGesture(clip.id, false);
      }
    };
    cleanup.current = followPointer(event, { move, end: (released, at) => void finish(released, at) }, DRAG_THRESHOLD);
  };

  const startTrim = (side: TrimSide) => (event: ReactPointerEvent<HTMLDivElement>) => {
    // On a locked track the press is left to the timeline (a marquee may start).
    if (event.button !== 0 || locked) return;
    event.stopPropagation();
    const press = { x: event.clientX, start: clip.startTime, duration: clip.duration };
    const previousCursor = document.body.style.cursor;
    document.body.style.cursor = 'ew-resize';
    useProjectStore.getState().beginHistoryGroup('Trim clip');
    setTrimming(true);
    onGesture(clip.id, true);
    let queue: Promise<unknown> = Promise.resolve();
    const move = (e: PointerEvent) => {
      const value = trimValue(side, press.start, press.duration, (e.clientX - press.x) / pixelsPerSecond);
      queue = queue.then(() => trimMediaClip(clip.id, side, value));
    };
    const finish = () => {
      swallowNextClick();
      cleanup.current = null;
      void queue.finally(() => {
        // A clip lengthened to the right pushes the clips after it along.
        if (side === 'right') useProjectStore.getState().settleClips([clip.id]);
        useProjectStore.getState().endHistoryGroup();
        document.body.style.cursor = previousCursor;
        setTrimming(false);
        onGesture(clip.id, false);
      });
    };
    cleanup.current = followPointer(event, { move, end: finish });
  };

  const thumbnails = (media?.filmstripThumbnails ?? []).map((thumb) => thumb.url);
  const waveform = media?.waveformData && media.waveformData.length > 0 ? buildWaveformPath(media.waveformData, 100, clip, media.metadata?.duration) : trackType === 'audio' ? AUDIO_PLACEHOLDER : null;
  const active = dragging || trimming;

  return (
    <div
      data-testid={`clip-${clip.id}`}
      data-clip-id={clip.id}
      data-selected={isSelected || undefined}
      className={mergeClassNames(
        'group absolute bottom-1 top-1 left-0 overflow-hidden rounded border text-[10px]',
        TRACK_COLOURS[trackType] ?? 'bg-neutral-700/70 border-neutral-400/60',
        !active && 'transition-[opacity,box-shadow] duration-150',
        isSelected && !dragging && (applyingEffect ? 'ring-2 ring-amber-400' : 'ring-2 ring-primary'),
        applyingEffect && 'animate-pulse shadow-[0_0_12px_rgba(251,191,36,0.7)]',
        locked && 'cursor-not-allowed opacity-60',
        dragging && 'pointer-events-none z-20 opacity-90 shadow-2xl',
        dragging && invalid && 'opacity-50 ring-2 ring-red-500',
      )}
      style={{ width, transform: `translate(${x}px, ${verticalOffset}px)`, willChange: active ? 'transform' : undefined }}
      onPointerDown={onPointerDown}
      onClick={(event) => event.stopPropagation()}
      onContextMenu={(event) => {
        event.preventDefault();
        event.stopPropagation();
        onContextMenu(clip.id, event.clientX, event.clientY);
      }}
      onDragOver={(event) => {
        const types = Array.from(event.dataTransfer.types);
        const kind = types.includes(EFFECT_DRAG_TYPE) ? 'effect' : types.includes(TRANSITION_DRAG_TYPE) ? 'transition' : null;
        if (!kind) return;
        event.preventDefault();
        event.stopPropagation();
        event.dataTransfer.dropEffect = 'copy';
        const box = event.currentTarget.getBoundingClientRect();
        setDropHighlight(kind === 'effect' ? 'effect' : event.clientX < box.left + box.width / 2 ? 'transition-left' : 'transition-right');
      }}
      onDragLeave={(event) => {
        if (!event.currentTarget.contains(event.relatedTarget as Node | null)) setDropHighlight(null);
      }}
      onDrop={(event) => {
        setDropHighlight(null);
        const card = readCardDrop((type) => event.dataTransfer.getData(type) || undefined);
        if (!card.effectType && !card.transitionType) return;
        event.preventDefault();
        event.stopPropagation();
        const box = event.currentTarget.getBoundingClientRect();
        if (card.effectType) applyEffectDrop(clip.id, card.effectType);
        else applyTransitionDrop(clip.id, card.transitionType!, event.clientX < box.left + box.width / 2 ? 'left' : 'right');
      }}
    >
      {dropHighlight === 'effect' && <div className="pointer-events-none absolute inset-0 z-10 ring-2 ring-inset ring-accent" />}
      {dropHighlight?.startsWith('transition') && (
        <div
          className={mergeClassNames('pointer-events-none absolute inset-y-0 z-10 w-1/3 bg-accent/30', dropHighlight === 'transition-left' ? 'left-0 border-l-4' : 'right-0 border-r-4', 'border-accent')}
        />
      )}
      {trackType === 'video' && <Filmstrip width={width} thumbnails={thumbnails} thumbnailUrl={media?.thumbnailUrl ?? null} />}
      {trackType === 'image' &&
        (media?.thumbnailUrl ? (
          <div className="absolute inset-0 bg-cover bg-center opacity-60" style={{ backgroundImage: `url(${media.thumbnailUrl})` }} />
        ) : (
          <div className="absolute inset-0 flex items-center justify-center bg-gradient-to-r from-violet-500/40 to-violet-900/40">
            <ImageIcon size={14} aria-hidden data-testid="clip-image-icon" className="text-violet-200/80" />
          </div>
        ))}
      {trackType === 'audio' && (
        <span data-testid="clip-audio-dots" aria-hidden className="pointer-events-none absolute left-1/2 top-0.5 flex -translate-x-1/2 gap-0.5 opacity-0 group-hover:opacity-100">
          {[0, 1, 2].map((dot) => (
            <span key={dot} className="h-1 w-1 rounded-full bg-white/80" />
          ))}
        </span>
      )}
      {(clip.freezeFrames ?? []).map((freeze) => (
        <div
          key={freeze.id}
          data-testid="clip-freeze"
          title={`Freeze frame ${freeze.duration.toFixed(1)}s`}
          className="pointer-events-none absolute inset-y-0 flex items-start justify-center border-x border-sky-200/80 bg-sky-300/25"
          style={{ left: freeze.startTime * pixelsPerSecond, width: Math.max(2, freeze.duration * pixelsPerSecond) }}
        >
          <Snowflake size={10} aria-hidden className="mt-0.5 text-sky-100" />
        </div>
      ))}
      {waveform && (trackType === 'audio' || trackType === 'video') && (
        <svg className={mergeClassNames('pointer-events-none absolute inset-x-0', trackType === 'audio' ? 'inset-y-0 opacity-50' : 'bottom-0 h-1/3 opacity-30')} viewBox="0 0 100 40" preserveAspectRatio="none">
          <path d={waveform} fill="none" stroke="currentColor" strokeWidth={1} vectorEffect="non-scaling-stroke" />
        </svg>
      )}
      {applyingEffect && (
        <span aria-hidden className="pointer-events-none absolute inset-0 overflow-hidden">
          <span data-testid="clip-effect-sweep" className="absolute inset-y-0 w-full bg-gradient-to-r from-transparent via-white/30 to-transparent" style={{ animation: 'vexmoor-clip-sweep 1.4s linear infinite' }} />
        </span>
      )}
      {applyingEffect && <span className="absolute right-1 top-1 rounded bg-amber-500 px-1 text-[9px] text-black">{applyingLabel || 'Applying effect'}</span>}
      <span className={mergeClassNames('absolute bottom-0.5 left-2 max-w-full truncate', isSelected ? 'text-white' : 'text-white/80')}>{media?.name ?? clip.mediaId.slice(0, 8)}</span>
      {clip.keyframes
        .filter((keyframe) => keyframe.time >= 0 && keyframe.time <= clip.duration)
        .map((keyframe) => (
          <span
            key={keyframe.id}
            title={`${keyframe.property} @ ${keyframe.time.toFixed(2)}s`}
            className="absolute bottom-0 h-1.5 w-1.5 rotate-45 bg-yellow-400"
            style={{ left: `${(keyframe.time / Math.max(clip.duration, 1e-6)) * 100}%` }}
          />
        ))}
      {canTrim &&
        (['left', 'right'] as const).map((side) => (
          <div
            key={side}
            data-testid={`trim-${side}-${clip.id}`}
            className={mergeClassNames('absolute inset-y-0 cursor-ew-resize bg-white/40', side === 'left' ? 'left-0' : 'right-0', isSelected ? 'opacity-100' : 'opacity-0 group-hover:opacity-100')}
            style={{ width: handleWidth }}
            onPointerDown={startTrim(side)}
            onClick={(event) => event.stopPropagation()}
          />
        ))}
    </div>
  );
}

export const ClipItem = memo(ClipItemView);
