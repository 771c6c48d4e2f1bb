/**
 * The crop editor that replaces the stage while crop mode is on: the clip's source frame with
 * its crop rectangle, dragged by its body, sides and corners, reshaped by ratio buttons. It only
 * reports changes; `StageCropEditor` writes them into the project. One view serves one source.
 */
import { useEffect, useMemo, useRef, useState } from 'react';
import type { Clip, CropRect } from '@/project/types';
import { useProjectStore } from '@/state/project-store';
import { useUIStore } from '@/state/ui-store';
import { cropSourceFor } from './crop-source';
import { containSize, CROP_ASPECT_PRESETS, cropToAspect, dragCrop, FULL_CROP, type CropHandle } from './crop-math';

export interface CropModeViewProps {
  clip: Clip;
  sourceUrl: string;
  mediaType: 'image' | 'video';
  /** Seconds in the source, for the frame a video shows. */
  currentTime: number;
  displayWidth: number;
  displayHeight: number;
  onCropChange(crop: CropRect): void;
  onComplete(): void;
  onCancel(): void;
}

interface Drag {
  handle: CropHandle;
  mouseX: number;
  mouseY: number;
  crop: CropRect;
}

const HEADER_HEIGHT = 40;
const CORNERS: CropHandle[] = ['nw', 'ne', 'sw', 'se'];
const EDGES: CropHandle[] = ['n', 's', 'w', 'e'];

const CURSORS: Record<CropHandle, string> = {
  center: 'move',
  nw: 'nwse-resize',
  se: 'nwse-resize',
  ne: 'nesw-resize',
  sw: 'nesw-resize',
  n: 'ns-resize',
  s: 'ns-resize',
  w: 'ew-resize',
  e: 'ew-resize',
};

/** Where a handle sits on the crop rectangle (display pixels within it). */
function handleStyle(handle: CropHandle, w: number, h: number): React.CSSProperties {
  if (handle.length === 2) {
    return { width: 16, height: 16, left: handle.includes('w') ? -8 : w - 8, top: handle.includes('n') ? -8 : h - 8 };
  }
  if (handle === 'n' || handle === 's') return { width: 64, height: 16, left: w / 2 - 32, top: handle === 'n' ? -8 : h - 8 };
  return { width: 16, height: 64, left: handle === 'w' ? -8 : w - 8, top: h / 2 - 32 };
}

