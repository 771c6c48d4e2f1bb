/**
 * Selection boxes over the paused picture: a centre move handle and eight resize handles for the
 * selected media clip (or the clip under the playhead), the selected text clip and the selected
 * graphics clip; graphics clips can be picked by clicking them. Drags write transforms through the
 * project store at most every 32 ms; each drag is one undo step.
 */
import { useEffect, useMemo, useRef, useState, type MutableRefObject, type PointerEvent as ReactPointerEvent } from 'react';
import type { Clip, MediaItem, TextClip, Track } from '@/project/types';
import type { GraphicClip } from '@/engines/compositing/layer-drawing';
import { filterActiveClips } from '@/engines/compositing/layer-drawing';
import { useProjectStore } from '@/state/project-store';
import { useUIStore } from '@/state/ui-store';
import { beginGesture } from '@/editor/timeline/timeline-actions';
import { boxContains, displayedFrame, dragMedia, dragOverlay, graphicBox, HANDLES, mediaBox, textBox, type Box, type DragStart, type Handle } from './transform-handles-math';

const WRITE_INTERVAL_MS = 32;

type Kind = 'clip' | 'text-clip' | 'shape-clip';

interface Drag {
  mode: 'move' | 'resize';
  handle: Handle | null;
  kind: Kind;
  id: string;
  pointer: { x: number; y: number };
  start: DragStart;
  box: Box;
}

export interface TransformHandlesProps {
  width: number;
  height: number;
  screen: { width: number; height: number };
  playing: boolean;
  playhead: number;
  tracks: readonly Track[];
  texts: readonly TextClip[];
  graphics: readonly GraphicClip[];
  getMediaItem(id: string): MediaItem | undefined;
  /** Read by the still-frame trigger: edits made by a drag start no render. */
  draggingRef: MutableRefObject<boolean>;
  onDragEnd(): void;
}

const COLOURS: Record<Kind, string> = { clip: '#3b82f6', 'text-clip': '#f59e0b', 'shape-clip': '#10b981' };
const MOVE_LABELS: Record<Kind, string> = { clip: 'Drag to move', 'text-clip': 'Drag to move text', 'shape-clip': 'Drag to move shape' };

const handleOffset = (h: Handle, b: Box) => ({
  left: h.includes('w') ? 0 : h.includes('e') ? b.width : b.width / 2,
  top: h.includes('n') ? 0 : h.includes('s') ? b.height : b.height / 2,
});

