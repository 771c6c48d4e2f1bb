import { afterEach, describe, expect, it, vi } from 'vitest';
import { disposeEffectsBridge, getEffectsBridge, initializeEffectsBridge } from './effects-bridge';
import { disposeTransitionBridge, initializeTransitionBridge } from './transition-bridge';
import type { Clip } from '@/project/types';

afterEach(() => {
  vi.useRealTimers();
  disposeEffectsBridge();
  disposeTransitionBridge();
});

describe('effects bridge', () => {
  it('fills defaults, renumbers on removal and coalesces change notices', async () => {
    vi.useFakeTimers();
    const bridge = await initializeEffectsBridge(1280, 720);
    expect(bridge.getSize()).toEqual({ width: 1280, height: 720 });
    expect(bridge.getEffect('c', bridge.applyVideoEffect('c', 'contrast', { value: 0.4 }).effectId!)!.params).toEqual({ value: 0.4 });
    const vignette = bridge.applyVideoEffect('c', 'vignette', { value: 0.4 }).effectId!;
    expect(bridge.getEffect('c', vignette)!.params).toEqual({ amount: 0, midpoint: 0.5, roundness: 0.5, feather: 0.3, value: 0.4 });
    expect(bridge.getEffect('c', bridge.applyVideoEffect('c', 'exposure').effectId!)!.params).toEqual({});
    bridge.removeVideoEffect('c', vignette);
    expect(bridge.getEffects('c').map((e) => e.order)).toEqual([0, 1]);
    expect(bridge.removeVideoEffect('c', 'nope')).toEqual({ success: false, error: 'Effect not found' });
    expect(bridge.reorderEffects('c', ['zz'])).toEqual({ success: false, error: 'Effect zz not found' });
    const listener = vi.fn();
    bridge.onEffectsChange(listener);
    const [first] = bridge.getEffects('c');
    for (const value of [1, 2, 3]) bridge.updateVideoEffect('c', first!.id, { value });
    vi.advanceTimersByTime(20);
    expect(listener).toHaveBeenCalledTimes(1);
    expect(listener.mock.calls[0]![1][0].params.value).toBe(3);
    const defaults = bridge.getDefaultParams('brightness');
    defaults.value = 9;
    expect(bridge.getDefaultParams('brightness')).toEqual({ value: 0 });
  });

  it('answers before initialisation and restarts after dispose', async () => {
    disposeEffectsBridge();
    const fresh = await initializeEffectsBridge(640, 360);
    disposeEffectsBridge();
    expect(getEffectsBridge()).not.toBe(fresh);
    expect(getEffectsBridge().getColorGrading('x')).toEqual({});
    expect(getEffectsBridge().getEffects('x')).toEqual([]);
  });
});

describe('transition bridge', () => {
  const clip = (id: string, startTime: number, duration: number): Clip => ({ id, trackId: 't', startTime, duration }) as Clip;

  it('keeps one transition per pair, shortens with a warning and merges parameter updates', () => {
    const bridge = initializeTransitionBridge();
    const a = clip('a', 0, 1);
    const b = clip('b', 1, 4);
    bridge.createTransition(a, b, 'wipe', 0.5);
    const second = bridge.createTransition(a, b, 'crossfade', 3);
    expect(second).toMatchObject({ success: true, maxDuration: 2, warning: 'Insufficient handle frames. Maximum transition duration is 2.00s' });
    expect(bridge.getTransitionsForTrack('t').map((t) => [t.type, t.duration])).toEqual([['crossfade', 2]]);
    bridge.updateTransition(second.transitionId!, { params: { extra: 1 } });
    expect(bridge.getTransition(second.transitionId!)).toMatchObject({ type: 'crossfade', duration: 2, params: { curve: 'ease', extra: 1 } });
    expect(bridge.createTransition(a, b, 'crossfade', 0).error).toBe('Transition duration must be positive');
    expect(bridge.createTransition(a, clip('b', 1.002, 1), 'crossfade', 1).error).toBe('Clips must be adjacent to add a transition');
    disposeTransitionBridge();
    expect(initializeTransitionBridge().getTransitionsForTrack('t')).toEqual([]);
  });
});
