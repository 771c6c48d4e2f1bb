/** Particle effects over the selected clip: add from the presets, time, tune, colour, switch off and remove. */
import { useEffect, useState } from 'react';
import { ChevronDown, ChevronRight, Eye, EyeOff, Plus, Sparkles, Trash2, X } from 'lucide-react';
import { LabeledSlider, mergeClassNames, Popover, PopoverContent, PopoverTrigger } from '@/ui';
import { useProjectStore } from '@/state/project-store';
import { timedRandomId } from '@/project/random-id';
import { createEffectFromPreset, PARTICLE_PRESETS } from '@/services/presets/particle-presets';
import type { ProjectParticleEffect } from '@/project/types';

const COLOR_TEXT = /^#[0-9a-fA-F]{6}$/;

/** The effect's start after a typed clip-relative entry; null when the entry is refused. */
export function particleStartFrom(entry: string, clipStart: number, clipDuration: number): number | null {
  const n = entry.trim() === '' ? NaN : Number(entry);
  return Number.isFinite(n) && n >= 0 && n < clipDuration ? clipStart + n : null;
}

export function particleDurationFrom(entry: string): number | null {
  const n = entry.trim() === '' ? NaN : Number(entry);
  return Number.isFinite(n) && n >= 0.1 ? n : null;
}

/** One of the effect's colours: a swatch whose popover holds the platform colour input and a "#rrggbb" field. */
function ColorSwatch({ color, onChange, onRemove }: { color: string; onChange(c: string): void; onRemove?: () => void }) {
  const [text, setText] = useState(color);
  // The field follows a colour chosen in the colour input.
  useEffect(() => setText((typed) => (typed.toLowerCase() === color.toLowerCase() ? typed : color)), [color]);
  return (
    <div className="flex items-center gap-1">
      <Popover>
        <PopoverTrigger asChild>
          <button type="button" title={color} aria-label={`Particle colour ${color}`} data-testid="particle-swatch" className="h-5 w-6 rounded border border-border" style={{ background: color }} />
        </PopoverTrigger>
        <PopoverContent align="start" className="flex w-44 flex-col gap-2 p-2">
          <input type="color" value={color} aria-label="Particle colour" onChange={(e) => onChange(e.target.value)} className="h-8 w-full cursor-pointer" />
          <input
            value={text}
            placeholder="#ffffff"
            aria-label="Colour text"
            onChange={(e) => {
              setText(e.target.value);
              if (COLOR_TEXT.test(e.target.value)) onChange(e.target.value);
            }}
            className="rounded border border-border bg-background-tertiary px-1 font-mono"
          />
        </PopoverContent>
      </Popover>
      <span className="font-mono text-[10px] text-text-muted">{color}</span>
      {onRemove && (
        <button type="button" title="Remove color" onClick={onRemove} className="rounded p-0.5 hover:bg-white/10">
          <X size={10} aria-hidden />
        </button>
      )}
    </div>
  );
}

const BLEND_MODES = [
  ['normal', 'Normal'],
  ['add', 'Additive'],
  ['multiply', 'Multiply'],
  ['screen', 'Screen'],
] as const;

