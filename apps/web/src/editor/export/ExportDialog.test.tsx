import { afterEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { MotionGlobalConfig } from 'framer-motion';
import { ExportDialog } from './ExportDialog';

// happy-dom cannot run native animations; motion jumps to the end state instead.
MotionGlobalConfig.skipAnimations = true;

afterEach(cleanup);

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
});
