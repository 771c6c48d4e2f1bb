/**
 * Autosave with rotating slots and crash recovery, on the IndexedDB database "vexmoor-autosave".
 *
 * The service saves the current project every `interval` ms and `debounceTime` ms after the last
 * change, but no later than `maxWait` ms after the first change not yet saved (so editing without
 * pauses is saved too), and only when the project's change hash has moved. The wait is half a
 * second: with the wait for idle time and the write, an edit is on disk within about a second, before
 * the next edit of a once-a-second rhythm, so a kill at any moment leaves the recovered project at
 * most about a second behind the last edit (a wait of a whole second put the save of an edit after
 * the next edit, and a kill then cost two). A save waits for the browser's idle time between frames
 * (at most `IDLE_WAIT_MS`), so it does not land in the middle of a frame of a drag. Saves run one at a time:
 * a save asked for while one is being written runs after it, so two saves never take the same slot,
 * and a change made while a save is being written keeps the project dirty until it has been written.
 *
 * A save that is cheap (a change record of the base being written, or the whole of a project too
 * small to be written in slices) waits `quickWait` ms instead, and at most `QUICK_IDLE_WAIT_MS` for
 * idle time: it begins within about 150 ms of the edit, so at an edit every 300 ms each edit is on
 * disk before the next one is made (with half a second, a kill could find two edits unsaved). The
 * changes of that window are still taken by one save, and a large project whose next save writes a
 * new base waits `maxWait` and the longer idle time as before.
 *
 * With `recordInterval` set, the saves keep rewriting the project's newest record until it is that old,
 * and only then does a save start the next record: the newest record is always as fresh as the saves,
 * and the records kept are about `recordInterval` apart. Switched off (`enabled` false), nothing is
 * written until it is switched on again, except by `forceSave`; the changes made meanwhile are saved
 * as soon as it is.
 *
 * Saves are incremental: a save writes the whole project once (a base, in the parts store), and then
 * only what changed since the save before (a change record of that base: `save-changes.ts`), until
 * `FOLD_AFTER_CHANGES` changes or changes half the base's size have piled up, when the next save writes
 * a new base. The slot record a save writes names its base and how many of its changes it holds; one
 * save is one transaction over both stores (the change or base, and the slot record), so a save cut
 * off (a kill, a refused write) leaves the saves before it as they were. Parts no slot record names
 * any more are deleted. A slot record holding the whole project (`data`), as saves were stored before,
 * reads as it always did.
 */
import type { FilmstripThumbnail, FullProject, MediaItem, MediaType } from '@/project/types';
import { isRealBlob } from './blob-utils';
import { IndexedDBUnavailableError, connect, runRequest, runTransaction } from './indexed-db';
import { MAX_PROJECT_TEXT, SAVED_TEXT_LIMITS, groupDigits, isRecord } from './project-shape';
import { readSavedProjectText } from './project-serializer';
import { checkSavedProjectOffThread, readSavedProjectOffThread } from './project-file-reader';
import { grabVideoStills } from '@/project/video-stills';
import { stringifyInSlices, writtenInSlices, type SlicedWriting } from './sliced-json';
import { changeText, projectParts, readSavedChain, type ProjectParts } from './save-changes';

export const AUTOSAVE_DB_NAME = 'vexmoor-autosave';
export const AUTOSAVE_DB_VERSION = 2;
export const AUTOSAVE_STORE = 'autosaves';
/** The bases and change records the slot records of incremental saves name. */
export const AUTOSAVE_PARTS_STORE = 'autosave-parts';

/** A save after this many changes of one base writes a new base. */
export const FOLD_AFTER_CHANGES = 50;

export interface AutoSaveConfig {
  interval: number;
  maxSlots: number;
  enabled: boolean;
  debounceTime: number;
  /**
   * Longest time from the first unsaved change to the start of its save, however often changes come
   * (plus at most `IDLE_WAIT_MS` of waiting for a gap between frames).
   */
  maxWait: number;
  /** `maxWait` for a cheap save (a change record, or a small project's whole text). */
  quickWait: number;
  /**
   * How long a project's newest record keeps taking its saves before a save starts the next record
   * (0: every save starts one).
   */
  recordInterval: number;
  /** Whether a save writes only what changed (see above); off, every save writes the whole project. */
  incremental: boolean;
}

export const DEFAULT_AUTO_SAVE_CONFIG: Readonly<AutoSaveConfig> = Object.freeze({
  interval: 30000,
  maxSlots: 3,
  enabled: true,
  debounceTime: 2000,
  maxWait: 500,
  quickWait: 100,
  recordInterval: 0,
  incremental: true,
});

/** The longest a due save waits for idle time between frames. */
export const IDLE_WAIT_MS = 250;
/** The longest a due cheap save waits for idle time between frames. */
export const QUICK_IDLE_WAIT_MS = 50;

/** A record dated this far past now is not a save of this machine's clock: it is set aside. */
export const FUTURE_TOLERANCE_MS = 60_000;

/** The id prefix of a stored record set aside as unreadable: kept, never offered, never pruned. */
export const SET_ASIDE_PREFIX = 'set-aside-';

/**
 * The longest save text (characters) read on the page's own thread; a longer one is read in a
 * worker, and one over `MAX_PROJECT_TEXT` is set aside without being read at all.
 */
export const MAIN_THREAD_SAVE_CHARS = 4 * 1024 * 1024;

type IdleScheduler = (run: () => void, options: { timeout: number }) => unknown;

/** Runs `work` in the browser's idle time between frames, or within `timeout` ms at the latest. */
function whenIdle(work: () => void, timeout: number): void {
  const idle = (globalThis as { requestIdleCallback?: IdleScheduler }).requestIdleCallback;
  if (typeof idle === 'function') idle(work, { timeout });
  else work();
}

/** The `message` of the "error" event of a failed save. */
export const AUTO_SAVE_FAILED = 'Auto-save failed';

export interface AutoSaveRecord {
  /** "<project id>-slot-<slot>". */
  id: string;
  projectId: string;
  projectName: string;
  timestamp: number;
  slot: number;
  /** The full project as compact JSON. */
  data: string;
}

/** The slot record of an incremental save: its base and how many of the base's changes it holds. */
export interface AutoSavePointerRecord extends Omit<AutoSaveRecord, 'data'> {
  /** The id of the base in the parts store. */
  base: string;
  changes: number;
}

