import { useEffect, useState } from 'react';
import { mergeClassNames } from '@/ui';
import { PanelErrorBoundary } from '@/app/errors';
import { useProjectStore } from '@/state/project-store';
import { restoreThemeMode } from '@/services/settings/theme-store';
import { TemplatesBrowser } from './templates/TemplatesBrowser';
import { RecipesPanel } from './assets/RecipesPanel';
import { ProjectTemplatesGallery } from './assets/ProjectTemplatesGallery';

const SIDE_TABS = [
  { id: 'templates', label: 'Templates' },
  { id: 'recipes', label: 'Recipes' },
  { id: 'project-templates', label: 'Project Templates' },
] as const;

type SideTab = (typeof SIDE_TABS)[number]['id'];

/**
 * The editor workspace: the open project with the template tools beside it, kept autosaved.
 * The timeline, preview and inspector panels mount here.
 */
export function EditorInterface() {
  const project = useProjectStore((state) => state.project);
  const initializeAutoSave = useProjectStore((state) => state.initializeAutoSave);
  const [tab, setTab] = useState<SideTab>('templates');

  useEffect(() => {
    restoreThemeMode();
  }, []);

  useEffect(() => {
    void initializeAutoSave();
  }, [initializeAutoSave]);

  const { width, height, frameRate } = project.settings;
  return (
    <div className="flex h-full w-full flex-col bg-background text-text-primary" data-testid="editor-interface">
      <header className="flex h-10 shrink-0 items-center gap-3 border-b border-border px-4">
        <span className="text-sm font-semibold" data-testid="editor-project-name">
          {project.name}
        </span>
        <span className="font-mono text-xs text-text-muted" data-testid="editor-project-format">
          {width}×{height} · {frameRate} fps
        </span>
      </header>
      <div className="flex min-h-0 flex-1">
        <aside className="flex w-80 shrink-0 flex-col border-r border-border bg-background-secondary">
          <div className="flex border-b border-border" role="tablist">
            {SIDE_TABS.map((entry) => (
              <button
                key={entry.id}
                type="button"
                role="tab"
                aria-selected={tab === entry.id}
                onClick={() => setTab(entry.id)}
                className={mergeClassNames(
                  'flex-1 whitespace-nowrap px-2 py-2 text-xs font-medium',
                  tab === entry.id ? 'border-b-2 border-primary text-text-primary' : 'text-text-muted hover:text-text-primary',
                )}
              >
                {entry.label}
              </button>
            ))}
          </div>
          <div className="min-h-0 flex-1">
            <PanelErrorBoundary name="Media">
              {tab === 'templates' && <TemplatesBrowser />}
              {tab === 'recipes' && <RecipesPanel />}
              {tab === 'project-templates' && <ProjectTemplatesGallery />}
            </PanelErrorBoundary>
          </div>
        </aside>
        <main className="flex min-w-0 flex-1 flex-col items-center justify-center gap-2 text-sm text-text-muted">
          <span>
            {project.timeline.tracks.length} tracks · {project.mediaLibrary.items.length} media
          </span>
        </main>
      </div>
    </div>
  );
}

export default EditorInterface;
