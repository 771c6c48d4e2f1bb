import { forwardRef, useState, type ButtonHTMLAttributes, type ComponentPropsWithoutRef, type ElementRef, type InputHTMLAttributes, type LabelHTMLAttributes } from 'react';
import * as SwitchPrimitive from '@radix-ui/react-switch';
import * as ProgressPrimitive from '@radix-ui/react-progress';
import * as SliderPrimitive from '@radix-ui/react-slider';
import { Check } from 'lucide-react';
import { mergeClassNames } from '../utils';
import { FOCUS_RING } from './button';

export const Input = forwardRef<HTMLInputElement, InputHTMLAttributes<HTMLInputElement>>(({ className, type, ...props }, ref) => (
  <input
    ref={ref}
    type={type}
    className={mergeClassNames(
      'flex h-10 w-full rounded-md border border-input bg-background px-3 py-2 text-base md:text-sm',
      'file:border-0 file:bg-transparent file:text-sm file:font-medium file:text-foreground placeholder:text-muted-foreground',
      FOCUS_RING,
      'disabled:cursor-not-allowed disabled:opacity-50',
      className,
    )}
    {...props}
  />
));
Input.displayName = 'Input';

export const Label = forwardRef<HTMLLabelElement, LabelHTMLAttributes<HTMLLabelElement>>(({ className, ...props }, ref) => (
  <label
    ref={ref}
    className={mergeClassNames('text-sm font-medium leading-none peer-disabled:cursor-not-allowed peer-disabled:opacity-70', className)}
    {...props}
  />
));
Label.displayName = 'Label';

export interface CheckboxProps extends Omit<ButtonHTMLAttributes<HTMLButtonElement>, 'onChange' | 'value'> {
  checked?: boolean;
  defaultChecked?: boolean;
  onCheckedChange?: (checked: boolean) => void;
}

/** A check box: a button with the check-box role that flips on a press. */
export const Checkbox = forwardRef<HTMLButtonElement, CheckboxProps>(
  ({ className, checked, defaultChecked = false, onCheckedChange, onClick, disabled, ...props }, ref) => {
    const controlled = checked !== undefined;
    const [inner, setInner] = useControllableFlag(controlled ? checked : defaultChecked, controlled);
    return (
      <button
        ref={ref}
        type="button"
        role="checkbox"
        aria-checked={inner}
        data-state={inner ? 'checked' : 'unchecked'}
        disabled={disabled}
        className={mergeClassNames(
          'peer inline-flex h-4 w-4 shrink-0 items-center justify-center rounded-sm border border-primary',
          FOCUS_RING,
          'disabled:cursor-not-allowed disabled:opacity-50 data-[state=checked]:bg-primary data-[state=checked]:text-primary-foreground',
          className,
        )}
        onClick={(event) => {
          onClick?.(event);
          if (event.defaultPrevented) return;
          const next = !inner;
          setInner(next);
          onCheckedChange?.(next);
        }}
        {...props}
      >
        {inner ? <Check className="h-4 w-4" aria-hidden /> : null}
      </button>
    );
  },
);
Checkbox.displayName = 'Checkbox';

function useControllableFlag(value: boolean, controlled: boolean): [boolean, (next: boolean) => void] {
  const [own, setOwn] = useState(value);
  return [controlled ? value : own, (next) => (controlled ? undefined : setOwn(next))];
}

export const Switch = forwardRef<ElementRef<typeof SwitchPrimitive.Root>, ComponentPropsWithoutRef<typeof SwitchPrimitive.Root>>(
  ({ className, ...props }, ref) => (
    <SwitchPrimitive.Root
      ref={ref}
      className={mergeClassNames(
        'peer inline-flex h-6 w-11 shrink-0 cursor-pointer items-center rounded-full border-2 border-transparent transition-colors',
        FOCUS_RING,
        'disabled:cursor-not-allowed disabled:opacity-50 data-[state=checked]:bg-primary data-[state=unchecked]:bg-input',
        className,
      )}
      {...props}
    >
      <SwitchPrimitive.Thumb className="pointer-events-none block h-5 w-5 rounded-full bg-background shadow-lg ring-0 transition-transform data-[state=checked]:translate-x-5 data-[state=unchecked]:translate-x-0" />
    </SwitchPrimitive.Root>
  ),
);
Switch.displayName = 'Switch';

export const Progress = forwardRef<ElementRef<typeof ProgressPrimitive.Root>, ComponentPropsWithoutRef<typeof ProgressPrimitive.Root>>(
  ({ className, value, ...props }, ref) => (
    <ProgressPrimitive.Root
      ref={ref}
      value={value}
      className={mergeClassNames('relative h-4 w-full overflow-hidden rounded-full bg-secondary', className)}
      {...props}
    >
      <ProgressPrimitive.Indicator
        className="h-full w-full flex-1 bg-primary transition-all"
        style={{ transform: `translateX(-${100 - (value ?? 0)}%)` }}
      />
    </ProgressPrimitive.Root>
  ),
);
Progress.displayName = 'Progress';

export const Slider = forwardRef<ElementRef<typeof SliderPrimitive.Root>, ComponentPropsWithoutRef<typeof SliderPrimitive.Root>>(
  ({ className, ...props }, ref) => {
    const thumbs = (props.value ?? props.defaultValue ?? [0]).length;
    return (
      <SliderPrimitive.Root
        ref={ref}
        className={mergeClassNames('relative flex w-full touch-none select-none items-center data-[disabled]:opacity-50', className)}
        {...props}
      >
        <SliderPrimitive.Track className="relative h-1.5 w-full grow overflow-hidden rounded-full bg-background-tertiary">
          <SliderPrimitive.Range className="absolute h-full bg-text-secondary" />
        </SliderPrimitive.Track>
        {Array.from({ length: thumbs }, (_, i) => (
          <SliderPrimitive.Thumb
            key={i}
            className={mergeClassNames('block h-2.5 w-2.5 rounded-full bg-white shadow-sm transition-colors disabled:pointer-events-none', FOCUS_RING)}
          />
        ))}
      </SliderPrimitive.Root>
    );
  },
);
Slider.displayName = 'Slider';
