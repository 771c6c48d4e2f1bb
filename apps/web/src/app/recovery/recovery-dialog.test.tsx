// @vitest-environment happy-dom
import { afterEach, describe, expect, it, vi } from 'vitest';
import { cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { RecoveryDialog } from './RecoveryDialog';

const NOW = Date.now();
const save = (id: string, name: string, ageSeconds: number) => ({
  id,
  projectId: `p-${id}`,
  projectName: name,
  timestamp: NOW - ageSeconds * 1000,
  slot: 0,
  isRecovery: true as const,
});

describe('recovery dialog', () => {
  afterEach(cleanup);

  it('recovers the newest save, frees it again when recovery answers false, and lists older saves', async () => {
    const onRecover = vi.fn().mockResolvedValue(false);
    render(<RecoveryDialog saves={[save('a', 'Newest', 30), save('b', 'Older', 7200)]} onRecover={onRecover} onDismiss={() => {}} />);
    expect(screen.getByText(/Last saved just now/)).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Recover Project' }));
    expect(onRecover).toHaveBeenCalledWith('a');
    expect(screen.getByRole('button', { name: 'Recovering...' })).toBeTruthy();
    await waitFor(() => expect(screen.getByRole('button', { name: 'Recover Project' })).toBeTruthy());
    fireEvent.click(screen.getByText('1 older save available'));
    fireEvent.click(screen.getByRole('button', { name: /Older/ }));
    expect(onRecover).toHaveBeenLastCalledWith('b');
  });

  it('clears all saves, then dismisses; Start Fresh only dismisses', async () => {
    const order: string[] = [];
    const onDismiss = vi.fn(() => order.push('dismiss'));
    const onClearAll = vi.fn(async () => {
      order.push('clear');
    });
    render(<RecoveryDialog saves={[save('a', 'A', 10), save('b', 'B', 100), save('c', 'C', 200)]} onRecover={() => {}} onDismiss={onDismiss} onClearAll={onClearAll} />);
    expect(screen.getByText('2 older saves available')).toBeTruthy();
    fireEvent.click(screen.getByTitle('Clear all saved projects'));
    await waitFor(() => expect(order).toEqual(['clear', 'dismiss']));
    fireEvent.click(screen.getByRole('button', { name: 'Start Fresh' }));
    expect(onDismiss).toHaveBeenCalledTimes(2);
    expect(onClearAll).toHaveBeenCalledTimes(1);
  });
});
