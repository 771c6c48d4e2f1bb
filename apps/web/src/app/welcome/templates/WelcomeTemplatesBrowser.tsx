import { useEffect, useMemo, useState } from 'react';
import { Layers, LoaderCircle, Search } from 'lucide-react';
import { SOCIAL_MEDIA_CATEGORY_INFO } from '@/project/factory';
import { cloudTemplateClient } from '@/services/cloud/cloud-template-client';
import { getTemplateEngine } from '@/state/app-services';
import { countWelcomeTemplates, filterWelcomeTemplates, toScriptableBuiltin, type WelcomeTemplate } from './welcome-templates-model';
import { mergeById } from '@/services/templates/merge-by-id';
import { TemplateCategoryBar } from './TemplateCategoryBar';
import { WelcomeTemplateCard } from './WelcomeTemplateCard';
import { TemplateCustomizeDialog } from './TemplateCustomizeDialog';

const CATEGORY_IDS = SOCIAL_MEDIA_CATEGORY_INFO.map((info) => info.id);

/** Built-in templates in the scriptable form, then the cloud's scriptable templates, one per id. */
export async function loadWelcomeTemplates(): Promise<WelcomeTemplate[]> {
  const engine = await getTemplateEngine();
  await engine.initialize();
  const builtins = (engine.getBuiltinTemplates() as unknown as WelcomeTemplate[]).map(toScriptableBuiltin);
  const cloud = (await cloudTemplateClient.listScriptableTemplates()) as unknown as WelcomeTemplate[];
  return mergeById([...builtins, ...cloud]);
}

export function WelcomeTemplatesBrowser({ onTemplateApplied }: { onTemplateApplied: () => void }) {
  const [templates, setTemplates] = useState<WelcomeTemplate[]>([]);
  const [loading, setLoading] = useState(true);
  const [search, setSearch] = useState('');
  const [category, setCategory] = useState('all');
  const [open, setOpen] = useState<WelcomeTemplate | null>(null);

  useEffect(() => {
    let active = true;
    loadWelcomeTemplates()
      .then((list) => {
        if (active) setTemplates(list);
      })
      .catch((error: unknown) => console.error('Failed to load templates:', error))
      .finally(() => {
        if (active) setLoading(false);
      });
    return () => {
      active = false;
    };
  }, []);

  const shown = useMemo(() => filterWelcomeTemplates(templates, category, search), [templates, category, search]);
  const counts = useMemo(() => countWelcomeTemplates(templates, CATEGORY_IDS), [templates]);

  if (loading) {
    return (
      <div className="flex flex-col items-center justify-center gap-4 py-20">
        <div className="relative">
          <div className="absolute inset-0 rounded-full bg-primary/30 blur-xl" />
          <LoaderCircle size={40} className="relative animate-spin text-primary" />
        </div>
        <p className="text-sm text-text-muted">Loading templates...</p>
      </div>
    );
  }

  return (
    <div className="mx-auto flex max-w-6xl flex-col gap-5">
      <div className="relative max-w-md">
        <Search size={18} className="pointer-events-none absolute left-3 top-1/2 -translate-y-1/2 text-text-muted" />
        <input
          type="search"
          value={search}
          onChange={(event) => setSearch(event.target.value)}
          placeholder="Search templates..."
          className="h-10 w-full rounded-xl border border-border bg-background-secondary pl-10 pr-3 text-sm text-text-primary placeholder:text-text-muted focus:border-primary/50 focus:outline-none"
        />
      </div>
      <TemplateCategoryBar selectedCategory={category} onSelectCategory={setCategory} counts={counts} />
      {shown.length === 0 ? (
        <div className="flex flex-col items-center gap-2 py-16 text-center">
          <div className="flex h-14 w-14 items-center justify-center rounded-xl bg-background-tertiary">
            <Layers size={24} className="text-text-muted" />
          </div>
          <p className="text-sm font-medium text-text-primary">No templates found</p>
          <p className="text-xs text-text-muted">Try adjusting your search or filter</p>
        </div>
      ) : (
        <div className="grid grid-cols-2 gap-4 md:grid-cols-3 lg:grid-cols-4">
          {shown.map((template) => (
            <WelcomeTemplateCard key={template.id} template={template} onClick={() => setOpen(template)} />
          ))}
        </div>
      )}
      {open && (
        <TemplateCustomizeDialog
          template={open}
          onClose={() => setOpen(null)}
          onApply={() => {
            setOpen(null);
            onTemplateApplied();
          }}
        />
      )}
    </div>
  );
}
