/**
 * The project store: the one owner and only writer of the current project document.
 *
 * It is ONE Zustand store composed of slices. project-store-types.ts holds each slice's interface
 * with its state and operations (e.g. `LifecycleSlice`) and `ProjectStore`, the intersection of
 * them all, so a slice can read and call everything the others offer through `get()`. Every slice
 * file in ./slices exports a creator `(set, get) => ({ ... })` typed `ProjectSliceCreator<ThatInterface>`.
 *
 * Adding a slice: its interface goes into project-store-types.ts and into `ProjectStore`, and its
 * creator gets one import line below and one spread in the creator. Slice files import the store's
 * types from project-store-types.ts, never from this module, so no import runs back up to it.
 */
import { create } from 'zustand';
import { subscribeWithSelector } from 'zustand/middleware';
import { createLifecycleSlice } from './slices/lifecycle';
import { createTimelineSlice } from './slices/timeline';
import { createPropertiesSlice } from './slices/properties';
import { createClipboardSlice } from './slices/clipboard';
import { createTextSlice } from './slices/text';
import { createTemplateApplicationsSlice } from './slices/template-applications';
import { createMediaSlice } from './slices/media';
import { createCompoundSlice, drawFromDocument } from './slices/compounds';
import { syncAllEffects, syncAllTransitions } from '@/bridges/bridge-sync';
import { getParticleEngine, type ParticleEffect } from '@/engines/particles/particle-engine';
import type { ProjectStore } from './project-store-types';

export type { ProjectSliceCreator, ProjectStore, ProjectStoreApi, ProjectStoreGet, ProjectStoreSet } from './project-store-types';

export const useProjectStore = create<ProjectStore>()(
  subscribeWithSelector((set, get, api) => ({
    ...createLifecycleSlice(set, get, api),
    ...createTimelineSlice(set, get, api),
    ...createPropertiesSlice(set, get, api),
    ...createClipboardSlice(set, get, api),
    ...createTextSlice(set, get, api),
    ...createTemplateApplicationsSlice(set, get, api),
    ...createMediaSlice(set, get, api),
    ...createCompoundSlice(set, get, api),
  })),
);

// Placed compound clips and adjustment layers are drawn from the published document.
drawFromDocument(useProjectStore.getState);

// The preview reads clips' effects, grading and transitions from the bridges: every published
// document brings them in step, so clips an edit makes (a split's right part, a pasted or
// duplicated clip) show their looks as the export does. Only changed tracks are compared.
useProjectStore.subscribe((state, previous) => {
  if (state.project === previous.project) return;
  syncAllEffects(state.project, previous.project);
  syncAllTransitions(state.project, previous.project);
  // The particle engine draws what the project holds: loading, undo and the section all land here.
  if (state.project.particleEffects !== previous.project.particleEffects) {
    getParticleEngine().syncEffects((state.project.particleEffects ?? []) as unknown as ParticleEffect[]);
  }
});

/** The store without the React hook, for engines, services and tests. */
export const projectStore = useProjectStore;
