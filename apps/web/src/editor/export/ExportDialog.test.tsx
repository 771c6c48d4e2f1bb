// @vitest-environment happy-dom
import { afterEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { MotionGlobalConfig } from 'framer-motion';
import { ExportDialog } from './ExportDialog';
import { DEVICE_PROFILE_KEY, getDeviceProfile, saveBenchmarkResult } from '@/engines/export/device-profile';

// happy-dom cannot run native animations; motion jumps to the end state instead.
MotionGlobalConfig.skipAnimations = true;

afterEach(cleanup);
afterEach(() => localStorage.removeItem(DEVICE_PROFILE_KEY));

describe('Export Video dialog', () => {
  it('offers the vertical presets for a vertical project and starts the selected one', async () => {
    const onExport = vi.fn();
    const onClose = vi.fn();
    await act(async () => {
      render(<ExportDialog isOpen onClose={onClose} onExport={onExport} duration={90} projectWidth={1080} projectHeight={1920} />);
    });
    expect(screen.getByTestId('export-orientation').textContent).toBe('Vertical (TikTok, Reels, Shorts)');
    const cards = [...screen.getByTestId('export-preset-cards').querySelectorAll('[data-preset-id]')].map((card) => card.getAttribute('data-preset-id'));
    expect(cards).toEqual(['youtube-shorts', 'tiktok', 'instagram-reels', 'instagram-story']);
    const start = screen.getByRole('button', { name: 'Start Export' });
    expect(start).toHaveProperty('disabled', true);
    expect(screen.getByTestId('export-size').textContent).toBe('1:30 · ~160.9 MB');
    fireEvent.click(screen.getByText('TikTok', { selector: 'button[data-preset-id] *' }));
    expect(start).toHaveProperty('disabled', false);
    fireEvent.click(start);
    expect(onExport).toHaveBeenCalledWith(expect.objectContaining({ width: 1080, height: 1920, frameRate: 60, bitrate: 10000 }));
    expect(onClose).toHaveBeenCalled();
  });

  it('takes the picture size of the project it is opened for on the "Custom" tab', async () => {
    const onExport = vi.fn();
    const props = { onClose: vi.fn(), onExport, duration: 10 };
    // Made with the editor's first project, opened after a vertical one replaced it.
    const { rerender } = render(<ExportDialog isOpen={false} {...props} projectWidth={1920} projectHeight={1080} />);
    await act(async () => {
      rerender(<ExportDialog isOpen {...props} projectWidth={1080} projectHeight={1920} />);
    });
    const tab = screen.getByRole('tab', { name: 'Custom' });
    fireEvent.mouseDown(tab, { button: 0 });
    expect(tab.getAttribute('aria-selected')).toBe('true');
    fireEvent.click(screen.getByRole('button', { name: 'Start Export' }));
    expect(onExport).toHaveBeenCalledWith(expect.objectContaining({ format: 'mp4', width: 1080, height: 1920 }));
  });

  it.each([
    { name: 'a fresh machine', benchmarkAgeDays: null, confidence: 'estimated', icon: 'estimated', button: true },
    { name: 'a benchmark of yesterday', benchmarkAgeDays: 1, confidence: 'measured', icon: 'measured', button: false },
    { name: 'a benchmark 8 days old', benchmarkAgeDays: 8, confidence: 'estimated', icon: 'estimated', button: true },
  ])('marks the time estimate on $name', async ({ benchmarkAgeDays, confidence, icon, button }) => {
    localStorage.removeItem(DEVICE_PROFILE_KEY);
    if (benchmarkAgeDays !== null)
      saveBenchmarkResult({ framesPerSecond: 60, codec: 'h264', resolution: { width: 1920, height: 1080 }, testedAt: Date.now() - benchmarkAgeDays * 24 * 3600 * 1000 });
    await getDeviceProfile(true);
    await act(async () => {
      render(<ExportDialog isOpen onClose={vi.fn()} onExport={vi.fn()} duration={60} projectWidth={1920} projectHeight={1080} />);
    });
    const estimate = screen.getByTestId('export-estimate');
    expect(estimate.getAttribute('data-confidence')).toBe(confidence);
    expect(estimate.textContent).toMatch(/^Est\. time: ~\d/);
    expect(estimate.querySelector('[data-icon]')?.getAttribute('data-icon')).toBe(icon);
    expect(screen.queryByRole('button', { name: 'Get accurate estimate' }) !== null).toBe(button);
  });
});
