/**
 * The actions whose effect lies with the title and graphics engines or with editing-template
 * applications. They run through the action engine like every other edit, so the one history holds
 * them in the order they were made, and undo and redo walk them with the rest:
 *
 * - "engineItem/create" and "engineItem/delete" {kind, item}: the item (a text, shape, SVG or sticker
 *   clip record) is put into or taken out of its engine. Both are idempotent, so a store that has
 *   already made the item records its creation by executing the action.
 * - "engineItem/update" {kind, id, changes, previous}: the changes are applied to the item; the
 *   inverse applies the previous values. The updates of one drag or trim of an item (made in a history
 *   group) are one entry, and so are consecutive updates of the same fields of one item (typing into
 *   one text box, sliding one slider); an update that changes nothing is no entry.
 * - "template/step" {entry, direction}: an editing-template application ("do") or its removal
 *   ("undo"); an update carries the application it replaced in `entry.previousState`. The first
 *   execution may bring the document the store computed as `document`.
 * - "project/setParticleEffects" {effects, previous}: the project's particle effects (which the
 *   particle engine draws) are replaced by the list; the inverse gives the previous list back.
 * - "project/setFields" {fields, previous}: top-level fields of the project (its adjustment layers)
 *   are given new values; the inverse gives them the previous ones. A change that changes nothing is
 *   no entry.
 * - "clip/setFields" {clipId, fields, previous}: fields of a media clip of the document are given new
 *   values (undefined takes the field away); the inverse gives them the previous values. As with the
 *   engines' items, the changes of one gesture are one entry, and so are consecutive changes of the
 *   same values of one clip (the steps of one slider, keystrokes in one box); a change that changes
 *   nothing is no entry.
 */
import type { Action, Project, ProjectParticleEffect, SVGClip, ShapeClip, StickerClip, TextClip } from '@/project/types';
import type { ActionExecutor } from '@/project/actions/executor';
import { createAction } from '@/project/actions/create-action';
import { deepCopy } from '@/project/actions/clone';
import { findClip } from '@/project/actions/lookups';
import { updateClip } from '@/project/actions/appliers/context';
import { getStoreGraphicsEngine, getStoreTitleEngine, restoreEngineItems } from './timeline';
import { applicationOf, reapplicationStep, removalStep, restoreEngines, snapshotEngines, type EditingTemplateUndoEntry, type TemplateStepParams } from './template-applications';

export type { TemplateStepParams } from './template-applications';
import { publishProject } from './publication';
import type { HeldEngineItem, ProjectStoreGet, ProjectStoreSet } from '../project-store-types';

export type EngineItemKind = 'text' | 'shape' | 'svg' | 'sticker';
type EngineItem = TextClip | ShapeClip | SVGClip | StickerClip;

export type EngineItemParams = HeldEngineItem;

export interface EngineItemUpdateParams {
  kind: EngineItemKind;
  id: string;
  changes: Record<string, unknown>;
  previous: Record<string, unknown>;
  /**
   * Set once the update has run: `keys` are the top-level fields it changed, `changes` their values
   * after it and `previous` before it (a key without a value is a field the item lacked). Such an
   * update gives those fields exactly those values, taking a field without one away.
   */
  exact?: boolean;
  keys?: string[];
  /**
   * The paths of the fields the update is an edit of, as "style.fontSize" or "text": those the caller
   * names (a style's partial change names its keys), else, once it has run, those whose values it
   * changed. Consecutive updates of one item with the same paths are one undo step.
   */
  fields?: string[];
}

export interface ClipFieldsParams {
  clipId: string;
  fields: Record<string, unknown>;
  previous: Record<string, unknown>;
  /**
   * Set once the change has run: the paths of the values it changed, as "transform.position.x" or
   * "effects". Consecutive changes of one clip with the same paths are one undo step.
   */
  paths?: string[];
}

export interface ParticleEffectsParams {
  /** No list: the project has none. */
  effects?: ProjectParticleEffect[];
  previous?: ProjectParticleEffect[];
}

