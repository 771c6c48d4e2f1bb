/**
 * Multi-camera edits as steps of the one edit history. Each edit is planned on the current document
 * (`multi-cam-cuts.ts`) and applied as one "multiCam/edit" action {tracks, previousTracks, groups,
 * previousGroups}: the tracks it changes are replaced by their new form and the project's group list
 * by the new one; its inverse puts back the previous ones. So a switch of angles is a cut the
 * timeline shows, the preview plays and the export writes, one undo takes it back, and the groups are
 * saved and reloaded with the project. The multi-camera engine is loaded with the published groups.
 */
import type { Action, Project, ProjectMultiCamGroup, Track } from '@/project/types';
import type { ActionExecutor } from '@/project/actions/executor';
import { createAction } from '@/project/actions/create-action';
import { deepCopy } from '@/project/actions/clone';
import { timedRandomId } from '@/project/random-id';
import {
  MultiCamEditError,
  planAngleOffset,
  planAngleRemoval,
  planAngleRename,
  planAngleSwitch,
  planGroupCreation,
  planGroupDeletion,
  type MultiCamEdit,
} from '@/engines/effects/multi-cam-cuts';
import { useProjectStore } from './project-store';
import { useEngineStore } from './engine-store';
import { useTimelineViewStore } from './timeline-view-store';
import { publishProject } from './slices/lifecycle';

export const MULTICAM_EDIT = 'multiCam/edit';

interface EditParams {
  tracks: Track[];
  previousTracks: Track[];
  groups: ProjectMultiCamGroup[];
  previousGroups: ProjectMultiCamGroup[];
  /** Edits of one field (an angle's offset) with the same key, each within `JOIN_WINDOW_MS` of the last, are one undo step. */
  joinKey?: string;
}

/** How close together changes of one field must come to be one undo step (the keystrokes of a typed value). */
export const JOIN_WINDOW_MS = 1000;

const installed = new WeakSet<ActionExecutor>();

/** Makes the executor apply multi-camera edits (each executor once; the store makes a new one per opened project). */
function ensureHandler(executor: ActionExecutor): void {
  if (installed.has(executor)) return;
  installed.add(executor);
  executor.registerHandler(MULTICAM_EDIT, {
    apply(action, draft) {
      const { tracks, groups } = action.params as unknown as EditParams;
      const byId = new Map(tracks.map((t) => [t.id, t]));
      for (const id of byId.keys()) if (!draft.timeline.tracks.some((t) => t.id === id)) throw new Error(`Track ${id} not found`);
      draft.timeline = { ...draft.timeline, tracks: draft.timeline.tracks.map((t) => (byId.has(t.id) ? deepCopy(byId.get(t.id)!) : t)) };
      draft.multiCamGroups = deepCopy(groups);
    },
    inverse(action) {
      const p = action.params as unknown as EditParams;
      return createAction(MULTICAM_EDIT, { tracks: p.previousTracks, previousTracks: p.tracks, groups: p.previousGroups, previousGroups: p.groups, joinKey: p.joinKey } as unknown as Record<string, unknown>);
    },
  });
}

/** Loads the engine with the document's groups. */
function loadEngine(project: Project): void {
  void useEngineStore
    .getState()
    .getMultiCamEngine()
    .then((engine) => engine.loadGroups(project.multiCamGroups ?? []));
}

/** What an edit answers: null when it applied, else why nothing changed. */
export type MultiCamEditResult = string | null;

/** Whether the step on top of the history is an edit of the same field made just before. */
function joinsTop(executor: ActionExecutor, joinKey: string | undefined): boolean {
  const top = executor.getHistory().peekUndo();
  if (!joinKey || !top || top.action.type !== MULTICAM_EDIT || executor.getHistory().isGroupOpen()) return false;
  return (top.action.params as { joinKey?: string }).joinKey === joinKey && Date.now() - top.timestamp < JOIN_WINDOW_MS;
}

function run(plan: (project: Project) => MultiCamEdit, joinKey?: string): MultiCamEditResult {
  const store = useProjectStore.getState();
  const project = store.project;
  let edit: MultiCamEdit;
  try {
    edit = plan(project);
  } catch (error) {
    if (error instanceof MultiCamEditError) return error.message;
    throw error;
  }
  const previousGroups = project.multiCamGroups ?? [];
  if (edit.tracks.length === 0 && JSON.stringify(edit.groups) === JSON.stringify(previousGroups)) return null;
  const previousTracks = edit.tracks.map((t) => project.timeline.tracks.find((p) => p.id === t.id)!);
  const params: EditParams = { tracks: edit.tracks, previousTracks, groups: edit.groups, previousGroups };
  if (joinKey) params.joinKey = joinKey;
  const action: Action = createAction(MULTICAM_EDIT, deepCopy(params) as unknown as Record<string, unknown>);
  ensureHandler(store.actionExecutor);
  const draft: Project = { ...project };
  const result = joinsTop(store.actionExecutor, joinKey) ? store.actionExecutor.executeJoinedSync(action, draft) : store.actionExecutor.executeSync(action, draft);
  if (!result.success) return result.error?.message ?? 'The multi-camera edit failed';
  publishProject(useProjectStore.setState, draft);
  loadEngine(draft);
  return null;
}

export function multiCamGroups(project: Project): readonly ProjectMultiCamGroup[] {
  return project.multiCamGroups ?? [];
}

/** Makes a group of the clips named "Multi-Cam <n + 1>" for n groups; answers the group's id, or why not. */
export function createMultiCamGroup(clipIds: readonly string[]): { groupId: string } | { error: string } {
  let groupId = '';
  const error = run((project) => {
    const { edit, group } = planGroupCreation(project, `Multi-Cam ${multiCamGroups(project).length + 1}`, clipIds, timedRandomId('multicam_', '_'), Date.now());
    groupId = group.id;
    return edit;
  });
  return error === null ? { groupId } : { error };
}

/** Cuts the group to the angle at the playhead (playing or not). */
export function switchToAngle(groupId: string, angleId: string, time = useTimelineViewStore.getState().playheadPosition): MultiCamEditResult {
  return run((project) => planAngleSwitch(project, groupId, angleId, time));
}

export function setAngleOffset(groupId: string, angleId: string, offset: number): MultiCamEditResult {
  const angle = multiCamGroups(useProjectStore.getState().project)
    .find((g) => g.id === groupId)
    ?.angles.find((a) => a.id === angleId);
  if (angle && angle.offset === offset) return null;
  return run((project) => planAngleOffset(project, groupId, angleId, offset), `offset:${groupId}:${angleId}`);
}

export function renameAngle(groupId: string, angleId: string, name: string): MultiCamEditResult {
  return run((project) => planAngleRename(project, groupId, angleId, name));
}

export function removeAngle(groupId: string, angleId: string): MultiCamEditResult {
  return run((project) => planAngleRemoval(project, groupId, angleId));
}

export function deleteMultiCamGroup(groupId: string): MultiCamEditResult {
  return run((project) => planGroupDeletion(project, groupId));
}

// The engine holds what the open document holds: a new, loaded or undone document brings it along.
useProjectStore.subscribe((state, previous) => {
  if (state.project.multiCamGroups !== previous.project.multiCamGroups) loadEngine(state.project);
});
