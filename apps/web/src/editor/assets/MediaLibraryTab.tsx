/**
 * The "Media" tab: the project's media library as the user sees it. It holds no media of its own:
 * every item is read from the project store and every change is a store call. Its state lives in
 * the assets panel (`useMediaLibraryState`), so it survives switching tabs.
 */
import { useCallback, useMemo, useRef, useState, type DragEvent } from 'react';
import { AlertTriangle, LayoutGrid, List, Plus, RefreshCw, Search, Grid3x3, Upload } from 'lucide-react';
import { Input, mergeClassNames, toast } from '@/ui';
import { useProjectStore } from '@/state/project-store';
import { useUIStore } from '@/state/ui-store';
import { persistDirectoryHandle, persistFileHandle } from '@/project/storage/storage-engine';
import type { MediaItem } from '@/project/types';
import { importMediaWithNotices } from '../media/import-media';
import { MediaCard } from './MediaCard';
import { offersKieAI, offersKieAIRetry, retryKieAI } from './kieai-actions';
import {
  BusyRuns,
  dimensionCheckFor,
  MEDIA_ACCEPT,
  MEDIA_DRAG_TYPE,
  mediaDragPayload,
  missingCount,
  persistDroppedHandles,
  relinkedMessage,
  relinkFromFiles,
  relinkFromFolder,
  runImportLoop,
  visibleMediaItems,
  type BusyReporter,
  type DimensionCheck,
  type FolderFile,
  type MediaViewMode,
  type RelinkOutcome,
} from './media-library-model';

export interface MediaLibraryState {
  search: string;
  setSearch(text: string): void;
  viewMode: MediaViewMode;
  setViewMode(mode: MediaViewMode): void;
  missingOnly: boolean;
  setMissingOnly(on: boolean): void;
  busy: boolean;
  busyMessage: string;
  /** A reporter for one run (a relink, a replacement): the display stays while any run holds it. */
  busyReporter(): BusyReporter;
  pendingCheck: DimensionCheck | null;
  setPendingCheck(check: DimensionCheck | null): void;
  /** Opens the panel's shared file input. */
  openPicker(): void;
  /** Imports the files after every import started earlier has finished. */
  importFiles(files: readonly File[]): Promise<number>;
}

/** The media tab's state, held by the assets panel. */
export function useMediaLibraryState(openPicker: () => void): MediaLibraryState {
  const [search, setSearch] = useState('');
  const [viewMode, setViewMode] = useState<MediaViewMode>('large');
  const [missingOnly, setMissingOnly] = useState(false);
  const [busy, setBusyFlag] = useState(false);
  const [busyMessage, setBusyMessage] = useState('');
  const [pendingCheck, setPendingCheck] = useState<DimensionCheck | null>(null);
  const runs = useMemo(
    () =>
      new BusyRuns((on, message) => {
        setBusyFlag(on);
        setBusyMessage(message);
      }),
    [],
  );
  const busyReporter = useCallback(() => runs.reporter(), [runs]);
  const importFiles = useCallback((files: readonly File[]) => (files.length === 0 ? Promise.resolve(0) : runs.queued((report) => runImportLoop(files, importMediaWithNotices, report))), [runs]);
  return { search, setSearch, viewMode, setViewMode, missingOnly, setMissingOnly, busy, busyMessage, busyReporter, pendingCheck, setPendingCheck, openPicker, importFiles };
}

type DirectoryPickerWindow = Window & { showDirectoryPicker?: () => Promise<FileSystemDirectoryHandle> };

/** Adds a media item to the timeline, asking first when it is the first clip and its size differs. */
export function addMediaToTimeline(item: MediaItem, askDimensions: (check: DimensionCheck) => void): void {
  const store = useProjectStore.getState();
  const check = dimensionCheckFor(store.project, item);
  if (check) {
    askDimensions(check);
    return;
  }
  void store.addClipToNewTrack(item.id);
}

/**
 * Where the folder picker is missing, the assets panel's folder input stands in: the panel registers
 * it here with its busy reporter, and its change hands the chosen folder's files to `relinkChosenFiles`.
 */
let folderInput: { open(): void; busy: MediaLibraryState['busyReporter'] } | null = null;

export function registerRelinkFolderInput(input: typeof folderInput): () => void {
  folderInput = input;
  return () => {
    if (folderInput === input) folderInput = null;
  };
}

const relinkDependencies = (setBusy: BusyReporter) => ({
  persistDirectoryHandle,
  persistFileHandle,
  replaceMediaAsset: (id: string, file: File, folderName?: string) => useProjectStore.getState().replaceMediaAsset(id, file, folderName),
  busy: setBusy,
});