/**
 * A base or a change record in the parts store. A base's id is "<project id>/base-<mark>" and its `base`
 * is its own id; change n of it is "<base id>/<n, six digits>".
 */
export interface AutoSavePart {
  id: string;
  projectId: string;
  base: string;
  /** 0 for the base, n for its n-th change. */
  seq: number;
  timestamp: number;
  /** The base: the whole project as compact JSON; a change: its change text. */
  data: string;
}

/** A readable save without its project's text. */
type SaveSummary = Omit<AutoSaveRecord, 'data'> & { base?: string };

export interface AutoSaveRecoveryEntry {
  id: string;
  projectId: string;
  projectName: string;
  timestamp: number;
  slot: number;
  isRecovery: true;
}

export interface AutoSaveEventMap {
  /** `written`: the characters of project text the save wrote (a base's, a change's). */
  saved: { projectId: string; timestamp: number; slot: number; written: number };
  /** `cause`: the failure's text for the user and the log (the browser's reason included). */
  error: { error: unknown; message: string; cause?: string };
  recoveryAvailable: { saves: AutoSaveRecoveryEntry[] };
  restored: { project: FullProject; timestamp: number };
}

export type AutoSaveEventName = keyof AutoSaveEventMap;
export type AutoSaveListener<E extends AutoSaveEventName> = (payload: AutoSaveEventMap[E]) => void;

/** Hashed for the change test: what moves when the project changes. */
type HashableProject = Pick<FullProject, 'id' | 'modifiedAt'> & {
  timeline?: { tracks?: { clips?: unknown[] }[] };
  mediaLibrary?: { items?: unknown[] };
};

/** An error's message, with its name where that adds something (a DOMException's message may be empty). */
function errorText(value: unknown): string {
  if (typeof value === 'string') return value.trim();
  if (!isRecord(value) && !(value instanceof Error)) return value === undefined || value === null ? '' : String(value);
  const { name, message } = value as { name?: unknown; message?: unknown };
  const said = typeof message === 'string' ? message.trim() : '';
  const named = typeof name === 'string' && name !== 'Error' ? name : '';
  if (said && named && !said.includes(named)) return `${said} (${named})`;
  return said || named;
}

/** The text of a failed save for the user and the log: the failure, with the browser's reason. */
export function describeSaveFailure(error: unknown, browserError?: DOMException | null): string {
  let cause = errorText(error);
  const reason = browserError ? errorText(browserError) : '';
  if (reason && !cause.includes(reason)) {
    if (cause.endsWith(':')) cause = `${cause} ${reason}`;
    else cause = cause ? `${cause} (${reason})` : reason;
  }
  if (browserError?.name === 'QuotaExceededError' || cause.includes('QuotaExceeded')) {
    cause += " — the browser's storage for this app is full";
  }
  return cause || 'unknown error';
}

/** A failed save, with the error of the transaction that wrote it when the browser gave one. */
class SaveFailure extends Error {
  constructor(
    readonly failure: unknown,
    readonly browserError: DOMException | null,
  ) {
    super(describeSaveFailure(failure, browserError));
    this.name = 'SaveFailure';
  }
}

function browserMessage(error: DOMException | Error | null | undefined): string {
  return error ? error.message : 'undefined';
}

/** A project as it was made, never edited: no media, no tracks' clips, no titles or graphics. */
export function isUntouchedNewProject(project: FullProject): boolean {
  return (
    project.modifiedAt <= project.createdAt &&
    project.mediaLibrary.items.length === 0 &&
    project.timeline.tracks.every((track) => track.clips.length === 0) &&
    project.textClips.length === 0 &&
    project.shapeClips.length === 0 &&
    project.svgClips.length === 0 &&
    project.stickerClips.length === 0
  );
}

export class AutoSave {
  private config: AutoSaveConfig;
  private db: IDBDatabase | null = null;
  private wasOpened = false;
  private intervalTimer: ReturnType<typeof setInterval> | null = null;
  private debounceTimer: ReturnType<typeof setTimeout> | null = null;
  /** When the first change not yet handed to a save was made; null when there is none. */
  private firstUnsavedChangeAt: number | null = null;
  private provider: (() => FullProject) | null = null;
  private lastSavedHash = '';
  private currentSlot = 0;
  /** The project's record the saves are rewriting, and when its first save was written. */
  private newest: { projectId: string; slot: number; since: number } | null = null;
  /** Between `start` and `stop`: the timers follow the configuration. */
  private running = false;
  /** A `forceSave` waits to be written, which the switch being off does not hold back. */
  private forced = false;
  private pendingProject: FullProject | null = null;
  private isDirty = false;
  /** Moves with every change; a save clears `isDirty` only when it has not moved meanwhile. */
  private changeCounter = 0;
  private saveInFlight: Promise<void> | null = null;
  private saveRequestedAgain = false;
  /** The sliced writing of a large project's text under way, which saving now hurries. */
  private writing: SlicedWriting | null = null;
  private listeners = new Map<AutoSaveEventName, Set<AutoSaveListener<AutoSaveEventName>>>();
  /** The base the incremental saves of the project are writing the changes of, and the state last written. */
  private chain: { projectId: string; baseId: string; seq: number; baseChars: number; changeChars: number; parts: ProjectParts } | null = null;
  /** The base each slot record known to this page names (null: a whole record); what deleting parts goes by. */
  private readonly slotBases = new Map<string, string | null>();
  private nextBaseMark = 0;

  constructor(config: Partial<AutoSaveConfig> = {}) {
    this.config = { ...DEFAULT_AUTO_SAVE_CONFIG, ...config };
  }

  // -------------------------------------------------------------------------------------------------
  // Database
  // -------------------------------------------------------------------------------------------------

  /** Opens the database; a failure is logged and emitted, never thrown. */
  async initialize(): Promise<void> {
    try {
      const db = await this.openDatabase();
      if (this.db && this.db !== db) this.db.close();
      this.db = db;
      this.wasOpened = true;
    } catch (error) {
      console.error('[AutoSave] Failed to initialize:', error);
      this.emit('error', { error, message: 'Failed to initialize auto-save' });
    }
  }

