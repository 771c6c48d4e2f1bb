/**
 * The inspector: the properties of the one selected item, tab by tab. The chosen tab lives in the UI
 * store (it outlasts selections and reloads); the tab's content is keyed by the tab, so switching tabs
 * mounts its sections afresh and clears an error caught in the previous one.
 */
import { CONTROL_STEPS } from '../control-steps';
import { useEffect, useMemo, useState, type ReactNode } from 'react';
import { ChevronRight } from 'lucide-react';
import { ErrorBoundary } from '@/ui/error-boundary';
import { mergeClassNames, TabStrip } from '@/ui';
import { useProjectStore } from '@/state/project-store';
import { useUIStore } from '@/state/ui-store';
import {
  activeTabFor,
  getTabIdsForClipType,
  getTabsForClipType,
  INSPECTOR_TABS,
  inspectorClipName,
  inspectorClipType,
  resolveInspectorClip,
  sectionsForTab,
  type InspectorClip,
  type InspectorTab,
  type InspectorTabId,
} from './inspector-model';
import { toolSectionBody } from './sections/tool-sections';
import { sectionContent, type SectionContext } from './sections/section-registry';
import { useRecipeControls } from './recipe-controls';
import { QuickActionsBox } from './sections/QuickActionSections';
import { NestedSequencesSection } from './sections/PeripherySections';
import { SubtitleInspector } from './SubtitleInspector';

export function InspectorTabBar({ tabs, activeId, onSelect }: { tabs: readonly InspectorTab[]; activeId: InspectorTabId; onSelect(id: InspectorTabId): void }) {
  return <TabStrip items={tabs} active={activeId} onSelect={onSelect} label="Inspector tabs" look="inline" testIdPrefix="inspector-tab-" wrap />;
}

export function InspectorClipHeader({ name, duration, typeLabel }: { name: string; duration: number; typeLabel: string }) {
  return (
    <div className="flex shrink-0 items-center justify-between gap-2 border-b border-border px-3 py-2" data-testid="inspector-header">
      <div className="min-w-0">
        <div className="truncate text-xs font-semibold">{name}</div>
        <div className="text-[11px] text-text-muted">{duration.toFixed(2)}s</div>
      </div>
      <span className="rounded bg-primary/15 px-1.5 py-0.5 text-[10px] font-semibold uppercase text-primary">{typeLabel}</span>
    </div>
  );
}

export function InspectorTabPanel({ tabId, activeId, children }: { tabId: InspectorTabId; activeId: InspectorTabId; children: ReactNode }) {
  if (tabId !== activeId) return null;
  return (
    <div role="tabpanel" data-testid={`inspector-panel-${tabId}`}>
      {children}
    </div>
  );
}

export function InspectorTabErrorBoundary({ children }: { children: ReactNode }) {
  return (
    <ErrorBoundary fallback={<div className="flex h-full items-center justify-center p-4 text-center text-xs text-text-muted">This panel hit an error. Switch tabs and back to retry.</div>}>
      {children}
    </ErrorBoundary>
  );
}

export interface InspectorSectionProps {
  title: string;
  defaultOpen?: boolean;
  sectionId?: string;
  children?: ReactNode;
}

/** A titled, collapsible block; its open state is its own and starts at `defaultOpen`. */
export function InspectorSection({ title, defaultOpen = false, sectionId, children }: InspectorSectionProps) {
  const [open, setOpen] = useState(defaultOpen);
  return (
    <section className="border-b border-border" data-section-id={sectionId}>
      <button type="button" aria-expanded={open} onClick={() => setOpen(!open)} className="flex w-full items-center gap-1.5 px-3 py-2 text-left text-xs font-semibold hover:bg-white/5">
        <ChevronRight size={13} aria-hidden className={mergeClassNames('transition-transform duration-200', open && 'rotate-90')} />
        {title}
      </button>
      {open && <div className="animate-in slide-in-from-top-1 px-3 pb-3 duration-200">{children}</div>}
    </section>
  );
}

/**
 * Several timeline clips selected: no one item's properties, but what works on the selection as a
 * whole (a compound clip is made from two or more clips).
 */
function InspectorMultipleState({ count }: { count: number }) {
  return (
    <div className="space-y-3 p-3" data-testid="inspector-multiple">
      <p className="text-sm font-medium text-text-secondary">{`${count} clips selected`}</p>
      <NestedSequencesSection />
    </div>
  );
}

export function InspectorEmptyState() {
  return (
    <div className="flex h-full flex-col items-center justify-center gap-1 p-6 text-center" data-testid="inspector-empty">
      <p className="text-sm font-medium text-text-secondary">No selection</p>
      <p className="text-xs text-text-muted">Select a clip to view its properties</p>
    </div>
  );
}

