import { forwardRef, type ComponentPropsWithoutRef, type ElementRef, type HTMLAttributes } from 'react';
import * as DropdownPrimitive from '@radix-ui/react-dropdown-menu';
import * as ContextPrimitive from '@radix-ui/react-context-menu';
import { motion } from 'framer-motion';
import { Check, ChevronRight, Circle } from 'lucide-react';
import { mergeClassNames } from '../utils';
import { POPUP_ANIMATION } from './overlay';

const ITEM =
  'relative flex cursor-pointer select-none items-center gap-2 rounded-sm px-2 py-1.5 text-sm outline-none transition-colors ' +
  'hover:bg-accent hover:text-accent-foreground focus:bg-accent focus:text-accent-foreground ' +
  'data-[disabled]:pointer-events-none data-[disabled]:cursor-not-allowed data-[disabled]:opacity-50 [&_svg]:size-4 [&_svg]:shrink-0';
const CONTENT =
  'min-w-[8rem] overflow-y-auto overflow-x-hidden rounded-md border border-border bg-popover p-1 text-popover-foreground';
const INDICATOR_ITEM =
  'relative flex cursor-pointer select-none items-center rounded-sm py-1.5 pl-8 pr-2 text-sm outline-none transition-colors ' +
  'hover:bg-accent hover:text-accent-foreground focus:bg-accent focus:text-accent-foreground data-[disabled]:pointer-events-none data-[disabled]:opacity-50';
const SPRING = { type: 'spring', stiffness: 500, damping: 30 } as const;

type Inset = { inset?: boolean };

// ---------- drop-down menu ----------

export const DropdownMenu = DropdownPrimitive.Root;
export const DropdownMenuTrigger = DropdownPrimitive.Trigger;
export const DropdownMenuGroup = DropdownPrimitive.Group;
export const DropdownMenuPortal = DropdownPrimitive.Portal;
export const DropdownMenuSub = DropdownPrimitive.Sub;
export const DropdownMenuRadioGroup = DropdownPrimitive.RadioGroup;

export const DropdownMenuContent = forwardRef<
  ElementRef<typeof DropdownPrimitive.Content>,
  ComponentPropsWithoutRef<typeof DropdownPrimitive.Content>
>(({ className, sideOffset = 4, ...props }, ref) => (
  <DropdownPrimitive.Portal>
    <DropdownPrimitive.Content
      ref={ref}
      sideOffset={sideOffset}
      className={mergeClassNames('z-[9999] max-h-[var(--radix-dropdown-menu-content-available-height)] shadow-md', CONTENT, POPUP_ANIMATION, className)}
      {...props}
    />
  </DropdownPrimitive.Portal>
));
DropdownMenuContent.displayName = 'DropdownMenuContent';

export const DropdownMenuItem = forwardRef<ElementRef<typeof DropdownPrimitive.Item>, ComponentPropsWithoutRef<typeof DropdownPrimitive.Item> & Inset>(
  ({ className, inset, ...props }, ref) => (
    <DropdownPrimitive.Item ref={ref} className={mergeClassNames(ITEM, inset && 'pl-8', className)} {...props} />
  ),
);
DropdownMenuItem.displayName = 'DropdownMenuItem';

export const DropdownMenuLabel = forwardRef<ElementRef<typeof DropdownPrimitive.Label>, ComponentPropsWithoutRef<typeof DropdownPrimitive.Label> & Inset>(
  ({ className, inset, ...props }, ref) => (
    <DropdownPrimitive.Label ref={ref} className={mergeClassNames('px-2 py-1.5 text-sm font-semibold', inset && 'pl-8', className)} {...props} />
  ),
);
DropdownMenuLabel.displayName = 'DropdownMenuLabel';

export const DropdownMenuSeparator = forwardRef<ElementRef<typeof DropdownPrimitive.Separator>, ComponentPropsWithoutRef<typeof DropdownPrimitive.Separator>>(
  ({ className, ...props }, ref) => (
    <DropdownPrimitive.Separator ref={ref} className={mergeClassNames('-mx-1 my-1 h-px bg-muted', className)} {...props} />
  ),
);
DropdownMenuSeparator.displayName = 'DropdownMenuSeparator';

export const DropdownMenuSubTrigger = forwardRef<
  ElementRef<typeof DropdownPrimitive.SubTrigger>,
  ComponentPropsWithoutRef<typeof DropdownPrimitive.SubTrigger> & Inset
