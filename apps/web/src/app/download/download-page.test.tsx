// @vitest-environment happy-dom
import { afterEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { DownloadPage } from './DownloadPage';
import { INSTALLER_FILE_NAME, INSTALLER_PATH } from './installer-name';

describe('DownloadPage', () => {
  afterEach(() => {
    cleanup();
    vi.restoreAllMocks();
    vi.useRealTimers();
  });

  it('offers the installer at once, one download per 2 s', () => {
    const saved: string[] = [];
    vi.spyOn(HTMLAnchorElement.prototype, 'click').mockImplementation(function (this: HTMLAnchorElement) {
      saved.push(`${this.getAttribute('href')} as ${this.download}`);
    });
    vi.useFakeTimers();
    render(<DownloadPage />);
    expect(screen.getByText('Download ready')).toBeTruthy();
    const button = screen.getByRole('button', { name: /Download for Windows/ });
    fireEvent.click(button);
    fireEvent.click(button);
    expect(saved).toEqual([`${INSTALLER_PATH} as ${INSTALLER_FILE_NAME}`]);
    expect(saved[0]).toBe('/installer/Vexmoor Editor_0.1.0_x64_en-US.msi as Vexmoor Editor_0.1.0_x64_en-US.msi');
    expect(screen.getByRole('button', { name: /Downloading/ })).toHaveProperty('disabled', true);
    act(() => void vi.advanceTimersByTime(1999));
    expect(screen.getByRole('button', { name: /Downloading/ })).toHaveProperty('disabled', true);
    act(() => void vi.advanceTimersByTime(1));
    expect(screen.getByRole('button', { name: /Download for Windows/ })).toHaveProperty('disabled', false);
    fireEvent.click(screen.getByRole('button', { name: /Download for Windows/ }));
    expect(saved).toHaveLength(2);
  });
});
