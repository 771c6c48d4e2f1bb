import { useEffect, useMemo, useRef, useState } from 'react';
import { AnimatePresence, motion } from 'framer-motion';
import { Search, X } from 'lucide-react';
import { mergeClassNames } from '@/ui';
import { useUIStore } from '@/state/ui-store';
import {
  SECTION_REVEAL_DELAY_MS,
  TOOL_SEARCH_CATEGORIES,
  filterTools,
  revealInspectorSection,
  selectionClipType,
  type SearchableTool,
} from './searchable-tools';

export interface ToolSearchPaletteProps {
  isOpen?: boolean;
  /** Same as `isOpen`. */
  open?: boolean;
  onClose: () => void;
}

/** A keyboard-driven list of the inspector's tools; choosing one reveals its section. */
export function ToolSearchPalette({ isOpen, open, onClose }: ToolSearchPaletteProps) {
  const visible = isOpen ?? open ?? false;
  const selectedItems = useUIStore((s) => s.selectedItems);
  const setPanelVisible = useUIStore((s) => s.setPanelVisible);
  const [query, setQuery] = useState('');
  const [category, setCategory] = useState('all');
  const [highlighted, setHighlighted] = useState(0);
  const inputRef = useRef<HTMLInputElement>(null);
  const listRef = useRef<HTMLDivElement>(null);

  const clipType = selectionClipType(selectedItems);
  const tools = useMemo(() => filterTools(clipType, category, query), [clipType, category, query]);

  useEffect(() => setHighlighted(0), [query, category]);

  useEffect(() => {
    if (visible) inputRef.current?.focus();
  }, [visible]);

  const choose = (tool: SearchableTool) => {
    setPanelVisible('inspector', true);
    onClose();
    setTimeout(() => revealInspectorSection(tool.sectionId), SECTION_REVEAL_DELAY_MS);
  };

  // Latest values for the window key listener.
  const latest = useRef({ tools, highlighted, choose, onClose });
  latest.current = { tools, highlighted, choose, onClose };

  useEffect(() => {
    if (!visible) return;
    const onKeyDown = (event: KeyboardEvent) => {
      const { tools: list, highlighted: index } = latest.current;
      if (event.key === 'Escape') {
        latest.current.onClose();
      } else if (event.key === 'ArrowDown') {
        event.preventDefault();
        setHighlighted(Math.min(index + 1, Math.max(0, list.length - 1)));
      } else if (event.key === 'ArrowUp') {
        event.preventDefault();
        setHighlighted(Math.max(index - 1, 0));
      } else if (event.key === 'Enter') {
        event.preventDefault();
        const tool = list[index];
        if (tool) latest.current.choose(tool);
      }
    };
    window.addEventListener('keydown', onKeyDown);
    return () => window.removeEventListener('keydown', onKeyDown);
  }, [visible]);

  useEffect(() => {
    const row = listRef.current?.querySelector<HTMLElement>(`[data-index="${highlighted}"]`);
    row?.scrollIntoView?.({ behavior: 'smooth', block: 'nearest' });
  }, [highlighted]);

  const placeholder = clipType ? `Search effects for ${clipType} clip...` : 'Search all effects and tools...';

  return (
    <AnimatePresence>
      {visible ? (
        <div className="fixed inset-0 z-[9000]" role="presentation">
          <motion.div
            className="absolute inset-0 bg-black/60"
            initial={{ opacity: 0 }}
            animate={{ opacity: 1 }}
            exit={{ opacity: 0 }}
            onClick={onClose}
          />
          <motion.div
            role="dialog"
            aria-modal="true"
            aria-label="Search tools"
            className="absolute left-1/2 top-[15%] flex w-full max-w-2xl -translate-x-1/2 flex-col overflow-hidden rounded-xl border border-border bg-popover text-popover-foreground shadow-lg"
            initial={{ opacity: 0, y: -8, scale: 0.98 }}
            animate={{ opacity: 1, y: 0, scale: 1 }}
            exit={{ opacity: 0, y: -8, scale: 0.98 }}
            transition={{ duration: 0.15 }}
          >
            <div className="flex items-center gap-2 border-b border-border px-4 py-3">
              <Search className="h-4 w-4 text-muted-foreground" aria-hidden />
              <input
                ref={inputRef}
                value={query}
                onChange={(event) => setQuery(event.target.value)}
                placeholder={placeholder}
                aria-label="Search tools"
                className="flex-1 bg-transparent text-sm outline-none placeholder:text-muted-foreground"
              />
              {query ? (
                <button type="button" aria-label="Clear search" className="text-muted-foreground hover:text-foreground" onClick={() => setQuery('')}>
                  <X className="h-4 w-4" />
                </button>
              ) : null}
              <kbd className="rounded border border-border px-1.5 py-0.5 text-[10px] text-muted-foreground">ESC</kbd>
            </div>
            <div className="flex gap-1.5 border-b border-border px-4 py-2">
              {TOOL_SEARCH_CATEGORIES.map((c) => {
                const Icon = c.icon;
                return (
                  <button
                    key={c.id}
                    type="button"
                    aria-pressed={category === c.id}
                    onClick={() => setCategory(c.id)}
                    className={mergeClassNames(
                      'inline-flex items-center gap-1 rounded-full px-2.5 py-1 text-xs transition-colors',
                      category === c.id ? 'bg-primary text-primary-foreground' : 'bg-muted text-muted-foreground hover:text-foreground',
                    )}
                  >
                    {Icon ? <Icon className="h-3 w-3" aria-hidden /> : null}
                    {c.label}
                  </button>
                );
              })}
            </div>
            <div ref={listRef} role="listbox" aria-label="Tools" className="max-h-[50vh] overflow-y-auto p-2">
              {tools.length === 0 ? (
                <div className="py-10 text-center">
                  <p className="text-sm">No effects found</p>
                  <p className="text-xs text-muted-foreground">Try a different search term or category</p>
                </div>
              ) : (
                tools.map((tool, index) => {
                  const Icon = tool.icon;
                  const active = index === highlighted;
                  return (
                    <div
                      key={tool.id}
                      role="option"
                      aria-selected={active}
                      data-index={index}
                      onMouseEnter={() => setHighlighted(index)}
                      onClick={() => choose(tool)}
                      className={mergeClassNames(
                        'flex cursor-pointer items-center gap-3 rounded-lg px-3 py-2',
                        active ? 'bg-primary/10 text-foreground' : 'text-foreground/90',
                      )}
                    >
                      <span className={mergeClassNames('rounded-md p-1.5', active ? 'bg-primary/20 text-primary' : 'bg-muted text-muted-foreground')}>
                        <Icon className="h-4 w-4" aria-hidden />
                      </span>
                      <span className="flex min-w-0 flex-1 flex-col">
                        <span className="flex items-center gap-2">
                          <span className="text-sm font-medium">{tool.name}</span>
                          <span className="text-[10px] text-muted-foreground">{tool.category}</span>
                        </span>
                        <span className="truncate text-xs text-muted-foreground">{tool.description}</span>
                      </span>
                      <span className="text-[10px] text-muted-foreground">↵ to select</span>
                    </div>
                  );
                })
              )}
            </div>
            <div className="flex items-center justify-between border-t border-border px-4 py-2 text-[10px] text-muted-foreground">
              <span>
                {tools.length} {tools.length === 1 ? 'effect' : 'effects'} available
              </span>
              <span className="flex gap-3">
                <span>↑↓ Navigate</span>
                <span>↵ Select</span>
                <span>ESC Close</span>
              </span>
            </div>
          </motion.div>
        </div>
      ) : null}
    </AnimatePresence>
  );
}
