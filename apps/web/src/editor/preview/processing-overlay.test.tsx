// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { act, cleanup, render, screen } from '@testing-library/react';
import { useProcessingTaskStore } from '@/state/processing-task-store';
import { ProcessingOverlay } from './ProcessingOverlay';

const store = () => useProcessingTaskStore.getState();

describe('processing overlay', () => {
  beforeEach(() => useProcessingTaskStore.setState({ tasks: new Map(), isProcessing: false, currentTaskId: null }));
  afterEach(cleanup);

  it('counts the active tasks, lists them with progress and message, and goes once they finish', () => {
    render(<ProcessingOverlay />);
    expect(screen.queryByTestId('processing-overlay')).toBeNull();
    let a = '';
    let b = '';
    act(() => {
      a = store().addTask('c', 'background-removal');
    });
    expect(screen.getByText('Processing Effects')).toBeTruthy();
    expect(screen.getByTestId('processing-count').textContent).toBe('1 task in progress');
    act(() => {
      b = store().addTask('c', 'auto-reframe');
      store().updateTaskProgress(a, 40, 'Loading model');
    });
    expect(screen.getByTestId('processing-count').textContent).toBe('2 tasks in progress');
    expect(screen.getByTestId('processing-progress').textContent).toBe('20%');
    const rows = screen.getAllByTestId('processing-task').map((r) => r.textContent);
    expect(rows).toEqual(['Background Removal40%Loading model', 'Auto Reframequeued']);
    expect(screen.getByText('Please wait while effects are being applied...')).toBeTruthy();
    act(() => store().completeTask(a));
    expect(screen.getAllByTestId('processing-task')).toHaveLength(1);
    act(() => store().failTask(b, 'No model'));
    // finished tasks stay in the store but no longer keep the cover up
    expect(store().tasks.size).toBe(2);
    expect(screen.queryByTestId('processing-overlay')).toBeNull();
  });
});
