/**
 * The subtitles on the paused picture: a subtitle shown at the playhead can be clicked to select it;
 * the selected one is outlined, pulsing, at its block with "Subtitle Selected - Edit in Inspector"
 * and no handles. Dragging the outlined block up or down moves the caption to the top, the middle or
 * the bottom of the frame (one step of the history).
 */
import { useEffect, useRef, useState, type PointerEvent as ReactPointerEvent } from 'react';
import type { Subtitle } from '@/project/types';
import { filterActiveSubtitles, subtitleBlockTop } from '@/engines/compositing/subtitle-layer';
import { useUIStore } from '@/state/ui-store';
import { mergeClassNames } from '@/ui';
import { displayedFrame } from './transform-handles-math';
import { setSubtitlePosition, type SubtitlePosition } from './subtitle-edits';

/** The block a subtitle takes on the frame, in frame pixels. */
export function subtitleBlock(subtitle: Pick<Subtitle, 'text' | 'style'>, W: number, H: number): { x: number; y: number; width: number; height: number } {
  const size = typeof subtitle.style?.fontSize === 'number' && Number.isFinite(subtitle.style.fontSize) ? subtitle.style.fontSize : 24;
  const lines = Math.max(1, subtitle.text.split('\n').length);
  const height = lines * size * 1.3;
  const width = 0.8 * W;
  return { x: (W - width) / 2, y: subtitleBlockTop(subtitle.style?.position, size, lines, H), width, height };
}

/** The position a drop at a height of the frame (0 at the top, 1 at the bottom) asks for. */
export function positionAt(fraction: number): SubtitlePosition {
  return fraction < 1 / 3 ? 'top' : fraction < 2 / 3 ? 'center' : 'bottom';
}

export function StageSubtitle({ width: W, height: H, screen, playhead, playing, subtitles }: { width: number; height: number; screen: { width: number; height: number }; playhead: number; playing: boolean; subtitles: readonly Subtitle[] }) {
  const selected = useUIStore((s) => s.selectedItems);
  const select = useUIStore((s) => s.select);
  const [drag, setDrag] = useState<{ id: string; startY: number; dy: number } | null>(null);
  const stopRef = useRef<(() => void) | null>(null);
  useEffect(() => () => stopRef.current?.(), []);
  if (playing) return null;
  const frame = displayedFrame({ x: 0, y: 0, width: screen.width, height: screen.height }, W, H);
  const chosen = selected.find((s) => s.type === 'subtitle')?.id;
  const shown = filterActiveSubtitles(subtitles, playhead);

  const startDrag = (event: ReactPointerEvent, subtitle: Subtitle) => {
    if (event.button !== 0) return;
    event.stopPropagation();
    event.preventDefault();
    const startY = event.clientY;
    const block = subtitleBlock(subtitle, W, H);
    setDrag({ id: subtitle.id, startY, dy: 0 });
    const move = (e: PointerEvent) => setDrag({ id: subtitle.id, startY, dy: e.clientY - startY });
    const up = (e: PointerEvent) => {
      stop();
      setDrag(null);
      const dy = e.clientY - startY;
      if (Math.abs(dy) < 3) return;
      // Where the block's middle was dropped, as a fraction of the frame's height.
      const middle = (block.y + block.height / 2) / H + dy / (frame.scale * H);
      const position = positionAt(middle);
      if (position !== (subtitle.style?.position ?? 'bottom')) void setSubtitlePosition(subtitle.id, position);
    };
    const stop = () => {
      window.removeEventListener('pointermove', move);
      window.removeEventListener('pointerup', up);
      stopRef.current = null;
    };
    stopRef.current?.();
    stopRef.current = stop;
    window.addEventListener('pointermove', move);
    window.addEventListener('pointerup', up);
  };

  return (
    <div className="pointer-events-none absolute inset-0" data-testid="stage-subtitles">
      {shown.map((subtitle) => {
        const block = subtitleBlock(subtitle, W, H);
        const isChosen = subtitle.id === chosen;
        const dy = drag?.id === subtitle.id ? drag.dy : 0;
        const style = { left: frame.originX + block.x * frame.scale, top: frame.originY + block.y * frame.scale + dy, width: block.width * frame.scale, height: block.height * frame.scale };
        return isChosen ? (
          <div
            key={subtitle.id}
            role="group"
            aria-label="Selected subtitle"
            className="pointer-events-auto absolute cursor-ns-resize"
            style={style}
            data-testid="stage-subtitle-box"
            data-position={subtitle.style?.position ?? 'bottom'}
            title="Drag up or down to move the subtitle"
            onPointerDown={(event) => startDrag(event, subtitle)}
          >
            <div className="absolute inset-0 animate-pulse rounded border-2 border-yellow-400" />
            <span className="absolute -top-6 left-1/2 -translate-x-1/2 whitespace-nowrap rounded bg-black/70 px-1.5 text-[10px] text-yellow-300">Subtitle Selected - Edit in Inspector</span>
          </div>
        ) : (
          <button
            key={subtitle.id}
            type="button"
            aria-label={`Select subtitle: ${subtitle.text}`}
            className={mergeClassNames('pointer-events-auto absolute rounded border border-transparent hover:border-dashed hover:border-white/70')}
            style={style}
            data-testid="stage-subtitle-hit"
            onClick={(event) => {
              event.stopPropagation();
              select({ type: 'subtitle', id: subtitle.id });
            }}
          />
        );
      })}
    </div>
  );
}
