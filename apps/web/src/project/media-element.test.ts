import { afterEach, describe, expect, it, vi } from 'vitest';
import { SETTLE_LIMIT_MS, releaseMediaElement } from './media-element';

/** A media element in a given loading state, recording what is done to it. */
function element(state: { readyState: number; networkState: number; error?: boolean }) {
  const target = new EventTarget();
  const calls: string[] = [];
  const el = Object.assign(target, {
    readyState: state.readyState,
    networkState: state.networkState,
    error: state.error ? { code: 4 } : null,
    src: 'blob:http://page/1',
    getAttribute: () => el.src || null,
    removeAttribute: () => {
      calls.push('removeAttribute');
      el.src = '';
    },
    pause: () => calls.push('pause'),
    load: () => calls.push('load'),
  });
  return { el: el as unknown as HTMLMediaElement, calls };
}

describe('letting go of a media element', () => {
  afterEach(() => vi.useRealTimers());

  it.each([
    ['has its metadata', { readyState: 1, networkState: 2 }],
    ['failed', { readyState: 0, networkState: 2, error: true }],
    ['never had a source', { readyState: 0, networkState: 0 }],
    ['found no source', { readyState: 0, networkState: 3 }],
  ])('an element that %s is torn down at once and its address revoked after', (_, state) => {
    const revoke = vi.spyOn(URL, 'revokeObjectURL').mockImplementation(() => undefined);
    const { el, calls } = element(state);
    const after = vi.fn();
    releaseMediaElement(el, 'blob:http://page/1', after);
    expect(calls).toEqual(['pause', 'removeAttribute', 'load']);
    expect(revoke).toHaveBeenCalledWith('blob:http://page/1');
    expect(after).toHaveBeenCalledOnce();
    revoke.mockRestore();
  });

  it.each(['loadedmetadata', 'error'])('an element still opening its file is torn down only once it fires %s', (event) => {
    const revoke = vi.spyOn(URL, 'revokeObjectURL').mockImplementation(() => undefined);
    const { el, calls } = element({ readyState: 0, networkState: 2 });
    releaseMediaElement(el, 'blob:http://page/1');
    expect(calls).toEqual(['pause']);
    expect(revoke).not.toHaveBeenCalled();
    el.dispatchEvent(new Event(event));
    el.dispatchEvent(new Event(event));
    expect(calls).toEqual(['pause', 'removeAttribute', 'load']);
    expect(revoke).toHaveBeenCalledOnce();
    revoke.mockRestore();
  });

  it('an element that never answers is torn down after the limit, once', () => {
    vi.useFakeTimers();
    const { el, calls } = element({ readyState: 0, networkState: 2 });
    releaseMediaElement(el);
    vi.advanceTimersByTime(SETTLE_LIMIT_MS - 1);
    expect(calls).toEqual(['pause']);
    vi.advanceTimersByTime(1);
    el.dispatchEvent(new Event('loadedmetadata'));
    expect(calls).toEqual(['pause', 'removeAttribute', 'load']);
  });
});
