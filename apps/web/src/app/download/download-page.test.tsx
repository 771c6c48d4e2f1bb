// @vitest-environment happy-dom
import { afterEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { DownloadPage, INSTALLER_FILE_NAME, INSTALLER_PATH, isInstallerAvailable } from './DownloadPage';

const MSI_HEAD = [0xd0, 0xcf, 0x11, 0xe0, 0xa1, 0xb1, 0x1a, 0xe1, 0, 0, 0, 0];

function answer(body: BodyInit | null, type: string, status = 200): typeof fetch {
  return vi.fn(async () => new Response(body, { status, headers: { 'Content-Type': type } })) as unknown as typeof fetch;
}

describe('the installer check', () => {
  it.each<[string, typeof fetch, boolean]>([
    ['the page itself, answered for a missing file', answer('<!doctype html><html></html>', 'text/html; charset=utf-8'), false],
    ['a missing file', answer('', 'text/plain', 404), false],
    ['a file that is not an installer', answer('MZ not an msi at all', 'application/octet-stream'), false],
    ['a file shorter than the signature', answer(new Uint8Array([0xd0, 0xcf]), 'application/octet-stream'), false],
    ['no answer at all', vi.fn(async () => Promise.reject(new TypeError('Failed to fetch'))) as unknown as typeof fetch, false],
    ['the installer', answer(new Uint8Array(MSI_HEAD), 'application/x-msi'), true],
  ])('%s', async (_name, fetchFile, available) => {
    expect(await isInstallerAvailable(fetchFile)).toBe(available);
    expect(fetchFile).toHaveBeenCalledWith(INSTALLER_PATH, { cache: 'no-store' });
  });
});

describe('DownloadPage', () => {
  afterEach(() => {
    cleanup();
    vi.restoreAllMocks();
    vi.useRealTimers();
  });

  it('says the installer is not available and offers nothing to save when the build has none', async () => {
    const click = vi.spyOn(HTMLAnchorElement.prototype, 'click');
    render(<DownloadPage checkInstaller={async () => false} />);
    expect(await screen.findByText('Installer not available')).toBeTruthy();
    expect(screen.queryByText('Download ready')).toBeNull();
    expect(screen.queryByRole('button', { name: /Download for Windows/ })).toBeNull();
    expect(click).not.toHaveBeenCalled();
  });

  it('offers the installer once it is there, one download per 2 s', async () => {
    const saved: string[] = [];
    vi.spyOn(HTMLAnchorElement.prototype, 'click').mockImplementation(function (this: HTMLAnchorElement) {
      saved.push(`${this.getAttribute('href')} as ${this.download}`);
    });
    render(<DownloadPage checkInstaller={async () => true} />);
    expect(await screen.findByText('Download ready')).toBeTruthy();
    vi.useFakeTimers();
    const button = screen.getByRole('button', { name: /Download for Windows/ });
    fireEvent.click(button);
    fireEvent.click(button);
    expect(saved).toEqual([`${INSTALLER_PATH} as ${INSTALLER_FILE_NAME}`]);
    expect(screen.getByRole('button', { name: /Downloading/ })).toHaveProperty('disabled', true);
    act(() => void vi.advanceTimersByTime(2000));
    expect(screen.getByRole('button', { name: /Download for Windows/ })).toHaveProperty('disabled', false);
  });
});
