import { forwardRef, useEffect, useRef, useState, type HTMLAttributes } from 'react';
import { mergeClassNames } from '../utils';
import { Slider } from './form';

type RowAttributes = Omit<HTMLAttributes<HTMLDivElement>, 'onChange' | 'defaultValue'>;

export interface LabeledSliderProps extends RowAttributes {
  label: string;
  value: number;
  onChange: (value: number) => void;
  min?: number;
  max?: number;
  step?: number;
  unit?: string;
  defaultValue?: number;
  className?: string;
  /** The chip's text for a value; by default `formatSliderValue(value, step)`. */
  format?: (value: number) => string;
}

/** The chip's text: one decimal for fractional steps, else a whole number. */
export function formatSliderValue(value: number, step: number): string {
  return step < 1 ? value.toFixed(1) : String(Math.round(value));
}

const CLICK_DELAY_MS = 200;

/** A labelled numeric slider whose value chip opens a number field (double press resets to the default). */
export const LabeledSlider = forwardRef<HTMLDivElement, LabeledSliderProps>(
  ({ label, value, onChange, min = 0, max = 100, step = 1, unit = '', defaultValue, className, format, ...props }, ref) => {
    const [editing, setEditing] = useState(false);
    const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
    const done = useRef(false);
    useEffect(() => () => {
      if (timer.current) clearTimeout(timer.current);
    }, []);

    const cancelTimer = () => {
      if (timer.current) clearTimeout(timer.current);
      timer.current = null;
    };

    const open = () => {
      done.current = false;
      setEditing(true);
    };

    const commit = (text: string) => {
      if (done.current) return;
      done.current = true;
      const trimmed = text.trim();
      const n = trimmed === '' ? NaN : Number(trimmed);
      const next = Number.isFinite(n) ? Math.min(max, Math.max(min, n)) : value;
      // Left as it was (the field opened and closed): nothing is written, no field is added.
      if (next !== value) onChange(next);
      setEditing(false);
    };

    return (
      <div {...props} ref={ref} className={mergeClassNames('flex flex-col gap-1.5', className)}>
        <div className="flex items-center justify-between">
          <span className="text-[10px] text-text-secondary">{label}</span>
          {editing ? (
            <input
              type="number"
              autoFocus
              aria-label={label}
              min={min}
              max={max}
              step={step}
              defaultValue={String(value)}
              className="w-14 rounded border border-border bg-background-tertiary px-1 text-right font-mono text-[10px] text-text-primary outline-none"
              onKeyDown={(event) => {
                if (event.key === 'Enter') commit(event.currentTarget.value);
                else if (event.key === 'Escape') {
                  done.current = true;
                  setEditing(false);
                }
              }}
              onBlur={(event) => commit(event.currentTarget.value)}
            />
          ) : (
            <button
              type="button"
              title={defaultValue !== undefined ? 'Click to edit, double-click to reset' : 'Click to edit'}
              data-control={`${label} value`}
              className="cursor-text select-none rounded border border-border bg-background-tertiary px-1.5 font-mono text-[10px] text-text-primary"
              onClick={() => {
                if (defaultValue === undefined) {
                  open();
                  return;
                }
                cancelTimer();
                timer.current = setTimeout(() => {
                  timer.current = null;
                  open();
                }, CLICK_DELAY_MS);
              }}
              onDoubleClick={() => {
                if (defaultValue === undefined) return;
                cancelTimer();
                if (value !== defaultValue) onChange(defaultValue);
              }}
            >
              {format ? format(value) : formatSliderValue(value, step)}
              {unit}
            </button>
          )}
        </div>
        <Slider className="h-1.5" aria-label={label} min={min} max={max} step={step} value={[value]} onValueChange={(v) => onChange(v[0] ?? value)} />
      </div>
    );
  },
);
LabeledSlider.displayName = 'LabeledSlider';

export interface InspectorSliderProps extends RowAttributes {
  value: number;
  onChange: (value: number) => void;
  min?: number;
  max?: number;
  step?: number;
  className?: string;
}

export const InspectorSlider = forwardRef<HTMLDivElement, InspectorSliderProps>(
  ({ value, onChange, min = 0, max = 100, step = 1, className, ...props }, ref) => (
    <div {...props} ref={ref} className={mergeClassNames('flex w-full items-center gap-2', className)}>
      <Slider className="flex-1" min={min} max={max} step={step} value={[value]} onValueChange={(v) => onChange(v[0] ?? value)} />
      <span className="w-8 shrink-0 rounded bg-background-tertiary text-right font-mono text-[10px]">{Math.round(value)}</span>
    </div>
  ),
);
InspectorSlider.displayName = 'InspectorSlider';
