/**
 * The Color tab's grading panel: white balance, lift/gamma/gain wheels, tone curves, a LUT from a
 * ".cube" or ".3dl" file and HSL for eight colour ranges. Every change is one store update of the
 * clip's grade.
 */
import { useRef, useState, type ReactNode } from 'react';
import { AlertCircle, ChevronRight, Loader2, X } from 'lucide-react';
import { LabeledSlider, mergeClassNames } from '@/ui';
import { useProjectStore } from '@/state/project-store';
import { DEFAULT_COLOR_WHEELS, DEFAULT_CURVES, DEFAULT_HSL } from '@/engines/effects/color-grading';
import { parseLUTFile } from '@/engines/effects/lut-formats';
import type { ColorGradingState, ColorWheelSettings, CurvePoint, CurveSettings, HSLSettings, LUTSettings } from '@/project/types';
import {
  addCurvePoint,
  CURVE_AREA,
  CURVE_CHANNELS,
  CURVE_INSET,
  CURVE_SPAN,
  curveCoordinates,
  dragCurvePoint,
  evaluateCurve,
  HSL_COLOR_RANGES,
  identityCurve,
  isRangeAdjusted,
  isWhiteBalancePresetActive,
  removeCurvePoint,
  WHITE_BALANCE_PRESETS,
  wheelColorAt,
  wheelMarker,
  type CurveChannel,
  type RGBOffset,
} from './color-grading-model';

const copyOf = <T,>(value: Readonly<T>): T => structuredClone(value) as T;

export function GradingSubsection({ title, defaultOpen = false, children }: { title: string; defaultOpen?: boolean; children: ReactNode }) {
  const [open, setOpen] = useState(defaultOpen);
  return (
    <div className="rounded border border-border">
      <button type="button" aria-expanded={open} onClick={() => setOpen(!open)} className="flex w-full items-center gap-1 px-2 py-1.5 text-left text-[11px] font-semibold">
        <ChevronRight size={12} aria-hidden className={mergeClassNames('transition-transform', open && 'rotate-90')} />
        {title}
      </button>
      {open && <div className="px-2 pb-2">{children}</div>}
    </div>
  );
}

/** Follows the pointer over the whole document from a press until the button is released. */
function followPointer(onMove: (event: MouseEvent) => void) {
  const up = () => {
    document.removeEventListener('mousemove', onMove);
    document.removeEventListener('mouseup', up);
  };
  document.addEventListener('mousemove', onMove);
  document.addEventListener('mouseup', up);
}

export function ColorWheel({ label, color, onChange, onReset }: { label: string; color: RGBOffset; onChange(color: RGBOffset): void; onReset(): void }) {
  const disc = useRef<HTMLDivElement>(null);
  const marker = wheelMarker(color);
  const pick = (event: { clientX: number; clientY: number }) => {
    const box = disc.current?.getBoundingClientRect();
    if (box) onChange(wheelColorAt(box, event.clientX, event.clientY));
  };
  return (
    <div className="flex flex-col items-center gap-1">
      <span className="text-[9px] uppercase tracking-wide text-text-muted">{label}</span>
      <div
        ref={disc}
        role="slider"
        aria-label={label}
        aria-valuetext={`r ${color.r.toFixed(2)}, g ${color.g.toFixed(2)}, b ${color.b.toFixed(2)}`}
        title="Drag to adjust color. Double-click to reset."
        data-testid={`color-wheel-${label.toLowerCase()}`}
        className="relative h-24 w-24 cursor-crosshair rounded-full"
        style={{
          background:
            'radial-gradient(circle, rgb(128,128,128) 0%, rgba(128,128,128,0) 70%), conic-gradient(from 90deg, hsl(0,70%,50%), hsl(60,70%,50%), hsl(120,70%,50%), hsl(180,70%,50%), hsl(240,70%,50%), hsl(300,70%,50%), hsl(360,70%,50%))',
        }}
        onMouseDown={(event) => {
          event.preventDefault();
          pick(event);
          followPointer(pick);
        }}
        onDoubleClick={onReset}
      >
        <span
          className="pointer-events-none absolute h-4 w-4 rounded-full border-2 border-white"
          style={{ left: `calc(50% + ${marker.x}px - 8px)`, top: `calc(50% + ${marker.y}px - 8px)`, background: marker.fill }}
        />
      </div>
    </div>
  );
}

