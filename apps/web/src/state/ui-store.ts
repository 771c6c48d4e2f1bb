import { create } from 'zustand';
import { createJSONStorage, persist, subscribeWithSelector } from 'zustand/middleware';

export type SelectionItemType = 'clip' | 'text-clip' | 'shape-clip' | 'compound-clip' | 'track' | 'subtitle';

export interface SelectionItem {
  type: SelectionItemType;
  id: string;
  trackId?: string;
}

export interface SnapSettings {
  enabled: boolean;
  snapToGrid: boolean;
  snapToClips: boolean;
  snapToPlayhead: boolean;
  snapToMarkers: boolean;
  /** Seconds, at least 0.01. */
  gridSize: number;
  /** Pixels, at least 1. */
  snapThreshold: number;
}

export interface PanelState {
  visible: boolean;
  width: number;
  collapsed?: boolean;
}

export type PanelName = 'mediaLibrary' | 'inspector' | 'effects' | 'audioMixer' | 'colorGrading' | 'subtitles';

export interface ContextMenuState {
  visible: true;
  x: number;
  y: number;
  items: unknown[];
}

export interface ExportStateMirror {
  isExporting: boolean;
  progress: number;
  phase: string;
}

export type ModalName = 'scriptView' | 'search';

export const DEFAULT_SNAP_SETTINGS: SnapSettings = {
  enabled: true,
  snapToGrid: true,
  snapToClips: true,
  snapToPlayhead: true,
  snapToMarkers: true,
  gridSize: 1,
  snapThreshold: 40,
};

export const DEFAULT_PANELS: Record<string, PanelState> = {
  mediaLibrary: { visible: true, width: 300 },
  inspector: { visible: true, width: 300 },
  effects: { visible: false, width: 300 },
  audioMixer: { visible: false, width: 300 },
  colorGrading: { visible: false, width: 400 },
  subtitles: { visible: false, width: 300 },
};

export const DEFAULT_SHORTCUTS: Record<string, string> = {
  playPause: 'Space',
  undo: 'Meta+z',
  redo: 'Meta+Shift+z',
  delete: 'Backspace',
  split: 's',
  copy: 'Meta+c',
  paste: 'Meta+v',
  cut: 'Meta+x',
  selectAll: 'Meta+a',
  zoomIn: '=',
  zoomOut: '-',
  zoomFit: 'Shift+z',
};

export const UI_PREFERENCES_KEY = 'vexmoor-ui-preferences';
export const UI_PREFERENCES_VERSION = 1;
export const PANEL_MIN_WIDTH = 200;
export const PANEL_MAX_WIDTH = 800;

export interface UIState {
  selectedItems: SelectionItem[];
  /** Media cards chosen in the media library: kept apart from the clip selection, so clip actions never see a media id. */
  selectedMediaIds: string[];
  lastSelectedItem: SelectionItem | null;
  effectApplicationClipId: string | null;
  effectApplicationLabel: string | null;
  snapSettings: SnapSettings;
  panels: Record<string, PanelState>;
  shortcuts: Record<string, string>;
  theme: string;
  showWaveforms: boolean;
  showThumbnails: boolean;
  showKeyframes: boolean;
  autoScroll: boolean;
  timelineMaximized: boolean;
  activeModal: string | null;
  modalData: unknown;
  contextMenu: ContextMenuState | null;
  isDragging: boolean;
  dragType: string | null;
  dragData: unknown;
  cropMode: boolean;
  cropClipId: string | null;
  motionPathMode: boolean;
  motionPathClipId: string | null;
  keyframeEditorOpen: boolean;
  inspectorActiveTab: string;
  showWelcomeScreen: boolean;
  skipWelcomeScreen: boolean;
  exportState: ExportStateMirror;
}