  private async openDatabase(): Promise<IDBDatabase> {
    const schema = {
      name: AUTOSAVE_DB_NAME,
      version: AUTOSAVE_DB_VERSION,
      stores: [
        { name: AUTOSAVE_STORE, keyPath: 'id', indexes: ['projectId', 'timestamp', 'slot', 'base'] },
        { name: AUTOSAVE_PARTS_STORE, keyPath: 'id', indexes: ['projectId', 'base'] },
      ],
    };
    try {
      // The connection closes itself for a deletion (clearing all data) or an upgrade elsewhere.
      return await connect(schema, {
        onClosed: (db) => {
          if (this.db !== db) return;
          this.db = null;
          // The database is being deleted or upgraded: what this page knew of its records is gone.
          this.chain = null;
          this.slotBases.clear();
        },
      });
    } catch (error) {
      if (error instanceof IndexedDBUnavailableError) throw error;
      throw new Error('Failed to open auto-save database: ' + browserMessage(error as Error | null));
    }
  }

  /** One request in one transaction; writes settle when the transaction has committed. */
  private request<T>(mode: IDBTransactionMode, failure: string, issue: (store: IDBObjectStore) => IDBRequest | void): Promise<T> {
    const db = this.db;
    if (!db) return Promise.reject(new Error('Database not initialized'));
    return runRequest<T>(db, AUTOSAVE_STORE, mode, issue).catch((error: unknown) => {
      throw new Error(failure + browserMessage(error as Error | null));
    });
  }

  private async ensureOpen(): Promise<void> {
    if (!this.db) await this.initialize();
  }

  // -------------------------------------------------------------------------------------------------
  // Running
  // -------------------------------------------------------------------------------------------------

  /** Keeps the provider; while `enabled`, saves a dirty project and starts the interval. */
  start(provider: () => FullProject): void {
    this.stop();
    this.provider = provider;
    this.running = true;
    this.pendingProject = provider();
    if (!this.config.enabled) return;
    void this.saveIfDirty();
    this.startInterval();
  }

  private startInterval(): void {
    this.intervalTimer = setInterval(() => {
      if (this.provider) this.pendingProject = this.provider();
      void this.saveIfDirty();
    }, this.config.interval);
  }

  stop(): void {
    this.running = false;
    this.clearTimers();
  }

  private clearTimers(): void {
    if (this.intervalTimer !== null) clearInterval(this.intervalTimer);
    if (this.debounceTimer !== null) clearTimeout(this.debounceTimer);
    this.intervalTimer = null;
    this.debounceTimer = null;
    this.firstUnsavedChangeAt = null;
  }

  /**
   * Marks the project changed. The save starts `debounceTime` ms after the last change of a burst,
   * but no later than `maxWait` (a cheap save: `quickWait`) ms after the burst's first change.
   */
  markDirty(): void {
    this.isDirty = true;
    this.changeCounter++;
    if (this.config.enabled) this.scheduleSave();
  }

  private scheduleSave(): void {
    const now = Date.now();
    if (this.firstUnsavedChangeAt === null) {
      this.firstUnsavedChangeAt = now;
      // The project of this moment is what the wait is judged by (another one may have been opened).
      this.takeProject();
    }
    const cheap = this.nextSaveIsCheap();
    const untilMaxWait = this.firstUnsavedChangeAt + (cheap ? this.config.quickWait : this.config.maxWait) - now;
    if (this.debounceTimer !== null) clearTimeout(this.debounceTimer);
    this.debounceTimer = setTimeout(() => {
      this.debounceTimer = null;
      whenIdle(() => {
        // A save asked for meanwhile (saving now) has taken this one's changes.
        if (this.firstUnsavedChangeAt === null || this.debounceTimer !== null) return;
        this.firstUnsavedChangeAt = null;
        this.takeProject();
        void this.saveIfDirty();
      }, cheap ? QUICK_IDLE_WAIT_MS : IDLE_WAIT_MS);
    }, Math.max(0, Math.min(this.config.debounceTime, untilMaxWait)));
  }

  private takeProject(): void {
    if (!this.provider) return;
    try {
      this.pendingProject = this.provider();
    } catch (error) {
      console.error('[AutoSave] Could not take the project to save:', error);
    }
  }

  /**
   * Whether the next save is expected to be cheap, judged by the project last taken: a change record
   * of the base the saves of that project are writing (not due to be folded into a new base), or the
   * whole text of a project too small to be written in slices.
   */
  private nextSaveIsCheap(): boolean {
    const project = this.pendingProject;
    const chain = this.chain;
    if (this.config.incremental && chain && (!project || project.id === chain.projectId) && chain.seq < FOLD_AFTER_CHANGES && chain.changeChars <= chain.baseChars / 2) return true;
    return project !== null && !writtenInSlices(project);
  }

  /**
   * Saves the current project at once (when it has changed) and settles when that save, and any
   * save already being written, has finished; never rejects. Used when the page goes away. While
   * switched off it writes nothing.
   */
  async saveNow(): Promise<void> {
    if (!this.config.enabled) {
      await this.saveInFlight;
      return;
    }
    // A large project's text being written a slice at a time is finished without pausing.
    this.writing?.hurry();
    if (this.debounceTimer !== null) clearTimeout(this.debounceTimer);
    this.debounceTimer = null;
    this.firstUnsavedChangeAt = null;
    this.takeProject();
    await this.saveIfDirty();
  }

  /**
   * Saves the pending snapshot when it is dirty and its hash has moved. While a save is being
   * written, a further request is coalesced into one more run after it; the promise settles when
   * that run is done too.
   */
  saveIfDirty(): Promise<void> {
    if (this.saveInFlight) {
      this.saveRequestedAgain = true;
      return this.saveInFlight;
    }
    const run = async () => {
      try {
        do {
          this.saveRequestedAgain = false;
          await this.saveOnce();
        } while (this.saveRequestedAgain);
      } finally {
        this.saveInFlight = null;
      }
    };
    this.saveInFlight = run();
    return this.saveInFlight;
  }

  private async saveOnce(): Promise<void> {
    const project = this.pendingProject;
    if (!project || !this.isDirty || !(this.config.enabled || this.forced)) return;
    // A new project no one has touched holds nothing to lose; saved, it would be offered at the next
    // start ahead of the work before it.
    if (!this.forced && isUntouchedNewProject(project)) return;
    this.forced = false;
    const hash = this.computeHash(project);
    if (hash === this.lastSavedHash) return;
    const counterAtStart = this.changeCounter;
    try {
      await this.save(project);
      this.lastSavedHash = hash;
      if (this.changeCounter === counterAtStart) this.isDirty = false;
    } catch (error) {
      const cause = error instanceof SaveFailure ? error.message : describeSaveFailure(error);
      console.error('[AutoSave] Save failed: ' + cause, error);
      this.emit('error', { error, message: AUTO_SAVE_FAILED, cause });
    }
  }

