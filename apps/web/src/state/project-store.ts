/**
 * The project store: the one owner and only writer of the current project document.
 *
 * It is ONE Zustand store composed of slices. Every slice file in ./slices exports
 *   - an interface with its state and operations (e.g. `LifecycleSlice`), and
 *   - a creator `(set, get) => ({ ... })` typed `ProjectSliceCreator<ThatInterface>`.
 * `ProjectStore` is the intersection of all slice interfaces, so a slice can read and call
 * everything the others offer through `get()`.
 *
 * Adding a slice (media, timeline, properties, clipboard, text, template applications):
 * add one import line below, the interface to `ProjectStore` and one spread to the creator.
 * Slice files import only types from this module (`import type`), never values, so the
 * composition has no import cycle at run time.
 */
import { create, type StoreApi } from 'zustand';
import { subscribeWithSelector } from 'zustand/middleware';
import { createLifecycleSlice, type LifecycleSlice } from './slices/lifecycle';
import { createTimelineSlice, type TimelineSlice } from './slices/timeline';
import { createPropertiesSlice, type PropertiesSlice } from './slices/properties';
import { createClipboardSlice, type ClipboardSlice } from './slices/clipboard';
import { createTextSlice, type TextSlice } from './slices/text';
import { createTemplateApplicationsSlice, type TemplateApplicationsSlice } from './slices/template-applications';
import { createMediaSlice, type MediaSlice } from './slices/media';
import { createCompoundSlice, drawFromDocument, type CompoundSlice } from './slices/compounds';
import { syncAllEffects, syncAllTransitions } from '@/bridges/bridge-sync';
import { getParticleEngine, type ParticleEffect } from '@/engines/particles/particle-engine';

/** The whole state of the project store. */
export type ProjectStore = LifecycleSlice &
  TimelineSlice &
  PropertiesSlice &
  ClipboardSlice &
  TextSlice &
  TemplateApplicationsSlice &
  MediaSlice &
  CompoundSlice;

export type ProjectStoreSet = StoreApi<ProjectStore>['setState'];
export type ProjectStoreGet = StoreApi<ProjectStore>['getState'];

export type ProjectStoreApi = StoreApi<ProjectStore>;

/** The form every slice creator has (the third argument, the store itself, is optional to use). */
export type ProjectSliceCreator<T> = (set: ProjectStoreSet, get: ProjectStoreGet, api: ProjectStoreApi) => T;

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
