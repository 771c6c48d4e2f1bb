/**
 * Closing the editor's window while the document holds work not written to a project file: the
 * question "Save changes?" (Save / Don't save / Cancel) and what each answer does. The desktop shell
 * asks the page before it closes the window and closes it only on "close". Whatever the answer,
 * nothing is lost: the shell lets the page autosave before the window goes, and the next start
 * offers that save.
 */
import { create } from 'zustand';
import { useProjectStore } from './project-store';

export type CloseChoice = 'save' | 'discard' | 'cancel';
export type CloseAnswer = 'close' | 'cancel';

export interface CloseQuestionState {
  /** The question is shown. */
  asking: boolean;
  /** "Save" was chosen and the project file is being written (the save dialog may be open). */
  saving: boolean;
  /** The name of the project asked about. */
  projectName: string;
}

export const useCloseQuestionStore = create<CloseQuestionState>()(() => ({ asking: false, saving: false, projectName: '' }));

let answerPending: ((choice: CloseChoice) => void) | null = null;
let running: Promise<CloseAnswer> | null = null;

/** The user's answer to the question on show; nothing when none is. */
export function answerCloseQuestion(choice: CloseChoice): void {
  const answer = answerPending;
  answerPending = null;
  answer?.(choice);
}

/**
 * Whether the window may close: at once when everything is saved; else once the user has answered.
 * "Save" writes the project file through `save` (which answers whether a file was written) and
 * closes only when it was; "Don't save" closes; "Cancel", Escape, or a save dialog dismissed keep the
 * window. A second request while one is being answered gets the same answer.
 */
export function whetherToClose(save: () => Promise<boolean>): Promise<CloseAnswer> {
  if (running) return running;
  if (!useProjectStore.getState().hasUnsavedChanges()) return Promise.resolve('close');
  const run = (async (): Promise<CloseAnswer> => {
    useCloseQuestionStore.setState({ asking: true, saving: false, projectName: useProjectStore.getState().project.name });
    try {
      const choice = await new Promise<CloseChoice>((resolve) => (answerPending = resolve));
      if (choice === 'cancel') return 'cancel';
      if (choice === 'discard') return 'close';
      useCloseQuestionStore.setState({ saving: true });
      const written = await save().catch((error: unknown) => {
        console.error('[Close] Saving before closing failed:', error);
        return false;
      });
      return written ? 'close' : 'cancel';
    } finally {
      answerPending = null;
      useCloseQuestionStore.setState({ asking: false, saving: false });
    }
  })();
  running = run;
  void run.finally(() => {
    if (running === run) running = null;
  });
  return run;
}
