import type { Action, ActionResult, Project, ValidationError } from '../types';
import { applyToDraft, ApplyContext, computeTimelineDuration } from './appliers';
import { ActionHistory } from './history';
import { domainOf, LAST_ADDED_MARKER } from './ids';
import { InverseActionGenerator } from './inverse';
import { ActionValidator } from './validator';
import { mayPartClips, pruneStaleTransitions, restoreCarriedTransitions, withRestoredTransitions } from './transition-adjacency';

export type ExecutorChangeKind = 'execute' | 'undo' | 'redo' | 'apply' | 'set';

export interface ExecutorChange {
  kind: ExecutorChangeKind;
  /** The executed action, or the first action applied by an undo or redo. */
  actionId?: string;
}

export type ExecutorListener = (project: Project, change: ExecutorChange) => void;

/** Told of every action that validation refused, with the document it was refused on. */
export type RefusalListener = (action: Action, errors: readonly ValidationError[], project: Project) => void;

function failure(message: string, errors?: ValidationError[]): ActionResult {
  const result: ActionResult = { success: false, error: { code: 'INVALID_PARAMS', message } };
  if (errors) result.error!.details = { errors };
  return result;
}

function messageOf(error: unknown, fallback: string): string {
  if (error instanceof Error && error.message) return error.message;
  if (typeof error === 'string' && error) return error;
  return fallback;
}

/**
 * An action whose effect lies partly outside the document (items an engine holds, template
 * applications): its handler applies it, so it is recorded, undone and redone in the one history
 * like every other action.
 */
export interface ExternalActionHandler {
  /** Applies the action to the draft and the engines; throws to refuse it (nothing is recorded). */
  apply(action: Action, draft: Project): void;
  /** The action that takes it back, made once it has applied (null: it cannot be undone). */
  inverse(action: Action, draft: Project): Action | null;
  /**
   * One action doing what `earlier` and then `later` (both applied) did, when the two are to be one
   * undo step; null keeps them apart. `inGroup`: both were made in the group open now (a gesture).
   */
  fold?(earlier: Action, later: Action, inGroup: boolean): Action | null;
  /** Whether the applied action changed nothing: it is then no step of the history. */
  changedNothing?(action: Action): boolean;
}

/** Replaces the draft's timeline duration by the latest clip end when it differs. */
function settleDuration(draft: Project): void {
  const duration = computeTimelineDuration(draft);
  if (draft.timeline.duration !== duration) draft.timeline = { ...draft.timeline, duration };
}

/**
 * The one place where actions change the document: validate, build the inverse, apply, recompute the
 * timeline's duration, record.
 *
 * The document passed in (or the current one, see `setDocument`) is changed in place at its top level: its
 * `timeline`, `mediaLibrary`, `settings`, `name` and `modifiedAt` fields are set to new values. Records
 * below it are never changed: every track, clip or media item an action touches is replaced by a new
 * record, so earlier published values stay as they were and a subscriber sees changed references. The
 * appliers run on a draft, and nothing reaches the document unless the whole action applied. Callers that
 * do not want their object changed pass a shallow copy (`{ ...project }`) and publish that.
 *
 * `execute`, `undo` and `redo` answer promises as the action API is asynchronous; their work is done
 * synchronously when called, so calls started without awaiting apply and record in call order. The
 * `...Sync` forms answer the result directly.
 */
export class ActionExecutor {
  readonly validator = new ActionValidator();
  readonly history: ActionHistory;
  readonly inverseGenerator = new InverseActionGenerator();
  /** The id made by the latest add of each domain. */
  readonly lastAddedIds = new Map<string, string>();
  /** Ids each executed add made, handed back when it is redone. */
  private readonly createdIds = new WeakMap<Action, string[]>();
  private document: Project | null;
  private readonly listeners = new Set<ExecutorListener>();
  private readonly refusalListeners = new Set<RefusalListener>();
  private readonly handlers = new Map<string, ExternalActionHandler>();

  constructor(history?: ActionHistory, document?: Project) {
    this.history = history ?? new ActionHistory();
    this.document = document ?? null;
  }

  // --- current document and change notification ---------------------------------------------------

  getDocument(): Project | null {
    return this.document;
  }

  /** Makes the project the current document (actions without an explicit document act on it). */
  setDocument(project: Project | null): void {
    this.document = project;
    if (project) this.emit(project, { kind: 'set' });
  }

  /** Called after every successful execute, undo, redo or apply with the document that changed. */
  subscribe(listener: ExecutorListener): () => void {
    this.listeners.add(listener);
    return () => {
      this.listeners.delete(listener);
    };
  }

