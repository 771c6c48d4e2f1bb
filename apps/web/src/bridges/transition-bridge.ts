/**
 * Transition bridge: creates, looks up and renders transitions between two touching clips of a
 * track. The project document owns the transitions; the project store writes each changed track's
 * list here.
 */
import type { Clip, Track, Transition } from '@/project/types';
import { createTransitionEngine, type TransitionEngine, type TransitionValidation } from '@/engines/transitions/transition-engine';
import type { BridgeResult } from './effects-bridge';

const NOT_INITIALIZED = 'TransitionBridge not initialized';

export interface TransitionTypeInfo {
  type: string;
  name: string;
  description: string;
  hasDirection: boolean;
  hasCustomParams: boolean;
}

export const TRANSITION_TYPE_INFO: readonly TransitionTypeInfo[] = [
  { type: 'crossfade', name: 'Crossfade', description: 'Smooth blend between clips', hasDirection: false, hasCustomParams: false },
  { type: 'dipToBlack', name: 'Dip to Black', description: 'Fade through black', hasDirection: false, hasCustomParams: true },
  { type: 'dipToWhite', name: 'Dip to White', description: 'Fade through white', hasDirection: false, hasCustomParams: true },
  { type: 'wipe', name: 'Wipe', description: 'Wipe from one clip to another', hasDirection: true, hasCustomParams: true },
  { type: 'slide', name: 'Slide', description: 'Slide incoming clip over outgoing', hasDirection: true, hasCustomParams: true },
  { type: 'zoom', name: 'Zoom', description: 'Zoom transition between clips', hasDirection: false, hasCustomParams: true },
  { type: 'push', name: 'Push', description: 'Push outgoing clip with incoming', hasDirection: true, hasCustomParams: false },
];

function copyTransition(t: Transition): Transition {
  return { ...t, params: structuredClone(t.params ?? {}) };
}

export class TransitionBridge {
  private initialized = false;
  private engine: TransitionEngine | null = null;
  private byTrack = new Map<string, Transition[]>();

  initialize(width = 1920, height = 1080): void {
    if (this.initialized) return;
    try {
      this.engine = createTransitionEngine(width, height);
      this.initialized = true;
    } catch (error) {
      const cause = error instanceof Error && error.message ? error.message : 'Unknown initialization error';
      throw new Error('TransitionBridge initialization failed: ' + cause);
    }
  }

  isInitialized(): boolean {
    return this.initialized;
  }

  getEngine(): TransitionEngine | null {
    return this.engine;
  }

  getAvailableTransitionTypes(): TransitionTypeInfo[] {
    return TRANSITION_TYPE_INFO.map((row) => ({ ...row }));
  }

  createTransition(clipA: Clip, clipB: Clip, type: string, duration: number, params: Record<string, unknown> = {}): BridgeResult {
    const engine = this.engine;
    if (!this.initialized || !engine) return { success: false, error: NOT_INITIALIZED };
    const validation = engine.validateTransition(clipA, clipB, duration);
    if (!validation.valid && !validation.warning) return { success: false, error: validation.error };
    const transition = engine.createTransition(clipA, clipB, type, duration, params);
    if (!transition) return { success: false, error: 'Failed to create transition' };
    const list = (this.byTrack.get(clipA.trackId) ?? []).filter((t) => !(t.clipAId === clipA.id && t.clipBId === clipB.id));
    this.byTrack.set(clipA.trackId, [...list, transition]);
    const result: BridgeResult = { success: true, transitionId: transition.id };
    if (validation.warning) result.warning = validation.warning;
    if (validation.maxDuration !== undefined) result.maxDuration = validation.maxDuration;
    return result;
  }

  private locate(transitionId: string): { trackId: string; index: number } | null {
    for (const [trackId, list] of this.byTrack) {
      const index = list.findIndex((t) => t.id === transitionId);
      if (index >= 0) return { trackId, index };
    }
    return null;
  }

