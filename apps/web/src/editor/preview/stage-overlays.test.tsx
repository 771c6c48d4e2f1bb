import { afterEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { makeClip } from '@/project/actions/test-fixtures';
import { getParticleEngine } from '@/engines/particles/particle-engine';
import { createEffectFromPreset } from '@/services/presets/particle-presets';
import { useUIStore } from '@/state/ui-store';
import { StageMotionPath } from './MotionPathOverlay';
import { StageParticles } from './ParticleOverlay';

afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

describe('stage motion path', () => {
  const track = { id: 'v1', type: 'video', name: 'Video 1', clips: [makeClip('v1', { id: 'a', start: 2, duration: 4 }), makeClip('v1', { id: 'b', start: 0, duration: 2 })], transitions: [], locked: false, hidden: false, muted: false, solo: false };
  const stage = (playing = false) => <StageMotionPath width={1920} height={1080} playhead={4} playing={playing} tracks={[track as never]} />;

  it('shows while motion-path mode names a timeline clip, and starts afresh for another clip', () => {
    render(stage());
    expect(screen.queryByTestId('motion-path-overlay')).toBeNull();
    act(() => useUIStore.getState().setMotionPathMode(true, 'a'));
    fireEvent.click(screen.getByTestId('motion-path-surface'));
    fireEvent.click(screen.getByTestId('motion-path-surface'));
    expect(screen.getAllByTestId('motion-path-point')).toHaveLength(2);
    expect(screen.getByTestId('motion-path-line')).toBeTruthy();
    act(() => useUIStore.getState().setMotionPathMode(true, 'b'));
    expect(screen.queryAllByTestId('motion-path-point')).toHaveLength(0);
    act(() => useUIStore.getState().setMotionPathMode(true, 'missing'));
    expect(screen.queryByTestId('motion-path-overlay')).toBeNull();
    act(() => useUIStore.getState().setMotionPathMode(false));
  });
});

describe('stage particles', () => {
  it('shows the particle layer only while the engine holds an effect', () => {
    // no WebGL here: Three.js and the overlay say so
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const engine = getParticleEngine();
    render(<StageParticles width={640} height={360} currentTime={0.5} playing={false} />);
    expect(screen.queryByTestId('particle-layer')).toBeNull();
    act(() => engine.addEffect(createEffectFromPreset('sparkle-magic', 'fx', 'clip', 0, 2)!));
    expect(screen.getByTestId('particle-layer')).toBeTruthy();
    // the paused layer stepped the engine at the playhead
    expect(engine.getActiveEffectIds()).toEqual(['fx']);
    act(() => engine.removeEffect('fx'));
    expect(screen.queryByTestId('particle-layer')).toBeNull();
  });
});
