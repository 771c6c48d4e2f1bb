/** Sizing the stage's screen box: the project's aspect fitted into the stage area, times the zoom. */
export const PREVIEW_ZOOM_PRESETS = [
  { label: '50%', value: 0.5 },
  { label: '75%', value: 0.75 },
  { label: '100%', value: 1 },
  { label: '125%', value: 1.25 },
  { label: '150%', value: 1.5 },
  { label: '200%', value: 2 },
] as const;

export const STAGE_MARGIN = 24;

export function screenBoxSize(
  area: { width: number; height: number },
  project: { width: number; height: number },
  zoom: number,
  filling = false,
): { width: number; height: number } {
  if (area.width <= 0 || area.height <= 0) return { width: 0, height: 0 };
  if (filling) return { width: area.width, height: area.height };
  const aspect = project.width / project.height;
  const availW = Math.max(1, area.width - 2 * STAGE_MARGIN);
  const availH = Math.max(1, area.height - 2 * STAGE_MARGIN);
  let width = availW;
  let height = width / aspect;
  if (height > availH) {
    height = availH;
    width = height * aspect;
  }
  return { width: Math.min(area.width, width * zoom), height: Math.min(area.height, height * zoom) };
}

/** The progress bar's fill in per cent, and the time a click at fraction f seeks to. */
export const progressPercent = (playhead: number, end: number) => (end > 0 ? (playhead / end) * 100 : 0);
export const progressSeekTime = (fraction: number, end: number) => Math.min(1, Math.max(0, fraction)) * (end > 0 ? end : 10);

/**
 * The stage canvas's own size while playing: the project frame at the size it is shown, in device
 * pixels, and never larger than the frame. Playing composes each frame at this size, so that a
 * picture shown at a third of its size is decoded, graded and drawn at that size rather than
 * composed whole and scaled down on screen.
 */
export function playingStageSize(box: { width: number; height: number }, frame: { width: number; height: number }, pixelRatio: number): { width: number; height: number } {
  if (box.width <= 0 || box.height <= 0 || frame.width <= 0 || frame.height <= 0) return frame;
  const scale = Math.min(1, (box.width * pixelRatio) / frame.width, (box.height * pixelRatio) / frame.height);
  return { width: Math.max(1, Math.round(frame.width * scale)), height: Math.max(1, Math.round(frame.height * scale)) };
}

/**
 * Gives the canvas another size; with `keep`, its picture scaled onto it (a resize alone blanks it),
 * so that starting or stopping playback does not flash the background.
 */
export function resizeStage(canvas: HTMLCanvasElement, width: number, height: number, keep: boolean): void {
  if (canvas.width === width && canvas.height === height) return;
  const ctx = keep ? canvas.getContext('2d') : null;
  const copy = ctx && canvas.width > 0 && canvas.height > 0 ? new OffscreenCanvas(canvas.width, canvas.height) : null;
  copy?.getContext('2d')?.drawImage(canvas, 0, 0);
  canvas.width = width;
  canvas.height = height;
  if (copy) ctx!.drawImage(copy, 0, 0, width, height);
}