export function ColorWheels({ values, onChange, onReset }: { values: ColorWheelSettings; onChange(values: ColorWheelSettings): void; onReset?(): void }) {
  const wheels = [
    ['Shadows', 'shadows'],
    ['Midtones', 'midtones'],
    ['Highlights', 'highlights'],
  ] as const;
  const rows = [
    ['Lift (Shadows)', 'shadowsLift', -1, 1, 0],
    ['Gamma (Midtones)', 'midtonesGamma', 0.1, 4, 1],
    ['Gain (Highlights)', 'highlightsGain', 0, 4, 1],
  ] as const;
  return (
    <div className="flex flex-col gap-2">
      {onReset && (
        <button type="button" onClick={onReset} className="self-end text-[10px] text-text-muted hover:text-text-primary">
          Reset
        </button>
      )}
      <div className="flex justify-between gap-1">
        {wheels.map(([label, key]) => (
          <ColorWheel key={key} label={label} color={values[key]} onChange={(color) => onChange({ ...values, [key]: color })} onReset={() => onChange({ ...values, [key]: { r: 0, g: 0, b: 0 } })} />
        ))}
      </div>
      {rows.map(([label, key, min, max, reset]) => (
        <label key={key} className="flex items-center gap-2 text-[10px]">
          <span className="w-24 shrink-0 text-text-secondary">{label}</span>
          <input type="range" aria-label={label} min={min} max={max} step={0.01} value={values[key]} onChange={(event) => onChange({ ...values, [key]: Number(event.target.value) })} className="flex-1" />
          <span className="w-8 cursor-pointer text-right font-mono" title="Double-click to reset" onDoubleClick={() => onChange({ ...values, [key]: reset })}>
            {values[key].toFixed(2)}
          </span>
        </label>
      ))}
    </div>
  );
}

