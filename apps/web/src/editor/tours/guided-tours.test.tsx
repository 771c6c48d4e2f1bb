// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { MotionGraphicsTour, OnboardingTour } from './GuidedTours';
import { ONBOARDING_STEPS, MOTION_GRAPHICS_STEPS, MOGRAPH_TOUR_COMPLETE_KEY, motionGraphicsTour, onboardingCardPosition, onboardingTour } from './tour-model';

describe('guided tours', () => {
  beforeEach(() => {
    localStorage.clear();
    vi.useFakeTimers();
  });
  afterEach(() => {
    cleanup();
    act(() => onboardingTour.skip());
    act(() => motionGraphicsTour.skip());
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

  it('restarts the motion tour from its menu entry, places a "left" card beside its target, and walks it to "Start Animating!"', () => {
    localStorage.setItem(MOGRAPH_TOUR_COMPLETE_KEY, 'true');
    const inspector = document.createElement('div');
    inspector.setAttribute('data-tour', 'inspector');
    inspector.getBoundingClientRect = () => ({ left: 900, top: 100, width: 300, height: 500, right: 1200, bottom: 600, x: 900, y: 100, toJSON: () => ({}) });
    document.body.appendChild(inspector);
    try {
      render(<MotionGraphicsTour />);
      // The menu's "Animation & effects tour" restarts it, its completion forgotten.
      act(() => motionGraphicsTour.restart());
      expect(localStorage.getItem(MOGRAPH_TOUR_COMPLETE_KEY)).toBeNull();
      expect(screen.getByTestId('tour-card').getAttribute('data-step')).toBe('intro');
      fireEvent.click(screen.getByRole('button', { name: /Next/ }));
      // "left": right of the card at the spotlight's left edge less 16 px, centred on it.
      const card = screen.getByTestId('tour-card');
      expect(card.getAttribute('data-step')).toBe('keyframes-inspector');
      expect([card.style.left, card.style.top, card.style.transform]).toEqual([`${900 - 12 - 16}px`, `${100 - 12 + (500 + 24) / 2}px`, 'translate(-100%, -50%)']);
      for (let i = 2; i < MOTION_GRAPHICS_STEPS.length; i++) fireEvent.click(screen.getByRole('button', { name: /Next/ }));
      expect(screen.getByText('Start Animating!')).toBeTruthy();
      fireEvent.click(screen.getByRole('button', { name: /Get Started/ }));
      expect(screen.queryByTestId('motion-graphics-tour')).toBeNull();
      expect(localStorage.getItem(MOGRAPH_TOUR_COMPLETE_KEY)).toBe('true');
    } finally {
      inspector.remove();
    }
  });
});
