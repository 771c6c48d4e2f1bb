/**
 * The publication helpers every slice of the project store uses (the rules are in lifecycle.ts):
 * a fresh `modifiedAt` for each published change, a direct write, and an action run in place or on
 * a copy.
 */
import type { Action, ActionResult, Project } from '@/project/types';
import { deepCopy } from '@/project/actions/clone';
import type { ProjectStoreGet, ProjectStoreSet } from '../project-store-types';

/** A modification time later than `previous`, so every publication moves it. */
export function nextModifiedAt(previous: number): number {
  return Math.max(Date.now(), previous + 1);
}

/** A new top-level copy of the document with a fresh `modifiedAt`. */
export function withFreshModifiedAt(project: Project): Project {
  return { ...project, modifiedAt: nextModifiedAt(project.modifiedAt) };
}

/** Publishes a changed document (direct write): a new top-level value with a fresh `modifiedAt`. */
export function publishProject(set: ProjectStoreSet, project: Project): void {
  set({ project: withFreshModifiedAt(project) });
}

/**
 * Action in place: executes on (a top-level copy of) the current document and publishes it on
 * success; the executor records the action and its inverse.
 */
export function executeActionInPlace(get: ProjectStoreGet, set: ProjectStoreSet, action: Action): Promise<ActionResult> {
  // Executed and published in one step, so calls started without awaiting each build on the last.
  const current = get().project;
  const draft: Project = { ...current };
  const result = get().actionExecutor.executeSync(action, draft);
  if (result.success) set({ project: { ...draft, modifiedAt: nextModifiedAt(current.modifiedAt) } });
  return Promise.resolve(result);
}

/** Action on a copy: executes on a deep copy and publishes it only on success. */
export function executeActionOnCopy(get: ProjectStoreGet, set: ProjectStoreSet, action: Action): Promise<ActionResult> {
  const current = get().project;
  const copy = deepCopy(current);
  const result = get().actionExecutor.executeSync(action, copy);
  if (result.success) set({ project: { ...copy, modifiedAt: nextModifiedAt(current.modifiedAt) } });
  return Promise.resolve(result);
}
