// @vitest-environment happy-dom
import { afterEach, describe, expect, it, vi } from 'vitest';
import { askConfirmation } from './confirm';

describe('askConfirmation', () => {
  afterEach(() => {
    delete (globalThis as { __VEXMOOR__?: unknown }).__VEXMOOR__;
    vi.unstubAllGlobals();
  });

  it('waits for the shell dialog and takes only a real yes', async () => {
    let answer!: (value: boolean) => void;
    const confirm = vi.fn(() => new Promise<boolean>((resolve) => (answer = resolve)));
    (globalThis as { __VEXMOOR__?: unknown }).__VEXMOOR__ = { dialog: { confirm } };
    const pageConfirm = vi.fn(() => true);
    vi.stubGlobal('confirm', pageConfirm);
    let settled: boolean | undefined;
    const asked = askConfirmation('Replace?', 'Auto-Edit').then((value) => (settled = value));
    await Promise.resolve();
    expect(settled).toBeUndefined();
    answer(false);
    await asked;
    expect(settled).toBe(false);
    expect(confirm).toHaveBeenCalledWith('Replace?', { title: 'Auto-Edit', kind: 'warning' });
    expect(pageConfirm).not.toHaveBeenCalled();
  });

  it('reads a page confirm that answers with a promise as the promised value', async () => {
    vi.stubGlobal('confirm', () => Promise.resolve(false));
    expect(await askConfirmation('Go?')).toBe(false);
    vi.stubGlobal('confirm', () => true);
    expect(await askConfirmation('Go?')).toBe(true);
  });
});
