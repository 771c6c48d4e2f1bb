/**
 * Effects bridge: the preview's copy of every clip's video effects and colour
 * grading. The project store keeps it in step with the document; colour grading
 * lives only here.
 */
import { v4 as uuidv4 } from 'uuid';
import type { Effect } from '@/project/types';

export interface LutGrading {
  data: Uint8Array | number[];
  size: number;
  intensity: number;
}

export interface ColorGrading {
  colorWheels?: Record<string, unknown>;
  curves?: Record<string, unknown>;
  lut?: LutGrading;
  hsl?: Record<string, unknown>;
  temperature?: number;
  tint?: number;
}

export interface SerializedEffects {
  effects: Array<{ id: string; type: string; enabled: boolean; params: Record<string, unknown>; order: number }>;
  colorGrading: Omit<ColorGrading, 'lut'> & { lut?: { data: number[]; size: number; intensity: number } };
}

export interface BridgeResult {
  success: boolean;
  error?: string;
}

const NOT_INITIALIZED = 'EffectsBridge not initialized';

/** Default parameters of the effect types the effects engine reads. */
const EFFECT_DEFAULTS: Record<string, Record<string, unknown>> = {
  brightness: { value: 0 },
  contrast: { value: 1 },
  saturation: { value: 1 },
  blur: { radius: 0 },
  sharpen: { amount: 0 },
  vignette: { amount: 0.5, midpoint: 0.5, feather: 0.3 },
  grain: { amount: 0.1, size: 1 },
  'chromatic-aberration': { amount: 0 },
};

const NEUTRAL_COLOR_WHEELS = {
  lift: { r: 0, g: 0, b: 0, y: 0 },
  gamma: { r: 0, g: 0, b: 0, y: 0 },
  gain: { r: 0, g: 0, b: 0, y: 0 },
  offset: { r: 0, g: 0, b: 0, y: 0 },
};
const NEUTRAL_CURVES = { master: [{ x: 0, y: 0 }, { x: 1, y: 1 }], red: [{ x: 0, y: 0 }, { x: 1, y: 1 }], green: [{ x: 0, y: 0 }, { x: 1, y: 1 }], blue: [{ x: 0, y: 0 }, { x: 1, y: 1 }] };
const NEUTRAL_HSL = { hue: 0, saturation: 0, lightness: 0 };

function copyEffect(effect: Effect): Effect {
  return { ...effect, params: { ...effect.params } };
}

export class EffectsBridge {
  private initialized = false;
  private size = { width: 1920, height: 1080 };
  private effects = new Map<string, Effect[]>();
  private grading = new Map<string, ColorGrading>();