function reportRelink(outcome: RelinkOutcome): void {
  if (outcome.kind === 'none-missing') return;
  if (outcome.relinked > 0) toast.success(relinkedMessage(outcome.relinked, outcome.missing));
  else toast.error('No matches found', 'None of the files in the selected folder matched the missing assets.');
}

export async function relinkMissingFromFolder(setBusy: BusyReporter = folderInput?.busy() ?? (() => undefined)): Promise<void> {
  const picker = (window as DirectoryPickerWindow).showDirectoryPicker;
  if (typeof picker !== 'function') {
    if (folderInput) folderInput.open();
    else toast.error('Folder picker not supported', 'Please relink assets individually using the refresh button on each missing asset.');
    return;
  }
  let folder: FileSystemDirectoryHandle;
  try {
    folder = await picker.call(window);
  } catch {
    return;
  }
  reportRelink(await relinkFromFolder(folder, useProjectStore.getState().project, relinkDependencies(setBusy)));
}

/** Relinks from the files of a folder chosen through the folder input (the folder's own files only). */
export async function relinkChosenFiles(files: readonly File[], setBusy: BusyReporter): Promise<void> {
  const path = (file: File) => (file as File & { webkitRelativePath?: string }).webkitRelativePath ?? '';
  const depth = (file: File) => path(file).split('/').length;
  const top = files.length > 0 ? Math.min(...files.map(depth)) : 0;
  const own: FolderFile[] = files.filter((file) => depth(file) === top).map((file) => ({ file }));
  const folderName = top > 1 ? path(files.find((file) => depth(file) === top)!).split('/')[0]! : '';
  reportRelink(await relinkFromFiles(own, folderName, useProjectStore.getState().project, relinkDependencies(setBusy)));
}

function pickOneFile(): Promise<File | null> {
  return new Promise((resolve) => {
    const input = document.createElement('input');
    input.type = 'file';
    input.accept = MEDIA_ACCEPT;
    input.addEventListener('change', () => resolve(input.files?.[0] ?? null), { once: true });
    input.addEventListener('cancel', () => resolve(null), { once: true });
    input.click();
  });
}

export async function replaceMissingAsset(item: MediaItem, setBusy: BusyReporter, chooseFile: () => Promise<File | null> = pickOneFile): Promise<void> {
  const file = await chooseFile();
  if (!file) return;
  setBusy(true, 'Replacing asset...');
  try {
    const result = await useProjectStore.getState().replaceMediaAsset(item.id, file);
    if (!result.success) {
      console.error('Asset replacement failed:', result.error);
      toast.error(`Could not replace ${item.name}`, result.error?.message ?? 'The file could not be imported.');
    }
  } catch (error) {
    console.error('Asset replacement failed:', error);
    toast.error(`Could not replace ${item.name}`, error instanceof Error && error.message ? error.message : 'The file could not be imported.');
  } finally {
    setBusy(false, '');
  }
}

const VIEW_BUTTONS: { mode: MediaViewMode; title: string; icon: typeof LayoutGrid }[] = [
  { mode: 'large', title: 'Large icons', icon: LayoutGrid },
  { mode: 'small', title: 'Small icons', icon: Grid3x3 },
  { mode: 'list', title: 'List view', icon: List },
];

const GRID: Record<MediaViewMode, string> = { large: 'grid grid-cols-2 gap-2', small: 'grid grid-cols-3 gap-1.5', list: 'flex flex-col gap-1' };