  async forceSave(project: FullProject): Promise<void> {
    this.pendingProject = project;
    this.isDirty = true;
    this.changeCounter++;
    this.forced = true;
    await this.saveIfDirty();
  }

  private async save(project: FullProject): Promise<void> {
    const now = Date.now();
    const newest = this.newest;
    const rewrite = newest !== null && newest.projectId === project.id && now - newest.since < this.config.recordInterval;
    const slot = rewrite && newest ? newest.slot : this.currentSlot;
    const id = `${project.id}-slot-${slot}`;
    const fields = { id, projectId: project.id, projectName: project.name, timestamp: now, slot };
    // What changed since the last save, taken before anything waits: the project of this moment.
    const chain = this.config.incremental && this.chain?.projectId === project.id ? this.chain : null;
    const parts = this.config.incremental ? projectParts(project) : null;
    let change = chain && parts && chain.seq < FOLD_AFTER_CHANGES ? changeText(chain.parts, parts) : undefined;
    if (chain && change && chain.changeChars + change.length > chain.baseChars / 2) change = undefined;
    // A new base, or the whole record when saves are not incremental. A project of thousands of clips
    // is written out a slice at a time, so the window keeps answering.
    const whole = change === undefined ? (writtenInSlices(project) ? await this.textInSlices(project) : JSON.stringify(project)) : null;
    // The browser closes the connection when another page deletes or upgrades the database.
    if (!this.db && this.wasOpened) await this.initialize();
    if (!this.db) throw new Error('Auto-save database not initialized');

    let record: AutoSaveRecord | AutoSavePointerRecord;
    let part: AutoSavePart | null = null;
    let nextChain = this.chain;
    if (!parts) {
      record = { ...fields, data: whole! };
    } else if (whole !== null) {
      const baseId = `${project.id}/base-${now.toString(36).padStart(9, '0')}${(this.nextBaseMark++ % 1296).toString(36).padStart(2, '0')}${Math.random().toString(36).slice(2, 6)}`;
      part = { id: baseId, projectId: project.id, base: baseId, seq: 0, timestamp: now, data: whole };
      record = { ...fields, base: baseId, changes: 0 };
      nextChain = { projectId: project.id, baseId, seq: 0, baseChars: whole.length, changeChars: 0, parts };
    } else {
      const { baseId, seq } = chain!;
      // Nothing of the project's text moved: the slot record names the changes there are.
      if (change) part = { id: changeId(baseId, seq + 1), projectId: project.id, base: baseId, seq: seq + 1, timestamp: now, data: change };
      record = { ...fields, base: baseId, changes: part ? seq + 1 : seq };
      nextChain = { ...chain!, seq: record.changes, changeChars: chain!.changeChars + (change?.length ?? 0), parts };
    }
    // The transaction's own error names the reason (a full quota gives an empty message).
    let transaction: IDBTransaction | null = null;
    let refused: DOMException | null = null;
    /** A failure of the writing after the look for the base (the transaction is aborted, not thrown out of). */
    let failed: { error: unknown } | null = null;
    let baseGone = false;
    try {
      await runTransaction<void>(this.db, [AUTOSAVE_STORE, AUTOSAVE_PARTS_STORE], 'readwrite', (tx) => {
        transaction = tx;
        const write = () => {
          if (part) tx.objectStore(AUTOSAVE_PARTS_STORE).put(part);
          tx.objectStore(AUTOSAVE_STORE).put(record);
          // Commit at once rather than at the end of the task: a page that is going away
          // (pagehide) is torn down soon after, and a transaction not yet committed is lost.
          tx.commit?.();
        };
        const abort = (error: unknown) => {
          if (error instanceof DOMException) refused = error;
          // Nothing of a save that could not be written whole is kept.
          try {
            tx.abort();
          } catch {
            // already finished
          }
        };
        if (!chain || whole !== null) {
          try {
            write();
          } catch (error) {
            abort(error);
            throw error;
          }
          return;
        }
        // A change is written only beside its base: one deleted meanwhile (all data cleared, another
        // page) leaves this save to write a new base.
        const found = tx.objectStore(AUTOSAVE_PARTS_STORE).getKey(chain.baseId);
        found.onsuccess = () => {
          if (found.result === undefined) {
            baseGone = true;
            abort(null);
            return;
          }
          try {
            write();
          } catch (error) {
            failed = { error };
            abort(error);
          }
        };
      }).catch((error: unknown) => {
        throw new Error('Failed to save: ' + browserMessage((failed?.error ?? error) as Error | null));
      });
    } catch (error) {
      if (baseGone) {
        this.chain = null;
        return this.save(project);
      }
      throw new SaveFailure(error, (transaction as IDBTransaction | null)?.error ?? refused);
    }
    if (parts) this.chain = nextChain;
    if (!rewrite) {
      this.newest = { projectId: project.id, slot, since: now };
      this.currentSlot = (slot + 1) % this.config.maxSlots;
    }
    const base = 'base' in record ? record.base : null;
    // A base no slot record names any more is deleted with its changes.
    const dropsBase = this.slotBases.get(id) !== base;
    this.slotBases.set(id, base);
    this.knownReadable.set(readableKey(record), summaryOf(record));
    const pruned = await this.prune(project.id);
    if (dropsBase || pruned) await this.deleteUnnamedParts();
    this.emit('saved', { projectId: project.id, timestamp: record.timestamp, slot, written: part ? part.data.length : 'data' in record ? record.data.length : 0 });
  }

  /**
   * Deletes the bases (with their changes) that no slot record names, set-aside ones included: by
   * their keys and index entries alone, nothing is read. Never fails a save.
   */
  private async deleteUnnamedParts(): Promise<void> {
    const db = this.db;
    if (!db) return;
    try {
      await runTransaction<void>(db, [AUTOSAVE_STORE, AUTOSAVE_PARTS_STORE], 'readwrite', (tx) => {
        const named = new Set<string>();
        const slots = tx.objectStore(AUTOSAVE_STORE).index('base').openKeyCursor();
        slots.onsuccess = () => {
          const at = slots.result;
          if (at) {
            named.add(String(at.key));
            at.continue();
            return;
          }
          const store = tx.objectStore(AUTOSAVE_PARTS_STORE);
          const parts = store.index('base').openKeyCursor();
          parts.onsuccess = () => {
            const part = parts.result;
            if (!part) return;
            if (!named.has(String(part.key))) store.delete(part.primaryKey);
            part.continue();
          };
        };
      });
    } catch (error) {
      console.warn('[AutoSave] Could not delete the parts of older saves:', error);
    }
  }

