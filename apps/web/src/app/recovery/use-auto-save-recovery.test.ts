// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, renderHook, waitFor } from '@testing-library/react';
import { IDBFactory } from 'fake-indexeddb';
import { AutoSave, autoSaveService } from '@/project/storage/auto-save';
import { sharedStorageEngine } from '@/project/storage/storage-engine';
import { useProjectStore } from '@/state/project-store';
import { useAutoSaveRecovery } from './use-auto-save-recovery';

const store = () => useProjectStore.getState();

/** Leaves an autosave of a project named `name` with one track, as a session that ended would. */
async function savedWork(name: string): Promise<string> {
  const writer = new AutoSave();
  await writer.initialize();
  store().createNewProject(name);
  await store().addTrack('video');
  await writer.forceSave(store().getFullProject());
  const id = store().project.id;
  writer.destroy();
  // The page starts again with the empty project the store makes.
  store().createNewProject('New Project');
  return id;
}

describe('the start-up offer of saved work', () => {
  beforeEach(() => {
    globalThis.indexedDB = new IDBFactory();
    autoSaveService.destroy();
    sharedStorageEngine.close();
  });
  afterEach(() => {
    cleanup();
    vi.restoreAllMocks();
  });

  it('opens the newest save behind the offer: recovering it waits for nothing, closing the offer keeps it, "Start Fresh" makes a new project', async () => {
    const workId = await savedWork('An hour of work');
    const emptyId = store().project.id;
    for (const choice of ['recover', 'dismiss', 'startFresh'] as const) {
      store().loadProject({ ...store().project, id: emptyId, name: 'New Project', timeline: { ...store().project.timeline, tracks: [] } });
      const { result, unmount } = renderHook(() => useAutoSaveRecovery());
      await waitFor(() => expect(result.current.showDialog).toBe(true));
      // Behind the offer the editor holds the work, not an empty project.
      await waitFor(() => expect(store().project.id).toBe(workId));
      expect(store().project.name).toBe('An hour of work');
      expect(store().project.timeline.tracks).toHaveLength(1);
      const read = vi.spyOn(autoSaveService, 'recover');
      if (choice === 'recover') {
        await act(async () => expect(await result.current.recover(result.current.availableSaves[0]!.id)).toBe(true));
        // Nothing is read again.
        expect(read).not.toHaveBeenCalled();
        expect(store().project.id).toBe(workId);
      } else {
        act(() => result.current[choice]());
        if (choice === 'dismiss') expect(store().project.id).toBe(workId);
        else expect(store().project).toMatchObject({ name: 'New Project', timeline: { tracks: [] } });
        if (choice === 'startFresh') expect(store().project.id).not.toBe(workId);
      }
      expect(result.current.showDialog).toBe(false);
      // The saves stay on offer in every case.
      expect((await autoSaveService.checkForRecovery()).map((save) => save.projectId)).toContain(workId);
      read.mockRestore();
      unmount();
    }
  });

  it('opens nothing behind it once the user chose first, or when the start made a project of its own', async () => {
    const workId = await savedWork('Work');
    // The save is still being read when the user presses "Start Fresh", or makes an edit.
    for (const meanwhile of ['startFresh', 'edit'] as const) {
      store().createNewProject('New Project');
      let release!: () => void;
      const gate = new Promise<void>((resolve) => (release = resolve));
      const read = autoSaveService.recover.bind(autoSaveService);
      const reading = vi.spyOn(autoSaveService, 'recover').mockImplementation(async (id) => {
        await gate;
        return read(id);
      });
      const first = renderHook(() => useAutoSaveRecovery());
      await waitFor(() => expect(first.result.current.showDialog).toBe(true));
      await waitFor(() => expect(reading).toHaveBeenCalled());
      if (meanwhile === 'startFresh') act(() => first.result.current.startFresh());
      else await act(async () => void (await store().addTrack('text')));
      const kept = store().project;
      release();
      await act(() => new Promise((resolve) => setTimeout(resolve, 50)));
      await reading.mock.results[0]!.value;
      expect(store().project, meanwhile).toBe(kept);
      if (meanwhile === 'edit') expect(store().project.timeline.tracks.map((t) => t.type)).toEqual(['text']);
      first.unmount();
      reading.mockRestore();
    }

    // A start on a new-project address makes its project as the page mounts, after the look began.
    const reads = vi.spyOn(autoSaveService, 'recover');
    const second = renderHook(() => useAutoSaveRecovery());
    store().createNewProject('New Tiktok Project', { width: 1080, height: 1920 });
    const asked = store().project;
    await waitFor(() => expect(second.result.current.showDialog).toBe(true));
    await waitFor(() => expect(reads).toHaveBeenCalledTimes(1));
    await reads.mock.results[0]!.value;
    await act(() => new Promise((resolve) => setTimeout(resolve, 50)));
    expect(store().project).toBe(asked);
    // The user's "Recover Project" then opens the save itself.
    await act(async () => expect(await second.result.current.recover(second.result.current.availableSaves[0]!.id)).toBe(true));
    expect(reads).toHaveBeenCalledTimes(2);
    expect(store().project.id).toBe(workId);
    second.unmount();
  });
});
