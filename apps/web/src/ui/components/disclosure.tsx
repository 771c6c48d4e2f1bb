import {
  createContext,
  forwardRef,
  useCallback,
  useContext,
  useRef,
  useState,
  type ButtonHTMLAttributes,
  type ComponentPropsWithoutRef,
  type ElementRef,
  type HTMLAttributes,
} from 'react';
import * as TabsPrimitive from '@radix-ui/react-tabs';
import * as TogglePrimitive from '@radix-ui/react-toggle';
import { AnimatePresence, LayoutGroup, motion } from 'framer-motion';
import { cva, type VariantProps } from 'class-variance-authority';
import { mergeClassNames } from '../utils';
import { FOCUS_RING } from './button';

const SPRING = { type: 'spring', stiffness: 500, damping: 30 } as const;

function useControllable<T>(value: T | undefined, defaultValue: T, onChange?: (next: T) => void): [T, (next: T) => void] {
  const [own, setOwn] = useState(defaultValue);
  const controlled = value !== undefined;
  const set = useCallback(
    (next: T) => {
      if (!controlled) setOwn(next);
      onChange?.(next);
    },
    [controlled, onChange],
  );
  return [controlled ? value : own, set];
}

// ---------- tabs ----------

const TabsValueContext = createContext<string | undefined>(undefined);

export const Tabs = forwardRef<ElementRef<typeof TabsPrimitive.Root>, ComponentPropsWithoutRef<typeof TabsPrimitive.Root>>(
  ({ value, defaultValue, onValueChange, ...props }, ref) => {
    const [current, setCurrent] = useControllable<string>(value, defaultValue ?? '', onValueChange);
    return (
      <TabsValueContext.Provider value={current}>
        <TabsPrimitive.Root ref={ref} value={current} onValueChange={setCurrent} {...props} />
      </TabsValueContext.Provider>
    );
  },
);
Tabs.displayName = 'Tabs';

const TabsLayoutContext = createContext('tabs-indicator');

export const TabsList = forwardRef<
  ElementRef<typeof TabsPrimitive.List>,
  ComponentPropsWithoutRef<typeof TabsPrimitive.List> & { layoutId?: string }
>(({ className, layoutId = 'tabs-indicator', ...props }, ref) => (
  <TabsLayoutContext.Provider value={layoutId}>
    <LayoutGroup id={layoutId}>
      <TabsPrimitive.List
        ref={ref}
        className={mergeClassNames('inline-flex h-10 items-center justify-center rounded-md bg-muted p-1 text-muted-foreground', className)}
        {...props}
      />
    </LayoutGroup>
  </TabsLayoutContext.Provider>
));
TabsList.displayName = 'TabsList';

export const TabsTrigger = forwardRef<ElementRef<typeof TabsPrimitive.Trigger>, ComponentPropsWithoutRef<typeof TabsPrimitive.Trigger>>(
  ({ className, children, value, ...props }, ref) => {
    const active = useContext(TabsValueContext) === value;
    const layoutId = useContext(TabsLayoutContext);
    return (
      <TabsPrimitive.Trigger
        ref={ref}
        value={value}
        className={mergeClassNames(
          'relative inline-flex items-center justify-center whitespace-nowrap rounded-sm px-3 py-1.5 text-sm font-medium transition-colors',
          FOCUS_RING,
          'disabled:pointer-events-none disabled:opacity-50 data-[state=active]:text-foreground',
          className,
        )}
        {...props}
      >
        {active ? (
          <motion.span layoutId={layoutId} transition={SPRING} className="absolute inset-0 rounded-sm bg-background shadow-sm" />
        ) : null}
        <span className="relative z-10 inline-flex items-center gap-2">{children}</span>
      </TabsPrimitive.Trigger>
    );
  },
);
TabsTrigger.displayName = 'TabsTrigger';

