// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, createEvent, fireEvent, render, screen } from '@testing-library/react';
import { useProjectStore } from '@/state/project-store';
import { useUIStore } from '@/state/ui-store';
import { useNotificationStore } from '@/ui';
import { useGeneratedAudioStore } from '@/services/ai/generated-audio-store';
import { makeMedia, makeProject } from '@/project/actions/test-fixtures';
import type { MediaItem } from '@/project/types';
import { AssetsPanel } from './AssetsPanel';
import { replaceMissingAsset } from './MediaLibraryTab';
import {
  BusyRuns,
  dimensionCheckFor,
  formatMediaDuration,
  formatMediaSize,
  persistDroppedHandles,
  relinkedMessage,
  relinkFromFolder,
  relinkKey,
  runImportLoop,
  visibleMediaItems,
} from './media-library-model';

const placeholder = (id: string, name: string, size: number): MediaItem => ({ ...makeMedia(id), name, isPlaceholder: true, sourceFile: { name, size, lastModified: 0 } });

function folderOf(entries: { name: string; size: number }[] | 'with-subfolder') {
  const list = entries === 'with-subfolder' ? [{ name: 'sub', size: 0, dir: true }] : entries;
  return {
    kind: 'directory',
    name: 'Footage',
    async *values() {
      for (const entry of list) {
        if ('dir' in entry) yield { kind: 'directory', name: entry.name };
        else {
          const file = new File([new Uint8Array(entry.size)], entry.name);
          yield { kind: 'file', name: entry.name, getFile: async () => file };
        }
      }
    },
  } as unknown as FileSystemDirectoryHandle;
}

