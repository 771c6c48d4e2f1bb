/**
 * The inspector's green screen: a clip's chroma key, on or off, with its key colour, tolerance,
 * edge softness and spill suppression. The clip's picture is keyed through its "chromaKey" video
 * effect, saved with the project: the section shows what that effect holds (also after a reload,
 * an undo or on a copy of the clip), edits it through the chroma-key engine and writes it back, so
 * the key shows in the preview and the export. The pick button and
 * the swatch take the key colour from a click on the preview.
 */
import { Eye, EyeOff, Layers, Pipette, Video } from 'lucide-react';
import { useEffect } from 'react';
import { mergeClassNames } from '@/ui';
import { useEngineStore } from '@/state/engine-store';
import { useProjectStore } from '@/state/project-store';
import type { Effect } from '@/project/types';
import { createDefaultChromaKeySettings, type ChromaKeyEngine, type ChromaKeySettings, type KeyColor } from '@/engines/effects/chroma-key-engine';
import { publishProjectChange, SectionHeader, useResolvedEngine } from './section-kit';
import { isInspectorHeldKey, keyEffectParams, keySettingsOf } from '../quick-actions';
import { useStageTool, useStageToolActive, type StageTool } from '@/editor/preview/StageMaskTools';

export const KEY_COLOR_PRESETS: readonly { label: string; color: KeyColor }[] = [
  { label: 'Green', color: { r: 0, g: 1, b: 0 } },
  { label: 'Blue', color: { r: 0, g: 0, b: 1 } },
  { label: 'Magenta', color: { r: 1, g: 0, b: 1 } },
  { label: 'Cyan', color: { r: 0, g: 1, b: 1 } },
];

export function isKeyPresetActive(preset: KeyColor, key: KeyColor): boolean {
  return Math.abs(preset.r - key.r) <= 0.1 && Math.abs(preset.g - key.g) <= 0.1 && Math.abs(preset.b - key.b) <= 0.1;
}

/** The clip's "chromaKey" effect that this section keeps (not the inspector's own key). */
function sectionKeyEffect(clipId: string): Effect | undefined {
  return useProjectStore.getState().getClip(clipId)?.effects.find((effect) => effect.type === 'chromaKey' && !isInspectorHeldKey(effect));
}

/**
 * The key the section shows: the one its saved effect draws (after a reload or an undo too), else
 * the engine's last settings for the clip, switched off.
 */
export function sectionKeySettings(clipId: string, engine: ChromaKeyEngine | null): ChromaKeySettings {
  const saved = sectionKeyEffect(clipId);
  if (saved) return keySettingsOf(saved);
  return { ...(engine?.getSettings(clipId) ?? createDefaultChromaKeySettings()), enabled: false };
}

/** Writes the engine's settings for the clip into its "chromaKey" effect: added, updated or switched. */
export function syncChromaKeyEffect(clipId: string, settings: ChromaKeySettings): void {
  const store = useProjectStore.getState();
  const params = keyEffectParams(settings);
  const existing = sectionKeyEffect(clipId);
  if (!existing) {
    if (settings.enabled) store.addVideoEffect(clipId, 'chromaKey', params);
    return;
  }
  store.updateVideoEffect(clipId, existing.id, params);
  if (existing.enabled !== settings.enabled) store.toggleVideoEffect(clipId, existing.id, settings.enabled);
}

function Percent({ label, value, onChange }: { label: string; value: number; onChange(value: number): void }) {
  return (
    <label className="flex flex-col gap-0.5 text-[10px]">
      <span className="flex justify-between">
        <span className="text-text-secondary">{label}</span>
        <span className="font-mono">{`${Math.round(value * 100)}%`}</span>
      </span>
      <input type="range" aria-label={label} min={0} max={1} step={0.01} value={value} onChange={(event) => onChange(Number(event.target.value))} />
    </label>
  );
}

