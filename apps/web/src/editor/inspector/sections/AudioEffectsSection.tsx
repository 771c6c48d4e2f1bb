/** A clip's equaliser, compressor, reverb and delay: each switched on, off and tuned here. */
import { useEffect, useState, type ReactNode } from 'react';
import { ChevronDown, Volume2 } from 'lucide-react';
import { LabeledSlider, mergeClassNames, Switch } from '@/ui';
import { useProjectStore } from '@/state/project-store';
import { getAudioBridgeEffects, initializeAudioBridgeEffects } from '@/bridges/audio-effects-bridge';
import { DEFAULT_EQ_BANDS, type EqBand } from '@/engines/audio/audio-effect';
import type { AudioEffect } from '@/project/types';

type Kind = 'eq' | 'compressor' | 'reverb' | 'delay';
type Values = Record<string, number>;

interface KindState {
  enabled: boolean;
  effectId: string | null;
  values: Values;
}

const DEFAULTS: Record<Exclude<Kind, 'eq'>, Values> = {
  compressor: { threshold: -20, ratio: 4, attack: 0.01, release: 0.1 },
  reverb: { roomSize: 0.5, damping: 0.5, wetLevel: 0.3 },
  delay: { time: 0.25, feedback: 0.3, wetLevel: 0.25 },
};

/** "60Hz", "1kHz", "16kHz". */
export function eqBandLabel(frequency: number): string {
  return frequency >= 1000 ? `${frequency / 1000}kHz` : `${frequency}Hz`;
}

export function eqLabelFrequency(label: string): number {
  const n = parseFloat(label);
  return label.includes('kHz') ? n * 1000 : n;
}

/** The five bands from the sliders' gains, typed and shaped as the default bands. */
export function eqBandsFromGains(gains: readonly number[]): EqBand[] {
  return DEFAULT_EQ_BANDS.map((band, i) => ({ type: band.type, frequency: eqLabelFrequency(eqBandLabel(band.frequency)), gain: gains[i] ?? 0, q: band.q }));
}

export interface AudioEffectsState {
  gains: number[];
  kinds: Record<Kind, KindState>;
}

/** The section's values for a clip's effect list: defaults, overlaid by the clip's effects in order. */
export function loadAudioEffects(effects: readonly AudioEffect[]): AudioEffectsState {
  const state: AudioEffectsState = {
    gains: DEFAULT_EQ_BANDS.map(() => 0),
    kinds: {
      eq: { enabled: false, effectId: null, values: {} },
      compressor: { enabled: false, effectId: null, values: { ...DEFAULTS.compressor } },
      reverb: { enabled: false, effectId: null, values: { ...DEFAULTS.reverb } },
      delay: { enabled: false, effectId: null, values: { ...DEFAULTS.delay } },
    },
  };
  for (const effect of effects) {
    if (effect.type === 'eq') {
      state.kinds.eq = { enabled: effect.enabled, effectId: effect.id, values: {} };
      const bands = effect.params?.bands as EqBand[] | undefined;
      if (Array.isArray(bands) && bands.length > 0) state.gains = DEFAULT_EQ_BANDS.map((_, i) => bands[i]?.gain ?? 0);
    } else if (effect.type === 'compressor' || effect.type === 'reverb' || effect.type === 'delay') {
      const kind = state.kinds[effect.type];
      const numeric = Object.fromEntries(Object.entries(effect.params ?? {}).filter(([, v]) => typeof v === 'number')) as Values;
      state.kinds[effect.type] = { enabled: effect.enabled, effectId: effect.id, values: { ...kind.values, ...numeric } };
    }
  }
  return state;
}

