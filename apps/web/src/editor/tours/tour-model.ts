/**
 * The guided tours' steps and state. Each tour's state is one record at module level, shared by
 * every component that uses it; only the completion flag is stored.
 */
import { useEffect, useState, useSyncExternalStore } from 'react';

export type TourPosition = 'center' | 'right' | 'left' | 'top' | 'bottom';

export interface TourStep {
  id: string;
  target?: string;
  title: string;
  description: string;
  tips?: string[];
  position: TourPosition;
}

export const TOUR_SPOTLIGHT_MARGIN = 12;
export const ONBOARDING_COMPLETE_KEY = 'vexmoor-onboarding-complete';
export const MOGRAPH_TOUR_COMPLETE_KEY = 'vexmoor-mograph-tour-complete';

const at = (name: string) => `[data-tour='${name}']`;

export const ONBOARDING_STEPS: readonly TourStep[] = [
  { id: 'welcome', title: 'Welcome to Vexmoor Editor', description: "Let's take a quick tour of the editor", position: 'center' },
  {
    id: 'assets',
    target: at('assets'),
    position: 'right',
    title: 'Assets Panel',
    description: 'Your creative toolkit. Import media, generate AI content, add shapes, stickers, and custom SVGs.',
    tips: ['Drag & drop videos, audio, images', 'AI Gen tab: generate images & backgrounds with AI', 'Shapes & custom SVG imports', 'Stickers, backgrounds & overlays'],
  },
  { id: 'timeline', target: at('timeline'), position: 'top', title: 'Timeline', description: 'Arrange and edit your clips. Drag to move, drag edges to trim.', tips: ['Press S to split clips', 'Space to play/pause', 'Scroll to zoom'] },
  { id: 'preview', target: at('preview'), position: 'left', title: 'Preview', description: 'Watch your video in real-time as you edit.', tips: ['Arrow keys for frame navigation', 'Click to scrub', 'Fullscreen available'] },
  {
    id: 'inspector',
    target: at('inspector'),
    position: 'left',
    title: 'Inspector',
    description: 'Select a clip to see its properties. Add effects, adjust colors, animate.',
    tips: ['Transform, effects, color grading', 'Keyframe any property', 'AI-powered tools'],
  },
  { id: 'complete', title: "You're Ready!", description: 'Start creating! Press ? anytime for keyboard shortcuts.', position: 'center' },
];

export const MOTION_GRAPHICS_STEPS: readonly TourStep[] = [
  { id: 'intro', title: 'Motion Graphics & Animation', description: 'Learn how to create professional animations with keyframes, motion paths, and particle effects.', position: 'center' },
  {
    id: 'keyframes-inspector',
    target: at('inspector'),
    position: 'left',
    title: 'Keyframe Animation',
    description: 'Select any clip and expand the Keyframes section in the Inspector. Add keyframes to animate position, scale, rotation, and opacity over time.',
    tips: ['Click the diamond icon to add a keyframe at current time', 'Each property can have its own animation curve', 'Choose from 30+ easing presets for smooth motion'],
  },
  {
    id: 'keyframes-timeline',
    target: at('timeline'),
    position: 'top',
    title: 'Timeline Keyframe View',
    description: 'Click the expand arrow on any track header to reveal keyframe sub-tracks. Drag keyframe diamonds to adjust timing visually.',
    tips: ['Diamond markers show keyframe positions', 'Drag horizontally to change timing', 'Click the curve between keyframes to edit easing'],
  },
  {
    id: 'keyframe-editor',
    target: at('toolbar'),
    position: 'bottom',
    title: 'Graph Editor',
    description: 'Open the Keyframe Editor panel from the toolbar for precise control. Edit value curves, copy/paste keyframes, and fine-tune animations.',
    tips: ['Drag keyframe points to adjust time and value', 'Select multiple keyframes with Shift+click', 'Apply easing presets to selected keyframes'],
  },
  {
    id: 'motion-path',
    target: at('preview'),
    position: 'left',
    title: 'Motion Paths',
    description: 'Create smooth movement along custom paths. Enable Motion Path mode to draw bezier curves directly on the preview canvas.',
    tips: ['Click on the canvas to add path points', 'Drag control handles to curve the path', 'Elements follow the path as they animate', 'Great for flying logos and dynamic text'],
  },
  {
    id: 'particle-effects',
    target: at('inspector'),
    position: 'left',
    title: 'Particle Effects',
    description: "Add cinematic particle effects like confetti, sparkles, dust, and explosions. Find them in the Inspector's Particle Effects section.",
    tips: ['Choose from preset effects or customize', 'Adjust particle count, speed, and colors', 'Set timing for when effects appear', 'Combine with keyframes for dramatic reveals'],
  },
  {
    id: 'emphasis-animations',
    target: at('inspector'),
    position: 'left',
    title: 'Emphasis Animations',
    description: 'Make elements pop with attention-grabbing animations. Pulse, bounce, shake, wiggle, and more - perfect for highlighting important content.',
    tips: ['24 built-in emphasis presets', 'Set duration and loop count', 'Combine with entrance/exit animations'],
  },
  {
    id: 'text-animations',
    target: at('inspector'),
    position: 'left',
    title: 'Text Animation Presets',
    description: 'Animate text with professional presets. Characters can fade in, slide, bounce, or appear with typewriter effects.',
    tips: ['19 text animation styles available', 'Per-character or per-word animation', 'Customize timing and easing'],
  },
  {
    id: 'complete',
    title: 'Start Animating!',
    description: "You're ready to create professional motion graphics. Select a clip and start experimenting with keyframes and effects.",
    tips: ['Press K to add a keyframe at playhead', 'Use ? to see all keyboard shortcuts', 'Combine effects for unique animations'],
    position: 'center',
  },
];

