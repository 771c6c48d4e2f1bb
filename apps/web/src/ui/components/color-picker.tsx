import { forwardRef, useEffect, useState, type ButtonHTMLAttributes, type CSSProperties } from 'react';
import { Check, Slash } from 'lucide-react';
import { mergeClassNames } from '../utils';
import { formatColorValue, isCompleteColorText, parseColorValue } from '../color';
import { Popover, PopoverContent, PopoverTrigger } from './overlay';
import { Slider } from './form';

const CHECKERBOARD: CSSProperties = {
  backgroundImage:
    'linear-gradient(45deg, rgba(148, 163, 184, 0.35) 25%, transparent 25%, transparent 75%, rgba(148, 163, 184, 0.35) 75%),' +
    'linear-gradient(45deg, rgba(148, 163, 184, 0.35) 25%, transparent 25%, transparent 75%, rgba(148, 163, 184, 0.35) 75%)',
  backgroundSize: '8px 8px',
  backgroundPosition: '0 0, 4px 4px',
};

export interface ColorPickerProps extends Omit<ButtonHTMLAttributes<HTMLButtonElement>, 'value' | 'onChange' | 'disabled'> {
  value: string;
  onChange: (value: string) => void;
  showAlpha?: boolean;
  allowTransparent?: boolean;
  disabled?: boolean;
  className?: string;
}

/** A colour field: a swatch button that opens a pop-over with the system chooser, opacity and a text field. */
export const ColorPicker = forwardRef<HTMLButtonElement, ColorPickerProps>(
  ({ value, onChange, showAlpha = false, allowTransparent = false, disabled = false, className, ...props }, ref) => {
    const parsed = parseColorValue(value);
    const [text, setText] = useState(value);
    useEffect(() => setText(value), [value]);

    const shown = parsed.transparent ? 'transparent' : formatColorValue(parsed.hex, parsed.opacity, showAlpha);
    const fill = parsed.transparent ? undefined : showAlpha ? formatColorValue(parsed.hex, parsed.opacity, true) : parsed.hex;

    const onTyped = (next: string) => {
      setText(next);
      const word = next.trim().toLowerCase();
      if (allowTransparent && word === 'transparent') {
        onChange('transparent');
        return;
      }
      if (!isCompleteColorText(next)) return;
      const read = parseColorValue(next);
      onChange(formatColorValue(read.hex, read.opacity, showAlpha));
    };

    return (
      <Popover>
        <PopoverTrigger asChild disabled={disabled}>
          <button
            {...props}
            ref={ref}
            type="button"
            disabled={disabled}
            className={mergeClassNames(
              'flex h-8 w-full items-center gap-2 rounded-md border border-border bg-background-tertiary px-2 text-[10px] transition-colors hover:border-primary/60',
              'disabled:cursor-not-allowed disabled:opacity-50',
              className,
            )}
          >
            <span className="relative h-4 w-4 shrink-0 overflow-hidden rounded border border-border" style={CHECKERBOARD}>
              {parsed.transparent ? (
                <Slash className="absolute inset-0 m-auto h-3 w-3 text-text-muted" aria-hidden />
              ) : (
                <span className="absolute inset-0" style={{ background: fill }} />
              )}
            </span>
            <span className="truncate font-mono uppercase text-text-muted">{shown}</span>
          </button>
        </PopoverTrigger>
        <PopoverContent align="end" className="flex w-64 flex-col gap-3">
          <div className="flex items-center justify-between">
            <span className="text-[10px] font-medium uppercase tracking-wider text-text-secondary">Color</span>
            {allowTransparent ? (
              <button type="button" className="text-[10px] text-text-secondary hover:text-text-primary" onClick={() => onChange('transparent')}>
                Clear
              </button>
            ) : null}
          </div>
          <div className="flex items-center gap-2">
            <span className="relative h-10 w-10 shrink-0 overflow-hidden rounded border border-border" style={CHECKERBOARD}>
              {parsed.transparent ? null : <span className="absolute inset-0" style={{ background: fill }} />}
            </span>
            <input
              type="color"
              aria-label="Color chooser"
              className="h-10 w-full cursor-pointer rounded border border-border bg-transparent"
              value={parsed.hex}
              onChange={(event) => {
                const opacity = showAlpha ? (parsed.transparent ? 1 : parsed.opacity) : 1;
                onChange(formatColorValue(event.target.value, opacity, showAlpha));
              }}
            />
          </div>
          {showAlpha ? (
            <div className="flex flex-col gap-1.5">
              <div className="flex items-center justify-between text-[10px] text-text-secondary">
                <span>Opacity</span>
                <span className="font-mono">{Math.round(parsed.opacity * 100)}%</span>
              </div>
              <Slider
                aria-label="Opacity"
                min={0}
                max={1}
                step={0.01}
                value={[parsed.opacity]}
                onValueChange={(values) => onChange(formatColorValue(parsed.hex, values[0] ?? 0, true))}
              />
            </div>
          ) : null}
          <div className="flex flex-col gap-1.5">
            <span className="text-[10px] text-text-secondary">Value</span>
            <input
              type="text"
              aria-label="Color value"
              className="h-8 w-full rounded-md border border-border bg-background-tertiary px-2 font-mono text-xs text-text-primary outline-none focus:border-primary/60"
              placeholder={allowTransparent ? '#000000 or transparent' : '#000000'}
              value={text}
              onChange={(event) => onTyped(event.target.value)}
            />
          </div>
          {allowTransparent && parsed.transparent ? (
            <div className="flex items-center gap-1.5 text-[10px] text-text-secondary">
              <Check className="h-3 w-3" aria-hidden />
              <span>Transparent background is active</span>
            </div>
          ) : null}
        </PopoverContent>
      </Popover>
    );
  },
);
ColorPicker.displayName = 'ColorPicker';