describe('media library runs', () => {
  it('imports one file after another with counters; a refused file is skipped and the rest still arrive', async () => {
    const messages: string[] = [];
    const files = ['a.webm', 'broken.mp4', 'c.wav'].map((name) => new File(['x'], name));
    const imported = await runImportLoop(files, async (file) => ({ success: file.name !== 'broken.mp4' }), (busy, message = '') => messages.push(`${busy}:${message}`));
    expect(imported).toBe(2);
    expect(messages).toEqual(['true:', 'true:Importing a.webm (1/3)...', 'true:Importing broken.mp4 (2/3)...', 'true:Importing c.wav (3/3)...', 'false:']);
    expect(await runImportLoop([], async () => ({ success: true }), () => messages.push('never'))).toBe(0);
  });

  it('relinks by lower-cased name and exact size, stores the handles and counts the successes', async () => {
    const project = makeProject([], [placeholder('m1', 'clip.mp4', 64), placeholder('m2', 'other.mov', 10), makeMedia('ok')]);
    const replaced: [string, string, string | undefined][] = [];
    const deps = {
      persistDirectoryHandle: vi.fn(async () => Promise.reject(new Error('quota'))),
      persistFileHandle: vi.fn(async () => undefined),
      replaceMediaAsset: vi.fn(async (id: string, file: File, folder?: string) => {
        replaced.push([id, file.name, folder]);
        return { success: true };
      }),
      busy: vi.fn(),
    };
    const outcome = await relinkFromFolder(folderOf([{ name: 'CLIP.mp4', size: 64 }, { name: 'other.mov', size: 11 }]), project, deps);
    expect(outcome).toEqual({ kind: 'relinked', relinked: 1, missing: 2 });
    expect(replaced).toEqual([['m1', 'CLIP.mp4', 'Footage']]);
    expect(deps.persistFileHandle).toHaveBeenCalledWith('CLIP.mp4', 64, expect.anything());
    expect(deps.busy).toHaveBeenCalledWith(true, 'Relinking clip.mp4…');
    expect(relinkedMessage(1, 2)).toBe('Relinked 1 of 2 assets');
    expect(relinkedMessage(1, 1)).toBe('Relinked 1 of 1 asset');
    expect(relinkKey('Clip.MP4', 1048576)).toBe('clip.mp4:1048576');
  });

  it('a replacement that fails is not counted; a project without missing items is left alone', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const deps = {
      persistDirectoryHandle: vi.fn(async () => undefined),
      persistFileHandle: vi.fn(async () => undefined),
      replaceMediaAsset: vi.fn(async () => ({ success: false, error: { code: 'DECODE_ERROR', message: 'bad' } })),
      busy: vi.fn(),
    };
    const project = makeProject([], [placeholder('m1', 'clip.mp4', 4)]);
    expect(await relinkFromFolder(folderOf([{ name: 'clip.mp4', size: 4 }]), project, deps)).toEqual({ kind: 'relinked', relinked: 0, missing: 1 });
    expect(console.error).toHaveBeenCalledWith('[AssetsPanel] Failed to relink clip.mp4:', expect.anything());
    expect(await relinkFromFolder(folderOf('with-subfolder'), makeProject([]), deps)).toEqual({ kind: 'none-missing' });
    expect(deps.persistDirectoryHandle).toHaveBeenCalledTimes(1);
  });

  it('a drop asks every file item for its handle at once, stores file handles and settles past failures', async () => {
    const file = new File(['abc'], 'Take.mov');
    const handle = { kind: 'file', getFile: async () => file };
    const asked: string[] = [];
    const item = (name: string, kind: string, answer: () => Promise<unknown>) => ({ kind, getAsFileSystemHandle: () => (asked.push(name), answer()) });
    const items = [
      item('good', 'file', async () => handle),
      item('broken', 'file', async () => Promise.reject(new Error('gone'))),
      item('folder', 'file', async () => ({ kind: 'directory' })),
      item('text', 'string', async () => handle),
    ] as unknown as DataTransferItemList;
    const persist = vi.fn(async () => undefined);
    const settled = persistDroppedHandles(items, persist);
    expect(asked).toEqual(['good', 'broken', 'folder']);
    await settled;
    expect(persist).toHaveBeenCalledExactlyOnceWith('Take.mov', 3, handle);
  });

  it('formats durations and sizes; filters by name and missing state', () => {
    expect([formatMediaDuration(75.4), formatMediaDuration(3700)]).toEqual(['01:15', '61:40']);
    expect([formatMediaSize(0), formatMediaSize(1023), formatMediaSize(1536), formatMediaSize(5 * 1024 * 1024)]).toEqual([null, '1023 B', '1.5 KB', '5.0 MB']);
    const items = [makeMedia('Beach'), placeholder('p', 'beach-2.mp4', 1), makeMedia('city')];
    expect(visibleMediaItems(items, 'BEACH', false).map((i) => i.id)).toEqual(['Beach', 'p']);
    expect(visibleMediaItems(items, '', true).map((i) => i.id)).toEqual(['p']);
  });

  it('asks about dimensions only before the first media clip, for a video of another size', () => {
    const portrait = makeMedia('v', 10, { metadata: { ...makeMedia('v').metadata, width: 1080, height: 1920 } });
    expect(dimensionCheckFor(makeProject([{ id: 't' }]), portrait)).toMatchObject({ videoWidth: 1080, videoHeight: 1920 });
    expect(dimensionCheckFor(makeProject([{ id: 't', clips: [{ id: 'c', start: 0, duration: 1 }] }]), portrait)).toBeNull();
    expect(dimensionCheckFor(makeProject([]), makeMedia('same'))).toBeNull();
    expect(dimensionCheckFor(makeProject([]), { ...portrait, type: 'image' })).toBeNull();
  });
});

