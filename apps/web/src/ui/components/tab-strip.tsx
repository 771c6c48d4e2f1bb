/**
 * A row of tabs over one content area: the selected tab is the one focus stop of the row, and the
 * arrow keys move the selection, wrapping at either end. Two looks: `stacked` (icon over a short
 * label, for narrow side panels) and `inline` (icon beside the label, underlined when selected).
 */
import type { KeyboardEvent as ReactKeyboardEvent } from 'react';
import type { LucideIcon } from 'lucide-react';
import { mergeClassNames } from '../utils';

export interface TabStripItem<T extends string> {
  id: T;
  label: string;
  icon: LucideIcon;
  /** The tooltip. */
  title?: string;
}

/** The tab `step` places from `active`, wrapping around; `active` when it is not in the row. */
export function neighbourTab<T extends string>(ids: readonly T[], active: T, step: 1 | -1): T {
  const index = ids.indexOf(active);
  if (index < 0) return active;
  return ids[(index + step + ids.length) % ids.length] ?? active;
}

const LOOKS = {
  stacked: {
    // At least as wide as the label's longest word: a label of two words wraps under its icon, none runs into the next tab.
    tab: 'flex min-w-min flex-1 flex-col items-center gap-0.5 px-1 py-1.5 text-[10px] font-medium',
    selected: 'text-primary',
    idle: 'text-text-muted hover:text-text-primary',
  },
  inline: {
    tab: 'flex items-center gap-1 whitespace-nowrap border-b-2 px-2.5 py-2 text-xs font-medium',
    selected: 'border-primary text-primary',
    idle: 'border-transparent text-text-muted hover:text-text-primary',
  },
} as const;

export function TabStrip<T extends string>({
  items,
  active,
  onSelect,
  label,
  look,
  testIdPrefix,
  wrap = false,
}: {
  items: readonly TabStripItem<T>[];
  active: T;
  onSelect(id: T): void;
  /** The row's accessible name. */
  label: string;
  look: keyof typeof LOOKS;
  /** Each tab gets the test id `${testIdPrefix}${id}`. */
  testIdPrefix: string;
  /** Tabs that do not fit go on to a second row instead of scrolling out of sight. */
  wrap?: boolean;
}) {
  const ids = items.map((item) => item.id);
  const style = LOOKS[look];
  const onKeyDown = (event: ReactKeyboardEvent) => {
    if (event.key !== 'ArrowRight' && event.key !== 'ArrowLeft') return;
    event.preventDefault();
    const next = neighbourTab(ids, active, event.key === 'ArrowRight' ? 1 : -1);
    onSelect(next);
    (event.currentTarget as HTMLElement).querySelectorAll<HTMLElement>('[role="tab"]')[ids.indexOf(next)]?.focus();
  };
  return (
    <div role="tablist" aria-label={label} className={mergeClassNames('flex shrink-0 border-b border-border', wrap ? 'flex-wrap' : 'overflow-x-auto')} onKeyDown={onKeyDown}>
      {items.map(({ id, label: text, icon: Icon, title }) => {
        const selected = id === active;
        return (
          <button
            key={id}
            type="button"
            role="tab"
            aria-selected={selected}
            tabIndex={selected ? 0 : -1}
            title={title}
            onClick={() => onSelect(id)}
            data-testid={`${testIdPrefix}${id}`}
            className={mergeClassNames(style.tab, selected ? style.selected : style.idle)}
          >
            {look === 'stacked' ? (
              <>
                <span className={mergeClassNames('flex h-6 w-6 items-center justify-center rounded', selected && 'bg-primary/15')}>
                  <Icon size={17} strokeWidth={1.6} aria-hidden />
                </span>
                <span className="text-center leading-tight">{text}</span>
              </>
            ) : (
              <>
                <Icon size={13} aria-hidden />
                {text}
              </>
            )}
          </button>
        );
      })}
    </div>
  );
}