/** What fills a section for this clip, or null where the section does not serve it. */
function sectionBody(sectionKey: string | undefined, context: SectionContext): ReactNode | null {
  const visual = sectionContent(sectionKey, context);
  if (visual) return visual;
  const Body = sectionKey ? toolSectionBody(sectionKey, useProjectStore.getState().project) : undefined;
  return Body ? <Body clip={context.clip} /> : null;
}

function TabContent({ tab, context }: { tab: InspectorTabId; context: SectionContext }) {
  const { clip, type, timelineClip } = context;
  // A section with nothing to set for this clip is not offered.
  const sections = sectionsForTab(tab, type, timelineClip)
    .map((section) => ({ section, body: sectionBody(section.sectionId ?? section.title, context) }))
    .filter((entry) => entry.body !== null);
  return (
    <>
      {sections.map(({ section, body }) => (
        <InspectorSection key={section.sectionId ?? section.title} title={section.title} sectionId={section.sectionId} defaultOpen={section.defaultOpen}>
          {body}
        </InspectorSection>
      ))}
      {tab === 'ai' && <QuickActionsBox clipId={clip.id} type={type} />}
    </>
  );
}

export function InspectorPanel() {
  const selectedItems = useUIStore((state) => state.selectedItems);
  const storedTab = useUIStore((state) => state.inspectorActiveTab);
  const setInspectorActiveTab = useUIStore((state) => state.setInspectorActiveTab);
  const modifiedAt = useProjectStore((state) => state.project.modifiedAt);
  // The set of selected clip ids, in a stable order: a new set closes the open recipe controls.
  // eslint-disable-next-line react-hooks/exhaustive-deps -- the ids follow the selection
  const selectionKey = useMemo(() => [...useUIStore.getState().getSelectedClipIds()].sort().join('\n'), [selectedItems]);

  const resolved = useMemo(() => {
    const store = useProjectStore.getState();
    const ids = useUIStore.getState().getSelectedClipIds();
    const clip: InspectorClip | null = resolveInspectorClip(ids, store);
    if (!clip) return null;
    const type = inspectorClipType(clip, store.project);
    return { clip, type, name: inspectorClipName(clip, type, store.project), timelineClip: store.getClip(clip.id) };
    // Engine-held items signal their changes only through the project's modification time.
  }, [selectedItems, modifiedAt]); // eslint-disable-line react-hooks/exhaustive-deps

  // eslint-disable-next-line react-hooks/exhaustive-deps -- the clips follow the selection and the document
  const selectedClipCount = useMemo(() => useUIStore.getState().getSelectedClipIds().filter((id) => useProjectStore.getState().getClip(id)).length, [selectedItems, modifiedAt]);

  const hasCompoundLibrary = useProjectStore((state) => (state.project.compoundClips?.length ?? 0) > 0);
  const subtitleId = useProjectStore((state) => {
    const id = selectedItems.find((s) => s.type === 'subtitle')?.id;
    return id && state.project.timeline.subtitles.some((s) => s.id === id) ? id : undefined;
  });

  const recipes = useRecipeControls(selectionKey, resolved?.timelineClip?.id);

  const tabIds = getTabIdsForClipType(resolved?.type);
  const activeTab = activeTabFor(tabIds, storedTab);
  useEffect(() => {
    if (tabIds.length > 0 && !tabIds.includes(storedTab as InspectorTabId)) setInspectorActiveTab(tabIds[0]!);
  }, [tabIds, storedTab, setInspectorActiveTab]);

  return (
    <div
      className="flex h-full min-h-0 flex-col bg-background-secondary"
      data-tour="inspector"
      data-testid="inspector-panel"
      {...CONTROL_STEPS}
    >
      {resolved && (
        <>
          <InspectorClipHeader name={resolved.name} duration={resolved.clip.duration} typeLabel={resolved.type} />
          <InspectorTabBar tabs={getTabsForClipType(resolved.type)} activeId={activeTab} onSelect={setInspectorActiveTab} />
        </>
      )}
      <div className="min-h-0 flex-1 overflow-y-auto">
        {resolved ? (
          <InspectorTabErrorBoundary key={activeTab}>
            {INSPECTOR_TABS.map(({ id }) => (
              <InspectorTabPanel key={id} tabId={id} activeId={activeTab}>
                <TabContent tab={id} context={{ clip: resolved.clip, type: resolved.type, timelineClip: resolved.timelineClip, recipes }} />
              </InspectorTabPanel>
            ))}
          </InspectorTabErrorBoundary>
        ) : subtitleId ? (
          <SubtitleInspector subtitleId={subtitleId} />
        ) : selectedClipCount >= 2 ? (
          <InspectorMultipleState count={selectedClipCount} />
        ) : hasCompoundLibrary ? (
          // The compound clips made so far stay at hand to be placed, whatever is selected.
          <div className="space-y-3 p-3">
            <InspectorEmptyState />
            <NestedSequencesSection />
          </div>
        ) : (
          <InspectorEmptyState />
        )}
      </div>
    </div>
  );
}