export interface UIActions {
  setExportState: (state: ExportStateMirror) => void;
  startEffectApplication: (clipId: string, label?: string) => void;
  finishEffectApplication: () => void;
  select: (item: SelectionItem, additive?: boolean) => void;
  selectMultiple: (items: SelectionItem[]) => void;
  deselect: (id: string) => void;
  clearSelection: () => void;
  isSelected: (id: string) => boolean;
  selectMedia: (mediaId: string) => void;
  clearMediaSelection: () => void;
  isMediaSelected: (mediaId: string) => boolean;
  getSelectedClipIds: () => string[];
  getSelectedTrackIds: () => string[];
  setSnapEnabled: (on: boolean) => void;
  setSnapToGrid: (on: boolean) => void;
  setSnapToClips: (on: boolean) => void;
  setSnapToPlayhead: (on: boolean) => void;
  setSnapToMarkers: (on: boolean) => void;
  setGridSize: (seconds: number) => void;
  setSnapThreshold: (pixels: number) => void;
  toggleSnap: () => void;
  togglePanel: (name: string) => void;
  setPanelVisible: (name: string, visible: boolean) => void;
  setPanelWidth: (name: string, width: number) => void;
  setPanelCollapsed: (name: string, collapsed: boolean) => void;
  setShortcut: (action: string, key: string) => void;
  resetShortcuts: () => void;
  setTheme: (theme: string) => void;
  setShowWaveforms: (on: boolean) => void;
  setShowThumbnails: (on: boolean) => void;
  setShowKeyframes: (on: boolean) => void;
  setAutoScroll: (on: boolean) => void;
  setTimelineMaximized: (on: boolean) => void;
  toggleTimelineMaximized: () => void;
  openModal: (name: string, data?: unknown) => void;
  closeModal: () => void;
  showContextMenu: (x: number, y: number, items: unknown[]) => void;
  hideContextMenu: () => void;
  startDrag: (type: string, data: unknown) => void;
  endDrag: () => void;
  setCropMode: (on: boolean, clipId?: string) => void;
  setMotionPathMode: (on: boolean, clipId?: string) => void;
  setKeyframeEditorOpen: (open: boolean) => void;
  toggleKeyframeEditor: () => void;
  setInspectorActiveTab: (tab: string) => void;
  setShowWelcomeScreen: (on: boolean) => void;
  setSkipWelcomeScreen: (on: boolean) => void;
}

export type UIStore = UIState & UIActions;

/** The fields written to local storage, in record order. */
export const PERSISTED_UI_FIELDS = [
  'snapSettings',
  'panels',
  'shortcuts',
  'theme',
  'showWaveforms',
  'showThumbnails',
  'showKeyframes',
  'autoScroll',
  'timelineMaximized',
  'skipWelcomeScreen',
  'inspectorActiveTab',
] as const satisfies readonly (keyof UIState)[];

export type PersistedUIState = Pick<UIState, (typeof PERSISTED_UI_FIELDS)[number]>;

export function createDefaultUIState(): UIState {
  return {
    selectedItems: [],
    selectedMediaIds: [],
    lastSelectedItem: null,
    effectApplicationClipId: null,
    effectApplicationLabel: null,
    snapSettings: { ...DEFAULT_SNAP_SETTINGS },
    panels: structuredClone(DEFAULT_PANELS),
    shortcuts: { ...DEFAULT_SHORTCUTS },
    theme: 'dark',
    showWaveforms: true,
    showThumbnails: true,
    showKeyframes: true,
    autoScroll: true,
    timelineMaximized: false,
    activeModal: null,
    modalData: null,
    contextMenu: null,
    isDragging: false,
    dragType: null,
    dragData: null,
    cropMode: false,
    cropClipId: null,
    motionPathMode: false,
    motionPathClipId: null,
    keyframeEditorOpen: false,
    inspectorActiveTab: 'transform',
    showWelcomeScreen: true,
    skipWelcomeScreen: false,
    exportState: { isExporting: false, progress: 0, phase: '' },
  };
}

const isRecord = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null && !Array.isArray(v);

/** Brings a stored record of an older version up to the current one. */
export function migrateUIPreferences(persisted: unknown, version: number): Partial<PersistedUIState> {
  if (!isRecord(persisted)) return {};
  if (version === 0) return { ...persisted, snapSettings: { ...DEFAULT_SNAP_SETTINGS } } as Partial<PersistedUIState>;
  return persisted as Partial<PersistedUIState>;
}

function pickPersisted(state: Partial<UIState>): PersistedUIState {
  const out: Record<string, unknown> = {};
  for (const key of PERSISTED_UI_FIELDS) if (key in state) out[key] = state[key];
  return out as PersistedUIState;
}