function engineOf(kind: EngineItemKind) {
  const title = getStoreTitleEngine();
  const graphics = getStoreGraphicsEngine();
  const missing = () => {
    throw new Error(kind === 'text' ? 'TitleEngine not initialized' : 'GraphicsEngine not initialized');
  };
  if (kind === 'text') {
    if (!title) return missing();
    return {
      get: (id: string) => title.getTextClip(id),
      remove: (id: string) => title.deleteTextClip(id),
      update: (id: string, c: Record<string, unknown>) => title.updateTextClip(id, c as never),
      replace: (item: EngineItem) => title.replaceTextClip(item as TextClip),
    };
  }
  if (!graphics) return missing();
  if (kind === 'shape') {
    return {
      get: (id: string) => graphics.getShapeClip(id),
      remove: (id: string) => graphics.deleteShapeClip(id),
      update: (id: string, c: Record<string, unknown>) => graphics.updateShapeClip(id, c as never),
      replace: (item: EngineItem) => graphics.replaceShapeClip(item as ShapeClip),
    };
  }
  if (kind === 'svg') {
    return {
      get: (id: string) => graphics.getSVGClip(id),
      remove: (id: string) => graphics.deleteSVGClip(id),
      update: (id: string, c: Record<string, unknown>) => graphics.updateSVGClip(id, c as never),
      replace: (item: EngineItem) => graphics.replaceSVGClip(item as SVGClip),
    };
  }
  return {
    get: (id: string) => graphics.getStickerClip(id),
    remove: (id: string) => graphics.deleteStickerClip(id),
    update: (id: string, c: Record<string, unknown>) => graphics.updateStickerClip(id, c as never),
    replace: (item: EngineItem) => graphics.replaceStickerClip(item as StickerClip),
  };
}

function putBack(kind: EngineItemKind, item: EngineItem): void {
  const copy = deepCopy(item);
  restoreEngineItems({
    textClips: kind === 'text' ? [copy as TextClip] : [],
    shapeClips: kind === 'shape' ? [copy as ShapeClip] : [],
    svgClips: kind === 'svg' ? [copy as SVGClip] : [],
    stickerClips: kind === 'sticker' ? [copy as StickerClip] : [],
  });
}

const paramsOf = <P>(action: Action) => action.params as unknown as P;

/** Fields of the project that "project/setFields" never changes (its identity and its clock). */
const PROJECT_FIELDS_KEPT: readonly string[] = ['id', 'modifiedAt', 'createdAt'];

/** The item its engine holds under that id, or nothing (also while the engine is not there yet). */
export function heldEngineItem(kind: EngineItemKind, id: string): EngineItem | undefined {
  if (kind === 'text') return getStoreTitleEngine()?.getTextClip(id);
  const graphics = getStoreGraphicsEngine();
  if (kind === 'shape') return graphics?.getShapeClip(id);
  if (kind === 'svg') return graphics?.getSVGClip(id);
  return graphics?.getStickerClip(id);
}

/** Which engine holds the item with that id: text, shape, SVG or sticker, or none. */
export function engineItemKindOf(id: string): EngineItemKind | undefined {
  return (['text', 'shape', 'svg', 'sticker'] as const).find((kind) => heldEngineItem(kind, id) !== undefined);
}

/**
 * Changes an engine-held item as one action of the history (the inverse gives the changed fields
 * their values back) and publishes. Answers the item as it is now, or nothing when no engine holds
 * it or the change was refused.
 */
export function updateEngineItem(get: ProjectStoreGet, set: ProjectStoreSet, kind: EngineItemKind, id: string, changes: Record<string, unknown>, fields?: readonly string[]): EngineItem | undefined {
  const held = heldEngineItem(kind, id);
  if (!held) return undefined;
  const draft: Project = { ...get().project };
  const params: EngineItemUpdateParams = { kind, id, changes: deepCopy(changes), previous: previousValues(held, changes) };
  if (fields) params.fields = [...fields].sort();
  const action = createAction('engineItem/update', params as unknown as Record<string, unknown>);
  const result = get().actionExecutor.executeSync(action, draft);
  if (!result.success) {
    console.error(`Failed to edit ${kind} clip ${id}:`, result.error?.message);
    return undefined;
  }
  publishProject(set, draft);
  return heldEngineItem(kind, id);
}

/**
 * Gives fields of a media clip new values as one action of the history and publishes. Answers whether
 * the document holds the clip and the change applied.
 */
export function setClipFields(get: ProjectStoreGet, set: ProjectStoreSet, clipId: string, fields: Record<string, unknown>): boolean {
  const clip = findClip(get().project, clipId);
  if (!clip) return false;
  const draft: Project = { ...get().project };
  const result = get().actionExecutor.executeSync(createAction('clip/setFields', { clipId, fields: deepCopy(fields), previous: previousValues(clip, fields) }), draft);
  if (!result.success) {
    console.error(`Failed to change clip ${clipId}:`, result.error?.message);
    return false;
  }
  publishProject(set, draft);
  return true;
}

/**
 * Gives top-level fields of the project new values (undefined takes one away) as one action of the
 * history and publishes. Answers the published project, or nothing when the change failed.
 */
