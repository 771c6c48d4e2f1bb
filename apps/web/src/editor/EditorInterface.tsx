/**
 * The editor screen: starts the engines and bridges in their fixed order behind a loading view, then
 * lays out the five work areas (assets, stage, inspector, timeline, top bar) in a resizable grid,
 * each panel in its own error boundary. Unmounting disposes the bridges; the engines stay.
 */
import { useEffect, useLayoutEffect, useMemo, useRef, useState, type MouseEvent as ReactMouseEvent, type ReactNode } from 'react';
import { PanelErrorBoundary } from '@/ui/error-boundary';
import { restoreThemeMode } from '@/services/settings/theme-store';
import { useEngineStore } from '@/state/engine-store';
import { disposeEditorBridges, runEditorStartup, STARTUP_STATUS } from '@/state/editor-startup';
import { useProjectStore } from '@/state/project-store';
import { useUIStore } from '@/state/ui-store';
import { findTimelineClip, useKeyframeEditing } from './workspace/keyframe-wiring';
import { assetsWidthAt, gridTemplate, inspectorWidthAt, timelineHeightAt, WORKSPACE_LAYOUT, type SplitterName } from './workspace/layout';
import { EditorTopBar } from './topbar/EditorTopBar';
import { AudioMixerArea, DEFAULT_PANELS, KeyframeEditorArea, type WorkspacePanels } from './workspace/panels';
import { useKeyboardShortcuts } from './shortcuts/use-keyboard-shortcuts';
import { KeyboardShortcutsDialog } from './shortcuts/KeyboardShortcutsDialog';
import { MotionGraphicsTour, OnboardingTour } from './tours/GuidedTours';
import { followAutoSaveSettings } from '@/services/settings/auto-save-settings';

export interface EditorStartupState {
  ready: boolean;
  busy: boolean;
  error: string | null;
  status: string;
}

const errorMessage = (error: unknown) => (error instanceof Error ? error.message : 'Unknown error');

/** Resolves once the next frame has been painted (or after 50 ms where frames do not come, as in a hidden page). */
const nextPaint = () =>
  new Promise<void>((resolve) => {
    const timer = setTimeout(resolve, 50);
    requestAnimationFrame(() => {
      clearTimeout(timer);
      setTimeout(resolve, 0);
    });
  });

/** Runs the start-up on mount and whenever the engine store's `initialize`, `initialized` or `initializing` change. */
export function useEditorStartup(): EditorStartupState {
  const initialize = useEngineStore((state) => state.initialize);
  const initialized = useEngineStore((state) => state.initialized);
  const initializing = useEngineStore((state) => state.initializing);
  const initError = useEngineStore((state) => state.initError);
  const [status, setStatus] = useState<string>(STARTUP_STATUS.starting);
  const [bridgesReady, setBridgesReady] = useState(false);
  const [localError, setLocalError] = useState<string | null>(null);
  /** One engine start-up attempt per mount: a failed store is not started again until the next mount. */
  const attempted = useRef(false);
  /** The status text on screen, and the step waiting for its text to get there. */
  const shownStatus = useRef(status);
  const waitingForStatus = useRef<{ text: string; resolve: () => void } | null>(null);

  // A step goes on only once its text is in the page and painted: on a busy machine React may not have
  // rendered a text before the next frame, and the next step would replace it unseen.
  useLayoutEffect(() => {
    shownStatus.current = status;
    const waiting = waitingForStatus.current;
    if (waiting?.text !== status) return;
    waitingForStatus.current = null;
    void nextPaint().then(waiting.resolve);
  }, [status]);

  useEffect(() => {
    let current = true;
    setBridgesReady(false);
    const allowInitialize = !attempted.current;
    attempted.current = true;
    const show = (text: string) => {
      if (!current) return;
      if (shownStatus.current === text) return nextPaint();
      return new Promise<void>((resolve) => {
        waitingForStatus.current?.resolve();
        waitingForStatus.current = { text, resolve };
        setStatus(text);
      });
    };
    runEditorStartup({ isCurrent: () => current, setStatus: show }, { allowInitialize })
      .then((ready) => {
        if (ready && current) setBridgesReady(true);
      })
      .catch((error: unknown) => {
        if (!current) return;
        console.error('Failed to initialize engines/bridges:', error);
        const message = errorMessage(error);
        setLocalError(message);
        setStatus(`Error: ${message}`);
      });
    return () => {
      current = false;
      waitingForStatus.current?.resolve();
      waitingForStatus.current = null;
      disposeEditorBridges();
    };
  }, [initialize, initialized, initializing]);

  return {
    ready: initialized && bridgesReady,
    busy: initializing || (initialized && !bridgesReady),
    error: initError ?? localError,
    status,
  };
}