  private async textInSlices(project: FullProject): Promise<string> {
    const writing = stringifyInSlices(project);
    this.writing = writing;
    try {
      return await writing.text;
    } finally {
      if (this.writing === writing) this.writing = null;
    }
  }

  /**
   * Keeps the newest `maxSlots` readable saves of the project. Only readable saves count and only
   * they are deleted: a record that does not read (or is dated in the future) is set aside instead.
   */
  private async prune(projectId: string): Promise<boolean> {
    // Nothing to prune while the project has no more records than slots: none is read back.
    const ids = await this.request<IDBValidKey[]>('readonly', 'Failed to get saves: ', (store) => store.index('projectId').getAllKeys(projectId));
    if (ids.filter((id) => !String(id).startsWith(SET_ASIDE_PREFIX)).length <= this.config.maxSlots) return false;
    const readable = await this.readStored(projectId);
    if (readable.length <= this.config.maxSlots) return false;
    readable.sort((a, b) => b.timestamp - a.timestamp);
    const surplus = readable.slice(this.config.maxSlots);
    await this.request<void>('readwrite', 'Failed to delete: ', (store) => {
      for (const old of surplus) store.delete(old.id);
    });
    for (const old of surplus) this.slotBases.delete(old.id);
    return true;
  }

  /** A reading of every stored record under way. */
  private readingAll: Promise<SaveSummary[]> | null = null;
  /** Saves already found readable, by id and time, so that no save is read twice (nor one this page wrote). */
  private readonly knownReadable = new Map<string, SaveSummary>();

  /**
   * The readable saves among the stored records (of one project, or of all), read one record at a
   * time: first the keys and times (no record's content), then each record not known readable,
   * whose size is looked at before its project is parsed. A save too large to read is set aside
   * unparsed; a large one is parsed in a worker, never on the page's thread. Each record that does
   * not read (not a save, not a project, dated in the future) is moved under the set-aside prefix,
   * where nothing offers or prunes it, and reported once, when it is moved; records set aside
   * before are passed over without being read.
   */
  private async readStored(projectId?: string): Promise<SaveSummary[]> {
    await this.settingAside;
    const keys = await this.request<IDBValidKey[]>('readonly', 'Failed to get saves: ', (store) =>
      projectId === undefined ? store.getAllKeys() : store.index('projectId').getAllKeys(projectId),
    );
    const times = new Map<string, unknown>();
    await this.request<void>('readonly', 'Failed to get saves: ', (store) => {
      const cursor = store.index('timestamp').openKeyCursor();
      cursor.onsuccess = () => {
        const at = cursor.result;
        if (!at) return;
        times.set(String(at.primaryKey), at.key);
        at.continue();
      };
    });
    const readable: SaveSummary[] = [];
    const unreadable: [IDBValidKey, Record<string, unknown>][] = [];
    for (const key of keys) {
      if (String(key).startsWith(SET_ASIDE_PREFIX)) continue;
      const known = this.knownReadable.get(readableKey({ id: key, timestamp: times.get(String(key)) }));
      if (known) {
        readable.push(known);
        continue;
      }
      let record: unknown;
      try {
        record = await this.request<unknown>('readonly', 'Failed to get saves: ', (store) => store.get(key));
      } catch (error) {
        // A record the browser cannot hand out is passed over: it keeps no other save from being offered.
        console.warn(`[AutoSave] Passed over a stored record that could not be read (id ${String(key)}):`, error);
        continue;
      }
      if (record === undefined) continue; // deleted meanwhile
      const reading = await checkSave(record, this.chainLoader);
      if (reading.ok && isRecord(record)) {
        const summary = summaryOf(record as unknown as AutoSaveRecord);
        this.knownReadable.set(readableKey(record), summary);
        this.slotBases.set(summary.id, summary.base ?? null);
        readable.push(summary);
      } else if (!reading.ok && isRecord(record)) {
        console.warn(`[AutoSave] Skipped a stored save that does not read as a project (${describeRecord(record)}): ${reading.problem}; kept as ${SET_ASIDE_PREFIX}${String(key)}`);
        unreadable.push([key, record]);
      }
    }
    // The readable saves are offered while the others are moved (a large record takes a while to write).
    if (unreadable.length > 0) this.settingAside = this.setAside(unreadable);
    return readable;
  }

  /**
   * The texts of an incremental save: its base and the changes it holds, each looked at (its fields, its
   * size) before anything parses it. Why not, when a part is missing or is not what it should be.
   */
  private readonly chainLoader: ChainLoader = async (pointer) => {
    const { base, changes, projectId } = pointer;
    if (!this.db) return { ok: false, problem: 'the database is not open' };
    let found: [unknown, unknown[]];
    try {
      found = await readBaseAndChanges(this.db, base, changes);
    } catch (error) {
      return { ok: false, problem: `its parts could not be read (${errorText(error)})` };
    }
    const [baseRecord, changeRecords] = found;
    const problem = partProblem(baseRecord, projectId, base, 0);
    if (problem) return { ok: false, problem: problem === 'missing' ? 'the whole project it is based on is missing' : `the whole project it is based on: ${problem}` };
    let total = (baseRecord as AutoSavePart).data.length;
    const texts: string[] = [];
    for (let n = 1; n <= changes; n++) {
      const part = changeRecords.find((candidate) => isRecord(candidate) && candidate.seq === n);
      const wrong = partProblem(part, projectId, base, n);
      if (wrong) return { ok: false, problem: wrong === 'missing' ? `change ${n} of ${changes} is missing` : `change ${n} of ${changes}: ${wrong}` };
      total += (part as AutoSavePart).data.length;
      texts.push((part as AutoSavePart).data);
    }
    // Looked at before anything parses them: texts this long are no save of the editor's.
    if (total > MAX_PROJECT_TEXT) return { ok: false, problem: `its project is ${groupDigits(total)} characters; at most ${groupDigits(MAX_PROJECT_TEXT)} are read` };
    return { ok: true, base: (baseRecord as AutoSavePart).data, changes: texts };
  };

