/**
 * Effects bridge: the editor's run-time copy of every clip's video effects and colour grading, which
 * the preview's picture path reads. The project document owns both; the project store writes each
 * changed clip's copy here (`deserializeEffects`).
 */
import { getDefaultEffectParams } from '@/project/effect-defaults';
import { v4 as uuidv4 } from 'uuid';
import type { ColorGradingState, Effect } from '@/project/types';
import { VideoEffectsEngine, type FrameSource } from '@/engines/effects/video-effects-engine';
import {
  ColorGradingEngine,
  DEFAULT_COLOR_WHEELS,
  DEFAULT_CURVES,
  DEFAULT_HSL,
  hasGrading,
  type ColorWheelSettings,
  type CurveSettings,
  type HSLSettings,
  type LUTSettings,
} from '@/engines/effects/color-grading';

export type ColorGrading = ColorGradingState;
export type LutGrading = LUTSettings;

export interface SerializedEffects {
  effects: Array<{ id: string; type: string; enabled: boolean; params: Record<string, unknown>; order: number }>;
  colorGrading: Omit<ColorGradingState, 'lut'> & { lut?: { data: number[]; size: number; intensity: number } };
}

export interface BridgeResult {
  success: boolean;
  error?: string;
  effectId?: string;
  transitionId?: string;
  warning?: string;
  maxDuration?: number;
}

type EffectsListener = (clipId: string, effects: Array<Pick<Effect, 'id' | 'type' | 'enabled' | 'params'>>) => void;

const NOT_INITIALIZED = 'EffectsBridge not initialized';
const NOTIFY_DELAY_MS = 16;

/** Default parameters per effect type, merged under every newly applied effect. */
function copyEffect(effect: Effect): Effect {
  return { ...effect, params: structuredClone(effect.params) };
}

/** The grading in the document's form (LUT data as plain numbers), fields only where set. */
export function serializeGrading(grading: ColorGradingState): SerializedEffects['colorGrading'] {
  const out: SerializedEffects['colorGrading'] = {};
  for (const [key, value] of Object.entries(grading)) {
    if (value === undefined) continue;
    if (key === 'lut') {
      const lut = value as LUTSettings;
      out.lut = { data: Array.from(lut.data), size: lut.size, intensity: lut.intensity };
    } else (out as Record<string, unknown>)[key] = structuredClone(value);
  }
  return out;
}

export class EffectsBridge {
  private initialized = false;
  private size = { width: 1920, height: 1080 };
  private effectsEngine: VideoEffectsEngine | null = null;
  private gradingEngine: ColorGradingEngine | null = null;
  private effects = new Map<string, Effect[]>();
  private grading = new Map<string, ColorGradingState>();
  private listeners: EffectsListener[] = [];
  private timers = new Map<string, ReturnType<typeof setTimeout>>();
  private pending: Promise<void> | null = null;

  /**
   * Makes both engines and is ready at once (frames are processed by the script passes until the
   * effects engine has loaded its WebAssembly kernels); the promise settles when the kernels have.
   */
  initialize(width = this.size.width, height = this.size.height): Promise<void> {
    if (this.initialized) return this.pending ?? Promise.resolve();
    try {
      const engine = new VideoEffectsEngine({ width, height, useGPU: true, preferWebGPU: typeof navigator !== 'undefined' && !!(navigator as { gpu?: unknown }).gpu });
      const grading = new ColorGradingEngine(width, height);
      grading.initialize();
      this.effectsEngine = engine;
      this.gradingEngine = grading;
      this.size = { width, height };
      this.initialized = true;
      this.pending = engine.initialize().then(
        () => undefined,
        (error: unknown) => console.warn('[EffectsBridge] Effects engine start-up failed, using script passes:', error),
      );
      return this.pending;
    } catch (error) {
      const cause = error instanceof Error && error.message ? error.message : 'Unknown initialization error';
      return Promise.reject(new Error('EffectsBridge initialization failed: ' + cause));
    }
  }

  isInitialized(): boolean {
    return this.initialized;
  }

  setSize(width: number, height: number): void {
    this.size = { width, height };
  }

  getSize(): { width: number; height: number } {
    return { ...this.size };
  }

  getEffectsEngine(): VideoEffectsEngine | null {
    return this.effectsEngine;
  }

  getDefaultParams(type: string): Record<string, unknown> {
    return getDefaultEffectParams(type);
  }

  // ---- effects ----

  applyVideoEffect(clipId: string, type: string, params: Record<string, unknown> = {}): BridgeResult {
    if (!this.initialized) return { success: false, error: NOT_INITIALIZED };
    const list = this.effects.get(clipId) ?? [];
    const effect: Effect = { id: uuidv4(), type, enabled: true, params: { ...this.getDefaultParams(type), ...params }, order: list.length };
    this.effects.set(clipId, [...list, effect]);
    return { success: true, effectId: effect.id };
  }

