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
