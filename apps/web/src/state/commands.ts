/**
 * The editor's commands, in one table: each has an id, a label, its keys, `canRun` and `run`. The
 * keyboard, the top bar, the timeline's toolbar, the clip menus and the tool search all read this
 * table, so a command's label, its keys and whether it is enabled are the same wherever it is offered,
 * and a key shown beside a command is the key that runs it.
 *
 * Commands act on a target: a list of selection items, the UI store's selection unless the caller
 * names one (a clip menu names its clip). Store actions are started without waiting; a refused action
 * changes nothing (a refusal on a locked track is told by the store's refusal notices).
 */
import { formatKeyCombo, parseKeyCombo, shortcutManager, type ShortcutManager } from '@/services/shortcuts/shortcut-manager';
import { projectStore } from './project-store';
import { useUIStore, type SelectionItem } from './ui-store';
import { timelineViewStore } from './timeline-view-store';
import { withHistoryGroup } from './slices/timeline';
import { clipToSplit, nextClipEdge, pasteAtPlayhead, previousClipEdge, splitsClipAt } from './editor-shortcuts';
import type { Clip } from '@/project/types';

export type CommandTarget = readonly SelectionItem[];

export interface Command {
  readonly id: CommandId;
  /** The name shown in tooltips and in the keyboard shortcuts list. */
  readonly label: string;
  /** The key combination that runs it now, "" when it has none. */
  keys(): string;
  canRun(target?: CommandTarget): boolean;
  run(target?: CommandTarget): void;
}

interface CommandSpec {
  /** Fixed keys and label, for a command the shortcut manager does not bind. */
  fixed?: { label: string; keys: string };
  canRun?(items: CommandTarget): boolean;
  run(items: CommandTarget, explicit: boolean): void;
}

/** One frame at 30 frames per second, whatever the project's rate. */
const FRAME_STEP = 1 / 30;
const MARKER_COLOR = '#3b82f6';

const project = () => projectStore.getState();
const ui = () => useUIStore.getState();
const view = () => timelineViewStore.getState();
const playhead = () => view().playheadPosition;
const mediaClips = (): Clip[] => project().project.timeline.tracks.flatMap((track) => track.clips);
const latestEnd = () => mediaClips().reduce((end, clip) => Math.max(end, clip.startTime + clip.duration), 0);
const edges = () => mediaClips().flatMap((clip) => [clip.startTime, clip.startTime + clip.duration]);
const ignore = (result: Promise<unknown>) => void result.catch(() => undefined);

/** The clip ids of a target (tracks are no clips). */
const clipIds = (items: CommandTarget) => items.filter((item) => item.type !== 'track').map((item) => item.id);
const some = (items: CommandTarget) => clipIds(items).length > 0;
const one = (items: CommandTarget) => clipIds(items).length === 1;
const always = () => true;
/** Listed with a key that is consumed, but nothing to do yet. */
const never = () => false;

/** After removing a target: the selection empties when it was the target, else loses what went. */
function dropFromSelection(items: CommandTarget, explicit: boolean): void {
  if (!explicit) ui().clearSelection();
  else for (const id of clipIds(items)) ui().deselect(id);
}

/**
 * Removes every item of the target in one history group, so that one undo brings all of them back:
 * titles and graphics from their engines, media clips and placed compound clips from their tracks. The store's removals apply
 * when called (their promises only carry the result), so all of them land in the group.
 */
function deleteItems(items: CommandTarget): void {
  withHistoryGroup(projectStore.getState, 'Delete clips', () => {
    for (const item of items) {
      const state = project();
      if (item.type === 'text-clip') state.deleteTextClip(item.id);
      else if (item.type === 'shape-clip') void (state.deleteShapeClip(item.id) || state.deleteSVGClip(item.id) || state.deleteStickerClip(item.id));
      else if (item.type === 'compound-clip') state.removeCompoundInstance(item.id);
      else if (item.type === 'clip') ignore(state.removeClip(item.id));
    }
  });
}

function eachInOneStep(items: CommandTarget, name: string, edit: (id: string) => Promise<unknown>): void {
  const ids = clipIds(items);
  if (ids.length === 0) return;
  withHistoryGroup(projectStore.getState, name, () => {
    for (const id of ids) ignore(edit(id));
  });
}

/** The placed compound clip a split cuts: the target's one item, while the playhead is inside it. */
function compoundToSplit(items: CommandTarget): string | undefined {
  const ids = clipIds(items);
  const item = ids.length === 1 ? items.find((candidate) => candidate.id === ids[0]) : undefined;
  const instance = item?.type === 'compound-clip' ? project().getCompoundInstance(item.id) : undefined;
  return instance && splitsClipAt(instance, playhead()) ? instance.id : undefined;
}

let openShortcutsDialog: (() => void) | null = null;