export function CurvesEditor({ curves, onChange }: { curves: CurveSettings; onChange(curves: CurveSettings): void }) {
  const [channel, setChannel] = useState<CurveChannel>('rgb');
  const [dragging, setDragging] = useState<number | null>(null);
  const area = useRef<SVGSVGElement>(null);
  const points = curves[channel]?.length ? curves[channel] : identityCurve();
  const colour = CURVE_CHANNELS.find((c) => c.id === channel)!.color;
  const send = (next: CurvePoint[]) => onChange({ ...curves, [channel]: next });
  const path = Array.from({ length: 101 }, (_, k) => {
    const x = k / 100;
    return `${k === 0 ? 'M' : 'L'}${CURVE_INSET + x * CURVE_SPAN},${CURVE_INSET + (1 - evaluateCurve(points, x)) * CURVE_SPAN}`;
  }).join(' ');

  const startDrag = (index: number) => {
    setDragging(index);
    let current = points;
    followPointer((event) => {
      const box = area.current?.getBoundingClientRect();
      if (!box) return;
      current = dragCurvePoint(current, index, curveCoordinates(box, event.clientX, event.clientY));
      send(current);
    });
    const end = () => {
      setDragging(null);
      document.removeEventListener('mouseup', end);
    };
    document.addEventListener('mouseup', end);
  };

  return (
    <div className="flex flex-col gap-1.5">
      <div className="flex items-center gap-1">
        {CURVE_CHANNELS.map((c) => (
          <button key={c.id} type="button" onClick={() => setChannel(c.id)} className="px-1.5 text-[10px]" style={{ borderBottom: channel === c.id ? `2px solid ${c.color}` : '2px solid transparent' }}>
            {c.label}
          </button>
        ))}
        <button type="button" onClick={() => send(identityCurve())} className="ml-auto text-[10px] text-text-muted hover:text-text-primary">
          Reset
        </button>
      </div>
      <svg
        ref={area}
        width={CURVE_AREA}
        height={CURVE_AREA}
        data-testid="curves-area"
        className="rounded bg-black/40"
        onClick={(event) => {
          if (dragging !== null || event.target !== event.currentTarget) return;
          const box = event.currentTarget.getBoundingClientRect();
          send(addCurvePoint(points, curveCoordinates(box, event.clientX, event.clientY)));
        }}
      >
        {[1, 2, 3].map((k) => (
          <g key={k} stroke="rgba(255,255,255,0.1)" strokeWidth={0.5}>
            <line x1={CURVE_INSET + (k * CURVE_SPAN) / 4} y1={CURVE_INSET} x2={CURVE_INSET + (k * CURVE_SPAN) / 4} y2={CURVE_INSET + CURVE_SPAN} />
            <line x1={CURVE_INSET} y1={CURVE_INSET + (k * CURVE_SPAN) / 4} x2={CURVE_INSET + CURVE_SPAN} y2={CURVE_INSET + (k * CURVE_SPAN) / 4} />
          </g>
        ))}
        <line x1={CURVE_INSET} y1={CURVE_INSET + CURVE_SPAN} x2={CURVE_INSET + CURVE_SPAN} y2={CURVE_INSET} stroke="rgba(255,255,255,0.2)" strokeDasharray="4 4" pointerEvents="none" />
        <path d={path} fill="none" stroke={colour} strokeWidth={2} strokeLinecap="round" strokeLinejoin="round" pointerEvents="none" />
        {points.map((p, index) => {
          const cx = CURVE_INSET + p.x * CURVE_SPAN;
          const cy = CURVE_INSET + (1 - p.y) * CURVE_SPAN;
          const end = index === 0 || index === points.length - 1;
          return (
            <g key={index}>
              <circle cx={cx} cy={cy} r={dragging === index ? 6 : 4} fill={end ? '#666' : colour} stroke="#ffffff" strokeWidth={dragging === index ? 2 : 1} pointerEvents="none" />
              <circle
                cx={cx}
                cy={cy}
                r={12}
                fill="transparent"
                data-testid={`curve-point-${index}`}
                onMouseDown={(event) => {
                  event.stopPropagation();
                  event.preventDefault();
                  startDrag(index);
                }}
                onClick={(event) => event.stopPropagation()}
                onDoubleClick={() => send(removeCurvePoint(points, index))}
              />
            </g>
          );
        })}
      </svg>
      <div className="flex justify-between text-[10px] text-text-muted">
        <span>Click to add point • Double-click to remove</span>
        <span>{points.length} points</span>
      </div>
    </div>
  );
}

export function LUTLoader({ lut, onChange, onError }: { lut: LUTSettings | undefined; onChange(lut: LUTSettings | undefined): void; onError?(message: string): void }) {
  const input = useRef<HTMLInputElement>(null);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [fileName, setFileName] = useState<string | null>(null);

  const choose = async (file: File | undefined, element: HTMLInputElement) => {
    if (!file) return;
    setError(null);
    setBusy(true);
    try {
      const parsed = parseLUTFile(file.name, await file.text());
      setFileName(file.name);
      onChange({ data: parsed.data, size: parsed.size, intensity: parsed.intensity });
    } catch (failure) {
      const message = failure instanceof Error && failure.message ? failure.message : 'Failed to parse LUT file';
      setError(message);
      onError?.(message);
    } finally {
      setBusy(false);
      element.value = '';
    }
  };

  const loadButton = (label: string) => (
    <button type="button" disabled={busy} onClick={() => input.current?.click()} className="flex w-full items-center justify-center gap-1 rounded border border-border py-1 text-[11px] hover:border-primary disabled:opacity-50">
      {busy ? (
        <>
          <Loader2 size={12} className="animate-spin" aria-hidden /> Loading...
        </>
      ) : (
        label
      )}
    </button>
  );

  return (
    <div className="flex flex-col gap-2">
      <input ref={input} type="file" accept=".cube,.3dl" className="hidden" data-testid="lut-file-input" onChange={(event) => void choose(event.target.files?.[0], event.currentTarget)} />
      {lut ? (
        <>
          <div className="flex items-center gap-2 text-[11px]">
            <span className="min-w-0 flex-1 truncate" data-testid="lut-name">
              {fileName ?? 'LUT Loaded'}
            </span>
            <span className="text-text-muted">{`${lut.size}x${lut.size}x${lut.size} LUT`}</span>
            <button type="button" title="Remove LUT" onClick={() => onChange(undefined)} className="rounded p-0.5 hover:bg-white/10">
              <X size={12} aria-hidden />
            </button>
          </div>
          <LabeledSlider label="Intensity" min={0} max={100} step={1} unit="%" value={Math.round(lut.intensity * 100)} onChange={(value) => onChange({ ...lut, intensity: value / 100 })} />
          {loadButton('Load Different LUT')}
        </>
      ) : (
        loadButton('Load LUT (.cube, .3dl)')
      )}
      {error && (
        <div role="alert" className="flex items-center gap-1 rounded border border-red-500/40 bg-red-500/10 px-2 py-1 text-[10px] text-red-400">
          <AlertCircle size={12} aria-hidden /> {error}
        </div>
      )}
    </div>
  );
}