  /** The moving of unreadable records under way; the next reading of the store waits for it. */
  private settingAside: Promise<void> | null = null;

  /** Moves records that do not read under the set-aside prefix. */
  private async setAside(records: [IDBValidKey, Record<string, unknown>][]): Promise<void> {
    try {
      for (const [key, record] of records) {
        await this.request<void>('readwrite', 'Failed to set aside: ', (store) => {
          store.put({ ...record, id: SET_ASIDE_PREFIX + String(key) });
          store.delete(key);
        });
      }
    } catch (error) {
      console.error('[AutoSave] Could not set aside an unreadable save:', error);
    }
  }

  /** The ids of the records kept aside as unreadable (none of them is read). */
  async setAsideIds(): Promise<string[]> {
    await this.settingAside;
    await this.ensureOpen();
    if (!this.db) return [];
    const keys = await this.request<IDBValidKey[]>('readonly', 'Failed to get saves: ', (store) =>
      store.getAllKeys(IDBKeyRange.bound(SET_ASIDE_PREFIX, SET_ASIDE_PREFIX + '\uffff')),
    );
    return keys.map(String).filter((key) => key.startsWith(SET_ASIDE_PREFIX));
  }

  /**
   * The records kept aside, as one JSON file for a problem report: each record as stored (its
   * project's text included), read one at a time into the file's parts.
   */
  async exportSetAside(): Promise<Blob> {
    const ids = await this.setAsideIds();
    const parts: BlobPart[] = [`{"exportedAt":${Date.now()},"userAgent":${JSON.stringify(globalThis.navigator?.userAgent ?? '')},"records":[`];
    for (const [index, id] of ids.entries()) {
      const record = await this.request<unknown>('readonly', 'Failed to get saves: ', (store) => store.get(id));
      // An incremental save goes with the base and the changes it names, as stored.
      const named = isRecord(record) && typeof record.base === 'string' ? await this.partsOf(record.base) : null;
      parts.push(`${index > 0 ? ',' : ''}${JSON.stringify(named && isRecord(record) ? { ...record, parts: named } : (record ?? null))}`);
    }
    parts.push(']}');
    return new Blob(parts, { type: 'application/json' });
  }

  /** The stored base of this id and all its changes. */
  private async partsOf(base: string): Promise<unknown[]> {
    if (!this.db) return [];
    return runTransaction<unknown[]>(this.db, AUTOSAVE_PARTS_STORE, 'readonly', (tx) =>
      tx.objectStore(AUTOSAVE_PARTS_STORE).getAll(IDBKeyRange.bound(base, base + '/\uffff')),
    ).catch(() => []);
  }

  // -------------------------------------------------------------------------------------------------
  // Recovery
  // -------------------------------------------------------------------------------------------------

  /** The saves of one project, or of all, newest first; [] on failure. */
  async checkForRecovery(projectId?: string): Promise<AutoSaveRecoveryEntry[]> {
    try {
      await this.ensureOpen();
      if (!this.db) throw new Error('Database not initialized');
      // Callers that ask while the store is being read (the start's check, the project list) share the reading.
      this.readingAll ??= this.readStored().finally(() => (this.readingAll = null));
      const all = await this.readingAll;
      const saves = (projectId === undefined ? all : all.filter((r) => r.projectId === projectId))
        .sort((a, b) => b.timestamp - a.timestamp)
        .map<AutoSaveRecoveryEntry>((r) => ({
          id: r.id,
          projectId: r.projectId,
          projectName: r.projectName,
          timestamp: r.timestamp,
          slot: r.slot,
          isRecovery: true,
        }));
      if (saves.length > 0) this.emit('recoveryAvailable', { saves });
      return saves;
    } catch (error) {
      console.error('[AutoSave] Failed to check for recovery:', error);
      return [];
    }
  }

  async getMostRecentSave(projectId?: string): Promise<AutoSaveRecoveryEntry | null> {
    const saves = await this.checkForRecovery(projectId);
    return saves[0] ?? null;
  }

  /** The saved project of one record, or null. */
  async recover(id: string): Promise<FullProject | null> {
    try {
      await this.ensureOpen();
      if (!this.db) throw new Error('Database not initialized');
      const record = await this.request<AutoSaveRecord | undefined>('readonly', 'Failed to get record: ', (store) => store.get(id));
      if (!record) {
        console.warn('[AutoSave] No save found with id: ' + id);
        return null;
      }
      const project = await readSave(record, this.chainLoader);
      if (!project.ok) throw new Error(`The save ${id} does not read as a project: ${project.problem}`);
      this.emit('restored', { project: project.project, timestamp: record.timestamp });
      return project.project;
    } catch (error) {
      console.error('[AutoSave] Recovery failed:', error);
      this.emit('error', { error, message: 'Failed to recover project' });
      return null;
    }
  }

  async clearProjectSaves(projectId: string): Promise<void> {
    if (!this.db) return;
    const ids = await this.request<IDBValidKey[]>('readonly', 'Failed to get saves: ', (store) =>
      store.index('projectId').getAllKeys(projectId),
    );
    if (this.chain?.projectId === projectId) this.chain = null;
    for (const id of ids) this.slotBases.delete(String(id));
    await runTransaction<void>(this.db, [AUTOSAVE_STORE, AUTOSAVE_PARTS_STORE], 'readwrite', (tx) => {
      for (const id of ids) tx.objectStore(AUTOSAVE_STORE).delete(id);
      const parts = tx.objectStore(AUTOSAVE_PARTS_STORE);
      const keys = parts.index('projectId').getAllKeys(projectId);
      keys.onsuccess = () => {
        for (const key of keys.result) parts.delete(key);
      };
    }).catch((error: unknown) => {
      throw new Error('Failed to delete: ' + browserMessage(error as Error | null));
    });
  }

  async clearAllSaves(): Promise<void> {
    if (!this.db) return;
    this.chain = null;
    this.slotBases.clear();
    await runTransaction<void>(this.db, [AUTOSAVE_STORE, AUTOSAVE_PARTS_STORE], 'readwrite', (tx) => {
      tx.objectStore(AUTOSAVE_STORE).clear();
      tx.objectStore(AUTOSAVE_PARTS_STORE).clear();
    }).catch((error: unknown) => {
      throw new Error('Failed to clear: ' + browserMessage(error as Error | null));
    });
  }

