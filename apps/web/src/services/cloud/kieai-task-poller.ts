/**
 * KieAI generation tasks that were submitted and whose results have not arrived, persisted so they
 * survive a reload, and the poller that follows those of the open project: each task is asked on a
 * whole multiple of its interval after submission (30 s for images, 120 s for videos), its result
 * downloaded from an allowed host and handed to the project as an image. A task older than three
 * days, refused by the service, or failing ten polls in a row (a record query or download that does
 * not answer within its time limit counts as a failed poll) is marked failed with its placeholder.
 * The poller's key reads are background reads: they never keep the vault from locking.
 */
import { create } from 'zustand';
import { createJSONStorage, persist } from 'zustand/middleware';
import { KIEAI_NO_ANSWER, KieAIError, downloadKieAIResult, extractKieAIResultUrl, kieaiRecordInfo, type KieAITaskRecord } from './kieai-client';

export interface KieAIPendingTask {
  taskId: string;
  projectId: string;
  mediaId: string;
  type: 'image' | 'video';
  suggestedName: string;
  createdAt: number;
  retries: number;
  failed: boolean;
}

interface KieAITaskStore {
  tasks: KieAIPendingTask[];
  addTask(task: Omit<KieAIPendingTask, 'retries' | 'failed'>): void;
  removeTask(taskId: string): void;
  incrementRetry(taskId: string): void;
  markFailed(taskId: string): void;
  retryTask(taskId: string): void;
}

export const KIEAI_TASKS_KEY = 'kieai-pending-tasks';

export const useKieAITaskStore = create<KieAITaskStore>()(
  persist(
    (set) => {
      const update = (taskId: string, change: (task: KieAIPendingTask) => Partial<KieAIPendingTask>) =>
        set((state) => ({ tasks: state.tasks.map((task) => (task.taskId === taskId ? { ...task, ...change(task) } : task)) }));
      return {
        tasks: [],
        addTask: (task) => set((state) => ({ tasks: [...state.tasks, { ...task, retries: 0, failed: false }] })),
        removeTask: (taskId) => set((state) => ({ tasks: state.tasks.filter((task) => task.taskId !== taskId) })),
        incrementRetry: (taskId) => update(taskId, (task) => ({ retries: task.retries + 1 })),
        markFailed: (taskId) => update(taskId, () => ({ failed: true })),
        retryTask: (taskId) => update(taskId, () => ({ retries: 0, failed: false })),
      };
    },
    { name: KIEAI_TASKS_KEY, storage: createJSONStorage(() => localStorage) },
  ),
);

export const KIEAI_FIRST_POLL_MS = 5000;
export const KIEAI_IMAGE_INTERVAL_MS = 30_000;
export const KIEAI_VIDEO_INTERVAL_MS = 120_000;
export const KIEAI_MAX_AGE_MS = 3 * 24 * 60 * 60 * 1000;
export const KIEAI_MAX_RETRIES = 10;

export const pollInterval = (task: Pick<KieAIPendingTask, 'type'>) => (task.type === 'video' ? KIEAI_VIDEO_INTERVAL_MS : KIEAI_IMAGE_INTERVAL_MS);

/** How long after `now` a task's first poll falls: on a whole multiple of its interval after submission. */
export function firstPollDelay(task: Pick<KieAIPendingTask, 'type' | 'createdAt'>, now: number): number {
  const age = Math.max(0, now - task.createdAt);
  if (age < KIEAI_FIRST_POLL_MS) return KIEAI_FIRST_POLL_MS - age;
  const interval = pollInterval(task);
  return Math.max(0, interval - (age % interval));
}

export interface KieAIPollerDeps {
  now(): number;
  recordInfo(taskId: string): Promise<KieAITaskRecord>;
  download(address: string): Promise<Blob>;
  /** Hands the result to the project that asked for it, which need not be open any more. */
  replacePlaceholder(mediaId: string, blob: Blob, name: string, projectId: string): Promise<void>;
  setItemState(mediaId: string, isPending: boolean, kieaiError?: string): void;
}

