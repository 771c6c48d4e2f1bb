import { Cloud } from 'lucide-react';
import { Button, mergeClassNames } from '@/ui';
import { templateCategoryIcon } from './template-category-icons';
import type { TemplateEntry } from './templates-browser-data';

export interface TemplateCardProps {
  template: TemplateEntry;
  isSelected: boolean;
  onSelect: () => void;
  onApply: () => void;
}

export function TemplateCard({ template, isSelected, onSelect, onApply }: TemplateCardProps) {
  const Icon = templateCategoryIcon(template.category);
  return (
    <div
      role="button"
      tabIndex={0}
      aria-label={`${template.name} template`}
      data-template-id={template.id}
      onClick={onSelect}
      onKeyDown={(event) => {
        if (event.key === 'Enter' || event.key === ' ') onSelect();
      }}
      className={mergeClassNames(
        'flex cursor-pointer flex-col gap-2 rounded-lg border p-3 transition-colors',
        isSelected ? 'border-primary bg-primary/5' : 'border-border bg-background-secondary hover:border-border-hover',
      )}
    >
      <div className="flex items-start gap-3">
        <span className={mergeClassNames('flex h-9 w-9 shrink-0 items-center justify-center rounded-md', isSelected ? 'bg-primary/15 text-primary' : 'bg-background-tertiary text-text-muted')}>
          <Icon size={16} />
        </span>
        <div className="min-w-0 flex-1">
          <div className="flex flex-wrap items-center gap-1.5">
            <span className="truncate text-sm font-medium text-text-primary">{template.name}</span>
            {template.id.startsWith('builtin-') && <span className="rounded bg-background-tertiary px-1.5 py-0.5 text-[10px] text-text-secondary">Built-in</span>}
            {template.source === 'cloud' && (
              <span className="inline-flex items-center gap-1 rounded bg-primary/10 px-1.5 py-0.5 text-[10px] text-primary">
                <Cloud size={10} />
                Cloud
              </span>
            )}
          </div>
          <div className="mt-0.5 flex gap-3 text-[11px] text-text-muted">
            <span>{template.placeholderCount} placeholders</span>
            <span>{template.duration}s</span>
          </div>
        </div>
      </div>
      {isSelected && (
        <Button
          size="sm"
          onClick={(event) => {
            event.stopPropagation();
            onApply();
          }}
        >
          Use This Template
        </Button>
      )}
    </div>
  );
}
