import { afterEach, describe, expect, it, vi } from 'vitest';
import { IDBFactory } from 'fake-indexeddb';
import { AutoSave, autoSaveService } from '@/project/storage/auto-save';
import { sharedStorageEngine } from '@/project/storage/storage-engine';
import { useProjectStore } from './project-store';
import { answerCloseQuestion, useCloseQuestionStore, whetherToClose, type CloseChoice } from './close-question';

const store = () => useProjectStore.getState();
const asking = () => useCloseQuestionStore.getState().asking;

describe('whether the document holds unsaved work', () => {
  it('is clean when made or opened, changed by an edit, clean again once the version edited was written', async () => {
    store().createNewProject('Fresh');
    expect(store().hasUnsavedChanges()).toBe(false);
    await store().renameProject('Edited');
    expect(store().hasUnsavedChanges()).toBe(true);
    const written = store().project;
    await store().renameProject('Edited while writing');
    store().markSaved(written.id, written.modifiedAt);
    // The edit made while the file was being written is not in it.
    expect(store().hasUnsavedChanges()).toBe(true);
    store().markSaved(store().project.id, store().project.modifiedAt);
    expect(store().hasUnsavedChanges()).toBe(false);
    // A write of an older version ending late takes nothing back.
    store().markSaved(written.id, written.modifiedAt);
    expect(store().hasUnsavedChanges()).toBe(false);
    // A save of another document says nothing of this one.
    store().loadProject({ ...store().project, id: 'other', modifiedAt: 5 });
    expect(store().hasUnsavedChanges()).toBe(false);
    await store().renameProject('Other edited');
    store().markSaved(written.id, Number.MAX_SAFE_INTEGER);
    expect(store().hasUnsavedChanges()).toBe(true);
  });

  it('is unsaved after a recovery: the work was only in the autosave', async () => {
    globalThis.indexedDB = new IDBFactory();
    autoSaveService.destroy();
    sharedStorageEngine.close();
    const writer = new AutoSave();
    await writer.initialize();
    store().createNewProject('Recovered');
    await writer.forceSave(store().getFullProject());
    const [entry] = await writer.checkForRecovery();
    writer.destroy();
    store().createNewProject('Other');
    expect(await store().recoverFromAutoSave(entry!.id)).toBe(true);
    expect(store().project.name).toBe('Recovered');
    expect(store().hasUnsavedChanges()).toBe(true);
  });
});

describe('asking before the window closes', () => {
  afterEach(() => answerCloseQuestion('cancel'));

  const edited = async () => {
    store().createNewProject('Work');
    await store().renameProject('An hour of work');
  };

  it('closes at once with nothing unsaved, and asks nothing', async () => {
    store().createNewProject('Nothing yet');
    const save = vi.fn(async () => true);
    expect(await whetherToClose(save)).toBe('close');
    expect(asking()).toBe(false);
    expect(save).not.toHaveBeenCalled();
  });

  it.each<[CloseChoice, boolean, 'close' | 'cancel', number]>([
    ['cancel', true, 'cancel', 0],
    ['discard', true, 'close', 0],
    ['save', true, 'close', 1],
    // A dismissed save dialog (nothing written) keeps the window open.
    ['save', false, 'cancel', 1],
  ])('answers %s (file written: %s) with %s', async (choice, written, expected, saves) => {
    await edited();
    const save = vi.fn(async () => written);
    const answer = whetherToClose(save);
    await vi.waitFor(() => expect(asking()).toBe(true));
    expect(useCloseQuestionStore.getState().projectName).toBe('An hour of work');
    // A second request while the question is shown is the same question.
    const again = whetherToClose(save);
    answerCloseQuestion(choice);
    expect(await answer).toBe(expected);
    expect(await again).toBe(expected);
    expect(save).toHaveBeenCalledTimes(saves);
    expect(asking()).toBe(false);
  });

  it('keeps the window when the save fails', async () => {
    await edited();
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const answer = whetherToClose(() => Promise.reject(new Error('disk full')));
    await vi.waitFor(() => expect(asking()).toBe(true));
    answerCloseQuestion('save');
    expect(await answer).toBe('cancel');
  });
});