function CenteredSlider({ label, value, min, max, unit, color, onChange }: { label: string; value: number; min: number; max: number; unit: string; color: string; onChange(value: number): void }) {
  const span = max - min;
  const zero = ((0 - min) / span) * 100;
  const at = ((value - min) / span) * 100;
  const shown = Math.round(value);
  return (
    <label className="flex flex-col gap-0.5 text-[10px]">
      <span className="flex justify-between">
        <span className="text-text-secondary">{label}</span>
        <span className="font-mono">{`${shown > 0 ? '+' : ''}${shown}${unit}`}</span>
      </span>
      <span className="relative h-3">
        <span className="absolute inset-x-0 top-1.5 h-0.5 bg-white/10" />
        <span className="absolute top-1.5 h-0.5" style={{ left: `${Math.min(zero, at)}%`, width: `${Math.abs(at - zero)}%`, background: color }} />
        <input type="range" aria-label={label} min={min} max={max} step={1} value={value} onChange={(event) => onChange(Number(event.target.value))} className="absolute inset-0 w-full opacity-60" />
      </span>
    </label>
  );
}

export function HSLPanel({ hsl, onChange, onReset }: { hsl: HSLSettings; onChange(hsl: HSLSettings): void; onReset(): void }) {
  const [active, setActive] = useState(0);
  const range = HSL_COLOR_RANGES[active]!;
  const set = (field: keyof HSLSettings, value: number) => {
    const list = [...hsl[field]];
    list[active] = value;
    onChange({ ...hsl, [field]: list });
  };
  const resetRange = () => {
    const zero = (list: number[]) => list.map((v, k) => (k === active ? 0 : v));
    onChange({ hue: zero(hsl.hue), saturation: zero(hsl.saturation), luminance: zero(hsl.luminance) });
  };
  return (
    <div className="flex flex-col gap-2">
      <button type="button" onClick={onReset} className="self-end text-[10px] text-text-muted hover:text-text-primary">
        Reset All
      </button>
      <div className="flex justify-between">
        {HSL_COLOR_RANGES.map((r, k) => (
          <button key={r.key} type="button" title={r.fullLabel} onClick={() => setActive(k)} className="px-1 text-[10px]" style={{ borderBottom: k === active ? `2px solid ${r.color}` : '2px solid transparent' }}>
            {r.label}
          </button>
        ))}
      </div>
      <div className="flex items-center gap-1 text-[11px]">
        <span className="h-2 w-2 rounded-full" style={{ background: range.color }} />
        <span className="flex-1">{range.fullLabel}</span>
        {isRangeAdjusted(hsl, active) && (
          <button type="button" onClick={resetRange} className="text-[10px] text-text-muted underline">
            Reset
          </button>
        )}
      </div>
      <CenteredSlider label="Hue" min={-180} max={180} unit="°" color={range.color} value={hsl.hue[active] ?? 0} onChange={(v) => set('hue', v)} />
      <CenteredSlider label="Saturation" min={-100} max={100} unit="%" color={range.color} value={(hsl.saturation[active] ?? 0) * 100} onChange={(v) => set('saturation', v / 100)} />
      <CenteredSlider label="Luminance" min={-100} max={100} unit="%" color={range.color} value={(hsl.luminance[active] ?? 0) * 100} onChange={(v) => set('luminance', v / 100)} />
      <div className="flex gap-0.5">
        {HSL_COLOR_RANGES.map((r, k) => {
          const adjusted = isRangeAdjusted(hsl, k);
          return <span key={r.key} title={adjusted ? `${r.fullLabel} (adjusted)` : r.fullLabel} className="h-1 flex-1 rounded" style={{ background: r.color, opacity: adjusted ? 1 : 0.2 }} />;
        })}
      </div>
    </div>
  );
}