  updateTransition(transitionId: string, changes: { type?: string; duration?: number; params?: Record<string, unknown> }): BridgeResult {
    if (!this.initialized) return { success: false, error: NOT_INITIALIZED };
    const at = this.locate(transitionId);
    if (!at) return { success: false, error: 'Transition not found' };
    const list = [...this.byTrack.get(at.trackId)!];
    const old = list[at.index]!;
    list[at.index] = {
      ...old,
      type: changes.type ?? old.type,
      duration: changes.duration ?? old.duration,
      params: { ...old.params, ...(changes.params ?? {}) },
    };
    this.byTrack.set(at.trackId, list);
    return { success: true, transitionId };
  }

  removeTransition(transitionId: string): BridgeResult {
    if (!this.initialized) return { success: false, error: NOT_INITIALIZED };
    const at = this.locate(transitionId);
    if (!at) return { success: false, error: 'Transition not found' };
    const list = [...this.byTrack.get(at.trackId)!];
    list.splice(at.index, 1);
    this.byTrack.set(at.trackId, list);
    return { success: true, transitionId };
  }

  getTransition(transitionId: string): Transition | undefined {
    const at = this.locate(transitionId);
    return at ? copyTransition(this.byTrack.get(at.trackId)![at.index]!) : undefined;
  }

  setTransitionsForTrack(trackId: string, transitions: readonly Transition[]): void {
    this.byTrack.set(trackId, transitions.map(copyTransition));
  }

  getTransitionsForTrack(trackId: string): Transition[] {
    return (this.byTrack.get(trackId) ?? []).map(copyTransition);
  }

  getTransitionBetweenClips(clipAId: string, clipBId: string): Transition | undefined {
    for (const list of this.byTrack.values()) {
      const found = list.find((t) => t.clipAId === clipAId && t.clipBId === clipBId);
      if (found) return copyTransition(found);
    }
    return undefined;
  }

  validateTransition(clipA: Clip, clipB: Clip, duration: number): TransitionValidation {
    if (!this.engine) return { valid: false, error: NOT_INITIALIZED };
    return this.engine.validateTransition(clipA, clipB, duration);
  }

  areClipsAdjacent(clipA: Clip, clipB: Clip): boolean {
    return this.engine?.areClipsAdjacent(clipA, clipB) ?? false;
  }

  findAdjacentClipPairs(track: Track): Array<{ clipA: Clip; clipB: Clip }> {
    return this.engine?.findAdjacentClipPairs(track) ?? [];
  }

  getDefaultParams(type: string): Record<string, unknown> {
    return this.engine?.getDefaultParams(type) ?? {};
  }

  calculateProgress(transition: Transition, clipA: Pick<Clip, 'startTime' | 'duration'>, time: number): number {
    return this.engine?.calculateTransitionProgress(transition, clipA, time) ?? 0;
  }

  isTimeInTransition(transition: Transition, clipA: Pick<Clip, 'startTime' | 'duration'>, time: number): boolean {
    return this.engine?.isTimeInTransition(transition, clipA, time) ?? false;
  }

  clearTransitionsForTrack(trackId: string): void {
    this.byTrack.delete(trackId);
  }

  clearAllTransitions(): void {
    this.byTrack.clear();
  }

  resize(width: number, height: number): void {
    this.engine?.resize(width, height);
  }

  dispose(): void {
    this.engine?.dispose();
    this.engine = null;
    this.byTrack.clear();
    this.initialized = false;
  }

  reset(): void {
    this.dispose();
  }
}

let transitionBridge: TransitionBridge | null = null;

/** The process-wide transition bridge; never initialised by this call. */
export function getTransitionBridge(): TransitionBridge {
  if (!transitionBridge) transitionBridge = new TransitionBridge();
  return transitionBridge;
}

export function initializeTransitionBridge(width = 1920, height = 1080): TransitionBridge {
  const bridge = getTransitionBridge();
  bridge.initialize(width, height);
  return bridge;
}

export function disposeTransitionBridge(): void {
  transitionBridge?.dispose();
  transitionBridge = null;
}