  // -------------------------------------------------------------------------------------------------
  // Change hash, configuration, events
  // -------------------------------------------------------------------------------------------------

  /** A 32-bit string hash of the project's id, modification time and track, clip and media counts. */
  computeHash(project: HashableProject): string {
    const tracks = project.timeline?.tracks ?? [];
    const text = JSON.stringify({
      id: project.id,
      modifiedAt: project.modifiedAt,
      trackCount: tracks.length,
      clipCount: tracks.reduce((sum, track) => sum + (track.clips?.length ?? 0), 0),
      mediaCount: project.mediaLibrary?.items?.length ?? 0,
    });
    let h = 0;
    for (let i = 0; i < text.length; i++) h = (h * 31 + text.charCodeAt(i)) | 0;
    return h.toString(36);
  }

  /**
   * Merges into the configuration. While running, switching off stops the timers; switching on starts
   * them again and saves the changes made while off; a new `interval` takes effect at once.
   */
  updateConfig(config: Partial<AutoSaveConfig>): void {
    const before = this.config;
    this.config = { ...before, ...config };
    if (!this.running || (before.enabled === this.config.enabled && before.interval === this.config.interval)) return;
    this.clearTimers();
    if (!this.config.enabled) return;
    this.startInterval();
    if (this.isDirty) this.scheduleSave();
  }

  getConfig(): AutoSaveConfig {
    return { ...this.config };
  }

  on<E extends AutoSaveEventName>(event: E, callback: AutoSaveListener<E>): void {
    let set = this.listeners.get(event);
    if (!set) {
      set = new Set();
      this.listeners.set(event, set);
    }
    set.add(callback as AutoSaveListener<AutoSaveEventName>);
  }

  off<E extends AutoSaveEventName>(event: E, callback: AutoSaveListener<E>): void {
    this.listeners.get(event)?.delete(callback as AutoSaveListener<AutoSaveEventName>);
  }

  destroy(): void {
    this.stop();
    this.db?.close();
    this.db = null;
    this.listeners.clear();
  }

  private emit<E extends AutoSaveEventName>(event: E, payload: AutoSaveEventMap[E]): void {
    for (const callback of this.listeners.get(event) ?? []) {
      try {
        (callback as AutoSaveListener<E>)(payload);
      } catch (error) {
        console.error('[AutoSave] Event callback error:', error);
      }
    }
  }
}

type SavedProjectReading = { ok: true; project: FullProject } | { ok: false; problem: string };
type SaveCheck = { ok: true } | { ok: false; problem: string };
type ChainTexts = { ok: true; base: string; changes: string[] } | { ok: false; problem: string };
/** Finds the base and the changes an incremental save names. */
type ChainLoader = (pointer: AutoSavePointerRecord) => Promise<ChainTexts>;

/** The id of change `seq` of a base. */
function changeId(base: string, seq: number): string {
  return `${base}/${String(seq).padStart(6, '0')}`;
}

/** A base and its first `changes` changes, in one read-only transaction. */
function readBaseAndChanges(db: IDBDatabase, base: string, changes: number): Promise<[unknown, unknown[]]> {
  return new Promise((resolve, reject) => {
    const tx = db.transaction(AUTOSAVE_PARTS_STORE, 'readonly');
    const store = tx.objectStore(AUTOSAVE_PARTS_STORE);
    const baseRequest = store.get(base);
    const changeRequest = changes > 0 ? store.getAll(IDBKeyRange.bound(changeId(base, 1), changeId(base, changes))) : null;
    tx.oncomplete = () => resolve([baseRequest.result, changeRequest ? (changeRequest.result as unknown[]) : []]);
    tx.onerror = () => reject(tx.error ?? baseRequest.error ?? changeRequest?.error ?? new Error('the parts could not be read'));
    tx.onabort = () => reject(tx.error ?? new Error('the reading of the parts was aborted'));
  });
}

/** Why a stored part is not part `seq` of the base `base` of the project, 'missing' when there is none, or null. */
function partProblem(part: unknown, projectId: string, base: string, seq: number): string | null {
  if (part === undefined) return 'missing';
  if (!isRecord(part)) return 'not a record';
  if (typeof part.data !== 'string') return 'its text is not text';
  if (part.projectId !== projectId) return 'it is of another project';
  if (part.base !== base || part.seq !== seq) return 'it is not the part named';
  // Looked at before anything parses it.
  if (part.data.length > MAX_PROJECT_TEXT) return `it is ${groupDigits(part.data.length)} characters; at most ${groupDigits(MAX_PROJECT_TEXT)} are read`;
  return null;
}

/** Why a stored record is not a save by its fields (its project's text aside), or null. */
function saveFieldsProblem(record: unknown): string | null {
  if (!isRecord(record)) return 'not a record';
  const finite = (value: unknown) => typeof value === 'number' && Number.isFinite(value);
  const incremental = record.data === undefined && record.base !== undefined;
  for (const field of ['id', 'projectId', 'projectName', incremental ? 'base' : 'data'] as const) {
    if (typeof record[field] !== 'string') return `${field} is not text`;
  }
  if (incremental && !(Number.isInteger(record.changes) && (record.changes as number) >= 0 && (record.changes as number) <= FOLD_AFTER_CHANGES * 20)) return 'changes is not a count of changes';
  if (!finite(record.timestamp)) return 'timestamp is not a number';
  if ((record.timestamp as number) > Date.now() + FUTURE_TOLERANCE_MS) return 'it is dated in the future';
  if (!finite(record.slot)) return 'slot is not a number';
  for (const field of ['id', 'projectId', 'projectName'] as const) {
    const length = (record[field] as string).length;
    if (length > SAVED_TEXT_LIMITS.name) return `${field} is ${groupDigits(length)} characters; at most ${groupDigits(SAVED_TEXT_LIMITS.name)} are allowed`;
  }
  if (incremental) return null;
  const data = record.data as string;
  // Looked at before anything parses it: a text this long is no save of the editor's.
  if (data.length > MAX_PROJECT_TEXT) return `its project is ${groupDigits(data.length)} characters; at most ${groupDigits(MAX_PROJECT_TEXT)} are read`;
  return null;
}

/**
 * Whether a stored record can be offered as a save, or why not (its fields, or its project, are not
 * what a save holds). Any record may be found in the store: one written by an older version, or one
 * whose project could not be read back. A large project is checked in a worker.
 */