  async initialize(width = this.size.width, height = this.size.height): Promise<void> {
    this.size = { width, height };
    this.initialized = true;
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

  applyVideoEffect(clipId: string, type: string, params?: Record<string, unknown>): BridgeResult & { effectId?: string } {
    if (!this.initialized) return { success: false, error: NOT_INITIALIZED };
    const list = this.effects.get(clipId) ?? [];
    const effect: Effect = {
      id: uuidv4(),
      type,
      enabled: true,
      params: { ...(EFFECT_DEFAULTS[type] ?? {}), ...(params ?? {}) },
      order: list.length,
    };
    this.effects.set(clipId, [...list, effect]);
    return { success: true, effectId: effect.id };
  }

  getEffect(clipId: string, effectId: string): Effect | undefined {
    const found = this.effects.get(clipId)?.find((e) => e.id === effectId);
    return found ? copyEffect(found) : undefined;
  }

  /** The clip's effects sorted by order; an empty list when none. */
  getEffects(clipId: string): Effect[] {
    return [...(this.effects.get(clipId) ?? [])].sort((a, b) => (a.order ?? 0) - (b.order ?? 0)).map(copyEffect);
  }

  removeVideoEffect(clipId: string, effectId: string): BridgeResult {
    if (!this.initialized) return { success: false, error: NOT_INITIALIZED };
    const list = this.effects.get(clipId);
    if (!list || list.length === 0) return { success: false, error: 'No effects found for clip' };
    if (!list.some((e) => e.id === effectId)) return { success: false, error: 'Effect not found' };
    const rest = list
      .filter((e) => e.id !== effectId)
      .sort((a, b) => (a.order ?? 0) - (b.order ?? 0))
      .map((e, order) => ({ ...e, order }));
    this.effects.set(clipId, rest);
    return { success: true };
  }

  /** Replaces the clip's effects and grading with the given ones. */
  deserializeEffects(clipId: string, data: SerializedEffects): BridgeResult {
    if (!this.initialized) return { success: false, error: NOT_INITIALIZED };
    this.effects.set(
      clipId,
      data.effects.map((e) => ({ id: e.id, type: e.type, enabled: e.enabled, params: { ...e.params }, order: e.order })),
    );
    const grading: ColorGrading = { ...data.colorGrading } as ColorGrading;
    if (data.colorGrading.lut) grading.lut = { ...data.colorGrading.lut, data: Uint8Array.from(data.colorGrading.lut.data) };
    this.grading.set(clipId, grading);
    return { success: true };
  }

  /** Drops the clip's effects and grading. */
  clearEffects(clipId: string): void {
    this.effects.delete(clipId);
    this.grading.delete(clipId);
  }

  private setGradingPart(clipId: string, part: Partial<ColorGrading>): BridgeResult {
    if (!this.initialized) return { success: false, error: NOT_INITIALIZED };
    this.grading.set(clipId, { ...(this.grading.get(clipId) ?? {}), ...part });
    return { success: true };
  }

  applyColorWheels(clipId: string, colorWheels: Record<string, unknown>): BridgeResult {
    return this.setGradingPart(clipId, { colorWheels });
  }

  applyCurves(clipId: string, curves: Record<string, unknown>): BridgeResult {
    return this.setGradingPart(clipId, { curves });
  }

  applyLUT(clipId: string, lut: LutGrading): BridgeResult {
    return this.setGradingPart(clipId, { lut });
  }

  applyHSL(clipId: string, hsl: Record<string, unknown>): BridgeResult {
    return this.setGradingPart(clipId, { hsl });
  }

  applyWhiteBalance(clipId: string, balance: { temperature?: number; tint?: number }): BridgeResult {
    const part: Partial<ColorGrading> = {};
    if (balance.temperature !== undefined) part.temperature = balance.temperature;
    if (balance.tint !== undefined) part.tint = balance.tint;
    return this.setGradingPart(clipId, part);
  }

  getColorGrading(clipId: string): ColorGrading {
    return { ...(this.grading.get(clipId) ?? {}) };
  }

  resetColorGrading(clipId: string): BridgeResult {
    return this.setGradingPart(clipId, {
      colorWheels: structuredClone(NEUTRAL_COLOR_WHEELS),
      curves: structuredClone(NEUTRAL_CURVES),
      hsl: { ...NEUTRAL_HSL },
      temperature: 0,
      tint: 0,
    });
  }

  /** Forgets everything (tests and editor tear-down). */
  reset(): void {
    this.effects.clear();
    this.grading.clear();
    this.initialized = false;
  }
}

let effectsBridge: EffectsBridge | null = null;

/**
 * The process-wide effects bridge. When it is not initialised, its initialisation
 * starts in the background at the last known size; the call answers at once.
 */
export function getEffectsBridge(): EffectsBridge {
  if (!effectsBridge) effectsBridge = new EffectsBridge();
  const bridge = effectsBridge;
  if (!bridge.isInitialized()) {
    const { width, height } = bridge.getSize();
    bridge.initialize(width, height).catch((error: unknown) => {
      console.error('[EffectsBridge] Background initialization failed:', error);
    });
  }
  return bridge;
}
