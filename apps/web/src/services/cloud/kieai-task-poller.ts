// Pending AI generation tasks and the poller that follows them. Tasks are added by the AI tools;
// until one is pending the poller does nothing but tick.
import { create } from 'zustand';

export type KieAITaskStatus = 'pending' | 'completed' | 'failed';

export interface KieAITask {
  id: string;
  projectId: string;
  placeholderMediaId: string;
  status: KieAITaskStatus;
  error?: string;
}

/** Reports whether the task has finished and, once it has, the address of its result. */
export type KieAITaskChecker = (task: KieAITask) => Promise<{ done: boolean; url?: string }>;

interface KieAITaskStore {
  tasks: KieAITask[];
  checker: KieAITaskChecker | null;
  addTask: (task: KieAITask) => void;
  updateTask: (id: string, changes: Partial<KieAITask>) => void;
  setChecker: (checker: KieAITaskChecker | null) => void;
}

export const useKieAITaskStore = create<KieAITaskStore>((set) => ({
  tasks: [],
  checker: null,
  addTask: (task) => set((state) => ({ tasks: [...state.tasks, task] })),
  updateTask: (id, changes) =>
    set((state) => ({ tasks: state.tasks.map((task) => (task.id === id ? { ...task, ...changes } : task)) })),
  setChecker: (checker) => set({ checker }),
}));

export const KIEAI_POLL_INTERVAL_MS = 5000;

/** One polling round over the pending tasks of the given project. Never throws. */
export async function pollKieAITasks(projectId: string | undefined): Promise<void> {
  const { tasks, checker, updateTask } = useKieAITaskStore.getState();
  if (!checker || !projectId) return;
  for (const task of tasks) {
    if (task.projectId !== projectId || task.status !== 'pending') continue;
    try {
      const answer = await checker(task);
      if (answer.done) updateTask(task.id, { status: 'completed' });
    } catch (error) {
      console.error('[KieAIPoller] Task check failed:', error);
      updateTask(task.id, { status: 'failed', error: error instanceof Error ? error.message : String(error) });
    }
  }
}
