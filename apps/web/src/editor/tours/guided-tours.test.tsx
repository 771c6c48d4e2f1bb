import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { OnboardingTour } from './GuidedTours';
import { ONBOARDING_STEPS, MOTION_GRAPHICS_STEPS, onboardingCardPosition, onboardingTour } from './tour-model';

describe('guided tours', () => {
  beforeEach(() => {
    localStorage.clear();
    vi.useFakeTimers();
  });
  afterEach(() => {
    cleanup();
    act(() => onboardingTour.skip());
    vi.useRealTimers();
  });

  it('starts 500 ms after a first mount, walks with Enter and stores its completion', () => {
    render(<OnboardingTour />);
    act(() => vi.advanceTimersByTime(499));
    expect(screen.queryByTestId('tour-card')).toBeNull();
    act(() => vi.advanceTimersByTime(1));
    expect(screen.getByTestId('tour-card').getAttribute('data-step')).toBe('welcome');
    expect(screen.getByTestId('tour-dim-full')).toBeTruthy();
    for (let i = 0; i < 5; i++) act(() => void fireEvent.keyDown(window, { key: 'Enter' }));
    expect(screen.getByText("You're Ready!")).toBeTruthy();
    act(() => void fireEvent.keyDown(window, { key: 'Enter' }));
    expect(screen.queryByTestId('tour-card')).toBeNull();
    expect(localStorage.getItem('vexmoor-onboarding-complete')).toBe('true');
  });

  it('does not start again once completed; Escape ends a restarted tour and stores the flag', () => {
    localStorage.setItem('vexmoor-onboarding-complete', 'true');
    render(<OnboardingTour />);
    act(() => vi.advanceTimersByTime(1000));
    expect(screen.queryByTestId('tour-card')).toBeNull();
    act(() => onboardingTour.restart());
    expect(localStorage.getItem('vexmoor-onboarding-complete')).toBeNull();
    act(() => void fireEvent.keyDown(window, { key: 'ArrowRight' }));
    act(() => void fireEvent.keyDown(window, { key: 'Escape' }));
    expect(localStorage.getItem('vexmoor-onboarding-complete')).toBe('true');
  });

  it('places the card beside its target and inside the window', () => {
    const viewport = { width: 1280, height: 800 };
    expect(onboardingCardPosition('right', { left: 0, top: 50, width: 300, height: 600 }, viewport)).toEqual({ x: 328, y: 250 });
    expect(onboardingCardPosition('left', { left: 100, top: 0, width: 100, height: 100 }, viewport)).toEqual({ x: 16, y: 16 });
    expect(onboardingCardPosition('center', { left: 0, top: 0, width: 1, height: 1 }, viewport)).toBeNull();
  });

  it('aims every step at one of the regions the editor marks', () => {
    const regions = new Set(['assets', 'timeline', 'preview', 'inspector', 'toolbar']);
    for (const step of [...ONBOARDING_STEPS, ...MOTION_GRAPHICS_STEPS]) {
      if (step.target) expect(regions.has(/data-tour='([a-z]+)'/.exec(step.target)?.[1] ?? '')).toBe(true);
    }
  });
});