function Group({ title, enabled, onToggle, defaultOpen = false, children }: { title: string; enabled: boolean; onToggle(on: boolean): void; defaultOpen?: boolean; children: ReactNode }) {
  const [open, setOpen] = useState(defaultOpen);
  return (
    <div className={mergeClassNames('rounded border', enabled ? 'border-border' : 'border-border/40 opacity-60')} data-testid={`audio-effect-${title}`}>
      <div className="flex items-center gap-1 px-1.5 py-1">
        <button type="button" onClick={() => setOpen(!open)} aria-expanded={open} className="flex flex-1 items-center gap-1 text-left font-medium">
          <ChevronDown size={12} aria-hidden className={mergeClassNames('transition-transform', !open && '-rotate-90')} />
          {title}
        </button>
        <Switch checked={enabled} onCheckedChange={() => onToggle(!enabled)} aria-label={title} />
      </div>
      {open && <div className="flex flex-col gap-2 px-2 pb-2">{children}</div>}
    </div>
  );
}

function EqBandSlider({ label, gain, onChange }: { label: string; gain: number; onChange(gain: number): void }) {
  return (
    <label className="flex flex-col items-center gap-1 text-[9px]">
      <input
        type="range"
        min={-12}
        max={12}
        step={1}
        value={gain}
        aria-label={label}
        onChange={(e) => onChange(Number(e.target.value))}
        className="h-20 w-4"
        style={{ writingMode: 'vertical-lr', direction: 'rtl' }}
      />
      <span>{label}</span>
      <span>{gain > 0 ? `+${gain}` : gain}</span>
    </label>
  );
}