  /** Called whenever validation refuses an action (nothing changed). */
  subscribeRefusals(listener: RefusalListener): () => void {
    this.refusalListeners.add(listener);
    return () => {
      this.refusalListeners.delete(listener);
    };
  }

  /** Makes the handler apply every action of that type (in execute, undo and redo alike). */
  registerHandler(type: string, handler: ExternalActionHandler): void {
    this.handlers.set(type, handler);
  }

  getHistory(): ActionHistory {
    return this.history;
  }

  canUndo(): boolean {
    return this.history.canUndo();
  }

  canRedo(): boolean {
    return this.history.canRedo();
  }

  // --- asynchronous API -----------------------------------------------------------------------------

  async execute(action: Action, project?: Project): Promise<ActionResult> {
    return this.executeSync(action, project);
  }

  async executeMany(actions: readonly Action[], project?: Project): Promise<ActionResult[]> {
    return this.executeManySync(actions, project);
  }

  async undo(project?: Project): Promise<ActionResult> {
    return this.undoSync(project);
  }

  async redo(project?: Project): Promise<ActionResult> {
    return this.redoSync(project);
  }

  /** Applies without validation or recording; throws what the applier throws, leaving the document as it was. */
  async applyAction(action: Action, project: Project): Promise<void> {
    this.applyActionSync(action, project);
  }

  // --- synchronous core -----------------------------------------------------------------------------

  executeSync(action: Action, project: Project | undefined = this.document ?? undefined): ActionResult {
    if (!project) return failure('No document to edit');
    const handler = this.handlers.get(action.type);
    if (handler) return this.executeExternal(action, project, handler, false);
    const validation = this.validator.validate(action, project);
    if (!validation.valid) {
      for (const listener of [...this.refusalListeners]) {
        try {
          listener(action, validation.errors, project);
        } catch (error) {
          console.error('[ActionExecutor] Refusal listener failed:', error);
        }
      }
      return failure(validation.errors.map((e) => e.message).join('; '), validation.errors);
    }

    const ctx = new ApplyContext();
    const draft: Project = { ...project };
    let inverse: Action | null;
    try {
      inverse = this.inverseGenerator.generate(action, project);
      applyToDraft(action, draft, ctx);
      const parted = mayPartClips(action.type) ? pruneStaleTransitions(draft) : [];
      if (inverse && parted.length > 0) inverse = withRestoredTransitions(inverse, parted);
      settleDuration(draft);
    } catch (error) {
      return failure(messageOf(error, 'Unknown error occurred'));
    }

    Object.assign(project, draft);
    this.noteCreated(ctx);
    if (ctx.created.length > 0) this.createdIds.set(action, ctx.created.map((c) => c.id));
    if (inverse) inverse = this.fillCreatedId(inverse, ctx);
    this.history.push(action, inverse);
    this.document = project;
    this.emit(project, { kind: 'execute', actionId: action.id });
    return { success: true, actionId: action.id };
  }

  /** Executes an action of a registered handler as part of the step on top of the history. */
  executeJoinedSync(action: Action, project: Project): ActionResult {
    const handler = this.handlers.get(action.type);
    if (!handler) return failure(`No handler for ${action.type}`);
    return this.executeExternal(action, project, handler, true);
  }

  private executeExternal(action: Action, project: Project, handler: ExternalActionHandler, joined: boolean): ActionResult {
    const draft: Project = { ...project };
    let inverse: Action | null;
    try {
      handler.apply(action, draft);
      inverse = handler.inverse(action, draft);
      settleDuration(draft);
    } catch (error) {
      return failure(messageOf(error, 'Unknown error occurred'));
    }
    Object.assign(project, draft);
    if (handler.changedNothing?.(action)) {
      this.document = project;
      this.emit(project, { kind: 'execute', actionId: action.id });
      return { success: true, actionId: action.id };
    }
    const top = joined || !handler.fold ? null : this.history.foldableTop();
    const folded = top && top.action.type === action.type ? handler.fold!(top.action, action, this.history.isGroupOpen()) : null;
    if (folded) this.history.replaceTop(folded, handler.inverse(folded, draft));
    else if (joined) this.history.pushJoined(action, inverse);
    else this.history.push(action, inverse);
    this.document = project;
    this.emit(project, { kind: 'execute', actionId: action.id });
    return { success: true, actionId: action.id };
  }

  executeManySync(actions: readonly Action[], project: Project | undefined = this.document ?? undefined): ActionResult[] {
    const results: ActionResult[] = [];
    for (const action of actions) {
      const result = this.executeSync(action, project);
      results.push(result);
      if (!result.success) break;
    }
    return results;
  }

