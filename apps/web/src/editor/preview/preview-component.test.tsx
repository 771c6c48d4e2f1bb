// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, render, screen } from '@testing-library/react';

const lost: Array<() => void> = [];
const renderer = {
  type: 'webgpu' as const,
  onDeviceLost: (callback: () => void) => lost.push(callback),
  recreateDevice: vi.fn(async () => false),
  destroy: vi.fn(),
  resize: vi.fn(),
};
const createRenderer = vi.fn(async () => renderer);

vi.mock('@/engines/render/renderer-factory', () => ({
  getRendererFactory: () => ({ createRenderer }),
  isWebGPUSupported: () => true,
}));
vi.mock('@/bridges/render-bridge', () => ({ getRenderBridge: () => ({ setCanvas: vi.fn() }) }));

const { Preview } = await import('./Preview');
const { useUIStore } = await import('@/state/ui-store');
const { useTimelineViewStore } = await import('@/state/timeline-view-store');
const { useEngineStore } = await import('@/state/engine-store');
const { useProjectStore } = await import('@/state/project-store');

describe('stage renderer badge and export overlay', () => {
  beforeEach(() => {
    lost.length = 0;
    createRenderer.mockClear();
  });
  afterEach(cleanup);

  it('shows WEBGPU, then CANVAS2D after a device loss that cannot be recovered', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    render(<Preview />);
    expect(await screen.findByTestId('renderer-badge')).toHaveProperty('textContent', 'WEBGPU');
    expect(createRenderer).toHaveBeenCalledWith(expect.objectContaining({ width: 1920, height: 1080, preferredRenderer: 'webgpu' }));
    await act(async () => lost[0]!());
    expect(warn).toHaveBeenCalledWith('[Preview] GPU device lost, attempting recovery...');
    expect(error).toHaveBeenCalledWith('[Preview] Failed to recover GPU device');
    expect(screen.getByTestId('renderer-badge').textContent).toBe('CANVAS2D');
    expect(screen.getByTestId('renderer-badge').getAttribute('title')).toBe('Rendering with CANVAS2D');
    warn.mockRestore();
    error.mockRestore();
  });

  it('falls back to CANVAS2D when the renderer cannot be made', async () => {
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    createRenderer.mockRejectedValueOnce(new Error('no adapter'));
    render(<Preview />);
    expect((await screen.findByTestId('renderer-badge')).textContent).toBe('CANVAS2D');
    expect(error.mock.calls[0]![0]).toBe('[Preview] Failed to initialize GPU renderer:');
    error.mockRestore();
  });

  it('disables the play button while playback is locked, with the reason as its tooltip', async () => {
    render(<Preview />);
    const play = screen.getByTestId('stage-play');
    expect(play.getAttribute('title')).toBe('Play');
    act(() => useTimelineViewStore.setState({ playbackLockedReason: 'Applying effect' }));
    expect(play.hasAttribute('disabled')).toBe(true);
    expect(play.getAttribute('title')).toBe('Applying effect');
    act(() => useTimelineViewStore.setState({ playbackLockedReason: null }));
    expect(play.hasAttribute('disabled')).toBe(false);
  });

  it('counts a title-only project to the end of its title in the stage time', async () => {
    render(<Preview />);
    expect(screen.getByTestId('stage-time').textContent).toBe('00:00:00:00 / 00:00:00:00');
    const titles = useEngineStore.getState().getTitleEngine()!;
    titles.createTextClip({ trackId: 'text-track', startTime: 1, duration: 5, text: 'Only a title' });
    act(() => useProjectStore.setState((s) => ({ project: { ...s.project, modifiedAt: s.project.modifiedAt + 1 } })));
    expect(screen.getByTestId('stage-time').textContent).toBe('00:00:00:00 / 00:00:06:00');
    titles.loadTextClips([]);
  });

  it('covers the picture while exporting', async () => {
    render(<Preview />);
    act(() => useUIStore.getState().setExportState({ isExporting: true, progress: 41.6, phase: '' }));
    const overlay = await screen.findByTestId('stage-export-overlay');
    expect(overlay.textContent).toContain('Preparing...');
    expect(overlay.textContent).toContain('42%');
    act(() => useUIStore.getState().setExportState({ isExporting: false, progress: 0, phase: '' }));
    expect(screen.queryByTestId('stage-export-overlay')).toBeNull();
  });
});