function WhiteBalance({ temperature, tint, update }: { temperature: number; tint: number; update(changes: ColorGradingState): void }) {
  return (
    <div className="flex flex-col gap-2">
      <div className="flex items-start gap-2">
        <p className="flex-1 text-[10px] text-text-muted">Warm up cool shots or cool down warm ones. Tint corrects green or magenta casts.</p>
        <button type="button" title="Reset white balance" onClick={() => update({ temperature: 0, tint: 0 })} className="text-[10px] text-text-muted hover:text-text-primary">
          Reset
        </button>
      </div>
      <LabeledSlider label="Temperature" min={-100} max={100} step={1} value={temperature} onChange={(value) => update({ temperature: value })} />
      <div className="h-1 rounded opacity-70" style={{ background: 'linear-gradient(90deg, #4aa8ff, #cccccc, #ff9a3c)' }} />
      <LabeledSlider label="Tint" min={-100} max={100} step={1} value={tint} onChange={(value) => update({ tint: value })} />
      <div className="h-1 rounded" style={{ background: 'linear-gradient(90deg, #4ad17f, #cccccc, #d44ad1)' }} />
      <span className="text-[10px] text-text-secondary">Presets</span>
      <div className="flex gap-1">
        {WHITE_BALANCE_PRESETS.map((preset) => (
          <button
            key={preset.label}
            type="button"
            title={`Temp: ${preset.temperature}, Tint: ${preset.tint}`}
            aria-pressed={isWhiteBalancePresetActive(preset, temperature, tint)}
            onClick={() => update({ temperature: preset.temperature, tint: preset.tint })}
            className={mergeClassNames('flex-1 rounded border px-0.5 py-0.5 text-[9px]', isWhiteBalancePresetActive(preset, temperature, tint) ? 'border-primary bg-primary/20' : 'border-border')}
          >
            {preset.label}
          </button>
        ))}
      </div>
    </div>
  );
}

export function ColorGradingPanel({ clipId }: { clipId: string }) {
  useProjectStore((state) => state.project.modifiedAt);
  const grading = useProjectStore.getState().getColorGrading(clipId);
  const update = (changes: ColorGradingState) => useProjectStore.getState().updateColorGrading(clipId, changes);
  const wheels = grading.colorWheels ?? copyOf(DEFAULT_COLOR_WHEELS);
  const curves = grading.curves ?? copyOf(DEFAULT_CURVES);
  const hsl = grading.hsl ?? copyOf(DEFAULT_HSL);
  return (
    <div className="flex flex-col gap-2" data-testid="color-grading-panel">
      <button type="button" onClick={() => useProjectStore.getState().resetColorGrading(clipId)} className="self-end text-[10px] text-text-muted hover:text-text-primary">
        Reset All
      </button>
      <GradingSubsection title="White Balance" defaultOpen>
        <WhiteBalance temperature={grading.temperature ?? 0} tint={grading.tint ?? 0} update={update} />
      </GradingSubsection>
      <GradingSubsection title="Color Wheels">
        <ColorWheels values={wheels} onChange={(colorWheels) => update({ colorWheels })} onReset={() => update({ colorWheels: copyOf(DEFAULT_COLOR_WHEELS) })} />
      </GradingSubsection>
      <GradingSubsection title="Curves">
        <CurvesEditor curves={curves} onChange={(next) => update({ curves: next })} />
      </GradingSubsection>
      <GradingSubsection title="LUT">
        <LUTLoader lut={grading.lut} onChange={(lut) => update({ lut })} />
      </GradingSubsection>
      <GradingSubsection title="HSL">
        <HSLPanel hsl={hsl} onChange={(next) => update({ hsl: next })} onReset={() => update({ hsl: copyOf(DEFAULT_HSL) })} />
      </GradingSubsection>
    </div>
  );
}
