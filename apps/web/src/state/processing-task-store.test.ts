import { beforeEach, describe, expect, it, vi } from 'vitest';
import { useProcessingTaskStore } from './processing-task-store';

const store = () => useProcessingTaskStore.getState();

beforeEach(() => useProcessingTaskStore.setState({ tasks: new Map(), isProcessing: false, currentTaskId: null }));

describe('processing tasks', () => {
  it('adds queued tasks with counted, timed ids; the first stays current', () => {
    vi.spyOn(Date, 'now').mockReturnValue(1234);
    const a = store().addTask('clip-1', 'background-removal');
    const b = store().addTask('clip-2', 'effects');
    vi.restoreAllMocks();
    const [n1, n2] = [a, b].map((id) => Number(/^task-(\d+)-1234$/.exec(id)?.[1]));
    expect(n2).toBe(n1! + 1);
    expect(store().tasks.get(a)).toEqual({ id: a, clipId: 'clip-1', type: 'background-removal', progress: 0, status: 'queued', message: 'Waiting to start...' });
    expect(store()).toMatchObject({ isProcessing: true, currentTaskId: a });
    expect(store().getTasksForClip('clip-2').map((t) => t.id)).toEqual([b]);
  });

  it('clamps progress to 0..100, keeps the first start time and ignores unknown ids', () => {
    const id = store().addTask('c', 'effects');
    const before = store().tasks;
    store().updateTaskProgress('nope', 50);
    expect(store().tasks).toBe(before);
    store().updateTaskProgress(id, 150, 'Loading model');
    expect(store().tasks).not.toBe(before);
    const first = store().tasks.get(id)!;
    expect(first).toMatchObject({ progress: 100, status: 'processing', message: 'Loading model' });
    expect(first.startedAt).toBeTypeOf('number');
    vi.spyOn(Date, 'now').mockReturnValue(first.startedAt! + 5000);
    store().updateTaskProgress(id, -5);
    vi.restoreAllMocks();
    expect(store().tasks.get(id)).toMatchObject({ progress: 0, message: 'Loading model', startedAt: first.startedAt });
  });

  it('moves the current task on as tasks finish, failed ones with their error', () => {
    const a = store().addTask('c', 'effects');
    const b = store().addTask('c', 'auto-reframe');
    const c = store().addTask('c', 'color-grading');
    store().updateTaskProgress(b, 10);
    store().completeTask(a);
    expect(store().tasks.get(a)).toMatchObject({ progress: 100, status: 'completed', message: 'Complete' });
    expect(store()).toMatchObject({ isProcessing: true, currentTaskId: c });
    store().failTask(c, 'No model');
    expect(store().tasks.get(c)).toMatchObject({ status: 'failed', message: 'Failed', error: 'No model' });
    expect(store().tasks.get(c)!.completedAt).toBeTypeOf('number');
    // one still processing, none queued: processing goes on without a current task
    expect(store()).toMatchObject({ isProcessing: true, currentTaskId: null });
    store().completeTask(b);
    expect(store()).toMatchObject({ isProcessing: false, currentTaskId: null });
    expect(store().hasActiveProcessing()).toBe(false);
  });

  it('removes tasks: a removed current task hands over to the next queued one', () => {
    const a = store().addTask('c', 'effects');
    const b = store().addTask('c', 'effects');
    store().removeTask(a);
    expect(store()).toMatchObject({ isProcessing: true, currentTaskId: b });
    store().removeTask(b);
    expect(store()).toMatchObject({ isProcessing: false, currentTaskId: null, tasks: new Map() });
  });

  it('gives the overall progress over the active tasks', () => {
    expect(store().getOverallProgress()).toEqual({ total: 0, completed: 0, progress: 100 });
    const a = store().addTask('c', 'effects');
    const b = store().addTask('c', 'effects');
    const done = store().addTask('c', 'effects');
    const failed = store().addTask('c', 'effects');
    store().updateTaskProgress(a, 30);
    store().updateTaskProgress(b, 61);
    store().completeTask(done);
    store().failTask(failed, 'x');
    expect(store().getOverallProgress()).toEqual({ total: 2, completed: 1, progress: 46 });
    store().clearCompleted();
    expect([...store().tasks.keys()]).toEqual([a, b]);
    expect(store().isProcessing).toBe(true);
  });
});