export function GreenScreenSection({ clipId }: { clipId: string }) {
  const engine = useResolvedEngine(() => useEngineStore.getState().getChromaKeyEngine());
  useProjectStore((state) => state.project.modifiedAt);
  const picking = useStageToolActive('pick-color', clipId);
  const settings = sectionKeySettings(clipId, engine);

  // Each change starts from the key shown, which the engine then holds.
  // A change made before the engine has come (a click as the section opens) waits for it: never lost.
  const run = (change: (engine: ChromaKeyEngine) => void) => {
    const apply = (ready: ChromaKeyEngine) => {
      ready.setSettings(clipId, sectionKeySettings(clipId, ready));
      change(ready);
      syncChromaKeyEffect(clipId, ready.getSettings(clipId) ?? createDefaultChromaKeySettings());
      publishProjectChange();
    };
    if (engine) apply(engine);
    else void useEngineStore.getState().getChromaKeyEngine().then(apply, (error: unknown) => console.error('[Inspector] engine unavailable:', error));
  };
  const toggle = () => run((e) => (settings.enabled ? e.disableChromaKey(clipId) : e.enableChromaKey(clipId)));
  // Picking: the next click on the preview gives the key colour, and picking ends.
  const togglePicking = () => {
    const tools = useStageTool.getState();
    if (picking) return tools.end();
    if (!engine) return;
    const tool: StageTool = { kind: 'pick-color', clipId, picked: (picture, x, y) => run((e) => e.setKeyColor(clipId, e.sampleKeyColor(picture, x, y))) };
    tools.start(tool);
  };
  useEffect(() => () => {
    const { tool, end } = useStageTool.getState();
    if (tool?.kind === 'pick-color' && tool.clipId === clipId) end(tool);
  }, [clipId]);
  const channel = (v: number) => Math.round(v * 255);

  return (
    <div data-testid="green-screen-section" data-ready={engine ? "true" : "false"}>
      <SectionHeader
        icon={<Video size={14} />}
        title="Green Screen"
        subtitle="Remove background color from video"
        action={
          <button type="button" title={settings.enabled ? 'Disable chroma key' : 'Enable chroma key'} onClick={toggle} className={settings.enabled ? 'text-green-400' : 'text-text-muted'}>
            {settings.enabled ? <Eye size={14} aria-hidden /> : <EyeOff size={14} aria-hidden />}
          </button>
        }
      />
      {!settings.enabled ? (
        <div className="flex flex-col items-center gap-1 py-3 text-center">
          <Video size={28} aria-hidden className="text-text-muted/40" />
          <span className="text-[10px] text-text-muted">Enable to remove background color</span>
          <button type="button" onClick={toggle} className="rounded bg-primary px-2 py-1 text-[11px] text-white">
            Enable Green Screen
          </button>
        </div>
      ) : (
        <div className="flex flex-col gap-2">
          <div className="flex items-center gap-2 text-[10px]">
            <span className="flex-1 text-text-secondary">Key Color</span>
            <button type="button" title="Pick color from video" aria-pressed={picking} onClick={togglePicking} className={mergeClassNames('rounded p-0.5', picking && 'bg-primary/30')}>
              <Pipette size={12} aria-hidden />
            </button>
            <button
              type="button"
              title="Click to pick color from video"
              data-testid="key-color-swatch"
              onClick={togglePicking}
              className="h-8 w-8 rounded border border-border"
              style={{ background: `rgb(${channel(settings.keyColor.r)}, ${channel(settings.keyColor.g)}, ${channel(settings.keyColor.b)})` }}
            />
          </div>
          {picking && <p className="text-[10px] text-text-muted">Click on the video preview to pick a color</p>}
          <div className="grid grid-cols-4 gap-1">
            {KEY_COLOR_PRESETS.map((preset) => (
              <button
                key={preset.label}
                type="button"
                aria-pressed={isKeyPresetActive(preset.color, settings.keyColor)}
                onClick={() => run((e) => e.setKeyColor(clipId, { ...preset.color }))}
                className={mergeClassNames('flex items-center gap-1 rounded border px-1 py-0.5 text-[9px]', isKeyPresetActive(preset.color, settings.keyColor) ? 'border-primary bg-primary/20' : 'border-border')}
              >
                <span className="h-2 w-2 rounded-full" style={{ background: `rgb(${channel(preset.color.r)}, ${channel(preset.color.g)}, ${channel(preset.color.b)})` }} />
                {preset.label}
              </button>
            ))}
          </div>
          <Percent label="Tolerance" value={settings.tolerance} onChange={(v) => run((e) => e.setTolerance(clipId, v))} />
          <Percent label="Edge Softness" value={settings.edgeSoftness} onChange={(v) => run((e) => e.setEdgeSoftness(clipId, v))} />
          <Percent label="Spill Suppression" value={settings.spillSuppression} onChange={(v) => run((e) => e.setSpillSuppression(clipId, v))} />
          <button type="button" onClick={() => run((e) => e.setSettings(clipId, { ...createDefaultChromaKeySettings(), enabled: true }))} className="rounded border border-border py-1 text-[11px]">
            Reset to Defaults
          </button>
          <p className="flex items-center gap-1 text-[10px] text-text-muted">
            <Layers size={12} aria-hidden /> Place video clips below this one to use as background
          </p>
        </div>
      )}
    </div>
  );
}
