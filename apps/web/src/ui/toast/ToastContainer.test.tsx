import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { MotionGlobalConfig } from 'framer-motion';
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { ToastContainer } from './ToastContainer';
import { toast, useNotificationStore } from './notification-store';
import { applyThemeMarkers } from '../theme';

// happy-dom cannot run native animations; motion jumps to the end state instead.
MotionGlobalConfig.skipAnimations = true;

describe('ToastContainer', () => {
  beforeEach(() => {
    vi.useFakeTimers();
    useNotificationStore.getState().clearAll();
  });
  afterEach(() => {
    cleanup();
    vi.useRealTimers();
  });

  it('shows title and message in a labelled region, and closes on Dismiss', () => {
    render(<ToastContainer />);
    act(() => {
      toast.success('Project saved');
      toast.error('Export failed', 'Disk full');
    });
    const region = screen.getByRole('region', { name: 'Notifications' });
    const items = region.querySelectorAll('[role="status"]');
    expect([...items].map((i) => i.textContent)).toEqual(['Project saved', 'Export failedDisk full']);
    // A toast without a message shows no second line.
    expect(items[0]!.querySelectorAll('p')).toHaveLength(1);
    act(() => fireEvent.click(screen.getAllByRole('button', { name: 'Dismiss notification' })[0]!));
    expect(useNotificationStore.getState().notifications.map((n) => n.title)).toEqual(['Export failed']);
  });

  it('recolours a counting-down toast when the theme switches', () => {
    applyThemeMarkers('light');
    render(<ToastContainer />);
    act(() => void toast.info('Heads up'));
    const item = () => screen.getByRole('status') as HTMLElement;
    expect(item().style.background).toMatch(/#ffffff|rgb\(255, 255, 255\)/);
    act(() => {
      applyThemeMarkers('dark');
      vi.advanceTimersByTime(50);
    });
    expect(item().style.background).toMatch(/#18181bf2|rgba\(24, 24, 27/);
  });
});