export function setProjectFields(get: ProjectStoreGet, set: ProjectStoreSet, fields: Partial<Project>): Project | undefined {
  const draft: Project = { ...get().project };
  const previous = previousValues(draft, fields);
  const result = get().actionExecutor.executeSync(createAction('project/setFields', { fields: deepCopy(fields), previous } as unknown as Record<string, unknown>), draft);
  if (!result.success) {
    console.error('Failed to change the project:', result.error?.message);
    return undefined;
  }
  publishProject(set, draft);
  return get().project;
}

/** Replaces the project's particle effects as one action of the history and publishes. */
export function setParticleEffects(get: ProjectStoreGet, set: ProjectStoreSet, effects: ProjectParticleEffect[]): boolean {
  const draft: Project = { ...get().project };
  const previous = draft.particleEffects ? deepCopy(draft.particleEffects) : undefined;
  const result = get().actionExecutor.executeSync(createAction('project/setParticleEffects', { effects: deepCopy(effects), previous } as unknown as Record<string, unknown>), draft);
  if (!result.success) {
    console.error('Failed to change particle effects:', result.error?.message);
    return false;
  }
  publishProject(set, draft);
  return true;
}

/** Takes an engine-held item out as one action of the history (undo puts it back as it was) and publishes. */
export function deleteEngineItem(get: ProjectStoreGet, set: ProjectStoreSet, kind: EngineItemKind, id: string): boolean {
  const held = heldEngineItem(kind, id);
  if (!held) return false;
  const draft: Project = { ...get().project };
  const result = get().actionExecutor.executeSync(createAction('engineItem/delete', { kind, item: deepCopy(held) } as unknown as Record<string, unknown>), draft);
  if (!result.success) {
    console.error(`Failed to delete ${kind} clip ${id}:`, result.error?.message);
    return false;
  }
  publishProject(set, draft);
  return true;
}

/** The values the item has now for the keys the changes name (a key it lacks comes back as undefined). */
export function previousValues(item: object, changes: Record<string, unknown>): Record<string, unknown> {
  const record = item as Record<string, unknown>;
  return Object.fromEntries(Object.keys(changes).map((key) => [key, record[key] === undefined ? undefined : deepCopy(record[key])]));
}

/** The top-level fields (other than the id) whose values differ between the two records. */
function changedKeys(before: object, after: object): string[] {
  const a = before as Record<string, unknown>;
  const b = after as Record<string, unknown>;
  return [...new Set([...Object.keys(a), ...Object.keys(b)])].filter((key) => key !== 'id' && !sameValue(a[key], b[key]));
}

function sameValue(a: unknown, b: unknown): boolean {
  if (a === b) return true;
  if (a === undefined || b === undefined) return false;
  return JSON.stringify(a) === JSON.stringify(b);
}

/** Copies of the record's values for those keys (a key it lacks comes back without a value). */
function fieldsOf(item: object, keys: readonly string[]): Record<string, unknown> {
  const record = item as Record<string, unknown>;
  return Object.fromEntries(keys.map((key) => [key, record[key] === undefined ? undefined : deepCopy(record[key])]));
}

/** The item with those fields given the values (a key without one is taken away). */
function withFields(item: EngineItem, keys: readonly string[], values: Record<string, unknown>): EngineItem {
  const next = { ...item } as Record<string, unknown>;
  for (const key of keys) {
    if (key === 'id') continue;
    if (values[key] === undefined) delete next[key];
    else next[key] = deepCopy(values[key]);
  }
  return next as unknown as EngineItem;
}

/**
 * The paths of the values that differ between the two records: an object is walked into, anything
 * else (an array included) is one value. A key without a value on one side differs from any value.
 */
export function changedPaths(before: unknown, after: unknown, prefix = ''): string[] {
  const isRecord = (v: unknown): v is Record<string, unknown> => v !== null && typeof v === 'object' && !Array.isArray(v);
  if (isRecord(before) && isRecord(after)) {
    return [...new Set([...Object.keys(before), ...Object.keys(after)])].flatMap((key) => changedPaths(before[key], after[key], prefix ? `${prefix}.${key}` : key));
  }
  return sameValue(before, after) ? [] : [prefix];
}

/**
 * One update doing what an applied update and then a later one on the same item did, or nothing when
 * they are to stay two undo steps. Within a gesture (a drag or trim, run in a history group) every
 * update of the item folds; outside one, consecutive updates fold when they changed the very same
 * fields (keystrokes in one text box, the steps of one slider), never when either changed nothing.
 */
