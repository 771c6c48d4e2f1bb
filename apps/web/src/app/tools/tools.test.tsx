// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { MotionGlobalConfig } from 'framer-motion';
import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { filterTools, selectionClipType } from './searchable-tools';
import { projectJsonFileName } from './project-json-file';
import { ToolSearchPalette } from './ToolSearchPalette';
import { ProjectJsonDialog, type ProjectJsonStore } from './ProjectJsonDialog';
import { useUIStore } from '@/state/ui-store';
import { useNotificationStore } from '@/ui';
import { createProjectSerializer } from '@/project/storage/project-serializer';
import { createStorageEngine } from '@/project/storage/storage-engine';
import { createDefaultProject } from '@/project/factory';
import type { FullProject, MediaItem, Project } from '@/project/types';
import { PROJECT_FILE_CASES } from '../../../tests/fixtures/project-files';

MotionGlobalConfig.skipAnimations = true;

afterEach(cleanup);

describe('tool search filtering', () => {
  const names = (...args: Parameters<typeof filterTools>) => filterTools(...args).map((t) => t.name);
  it.each([
    [null, 'all', 'key', ['Green Screen', 'Keyframes']],
    [null, 'audio', 'blur', []],
    [null, 'all', 'remove  background', ['Green Screen', 'Background Removal']],
    ['text', 'all', '', ['Transform', 'Keyframes', 'Text Properties', 'Text Animation']],
    [null, 'animation', '', ['Keyframes', 'Transitions', 'Motion Presets']],
  ] as const)('clip type %s, category %s, query %j', (clipType, category, query, expected) => {
    expect(names(clipType, category, query)).toEqual(expected);
  });

  it('takes the clip type from the first selected clip item', () => {
    expect(selectionClipType([{ type: 'track' }, { type: 'shape-clip' }, { type: 'text-clip' }])).toBe('shape');
    expect(selectionClipType([{ type: 'clip' }])).toBe('video');
    expect(selectionClipType([])).toBeNull();
  });
});

describe('project JSON file name', () => {
  it('uses the local modification time with two-digit parts, "project" for an empty name', () => {
    const at = new Date(2026, 2, 5, 9, 7).getTime();
    expect(projectJsonFileName('Trip', at)).toBe('Trip_2026-03-05_09-07.json');
    expect(projectJsonFileName('', undefined, new Date(2025, 11, 31, 23, 59).getTime())).toBe('project_2025-12-31_23-59.json');
  });
});

describe('ToolSearchPalette', () => {
  beforeEach(() => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    useUIStore.setState({ selectedItems: [], panels: { inspector: { visible: false, width: 300 } } });
  });
  afterEach(() => vi.useRealTimers());

  it('moves the highlight within the list, and Enter opens the inspector and reveals the section', () => {
    const section = document.createElement('div');
    section.dataset.sectionId = 'green-screen';
    const header = document.createElement('button');
    const pressed = vi.fn();
    header.addEventListener('click', pressed);
    section.append(header);
    document.body.append(section);
    const onClose = vi.fn();
    render(<ToolSearchPalette isOpen onClose={onClose} />);
    fireEvent.change(screen.getByRole('textbox', { name: 'Search tools' }), { target: { value: 'key' } });
    const selected = () => screen.getAllByRole('option').findIndex((o) => o.getAttribute('aria-selected') === 'true');
    fireEvent.keyDown(window, { key: 'ArrowUp' });
    expect(selected()).toBe(0);
    fireEvent.keyDown(window, { key: 'ArrowDown' });
    fireEvent.keyDown(window, { key: 'ArrowDown' });
    expect(selected()).toBe(1);
    fireEvent.keyDown(window, { key: 'ArrowUp' });
    expect(screen.getByText('2 effects available')).toBeTruthy();
    fireEvent.keyDown(window, { key: 'Enter' });
    expect(onClose).toHaveBeenCalledTimes(1);
    expect(useUIStore.getState().panels.inspector?.visible).toBe(true);
    expect(pressed).not.toHaveBeenCalled();
    act(() => vi.advanceTimersByTime(100));
    expect(pressed).toHaveBeenCalledTimes(1);
    expect(section.classList.contains('ring-primary')).toBe(true);
    act(() => vi.advanceTimersByTime(2000));
    expect(section.classList.contains('ring-primary')).toBe(false);
    section.remove();
  });

  it('says so when nothing matches and names the selected clip type', () => {
    useUIStore.setState({ selectedItems: [{ type: 'text-clip', id: 't' }] });
    render(<ToolSearchPalette isOpen onClose={() => {}} />);
    const input = screen.getByRole('textbox', { name: 'Search tools' });
    expect(input.getAttribute('placeholder')).toBe('Search effects for text clip...');
    fireEvent.change(input, { target: { value: 'chroma' } });
    expect(screen.getByText('No effects found')).toBeTruthy();
    expect(screen.getByText('0 effects available')).toBeTruthy();
  });
});

