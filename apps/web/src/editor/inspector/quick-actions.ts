/**
 * The inspector's one-click actions and the chroma key it holds itself. A quick action runs with
 * playback paused and locked and the clip marked on the timeline, and the preview drops its cached
 * frames when it is done. The inspector's chroma key is a "chromaKey" effect of its own on the clip,
 * apart from the "Green Screen" section's and marked as the inspector's: the preview and the export
 * show it, and the switch reads it, also after a reload or on a copy of the clip.
 */
import { ChromaKeyEngine, createDefaultChromaKeySettings, type ChromaKeySettings } from '@/engines/effects/chroma-key-engine';
import { DEFAULT_NOISE_REDUCTION_PARAMS } from '@/engines/audio/audio-effect';
import { getNoiseReductionPreset } from '@/services/presets/noise-reduction-presets';
import { initializeAudioBridgeEffects } from '@/bridges/audio-effects-bridge';
import type { Effect } from '@/project/types';
import { useProjectStore } from '@/state/project-store';
import { useTimelineViewStore } from '@/state/timeline-view-store';
import { useUIStore } from '@/state/ui-store';
import { toast } from '@/ui';

const nextFrame = () => new Promise<void>((resolve) => requestAnimationFrame(() => resolve()));
const twoFrames = async () => {
  await nextFrame();
  await nextFrame();
};

/**
 * Runs `action` on the clip: pauses and locks playback under `label`, marks the clip, lets that
 * paint, awaits the action, tells the preview to redraw, and always unmarks and unlocks. An error
 * of the action reaches the caller after the clean-up.
 */
export async function runClipEffectApplication(clipId: string, label: string, action: () => Promise<void> | void): Promise<void> {
  const view = useTimelineViewStore.getState();
  view.pause();
  view.lockPlayback(label);
  useUIStore.getState().startEffectApplication(clipId, label);
  try {
    await twoFrames();
    await action();
    window.dispatchEvent(new Event('vexmoor:preview-invalidate'));
    await twoFrames();
  } finally {
    useUIStore.getState().finishEffectApplication();
    useTimelineViewStore.getState().unlockPlayback();
  }
}

// ---------------------------------------------------------------------------------------------------
// The inspector's own chroma key
// ---------------------------------------------------------------------------------------------------

let inspectorKeyEngine: ChromaKeyEngine | null = null;

export function getInspectorChromaKeyEngine(): ChromaKeyEngine {
  inspectorKeyEngine ??= new ChromaKeyEngine({ width: 1920, height: 1080 });
  return inspectorKeyEngine;
}

/**
 * The parameter that marks the "chromaKey" effect drawing the inspector's key, saved with it, so a
 * reload or a copy of the clip still tells it from the "Green Screen" section's.
 */
export const QUICK_KEY_PARAM = 'keyHolder';
const QUICK_KEY_HOLDER = 'inspector';

/** Whether the effect draws the inspector's key (the "Green Screen" section leaves it alone). */
export function isInspectorHeldKey(effect: Pick<Effect, 'type' | 'params'>): boolean {
  return effect.type === 'chromaKey' && effect.params[QUICK_KEY_PARAM] === QUICK_KEY_HOLDER;
}

const unit = (value: unknown, fallback: number) => (typeof value === 'number' && Number.isFinite(value) ? Math.min(1, Math.max(0, value)) : fallback);

/** The key a saved "chromaKey" effect draws, as the chroma-key engine's settings (defaults for what it lacks). */
export function keySettingsOf(effect: Pick<Effect, 'enabled' | 'params'>): ChromaKeySettings {
  const defaults = createDefaultChromaKeySettings();
  const color = (effect.params.keyColor ?? {}) as Partial<Record<'r' | 'g' | 'b', unknown>>;
  return {
    enabled: effect.enabled,
    keyColor: { r: unit(color.r, defaults.keyColor.r), g: unit(color.g, defaults.keyColor.g), b: unit(color.b, defaults.keyColor.b) },
    tolerance: unit(effect.params.tolerance, defaults.tolerance),
    edgeSoftness: unit(effect.params.edgeSoftness, defaults.edgeSoftness),
    spillSuppression: unit(effect.params.spillSuppression, defaults.spillSuppression),
  };
}

/** The effect parameters that draw a key. */
export function keyEffectParams(settings: ChromaKeySettings): Record<string, unknown> {
  return { keyColor: { ...settings.keyColor }, tolerance: settings.tolerance, edgeSoftness: settings.edgeSoftness, spillSuppression: settings.spillSuppression };
}

function inspectorKeyEffect(clipId: string): Effect | undefined {
  return useProjectStore.getState().getClip(clipId)?.effects.find(isInspectorHeldKey);
}

/** The inspector's key of the clip as its saved effect has it; none without one. */
export function inspectorKeySettings(clipId: string): ChromaKeySettings | undefined {
  const effect = inspectorKeyEffect(clipId);
  return effect ? keySettingsOf(effect) : undefined;
}

export interface ChromaKeyView {
  chromaKeyEnabled: boolean;
  keyColor: string;
  tolerance: number;
}

const hexPair = (v: number) => Math.round(v * 255).toString(16).padStart(2, '0');

