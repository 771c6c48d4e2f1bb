/**
 * Media that stay where they lie. In the desktop shell a file chosen through the file input is not copied
 * into the page's storage: the shell keeps a reference to it (where it lies, its name, size and the digest
 * of its two ends) and the page keeps only that reference, an unguessable token. On reopening, the shell
 * hands the referenced files back to the page's reopening input, which gives the page its own `File`
 * objects of them: nothing of a file is read until a frame or a sound needs it. A file moved, renamed or
 * changed on disk does not come back; its item stays a missing-media placeholder until it is relinked.
 * Media made in the editor are written as files of the shell's media folder and referenced alike; a
 * conversion's or stabilisation's result is kept there by the shell's worker itself (see the converter),
 * so none of its bytes come through the page. At each start the shell clears the folder of what no stored
 * project uses any more, and copies an earlier profile kept in the page's storage are moved to the folder
 * once. In a browser, where a page keeps no lasting access to a file, the stored copy stays.
 */
import { shellInvoke, type ShellInvoke } from '@/services/shell-channel';
import { sampleDigest } from '@/project/storage/file-sample';
import { isRealBlob } from '@/project/storage/blob-utils';
import { noteReferencedBlob, setMediaReferrer, sharedStorageEngine, type MediaFileReference, type StorageEngine } from '@/project/storage/storage-engine';

/** The `accept` of the reopening input: the shell answers that input's chooser itself, without asking. */
export const REOPEN_INPUT_TYPE = 'application/x-vexmoor-reopen';

/** A referenced file's state on disk, as the shell found it. */
export type ReferenceState = 'present' | 'missing' | 'changed' | 'unknown';

/** The bytes each `store_write` carries: as Base64 well within the channel's 4 MiB a message. */
export const STORE_PIECE_BYTES = 2 * 1024 * 1024;

function base64(bytes: Uint8Array): string {
  let binary = '';
  const step = 0x8000;
  for (let i = 0; i < bytes.length; i += step) binary += String.fromCharCode(...bytes.subarray(i, i + step));
  return btoa(binary);
}

const EXTENSIONS: Record<string, string> = {
  'video/mp4': 'mp4', 'video/webm': 'webm', 'video/quicktime': 'mov', 'audio/mpeg': 'mp3', 'audio/wav': 'wav',
  'audio/webm': 'weba', 'audio/ogg': 'ogg', 'audio/mp4': 'm4a', 'image/png': 'png', 'image/jpeg': 'jpg', 'image/webp': 'webp', 'image/gif': 'gif',
};

/**
 * The storage the page keeps its projects in, as the shell knows references by: the page's own origin. A
 * reference belongs to the storage of the page that made it, and the clearing a page asks for speaks for
 * its own storage's references only (the shell's start page and a page of another origin each have theirs).
 */
export function mediaStorage(): string | undefined {
  return typeof location === 'undefined' ? undefined : location.origin;
}

/** The reference of a file the user chose through the file input, or null when the shell has none such. */
async function referencePicked(invoke: ShellInvoke, file: File): Promise<string | null> {
  const sample = await sampleDigest(file);
  const made = (await invoke('plugin:media|reference', { file: { name: file.name, size: file.size, sample }, storage: mediaStorage() }).catch(() => null)) as { reference?: unknown } | null;
  return typeof made?.reference === 'string' ? made.reference : null;
}

/** Bytes the page has written to the media folder through the channel (`store_write`) in this run. */
export const channelWrites = { bytes: 0 };

/** Data the page made (a recording, generated speech or pictures) written as a file of the shell's media folder. */
async function referenceWritten(invoke: ShellInvoke, blob: Blob, name: string): Promise<string | null> {
  const { store } = (await invoke('plugin:media|store_open', { name, size: blob.size, storage: mediaStorage() })) as { store: number };
  try {
    let reference: unknown = null;
    for (let at = 0; at < blob.size; at += STORE_PIECE_BYTES) {
      const piece = new Uint8Array(await blob.slice(at, at + STORE_PIECE_BYTES).arrayBuffer());
      const reply = (await invoke('plugin:media|store_write', { store, data: base64(piece) })) as { reference?: unknown };
      channelWrites.bytes += piece.byteLength;
      reference = reply.reference ?? null;
    }
    return typeof reference === 'string' ? reference : null;
  } catch (error) {
    await invoke('plugin:media|store_cancel', { store }).catch(() => undefined);
    throw error;
  }
}

