import type { Action, HistoryDisplayRow, HistoryEntry, HistorySnapshot } from '../types';
import { AUTO_GROUP_ACTION_TYPES, describeAction, getActionTarget } from './descriptions';

export const DEFAULT_MAX_HISTORY_SIZE = 1000;
export const DEFAULT_AUTO_GROUP_WINDOW_MS = 100;

export interface ActionHistoryOptions {
  /** Clock in epoch ms; Date.now by default (tests pass a fake one). */
  now?: () => number;
}

type Listener = () => void;

/** The undo and redo stacks of the action engine, with groups and named snapshots. */
export class ActionHistory {
  private undoStack: HistoryEntry[] = [];
  private redoStack: HistoryEntry[] = [];
  private maxHistorySize: number;
  private currentGroupId: string | null = null;
  private snapshots: HistorySnapshot[] = [];
  private readonly listeners = new Set<Listener>();
  private lastActionTime = 0;
  private autoGroupWindow = DEFAULT_AUTO_GROUP_WINDOW_MS;
  private readonly now: () => number;
  /** Millisecond of the last group id made, and how many were made in it. */
  private lastGroupMs = Number.NaN;
  private groupsInMs = 0;
  /**
   * The newest entry while a next edit may still be folded into it: set by a push, cleared by an undo,
   * a redo and a group's start or end, so a step the user has walked over, or a finished gesture,
   * never takes in a later edit.
   */
  private foldable: HistoryEntry | null = null;
  /**
   * A control's step while it is open (from a press or focus in the inspector until the next one, or
   * until the control is left, a command runs or a group begins): every edit made meanwhile joins the
   * step's first one, so one undo takes back all the control did, and nothing else. `last` is the
   * step's newest entry, null before its first.
   */
  private step: { last: HistoryEntry | null } | null = null;

  constructor(maxHistorySize: number = DEFAULT_MAX_HISTORY_SIZE, options: ActionHistoryOptions = {}) {
    this.maxHistorySize = maxHistorySize;
    this.now = options.now ?? (() => Date.now());
  }

  subscribe(listener: Listener): () => void {
    this.listeners.add(listener);
    return () => {
      this.listeners.delete(listener);
    };
  }

  notify(): void {
    for (const listener of [...this.listeners]) listener();
  }

  push(action: Action, inverse: Action | null = null): void {
    const now = this.now();
    const gap = now - this.lastActionTime;
    this.lastActionTime = now;

    const topIndex = this.undoStack.length - 1;
    const previous = topIndex >= 0 ? this.undoStack[topIndex] : undefined;
    let group: string | undefined = this.currentGroupId ?? undefined;
    const stepTop = this.step?.last ?? null;
    if (this.step && stepTop && stepTop !== previous) this.step = null;

    if (this.currentGroupId === null && this.step && stepTop && previous === stepTop) {
      group = previous.groupId ?? this.makeGroupId('step', now);
      if (previous.groupId === undefined) this.undoStack[topIndex] = { ...previous, groupId: group };
    } else if (this.currentGroupId === null && previous && previous === this.foldable && gap < this.autoGroupWindow && previous.action.type === action.type) {
      // Only the edit just made (no undo, redo or group came since) takes in the next one: an edit made
      // right after an undo is a step of its own, however soon it comes.
      if (AUTO_GROUP_ACTION_TYPES.has(action.type)) {
        const target = getActionTarget(action);
        if (target !== undefined && target === getActionTarget(previous.action)) {
          group = previous.groupId ?? this.makeGroupId('auto', now);
          if (previous.groupId === undefined) this.undoStack[topIndex] = { ...previous, groupId: group };
        }
      }
    }

    const entry: HistoryEntry = {
      action,
      inverseAction: inverse ?? null,
      timestamp: now,
      description: describeAction(action),
    };
    if (group !== undefined) entry.groupId = group;
    this.undoStack.push(entry);
    this.redoStack = [];
    this.foldable = entry;
    if (this.step) this.step.last = entry;

    const length = this.undoStack.length;
    if (this.snapshots.some((s) => s.stackIndex > length)) {
      this.snapshots = this.snapshots.filter((s) => s.stackIndex <= length);
    }
    this.trimToMax();
    this.notify();
  }