  undoSync(project: Project | undefined = this.document ?? undefined): ActionResult {
    if (!project) return failure('No document to edit');
    if (!this.history.canUndo()) return failure('Nothing to undo');
    const inverses = this.history.undoGroup();
    if (inverses.length === 0) return failure('No inverse action available');
    const { result, applied } = this.applySequence(
      inverses.map((inverse) => this.resolveSpecialMarkers(inverse)),
      project,
      'undo',
      'Undo failed',
      () => [],
    );
    // An undo that changed nothing leaves its step to be undone.
    if (!result.success && applied === 0) this.history.redoGroupEntries();
    return result;
  }

  redoSync(project: Project | undefined = this.document ?? undefined): ActionResult {
    if (!project) return failure('No document to edit');
    if (!this.history.canRedo()) return failure('Nothing to redo');
    const actions = this.history.redoGroup();
    if (actions.length === 0) return failure('No action to redo');
    const { result, applied } = this.applySequence(actions, project, 'redo', 'Redo failed', (action) => this.createdIds.get(action) ?? []);
    if (!result.success && applied === 0) this.history.undoGroupEntries();
    return result;
  }

  applyActionSync(action: Action, project: Project): void {
    const ctx = new ApplyContext();
    const draft: Project = { ...project };
    applyToDraft(action, draft, ctx);
    settleDuration(draft);
    Object.assign(project, draft);
    this.noteCreated(ctx);
    this.emit(project, { kind: 'apply', actionId: action.id });
  }

  /** A copy of the action whose last-added markers name the latest id made in its domain. */
  resolveSpecialMarkers(action: Action): Action {
    const params = { ...(action.params as Record<string, unknown>) };
    const id = this.lastAddedIds.get(domainOf(action.type));
    if (id !== undefined) {
      for (const key of Object.keys(params)) if (params[key] === LAST_ADDED_MARKER) params[key] = id;
    }
    return { ...action, params };
  }

  /** Sets the timeline's duration to the latest clip end. */
  recalculateTimelineDuration(project: Project): void {
    settleDuration(project);
  }

  // --- internals ------------------------------------------------------------------------------------

  /**
   * Applies actions in order on one draft. When one throws, what it changed is dropped, what the ones
   * before it did is kept, and the failure is answered.
   */
  private applySequence(
    actions: readonly Action[],
    project: Project,
    kind: 'undo' | 'redo',
    fallback: string,
    reuseIds: (action: Action) => readonly string[],
  ): { result: ActionResult; applied: number } {
    const draft: Project = { ...project };
    let error: unknown = null;
    let applied = 0;
    for (const action of actions) {
      const before: Project = { ...draft };
      const ctx = new ApplyContext(reuseIds(action));
      try {
        const handler = this.handlers.get(action.type);
        if (handler) handler.apply(action, draft);
        else applyToDraft(action, draft, ctx);
        // An undo puts back the transitions its action took away; a redo takes them away again.
        if (kind === 'undo') restoreCarriedTransitions(action, draft);
        else if (mayPartClips(action.type)) pruneStaleTransitions(draft);
        this.noteCreated(ctx);
        applied++;
      } catch (caught) {
        Object.assign(draft, before);
        error = caught ?? new Error(fallback);
        break;
      }
    }
    settleDuration(draft);
    Object.assign(project, draft);
    this.document = project;
    this.emit(project, { kind, actionId: actions[0]!.id });
    if (error !== null) return { result: failure(messageOf(error, fallback)), applied };
    return { result: { success: true, actionId: actions[0]!.id }, applied };
  }

  private noteCreated(ctx: ApplyContext): void {
    for (const created of ctx.created) if (created.lastAdded) this.lastAddedIds.set(created.domain, created.id);
  }

  /** The inverse of an add names what this very apply created, so undoing it never hits another item. */
  private fillCreatedId(inverse: Action, ctx: ApplyContext): Action {
    const id = ctx.lastCreated(domainOf(inverse.type));
    if (id === undefined) return inverse;
    const params = inverse.params as Record<string, unknown>;
    let changed = false;
    const next: Record<string, unknown> = { ...params };
    for (const key of Object.keys(next)) {
      if (next[key] === LAST_ADDED_MARKER) {
        next[key] = id;
        changed = true;
      }
    }
    return changed ? { ...inverse, params: next } : inverse;
  }

  private emit(project: Project, change: ExecutorChange): void {
    for (const listener of [...this.listeners]) {
      try {
        listener(project, change);
      } catch (error) {
        console.error('[ActionExecutor] Change listener failed:', error);
      }
    }
  }
}
