/**
 * The editor's left column: eight tabs over one content area. Only the active tab's content is
 * mounted; the media tab's state, its shared file input, busy overlay and dimension dialog belong to
 * the panel, so they survive tab switches.
 */
import { useEffect, useRef, useState } from 'react';
import { LayoutTemplate, Plus, Shapes, Shuffle, Sparkles, Type, Video, WandSparkles, Zap, type LucideIcon } from 'lucide-react';
import { TabStrip, toast } from '@/ui';
import { useProjectStore } from '@/state/project-store';
import { hasUnsavedAudio, useGeneratedAudioStore } from '@/services/ai/generated-audio-store';
import { AIToolsPanel } from '../ai/AIToolsPanel';
import { RecipesPanel } from './RecipesPanel';
import { ProjectTemplatesGallery } from './ProjectTemplatesGallery';
import { MatchDimensionsDialog } from './MatchDimensionsDialog';
import { KieAIDialog } from './KieAIDialog';
import { kieaiSourceOf, type KieAISource } from './kieai-actions';
import { MediaLibraryTab, registerRelinkFolderInput, relinkChosenFiles, useMediaLibraryState } from './MediaLibraryTab';
import { MEDIA_ACCEPT, persistDroppedHandles } from './media-library-model';
import { persistFileHandle } from '@/project/storage/storage-engine';
import { TextTab } from './TextTab';
import { GraphicsTab, type BackgroundFilter } from './GraphicsTab';
import { EffectsBrowser, TransitionsBrowser } from './EffectSources';

export type AssetsPanelTab = 'media' | 'text' | 'graphics' | 'effects' | 'transitions' | 'ai' | 'recipes' | 'templates';

export const ASSETS_PANEL_TABS: readonly { value: AssetsPanelTab; label: string; description: string; icon: LucideIcon }[] = [
  { value: 'media', label: 'Media', description: 'Import footage, audio, and stills.', icon: Video },
  { value: 'text', label: 'Text', description: 'Add title presets and caption elements.', icon: Type },
  { value: 'graphics', label: 'Graphics', description: 'Create shapes, arrows, and SVG overlays.', icon: Shapes },
  { value: 'effects', label: 'Effects', description: 'Drag effects onto a clip to apply them.', icon: Zap },
  { value: 'transitions', label: 'Transitions', description: "Drag transitions onto a clip's edge.", icon: Shuffle },
  { value: 'ai', label: 'AI Generate', description: 'Generate clips, captions, and assisted edits.', icon: Sparkles },
  { value: 'recipes', label: 'Recipes', description: 'Apply clip-scoped looks, overlays, and text stacks.', icon: WandSparkles },
  { value: 'templates', label: 'Project Templates', description: 'Load full-project starter layouts and presets.', icon: LayoutTemplate },
];

const TAB_ITEMS = ASSETS_PANEL_TABS.map(({ value, label, description, icon }) => ({ id: value, label, icon, title: description }));