>(({ className, inset, children, ...props }, ref) => (
  <DropdownPrimitive.SubTrigger ref={ref} className={mergeClassNames(ITEM, 'data-[state=open]:bg-accent', inset && 'pl-8', className)} {...props}>
    {children}
    <ChevronRight className="ml-auto" />
  </DropdownPrimitive.SubTrigger>
));
DropdownMenuSubTrigger.displayName = 'DropdownMenuSubTrigger';

export const DropdownMenuSubContent = forwardRef<
  ElementRef<typeof DropdownPrimitive.SubContent>,
  ComponentPropsWithoutRef<typeof DropdownPrimitive.SubContent>
>(({ className, ...props }, ref) => (
  <DropdownPrimitive.Portal>
    <DropdownPrimitive.SubContent ref={ref} className={mergeClassNames('z-[9999] shadow-lg', CONTENT, POPUP_ANIMATION, className)} {...props} />
  </DropdownPrimitive.Portal>
));
DropdownMenuSubContent.displayName = 'DropdownMenuSubContent';

export const DropdownMenuCheckboxItem = forwardRef<
  ElementRef<typeof DropdownPrimitive.CheckboxItem>,
  ComponentPropsWithoutRef<typeof DropdownPrimitive.CheckboxItem>
>(({ className, children, ...props }, ref) => (
  <DropdownPrimitive.CheckboxItem ref={ref} className={mergeClassNames(INDICATOR_ITEM, className)} {...props}>
    <span className="absolute left-2 flex h-3.5 w-3.5 items-center justify-center">
      <DropdownPrimitive.ItemIndicator>
        <Check className="h-4 w-4" />
      </DropdownPrimitive.ItemIndicator>
    </span>
    {children}
  </DropdownPrimitive.CheckboxItem>
));
DropdownMenuCheckboxItem.displayName = 'DropdownMenuCheckboxItem';

export const DropdownMenuRadioItem = forwardRef<
  ElementRef<typeof DropdownPrimitive.RadioItem>,
  ComponentPropsWithoutRef<typeof DropdownPrimitive.RadioItem>
>(({ className, children, ...props }, ref) => (
  <DropdownPrimitive.RadioItem ref={ref} className={mergeClassNames(INDICATOR_ITEM, className)} {...props}>
    <span className="absolute left-2 flex h-3.5 w-3.5 items-center justify-center">
      <DropdownPrimitive.ItemIndicator>
        <Circle className="h-2 w-2 fill-current" />
      </DropdownPrimitive.ItemIndicator>
    </span>
    {children}
  </DropdownPrimitive.RadioItem>
));
DropdownMenuRadioItem.displayName = 'DropdownMenuRadioItem';

// ---------- context menu ----------

export const ContextMenu = ContextPrimitive.Root;
export const ContextMenuTrigger = ContextPrimitive.Trigger;
export const ContextMenuGroup = ContextPrimitive.Group;
export const ContextMenuPortal = ContextPrimitive.Portal;
export const ContextMenuSub = ContextPrimitive.Sub;
export const ContextMenuRadioGroup = ContextPrimitive.RadioGroup;

export const ContextMenuContent = forwardRef<ElementRef<typeof ContextPrimitive.Content>, ComponentPropsWithoutRef<typeof ContextPrimitive.Content>>(
  ({ className, ...props }, ref) => (
    <ContextPrimitive.Portal>
      <ContextPrimitive.Content
        ref={ref}
        className={mergeClassNames(
          'z-50 max-h-[var(--radix-context-menu-content-available-height)] shadow-md animate-in fade-in-0 zoom-in-95',
          'data-[state=closed]:animate-out data-[state=closed]:fade-out-0 data-[state=closed]:zoom-out-95',
          CONTENT,
          className,
        )}
        {...props}
      />
    </ContextPrimitive.Portal>
  ),
);
ContextMenuContent.displayName = 'ContextMenuContent';

export const ContextMenuItem = forwardRef<ElementRef<typeof ContextPrimitive.Item>, ComponentPropsWithoutRef<typeof ContextPrimitive.Item> & Inset>(
  ({ className, inset, ...props }, ref) => <ContextPrimitive.Item ref={ref} className={mergeClassNames(ITEM, inset && 'pl-8', className)} {...props} />,
);
ContextMenuItem.displayName = 'ContextMenuItem';