function foldUpdates(earlier: EngineItemUpdateParams, laterAction: Action, inGroup: boolean): Action | null {
  const later = paramsOf<EngineItemUpdateParams>(laterAction);
  if (earlier.kind !== later.kind || earlier.id !== later.id || !earlier.exact || !later.exact) return null;
  const fields = earlier.fields ?? [];
  if (!inGroup && (fields.length === 0 || fields.join('\n') !== (later.fields ?? []).join('\n'))) return null;
  const first = earlier.keys ?? [];
  const last = later.keys ?? [];
  const keys = [...new Set([...first, ...last])];
  // Each field goes from its value before the first update to its value after the last.
  const previous = Object.fromEntries(keys.map((key) => [key, first.includes(key) ? earlier.previous[key] : later.previous[key]]));
  const changes = Object.fromEntries(keys.map((key) => [key, last.includes(key) ? later.changes[key] : earlier.changes[key]]));
  const params: EngineItemUpdateParams = { kind: later.kind, id: later.id, changes, previous, exact: true, keys, fields: fields.length > 0 ? fields : (later.fields ?? []) };
  return { ...laterAction, params: params as unknown as Record<string, unknown> };
}

/** One change doing what an applied change and then a later one of the same clip did, or nothing to keep them two steps. */
function foldClipFields(earlier: ClipFieldsParams, laterAction: Action, inGroup: boolean): Action | null {
  const later = paramsOf<ClipFieldsParams>(laterAction);
  if (earlier.clipId !== later.clipId) return null;
  const paths = earlier.paths ?? [];
  if (!inGroup && (paths.length === 0 || paths.join('\n') !== (later.paths ?? []).join('\n'))) return null;
  const first = Object.keys(earlier.fields);
  const last = Object.keys(later.fields);
  const keys = [...new Set([...first, ...last])];
  const previous = Object.fromEntries(keys.map((key) => [key, first.includes(key) ? earlier.previous[key] : later.previous[key]]));
  const fields = Object.fromEntries(keys.map((key) => [key, last.includes(key) ? later.fields[key] : earlier.fields[key]]));
  const params: ClipFieldsParams = { clipId: later.clipId, fields, previous, paths: paths.length > 0 ? paths : (later.paths ?? []) };
  return { ...laterAction, params: params as unknown as Record<string, unknown> };
}

function templateStep(draft: Project, entry: EditingTemplateUndoEntry, direction: 'do' | 'undo'): Project {
  const trackIds = (application: { trackSnapshots: { track: { id: string } }[] }) => application.trackSnapshots.map((s) => s.track.id);
  if (direction === 'do') {
    let doc = draft;
    const prev = entry.previousState;
    if (prev) doc = removalStep(doc, prev.ownerClipId, prev.applicationId, trackIds(prev));
    const restored = reapplicationStep(doc, applicationOf(entry));
    if (!restored) throw new Error('Failed to restore editing template application');
    return restored;
  }
  let next = removalStep(draft, entry.ownerClipId, entry.applicationId, trackIds(entry));
  if (entry.previousState) {
    const restored = reapplicationStep(next, entry.previousState);
    if (!restored) throw new Error('Failed to undo editing template update');
    next = restored;
  }
  return next;
}