describe('assets panel', () => {
  const portrait = makeMedia('portrait', 12, { name: 'tall.mp4', metadata: { ...makeMedia('p').metadata, width: 1080, height: 1920 } });

  beforeEach(() => {
    const project = makeProject([], [portrait, makeMedia('wide', 5, { name: 'wide.mp4' })]);
    useProjectStore.getState().loadProject({ ...project, textClips: [], shapeClips: [], svgClips: [], stickerClips: [] });
    useUIStore.getState().clearSelection();
    useUIStore.getState().clearMediaSelection();
    useNotificationStore.setState({ notifications: [] });
  });
  afterEach(() => {
    cleanup();
    useGeneratedAudioStore.getState().clearAudio();
  });

  const toasts = () => useNotificationStore.getState().notifications.map((n) => n.title);

  it('offers Import on the media tab only, and warns when unsaved speech is left behind on the AI tab', () => {
    render(<AssetsPanel />);
    expect(screen.getByTestId('assets-import-button')).toBeTruthy();
    fireEvent.click(screen.getByTestId('assets-tab-recipes'));
    expect(screen.queryByTestId('assets-import-button')).toBeNull();

    vi.spyOn(URL, 'createObjectURL').mockReturnValue('blob:speech');
    vi.spyOn(URL, 'revokeObjectURL').mockImplementation(() => undefined);
    fireEvent.click(screen.getByTestId('assets-tab-ai'));
    act(() => useGeneratedAudioStore.getState().setGeneratedAudio(new Blob(['speech'])));
    fireEvent.click(screen.getByTestId('assets-tab-media'));
    expect(toasts()).toEqual(['Unsaved audio discarded']);
    expect(screen.getByTestId('media-library')).toBeTruthy();

    act(() => useGeneratedAudioStore.getState().markAudioSaved());
    fireEvent.click(screen.getByTestId('assets-tab-ai'));
    fireEvent.click(screen.getByTestId('assets-tab-media'));
    expect(toasts()).toEqual(['Unsaved audio discarded']);
  });

  it('a search that matches nothing shows the empty state; the search survives a tab switch', () => {
    render(<AssetsPanel />);
    fireEvent.change(screen.getByPlaceholderText('Search media'), { target: { value: 'zzz' } });
    expect(screen.getByText('No media imported')).toBeTruthy();
    fireEvent.click(screen.getByTestId('assets-tab-text'));
    fireEvent.click(screen.getByTestId('assets-tab-media'));
    expect((screen.getByPlaceholderText('Search media') as HTMLInputElement).value).toBe('zzz');
  });

  it('a card click selects the media apart from the clips; dragging writes the media payload', () => {
    useUIStore.getState().select({ id: 'clip-1', type: 'clip' });
    render(<AssetsPanel />);
    fireEvent.click(screen.getByTestId('media-card-wide'));
    expect(useUIStore.getState().selectedMediaIds).toEqual(['wide']);
    expect(useUIStore.getState().getSelectedClipIds()).toEqual(['clip-1']);
    expect(screen.getByTestId('media-card-wide').dataset.selected).toBe('true');

    const data = new Map<string, string>();
    const event = createEvent.dragStart(screen.getByTestId('media-card-wide'));
    const dataTransfer = { setData: (type: string, text: string) => data.set(type, text), effectAllowed: 'all' };
    Object.defineProperty(event, 'dataTransfer', { value: dataTransfer });
    fireEvent(screen.getByTestId('media-card-wide'), event);
    expect([...data]).toEqual([['application/json', '{"mediaId":"wide"}']]);
    expect(dataTransfer.effectAllowed).toBe('copy');
  });

  it('"Add to timeline" on a portrait video asks first: Escape adds it as it is, "Match Video" resizes the project first', async () => {
    render(<AssetsPanel />);
    fireEvent.click(screen.getAllByTitle('Add to timeline')[0]!);
    const dialog = screen.getByTestId('match-dimensions-dialog');
    expect(dialog.textContent).toContain('Aspect Ratio: 0.56');
    expect(dialog.textContent).toContain('Aspect Ratio: 1.78');
    fireEvent.keyDown(dialog, { key: 'Escape' });
    const clips = () => useProjectStore.getState().project.timeline.tracks.flatMap((t) => t.clips);
    await vi.waitFor(() => expect(clips()).toHaveLength(1));
    expect(useProjectStore.getState().project.settings).toMatchObject({ width: 1920, height: 1080 });

    // With a clip on the timeline there is no question.
    fireEvent.doubleClick(screen.getByTestId('media-card-portrait'));
    await vi.waitFor(() => expect(clips()).toHaveLength(2));
    expect(screen.queryByTestId('match-dimensions-dialog')).toBeNull();
  });

  it('"Match Video" makes the project the video\'s size before adding the clip', async () => {
    render(<AssetsPanel />);
    fireEvent.click(screen.getAllByTitle('Add to timeline')[0]!);
    fireEvent.click(screen.getByText('Match Video'));
    await vi.waitFor(() => expect(useProjectStore.getState().project.timeline.tracks.flatMap((t) => t.clips)).toHaveLength(1));
    expect(useProjectStore.getState().project.settings).toMatchObject({ width: 1080, height: 1920 });
  });

  it('missing items get their filter and count; without a folder picker the folder input relinks what it is given', async () => {
    const project = makeProject([], [placeholder('gone', 'gone.mp4', 5), makeMedia('here')]);
    act(() => useProjectStore.getState().loadProject({ ...project, textClips: [], shapeClips: [], svgClips: [], stickerClips: [] }));
    const replace = vi.spyOn(useProjectStore.getState(), 'replaceMediaAsset').mockResolvedValue({ success: true });
    render(<AssetsPanel />);
    expect(screen.getByTestId('missing-count').textContent).toBe('1');
    fireEvent.click(screen.getByText('Show Only Missing Assets'));
    expect(screen.queryByTestId('media-card-here')).toBeNull();
    expect(screen.getByTestId('media-card-gone').textContent).toContain('Missing');
    const input = screen.getByTestId('relink-folder-input') as HTMLInputElement;
    const opened = vi.spyOn(input, 'click').mockImplementation(() => undefined);
    fireEvent.click(screen.getByText('Relink from Folder…'));
    expect(opened).toHaveBeenCalled();
    fireEvent.change(input, { target: { files: [new File(['12345'], 'GONE.mp4'), new File(['x'], 'notes.txt')] } });
    await vi.waitFor(() => expect(toasts()).toEqual(['Relinked 1 of 1 asset']));
    expect(replace).toHaveBeenCalledWith('gone', expect.objectContaining({ name: 'GONE.mp4' }), '');
  });

  it('a replacement file that cannot be imported is reported to the user, and the item stays missing', async () => {
    const item = placeholder('gone', 'gone.mp4', 5);
    const project = makeProject([], [item]);
    act(() => useProjectStore.getState().loadProject({ ...project, textClips: [], shapeClips: [], svgClips: [], stickerClips: [] }));
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const replace = vi.spyOn(useProjectStore.getState(), 'replaceMediaAsset').mockResolvedValue({ success: false, error: { code: 'DECODE_ERROR', message: 'The file is empty.' } });
    const busy = vi.fn();
    await replaceMissingAsset(item, busy, async () => new File([], 'other.mp4'));
    expect(replace).toHaveBeenCalledWith('gone', expect.any(File));
    expect(useNotificationStore.getState().notifications.map(({ title, message }) => ({ title, message }))).toEqual([{ title: 'Could not replace gone.mp4', message: 'The file is empty.' }]);
    expect(busy).toHaveBeenLastCalledWith(false, '');
    expect(useProjectStore.getState().project.mediaLibrary.items[0]!.isPlaceholder).toBe(true);
  });

  it('a second drop while a batch imports waits behind it; the busy cover stays until the last file is in', async () => {
    const started: string[] = [];
    const finish = new Map<string, () => void>();
    vi.spyOn(useProjectStore.getState(), 'importMedia').mockImplementation(
      (file: File) =>
        new Promise((resolve) => {
          started.push(file.name);
          finish.set(file.name, () => resolve({ success: true }));
        }),
    );
    render(<AssetsPanel />);
    const drop = (target: Element, names: string[]) => {
      const files = names.map((name) => new File(['x'], name));
      const event = createEvent.drop(target);
      Object.defineProperty(event, 'dataTransfer', { value: { files, items: [] } });
      fireEvent(target, event);
    };
    const first = ['a1', 'a2', 'a3', 'a4', 'a5'];
    const second = ['b1', 'b2', 'b3'];
    drop(screen.getByTestId('media-drop-zone'), first);
    await vi.waitFor(() => expect(started).toEqual(['a1']));
    // The cover lies over the whole panel body, the Import button and the library with it: the next drop lands on it.
    const cover = screen.getByTestId('assets-busy');
    expect(cover.contains(screen.getByTestId('assets-import-button'))).toBe(false);
    expect(cover.parentElement!.contains(screen.getByTestId('assets-import-button'))).toBe(true);
    drop(cover, second);
    for (const name of [...first, ...second]) {
      await vi.waitFor(() => expect(started.at(-1)).toBe(name));
      // The second batch starts only once the first is in, and the cover stays until the last file.
      expect(started).toEqual([...first, ...second].slice(0, started.length));
      expect(screen.queryByTestId('assets-busy')).not.toBeNull();
      await act(async () => finish.get(name)!());
    }
    await vi.waitFor(() => expect(screen.queryByTestId('assets-busy')).toBeNull());
    expect(started).toEqual([...first, ...second]);
  });

  it('two overlapping runs hold the busy display until both have settled', async () => {
    const shown: boolean[] = [];
    const runs = new BusyRuns((busy) => shown.push(busy));
    let release!: () => void;
    const slow = runImportLoop([new File(['x'], 'slow.mp4')], () => new Promise((resolve) => (release = () => resolve({ success: true }))), runs.reporter());
    await runImportLoop([new File(['x'], 'quick.mp4')], async () => ({ success: true }), runs.reporter());
    expect(runs.busy).toBe(true);
    expect(shown.at(-1)).toBe(true);
    release();
    await slow;
    expect(runs.busy).toBe(false);
    expect(shown.at(-1)).toBe(false);
  });
});