  /** Records the entry as part of the step on top (one undo takes both back). */
  pushJoined(action: Action, inverse: Action | null = null): void {
    const top = this.undoStack[this.undoStack.length - 1];
    if (!top) {
      this.push(action, inverse);
      return;
    }
    const group = top.groupId ?? this.makeGroupId('group', this.now());
    if (top.groupId === undefined) this.undoStack[this.undoStack.length - 1] = { ...top, groupId: group };
    const open = this.currentGroupId;
    this.currentGroupId = group;
    try {
      this.push(action, inverse);
    } finally {
      this.currentGroupId = open;
    }
  }

  /** Drops the undo and redo entries the test picks (steps that can no longer be taken). */
  removeEntries(drop: (entry: HistoryEntry) => boolean): void {
    const before = this.undoStack.length + this.redoStack.length;
    this.undoStack = this.undoStack.filter((e) => !drop(e));
    this.redoStack = this.redoStack.filter((e) => !drop(e));
    if (this.undoStack.length + this.redoStack.length !== before) this.notify();
  }

  beginGroup(_name?: string): string {
    // A group is a step of its own (a gesture, or an edit that groups itself): a control's step open
    // now ends, so neither takes in the other's edits.
    this.step = null;
    const id = this.makeGroupId('group', this.now());
    this.currentGroupId = id;
    this.foldable = null;
    return id;
  }

  endGroup(): void {
    this.currentGroupId = null;
    this.foldable = null;
    this.notify();
  }

  /**
   * Opens a control's step (a press of a button, a switch or a preset, or a control taking the focus):
   * the step before it ends, and every edit until the next step or `seal` is one undo step.
   */
  openStep(): void {
    this.foldable = null;
    this.step = { last: null };
  }

  /**
   * The entry on top when the next edit may be folded into it (made one entry with it): it is the
   * newest push, no undo, redo or group start or end came since, and it belongs to the group open
   * now (or, with none open, to no group).
   */
  foldableTop(): HistoryEntry | null {
    const top = this.undoStack[this.undoStack.length - 1];
    if (!top || top !== this.foldable) return null;
    if (this.currentGroupId === null && this.step?.last === top) return top;
    return (top.groupId ?? null) === this.currentGroupId ? top : null;
  }

  /** Ends the run of edits the top entry takes in: the next edit is a step of its own (a control was left). */
  seal(): void {
    this.foldable = null;
    this.step = null;
  }

  /** Replaces the top entry's action and inverse by those of the edit folded into it (one step still). */
  replaceTop(action: Action, inverse: Action | null): void {
    const top = this.undoStack[this.undoStack.length - 1];
    if (!top) {
      this.push(action, inverse);
      return;
    }
    const now = this.now();
    this.lastActionTime = now;
    const entry: HistoryEntry = { ...top, action, inverseAction: inverse ?? null, timestamp: now, description: describeAction(action) };
    this.undoStack[this.undoStack.length - 1] = entry;
    this.redoStack = [];
    this.foldable = entry;
    if (this.step?.last === top) this.step.last = entry;
    this.notify();
  }

  /** Whether an explicit group is open. */
  isGroupOpen(): boolean {
    return this.currentGroupId !== null;
  }

  setAutoGroupWindow(milliseconds: number): void {
    this.autoGroupWindow = milliseconds;
  }

  undo(): Action | null {
    const entry = this.undoStack.pop();
    if (!entry) return null;
    this.foldable = null;
    this.step = null;
    this.redoStack.push(entry);
    this.notify();
    return entry.inverseAction;
  }

  /** Undoes the top group; the inverses come newest first, the order in which they must be applied. */
  undoGroup(): Action[] {
    return this.undoGroupEntries().map((entry) => entry.inverseAction).filter((a): a is Action => a !== null);
  }

  /** Like `undoGroup`, answering the moved entries themselves (newest first). */
  undoGroupEntries(): HistoryEntry[] {
    const top = this.undoStack[this.undoStack.length - 1];
    if (!top) return [];
    if (top.groupId === undefined) {
      this.undo();
      return [top];
    }
    const moved: HistoryEntry[] = [];
    while (this.undoStack.length > 0 && this.undoStack[this.undoStack.length - 1]!.groupId === top.groupId) {
      moved.push(this.undoStack[this.undoStack.length - 1]!);
      this.undo();
    }
    return moved;
  }