export function CropModeView(props: CropModeViewProps) {
  const { clip, sourceUrl, mediaType, currentTime, displayWidth, displayHeight, onCropChange, onComplete, onCancel } = props;
  const [crop, setCrop] = useState<CropRect>(() => ({ ...(clip.transform.crop ?? FULL_CROP) }));
  const [lock, setLock] = useState<number | null>(null);
  const [natural, setNatural] = useState<{ width: number; height: number } | null>(null);
  const [loading, setLoading] = useState(true);
  const dragRef = useRef<Drag | null>(null);
  const cropRef = useRef(crop);
  cropRef.current = crop;
  const videoRef = useRef<HTMLVideoElement>(null);

  useEffect(() => {
    const video = videoRef.current;
    if (video && !loading) video.currentTime = Math.max(0, currentTime);
  }, [currentTime, loading]);

  const available = { width: displayWidth, height: Math.max(1, displayHeight - HEADER_HEIGHT) };
  const display = containSize(natural ?? available, available);

  const sizeRef = useRef(display);
  sizeRef.current = display;
  const lockRef = useRef(lock);
  lockRef.current = lock;
  const onCropChangeRef = useRef(onCropChange);
  onCropChangeRef.current = onCropChange;

  // Moves anywhere in the window drag; the release reports the result once.
  useEffect(() => {
    const onMove = (event: MouseEvent) => {
      const drag = dragRef.current;
      const { width, height } = sizeRef.current;
      if (!drag || width <= 0 || height <= 0) return;
      // The ref follows at once: a release in the same task reports this move.
      const next = dragCrop(drag.crop, drag.handle, (event.clientX - drag.mouseX) / width, (event.clientY - drag.mouseY) / height, lockRef.current);
      cropRef.current = next;
      setCrop(next);
    };
    const onUp = () => {
      if (!dragRef.current) return;
      dragRef.current = null;
      onCropChangeRef.current(cropRef.current);
    };
    window.addEventListener('mousemove', onMove);
    window.addEventListener('mouseup', onUp);
    return () => {
      window.removeEventListener('mousemove', onMove);
      window.removeEventListener('mouseup', onUp);
    };
  }, []);

  const startDrag = (handle: CropHandle) => (event: React.MouseEvent) => {
    if (event.button !== 0) return;
    event.preventDefault();
    event.stopPropagation();
    dragRef.current = { handle, mouseX: event.clientX, mouseY: event.clientY, crop: cropRef.current };
  };

  const chooseRatio = (ratio: number | null) => {
    setLock(ratio);
    if (ratio === null) return;
    const next = cropToAspect(crop, ratio);
    setCrop(next);
    onCropChange(next);
  };

  const reset = () => {
    setLock(null);
    setCrop({ ...FULL_CROP });
    onCropChange({ ...FULL_CROP });
  };

  const loaded = (width: number, height: number) => {
    setNatural({ width, height });
    setLoading(false);
  };
  const failed = (what: 'Image' | 'Video') => (error: unknown) => {
    console.error(`[CropModeView] ${what} load error`, error);
    setLoading(false);
  };

  const box = { left: crop.x * display.width, top: crop.y * display.height, width: crop.width * display.width, height: crop.height * display.height };
  const mediaStyle: React.CSSProperties = { width: display.width, height: display.height, visibility: loading ? 'hidden' : 'visible' };
  const button = 'rounded px-2 py-1 text-xs disabled:opacity-40';

  return (
    <div className="absolute inset-0 z-[60] flex flex-col bg-black text-white" data-testid="crop-mode">
      <div className="flex shrink-0 items-center gap-1 px-2" style={{ height: HEADER_HEIGHT }}>
        <span className="mr-2 text-sm font-semibold">Crop Video</span>
        {CROP_ASPECT_PRESETS.map((p) => (
          <button
            key={p.label}
            type="button"
            disabled={loading}
            className={`${button} ${lock === p.ratio ? 'bg-primary text-white' : 'bg-white/10'}`}
            onClick={() => chooseRatio(p.ratio)}
          >
            {p.label}
          </button>
        ))}
        <button type="button" disabled={loading} className={`${button} bg-white/10`} onClick={reset}>
          Reset crop
        </button>
        <span className="flex-1" />
        <button type="button" className={`${button} bg-white/10`} onClick={onCancel}>
          Cancel
        </button>
        <button
          type="button"
          disabled={loading}
          className={`${button} bg-primary`}
          onClick={() => {
            onCropChange(crop);
            onComplete();
          }}
        >
          Apply
        </button>
      </div>
      <div className="relative flex min-h-0 flex-1 items-center justify-center overflow-hidden">
        {loading && <p className="absolute text-sm text-white/70">Loading video...</p>}
        <div className="relative" style={mediaStyle} data-testid="crop-media" data-width={display.width} data-height={display.height}>
          {mediaType === 'image' ? (
            <img
              src={sourceUrl}
              alt=""
              draggable={false}
              className="h-full w-full select-none"
              onLoad={(e) => loaded(e.currentTarget.naturalWidth, e.currentTarget.naturalHeight)}
              onError={failed('Image')}
            />
          ) : (
            <video
              ref={videoRef}
              src={sourceUrl}
              muted
              playsInline
              preload="metadata"
              className="h-full w-full"
              onLoadedMetadata={(e) => loaded(e.currentTarget.videoWidth, e.currentTarget.videoHeight)}
              onError={failed('Video')}
            />
          )}
          <div
            className="absolute border-2 border-white"
            style={{ ...box, boxShadow: '0 0 0 9999px rgba(0, 0, 0, 0.6)', cursor: CURSORS.center }}
            onMouseDown={startDrag('center')}
            data-testid="crop-rect"
          >
            {['33.33%', '66.66%'].map((at) => (
              <span key={`v${at}`} className="pointer-events-none absolute inset-y-0 w-px bg-white opacity-50" style={{ left: at }} />
            ))}
            {['33.33%', '66.66%'].map((at) => (
              <span key={`h${at}`} className="pointer-events-none absolute inset-x-0 h-px bg-white opacity-50" style={{ top: at }} />
            ))}
            {[...CORNERS, ...EDGES].map((h) => (
              <span
                key={h}
                className="absolute rounded-sm border border-black/40 bg-white"
                style={{ ...handleStyle(h, box.width, box.height), cursor: CURSORS[h] }}
                onMouseDown={startDrag(h)}
                data-testid={`crop-handle-${h}`}
              />
            ))}
          </div>
        </div>
      </div>
    </div>
  );
}

/**
 * The crop editor as the stage shows it: while crop mode names a timeline clip with a usable
 * source, over the screen box; changes go to the clip's transform, and leaving ends crop mode.
 */
export function StageCropEditor({ screen, playhead }: { screen: { width: number; height: number }; playhead: number }) {
  const cropMode = useUIStore((s) => s.cropMode);
  const cropClipId = useUIStore((s) => s.cropClipId);
  const setCropMode = useUIStore((s) => s.setCropMode);
  const tracks = useProjectStore((s) => s.project.timeline.tracks);
  const getMediaItem = useProjectStore((s) => s.getMediaItem);
  const updateClipTransform = useProjectStore((s) => s.updateClipTransform);
  const clip = useMemo(
    () => (cropMode && cropClipId ? tracks.flatMap((t) => t.clips).find((c) => c.id === cropClipId) : undefined),
    [cropMode, cropClipId, tracks],
  );
  const item = clip ? getMediaItem(clip.mediaId) : undefined;
  const source = useMemo(() => cropSourceFor(item), [item]);
  useEffect(() => () => source?.release(), [source]);
  if (!clip || !source) return null;
  // The frame under the playhead, in the clip's source.
  const sourceTime = clip.inPoint + Math.min(clip.duration, Math.max(0, playhead - clip.startTime));
  const close = () => setCropMode(false);
  return (
    <CropModeView
      key={`${clip.id} ${source.url}`}
      clip={clip}
      sourceUrl={source.url}
      mediaType={item?.type === 'image' ? 'image' : 'video'}
      currentTime={sourceTime}
      displayWidth={screen.width}
      displayHeight={screen.height}
      onCropChange={(crop) => updateClipTransform(clip.id, { crop })}
      onComplete={close}
      onCancel={close}
    />
  );
}