describe('ProjectJsonDialog import', () => {
  const serializer = createProjectSerializer(createStorageEngine());
  const media = (id: string): MediaItem => ({ id, name: id + '.mp4', type: 'video' }) as unknown as MediaItem;

  function setup(current: Project) {
    const loadProject = vi.fn<(p: FullProject) => void>();
    const store: ProjectJsonStore = { useProject: () => current, loadProject };
    const onClose = vi.fn();
    render(<ProjectJsonDialog isOpen onClose={onClose} store={store} />);
    fireEvent.mouseDown(screen.getByRole('tab', { name: 'Import' }), { button: 0 });
    const pick = (text: string, name = 'p.json', type = 'application/json') =>
      fireEvent.change(screen.getByTestId('project-json-file-input'), { target: { files: [new File([text], name, { type })] } });
    return { loadProject, onClose, pick };
  }

  beforeEach(() => useNotificationStore.getState().clearAll());

  it('shows the validation errors of a malformed file and imports nothing', async () => {
    const { loadProject, pick } = setup(createDefaultProject('Current'));
    pick('{"version": "1.0.0", "project": ');
    expect(await screen.findByText('Errors')).toBeTruthy();
    expect(screen.getByText(/^Invalid JSON: /)).toBeTruthy();
    expect(screen.getByText('32 characters loaded')).toBeTruthy();
    expect((screen.getByRole('button', { name: 'Import Project' }) as HTMLButtonElement).disabled).toBe(true);
    expect(loadProject).not.toHaveBeenCalled();
  });

  it.each(PROJECT_FILE_CASES)('refuses naming the field, or imports complete: $name', async ({ fileName, text, error }) => {
    const { loadProject, onClose, pick } = setup(createDefaultProject('Current'));
    // A ".vxmr" file has no media type.
    pick(text, fileName, fileName.endsWith('.vxmr') ? '' : 'application/json');
    const importButton = () => screen.getByRole('button', { name: 'Import Project' }) as HTMLButtonElement;
    if (error) {
      expect(await screen.findByText(error)).toBeTruthy();
      expect(screen.queryByText(/^Invalid JSON/)).toBeNull();
      expect(importButton().disabled).toBe(true);
      expect(loadProject).not.toHaveBeenCalled();
      return;
    }
    expect(await screen.findByText('Valid project JSON — ready to import')).toBeTruthy();
    fireEvent.click(importButton());
    await waitFor(() => expect(onClose).toHaveBeenCalled());
    const loaded = loadProject.mock.calls[0]![0];
    expect(loaded.timeline.tracks.map((t) => t.clips.length)).toEqual([1, 0]);
    expect(loaded.textClips.map((c) => c.text)).toEqual(['Sunny']);
  });

  it('takes a dropped .vxmr file and refuses a dropped file of another kind', async () => {
    setup(createDefaultProject('Current'));
    const zone = screen.getByText('Drop a JSON file here or click to browse');
    const drop = (file: File) => fireEvent.drop(zone, { dataTransfer: { files: [file] } });
    drop(new File(['x'], 'notes.txt', { type: 'text/plain' }));
    expect(await screen.findByText('Please upload a .json file')).toBeTruthy();
    expect(screen.getByText('Accepts .json project files')).toBeTruthy();
    drop(new File(['x'], 'still.png', { type: 'image/png' }));
    expect(await screen.findByText('Please upload a .json file')).toBeTruthy();
    const envelope = PROJECT_FILE_CASES.find((c) => c.fileName === 'envelope.vxmr')!;
    drop(new File([envelope.text], 'envelope.vxmr'));
    expect(await screen.findByText('Valid project JSON — ready to import')).toBeTruthy();
  });

  it('imports three data-less media items as placeholders and asks for relinking', async () => {
    const source = createDefaultProject('Trip');
    source.mediaLibrary = { items: [media('a'), media('b'), media('c')] };
    const { loadProject, onClose, pick } = setup(createDefaultProject('Current'));
    pick(serializer.exportToJsonWithMetadata(source, 'test'));
    expect(await screen.findByText('Valid project JSON — ready to import')).toBeTruthy();
    expect(screen.getByText('Missing Assets (3)')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Import Project' }));
    await waitFor(() => expect(onClose).toHaveBeenCalled());
    const loaded = loadProject.mock.calls[0]![0];
    expect(loaded.name).toBe('Trip');
    expect(loaded.mediaLibrary.items.every((i) => i.isPlaceholder)).toBe(true);
    expect(useNotificationStore.getState().notifications).toMatchObject([
      { type: 'warning', title: '3 assets need relinking', message: 'Go to Assets panel → click "Relink from Folder" to restore missing media.', action: { label: 'Relink from Folder…' }, duration: 0 },
    ]);
  });
});