export const ContextMenuCheckboxItem = forwardRef<
  ElementRef<typeof ContextPrimitive.CheckboxItem>,
  ComponentPropsWithoutRef<typeof ContextPrimitive.CheckboxItem>
>(({ className, children, ...props }, ref) => (
  <ContextPrimitive.CheckboxItem ref={ref} className={mergeClassNames(INDICATOR_ITEM, className)} {...props}>
    <span className="absolute left-2 flex h-3.5 w-3.5 items-center justify-center">
      <ContextPrimitive.ItemIndicator>
        <motion.span initial={{ scale: 0 }} animate={{ scale: 1 }} transition={SPRING} className="flex">
          <Check className="h-4 w-4" />
        </motion.span>
      </ContextPrimitive.ItemIndicator>
    </span>
    {children}
  </ContextPrimitive.CheckboxItem>
));
ContextMenuCheckboxItem.displayName = 'ContextMenuCheckboxItem';

export const ContextMenuRadioItem = forwardRef<
  ElementRef<typeof ContextPrimitive.RadioItem>,
  ComponentPropsWithoutRef<typeof ContextPrimitive.RadioItem>
>(({ className, children, ...props }, ref) => (
  <ContextPrimitive.RadioItem ref={ref} className={mergeClassNames(INDICATOR_ITEM, className)} {...props}>
    <span className="absolute left-2 flex h-3.5 w-3.5 items-center justify-center">
      <ContextPrimitive.ItemIndicator>
        <motion.span initial={{ scale: 0 }} animate={{ scale: 1 }} transition={SPRING} className="flex">
          <Circle className="h-2 w-2 fill-current" />
        </motion.span>
      </ContextPrimitive.ItemIndicator>
    </span>
    {children}
  </ContextPrimitive.RadioItem>
));
ContextMenuRadioItem.displayName = 'ContextMenuRadioItem';

export const ContextMenuLabel = forwardRef<ElementRef<typeof ContextPrimitive.Label>, ComponentPropsWithoutRef<typeof ContextPrimitive.Label> & Inset>(
  ({ className, inset, ...props }, ref) => (
    <ContextPrimitive.Label ref={ref} className={mergeClassNames('px-2 py-1.5 text-sm font-semibold text-foreground', inset && 'pl-8', className)} {...props} />
  ),
);
ContextMenuLabel.displayName = 'ContextMenuLabel';

export const ContextMenuSeparator = forwardRef<ElementRef<typeof ContextPrimitive.Separator>, ComponentPropsWithoutRef<typeof ContextPrimitive.Separator>>(
  ({ className, ...props }, ref) => (
    <ContextPrimitive.Separator ref={ref} className={mergeClassNames('-mx-1 my-1 h-px bg-border', className)} {...props} />
  ),
);
ContextMenuSeparator.displayName = 'ContextMenuSeparator';

export const ContextMenuShortcut = forwardRef<HTMLSpanElement, HTMLAttributes<HTMLSpanElement>>(({ className, ...props }, ref) => (
  <span ref={ref} className={mergeClassNames('ml-auto text-xs tracking-widest text-muted-foreground', className)} {...props} />
));
ContextMenuShortcut.displayName = 'ContextMenuShortcut';

export const ContextMenuSubTrigger = forwardRef<
  ElementRef<typeof ContextPrimitive.SubTrigger>,
  ComponentPropsWithoutRef<typeof ContextPrimitive.SubTrigger> & Inset
>(({ className, inset, children, ...props }, ref) => (
  <ContextPrimitive.SubTrigger ref={ref} className={mergeClassNames(ITEM, 'data-[state=open]:bg-accent', inset && 'pl-8', className)} {...props}>
    {children}
    <ChevronRight className="ml-auto" />
  </ContextPrimitive.SubTrigger>
));
ContextMenuSubTrigger.displayName = 'ContextMenuSubTrigger';

export const ContextMenuSubContent = forwardRef<
  ElementRef<typeof ContextPrimitive.SubContent>,
  ComponentPropsWithoutRef<typeof ContextPrimitive.SubContent>
>(({ className, ...props }, ref) => (
  <ContextPrimitive.Portal>
    <ContextPrimitive.SubContent
      ref={ref}
      className={mergeClassNames('z-50 shadow-lg animate-in fade-in-0 slide-in-from-left-1', CONTENT, className)}
      {...props}
    />
  </ContextPrimitive.Portal>
));
ContextMenuSubContent.displayName = 'ContextMenuSubContent';