export function TransformHandles(props: TransformHandlesProps) {
  const { width: W, height: H, screen, playing, playhead, tracks, texts, graphics, getMediaItem, draggingRef, onDragEnd } = props;
  const selected = useUIStore((s) => s.selectedItems);
  const select = useUIStore((s) => s.select);
  const cropMode = useUIStore((s) => s.cropMode);
  const [locked, setLocked] = useState(true);
  const [hovered, setHovered] = useState<string | null>(null);
  const [live, setLive] = useState<DragStart | null>(null);
  const dragRef = useRef<Drag | null>(null);
  const pendingRef = useRef<(() => void) | null>(null);
  const frameRef = useRef<number | null>(null);
  const lastWriteRef = useRef(0);
  /** Closes the history group of the drag under way: all its writes are one undo step. */
  const endGestureRef = useRef<(() => void) | null>(null);

  const frame = displayedFrame({ x: 0, y: 0, width: screen.width, height: screen.height }, W, H);

  const mediaTarget = useMemo<Clip | undefined>(() => {
    const item = selected.find((s) => s.type === 'clip');
    if (item) return tracks.flatMap((t) => t.clips).find((c) => c.id === item.id);
    for (const t of tracks) {
      if (t.hidden || (t.type !== 'video' && t.type !== 'image')) continue;
      const clip = filterActiveClips(t.clips, playhead)[0];
      if (clip) return clip;
    }
    return undefined;
  }, [selected, tracks, playhead]);
  const textTarget = useMemo(() => {
    const item = selected.find((s) => s.type === 'text-clip');
    return item ? texts.find((c) => c.id === item.id) : undefined;
  }, [selected, texts]);
  const graphicTarget = useMemo(() => {
    const item = selected.find((s) => s.type === 'shape-clip');
    return item ? graphics.find((c) => c.id === item.id) : undefined;
  }, [selected, graphics]);

  const media = mediaTarget ? getMediaItem(mediaTarget.mediaId) : undefined;
  const mediaSize = { width: media?.metadata.width || W, height: media?.metadata.height || H };
  const liveTransform = live && dragRef.current?.kind === 'clip' && mediaTarget ? { ...mediaTarget.transform, ...live } : mediaTarget?.transform;
  const boxes: Array<{ kind: Kind; id: string; box: Box; outline: boolean }> = [];
  if (mediaTarget && !cropMode) boxes.push({ kind: 'clip', id: mediaTarget.id, box: mediaBox(liveTransform, mediaSize, W, H, frame), outline: true });
  if (textTarget) boxes.push({ kind: 'text-clip', id: textTarget.id, box: textBox(textTarget, W, H, frame), outline: true });
  if (graphicTarget) boxes.push({ kind: 'shape-clip', id: graphicTarget.id, box: graphicBox(graphicTarget, W, H, frame), outline: !('svgContent' in graphicTarget) });

  useEffect(() => {
    const store = useProjectStore.getState;
    const write = () => {
      pendingRef.current?.();
      pendingRef.current = null;
      lastWriteRef.current = performance.now();
    };
    const onMove = (event: PointerEvent) => {
      const drag = dragRef.current;
      if (!drag) return;
      const dx = event.clientX - drag.pointer.x;
      const dy = event.clientY - drag.pointer.y;
      const s = drag.box.scale || 1;
      if (drag.kind === 'clip') {
        const next = dragMedia(drag.mode, drag.handle, drag.start, drag.box, dx, dy, s, locked);
        setLive(next);
        pendingRef.current = () => store().updateClipTransform(drag.id, next);
      } else {
        const next = dragOverlay(drag.mode, drag.handle, drag.start, dx, dy, s, W, H, locked);
        pendingRef.current =
          drag.kind === 'text-clip' ? () => store().updateTextTransform(drag.id, next) : () => store().updateShapeTransform(drag.id, next);
      }
      if (frameRef.current === null) {
        frameRef.current = requestAnimationFrame(() => {
          frameRef.current = null;
          if (performance.now() - lastWriteRef.current >= WRITE_INTERVAL_MS) write();
        });
      }
    };
    const onUp = () => {
      const wasDragging = dragRef.current !== null;
      write();
      if (frameRef.current !== null) cancelAnimationFrame(frameRef.current);
      frameRef.current = null;
      dragRef.current = null;
      draggingRef.current = false;
      endGestureRef.current?.();
      endGestureRef.current = null;
      setLive(null);
      if (wasDragging) onDragEnd();
    };
    window.addEventListener('pointermove', onMove);
    window.addEventListener('pointerup', onUp);
    return () => {
      window.removeEventListener('pointermove', onMove);
      window.removeEventListener('pointerup', onUp);
    };
  }, [W, H, locked, draggingRef, onDragEnd]);

  // A drag cut short by the handles going away still closes its history group.
  useEffect(() => () => {
    endGestureRef.current?.();
    endGestureRef.current = null;
  }, []);

  if (playing) return null;

  const startDrag = (event: ReactPointerEvent, kind: Kind, id: string, box: Box, mode: 'move' | 'resize', handle: Handle | null) => {
    event.stopPropagation();
    event.preventDefault();
    const source = kind === 'clip' ? mediaTarget?.transform : kind === 'text-clip' ? textTarget?.transform : graphicTarget?.transform;
    const start: DragStart = { position: { ...(source?.position ?? { x: 0, y: 0 }) }, scale: { ...(source?.scale ?? { x: 1, y: 1 }) } };
    dragRef.current = { mode, handle, kind, id, pointer: { x: event.clientX, y: event.clientY }, start, box };
    draggingRef.current = true;
    endGestureRef.current?.();
    endGestureRef.current = beginGesture(mode === 'move' ? 'Move clip' : 'Resize clip');
  };

  const activeGraphics = filterActiveClips(graphics, playhead);
  const hit = (x: number, y: number) => [...activeGraphics].reverse().find((c) => boxContains(graphicBox(c, W, H, frame), x, y));
  const local = (event: ReactPointerEvent | React.MouseEvent) => {
    const rect = (event.currentTarget as HTMLElement).getBoundingClientRect();
    return [event.clientX - rect.left, event.clientY - rect.top] as const;
  };
  const hoveredClip = hovered && hovered !== graphicTarget?.id ? activeGraphics.find((c) => c.id === hovered && !('svgContent' in c)) : undefined;

  return (
    <div
      className="absolute inset-0"
      style={{ cursor: hovered ? 'pointer' : undefined }}
      data-testid="stage-handles"
      onPointerMove={(event) => {
        if (dragRef.current) return;
        const [x, y] = local(event);
        setHovered(hit(x, y)?.id ?? null);
      }}
      onPointerLeave={() => setHovered(null)}
      onClick={(event) => {
        const [x, y] = local(event);
        const clip = hit(x, y);
        if (clip) select({ type: 'shape-clip', id: clip.id });
      }}
    >
      {hoveredClip &&
        (() => {
          const b = graphicBox(hoveredClip, W, H, frame);
          return (
            <div className="pointer-events-none absolute border border-dashed border-white/70" style={{ left: b.x, top: b.y, width: b.width, height: b.height }}>
              <span className="absolute -top-5 left-0 whitespace-nowrap text-[10px] text-white">Click to select</span>
            </div>
          );
        })()}
      {boxes.map(({ kind, id, box, outline }) => (
        <div
          key={`${kind}:${id}`}
          className="pointer-events-none absolute"
          style={{ left: box.x, top: box.y, width: box.width, height: box.height, border: outline ? `1px solid ${COLOURS[kind]}` : undefined }}
          data-testid={`stage-box-${kind}`}
          data-width={box.width}
          data-height={box.height}
        >
          <button
            type="button"
            className="pointer-events-auto absolute -top-7 left-1/2 -translate-x-1/2 whitespace-nowrap rounded bg-black/70 px-1.5 text-[10px] text-white"
            title={locked ? 'Unlock aspect ratio' : 'Lock aspect ratio'}
            onClick={(event) => {
              event.stopPropagation();
              setLocked((l) => !l);
            }}
          >
            {locked ? '🔒 Locked' : '🔓 Free'}
          </button>
          <div
            className="pointer-events-auto absolute h-4 w-4 -translate-x-1/2 -translate-y-1/2 cursor-move rounded-full border-2 bg-white/80"
            style={{ left: box.width / 2, top: box.height / 2, borderColor: COLOURS[kind] }}
            title={MOVE_LABELS[kind]}
            data-testid={`stage-move-${kind}`}
            onPointerDown={(event) => startDrag(event, kind, id, box, 'move', null)}
          />
          {HANDLES.map((h) => (
            <div
              key={h}
              className="pointer-events-auto absolute h-2.5 w-2.5 -translate-x-1/2 -translate-y-1/2 border bg-white"
              style={{ ...handleOffset(h, box), borderColor: COLOURS[kind], cursor: `${h}-resize` }}
              data-testid={`stage-handle-${kind}-${h}`}
              onPointerDown={(event) => startDrag(event, kind, id, box, 'resize', h)}
            />
          ))}
        </div>
      ))}
    </div>
  );
}