  private withEffect(clipId: string, effectId: string, change: (list: Effect[], index: number) => Effect[] | void): BridgeResult {
    if (!this.initialized) return { success: false, error: NOT_INITIALIZED };
    const list = this.effects.get(clipId);
    if (!list || list.length === 0) return { success: false, error: 'No effects found for clip' };
    const index = list.findIndex((e) => e.id === effectId);
    if (index < 0) return { success: false, error: 'Effect not found' };
    const next = change(list, index);
    if (next) this.effects.set(clipId, next);
    return { success: true, effectId };
  }

  removeVideoEffect(clipId: string, effectId: string): BridgeResult {
    const result = this.withEffect(clipId, effectId, (list) =>
      this.sorted(list)
        .filter((e) => e.id !== effectId)
        .map((e, order) => ({ ...e, order })),
    );
    return result.success ? { success: true } : result;
  }

  updateVideoEffect(clipId: string, effectId: string, params: Record<string, unknown>): BridgeResult {
    const result = this.withEffect(clipId, effectId, (list, i) => list.map((e, j) => (j === i ? { ...e, params: { ...e.params, ...params } } : e)));
    if (result.success) this.scheduleNotification(clipId);
    return result;
  }

  reorderEffects(clipId: string, orderedIds: string[]): BridgeResult {
    if (!this.initialized) return { success: false, error: NOT_INITIALIZED };
    const list = this.effects.get(clipId);
    if (!list || list.length === 0) return { success: false, error: 'No effects found for clip' };
    const byId = new Map(list.map((e) => [e.id, e]));
    const missing = orderedIds.find((id) => !byId.has(id));
    if (missing !== undefined) return { success: false, error: `Effect ${missing} not found` };
    this.effects.set(
      clipId,
      orderedIds.map((id, order) => ({ ...byId.get(id)!, order })),
    );
    return { success: true };
  }

  toggleEffect(clipId: string, effectId: string, enabled: boolean): BridgeResult {
    return this.withEffect(clipId, effectId, (list, i) => list.map((e, j) => (j === i ? { ...e, enabled } : e)));
  }

  resetEffect(clipId: string, effectId: string): BridgeResult {
    return this.withEffect(clipId, effectId, (list, i) => list.map((e, j) => (j === i ? { ...e, params: this.getDefaultParams(e.type) } : e)));
  }

  private sorted(list: readonly Effect[]): Effect[] {
    return [...list].sort((a, b) => (a.order ?? 0) - (b.order ?? 0));
  }

  /** The clip's effects sorted by order; an empty list when none. */
  getEffects(clipId: string): Effect[] {
    return this.sorted(this.effects.get(clipId) ?? []).map(copyEffect);
  }

  getEffect(clipId: string, effectId: string): Effect | undefined {
    const found = this.effects.get(clipId)?.find((e) => e.id === effectId);
    return found ? copyEffect(found) : undefined;
  }

  clearEffects(clipId: string): void {
    // Opening thousands of plain clips clears each of them: nothing to look up while nothing is held.
    if (this.effects.size === 0 && this.grading.size === 0) return;
    this.effects.delete(clipId);
    this.grading.delete(clipId);
  }

  serializeEffects(clipId: string): SerializedEffects {
    return {
      effects: this.getEffects(clipId).map((e, i) => ({ id: e.id, type: e.type, enabled: e.enabled, params: e.params, order: e.order ?? i })),
      colorGrading: serializeGrading(this.grading.get(clipId) ?? {}),
    };
  }

  /** Replaces the clip's effects and grading with the given ones. */
  deserializeEffects(clipId: string, data: SerializedEffects): BridgeResult {
    if (!this.initialized) return { success: false, error: NOT_INITIALIZED };
    this.effects.set(
      clipId,
      data.effects.map((e) => ({ id: e.id, type: e.type, enabled: e.enabled, params: structuredClone(e.params), order: e.order })),
    );
    const grading = structuredClone(data.colorGrading ?? {}) as ColorGradingState;
    if (data.colorGrading?.lut) grading.lut = { ...data.colorGrading.lut, data: Uint8Array.from(data.colorGrading.lut.data) };
    if (hasGrading(grading)) this.grading.set(clipId, grading);
    else this.grading.delete(clipId);
    return { success: true };
  }

  // ---- colour grading ----

  private setGradingPart(clipId: string, part: Partial<ColorGradingState>): BridgeResult {
    if (!this.initialized) return { success: false, error: NOT_INITIALIZED };
    this.grading.set(clipId, { ...(this.grading.get(clipId) ?? {}), ...part });
    return { success: true };
  }

  applyColorWheels(clipId: string, colorWheels: ColorWheelSettings): BridgeResult {
    return this.setGradingPart(clipId, { colorWheels });
  }

