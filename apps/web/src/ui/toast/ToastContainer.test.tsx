// @vitest-environment happy-dom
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

  it('recolours a counting-down toast when the theme switches', async () => {
    applyThemeMarkers('light');
    render(<ToastContainer />);
    act(() => void toast.info('Heads up'));
    const item = () => screen.getByRole('status') as HTMLElement;
    expect(item().style.background).toMatch(/#ffffff|rgb\(255, 255, 255\)/);
    await act(async () => applyThemeMarkers('dark'));
    expect(item().style.background).toMatch(/#18181bf2|rgba\(24, 24, 27/);
  });

  it('counts down with a CSS animation of its time and no timer but its dismissal, and goes when it ends', () => {
    render(<ToastContainer />);
    act(() => void useNotificationStore.getState().addNotification({ type: 'info', title: 'Heads up', duration: 3000 }));
    expect(screen.getByTestId('toast-countdown').style.animation).toBe('vexmoor-toast-countdown 3000ms linear forwards');
    expect(vi.getTimerCount()).toBe(1);
    act(() => vi.advanceTimersByTime(2999));
    expect(useNotificationStore.getState().notifications).toHaveLength(1);
    act(() => vi.advanceTimersByTime(1));
    expect(useNotificationStore.getState().notifications).toHaveLength(0);
  });
});