/**
 * The shell's reference for a media item's data: the file the user chose where it lies, else the data
 * written as a file of the media folder. Null where there is no shell, or when the shell could not keep it.
 */
const nameOf = (blob: Blob) => (blob instanceof File && blob.name ? blob.name : `media.${EXTENSIONS[blob.type.split(';')[0]!] ?? 'bin'}`);

export async function referenceMedia(blob: Blob): Promise<MediaFileReference | null> {
  const invoke = shellInvoke();
  if (!invoke || blob.size === 0) return null;
  try {
    const name = nameOf(blob);
    const reference = (blob instanceof File ? await referencePicked(invoke, blob) : null) ?? (await referenceWritten(invoke, blob, name));
    if (!reference) return null;
    return { reference, name, size: blob.size, type: blob.type, lastModified: blob instanceof File ? blob.lastModified : Date.now() };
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

/**
 * A file the shell references (one its worker kept in the media folder) as the page's own File, typed as
 * recorded and known to the storage as referenced; null when the shell did not hand it over.
 */
export async function openReferenced(file: MediaFileReference, invoke: ShellInvoke | null = shellInvoke()): Promise<File | null> {
  const found = (await reopenReferences([file], invoke)).files.get(file.reference);
  if (!found) return null;
  // Under the name it has in the folder, which the shell knows it by when the worker reads it again.
  const typed = found.type === file.type ? found : new File([found], found.name, { type: file.type, lastModified: found.lastModified });
  noteReferencedBlob(typed, { ...file, name: found.name });
  return typed;
}

export interface SettledMediaFolder {
  /** Records whose stored copy now lies in the media folder, referenced. */
  moved: number;
  /** Records whose copy was not moved: they keep it as it was, or what was stored in them meanwhile. */
  kept: number;
  /** The shell's answer to the clearing, or null when it was not asked (nothing listed, or it refused). */
  swept: { removed: number; forgotten: number } | null;
}

/**
 * Once a run, as the page starts in the shell: every media record still holding a stored copy (a profile
 * from before media were referenced) has it written to the media folder and referenced instead, and the
 * shell is told every reference the stored projects hold, so that it clears what none uses. A copy is
 * dropped only once its file is written whole and referenced, and only if its record is still as it was
 * read (one relinked or replaced meanwhile, by a project reopened at start, is left as it now is); a record
 * that fails keeps its copy. What the page reopens meanwhile, the shell keeps for the run whatever the list.
 */
export async function settleMediaFolder(engine: StorageEngine = sharedStorageEngine, invoke: ShellInvoke | null = shellInvoke()): Promise<SettledMediaFolder | null> {
  if (!invoke) return null;
  const records = await engine.getAllMedia();
  let moved = 0;
  let kept = 0;
  const used = new Set<string>();
  for (const record of records) {
    if (record.file) used.add(record.file.reference);
    if (record.file || !isRealBlob(record.blob) || record.blob.size === 0) continue;
    const blob = record.blob;
    const name = nameOf(blob);
    const reference = await referenceWritten(invoke, blob, name).catch(() => null);
    if (!reference) {
      kept += 1;
      continue;
    }
    const file: MediaFileReference = { reference, name, size: blob.size, type: blob.type, lastModified: blob instanceof File ? blob.lastModified : Date.now() };
    const replaced = await engine.replaceStoredCopy(record.id, blob.size, file).catch(() => false);
    if (replaced) {
      used.add(reference);
      moved += 1;
    } else kept += 1;
  }
  const swept = (await invoke('plugin:media|sweep', { references: [...used], storage: mediaStorage() }).catch(() => null)) as SettledMediaFolder['swept'];
  return { moved, kept, swept };
}

let settling: Promise<SettledMediaFolder | null> | null = null;

/** In the shell, the media storage references the files the user chose instead of copying them. */
export function installMediaReferences(): void {
  setMediaReferrer({
    reference: referenceMedia,
    reopen: async (references) => (await reopenReferences(references)).files,
  });
  if (shellInvoke() && !settling) {
    settling = settleMediaFolder().catch((error: unknown) => {
      console.warn('[Media] Could not settle the media folder:', error);
      return null;
    });
  }
}

/** The start's settling of the media folder (null outside the shell, or before it started). */
export function mediaFolderSettled(): Promise<SettledMediaFolder | null> {
  return settling ?? Promise.resolve(null);
}
