/** Transition bridge: the preview's copy of every track's transitions. */
import type { Transition } from '@/project/types';
import { timedRandomId } from '@/project/random-id';

/** The longest transition the bridge creates, in seconds. */
const MAX_TRANSITION_DURATION = 5;

const TRANSITION_DEFAULTS: Record<string, Record<string, unknown>> = {
  crossfade: {},
  dissolve: {},
  'dip-to-black': { color: '#000000' },
  'dip-to-white': { color: '#ffffff' },
  wipe: { direction: 'left' },
  slide: { direction: 'left' },
  zoom: { scale: 1.5 },
};

function copyTransition(t: Transition): Transition {
  return { ...t, params: { ...t.params } };
}

export class TransitionBridge {
  private initialized = false;
  private byTrack = new Map<string, Transition[]>();

  async initialize(): Promise<void> {
    this.initialized = true;
  }

  isInitialized(): boolean {
    return this.initialized;
  }

  /** A transition record with the type's default params under the given ones. */
  createTransition(clipAId: string, clipBId: string, type: string, duration: number, params: Record<string, unknown> = {}): Transition {
    return {
      id: timedRandomId('transition-'),
      clipAId,
      clipBId,
      type,
      duration: Math.min(Math.max(0, duration), MAX_TRANSITION_DURATION),
      params: { ...(TRANSITION_DEFAULTS[type] ?? {}), ...params },
    };
  }

  setTransitionsForTrack(trackId: string, transitions: Transition[]): void {
    this.byTrack.set(trackId, transitions.map(copyTransition));
  }

  getTransitionsForTrack(trackId: string): Transition[] {
    return (this.byTrack.get(trackId) ?? []).map(copyTransition);
  }

  clearTransitionsForTrack(trackId: string): void {
    this.byTrack.delete(trackId);
  }

  reset(): void {
    this.byTrack.clear();
    this.initialized = false;
  }
}

let transitionBridge: TransitionBridge | null = null;

/** The process-wide transition bridge; never initialised by this call. */
export function getTransitionBridge(): TransitionBridge {
  if (!transitionBridge) transitionBridge = new TransitionBridge();
  return transitionBridge;
}
