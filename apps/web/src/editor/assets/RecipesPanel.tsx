import { useEffect, useMemo, useState } from 'react';
import { CircleCheck, Search, SlidersHorizontal, Sparkles, WandSparkles } from 'lucide-react';
import { Button, mergeClassNames, toast } from '@/ui';
import { useUIStore } from '@/state/ui-store';
import { useProjectStore } from '@/state/project-store';
import { EDITING_TEMPLATE_CATEGORIES } from '@/services/templates/editing-catalogue';
import { getEditingTemplateDefaultControlValues } from '@/services/templates/editing-resolver';
import type { EditingTemplate, EditingTemplateControlValues } from '@/services/templates/editing-types';
import { EditingTemplateControls } from './EditingTemplateControls';
import { appliedCount, filterRecipes, findRecipeTarget } from './recipes-model';

export function RecipesPanel() {
  const [search, setSearch] = useState('');
  const [category, setCategory] = useState('all');
  const [openId, setOpenId] = useState<string | null>(null);
  const [applyingId, setApplyingId] = useState<string | null>(null);
  const [controlValues, setControlValues] = useState<Record<string, EditingTemplateControlValues>>({});
  const selectedItems = useUIStore((state) => state.selectedItems);
  // eslint-disable-next-line react-hooks/exhaustive-deps -- the ids follow the selection
  const selectedIds = useMemo(() => useUIStore.getState().getSelectedClipIds(), [selectedItems]);
  const project = useProjectStore((state) => state.project);
  const [templates] = useState<EditingTemplate[]>(() => useProjectStore.getState().getEditingTemplates());

  const target = useMemo(() => findRecipeTarget(project, selectedIds), [project, selectedIds]);
  const mediaItem = target ? project.mediaLibrary.items.find((item) => item.id === target.clip.mediaId) : undefined;
  const shown = useMemo(() => filterRecipes(templates, target?.kind ?? null, category, search), [templates, target, category, search]);

  useEffect(() => {
    if (!openId || controlValues[openId]) return;
    const template = templates.find((entry) => entry.id === openId);
    if (template) setControlValues((current) => ({ ...current, [openId]: getEditingTemplateDefaultControlValues(template) }));
  }, [openId, controlValues, templates]);

  const toggleControls = (template: EditingTemplate) => setOpenId((current) => (current === template.id ? null : template.id));

  const changeControl = (templateId: string, controlId: string, value: EditingTemplateControlValues[string]) =>
    setControlValues((current) => ({ ...current, [templateId]: { ...current[templateId], [controlId]: value } }));

  const apply = async (template: EditingTemplate) => {
    if (!target) {
      toast.warning('Select a clip', 'Recipes apply to one selected video or image clip.');
      return;
    }
    setApplyingId(template.id);
    try {
      const values = controlValues[template.id] ?? getEditingTemplateDefaultControlValues(template);
      const result = await useProjectStore.getState().applyEditingTemplate(template.id, target.clip.id, values);
      if (!result) toast.error('Could not apply recipe', 'This recipe could not be applied to the current clip.');
      else toast.success('Recipe applied', `${template.name} was added to ${mediaItem?.name || 'the selected clip'}.`);
    } finally {
      setApplyingId(null);
    }
  };

  if (!target) {
    return (
      <div className="flex h-full flex-col items-center justify-center gap-2 p-6 text-center">
        <Sparkles size={24} className="text-text-muted" />
        <p className="text-sm font-medium text-text-primary">Select a clip first</p>
        <p className="text-xs text-text-muted">Choose a video or image in the timeline to apply clip-scoped recipes, looks, and caption treatments.</p>
      </div>
    );
  }

  return (
    <div className="flex h-full flex-col">
      <div className="flex flex-col gap-2 border-b border-border p-3">
        <div className="flex items-center gap-2">
          <span className="rounded bg-primary/15 px-1.5 py-0.5 text-[10px] font-semibold text-primary">{target.kind === 'video' ? 'VIDEO' : 'IMAGE'}</span>
          <span className="truncate text-sm font-medium text-text-primary" title={mediaItem?.name ?? target.clip.id}>
            {mediaItem?.name ?? 'Selected Clip'}
          </span>
        </div>
        <p className="text-[11px] text-text-muted">
          {target.clip.duration.toFixed(1)}s • {target.applied.length} recipes applied
        </p>
        <div className="relative">
          <Search size={14} className="pointer-events-none absolute left-2 top-1/2 -translate-y-1/2 text-text-muted" />
          <input
            value={search}
            onChange={(event) => setSearch(event.target.value)}
            placeholder="Search recipes..."
            className="h-8 w-full rounded-md border border-input bg-background pl-7 pr-2 text-xs text-text-primary placeholder:text-text-muted"
          />
        </div>
        <div className="flex flex-wrap gap-1">
          {[{ id: 'all', name: 'All' }, ...EDITING_TEMPLATE_CATEGORIES].map((entry) => (
            <button
              key={entry.id}
              type="button"
              onClick={() => setCategory(entry.id)}
              className={mergeClassNames(
                'rounded px-1.5 py-0.5 text-[10px] font-medium uppercase',
                category === entry.id ? 'bg-primary text-white' : 'bg-background-tertiary text-text-secondary hover:text-text-primary',
              )}
            >
              {entry.name}
            </button>
          ))}
        </div>
      </div>
      <div className="flex min-h-0 flex-1 flex-col gap-2 overflow-y-auto p-3">
        {shown.length === 0 ? (
          <div className="py-8 text-center">
            <p className="text-sm text-text-primary">No recipes match</p>
            <p className="text-xs text-text-muted">Try a different search or category.</p>
          </div>
        ) : (
          shown.map((template) => {
            const count = appliedCount(target.applied, template.id);
            const open = openId === template.id;
            const hasControls = (template.controls?.length ?? 0) > 0;
            return (
              <div key={template.id} className="group rounded-lg border border-border bg-background-secondary p-3" data-recipe-id={template.id}>
                <div className="flex items-start gap-2">
                  <WandSparkles size={14} className={count > 0 ? 'mt-0.5 text-primary' : 'mt-0.5 text-text-muted'} />
                  <div className="min-w-0 flex-1">
                    <div className="flex items-center gap-1.5">
                      <span className="truncate text-sm font-medium text-text-primary">{template.name}</span>
                      {count > 0 && (
                        <span className="inline-flex items-center gap-0.5 rounded bg-primary/15 px-1 text-[10px] text-primary">
                          <CircleCheck size={10} />
                          {count}x
                        </span>
                      )}
                    </div>
                    <p className="line-clamp-2 text-xs text-text-muted">{template.description}</p>
                    <p className="mt-1 text-[10px] uppercase text-text-muted">{template.category.replace(/-/g, ' ')}</p>
                  </div>
                </div>
                <div className="mt-2 flex justify-end gap-1.5 opacity-0 transition-opacity focus-within:opacity-100 group-hover:opacity-100">
                  {hasControls && (
                    <Button size="sm" variant={open ? 'secondary' : 'ghost'} className="h-7 px-2 text-xs" onClick={() => toggleControls(template)}>
                      <SlidersHorizontal size={12} />
                      Edit
                    </Button>
                  )}
                  <Button size="sm" className="h-7 px-2 text-xs" disabled={applyingId !== null} onClick={() => void apply(template)}>
                    {applyingId === template.id ? 'Applying' : 'Apply'}
                  </Button>
                </div>
                {open && (
                  <EditingTemplateControls
                    className="mt-3"
                    template={template}
                    values={controlValues[template.id] ?? getEditingTemplateDefaultControlValues(template)}
                    onChange={(controlId, value) => changeControl(template.id, controlId, value)}
                  />
                )}
              </div>
            );
          })
        )}
      </div>
    </div>
  );
}