  redo(): Action | null {
    const entry = this.redoStack.pop();
    if (!entry) return null;
    this.foldable = null;
    this.step = null;
    this.undoStack.push(entry);
    this.notify();
    return entry.action;
  }

  /** Redoes the top group; the actions come oldest first, the order in which they were executed. */
  redoGroup(): Action[] {
    return this.redoGroupEntries().map((entry) => entry.action);
  }

  /** Like `redoGroup`, answering the moved entries themselves (oldest first). */
  redoGroupEntries(): HistoryEntry[] {
    const top = this.redoStack[this.redoStack.length - 1];
    if (!top) return [];
    if (top.groupId === undefined) {
      this.redo();
      return [top];
    }
    const moved: HistoryEntry[] = [];
    while (this.redoStack.length > 0 && this.redoStack[this.redoStack.length - 1]!.groupId === top.groupId) {
      moved.push(this.redoStack[this.redoStack.length - 1]!);
      this.redo();
    }
    return moved;
  }

  createSnapshot(name: string): HistorySnapshot {
    const now = this.now();
    const snapshot: HistorySnapshot = { id: `snapshot-${now}`, name, timestamp: now, stackIndex: this.undoStack.length };
    this.snapshots.push(snapshot);
    this.notify();
    return snapshot;
  }

  getSnapshots(): HistorySnapshot[] {
    return this.snapshots.slice();
  }

  deleteSnapshot(id: string): boolean {
    const index = this.snapshots.findIndex((s) => s.id === id);
    if (index === -1) return false;
    this.snapshots.splice(index, 1);
    this.notify();
    return true;
  }

  /** One row per single entry and per group (its newest entry), oldest first; only the top entry is current. */
  getDisplayHistory(): HistoryDisplayRow[] {
    const rows: HistoryDisplayRow[] = [];
    const seenGroups = new Set<string>();
    for (let i = this.undoStack.length - 1; i >= 0; i--) {
      const entry = this.undoStack[i]!;
      if (entry.groupId !== undefined) {
        if (seenGroups.has(entry.groupId)) continue;
        seenGroups.add(entry.groupId);
      }
      rows.push({ entry, isCurrent: i === this.undoStack.length - 1 });
    }
    return rows.reverse();
  }

  canUndo(): boolean {
    return this.undoStack.length > 0;
  }

  canRedo(): boolean {
    return this.redoStack.length > 0;
  }

  getHistory(): Action[] {
    return this.undoStack.map((entry) => entry.action);
  }

  getHistoryEntries(): HistoryEntry[] {
    return this.undoStack.slice();
  }

  getRedoEntries(): HistoryEntry[] {
    return this.redoStack.slice();
  }

  clear(): void {
    this.undoStack = [];
    this.redoStack = [];
    this.snapshots = [];
    this.currentGroupId = null;
    this.foldable = null;
    this.step = null;
    this.notify();
  }

  getUndoStackSize(): number {
    return this.undoStack.length;
  }

  getRedoStackSize(): number {
    return this.redoStack.length;
  }

  peekUndo(): HistoryEntry | null {
    return this.undoStack[this.undoStack.length - 1] ?? null;
  }

  peekRedo(): HistoryEntry | null {
    return this.redoStack[this.redoStack.length - 1] ?? null;
  }

  getMaxHistorySize(): number {
    return this.maxHistorySize;
  }

  setMaxHistorySize(size: number): void {
    this.maxHistorySize = size;
    this.trimToMax();
  }

  /** "<prefix>-<ms>"; a further group made within the same millisecond gets "-<n>" so groups never merge. */
  private makeGroupId(prefix: string, now: number): string {
    if (now === this.lastGroupMs) {
      this.groupsInMs += 1;
      return `${prefix}-${now}-${this.groupsInMs}`;
    }
    this.lastGroupMs = now;
    this.groupsInMs = 0;
    return `${prefix}-${now}`;
  }

  private trimToMax(): void {
    while (this.undoStack.length > this.maxHistorySize) {
      this.undoStack.shift();
      if (this.snapshots.length > 0) {
        this.snapshots = this.snapshots
          .map((s) => ({ ...s, stackIndex: s.stackIndex - 1 }))
          .filter((s) => s.stackIndex >= 0);
      }
    }
  }
}
