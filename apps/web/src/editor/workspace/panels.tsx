/**
 * The work areas' panels as the workspace places them. The assets area hosts the template tools;
 * the stage hands its canvas to the render bridge; the other areas show their state plainly.
 */
import { useState, type ComponentType } from 'react';
import { mergeClassNames } from '@/ui';
import { Preview } from '../preview/Preview';
import { TemplatesBrowser } from '../templates/TemplatesBrowser';
import { RecipesPanel } from '../assets/RecipesPanel';
import { ProjectTemplatesGallery } from '../assets/ProjectTemplatesGallery';
import { Timeline } from '../timeline/Timeline';
import { InspectorPanel } from '../inspector/InspectorPanel';
import { KeyframeEditor, type KeyframeEditorProps } from '../timeline/keyframes';

const ASSET_TABS = [
  { id: 'templates', label: 'Templates' },
  { id: 'recipes', label: 'Recipes' },
  { id: 'project-templates', label: 'Project Templates' },
] as const;

type AssetTab = (typeof ASSET_TABS)[number]['id'];

export function AssetsArea() {
  const [tab, setTab] = useState<AssetTab>('templates');
  return (
    <div className="flex h-full min-h-0 flex-col bg-background-secondary" data-testid="assets-panel">
      <div className="flex shrink-0 border-b border-border" role="tablist">
        {ASSET_TABS.map((entry) => (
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
        {tab === 'templates' && <TemplatesBrowser />}
        {tab === 'recipes' && <RecipesPanel />}
        {tab === 'project-templates' && <ProjectTemplatesGallery />}
      </div>
    </div>
  );
}

/** The preview stage: the project-sized canvas, its transport bar and the paused still frame. */
export function StageArea() {
  return <Preview />;
}

function ClosableHeader({ title, onClose }: { title: string; onClose: () => void }) {
  return (
    <div className="flex h-8 items-center justify-between border-b border-border px-3 text-xs font-semibold">
      {title}
      <button type="button" onClick={onClose} className="text-text-muted hover:text-text-primary" aria-label={`Close ${title}`}>
        ×
      </button>
    </div>
  );
}

export function AudioMixerArea({ onClose }: { onClose: () => void }) {
  return (
    <div className="flex h-28 shrink-0 flex-col border-b border-border bg-background-secondary" data-testid="audio-mixer-panel">
      <ClosableHeader title="Audio Mixer" onClose={onClose} />
    </div>
  );
}

export type { KeyframeEditorProps };

export function KeyframeEditorArea(props: KeyframeEditorProps) {
  return <KeyframeEditor {...props} />;
}

/** The components placed in the five areas; later panels replace the plain ones here. */
export interface WorkspacePanels {
  assets: ComponentType;
  stage: ComponentType;
  inspector: ComponentType;
  timeline: ComponentType;
}

export const DEFAULT_PANELS: WorkspacePanels = {
  assets: AssetsArea,
  stage: StageArea,
  inspector: InspectorPanel,
  timeline: Timeline,
};