export function AssetsPanel() {
  const [tab, setTab] = useState<AssetsPanelTab>('media');
  const inputRef = useRef<HTMLInputElement>(null);
  const media = useMediaLibraryState(() => inputRef.current?.click());
  const folderRef = useRef<HTMLInputElement>(null);
  const busyReporter = media.busyReporter;
  // Without a folder picker, "Relink from Folder…" (here or in a notice) opens the folder input.
  useEffect(() => registerRelinkFolderInput({ open: () => folderRef.current?.click(), busy: busyReporter }), [busyReporter]);
  const projectWidth = useProjectStore((state) => state.project.settings.width);
  const projectHeight = useProjectStore((state) => state.project.settings.height);
  const [backgroundFilter, setBackgroundFilter] = useState<BackgroundFilter>('all');
  const [generatingId, setGeneratingId] = useState<string | null>(null);
  const active = ASSETS_PANEL_TABS.find((entry) => entry.value === tab)!;
  const [kieaiSource, setKieAISource] = useState<KieAISource | null>(null);
  const openKieAI = (item: Parameters<typeof kieaiSourceOf>[0]) => void kieaiSourceOf(item).then((source) => source && setKieAISource(source));

  const switchTo = (next: AssetsPanelTab) => {
    if (tab === 'ai' && next !== 'ai' && hasUnsavedAudio(useGeneratedAudioStore.getState())) {
      toast.warning('Unsaved audio discarded', 'Save to media or download next time to keep it.');
    }
    setTab(next);
  };

  const check = media.pendingCheck;
  const answerDimensions = (match: boolean) => {
    if (!check) return;
    media.setPendingCheck(null);
    const store = useProjectStore.getState();
    const add = () => void useProjectStore.getState().addClipToNewTrack(check.itemToAdd.id);
    if (match) void store.updateSettings({ width: check.videoWidth, height: check.videoHeight }).then(add, add);
    else add();
  };

  return (
    <div className="flex h-full min-h-0 flex-col bg-background-secondary" data-tour="assets" data-testid="assets-panel">
      <TabStrip items={TAB_ITEMS} active={tab} onSelect={switchTo} label="Assets tabs" look="stacked" testIdPrefix="assets-tab-" />

      <div className="relative flex min-h-0 flex-1 flex-col">
        <div className="flex h-8 shrink-0 items-center justify-between gap-2 border-b border-border px-3">
          <span className="truncate text-[11px] text-text-muted">{active.description}</span>
          {tab === 'media' && (
            <button
              type="button"
              title="Import media"
              onClick={() => inputRef.current?.click()}
              className="flex items-center gap-1 rounded bg-primary/15 px-2 py-0.5 text-[11px] font-medium text-primary hover:bg-primary/25"
              data-testid="assets-import-button"
            >
              <Plus size={12} aria-hidden /> Import
            </button>
          )}
        </div>
        <div className="min-h-0 flex-1">
          {tab === 'media' && <MediaLibraryTab state={media} onKieAI={openKieAI} />}
          {tab === 'text' && <TextTab />}
          {tab === 'graphics' && <GraphicsTab state={{ filter: backgroundFilter, setFilter: setBackgroundFilter, generatingId, setGeneratingId }} />}
          {tab === 'effects' && <EffectsBrowser />}
          {tab === 'transitions' && <TransitionsBrowser />}
          {tab === 'ai' && <AIToolsPanel />}
          {tab === 'recipes' && <RecipesPanel />}
          {tab === 'templates' && <ProjectTemplatesGallery />}
        </div>
        {media.busy && (
          // Covers the panel body: no click reaches it while a run is on. Files dropped meanwhile wait
          // behind the import that runs.
          <div
            role="status"
            aria-busy="true"
            className="absolute inset-0 z-20 flex flex-col items-center justify-center gap-2 bg-background-secondary/80 px-3 backdrop-blur-[1px]"
            data-testid="assets-busy"
            onDragOver={(event) => event.preventDefault()}
            onDrop={(event) => {
              event.preventDefault();
              const files = Array.from(event.dataTransfer.files);
              void persistDroppedHandles(event.dataTransfer.items, persistFileHandle).then(() => media.importFiles(files));
            }}
          >
            <div className="h-6 w-6 shrink-0 animate-spin rounded-full border-2 border-border border-t-primary" aria-hidden />
            <p className="max-w-full truncate text-xs">{media.busyMessage || 'Importing media...'}</p>
          </div>
        )}
      </div>

      <input
        ref={inputRef}
        type="file"
        multiple
        accept={MEDIA_ACCEPT}
        className="hidden"
        data-testid="assets-file-input"
        onChange={(event) => {
          const files = Array.from(event.target.files ?? []);
          event.target.value = '';
          void media.importFiles(files);
        }}
      />
      <input
        ref={folderRef}
        type="file"
        multiple
        className="hidden"
        {...{ webkitdirectory: '' }}
        data-testid="relink-folder-input"
        onChange={(event) => {
          const files = Array.from(event.target.files ?? []);
          event.target.value = '';
          void relinkChosenFiles(files, media.busyReporter());
        }}
      />
      {kieaiSource && <KieAIDialog open onClose={() => setKieAISource(null)} sourceFile={kieaiSource.file} previewUrl={kieaiSource.previewUrl} />}
      {check && (
        <MatchDimensionsDialog
          isOpen
          videoWidth={check.videoWidth}
          videoHeight={check.videoHeight}
          currentWidth={projectWidth}
          currentHeight={projectHeight}
          onConfirm={() => answerDimensions(true)}
          onCancel={() => answerDimensions(false)}
        />
      )}
    </div>
  );
}