export function ParticleEffectsSection({ clipId, clipStartTime, clipDuration }: { clipId: string; clipStartTime: number; clipDuration: number }) {
  const all = useProjectStore((state) => state.project.particleEffects);
  const effects = (all ?? []).filter((e) => e.clipId === clipId);
  const [presetId, setPresetId] = useState('');
  const [expanded, setExpanded] = useState<Set<string>>(new Set());
  const write = (change: (list: ProjectParticleEffect[]) => ProjectParticleEffect[]) => {
    const store = useProjectStore.getState();
    store.setParticleEffects(change(store.project.particleEffects ?? []));
  };
  const edit = (id: string, change: (e: ProjectParticleEffect) => ProjectParticleEffect) => write((list) => list.map((e) => (e.id === id ? change(e) : e)));
  const setConfig = (id: string, fields: Record<string, unknown>) => edit(id, (e) => ({ ...e, config: { ...e.config, ...fields } }));

  const add = () => {
    const made = createEffectFromPreset(presetId, timedRandomId('particle-'), clipId, clipStartTime, clipDuration);
    if (!made) return;
    write((list) => [...list, made as unknown as ProjectParticleEffect]);
    setExpanded(new Set([...expanded, made.id]));
  };
  const types = [...new Set(PARTICLE_PRESETS.map((p) => p.type))];

  return (
    <div className="flex flex-col gap-2 text-[11px]" data-testid="particle-effects-section">
      <div className="flex gap-1">
        <select aria-label="Particle preset" value={presetId} onChange={(e) => setPresetId(e.target.value)} className="min-w-0 flex-1 rounded border border-border bg-background-tertiary">
          <option value="">Select effect preset...</option>
          {types.map((type) => (
            <optgroup key={type} label={type.toUpperCase()}>
              {PARTICLE_PRESETS.filter((p) => p.type === type).map((p) => (
                <option key={p.id} value={p.id}>
                  {p.name}
                </option>
              ))}
            </optgroup>
          ))}
        </select>
        <button type="button" disabled={!presetId} onClick={add} className="rounded bg-primary px-2 py-1 text-white disabled:opacity-50">
          Add
        </button>
      </div>
      {effects.length === 0 ? (
        <div className="flex flex-col items-center gap-1 py-2 text-text-muted">
          <Sparkles size={14} aria-hidden />
          <span>No particle effects added</span>
          <span className="text-[10px]">Select a preset above to add effects</span>
        </div>
      ) : (
        <div className="flex max-h-[400px] flex-col gap-1 overflow-y-auto">
          {effects.map((effect) => {
            const open = expanded.has(effect.id);
            const c = effect.config as { particleCount: number; speed: number; gravity: number; emissionRate: number; size: { min: number; max: number }; turbulence: number; blendMode: string; colors: string[] };
            return (
              <div key={effect.id} className="rounded border border-border" data-testid="particle-effect">
                <div className="flex items-center gap-1 px-1.5 py-1">
                  <button
                    type="button"
                    aria-expanded={open}
                    onClick={() => {
                      const next = new Set(expanded);
                      if (open) next.delete(effect.id);
                      else next.add(effect.id);
                      setExpanded(next);
                    }}
                    className="flex flex-1 items-center gap-1 text-left"
                  >
                    {open ? <ChevronDown size={12} aria-hidden /> : <ChevronRight size={12} aria-hidden />}
                    {effect.type}
                  </button>
                  <button type="button" title={effect.enabled ? 'Disable' : 'Enable'} onClick={() => edit(effect.id, (e) => ({ ...e, enabled: !e.enabled }))} className="rounded p-0.5 hover:bg-white/10">
                    {effect.enabled ? <Eye size={12} aria-hidden /> : <EyeOff size={12} aria-hidden />}
                  </button>
                  <button type="button" title="Remove effect" onClick={() => write((list) => list.filter((e) => e.id !== effect.id))} className="rounded p-0.5 hover:bg-white/10">
                    <Trash2 size={12} aria-hidden />
                  </button>
                </div>
                {open && (
                  <div className="flex flex-col gap-2 px-2 pb-2">
                    <div className="grid grid-cols-2 gap-1">
                      <label className="flex flex-col">
                        Start Time (s)
                        <input
                          key={`s${effect.startTime}`}
                          defaultValue={(effect.startTime - clipStartTime).toFixed(1)}
                          onBlur={(e) => {
                            const start = particleStartFrom(e.target.value, clipStartTime, clipDuration);
                            if (start !== null) edit(effect.id, (x) => ({ ...x, startTime: start }));
                          }}
                          className="rounded border border-border bg-background-tertiary px-1"
                        />
                      </label>
                      <label className="flex flex-col">
                        Duration (s)
                        <input
                          key={`d${effect.duration}`}
                          defaultValue={effect.duration.toFixed(1)}
                          onBlur={(e) => {
                            const duration = particleDurationFrom(e.target.value);
                            if (duration !== null) edit(effect.id, (x) => ({ ...x, duration }));
                          }}
                          className="rounded border border-border bg-background-tertiary px-1"
                        />
                      </label>
                    </div>
                    <details open>
                      <summary>Particle Settings</summary>
                      <div className="flex flex-col gap-2 pt-1">
                        <LabeledSlider label={`Particle Count: ${c.particleCount}`} min={10} max={500} step={10} value={c.particleCount} onChange={(v) => setConfig(effect.id, { particleCount: v })} />
                        <LabeledSlider label={`Speed: ${c.speed}`} min={10} max={500} step={10} value={c.speed} onChange={(v) => setConfig(effect.id, { speed: v })} />
                        <LabeledSlider label={`Gravity: ${c.gravity}`} min={-500} max={500} step={10} value={c.gravity} onChange={(v) => setConfig(effect.id, { gravity: v })} />
                        <LabeledSlider label={`Emission Rate: ${c.emissionRate}`} min={1} max={200} step={1} value={c.emissionRate} onChange={(v) => setConfig(effect.id, { emissionRate: v })} />
                        <LabeledSlider label={`Min Size: ${c.size.min}`} min={1} max={20} step={1} value={c.size.min} onChange={(v) => setConfig(effect.id, { size: { ...c.size, min: v } })} />
                        <LabeledSlider label={`Max Size: ${c.size.max}`} min={1} max={30} step={1} value={c.size.max} onChange={(v) => setConfig(effect.id, { size: { ...c.size, max: v } })} />
                        <LabeledSlider label={`Turbulence: ${c.turbulence}`} min={0} max={100} step={5} value={c.turbulence} onChange={(v) => setConfig(effect.id, { turbulence: v })} />
                        <label className="flex items-center justify-between">
                          Blend Mode
                          <select value={c.blendMode} onChange={(e) => setConfig(effect.id, { blendMode: e.target.value })} className="rounded border border-border bg-background-tertiary">
                            {BLEND_MODES.map(([value, label]) => (
                              <option key={value} value={value}>
                                {label}
                              </option>
                            ))}
                          </select>
                        </label>
                      </div>
                    </details>
                    <details open>
                      <summary>Colors ({c.colors.length})</summary>
                      <div className={mergeClassNames('flex flex-col gap-1 pt-1')}>
                        {c.colors.map((color, i) => (
                          <ColorSwatch
                            key={i}
                            color={color}
                            onChange={(next) => setConfig(effect.id, { colors: c.colors.map((x, j) => (j === i ? next : x)) })}
                            {...(c.colors.length > 1 ? { onRemove: () => setConfig(effect.id, { colors: c.colors.filter((_, j) => j !== i) }) } : {})}
                          />
                        ))}
                        <button type="button" title="Add color" onClick={() => setConfig(effect.id, { colors: [...c.colors, '#ffffff'] })} className="self-start rounded border border-border p-0.5">
                          <Plus size={10} aria-hidden />
                        </button>
                      </div>
                    </details>
                  </div>
                )}
              </div>
            );
          })}
        </div>
      )}
    </div>
  );
}
