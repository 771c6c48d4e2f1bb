/**
 * Clip operations that take a while before their result can be previewed (setting up background
 * removal, for one), recorded as tasks with a progress and a status. The preview stage covers its
 * picture with a progress panel while any task is queued or running. Page-wide, not persisted.
 */
import { create } from 'zustand';

export type ProcessingTaskType = 'background-removal' | 'auto-reframe' | 'color-grading' | 'effects';
export type ProcessingTaskStatus = 'queued' | 'processing' | 'completed' | 'failed';

export interface ProcessingTask {
  id: string;
  clipId: string;
  type: ProcessingTaskType;
  /** 0 to 100. */
  progress: number;
  status: ProcessingTaskStatus;
  message: string;
  /** Epoch ms of the first progress report. */
  startedAt?: number;
  /** Epoch ms of completion or failure. */
  completedAt?: number;
  error?: string;
}

export const PROCESSING_TASK_LABELS: Readonly<Record<ProcessingTaskType, string>> = {
  'background-removal': 'Background Removal',
  'auto-reframe': 'Auto Reframe',
  'color-grading': 'Color Grading',
  effects: 'Video Effects',
};

export interface OverallProgress {
  total: number;
  completed: number;
  progress: number;
}

export interface ProcessingTaskStore {
  /** By id, in insertion order; a new map on every change. */
  tasks: Map<string, ProcessingTask>;
  isProcessing: boolean;
  currentTaskId: string | null;
  addTask(clipId: string, type: ProcessingTaskType): string;
  updateTaskProgress(id: string, progress: number, message?: string): void;
  completeTask(id: string): void;
  failTask(id: string, error: string): void;
  removeTask(id: string): void;
  getTasksForClip(clipId: string): ProcessingTask[];
  hasActiveProcessing(): boolean;
  getOverallProgress(): OverallProgress;
  clearCompleted(): void;
}

export const isActiveTask = (t: ProcessingTask) => t.status === 'queued' || t.status === 'processing';

const activeTasks = (tasks: Map<string, ProcessingTask>) => [...tasks.values()].filter(isActiveTask);
const firstQueuedId = (tasks: Map<string, ProcessingTask>) => [...tasks.values()].find((t) => t.status === 'queued')?.id ?? null;

/** After a task has finished: still processing while any task is active; the next queued one is current. */
function afterFinish(tasks: Map<string, ProcessingTask>) {
  const isProcessing = activeTasks(tasks).length > 0;
  return { tasks, isProcessing, currentTaskId: isProcessing ? firstQueuedId(tasks) : null };
}

// Never reset while the page lives, so ids stay unique across removals.
let taskCounter = 0;

export const useProcessingTaskStore = create<ProcessingTaskStore>()((set, get) => {
  /** Replaces a known task with the changed copy in a new map; nothing for an unknown id. */
  const change = (id: string, edit: (t: ProcessingTask) => ProcessingTask): Map<string, ProcessingTask> | null => {
    const task = get().tasks.get(id);
    if (!task) return null;
    const tasks = new Map(get().tasks);
    tasks.set(id, edit(task));
    return tasks;
  };

  return {
    tasks: new Map(),
    isProcessing: false,
    currentTaskId: null,

    addTask(clipId, type) {
      const id = `task-${++taskCounter}-${Date.now()}`;
      const tasks = new Map(get().tasks);
      tasks.set(id, { id, clipId, type, progress: 0, status: 'queued', message: 'Waiting to start...' });
      set({ tasks, isProcessing: true, currentTaskId: get().currentTaskId ?? id });
      return id;
    },

    updateTaskProgress(id, progress, message) {
      const tasks = change(id, (t) => ({
        ...t,
        progress: Math.min(100, Math.max(0, progress)),
        status: 'processing',
        message: message ?? t.message,
        startedAt: t.startedAt ?? Date.now(),
      }));
      if (tasks) set({ tasks });
    },

    completeTask(id) {
      const tasks = change(id, (t) => ({ ...t, progress: 100, status: 'completed', message: 'Complete', completedAt: Date.now() }));
      if (tasks) set(afterFinish(tasks));
    },

    failTask(id, error) {
      const tasks = change(id, (t) => ({ ...t, status: 'failed', message: 'Failed', error, completedAt: Date.now() }));
      if (tasks) set(afterFinish(tasks));
    },

    removeTask(id) {
      if (!get().tasks.has(id)) return;
      const tasks = new Map(get().tasks);
      tasks.delete(id);
      const isProcessing = activeTasks(tasks).length > 0;
      // The removed task cannot stay current: the next queued one takes its place.
      const current = get().currentTaskId;
      const currentTaskId = !isProcessing ? null : current === id ? firstQueuedId(tasks) : current;
      set({ tasks, isProcessing, currentTaskId });
    },

    getTasksForClip: (clipId) => [...get().tasks.values()].filter((t) => t.clipId === clipId),

    hasActiveProcessing: () => activeTasks(get().tasks).length > 0,

    getOverallProgress() {
      const active = activeTasks(get().tasks);
      if (active.length === 0) return { total: 0, completed: 0, progress: 100 };
      const completed = [...get().tasks.values()].filter((t) => t.status === 'completed').length;
      const mean = active.reduce((sum, t) => sum + t.progress, 0) / active.length;
      return { total: active.length, completed, progress: Math.round(mean) };
    },

    clearCompleted() {
      const tasks = new Map([...get().tasks].filter(([, t]) => t.status !== 'completed' && t.status !== 'failed'));
      set({ tasks });
    },
  };
});
