// @vitest-environment happy-dom
import { afterEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import type { DeviceProfile } from '@/engines/export/device-profile';
import { HIGH_DEVICE_PROFILE } from './high-device-profile.test-data';
import { makeProject } from '@/project/actions/test-fixtures';
import { useProjectStore } from '@/state/project-store';

let answerProfile: (profile: DeviceProfile | null) => void = () => {};
vi.mock('@/engines/export/device-profile', async (original) => ({
  ...(await original<typeof import('@/engines/export/device-profile')>()),
  getDeviceProfile: () => new Promise<DeviceProfile | null>((resolve) => (answerProfile = resolve)),
}));
vi.mock('@/engines/export/capabilities', async (original) => ({
  ...(await original<typeof import('@/engines/export/capabilities')>()),
  getEncoderCapabilities: () => Promise.resolve(null),
}));

const { ExportControl, useExportRunner } = await import('./ExportControl');

const PROFILE = HIGH_DEVICE_PROFILE;

function Control() {
  return <ExportControl runner={useExportRunner()} onCustomExport={() => {}} />;
}

afterEach(cleanup);

describe('the export menu', () => {
  it('keeps each video entry in its place while its estimate is read, and shows the estimate in that line', async () => {
    useProjectStore.getState().loadProject(makeProject([{ id: 'v1', clips: [{ id: 'c1', start: 0, duration: 60 }] }]));
    render(<Control />);
    const trigger = screen.getByTestId('export-button');
    fireEvent.pointerDown(trigger, { button: 0, ctrlKey: false, pointerType: 'mouse' });
    const lines = await screen.findAllByTestId('quick-export-estimate');
    // One line per video entry, none for the sound-only one, each held blank until the estimate comes.
    expect(lines.map((line) => line.closest('[data-quick-export]')!.getAttribute('data-quick-export'))).toEqual(['mp4', '4k', '1080p-high', '1080p-60']);
    expect(lines.every((line) => line.classList.contains('invisible') && !line.textContent!.includes('Est.'))).toBe(true);
    await act(async () => answerProfile(PROFILE));
    const shown = screen.getAllByTestId('quick-export-estimate');
    expect(shown).toHaveLength(4);
    expect(shown.every((line) => !line.classList.contains('invisible') && /^Est\. /.test(line.textContent ?? ''))).toBe(true);
  });
});
