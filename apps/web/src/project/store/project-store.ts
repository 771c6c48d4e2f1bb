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

/** The whole state of the project store. */
export type ProjectStore = LifecycleSlice;

export type ProjectStoreSet = StoreApi<ProjectStore>['setState'];
export type ProjectStoreGet = StoreApi<ProjectStore>['getState'];

/** The form every slice creator has. */
export type ProjectSliceCreator<T> = (set: ProjectStoreSet, get: ProjectStoreGet) => T;

export const useProjectStore = create<ProjectStore>()(
  subscribeWithSelector((set, get) => ({
    ...createLifecycleSlice(set, get),
  })),
);

/** The store without the React hook, for engines, services and tests. */
export const projectStore = useProjectStore;