export function chromaKeyView(settings: ChromaKeySettings | undefined): ChromaKeyView {
  if (!settings) return { chromaKeyEnabled: false, keyColor: '#00ff00', tolerance: 30 };
  const { r, g, b } = settings.keyColor;
  return { chromaKeyEnabled: settings.enabled, keyColor: `#${hexPair(r)}${hexPair(g)}${hexPair(b)}`, tolerance: settings.tolerance * 100 };
}

/** Changes the inspector's key of the clip, starting from what its saved effect holds, and writes the effect. */
function changeInspectorKey(clipId: string, change: (engine: ChromaKeyEngine) => void): void {
  const engine = getInspectorChromaKeyEngine();
  const saved = inspectorKeySettings(clipId);
  if (saved) engine.setSettings(clipId, saved);
  change(engine);
  drawInspectorKey(clipId);
}

/** Keeps the clip's inspector-held "chromaKey" effect in step with the inspector's settings. */
function drawInspectorKey(clipId: string): void {
  const settings = getInspectorChromaKeyEngine().getSettings(clipId) ?? createDefaultChromaKeySettings();
  const store = useProjectStore.getState();
  const params = { ...keyEffectParams(settings), [QUICK_KEY_PARAM]: QUICK_KEY_HOLDER };
  const held = inspectorKeyEffect(clipId);
  if (!held) {
    if (settings.enabled) store.addVideoEffect(clipId, 'chromaKey', params);
    return;
  }
  store.updateVideoEffect(clipId, held.id, params);
  if (held.enabled !== settings.enabled) store.toggleVideoEffect(clipId, held.id, settings.enabled);
}

export const inspectorChromaKey = {
  toggle(clipId: string, on: boolean) {
    changeInspectorKey(clipId, (engine) => (on ? engine.enableChromaKey(clipId) : engine.disableChromaKey(clipId)));
  },
  /** "#rrggbb": each pair / 255 (the engine clamps). */
  keyColor(clipId: string, hex: string) {
    const digits = hex.replace(/^#/, '');
    const channel = (i: number) => parseInt(digits.slice(i, i + 2), 16) / 255;
    changeInspectorKey(clipId, (engine) => engine.setKeyColor(clipId, { r: channel(0), g: channel(2), b: channel(4) }));
  },
  tolerance(clipId: string, percent: number) {
    changeInspectorKey(clipId, (engine) => engine.setTolerance(clipId, percent / 100));
  },
};

// ---------------------------------------------------------------------------------------------------
// Quick actions
// ---------------------------------------------------------------------------------------------------

export const QUICK_ACTION_LABELS = {
  removeBackground: 'Applying background removal',
  dialogueCleanup: 'Applying audio cleanup',
  autoColor: 'Applying auto color',
} as const;

export function removeBackground(clipId: string): Promise<void> {
  return runClipEffectApplication(clipId, QUICK_ACTION_LABELS.removeBackground, () => {
    changeInspectorKey(clipId, (engine) => {
      engine.enableChromaKey(clipId);
      engine.setKeyColor(clipId, { r: 0, g: 1, b: 0 });
      engine.setTolerance(clipId, 0.35);
    });
  });
}

export const AUTO_COLOR_VALUES: readonly [string, number][] = [
  ['saturation', 1.15],
  ['contrast', 1.1],
  ['brightness', 5],
];

export function autoColor(clipId: string): Promise<void> {
  return runClipEffectApplication(clipId, QUICK_ACTION_LABELS.autoColor, () => {
    const store = useProjectStore.getState();
    for (const [type] of AUTO_COLOR_VALUES) store.addVideoEffect(clipId, type);
    const effects = useProjectStore.getState().getVideoEffects(clipId);
    for (const [type, value] of AUTO_COLOR_VALUES) {
      const first = effects.find((effect) => effect.type === type);
      if (first) useProjectStore.getState().updateVideoEffect(clipId, first.id, { value });
    }
  });
}

export const SPEECH_CLEANUP = { ...DEFAULT_NOISE_REDUCTION_PARAMS, ...getNoiseReductionPreset('speech').config };

/** Speech-focused noise cleanup: an existing noise reduction is re-tuned and switched on, else one is added. */
export async function dialogueCleanup(clipId: string): Promise<boolean> {
  try {
    await runClipEffectApplication(clipId, QUICK_ACTION_LABELS.dialogueCleanup, async () => {
      const bridge = await initializeAudioBridgeEffects();
      const store = useProjectStore.getState();
      const existing = store.getAudioEffects(clipId).find((effect) => effect.type === 'noiseReduction');
      if (existing) {
        store.updateAudioEffect(clipId, existing.id, { ...SPEECH_CLEANUP });
        useProjectStore.getState().toggleAudioEffect(clipId, existing.id, true);
      } else {
        const result = bridge.applyNoiseReduction(clipId, { ...SPEECH_CLEANUP });
        if (!result.success) throw new Error(result.error || 'Failed to apply noise cleanup');
      }
      toast.success('Noise cleanup applied', 'Fine-tune or switch presets in Background Noise Removal.');
    });
    return true;
  } catch (error) {
    console.error('Failed to enhance audio:', error);
    toast.error('Could not clean up audio', error instanceof Error && error.message ? error.message : 'Noise cleanup could not be applied to this clip.');
    return false;
  }
}