export const TabsContent = forwardRef<ElementRef<typeof TabsPrimitive.Content>, ComponentPropsWithoutRef<typeof TabsPrimitive.Content>>(
  ({ className, children, ...props }, ref) => (
    <TabsPrimitive.Content ref={ref} className={mergeClassNames('mt-2 focus-visible:outline-none', className)} {...props}>
      <motion.div initial={{ opacity: 0, y: 4 }} animate={{ opacity: 1, y: 0 }} transition={{ duration: 0.15 }} className="h-full">
        {children}
      </motion.div>
    </TabsPrimitive.Content>
  ),
);
TabsContent.displayName = 'TabsContent';

// ---------- collapsible ----------

interface CollapsibleState {
  open: boolean;
  setOpen: (open: boolean) => void;
  /** Whether the section has been open since it mounted (no animation then). */
  initial: boolean;
}
const CollapsibleContext = createContext<CollapsibleState | null>(null);

export interface CollapsibleProps extends HTMLAttributes<HTMLDivElement> {
  open?: boolean;
  defaultOpen?: boolean;
  onOpenChange?: (open: boolean) => void;
}

export const Collapsible = forwardRef<HTMLDivElement, CollapsibleProps>(({ open, defaultOpen = false, onOpenChange, ...props }, ref) => {
  const [current, setOpen] = useControllable(open, defaultOpen, onOpenChange);
  const startedOpen = useRef(current);
  const initial = startedOpen.current && current;
  if (!current) startedOpen.current = false;
  return (
    <CollapsibleContext.Provider value={{ open: current, setOpen, initial }}>
      <div ref={ref} data-state={current ? 'open' : 'closed'} {...props} />
    </CollapsibleContext.Provider>
  );
});
Collapsible.displayName = 'Collapsible';

export const CollapsibleTrigger = forwardRef<HTMLButtonElement, ButtonHTMLAttributes<HTMLButtonElement>>(({ onClick, ...props }, ref) => {
  const state = useContext(CollapsibleContext);
  return (
    <button
      ref={ref}
      type="button"
      aria-expanded={state?.open ?? false}
      data-state={state?.open ? 'open' : 'closed'}
      onClick={(event) => {
        onClick?.(event);
        if (!event.defaultPrevented) state?.setOpen(!state.open);
      }}
      {...props}
    />
  );
});
CollapsibleTrigger.displayName = 'CollapsibleTrigger';

export const CollapsibleContent = forwardRef<HTMLDivElement, HTMLAttributes<HTMLDivElement>>(({ className, children, style, ...props }, ref) => {
  const state = useContext(CollapsibleContext);
  return (
    <AnimatePresence initial={false}>
      {state?.open ? (
        <motion.div
          // Plain element attributes pass through; the motion props below are the component's own.
          {...(props as Record<string, unknown>)}
          ref={ref}
          key="content"
          data-state="open"
          className={mergeClassNames('overflow-hidden', className)}
          style={style}
          initial={state.initial ? false : { height: 0, opacity: 0 }}
          animate={{ height: 'auto', opacity: 1 }}
          exit={{ height: 0, opacity: 0 }}
          transition={{ height: { type: 'spring', stiffness: 500, damping: 40 }, opacity: { duration: 0.15 } }}
        >
          {children}
        </motion.div>
      ) : null}
    </AnimatePresence>
  );
});
CollapsibleContent.displayName = 'CollapsibleContent';

// ---------- toggle and toggle group ----------

export const toggleVariants = cva(
  [
    'inline-flex items-center justify-center gap-2 rounded-md text-sm font-medium transition-colors hover:bg-muted hover:text-muted-foreground',
    FOCUS_RING,
    'disabled:pointer-events-none disabled:opacity-50 data-[state=on]:bg-accent data-[state=on]:text-accent-foreground',
    '[&_svg]:pointer-events-none [&_svg]:size-4 [&_svg]:shrink-0',
  ].join(' '),
  {
    variants: {
      variant: {
        default: 'bg-transparent',
        outline: 'border border-input bg-transparent hover:bg-accent hover:text-accent-foreground',
      },
      size: {
        default: 'h-10 px-3 min-w-10',
        sm: 'h-9 px-2.5 min-w-9',
        lg: 'h-11 px-5 min-w-11',
      },
    },
    defaultVariants: { variant: 'default', size: 'default' },
  },
);