  applyCurves(clipId: string, curves: CurveSettings): BridgeResult {
    return this.setGradingPart(clipId, { curves });
  }

  applyLUT(clipId: string, lut: LUTSettings): BridgeResult {
    return this.setGradingPart(clipId, { lut });
  }

  applyHSL(clipId: string, hsl: HSLSettings): BridgeResult {
    return this.setGradingPart(clipId, { hsl });
  }

  applyWhiteBalance(clipId: string, balance: { temperature?: number; tint?: number }): BridgeResult {
    const part: Partial<ColorGradingState> = {};
    if (balance.temperature !== undefined) part.temperature = balance.temperature;
    if (balance.tint !== undefined) part.tint = balance.tint;
    return this.setGradingPart(clipId, part);
  }

  getColorGrading(clipId: string): ColorGradingState {
    return { ...(this.grading.get(clipId) ?? {}) };
  }

  resetColorGrading(clipId: string): BridgeResult {
    if (!this.initialized) return { success: false, error: NOT_INITIALIZED };
    this.grading.set(clipId, neutralGrading());
    return { success: true };
  }

  generateWaveform(image: FrameSource) {
    return this.gradingEngine?.generateWaveform(image);
  }

  generateVectorscope(image: FrameSource, size = 256) {
    return this.gradingEngine?.generateVectorscope(image, size);
  }

  generateHistogram(image: FrameSource) {
    return this.gradingEngine?.generateHistogram(image);
  }

  // ---- change notices ----

  onEffectsChange(listener: EffectsListener): void {
    this.listeners.push(listener);
  }

  offEffectsChange(listener: EffectsListener): void {
    this.listeners = this.listeners.filter((l) => l !== listener);
  }

  private scheduleNotification(clipId: string): void {
    const pending = this.timers.get(clipId);
    if (pending) clearTimeout(pending);
    this.timers.set(
      clipId,
      setTimeout(() => {
        this.timers.delete(clipId);
        const effects = this.getEffects(clipId).map(({ id, type, enabled, params }) => ({ id, type, enabled, params }));
        for (const listener of [...this.listeners]) listener(clipId, effects);
      }, NOTIFY_DELAY_MS),
    );
  }

  getRendererType(): string {
    return this.effectsEngine?.getRendererType() ?? 'none';
  }

  isUsingWebGPU(): boolean {
    return this.effectsEngine?.isUsingWebGPU() ?? false;
  }

  dispose(): void {
    for (const timer of this.timers.values()) clearTimeout(timer);
    this.timers.clear();
    this.listeners = [];
    this.effectsEngine?.dispose();
    this.gradingEngine?.dispose();
    this.effectsEngine = null;
    this.gradingEngine = null;
    this.effects.clear();
    this.grading.clear();
    this.initialized = false;
    this.pending = null;
  }

  /** Forgets everything (tests and editor tear-down). */
  reset(): void {
    this.dispose();
  }
}

/** The grading `resetColorGrading` writes: neutral wheels, curves and HSL, no white balance, no LUT. */
export function neutralGrading(): ColorGradingState {
  return {
    colorWheels: structuredClone(DEFAULT_COLOR_WHEELS) as ColorWheelSettings,
    curves: structuredClone(DEFAULT_CURVES) as CurveSettings,
    hsl: structuredClone(DEFAULT_HSL) as HSLSettings,
    temperature: 0,
    tint: 0,
  };
}

let effectsBridge: EffectsBridge | null = null;
let initializing: Promise<EffectsBridge> | null = null;
let lastSize = { width: 1920, height: 1080 };

/**
 * The process-wide effects bridge. When it is not initialised, its initialisation starts in the
 * background at the last size given to `initializeEffectsBridge`; the call answers at once.
 */
export function getEffectsBridge(): EffectsBridge {
  if (!effectsBridge) effectsBridge = new EffectsBridge();
  const bridge = effectsBridge;
  if (!bridge.isInitialized()) {
    bridge.initialize(lastSize.width, lastSize.height).catch((error: unknown) => {
      console.error('[EffectsBridge] Background initialization failed:', error);
    });
  }
  return bridge;
}

export function initializeEffectsBridge(width = 1920, height = 1080): Promise<EffectsBridge> {
  if (effectsBridge?.isInitialized()) return Promise.resolve(effectsBridge);
  if (!initializing) {
    if (!effectsBridge) effectsBridge = new EffectsBridge();
    const bridge = effectsBridge;
    initializing = bridge
      .initialize(width, height)
      .then(() => {
        lastSize = { width, height };
        return bridge;
      })
      .finally(() => {
        initializing = null;
      });
  }
  return initializing;
}

export function disposeEffectsBridge(): void {
  effectsBridge?.dispose();
  effectsBridge = null;
  initializing = null;
}
