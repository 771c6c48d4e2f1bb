// @vitest-environment happy-dom
import { afterEach, describe, expect, it, vi } from 'vitest';
import { cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';

const services = vi.hoisted(() => ({ listAutoSaves: vi.fn(), recoverProject: vi.fn() }));
vi.mock('@/state/app-services', () => services);

import { RecentProjectsView } from './RecentProjectsView';

const entry = (id: string, projectId: string, name: string, timestamp: number) => ({ id, projectId, projectName: name, timestamp, slot: 0, isRecovery: true });

describe('recent projects view', () => {
  afterEach(cleanup);

  it('opens a project, stays on the list when recovery answers no, and removes cards from the list only', async () => {
    const now = Date.now();
    services.listAutoSaves.mockResolvedValue([entry('s2', 'p1', 'Trip', now), entry('s1', 'p1', 'Trip old', now - 5000), entry('s3', 'p2', 'Party', now - 1000)]);
    services.recoverProject.mockResolvedValueOnce(false).mockResolvedValueOnce(true);
    const onSelected = vi.fn();
    render(<RecentProjectsView onProjectSelected={onSelected} />);
    await screen.findByText('Recent Projects (2)');
    fireEvent.click(screen.getByRole('button', { name: /Trip/ }));
    await waitFor(() => expect(services.recoverProject).toHaveBeenCalledWith('s2'));
    await waitFor(() => expect((screen.getByRole('button', { name: /Trip/ }) as HTMLButtonElement).disabled).toBe(false));
    expect(onSelected).not.toHaveBeenCalled();
    fireEvent.click(screen.getByRole('button', { name: /Trip/ }));
    await waitFor(() => expect(onSelected).toHaveBeenCalledTimes(1));
    fireEvent.click(screen.getAllByRole('button', { name: 'Remove from recent' })[1]!);
    expect(screen.queryByText('Party')).toBeNull();
    expect(screen.getByText('Recent Projects (1)')).toBeTruthy();
  });

  it('shows the empty state', async () => {
    services.listAutoSaves.mockResolvedValue([]);
    render(<RecentProjectsView onProjectSelected={() => {}} />);
    await screen.findByText('No Recent Projects');
  });
});
