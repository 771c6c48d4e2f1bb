import { useEffect, useState } from 'react';
import { Clock, LayoutTemplate, Search } from 'lucide-react';
import { askConfirmation, mergeClassNames } from '@/ui';
import { useProjectStore } from '@/state/project-store';
import { TEMPLATE_CATEGORIES, type TemplateSummary } from '@/services/templates/project-templates';
import { getTemplateEngine } from '@/state/app-services';
import { formatGalleryDuration, openAppliedTemplate } from '@/editor/templates/project-template-apply';

const GALLERY_CATEGORIES = TEMPLATE_CATEGORIES.slice(0, 6);

/** "lower-third" → "Lower Third", "intro-outro" → "Intro Outro" (the first hyphen only). */
export function galleryCategoryLabel(category: string): string {
  return category
    .replace('-', ' ')
    .split(' ')
    .map((word) => word.charAt(0).toUpperCase() + word.slice(1))
    .join(' ');
}

export const REPLACE_PROJECT_QUESTION = 'Applying a template will replace your current project. Continue?';

/** Loads a template, applies it with every placeholder at its default and opens the result. */
export async function applyGalleryTemplate(templateId: string): Promise<boolean> {
  const engine = await getTemplateEngine();
  await engine.initialize();
  const template = await engine.loadTemplate(templateId);
  if (!template) return false;
  const applied = engine.applyTemplate(template, {});
  openAppliedTemplate(applied, template.placeholders, {}, useProjectStore.getState().project.mediaLibrary.items);
  return true;
}

export function ProjectTemplatesGallery() {
  const [summaries, setSummaries] = useState<TemplateSummary[]>([]);
  const [search, setSearch] = useState('');
  const [category, setCategory] = useState('all');
  const [loading, setLoading] = useState(true);
  const [applyingId, setApplyingId] = useState<string | null>(null);

  useEffect(() => {
    let active = true;
    void (async () => {
      const engine = await getTemplateEngine();
      await engine.initialize();
      const list = await engine.listTemplates();
      if (!active) return;
      setSummaries(list);
      setLoading(false);
    })().catch((error: unknown) => console.error('[ProjectTemplatesGallery] Failed to load templates:', error));
    return () => {
      active = false;
    };
  }, []);

  const apply = async (id: string) => {
    if (useProjectStore.getState().project.timeline.tracks.length > 0 && !(await askConfirmation(REPLACE_PROJECT_QUESTION))) return;
    setApplyingId(id);
    try {
      await applyGalleryTemplate(id);
    } catch (error) {
      console.error('[ProjectTemplatesGallery] Failed to apply template:', error);
    } finally {
      setApplyingId(null);
    }
  };

  if (loading) return <p className="p-4 text-center text-sm text-text-muted">Loading templates...</p>;

  const needle = search.trim().toLowerCase();
  const shown = summaries.filter((entry) => (category === 'all' || entry.category === category) && (!needle || entry.name.toLowerCase().includes(needle)));

  return (
    <div className="flex h-full flex-col gap-3 p-3">
      <div className="relative">
        <Search size={14} className="pointer-events-none absolute left-2 top-1/2 -translate-y-1/2 text-text-muted" />
        <input
          value={search}
          onChange={(event) => setSearch(event.target.value)}
          placeholder="Search templates..."
          className="h-8 w-full rounded-md border border-input bg-background pl-7 pr-2 text-xs text-text-primary placeholder:text-text-muted"
        />
      </div>
      <div className="flex flex-wrap gap-1">
        {[{ id: 'all', name: 'All' }, ...GALLERY_CATEGORIES].map((entry) => (
          <button
            key={entry.id}
            type="button"
            onClick={() => setCategory(entry.id)}
            className={mergeClassNames(
              'rounded px-2 py-0.5 text-[11px]',
              category === entry.id ? 'bg-primary text-white' : 'bg-background-tertiary text-text-secondary hover:text-text-primary',
            )}
          >
            {entry.name}
          </button>
        ))}
      </div>
      {shown.length === 0 ? (
        <p className="py-8 text-center text-sm text-text-muted">No templates found</p>
      ) : (
        <div className="grid min-h-0 flex-1 auto-rows-max grid-cols-2 content-start gap-2 overflow-y-auto">
          {shown.map((entry) => (
            <button
              key={entry.id}
              type="button"
              disabled={applyingId !== null}
              onClick={() => void apply(entry.id)}
              data-gallery-template={entry.id}
              className="relative flex flex-col overflow-hidden rounded-lg border border-border bg-background-secondary text-left hover:border-border-hover disabled:cursor-not-allowed"
            >
              <span className="flex aspect-video items-center justify-center bg-background-tertiary">
                {entry.thumbnailUrl ? <img src={entry.thumbnailUrl} alt="" className="h-full w-full object-cover" /> : <LayoutTemplate size={20} className="text-text-muted" />}
              </span>
              <span className="flex flex-col gap-0.5 p-2">
                <span className="truncate text-xs font-medium text-text-primary">{entry.name}</span>
                <span className="text-[10px] text-text-muted">{galleryCategoryLabel(entry.category)}</span>
                <span className="inline-flex items-center gap-1 text-[10px] text-text-muted">
                  <Clock size={10} />
                  {formatGalleryDuration(entry.duration)}
                </span>
              </span>
              {applyingId === entry.id && <span className="absolute inset-0 flex items-center justify-center bg-background/80 text-xs text-text-primary">Applying...</span>}
            </button>
          ))}
        </div>
      )}
    </div>
  );
}
