/** The small titled buttons of the timeline's toolbar and track headers; their clicks stop at them. */
import type { ReactNode } from 'react';
import { mergeClassNames } from '@/ui';

export interface TimelineButtonProps {
  title: string;
  onClick(): void;
  disabled?: boolean;
  active?: boolean;
  /** Classes while active (the toolbar's highlight by default). */
  activeClass?: string;
  size?: 'tool' | 'header';
  children: ReactNode;
}

export function TimelineButton({ title, onClick, disabled, active = false, activeClass = 'bg-primary/30 text-primary', size = 'tool', children }: TimelineButtonProps) {
  return (
    <button
      type="button"
      title={title}
      aria-label={title}
      aria-pressed={active}
      disabled={disabled}
      onClick={(event) => {
        event.stopPropagation();
        onClick();
      }}
      className={mergeClassNames(
        'flex items-center justify-center rounded px-1 hover:bg-white/10 disabled:opacity-40',
        size === 'tool' ? 'h-[30px] min-w-[30px] text-xs' : 'h-[22px] min-w-[22px] text-[10px]',
        active ? activeClass : size === 'header' && 'text-text-muted',
      )}
    >
      {children}
    </button>
  );
}