async function checkSave(record: unknown, loadChain: ChainLoader): Promise<SaveCheck> {
  const problem = saveFieldsProblem(record);
  if (problem) return { ok: false, problem };
  const texts = await textsOf(record as unknown as AutoSaveRecord | AutoSavePointerRecord, loadChain);
  if (!texts.ok) return texts;
  const { base: data, changes } = texts;
  const { projectId } = record as unknown as AutoSaveRecord;
  let checked: { errors: string[]; projectId: string | null };
  if (changes.reduce((sum, text) => sum + text.length, data.length) > MAIN_THREAD_SAVE_CHARS) {
    checked = await checkSavedProjectOffThread(data, changes).catch((error: unknown) => ({ errors: [error instanceof Error ? error.message : String(error)], projectId: null }));
  } else {
    const reading = changes.length > 0 ? readSavedChain(data, changes) : readSavedProjectText(data);
    checked = { errors: reading.validation.errors, projectId: reading.project?.id ?? null };
  }
  if (checked.errors.length > 0) return { ok: false, problem: checked.errors.join('; ') };
  if (checked.projectId !== projectId) return { ok: false, problem: 'the project id does not match the record' };
  return { ok: true };
}

/** The project of a stored record, or why it cannot be read (see `checkSave`). */
async function readSave(record: unknown, loadChain: ChainLoader): Promise<SavedProjectReading> {
  const problem = saveFieldsProblem(record);
  if (problem) return { ok: false, problem };
  const texts = await textsOf(record as unknown as AutoSaveRecord | AutoSavePointerRecord, loadChain);
  if (!texts.ok) return texts;
  const { base: data, changes } = texts;
  const { projectId } = record as unknown as AutoSaveRecord;
  const large = changes.reduce((sum, text) => sum + text.length, data.length) > MAIN_THREAD_SAVE_CHARS;
  const reading = large ? await readSavedProjectOffThread(data, changes) : changes.length > 0 ? readSavedChain(data, changes) : readSavedProjectText(data);
  if (!reading.project) return { ok: false, problem: reading.validation.errors.join('; ') };
  if (reading.project.id !== projectId) return { ok: false, problem: 'the project id does not match the record' };
  return { ok: true, project: reading.project };
}

/** The project texts of a save: a whole record's own, or the base and changes an incremental one names. */
async function textsOf(record: AutoSaveRecord | AutoSavePointerRecord, loadChain: ChainLoader): Promise<ChainTexts> {
  return 'data' in record && typeof record.data === 'string' ? { ok: true, base: record.data, changes: [] } : loadChain(record as AutoSavePointerRecord);
}

function summaryOf(record: AutoSaveRecord | AutoSavePointerRecord): SaveSummary {
  const summary: SaveSummary = { id: record.id, projectId: record.projectId, projectName: record.projectName, timestamp: record.timestamp, slot: record.slot };
  if ('base' in record && typeof record.base === 'string') summary.base = record.base;
  return summary;
}

function readableKey(record: { id?: unknown; timestamp?: unknown }): string {
  return `${String(record.id)}@${String(record.timestamp)}`;
}

/** A short, safe description of a stored record for the log. */
function describeRecord(record: unknown): string {
  return isRecord(record) && typeof record.id === 'string' ? `id ${record.id}` : typeof record;
}

/** The page's one autosave service. */
export const autoSaveService = new AutoSave();

export async function initializeAutoSaveService(): Promise<void> {
  await autoSaveService.initialize();
}

export async function checkAutoSaveRecovery(projectId?: string): Promise<AutoSaveRecoveryEntry[]> {
  return autoSaveService.checkForRecovery(projectId);
}

// ---------------------------------------------------------------------------------------------------
// Putting media back into a restored project
// ---------------------------------------------------------------------------------------------------

const THUMBNAIL_TIMEOUT_MS = 5000;
const THUMBNAIL_MAX_WIDTH = 320;

/** Makes the filmstrip of a video file; an empty list when it cannot. */
export type FilmstripMaker = (blob: Blob) => Promise<FilmstripThumbnail[]>;

/**
 * A restored media item with its blob put back: the stored blob, else the item's own when it is
 * real file data; without either, a missing-media placeholder. Object addresses (thumbnail, filmstrip) do not survive a page load: a video's
 * filmstrip is made again from its file with `makeFilmstrip`, and its first still becomes the
 * thumbnail; without a filmstrip the thumbnail alone is made again.
 */
export async function restoreRecoveredMediaItem(
  item: MediaItem,
  storedBlob?: Blob | null,
  makeFilmstrip?: FilmstripMaker,
): Promise<MediaItem> {
  const blob = isRealBlob(storedBlob) ? storedBlob : isRealBlob(item.blob) ? item.blob : null;
  // Without its data (a file referenced where it lay and moved, renamed or changed since) the item is
  // missing media, offered for relinking, not a picture that plays black.
  if (!blob) return item.isPending || item.isPlaceholder ? item : { ...item, isPlaceholder: true };
  const restored: MediaItem = { ...item, blob };
  const strip = item.filmstripThumbnails ?? [];
  if (strip.length === 0 || strip.some((still) => isObjectAddress(still.url))) {
    delete restored.filmstripThumbnails;
    const made = item.type === 'video' && makeFilmstrip ? await makeFilmstrip(blob).catch(() => []) : [];
    if (made.length > 0) {
      restored.filmstripThumbnails = made;
      restored.thumbnailUrl = made[0]!.url;
      return restored;
    }
  }
  if (!restored.thumbnailUrl || isObjectAddress(restored.thumbnailUrl)) {
    restored.thumbnailUrl = await createRecoveryThumbnail(blob, item.type);
  }
  return restored;
}

const isObjectAddress = (url: string) => url.startsWith('blob:');

/** An object address of a thumbnail for the blob, or null (audio, or the video could not be read). */
export async function createRecoveryThumbnail(blob: Blob, mediaType: MediaType): Promise<string | null> {
  if (mediaType === 'audio') return null;
  if (mediaType === 'image') return URL.createObjectURL(blob);
  const [still] = await grabVideoStills(blob, {
    at: [0.1],
    width: THUMBNAIL_MAX_WIDTH,
    capToVideo: true,
    encoding: 'object-url',
    quality: 0.7,
    stepTimeoutMs: THUMBNAIL_TIMEOUT_MS,
    totalTimeoutMs: THUMBNAIL_TIMEOUT_MS,
  });
  return still?.url ?? null;
}