export function AudioEffectsSection({ clipId }: { clipId: string }) {
  const store = useProjectStore.getState;
  const [state, setState] = useState<AudioEffectsState>(() => loadAudioEffects(store().getAudioEffects(clipId)));
  useEffect(() => {
    void initializeAudioBridgeEffects().catch((error: unknown) => console.error('Failed to initialize AudioBridgeEffects:', error));
  }, []);
  // The section shows what the clip holds: after an undo, a redo or an edit elsewhere too.
  const stored = useProjectStore((s) => JSON.stringify(s.getAudioEffects(clipId)));
  useEffect(() => {
    setState(loadAudioEffects(store().getAudioEffects(clipId)));
  }, [clipId, stored]); // eslint-disable-line react-hooks/exhaustive-deps

  const bridge = getAudioBridgeEffects();
  /** The clip's effect of that kind as the store holds it now (the last one, as the section shows). */
  const heldId = (kind: Kind) => store().getAudioEffects(clipId).findLast((e) => e.type === kind)?.id ?? null;
  const create = (kind: Kind, next: AudioEffectsState) => {
    const values = next.kinds[kind].values;
    if (kind === 'eq') bridge.applyEQ(clipId, eqBandsFromGains(next.gains));
    else if (kind === 'compressor') bridge.applyCompressor(clipId, values);
    else if (kind === 'reverb') bridge.applyReverb(clipId, values);
    else bridge.applyDelay(clipId, values);
  };
  const update = (kind: Kind, id: string, next: AudioEffectsState) => {
    const values = next.kinds[kind].values;
    if (kind === 'eq') bridge.updateEQ(clipId, id, eqBandsFromGains(next.gains));
    else if (kind === 'compressor') bridge.updateCompressor(clipId, id, values);
    else if (kind === 'reverb') bridge.updateReverb(clipId, id, values);
    else bridge.updateDelay(clipId, id, values);
  };

  const toggle = (kind: Kind, on: boolean) => {
    const id = heldId(kind);
    if (id) store().toggleAudioEffect(clipId, id, on);
    else if (on) create(kind, state);
    setState({ ...state, kinds: { ...state.kinds, [kind]: { ...state.kinds[kind], enabled: on } } });
  };

  const change = (kind: Kind, next: AudioEffectsState) => {
    setState(next);
    const id = heldId(kind);
    if (id) update(kind, id, next);
    else if (next.kinds[kind].enabled) create(kind, next);
    // A value set before the effect is switched on is kept on the clip in an effect switched off, heard once it is switched on.
    else bridge.applySwitchedOff(clipId, kind, kind === 'eq' ? { bands: eqBandsFromGains(next.gains) } : next.kinds[kind].values);
  };
  const setValue = (kind: Exclude<Kind, 'eq'>, key: string, value: number) =>
    change(kind, { ...state, kinds: { ...state.kinds, [kind]: { ...state.kinds[kind], values: { ...state.kinds[kind].values, [key]: value } } } });
  const v = (kind: Exclude<Kind, 'eq'>, key: string) => state.kinds[kind].values[key] ?? DEFAULTS[kind][key]!;

  return (
    <div className="flex flex-col gap-2 text-[11px]" data-testid="audio-effects-section">
      <div className="flex items-center gap-1 text-text-muted">
        <Volume2 size={12} aria-hidden />
        Audio clip: {clipId.slice(0, 8)}...
      </div>
      <Group title="Equalizer" enabled={state.kinds.eq.enabled} onToggle={(on) => toggle('eq', on)} defaultOpen>
        <div className="flex justify-between">
          {DEFAULT_EQ_BANDS.map((band, i) => (
            <EqBandSlider
              key={band.frequency}
              label={eqBandLabel(band.frequency)}
              gain={state.gains[i] ?? 0}
              onChange={(gain) => change('eq', { ...state, gains: state.gains.map((g, j) => (j === i ? gain : g)) })}
            />
          ))}
        </div>
      </Group>
      <Group title="Compressor" enabled={state.kinds.compressor.enabled} onToggle={(on) => toggle('compressor', on)}>
        <LabeledSlider label="Threshold" unit="dB" min={-60} max={0} step={1} value={v('compressor', 'threshold')} onChange={(x) => setValue('compressor', 'threshold', x)} />
        <LabeledSlider label="Ratio" unit=":1" min={1} max={20} step={0.5} value={v('compressor', 'ratio')} onChange={(x) => setValue('compressor', 'ratio', x)} />
        <LabeledSlider label="Attack" unit="ms" min={1} max={100} step={1} value={Math.round(v('compressor', 'attack') * 1000)} onChange={(x) => setValue('compressor', 'attack', x / 1000)} />
        <LabeledSlider label="Release" unit="ms" min={10} max={1000} step={1} value={Math.round(v('compressor', 'release') * 1000)} onChange={(x) => setValue('compressor', 'release', x / 1000)} />
      </Group>
      <Group title="Reverb" enabled={state.kinds.reverb.enabled} onToggle={(on) => toggle('reverb', on)}>
        <LabeledSlider label="Room Size" unit="%" min={0} max={100} value={Math.round(v('reverb', 'roomSize') * 100)} onChange={(x) => setValue('reverb', 'roomSize', x / 100)} />
        <LabeledSlider label="Damping" unit="%" min={0} max={100} value={Math.round(v('reverb', 'damping') * 100)} onChange={(x) => setValue('reverb', 'damping', x / 100)} />
        <LabeledSlider label="Wet/Dry" unit="%" min={0} max={100} value={Math.round(v('reverb', 'wetLevel') * 100)} onChange={(x) => setValue('reverb', 'wetLevel', x / 100)} />
      </Group>
      <Group title="Delay" enabled={state.kinds.delay.enabled} onToggle={(on) => toggle('delay', on)}>
        <LabeledSlider label="Time" unit="ms" min={1} max={2000} value={Math.round(v('delay', 'time') * 1000)} onChange={(x) => setValue('delay', 'time', x / 1000)} />
        <LabeledSlider label="Feedback" unit="%" min={0} max={95} value={Math.round(v('delay', 'feedback') * 100)} onChange={(x) => setValue('delay', 'feedback', x / 100)} />
        <LabeledSlider label="Wet Level" unit="%" min={0} max={100} value={Math.round(v('delay', 'wetLevel') * 100)} onChange={(x) => setValue('delay', 'wetLevel', x / 100)} />
      </Group>
    </div>
  );
}
