/** Sizes of the editor's work areas and the splitter arithmetic (pixels unless said otherwise). */

export const WORKSPACE_LAYOUT = {
  assets: { initial: 460, min: 320, max: 640 },
  inspector: { initial: 360, min: 280, max: 560 },
  /** Smallest width left to the preview stage. */
  stageMin: 380,
  /** Per cent of the window's inner height. */
  timeline: { initial: 42, min: 22, max: 70, maximized: 80 },
  splitter: 4,
} as const;

export type SplitterName = 'media' | 'inspector' | 'timeline';

/** min(max(v, low), high): the upper bound is applied last, so it wins when the two cross. */
export const clampSize = (value: number, low: number, high: number) => Math.min(Math.max(value, low), high);

export interface WorkspaceBox {
  left: number;
  width: number;
}

export function assetsWidthAt(pointerX: number, box: WorkspaceBox, inspectorWidth: number): number {
  const { min, max } = WORKSPACE_LAYOUT.assets;
  return clampSize(pointerX - box.left, min, Math.min(max, box.width - inspectorWidth - WORKSPACE_LAYOUT.stageMin));
}

export function inspectorWidthAt(pointerX: number, box: WorkspaceBox, assetsWidth: number): number {
  const { min, max } = WORKSPACE_LAYOUT.inspector;
  return clampSize(box.left + box.width - pointerX, min, Math.min(max, box.width - assetsWidth - WORKSPACE_LAYOUT.stageMin));
}

export function timelineHeightAt(pointerY: number, innerHeight: number): number {
  const { min, max } = WORKSPACE_LAYOUT.timeline;
  return clampSize(((innerHeight - pointerY) / innerHeight) * 100, min, max);
}

/** The grid's column and row templates. */
export function gridTemplate(assetsWidth: number, inspectorWidth: number, timelineHeight: number, timelineMaximized: boolean) {
  const s = WORKSPACE_LAYOUT.splitter;
  const timeline = timelineMaximized ? WORKSPACE_LAYOUT.timeline.maximized : timelineHeight;
  return {
    gridTemplateColumns: `${assetsWidth}px ${s}px minmax(0, 1fr) ${s}px ${inspectorWidth}px`,
    gridTemplateRows: `minmax(0, 1fr) ${s}px ${timeline}vh`,
    gridTemplateAreas: '"assets assets-splitter stage inspector-splitter inspector" "timeline-splitter timeline-splitter timeline-splitter timeline-splitter timeline-splitter" "timeline timeline timeline timeline timeline"',
  };
}
