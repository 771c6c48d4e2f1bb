// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import { useProjectStore } from '@/state/project-store';
import { makeProject } from '@/project/actions/test-fixtures';
import type { StabilizationProfile } from '@/project/types';
import { getStabilizationEngine, STABILIZATION_ANALYSIS_VERSION } from '@/engines/stabilization/stabilization-engine';
import { StabilizationSection } from './StabilizationSection';

const store = () => useProjectStore.getState();
const profile: StabilizationProfile = {
  clipId: 'a',
  samples: [{ time: 1 / 30, dx: 4, dy: 0, rotation: 0 }],
  corrections: [
    { dx: 2, dy: 0, rotation: 0, scale: 1.02 },
    { dx: -2, dy: 0, rotation: 0, scale: 1.02 },
  ],
  maxDisplacement: 2,
  frameInterval: 1 / 30,
  duration: 1 / 30,
  sourceStartTime: 0,
  analysisDimensions: { width: 480, height: 360 },
};

function Host() {
  const clip = useProjectStore((s) => s.getClip('a'));
  return clip ? <StabilizationSection clip={clip} /> : null;
}

beforeEach(() => {
  store().loadProject(makeProject([{ id: 'v', clips: [{ id: 'a', start: 0, duration: 4 }] }]));
  store().updateClipStabilization('a', { enabled: true, analyzed: true, analysisVersion: STABILIZATION_ANALYSIS_VERSION, profile });
});
afterEach(() => {
  cleanup();
  getStabilizationEngine().dispose();
});

describe('stabilization section without the desktop shell', () => {
  it('shows an in-app analysis as stabilised; switching off keeps it, a new strength discards it', () => {
    render(<Host />);
    const toggle = screen.getByRole('switch', { name: 'Stabilize' });
    expect(toggle.getAttribute('aria-checked')).toBe('true');
    expect(screen.getByText('Re-stabilize')).toBeTruthy();
    expect(screen.queryByText('Stabilization needs the desktop app')).toBeNull();

    fireEvent.click(toggle);
    expect(store().getClip('a')!.stabilization).toMatchObject({ enabled: false, analyzed: true, profile });
    fireEvent.click(toggle);
    expect(store().getClip('a')!.stabilization).toMatchObject({ enabled: true, profile });

    getStabilizationEngine().setProfile(profile);
    fireEvent.keyDown(screen.getByRole('slider'), { key: 'ArrowRight' });
    const record = store().getClip('a')!.stabilization!;
    expect(record).toMatchObject({ strength: 55, enabled: false, analyzed: false });
    expect(record.profile).toBeUndefined();
    expect(getStabilizationEngine().hasProfile('a')).toBe(false);
    expect(screen.queryByText('Re-stabilize')).toBeNull();
  });
});