export function MediaLibraryTab({ state, onKieAI }: { state: MediaLibraryState; onKieAI?: (item: MediaItem) => void }) {
  const items = useProjectStore((s) => s.project.mediaLibrary.items);
  const selectedMediaIds = useUIStore((s) => s.selectedMediaIds);
  const selectMedia = useUIStore((s) => s.selectMedia);
  const [dragOver, setDragOver] = useState(false);
  const listRef = useRef<HTMLDivElement>(null);
  const { search, setSearch, viewMode, setViewMode, missingOnly, setMissingOnly, busyReporter, setPendingCheck, openPicker, importFiles } = state;

  const missing = missingCount(items);
  const visible = visibleMediaItems(items, search, missingOnly && missing > 0);

  const onDrop = (event: DragEvent) => {
    event.preventDefault();
    setDragOver(false);
    const files = Array.from(event.dataTransfer.files);
    const handlesSaved = persistDroppedHandles(event.dataTransfer.items, persistFileHandle);
    void handlesSaved.then(() => importFiles(files));
  };

  const onCardDragStart = (item: MediaItem) => (event: DragEvent) => {
    event.dataTransfer.setData(MEDIA_DRAG_TYPE, mediaDragPayload(item.id));
    event.dataTransfer.effectAllowed = 'copy';
  };

  return (
    <div className="flex h-full min-h-0 flex-col gap-2 p-2" data-testid="media-library">
      <div className="flex items-center gap-1">
        <div className="relative flex-1">
          <Search size={13} className="absolute left-2 top-1/2 -translate-y-1/2 text-text-muted" aria-hidden />
          <Input value={search} onChange={(event) => setSearch(event.target.value)} placeholder="Search media" className="h-7 pl-7 text-xs" />
        </div>
        {VIEW_BUTTONS.map(({ mode, title, icon: Icon }) => (
          <button
            key={mode}
            type="button"
            title={title}
            aria-label={title}
            aria-pressed={viewMode === mode}
            onClick={() => setViewMode(mode)}
            className={mergeClassNames('flex h-7 w-7 items-center justify-center rounded', viewMode === mode ? 'bg-primary/20 text-primary' : 'text-text-muted hover:bg-white/5')}
          >
            <Icon size={14} aria-hidden />
          </button>
        ))}
      </div>

      {missing > 0 && (
        <div className="flex items-center gap-1">
          <button
            type="button"
            aria-pressed={missingOnly}
            onClick={() => setMissingOnly(!missingOnly)}
            className={mergeClassNames('flex items-center gap-1 rounded border px-2 py-1 text-[11px]', missingOnly ? 'border-yellow-500 bg-yellow-500/20 text-yellow-300' : 'border-border hover:bg-white/5')}
          >
            <AlertTriangle size={12} aria-hidden /> Show Only Missing Assets
            <span className="rounded bg-yellow-500 px-1 text-[10px] font-bold text-black" data-testid="missing-count">
              {missing}
            </span>
          </button>
          <button type="button" onClick={() => void relinkMissingFromFolder(busyReporter())} className="flex items-center gap-1 rounded border border-border px-2 py-1 text-[11px] hover:bg-white/5">
            <RefreshCw size={12} aria-hidden /> Relink from Folder…
          </button>
        </div>
      )}

      <div
        ref={listRef}
        className={mergeClassNames('relative min-h-0 flex-1 overflow-y-auto rounded', dragOver && 'bg-primary/10')}
        onDragOver={(event) => {
          event.preventDefault();
          setDragOver(true);
        }}
        onDragLeave={(event) => {
          if (!listRef.current?.contains(event.relatedTarget as Node | null)) setDragOver(false);
        }}
        onDrop={onDrop}
        data-testid="media-drop-zone"
      >
        {visible.length === 0 ? (
          <div className="flex h-full flex-col items-center justify-center gap-2 p-6 text-center">
            <Upload size={28} aria-hidden className="text-text-muted" />
            <p className="text-sm font-medium">No media imported</p>
            <p className="text-xs text-text-muted">Drag files here or click to import</p>
            <button type="button" onClick={openPicker} className="rounded bg-primary px-3 py-1.5 text-xs font-medium text-white hover:bg-primary/90">
              Import Media
            </button>
          </div>
        ) : (
          <div className={GRID[viewMode]}>
            {visible.map((item) => (
              <MediaCard
                key={item.id}
                item={item}
                viewMode={viewMode}
                isSelected={selectedMediaIds.includes(item.id)}
                onSelect={() => selectMedia(item.id)}
                onDelete={() => void useProjectStore.getState().deleteMedia(item.id)}
                onReplace={() => void replaceMissingAsset(item, busyReporter())}
                onDragStart={onCardDragStart(item)}
                onAddToTimeline={() => addMediaToTimeline(item, setPendingCheck)}
                onKieAI={onKieAI && offersKieAI(item) ? () => onKieAI(item) : undefined}
                onRetryKieAI={offersKieAIRetry(item) ? () => retryKieAI(item) : undefined}
              />
            ))}
            <button
              type="button"
              onClick={openPicker}
              className={mergeClassNames(
                'flex items-center justify-center gap-1 rounded border border-dashed border-border text-[11px] text-text-muted hover:border-primary hover:text-text-primary',
                viewMode === 'list' ? 'h-10' : 'aspect-video',
              )}
            >
              <Plus size={14} aria-hidden /> Add media
            </button>
          </div>
        )}
        {dragOver && (
          <div className="pointer-events-none absolute inset-1 flex items-center justify-center rounded border-2 border-dashed border-primary text-xs font-medium text-primary">
            Drop files to import
          </div>
        )}
      </div>
    </div>
  );
}