export const DEFAULT_POLLER_DEPS: Omit<KieAIPollerDeps, 'replacePlaceholder' | 'setItemState'> = {
  now: () => Date.now(),
  recordInfo: (taskId) => kieaiRecordInfo(taskId, { background: true }),
  download: downloadKieAIResult,
};

const describe = (error: unknown) => (error instanceof Error ? error.message : String(error));

export class KieAIPoller {
  private readonly scheduled = new Map<string, ReturnType<typeof setTimeout>>();
  private readonly running = new Set<string>();
  private disposed = false;

  constructor(private readonly deps: KieAIPollerDeps) {}

  private store() {
    return useKieAITaskStore.getState();
  }

  private fail(task: KieAIPendingTask, reason: string): void {
    this.store().markFailed(task.taskId);
    this.deps.setItemState(task.mediaId, false, reason);
  }

  /** Brings the schedule in line with the tasks of the open project. */
  sync(projectId: string | null | undefined): void {
    if (this.disposed) return;
    const active = this.store().tasks.filter((task) => task.projectId === projectId && !task.failed);
    const ids = new Set(active.map((task) => task.taskId));
    for (const [taskId, timer] of this.scheduled) {
      if (ids.has(taskId)) continue;
      clearTimeout(timer);
      this.scheduled.delete(taskId);
    }
    const now = this.deps.now();
    for (const task of active) {
      if (this.scheduled.has(task.taskId) || this.running.has(task.taskId)) continue;
      if (now - task.createdAt > KIEAI_MAX_AGE_MS) {
        this.fail(task, 'Generation expired');
        continue;
      }
      this.schedule(task.taskId, firstPollDelay(task, now));
    }
  }

  private schedule(taskId: string, delay: number): void {
    if (this.disposed) return;
    this.scheduled.set(
      taskId,
      setTimeout(() => void this.poll(taskId), delay),
    );
  }

  private async poll(taskId: string): Promise<void> {
    this.scheduled.delete(taskId);
    if (this.running.has(taskId)) return;
    const task = this.store().tasks.find((t) => t.taskId === taskId);
    if (!task || task.failed) return;
    this.running.add(taskId);
    try {
      let record: KieAITaskRecord;
      try {
        record = await this.deps.recordInfo(taskId);
      } catch (error) {
        if (error instanceof KieAIError && error.code === 401) {
          console.error('[KieAIPoller] auth error — stopping poll for', taskId);
          this.fail(task, describe(error));
          return;
        }
        this.retryLater(task, error);
        return;
      }
      if (record.state === 'success') {
        try {
          const blob = await this.deps.download(extractKieAIResultUrl(record));
          await this.deps.replacePlaceholder(task.mediaId, blob, task.suggestedName, task.projectId);
          this.store().removeTask(taskId);
        } catch (error) {
          // A download that never answered is asked for again like a record query that failed.
          if (error instanceof KieAIError && error.code === KIEAI_NO_ANSWER) {
            this.retryLater(task, error);
            return;
          }
          console.error(`[KieAIPoller] download failed for ${taskId}:`, describe(error));
          this.fail(task, describe(error));
        }
        return;
      }
      if (record.state === 'fail') {
        console.warn(`[KieAIPoller] task ${taskId} failed: ${record.failMsg ?? ''}`);
        this.fail(task, record.failMsg || 'Generation failed');
        return;
      }
      this.schedule(taskId, pollInterval(task));
    } finally {
      this.running.delete(taskId);
    }
  }

  /** Counts a failed poll: the next one follows after the interval, or the task fails after the last retry. */
  private retryLater(task: KieAIPendingTask, error: unknown): void {
    this.store().incrementRetry(task.taskId);
    const now = this.store().tasks.find((t) => t.taskId === task.taskId);
    if (!now || now.retries >= KIEAI_MAX_RETRIES) {
      console.error(`[KieAIPoller] ${task.taskId} exhausted ${KIEAI_MAX_RETRIES} retries — marking failed`);
      this.fail(task, describe(error));
    } else this.schedule(task.taskId, pollInterval(task));
  }

  dispose(): void {
    this.disposed = true;
    for (const timer of this.scheduled.values()) clearTimeout(timer);
    this.scheduled.clear();
  }
}
