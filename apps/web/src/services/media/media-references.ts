/**
 * Media that stay where they lie. In the desktop shell a file chosen through the file input is not copied
 * into the page's storage: the shell keeps a reference to it (where it lies, its name, size and the digest
 * of its two ends) and the page keeps only that reference, an unguessable token. On reopening, the shell
 * hands the referenced files back to the page's reopening input, which gives the page its own `File`
 * objects of them: nothing of a file is read until a frame or a sound needs it. A file moved, renamed or
 * changed on disk does not come back; its item stays a missing-media placeholder until it is relinked.
 * In a browser, where a page keeps no lasting access to a file, the stored copy stays.
 */
import { shellInvoke, type ShellInvoke } from '@/services/shell-channel';
import { sampleDigest } from '@/project/storage/file-sample';
import { setMediaReferrer, type MediaFileReference } from '@/project/storage/storage-engine';

/** The `accept` of the reopening input: the shell answers that input's chooser itself, without asking. */
export const REOPEN_INPUT_TYPE = 'application/x-vexmoor-reopen';

/** A referenced file's state on disk, as the shell found it. */
export type ReferenceState = 'present' | 'missing' | 'changed' | 'unknown';

/**
 * The reference the shell makes for a file the user chose through the file input; null where there is no
 * shell, or for data the page made itself (a conversion, a download), which the shell has no file of.
 */
export async function referenceChosenFile(file: Blob): Promise<MediaFileReference | null> {
  const invoke = shellInvoke();
  if (!invoke || !(file instanceof File) || file.size === 0) return null;
  try {
    const sample = await sampleDigest(file);
    const made = (await invoke('plugin:media|reference', { file: { name: file.name, size: file.size, sample } })) as { reference?: unknown };
    if (typeof made?.reference !== 'string') return null;
    return { reference: made.reference, name: file.name, size: file.size, type: file.type, lastModified: file.lastModified };
  } catch {
    return null;
  }
}

interface ReopenReply {
  files: { reference: string; state: ReferenceState; name: string; size: number }[];
  handedOver: boolean;
}

/** Files arriving at the reopening input, or null when its chooser was dismissed. */
function reopeningInput(): { input: HTMLInputElement; files: Promise<File[] | null> } {
  const input = document.createElement('input');
  input.type = 'file';
  input.multiple = true;
  input.accept = REOPEN_INPUT_TYPE;
  input.hidden = true;
  input.setAttribute('aria-hidden', 'true');
  const files = new Promise<File[] | null>((resolve) => {
    input.addEventListener('change', () => resolve(Array.from(input.files ?? [])), { once: true });
    input.addEventListener('cancel', () => resolve(null), { once: true });
  });
  document.body.append(input);
  return { input, files };
}

let queue: Promise<unknown> = Promise.resolve();

/**
 * The referenced files as the page's own File objects, by reference, with each reference's state; one
 * hand-over at a time (the shell answers one reopening input at once). Reads nothing of the files.
 */
export function reopenReferences(
  references: readonly MediaFileReference[],
  invoke: ShellInvoke | null = shellInvoke(),
): Promise<{ files: Map<string, File>; states: Map<string, ReferenceState> }> {
  const run = async () => {
    const files = new Map<string, File>();
    const states = new Map<string, ReferenceState>();
    if (!invoke || references.length === 0 || typeof document === 'undefined') return { files, states };
    const wanted = [...new Set(references.map((r) => r.reference))];
    const { input, files: arriving } = reopeningInput();
    try {
      const reply = (await invoke('plugin:media|reopen', { references: wanted })) as ReopenReply;
      for (const file of reply.files) states.set(file.reference, file.state);
      if (!reply.handedOver) return { files, states };
      const handed = (await arriving) ?? [];
      // In the order the shell gave them: the present ones, each checked against what was recorded.
      const present = reply.files.filter((f) => f.state === 'present');
      const recordedSize = new Map(references.map((r) => [r.reference, r.size]));
      present.forEach((entry, i) => {
        const file = handed[i];
        if (file && file.size === recordedSize.get(entry.reference)) files.set(entry.reference, file);
        else states.set(entry.reference, 'changed');
      });
      return { files, states };
    } finally {
      input.remove();
    }
  };
  const next = queue.then(run, run);
  queue = next.catch(() => undefined);
  return next;
}

/** In the shell, the media storage references the files the user chose instead of copying them. */
export function installMediaReferences(): void {
  setMediaReferrer({
    reference: referenceChosenFile,
    reopen: async (references) => (await reopenReferences(references)).files,
  });
}