const SPECS = {
  'playback.playPause': { run: () => view().togglePlayback() },
  'playback.frameBack': { run: () => view().seekRelative(-FRAME_STEP) },
  'playback.frameForward': { run: () => view().seekRelative(FRAME_STEP) },
  'playback.secondBack': { run: () => view().seekRelative(-1) },
  'playback.secondForward': { run: () => view().seekRelative(1) },
  'playback.jump5Back': { run: () => view().seekRelative(-5) },
  'playback.jump5Forward': { run: () => view().seekRelative(5) },
  'playback.goToStart': { run: () => view().seekTo(0) },
  'playback.goToEnd': { run: () => view().seekTo(latestEnd()) },
  'playback.prevClip': { run: () => view().seekTo(previousClipEdge(edges(), playhead())) },
  'playback.nextClip': {
    canRun: () => nextClipEdge(edges(), playhead()) !== undefined,
    run: () => view().seekTo(nextClipEdge(edges(), playhead())!),
  },
  'editing.undo': { canRun: () => project().canUndo(), run: () => ignore(project().undo()) },
  'editing.redo': { canRun: () => project().canRedo(), run: () => ignore(project().redo()) },
  'editing.cut': {
    canRun: some,
    run: (items) => {
      // The selection stays: the timeline drops clips that are gone.
      project().copyClips(clipIds(items));
      eachInOneStep(items, 'Cut clips', (id) => project().removeClip(id));
    },
  },
  'editing.copy': { canRun: some, run: (items) => project().copyClips(clipIds(items)) },
  'editing.paste': { canRun: () => project().clipboard.length > 0, run: () => pasteAtPlayhead() },
  'editing.duplicate': { canRun: one, run: (items) => ignore(project().duplicateClip(clipIds(items)[0]!)) },
  'editing.delete': {
    canRun: some,
    run: (items, explicit) => {
      deleteItems(items);
      dropFromSelection(items, explicit);
    },
  },
  'editing.rippleDelete': {
    canRun: some,
    run: (items, explicit) => {
      eachInOneStep(items, 'Ripple delete clips', (id) => project().rippleDeleteClip(id));
      dropFromSelection(items, explicit);
    },
  },
  'editing.split': {
    canRun: (items) => clipToSplit(clipIds(items)) !== undefined || compoundToSplit(items) !== undefined,
    run: (items) => {
      const compound = compoundToSplit(items);
      if (compound) project().splitCompoundInstance(compound, playhead());
      else ignore(project().splitClip(clipToSplit(clipIds(items))!.id, playhead()));
    },
  },
  'editing.trimStart': { canRun: one, run: (items) => ignore(project().trimToPlayhead(clipIds(items)[0]!, playhead(), true)) },
  'editing.trimEnd': { canRun: one, run: (items) => ignore(project().trimToPlayhead(clipIds(items)[0]!, playhead(), false)) },
  'selection.selectAll': {
    canRun: () => mediaClips().length > 0,
    run: () => ui().selectMultiple(mediaClips().map((clip) => ({ id: clip.id, type: 'clip' as const }))),
  },
  'selection.deselect': { run: () => ui().clearSelection() },
  'timeline.toggleSnap': { run: () => ui().toggleSnap() },
  'timeline.zoomIn': { run: () => view().zoomIn() },
  'timeline.zoomOut': { run: () => view().zoomOut() },
  'timeline.fitTimeline': { run: () => view().zoomToFit(latestEnd() || 60) },
  'view.showShortcuts': { canRun: () => openShortcutsDialog !== null, run: () => openShortcutsDialog?.() },
  'file.save': { canRun: never, run: () => undefined },
  'file.export': { canRun: never, run: () => undefined },
  'tools.addText': { canRun: never, run: () => undefined },
  'tools.addMarker': {
    run: () => {
      const count = project().getMarkers().length;
      project().addMarker(playhead(), `Marker ${count + 1}`, MARKER_COLOR);
    },
  },
  // The tool search opens from every view of the application, so its key is its own, not a binding.
  'tools.search': { fixed: { label: 'Search tools, effects, or ask AI…', keys: 'cmd+k' }, run: () => ui().openModal('search') },
} satisfies Record<string, CommandSpec>;

export type CommandId = keyof typeof SPECS;

function makeCommand(id: CommandId, spec: CommandSpec): Command {
  const targetOf = (target?: CommandTarget) => target ?? ui().selectedItems;
  return {
    id,
    label: spec.fixed?.label ?? shortcutManager.getShortcut(id)?.name ?? id,
    keys: () => spec.fixed?.keys ?? shortcutManager.getShortcut(id)?.currentKey ?? '',
    canRun: (target) => (spec.canRun ?? always)(targetOf(target)),
    run: (target) => spec.run(targetOf(target), target !== undefined),
  };
}

/** Every command, in the order of the keyboard shortcuts list, then the commands without a binding. */
export const COMMANDS: ReadonlyMap<CommandId, Command> = new Map(
  (Object.entries(SPECS) as [CommandId, CommandSpec][]).map(([id, spec]) => [id, makeCommand(id, spec)]),
);

export function command(id: CommandId): Command {
  return COMMANDS.get(id)!;
}

/** Runs the command on the target (the selection by default) when it can run there; answers whether it ran. */
export function runCommand(id: CommandId, target?: CommandTarget): boolean {
  const entry = command(id);
  if (!entry.canRun(target)) return false;
  entry.run(target);
  return true;
}

/** The command's keys as menus and tooltips show them ("⇧Del"), "" when it has none. */
export function commandHint(id: CommandId): string {
  const keys = command(id).keys();
  return keys ? formatKeyCombo(parseKeyCombo(keys)) : '';
}

/** The command's tooltip: its label with its keys in brackets ("Split (S)"). */
export function commandTitle(id: CommandId): string {
  const hint = commandHint(id);
  return hint ? `${command(id).label} (${hint})` : command(id).label;
}

/**
 * Gives every bound command its key on the manager: the manager takes the key press, and the command
 * runs when it can. Answers the function that takes the handlers off again.
 */
export function bindCommandKeys(manager: ShortcutManager = shortcutManager): () => void {
  const removers = [...COMMANDS.keys()]
    .filter((id) => manager.getShortcut(id) !== undefined)
    .map((id) => manager.registerHandler(id, () => void runCommand(id)));
  return () => {
    for (const remove of removers) remove();
  };
}

/** Lets "Show Shortcuts" open the keyboard shortcuts dialog while `open` is provided; answers its remover. */
export function provideShortcutsDialog(open: () => void): () => void {
  openShortcutsDialog = open;
  return () => {
    if (openShortcutsDialog === open) openShortcutsDialog = null;
  };
}
