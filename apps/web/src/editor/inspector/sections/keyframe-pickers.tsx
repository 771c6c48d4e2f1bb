/** The Keyframes section's pickers: the animated property and a keyframe's easing, each a popover list. */
import { useState, type ReactNode } from 'react';
import { ChevronDown } from 'lucide-react';
import { mergeClassNames, Popover, PopoverContent, PopoverTrigger } from '@/ui';
import { EASING_CATEGORIES } from '@/engines/animation/easing';

/** The small curve drawn for an easing (a 16 × 16 box); names without a drawing of their own use the straight line. */
export const EASING_ICON_PATHS: Readonly<Record<string, string>> = {
  linear: 'M0,16 L16,0',
  easeIn: 'M0,16 Q8,16 16,0',
  easeOut: 'M0,16 Q8,0 16,0',
  easeInOut: 'M0,16 Q4,16 8,8 Q12,0 16,0',
  easeInQuad: 'M0,16 C0,16 12,16 16,0',
  easeOutQuad: 'M0,16 C4,0 16,0 16,0',
  easeInOutQuad: 'M0,16 C0,16 6,16 8,8 C10,0 16,0 16,0',
  easeInCubic: 'M0,16 C0,16 14,16 16,0',
  easeOutCubic: 'M0,16 C2,0 16,0 16,0',
  easeInOutCubic: 'M0,16 C0,16 5,16 8,8 C11,0 16,0 16,0',
  easeInElastic: 'M0,16 Q2,18 4,16 Q6,14 8,16 Q12,8 16,0',
  easeOutElastic: 'M0,16 Q4,8 8,0 Q10,2 12,0 Q14,-2 16,0',
  easeInBounce: 'M0,16 L4,16 L6,14 L8,16 L12,8 L16,0',
  easeOutBounce: 'M0,16 L4,8 L8,0 L10,2 L12,0 L14,2 L16,0',
};

export function easingIconPath(easing: string): string {
  return Object.prototype.hasOwnProperty.call(EASING_ICON_PATHS, easing) ? EASING_ICON_PATHS[easing]! : EASING_ICON_PATHS.linear!;
}

export function EasingIcon({ easing, size = 14 }: { easing: string; size?: number }) {
  return (
    <svg width={size} height={size} viewBox="0 0 16 16" fill="none" aria-hidden data-testid="easing-icon" data-easing={easing} className="shrink-0 overflow-visible">
      <path d={easingIconPath(easing)} stroke="currentColor" strokeWidth={1.5} strokeLinecap="round" strokeLinejoin="round" />
    </svg>
  );
}

/** "easeInOutQuad" → "In Out Quad"; "linear" stays; "ease-out" → "-out". */
export function formatEasingLabel(name: string): string {
  const label = name
    .replace(/([A-Z])/g, ' $1')
    .replace(/^ease/, '')
    .trim();
  return label || name;
}

export interface PickerChoice {
  id: string;
  label: string;
  group: string;
  icon?: ReactNode;
  marked?: boolean;
}

/**
 * A button that opens a list of choices in groups, in a popover; choosing one closes it. The list is
 * a listbox of options, each focusable and chosen with a click, Enter or Space.
 */
function PopoverPicker({
  label,
  title,
  trigger,
  choices,
  chosen,
  onChoose,
  align,
  minWidth,
  testId,
}: {
  label: string;
  title?: string;
  trigger: ReactNode;
  choices: readonly PickerChoice[];
  chosen: string | null;
  onChoose(id: string): void;
  align: 'start' | 'end';
  minWidth: number;
  testId: string;
}) {
  const [open, setOpen] = useState(false);
  const groups = [...new Set(choices.map((c) => c.group))];
  return (
    <Popover open={open} onOpenChange={setOpen}>
      <PopoverTrigger asChild>
        <button
          type="button"
          aria-label={label}
          title={title}
          aria-haspopup="listbox"
          data-testid={testId}
          className="flex min-w-0 flex-1 items-center gap-1 rounded border border-border bg-background-tertiary px-1.5 py-0.5 text-left hover:border-primary/60"
        >
          {trigger}
          <ChevronDown size={10} aria-hidden className={mergeClassNames('ml-auto shrink-0 transition-transform', open && 'rotate-180')} />
        </button>
      </PopoverTrigger>
      <PopoverContent
        role="listbox"
        aria-label={label}
        align={align}
        sideOffset={4}
        style={{ minWidth, width: 'max(var(--radix-popover-trigger-width), ' + minWidth + 'px)' }}
        className="max-h-72 overflow-y-auto p-1 text-[11px]"
      >
        {groups.map((group) => (
          <div key={group} role="group" aria-label={group}>
            <div className="px-2 pb-0.5 pt-1.5 text-[9px] font-semibold uppercase tracking-wider text-text-muted" style={{ fontVariant: 'small-caps' }}>
              {group}
            </div>
            {choices
              .filter((c) => c.group === group)
              .map((c) => (
                <button
                  key={c.id}
                  type="button"
                  role="option"
                  aria-selected={c.id === chosen}
                  data-value={c.id}
                  onClick={() => {
                    onChoose(c.id);
                    setOpen(false);
                  }}
                  className={mergeClassNames('flex w-full items-center gap-1.5 rounded px-2 py-1 text-left hover:bg-white/10 focus:bg-white/10 focus:outline-none', c.id === chosen && 'bg-primary/20 text-primary')}
                >
                  {c.icon}
                  <span className="flex-1">{c.label}</span>
                  {c.marked && <span aria-label="has keyframes" data-testid="animated-mark" className="h-1.5 w-1.5 rotate-45 bg-primary" />}
                </button>
              ))}
          </div>
        ))}
      </PopoverContent>
    </Popover>
  );
}

export function PropertyPicker({
  properties,
  chosen,
  animated,
  onChoose,
}: {
  properties: readonly { id: string; label: string; category: string }[];
  chosen: string | null;
  animated: ReadonlySet<string>;
  onChoose(id: string): void;
}) {
  const shown = chosen === null ? 'Select Property' : (properties.find((p) => p.id === chosen)?.label ?? chosen);
  return (
    <PopoverPicker
      label="Animate Property"
      testId="property-picker"
      trigger={<span className={mergeClassNames('truncate', chosen === null && 'text-text-muted')}>{shown}</span>}
      choices={properties.map((p) => ({ id: p.id, label: p.label, group: p.category, marked: animated.has(p.id) }))}
      chosen={chosen}
      onChoose={onChoose}
      align="start"
      minWidth={200}
    />
  );
}

export function EasingPicker({ easing, onChange }: { easing: string; onChange(easing: string): void }) {
  const label = formatEasingLabel(easing);
  return (
    <PopoverPicker
      label={`Easing: ${label}`}
      title={`Easing: ${label}`}
      testId="easing-picker"
      trigger={
        <>
          <EasingIcon easing={easing} />
          <span className="truncate">{label}</span>
        </>
      }
      choices={EASING_CATEGORIES.flatMap((category) => category.easings.map((e) => ({ id: e, label: formatEasingLabel(e), group: category.name, icon: <EasingIcon easing={e} /> })))}
      chosen={easing}
      onChoose={onChange}
      align="end"
      minWidth={180}
    />
  );
}