function LoadingView({ status, error }: { status: string; error: string | null }) {
  return (
    <div className="flex h-full w-full flex-col items-center justify-center gap-3 bg-background text-text-primary" data-testid="editor-loading">
      <div className="h-8 w-8 animate-spin rounded-full border-2 border-border border-t-primary" aria-hidden />
      <p className="text-sm font-medium">Initializing editor…</p>
      <p className="text-xs text-text-muted" data-testid="editor-loading-status">
        {status}
      </p>
      {error && (
        <p className="max-w-md text-center text-xs text-destructive" data-testid="editor-loading-error">
          {error}
        </p>
      )}
    </div>
  );
}

const SPLITTER_CURSOR: Record<SplitterName, string> = { media: 'col-resize', inspector: 'col-resize', timeline: 'row-resize' };

function Workspace({ panels }: { panels: WorkspacePanels }) {
  const { assets: Assets, stage: Stage, inspector: Inspector, timeline: Timeline } = panels;
  const gridRef = useRef<HTMLDivElement>(null);
  const [assetsWidth, setAssetsWidth] = useState<number>(WORKSPACE_LAYOUT.assets.initial);
  const [inspectorWidth, setInspectorWidth] = useState<number>(WORKSPACE_LAYOUT.inspector.initial);
  const [timelineHeight, setTimelineHeight] = useState<number>(WORKSPACE_LAYOUT.timeline.initial);
  const [dragging, setDragging] = useState<SplitterName | null>(null);

  const selectedItems = useUIStore((state) => state.selectedItems);
  const getSelectedClipIds = useUIStore((state) => state.getSelectedClipIds);
  const keyframeEditorOpen = useUIStore((state) => state.keyframeEditorOpen);
  const setKeyframeEditorOpen = useUIStore((state) => state.setKeyframeEditorOpen);
  const mixerVisible = useUIStore((state) => state.panels.audioMixer?.visible ?? false);
  const setPanelVisible = useUIStore((state) => state.setPanelVisible);
  const timelineMaximized = useUIStore((state) => state.timelineMaximized);
  const { showShortcutsOverlay, setShowShortcutsOverlay } = useKeyboardShortcuts();

  // Only while the keyframe editor shows it, so that clip moves elsewhere do not re-render the workspace.
  const selectedClipId = useMemo(() => getSelectedClipIds()[0], [selectedItems, getSelectedClipIds]); // eslint-disable-line react-hooks/exhaustive-deps -- read through its getter
  const selectedClip = useProjectStore((state) => (keyframeEditorOpen ? findTimelineClip(state.project.timeline.tracks, selectedClipId) : null));

  const widths = useRef({ assets: assetsWidth, inspector: inspectorWidth });
  widths.current = { assets: assetsWidth, inspector: inspectorWidth };
  const endDrag = useRef<(() => void) | null>(null);
  useEffect(() => () => endDrag.current?.(), []);

  /** Listens on the window from the press on, so no move is lost before the next render. */
  const startDrag = (name: SplitterName) => (event: ReactMouseEvent) => {
    event.preventDefault();
    endDrag.current?.();
    const body = document.body;
    const previous = { cursor: body.style.cursor, userSelect: body.style.userSelect };
    body.style.cursor = SPLITTER_CURSOR[name];
    body.style.userSelect = 'none';
    const onMove = (move: MouseEvent) => {
      const rect = gridRef.current?.getBoundingClientRect();
      if (!rect) return;
      const box = { left: rect.left, width: rect.width };
      if (name === 'media') setAssetsWidth(assetsWidthAt(move.clientX, box, widths.current.inspector));
      else if (name === 'inspector') setInspectorWidth(inspectorWidthAt(move.clientX, box, widths.current.assets));
      else setTimelineHeight(timelineHeightAt(move.clientY, window.innerHeight));
    };
    const stop = () => {
      window.removeEventListener('mousemove', onMove);
      window.removeEventListener('mouseup', stop);
      body.style.cursor = previous.cursor;
      body.style.userSelect = previous.userSelect;
      endDrag.current = null;
      setDragging(null);
    };
    window.addEventListener('mousemove', onMove);
    window.addEventListener('mouseup', stop);
    endDrag.current = stop;
    setDragging(name);
  };

  const keyframeEditing = useKeyframeEditing(selectedClip?.id);

  const splitter = (name: SplitterName, area: string, label: string) => (
    <div
      role="separator"
      aria-label={label}
      aria-orientation={name === 'timeline' ? 'horizontal' : 'vertical'}
      data-testid={`splitter-${name}`}
      onMouseDown={startDrag(name)}
      style={{ gridArea: area, cursor: SPLITTER_CURSOR[name] }}
      className={dragging === name ? 'bg-primary' : 'bg-background hover:bg-primary/60'}
    />
  );

  const area = (name: string, boundary: string, panel: ReactNode, data: Record<string, number> = {}) => (
    <section style={{ gridArea: name }} className="min-h-0 min-w-0 overflow-hidden bg-background" data-testid={`area-${name}`} {...data}>
      <PanelErrorBoundary name={boundary}>{panel}</PanelErrorBoundary>
    </section>
  );

  return (
    <div
      ref={gridRef}
      className="grid min-h-0 flex-1 gap-px bg-border"
      style={gridTemplate(assetsWidth, inspectorWidth, timelineHeight, timelineMaximized)}
      data-testid="editor-workspace"
    >
      {area('assets', 'Media', <Assets />, { 'data-width': assetsWidth })}
      {splitter('media', 'assets-splitter', 'Resize assets panel')}
      {area('stage', 'Stage', <Stage />)}
      {splitter('inspector', 'inspector-splitter', 'Resize inspector')}
      {area('inspector', 'Inspector', <Inspector />, { 'data-width': inspectorWidth })}
      {splitter('timeline', 'timeline-splitter', 'Resize timeline')}
      <section style={{ gridArea: 'timeline' }} className="flex min-h-0 min-w-0 flex-col overflow-hidden bg-background" data-testid="area-timeline" data-height={timelineHeight}>
        {mixerVisible && (
          <PanelErrorBoundary name="Audio Mixer">
            <AudioMixerArea onClose={() => setPanelVisible('audioMixer', false)} />
          </PanelErrorBoundary>
        )}
        <div className="flex min-h-0 flex-1">
          <PanelErrorBoundary name="Timeline">
            <Timeline />
          </PanelErrorBoundary>
          {keyframeEditorOpen && (
            <PanelErrorBoundary name="Keyframe Editor">
              <KeyframeEditorArea
                clip={selectedClip}
                onClose={() => setKeyframeEditorOpen(false)}
                {...keyframeEditing}
              />
            </PanelErrorBoundary>
          )}
        </div>
      </section>
      <KeyboardShortcutsDialog isOpen={showShortcutsOverlay} onClose={() => setShowShortcutsOverlay(false)} />
      <OnboardingTour />
      <MotionGraphicsTour />
    </div>
  );
}

export interface EditorInterfaceProps {
  /** The components of the work areas (the built-in panels by default). */
  panels?: Partial<WorkspacePanels>;
}

export function EditorInterface({ panels }: EditorInterfaceProps = {}) {
  const initializeAutoSave = useProjectStore((state) => state.initializeAutoSave);
  const startup = useEditorStartup();
  const placed = useMemo(() => ({ ...DEFAULT_PANELS, ...panels }), [panels]);

  useEffect(() => {
    restoreThemeMode();
  }, []);

  // The auto-save preferences steer the service from before it starts.
  useEffect(() => followAutoSaveSettings(), []);

  useEffect(() => {
    initializeAutoSave().catch((error: unknown) => console.error('[EditorInterface] Autosave failed to start:', error));
    // once per mount, without waiting for the engines
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  if (!startup.ready || startup.busy) return <LoadingView status={startup.status} error={startup.error} />;
  return (
    <div className="flex h-full w-full select-none flex-col bg-background text-text-primary" data-testid="editor-interface">
      <EditorTopBar />
      <Workspace panels={placed} />
    </div>
  );
}

export default EditorInterface;