export const useUIStore = create<UIStore>()(
  subscribeWithSelector(
    persist(
      (set, get) => {
        const updatePanel = (name: string, patch: Partial<PanelState>) =>
          set((s) => ({ panels: { ...s.panels, [name]: { ...s.panels[name], ...patch } as PanelState } }));
        const updateSnap = (patch: Partial<SnapSettings>) => set((s) => ({ snapSettings: { ...s.snapSettings, ...patch } }));

        return {
          ...createDefaultUIState(),

          setExportState: (exportState) => set({ exportState }),
          startEffectApplication: (clipId, label) => set({ effectApplicationClipId: clipId, effectApplicationLabel: label ?? null }),
          finishEffectApplication: () => set({ effectApplicationClipId: null, effectApplicationLabel: null }),

          select: (item, additive = false) => {
            if (!additive) {
              set({ selectedItems: [item], lastSelectedItem: item });
              return;
            }
            const { selectedItems } = get();
            if (selectedItems.some((s) => s.id === item.id)) return;
            set({ selectedItems: [...selectedItems, item], lastSelectedItem: item });
          },
          selectMultiple: (items) => set({ selectedItems: [...items], lastSelectedItem: items[items.length - 1] ?? null }),
          deselect: (id) => {
            const { selectedItems, lastSelectedItem } = get();
            const remaining = selectedItems.filter((s) => s.id !== id);
            const last = lastSelectedItem?.id === id ? (remaining[remaining.length - 1] ?? null) : lastSelectedItem;
            set({ selectedItems: remaining, lastSelectedItem: last });
          },
          clearSelection: () => set({ selectedItems: [], lastSelectedItem: null }),
          isSelected: (id) => get().selectedItems.some((s) => s.id === id),
          selectMedia: (mediaId) => set({ selectedMediaIds: [mediaId] }),
          clearMediaSelection: () => set({ selectedMediaIds: [] }),
          isMediaSelected: (mediaId) => get().selectedMediaIds.includes(mediaId),
          getSelectedClipIds: () =>
            get()
              .selectedItems.filter((s) => s.type === 'clip' || s.type === 'text-clip' || s.type === 'shape-clip')
              .map((s) => s.id),
          getSelectedTrackIds: () =>
            get()
              .selectedItems.filter((s) => s.type === 'track')
              .map((s) => s.id),

          setSnapEnabled: (enabled) => updateSnap({ enabled }),
          setSnapToGrid: (snapToGrid) => updateSnap({ snapToGrid }),
          setSnapToClips: (snapToClips) => updateSnap({ snapToClips }),
          setSnapToPlayhead: (snapToPlayhead) => updateSnap({ snapToPlayhead }),
          setSnapToMarkers: (snapToMarkers) => updateSnap({ snapToMarkers }),
          setGridSize: (seconds) => updateSnap({ gridSize: Math.max(0.01, seconds) }),
          setSnapThreshold: (pixels) => updateSnap({ snapThreshold: Math.max(1, pixels) }),
          toggleSnap: () => updateSnap({ enabled: !get().snapSettings.enabled }),

          togglePanel: (name) => updatePanel(name, { visible: !get().panels[name]?.visible }),
          setPanelVisible: (name, visible) => updatePanel(name, { visible }),
          setPanelWidth: (name, width) => updatePanel(name, { width: Math.min(PANEL_MAX_WIDTH, Math.max(PANEL_MIN_WIDTH, width)) }),
          setPanelCollapsed: (name, collapsed) => updatePanel(name, { collapsed }),

          setShortcut: (action, key) => set((s) => ({ shortcuts: { ...s.shortcuts, [action]: key } })),
          resetShortcuts: () => set({ shortcuts: { ...DEFAULT_SHORTCUTS } }),
          setTheme: (theme) => set({ theme }),
          setShowWaveforms: (showWaveforms) => set({ showWaveforms }),
          setShowThumbnails: (showThumbnails) => set({ showThumbnails }),
          setShowKeyframes: (showKeyframes) => set({ showKeyframes }),
          setAutoScroll: (autoScroll) => set({ autoScroll }),
          setTimelineMaximized: (timelineMaximized) => set({ timelineMaximized }),
          toggleTimelineMaximized: () => set({ timelineMaximized: !get().timelineMaximized }),

          openModal: (name, data) => set({ activeModal: name, modalData: data ?? null }),
          closeModal: () => set({ activeModal: null, modalData: null }),
          showContextMenu: (x, y, items) => set({ contextMenu: { visible: true, x, y, items } }),
          hideContextMenu: () => set({ contextMenu: null }),
          startDrag: (dragType, dragData) => set({ isDragging: true, dragType, dragData }),
          endDrag: () => set({ isDragging: false, dragType: null, dragData: null }),
          setCropMode: (on, clipId) => set({ cropMode: on, cropClipId: on && clipId !== undefined ? clipId : null }),
          setMotionPathMode: (on, clipId) => set({ motionPathMode: on, motionPathClipId: on && clipId !== undefined ? clipId : null }),
          setKeyframeEditorOpen: (keyframeEditorOpen) => set({ keyframeEditorOpen }),
          toggleKeyframeEditor: () => set({ keyframeEditorOpen: !get().keyframeEditorOpen }),
          setInspectorActiveTab: (inspectorActiveTab) => set({ inspectorActiveTab }),
          setShowWelcomeScreen: (showWelcomeScreen) => set({ showWelcomeScreen }),
          setSkipWelcomeScreen: (skipWelcomeScreen) =>
            set(skipWelcomeScreen ? { skipWelcomeScreen, showWelcomeScreen: false } : { skipWelcomeScreen }),
        };
      },
      {
        name: UI_PREFERENCES_KEY,
        version: UI_PREFERENCES_VERSION,
        storage: createJSONStorage(() => localStorage),
        partialize: (state) => pickPersisted(state),
        migrate: (persisted, version) => migrateUIPreferences(persisted, version) as UIStore,
        // One level deep: a restored field replaces the default field whole.
        merge: (persisted, current) => (isRecord(persisted) ? { ...current, ...pickPersisted(persisted as Partial<UIState>) } : current),
      },
    ),
  ),
);
