// A finished recording as the library and the user see it: the names, what is imported and the one toast.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

const imported: File[] = [];
const refusals = new Map<string, string>();
vi.mock('@/state/project-store', () => ({
  projectStore: {
    getState: () => ({
      importMedia: async (file: File) => {
        imported.push(file);
        const prefix = file.name.split('_')[0]!;
        return refusals.has(prefix) ? { success: false, error: { code: 'DECODE_ERROR', message: refusals.get(prefix) } } : { success: true };
      },
    }),
  },
}));

const { importRecording, recordingStamp } = await import('./import-recording');
const { useNotificationStore } = await import('@/ui/toast');

const webm = (text: string) => new Blob([text], { type: 'video/webm;codecs=vp9,opus' });

describe('importing a recording', () => {
  beforeEach(() => {
    imported.length = 0;
    refusals.clear();
    useNotificationStore.getState().clearAll();
    vi.useFakeTimers({ toFake: ['Date'] });
    vi.setSystemTime(Date.UTC(2026, 2, 14, 10, 15, 0, 250));
  });
  afterEach(() => vi.useRealTimers());

  it('stamps the present time as ISO text cut to seconds without "-" and ":"', () => {
    expect(recordingStamp()).toBe('20260314T101500');
    expect(recordingStamp(new Date(Date.UTC(2026, 11, 14, 14, 9, 11)))).toBe('20261214T140911');
  });

  const CASES = [
    { name: 'screen and webcam', screen: webm('s'), webcam: webm('w'), refused: {}, files: ['Screen_20260314T101500.webm', 'Webcam_20260314T101500.webm'], toast: ['success', '2 recordings imported!', 'Screen and webcam added to assets. Use the timeline to composite them.'] },
    { name: 'screen alone', screen: webm('s'), webcam: undefined, refused: {}, files: ['Screen_20260314T101500.webm'], toast: ['success', '1 recording imported!', 'Screen recording added to assets.'] },
    { name: 'a webcam that recorded nothing', screen: webm('s'), webcam: new Blob([], { type: 'video/webm' }), refused: {}, files: ['Screen_20260314T101500.webm'], toast: ['success', '1 recording imported!', 'Screen recording added to assets.'] },
    { name: 'an MP4 recording', screen: new Blob(['m'], { type: 'video/mp4' }), webcam: new Blob(['n'], { type: 'video/mp4;codecs=avc1' }), refused: {}, files: ['Screen_20260314T101500.mp4', 'Webcam_20260314T101500.mp4'], toast: ['success', '2 recordings imported!', 'Screen and webcam added to assets. Use the timeline to composite them.'] },
    { name: 'the webcam alone refused', screen: webm('s'), webcam: webm('w'), refused: { Webcam: 'No picture' }, files: ['Screen_20260314T101500.webm', 'Webcam_20260314T101500.webm'], toast: ['success', '1 recording imported!', 'Screen and webcam added to assets. Use the timeline to composite them.'] },
    { name: 'both refused', screen: webm('s'), webcam: webm('w'), refused: { Screen: 'Screen broken', Webcam: 'Camera broken' }, files: ['Screen_20260314T101500.webm', 'Webcam_20260314T101500.webm'], toast: ['error', 'Import failed', 'Screen broken. Camera broken'] },
    { name: 'stopped before the first chunk', screen: new Blob([]), webcam: webm('w'), refused: {}, files: [], toast: ['error', 'Recording failed', 'No video data was captured. Please try again.'] },
  ] as const;
  it.each(CASES)('$name', async ({ screen, webcam, refused, files, toast }) => {
    for (const [prefix, message] of Object.entries(refused)) refusals.set(prefix, message);
    await importRecording(screen, webcam);
    expect(imported.map((f) => f.name)).toEqual(files);
    if (files[0]?.endsWith('.mp4')) expect(imported.map((f) => f.type)).toEqual(['video/mp4', 'video/mp4']);
    expect(useNotificationStore.getState().notifications.map((n) => [n.type, n.title, n.message])).toEqual([toast]);
  });
});