export interface TourState {
  isActive: boolean;
  currentStep: number;
}

export class TourController {
  private state: TourState = { isActive: false, currentStep: 0 };
  private readonly listeners = new Set<() => void>();

  constructor(
    readonly steps: readonly TourStep[],
    readonly storageKey: string,
  ) {}

  subscribe = (listener: () => void) => {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  };
  getState = () => this.state;

  private update(changes: Partial<TourState>) {
    this.state = { ...this.state, ...changes };
    for (const listener of this.listeners) listener();
  }
  private complete() {
    try {
      localStorage.setItem(this.storageKey, 'true');
    } catch {
      // Storage refused: the tour still ends.
    }
    this.update({ isActive: false });
  }

  start = () => this.update({ currentStep: 0, isActive: true });
  next = () => (this.state.currentStep >= this.steps.length - 1 ? this.complete() : this.update({ currentStep: this.state.currentStep + 1 }));
  prev = () => {
    if (this.state.currentStep > 0) this.update({ currentStep: this.state.currentStep - 1 });
  };
  skip = () => this.complete();
  goToStep = (index: number) => {
    if (index >= 0 && index < this.steps.length) this.update({ currentStep: index });
  };
  /** The menu's restart: forgets the completion, then starts. */
  restart = () => {
    try {
      localStorage.removeItem(this.storageKey);
    } catch {
      // Nothing stored to forget.
    }
    this.start();
  };
}

export const onboardingTour = new TourController(ONBOARDING_STEPS, ONBOARDING_COMPLETE_KEY);
export const motionGraphicsTour = new TourController(MOTION_GRAPHICS_STEPS, MOGRAPH_TOUR_COMPLETE_KEY);
export const startOnboardingTour = onboardingTour.start;
export const startMotionGraphicsTour = motionGraphicsTour.start;

export interface TourView extends TourState {
  step: TourStep;
  targetRect: DOMRect | null;
  isFirstStep: boolean;
  isLastStep: boolean;
  totalSteps: number;
  start(): void;
  next(): void;
  prev(): void;
  skip(): void;
  goToStep(index: number): void;
}

function useTour(tour: TourController): TourView {
  const state = useSyncExternalStore(tour.subscribe, tour.getState);
  const step = tour.steps[state.currentStep]!;
  const [targetRect, setTargetRect] = useState<DOMRect | null>(null);

  useEffect(() => {
    if (!state.isActive) return;
    const measure = () => {
      const element = step.target ? document.querySelector(step.target) : null;
      setTargetRect(element ? element.getBoundingClientRect() : null);
    };
    measure();
    window.addEventListener('resize', measure);
    const timer = setInterval(measure, 100);
    return () => {
      window.removeEventListener('resize', measure);
      clearInterval(timer);
    };
  }, [state.isActive, step]);

  useEffect(() => {
    if (!state.isActive) return;
    const onKey = (event: KeyboardEvent) => {
      if (event.key === 'Escape') tour.skip();
      else if (event.key === 'ArrowRight' || event.key === 'Enter') tour.next();
      else if (event.key === 'ArrowLeft') tour.prev();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [state.isActive, tour]);

  return {
    ...state,
    step,
    targetRect: state.isActive ? targetRect : null,
    isFirstStep: state.currentStep === 0,
    isLastStep: state.currentStep === tour.steps.length - 1,
    totalSteps: tour.steps.length,
    start: tour.start,
    next: tour.next,
    prev: tour.prev,
    skip: tour.skip,
    goToStep: tour.goToStep,
  };
}

export const useOnboardingTour = () => useTour(onboardingTour);
export const useMotionGraphicsTour = () => useTour(motionGraphicsTour);

export interface Rect {
  left: number;
  top: number;
  width: number;
  height: number;
}

/** The spotlight: the target grown by the margin on every side. */
export function spotlightRect(rect: Rect): Rect {
  const m = TOUR_SPOTLIGHT_MARGIN;
  return { left: rect.left - m, top: rect.top - m, width: rect.width + 2 * m, height: rect.height + 2 * m };
}

export const CARD_WIDTH = 320;

/** The editor tour card's top-left corner, clamped into the window; null for a centred card. */
export function onboardingCardPosition(position: TourPosition, target: Rect | null, viewport: { width: number; height: number }): { x: number; y: number } | null {
  if (position === 'center' || !target) return null;
  const p = spotlightRect(target);
  let x: number;
  let y = p.top + p.height / 2 - 100;
  if (position === 'right') x = p.left + p.width + 16;
  else if (position === 'left') x = p.left - CARD_WIDTH - 16;
  else {
    x = p.left + p.width / 2 - CARD_WIDTH / 2;
    y = position === 'top' ? p.top - 200 - 16 : p.top + p.height + 16;
  }
  return { x: Math.min(Math.max(x, 16), viewport.width - CARD_WIDTH - 16), y: Math.min(Math.max(y, 16), viewport.height - 250) };
}
