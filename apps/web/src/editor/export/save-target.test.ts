// @vitest-environment happy-dom
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { createShellTarget, LAST_EXPORT_FOLDER_KEY } from './save-target';

/** The shell's two export commands, answered as the test says. */
function fakeShell(choice: object | null) {
  let finish: (failure?: string) => void = () => {};
  const saved = new Promise<void>((resolve, reject) => (finish = (failure) => (failure ? reject(failure) : resolve())));
  const invoke = vi.fn((cmd: string, _args: Record<string, unknown>) => (cmd === 'plugin:export|choose_destination' ? Promise.resolve(choice) : saved));
  return { invoke, finish: (failure?: string) => finish(failure) };
}

const choice = { id: 4, name: 'Final cut.mp4', folder: '/home/u/Exports', downloadName: 'vexmoor-export-4.mp4' };

describe('the desktop shell\'s save target', () => {
  beforeEach(() => localStorage.clear());

  it('a dismissed dialog is "Export not saved" (an AbortError) before anything is made', async () => {
    const shell = fakeShell(null);
    await expect(createShellTarget(shell.invoke, 'Clip.mp4', 'video/mp4', vi.fn())).rejects.toMatchObject({ name: 'AbortError', message: 'Export not saved' });
    expect(shell.invoke).toHaveBeenCalledTimes(1);
  });

  it('downloads under the shell\'s name, closes only once the file is written, and opens next time in that folder', async () => {
    const shell = fakeShell(choice);
    const downloads: string[] = [];
    const target = await createShellTarget(shell.invoke, 'Clip.mp4', 'video/mp4', (_blob, name) => downloads.push(name));
    expect(target.savedName).toBe('Final cut.mp4');
    await target.write(new Uint8Array([1, 2, 3]));
    let closed = false;
    const closing = target.close().then(() => (closed = true));
    await vi.waitFor(() => expect(downloads).toEqual(['vexmoor-export-4.mp4']));
    expect(shell.invoke).toHaveBeenLastCalledWith('plugin:export|wait_saved', { id: 4 });
    expect(closed).toBe(false);
    shell.finish();
    await closing;
    expect(localStorage.getItem(LAST_EXPORT_FOLDER_KEY)).toBe('/home/u/Exports');

    const next = fakeShell(null);
    await createShellTarget(next.invoke, 'Clip.mp4', 'video/mp4', vi.fn()).catch(() => undefined);
    expect(next.invoke).toHaveBeenCalledWith('plugin:export|choose_destination', { name: 'Clip.mp4', folder: '/home/u/Exports' });
  });

  it('a download the shell could not write fails the close with the reason', async () => {
    const shell = fakeShell(choice);
    const target = await createShellTarget(shell.invoke, 'Clip.wav', 'audio/wav', vi.fn());
    const saving = target.saveBlob(new Blob(['RIFF']));
    shell.finish('No space left on device');
    await expect(saving).rejects.toThrow('Export not saved: No space left on device');
  });
});