export const Toggle = forwardRef<
  ElementRef<typeof TogglePrimitive.Root>,
  ComponentPropsWithoutRef<typeof TogglePrimitive.Root> & VariantProps<typeof toggleVariants>
>(({ className, variant, size, ...props }, ref) => (
  <TogglePrimitive.Root ref={ref} className={mergeClassNames(toggleVariants({ variant, size }), className)} {...props} />
));
Toggle.displayName = 'Toggle';

interface ToggleGroupState extends VariantProps<typeof toggleVariants> {
  isOn: (value: string) => boolean;
  toggle: (value: string) => void;
}
const ToggleGroupContext = createContext<ToggleGroupState | null>(null);

type ToggleGroupBase = Omit<HTMLAttributes<HTMLDivElement>, 'defaultValue' | 'onChange'> & VariantProps<typeof toggleVariants>;
export type ToggleGroupProps =
  | (ToggleGroupBase & { type: 'single'; value?: string; defaultValue?: string; onValueChange?: (value: string) => void })
  | (ToggleGroupBase & { type: 'multiple'; value?: string[]; defaultValue?: string[]; onValueChange?: (value: string[]) => void });

export const ToggleGroup = forwardRef<HTMLDivElement, ToggleGroupProps>((allProps, ref) => {
  const { type, value, defaultValue, onValueChange, variant, size, className, children, ...props } = allProps;
  const asList = (v: string | string[] | undefined): string[] | undefined => (v === undefined ? undefined : Array.isArray(v) ? v : v ? [v] : []);
  const [selected, setSelected] = useControllable<string[]>(asList(value), asList(defaultValue) ?? [], (next) => {
    if (type === 'single') (onValueChange as ((v: string) => void) | undefined)?.(next[0] ?? '');
    else (onValueChange as ((v: string[]) => void) | undefined)?.(next);
  });
  const state: ToggleGroupState = {
    variant,
    size,
    isOn: (v) => selected.includes(v),
    toggle: (v) => {
      if (type === 'single') setSelected(selected.includes(v) ? [] : [v]);
      else setSelected(selected.includes(v) ? selected.filter((s) => s !== v) : [...selected, v]);
    },
  };
  return (
    <ToggleGroupContext.Provider value={state}>
      <div ref={ref} role="group" className={mergeClassNames('flex items-center justify-center gap-1', className)} {...props}>
        {children}
      </div>
    </ToggleGroupContext.Provider>
  );
});
ToggleGroup.displayName = 'ToggleGroup';

export interface ToggleGroupItemProps extends Omit<ButtonHTMLAttributes<HTMLButtonElement>, 'value'>, VariantProps<typeof toggleVariants> {
  value: string;
}

export const ToggleGroupItem = forwardRef<HTMLButtonElement, ToggleGroupItemProps>(({ className, value, variant, size, onClick, ...props }, ref) => {
  const group = useContext(ToggleGroupContext);
  const on = group?.isOn(value) ?? false;
  return (
    <button
      ref={ref}
      type="button"
      aria-pressed={on}
      data-state={on ? 'on' : 'off'}
      className={mergeClassNames(toggleVariants({ variant: group?.variant ?? variant, size: group?.size ?? size }), className)}
      onClick={(event) => {
        onClick?.(event);
        if (!event.defaultPrevented) group?.toggle(value);
      }}
      {...props}
    />
  );
});
ToggleGroupItem.displayName = 'ToggleGroupItem';
