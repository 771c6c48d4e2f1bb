import { useState } from 'react';
import { LayoutGrid } from 'lucide-react';
import { mergeClassNames } from '@/ui';
import { SOCIAL_MEDIA_CATEGORY_INFO } from '@/project/factory';
import { TEMPLATE_PLATFORM_GROUPS, categoryVisual, type PlatformGroup } from './welcome-templates-model';
import { iconByName } from './template-icons';

export interface TemplateCategoryBarProps {
  selectedCategory: string;
  onSelectCategory: (category: string) => void;
  counts: Record<string, number>;
}

const CHIP = 'inline-flex shrink-0 items-center gap-2 rounded-lg px-4 py-2 text-sm font-medium transition-colors';
const ACTIVE = 'bg-primary text-black';
const IDLE = 'bg-background-tertiary text-text-secondary hover:bg-background-elevated hover:text-text-primary';

function groupCount(group: PlatformGroup, counts: Record<string, number>): number {
  return group.categories.reduce((sum, id) => sum + (counts[id] ?? 0), 0);
}

export function TemplateCategoryBar({ selectedCategory, onSelectCategory, counts }: TemplateCategoryBarProps) {
  const [expanded, setExpanded] = useState<string | null>(null);
  const expandedGroup = TEMPLATE_PLATFORM_GROUPS.find((group) => group.label === expanded);

  const pressGroup = (group: PlatformGroup) => {
    if (expanded === group.label) {
      setExpanded(null);
      return;
    }
    setExpanded(group.label);
    const only = group.categories.length === 1 ? group.categories[0] : undefined;
    if (only) onSelectCategory(only);
  };

  return (
    <div className="flex flex-col gap-2">
      <div className="flex gap-2 overflow-x-auto pb-1" role="toolbar" aria-label="Template categories">
        <button
          type="button"
          className={mergeClassNames(CHIP, selectedCategory === 'all' ? ACTIVE : IDLE)}
          onClick={() => {
            onSelectCategory('all');
            setExpanded(null);
          }}
        >
          <LayoutGrid size={14} />
          All
          <span className={selectedCategory === 'all' ? 'text-black/60' : 'text-text-muted'}>{counts.all ?? 0}</span>
        </button>
        {TEMPLATE_PLATFORM_GROUPS.map((group) => {
          const Icon = iconByName(categoryVisual(group.categories[0]).barIcon);
          const active = expanded === group.label || group.categories.includes(selectedCategory);
          const count = groupCount(group, counts);
          return (
            <button key={group.label} type="button" className={mergeClassNames(CHIP, active ? ACTIVE : IDLE)} onClick={() => pressGroup(group)} aria-expanded={expanded === group.label}>
              <Icon size={14} />
              {group.label}
              {count > 0 && <span className={active ? 'text-black/60' : 'text-text-muted'}>{count}</span>}
            </button>
          );
        })}
      </div>
      {expandedGroup && expandedGroup.categories.length > 1 && (
        <div className="ml-4 flex gap-2 overflow-x-auto">
          {expandedGroup.categories.map((id) => {
            const Icon = iconByName(categoryVisual(id).barIcon);
            const name = SOCIAL_MEDIA_CATEGORY_INFO.find((info) => info.id === id)?.name ?? id;
            const selected = selectedCategory === id;
            const count = counts[id] ?? 0;
            return (
              <button
                key={id}
                type="button"
                onClick={() => onSelectCategory(id)}
                className={mergeClassNames(
                  'inline-flex shrink-0 items-center gap-1.5 rounded-md border px-3 py-1.5 text-xs font-medium transition-colors',
                  selected ? 'border-primary/30 bg-primary/20 text-primary' : 'border-transparent bg-background-tertiary text-text-secondary hover:text-text-primary',
                )}
              >
                <Icon size={12} />
                {name}
                {count > 0 && <span className="text-text-muted">{count}</span>}
              </button>
            );
          })}
        </div>
      )}
    </div>
  );
}
