import { useCallback, useEffect, useState } from 'react';
import { ChevronLeft, LayoutGrid, Plus } from 'lucide-react';
import { Button, mergeClassNames } from '@/ui';
import { useProjectStore } from '@/state/project-store';
import { cloudTemplateClient } from '@/services/cloud/cloud-template-client';
import { TEMPLATE_CATEGORIES, type ProjectTemplate } from '@/services/templates/project-templates';
import { getTemplateEngine } from '@/state/app-services';
import { openAppliedTemplate, type ReplacementValues } from './project-template-apply';
import { entriesInCategory, loadTemplateEntries, type TemplateEntry } from './templates-browser-data';
import { templateCategoryIcon } from './template-category-icons';
import { TemplateCard } from './TemplateCard';
import { TemplateVariablesEditor } from './TemplateVariablesEditor';
import { SaveTemplateDialog } from './SaveTemplateDialog';

export interface TemplatesBrowserProps {
  onTemplateApplied?: () => void;
}

async function findTemplate(entry: TemplateEntry | undefined, id: string): Promise<ProjectTemplate | null> {
  const engine = await getTemplateEngine();
  const local = await engine.loadTemplate(id);
  if (local) return local;
  if (entry?.source === 'cloud') return cloudTemplateClient.getTemplate(id);
  return null;
}

export function TemplatesBrowser({ onTemplateApplied }: TemplatesBrowserProps) {
  const [category, setCategory] = useState('all');
  const [entries, setEntries] = useState<TemplateEntry[]>([]);
  const [selectedId, setSelectedId] = useState<string | null>(null);
  const [loading, setLoading] = useState(true);
  const [error, setError] = useState<string | null>(null);
  const [saveOpen, setSaveOpen] = useState(false);
  const [active, setActive] = useState<ProjectTemplate | null>(null);
  const [values, setValues] = useState<ReplacementValues>({});
  const [variablesView, setVariablesView] = useState(false);

  const loadList = useCallback(async () => {
    setLoading(true);
    try {
      const engine = await getTemplateEngine();
      await engine.initialize();
      const list = await loadTemplateEntries({ listLocal: () => engine.listTemplates(), listCloud: () => cloudTemplateClient.listTemplates() });
      setEntries(list);
    } catch (failure) {
      console.error('Failed to load templates:', failure);
    } finally {
      setLoading(false);
    }
  }, []);

  useEffect(() => {
    void loadList();
  }, [loadList]);

  const select = async (id: string) => {
    setSelectedId(id);
    setError(null);
    const template = await findTemplate(
      entries.find((entry) => entry.id === id),
      id,
    );
    if (!template) return;
    setActive(template);
    setValues({});
    if (template.placeholders.length > 0) setVariablesView(true);
  };

  const apply = async () => {
    if (!selectedId) return;
    try {
      const engine = await getTemplateEngine();
      setError(null);
      let template = active;
      if (!template || template.id !== selectedId) {
        template = await findTemplate(
          entries.find((entry) => entry.id === selectedId),
          selectedId,
        );
      }
      if (!template) {
        setError('Template not found');
        return;
      }
      const applied = engine.applyTemplate(template, values);
      if (applied.missingPlaceholders.length > 0) setError(`Missing required: ${applied.missingPlaceholders.join(', ')}`);
      openAppliedTemplate(applied, template.placeholders, values, useProjectStore.getState().project.mediaLibrary.items);
      setVariablesView(false);
      setActive(null);
      setValues({});
      onTemplateApplied?.();
    } catch (failure) {
      setError(failure instanceof Error && failure.message ? failure.message : 'Failed to apply template');
    }
  };

  if (loading) {
    return (
      <div className="flex h-full items-center justify-center" role="status" aria-label="Loading templates">
        <div className="h-8 w-8 animate-spin rounded-full border-2 border-primary/30 border-t-primary" />
      </div>
    );
  }

  if (variablesView && active) {
    return (
      <div className="flex h-full flex-col gap-4 overflow-y-auto p-4">
        <button
          type="button"
          className="inline-flex items-center gap-1 self-start text-xs text-text-secondary hover:text-text-primary"
          onClick={() => {
            setVariablesView(false);
            setActive(null);
            setValues({});
          }}
        >
          <ChevronLeft size={14} />
          Back to Templates
        </button>
        <div>
          <h2 className="text-base font-semibold text-text-primary">{active.name}</h2>
          <p className="text-xs text-text-muted">Configure template variables</p>
        </div>
        {error && <div className="rounded-md border border-[#ef4444]/30 bg-[#ef4444]/10 p-2 text-sm text-[#f87171]">{error}</div>}
        <TemplateVariablesEditor template={active} values={values} onChange={setValues} onApply={() => void apply()} />
      </div>
    );
  }

  const shown = entriesInCategory(entries, category);
  return (
    <div className="flex h-full flex-col gap-3 p-4">
      <div>
        <h2 className="text-base font-semibold text-text-primary">Templates</h2>
        <p className="text-xs text-text-muted">Start with a pre-made project</p>
      </div>
      <div className="flex flex-wrap gap-1.5">
        <button
          type="button"
          onClick={() => setCategory('all')}
          className={mergeClassNames(
            'inline-flex items-center gap-1 rounded-md px-2 py-1 text-xs',
            category === 'all' ? 'bg-primary text-white' : 'bg-background-tertiary text-text-secondary hover:text-text-primary',
          )}
        >
          <LayoutGrid size={12} />
          All
        </button>
        {TEMPLATE_CATEGORIES.map((entry) => {
          const Icon = templateCategoryIcon(entry.id);
          return (
            <button
              key={entry.id}
              type="button"
              onClick={() => setCategory(entry.id)}
              className={mergeClassNames(
                'inline-flex items-center gap-1 rounded-md px-2 py-1 text-xs',
                category === entry.id ? 'bg-primary text-white' : 'bg-background-tertiary text-text-secondary hover:text-text-primary',
              )}
            >
              <Icon size={12} />
              {entry.name}
            </button>
          );
        })}
      </div>
      {error && <div className="rounded-md border border-[#ef4444]/30 bg-[#ef4444]/10 p-2 text-sm text-[#f87171]">{error}</div>}
      <div className="flex min-h-0 flex-1 flex-col gap-2 overflow-y-auto" data-testid="template-list">
        {shown.length === 0 ? (
          <p className="py-8 text-center text-sm text-text-muted">No templates in this category</p>
        ) : (
          shown.map((entry) => (
            <TemplateCard
              key={entry.id}
              template={entry}
              isSelected={selectedId === entry.id}
              onSelect={() => void select(entry.id)}
              onApply={() => void apply()}
            />
          ))
        )}
      </div>
      <Button variant="outline" onClick={() => setSaveOpen(true)}>
        <Plus size={14} />
        Save Current Project as Template
      </Button>
      <p className="text-center text-[11px] text-text-muted">{entries.length} templates available</p>
      <SaveTemplateDialog
        isOpen={saveOpen}
        onClose={() => {
          setSaveOpen(false);
          void loadList();
        }}
      />
    </div>
  );
}
