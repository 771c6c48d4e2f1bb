// What the blue-and-red test pictures of the masks and keying files show, measured alike on the
// stage (in the page) and in an exported frame (here), and the stores those files read.

export type Stores = {
  project: typeof import('@/state/project-store').useProjectStore;
  ui: typeof import('@/state/ui-store').useUIStore;
  view: typeof import('@/state/timeline-view-store').useTimelineViewStore;
  services: typeof import('@/state/app-services');
};
export type PageWindow = Window & { __stores: Stores; __measure: typeof measure; __stage(points: Spot[]): Measure | null };

export const STORES = {
  project: ['/src/state/project-store.ts', 'useProjectStore'],
  ui: ['/src/state/ui-store.ts', 'useUIStore'],
  view: ['/src/state/timeline-view-store.ts', 'useTimelineViewStore'],
  services: ['/src/state/app-services.ts'],
} as const;

export type Spot = readonly [x: number, y: number];

/** What a picture shows: the shares of bluish and red pixels, the brightest bluish blue, and the colour at each spot. */
export interface Measure {
  bluish: number;
  red: number;
  maxBlue: number;
  at: number[][];
}

/**
 * The measure of a picture's bytes (`channels` a pixel), written once for the page (the stage) and
 * for this process (the exported frame).
 */
export function measure(data: ArrayLike<number>, width: number, height: number, channels: number, spots: readonly Spot[]): Measure {
  let bluish = 0;
  let red = 0;
  let maxBlue = 0;
  for (let i = 0; i < width * height; i++) {
    const r = data[i * channels]!;
    const g = data[i * channels + 1]!;
    const b = data[i * channels + 2]!;
    if (r < 60 && g < 60 && b > 60) {
      bluish++;
      maxBlue = Math.max(maxBlue, b);
    }
    if (r > 150 && g < 80 && b < 80) red++;
  }
  const at = spots.map(([x, y]) => {
    const i = (Math.min(height - 1, Math.floor(y * height)) * width + Math.min(width - 1, Math.floor(x * width))) * channels;
    return [data[i]!, data[i + 1]!, data[i + 2]!];
  });
  return { bluish: bluish / (width * height), red: red / (width * height), maxBlue, at };
}

export const PAGE_MEASURE = `window.__measure = ${measure.toString()};
window.__stage = (spots) => {
  const canvas = document.querySelector('[data-testid="stage-canvas"]');
  if (!canvas || canvas.width === 0) return null;
  return window.__measure(canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height).data, canvas.width, canvas.height, 4, spots);
};`;

export const isBlue = ([r, g, b]: number[]) => r! < 60 && g! < 60 && b! > 180;