/** Makes the executor apply the engine and template actions. */
export function installEngineActions(executor: ActionExecutor): void {
  executor.registerHandler('engineItem/create', {
    apply(action) {
      const { kind, item } = paramsOf<EngineItemParams>(action);
      if (!engineOf(kind).get(item.id)) putBack(kind, item);
    },
    inverse: (action) => createAction('engineItem/delete', { ...paramsOf<EngineItemParams>(action) } as unknown as Record<string, unknown>),
  });
  executor.registerHandler('engineItem/delete', {
    apply(action) {
      const params = paramsOf<EngineItemParams>(action);
      const engine = engineOf(params.kind);
      const held = engine.get(params.item.id);
      // The inverse brings the item back as it was when it went.
      if (held) params.item = deepCopy(held);
      engine.remove(params.item.id);
    },
    inverse: (action) => createAction('engineItem/create', { ...paramsOf<EngineItemParams>(action) } as unknown as Record<string, unknown>),
  });
  executor.registerHandler('engineItem/update', {
    apply(action) {
      const params = paramsOf<EngineItemUpdateParams>(action);
      const engine = engineOf(params.kind);
      const held = engine.get(params.id);
      if (!held) throw new Error(`Clip ${params.id} not found`);
      if (params.exact) {
        engine.replace(withFields(held, params.keys ?? Object.keys(params.changes), params.changes));
        return;
      }
      // The engines merge transforms and styles and keep a field given no value, so the update is
      // recorded as the whole fields it changed: its inverse (and a redo) then put the item back
      // exactly, keys an edit added to a transform or style and fields it set first included.
      const before = deepCopy(held);
      const after = engine.update(params.id, deepCopy(params.changes));
      if (!after) throw new Error(`Clip ${params.id} not found`);
      const keys = changedKeys(before, after);
      params.exact = true;
      params.keys = keys;
      params.changes = fieldsOf(after, keys);
      params.previous = fieldsOf(before, keys);
      params.fields ??= changedPaths(params.previous, params.changes).sort();
    },
    inverse(action) {
      const { kind, id, changes, previous, keys } = paramsOf<EngineItemUpdateParams>(action);
      return createAction('engineItem/update', { kind, id, changes: previous, previous: changes, exact: true, keys: keys ?? Object.keys(previous) });
    },
    fold: (earlier, later, inGroup) => foldUpdates(paramsOf<EngineItemUpdateParams>(earlier), later, inGroup),
    // An update that set every field to the value it had (a control set to what it shows) is no undo step.
    changedNothing: (action) => paramsOf<EngineItemUpdateParams>(action).keys?.length === 0,
  });
  executor.registerHandler('clip/setFields', {
    apply(action, draft) {
      const { clipId, fields } = paramsOf<ClipFieldsParams>(action);
      const found = updateClip(draft, clipId, (clip) => {
        const next = { ...clip } as Record<string, unknown>;
        for (const [key, value] of Object.entries(fields)) {
          if (key === 'id') continue;
          if (value === undefined) delete next[key];
          else next[key] = deepCopy(value);
        }
        return next as unknown as typeof clip;
      });
      if (!found) throw new Error(`Clip ${clipId} not found`);
      const params = paramsOf<ClipFieldsParams>(action);
      params.paths ??= changedPaths(params.previous, params.fields).sort();
    },
    inverse(action) {
      const { clipId, fields, previous, paths } = paramsOf<ClipFieldsParams>(action);
      return createAction('clip/setFields', { clipId, fields: previous, previous: fields, paths });
    },
    fold: (earlier, later, inGroup) => foldClipFields(paramsOf<ClipFieldsParams>(earlier), later, inGroup),
    // A change that gave every field the value it had (a control set to what it shows) is no undo step.
    changedNothing: (action) => paramsOf<ClipFieldsParams>(action).paths?.length === 0,
  });
  executor.registerHandler('project/setParticleEffects', {
    apply(action, draft) {
      const { effects } = paramsOf<ParticleEffectsParams>(action);
      // Set to nothing rather than deleted: the executor assigns the draft's fields onto the document.
      draft.particleEffects = effects === undefined ? undefined : deepCopy(effects);
    },
    inverse(action) {
      const { effects, previous } = paramsOf<ParticleEffectsParams>(action);
      return createAction('project/setParticleEffects', { effects: previous, previous: effects } as unknown as Record<string, unknown>);
    },
  });
  executor.registerHandler('project/setFields', {
    apply(action, draft) {
      const params = paramsOf<ClipFieldsParams>(action);
      const { fields } = params;
      // Set to nothing rather than deleted: the executor assigns the draft's fields onto the document.
      for (const [key, value] of Object.entries(fields)) if (PROJECT_FIELDS_KEPT.indexOf(key) === -1) (draft as unknown as Record<string, unknown>)[key] = value === undefined ? undefined : deepCopy(value);
      params.paths ??= changedPaths(params.previous, fields).sort();
    },
    inverse(action) {
      const { fields, previous, paths } = paramsOf<ClipFieldsParams>(action);
      return createAction('project/setFields', { fields: previous, previous: fields, paths } as unknown as Record<string, unknown>);
    },
    changedNothing: (action) => paramsOf<ClipFieldsParams>(action).paths?.length === 0,
  });
  executor.registerHandler('template/step', {
    apply(action, draft) {
      const params = paramsOf<TemplateStepParams>(action);
      const engines = snapshotEngines();
      try {
        const next = params.document ?? templateStep(draft, params.entry, params.direction);
        delete params.document;
        Object.assign(draft, next);
      } catch (error) {
        // The overlays stay as they were.
        restoreEngines(engines);
        throw error;
      }
    },
    inverse(action) {
      const { entry, direction } = paramsOf<TemplateStepParams>(action);
      return createAction('template/step', { entry, direction: direction === 'do' ? 'undo' : 'do' } as unknown as Record<string, unknown>);
    },
  });
}
