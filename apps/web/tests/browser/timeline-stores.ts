// The page modules the timeline's browser tests read and drive, loaded with `loadPageStores`.
export type TimelineStores = {
  project: typeof import('@/state/project-store').useProjectStore;
  ui: typeof import('@/state/ui-store').useUIStore;
  view: typeof import('@/state/timeline-view-store').useTimelineViewStore;
  fixtures: typeof import('@/project/actions/test-fixtures');
};

export const TIMELINE_STORES = {
  project: ['/src/state/project-store.ts', 'useProjectStore'],
  ui: ['/src/state/ui-store.ts', 'useUIStore'],
  view: ['/src/state/timeline-view-store.ts', 'useTimelineViewStore'],
  fixtures: ['/src/project/actions/test-fixtures.ts'],
} as const;
