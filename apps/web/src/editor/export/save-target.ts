/**
 * Where an export's file goes: the browser's save picker where it exists, otherwise an in-memory
 * buffer that is downloaded when the export closes it. In the desktop shell the native save dialog
 * asks before the export renders (opening in the folder of the last export), and the target closes only
 * once the shell has written the file there.
 */
import type { ExportDestination } from '@/engines/export/export-types';
import { downloadBlob } from '@/ui';
import { shellInvoke, type ShellInvoke } from '@/services/shell-channel';
import type { ShellChosenDestination } from '@/engines/export/native-export';

export interface SaveTarget extends ExportDestination {
  truncate(size?: number): Promise<void>;
  /** "file": a file chosen in the save picker; "memory": bytes kept until `close` downloads them. */
  readonly kind: 'file' | 'memory';
  /** Writes a finished file (an audio export's blob) to the target and closes it. */
  saveBlob(blob: Blob): Promise<void>;
  /** The name of the file the user chose, where it is known. */
  readonly savedName?: string;
}

/** What `createSaveTarget` throws when the user dismissed the save dialog. */
export const EXPORT_NOT_SAVED = 'Export not saved';

const MIME_TYPES: Readonly<Record<string, string>> = Object.freeze({
  mp4: 'video/mp4',
  webm: 'video/webm',
  mov: 'video/quicktime',
  wav: 'audio/wav',
  mp3: 'audio/mpeg',
  m4a: 'audio/mp4',
  srt: 'application/x-subrip',
});

export function mimeTypeFor(extension: string): string {
  return MIME_TYPES[extension] ?? 'application/octet-stream';
}

const RESERVED_DEVICE_NAMES = /^(con|prn|aux|nul|com[0-9]|lpt[0-9])$/i;
export const MAX_FILE_BASE_LENGTH = 120;
/**
 * The whole name's UTF-8 length at most: file systems take 255 bytes, and the desktop shell cuts a
 * download's name at 200 bytes, extension and all.
 */
export const MAX_FILE_NAME_BYTES = 200;

const utf8Length = (text: string) => new TextEncoder().encode(text).length;

/**
 * The project's name as a file name: no path separators, no characters file systems reserve, no
 * control characters, no leading dots or trailing dots and blanks, at most 120 characters and, with
 * its extension, at most 200 bytes of UTF-8; a name that leaves nothing (or a reserved device name)
 * becomes "export".
 */
export function exportFileName(projectName: string, extension: string): string {
  let base = [...projectName]
    .filter((ch) => ch.charCodeAt(0) >= 32 && ch.charCodeAt(0) !== 127)
    .join('')
    .replace(/[/\\<>:"|?*]/g, '')
    .replace(/^[\s.]+/, '')
    .replace(/[\s.]+$/, '');
  const characters = [...base].slice(0, MAX_FILE_BASE_LENGTH);
  const budget = MAX_FILE_NAME_BYTES - utf8Length(`.${extension}`);
  while (characters.length > 0 && utf8Length(characters.join('')) > budget) characters.pop();
  base = characters.join('').replace(/[\s.]+$/, '');
  if (!base || RESERVED_DEVICE_NAMES.test(base.split('.')[0]!)) base = 'export';
  return `${base}.${extension}`;
}

const INITIAL_BUFFER_BYTES = 16 * 1024 * 1024;

function bytesOf(data: unknown): Uint8Array | null {
  if (data instanceof ArrayBuffer) return new Uint8Array(data);
  if (ArrayBuffer.isView(data)) return new Uint8Array(data.buffer, data.byteOffset, data.byteLength);
  return null;
}

/** A growing byte buffer with a write position, downloaded as one file when closed. */
export function createMemoryTarget(fileName: string, mimeType: string, download: (blob: Blob, name: string) => void = downloadBlob): SaveTarget {
  let buffer = new Uint8Array(INITIAL_BUFFER_BYTES);
  let position = 0;
  let length = 0;
  let finished = false;
  return {
    kind: 'memory',
    seek(at) {
      position = at;
      return Promise.resolve();
    },
    write(data) {
      const bytes = bytesOf(data);
      if (!bytes) return Promise.resolve();
      const end = position + bytes.byteLength;
      if (end > buffer.byteLength) {
        let size = buffer.byteLength;
        while (size < end) size *= 2;
        const grown = new Uint8Array(size);
        grown.set(buffer.subarray(0, length));
        buffer = grown;
      }
      buffer.set(bytes, position);
      length = Math.max(length, end);
      position = end;
      return Promise.resolve();
    },
    close() {
      if (!finished) {
        finished = true;
        download(new Blob([buffer.subarray(0, length)], { type: mimeType }), fileName);
      }
      return Promise.resolve();
    },
    abort() {
      finished = true;
      return Promise.resolve();
    },
    truncate() {
      return Promise.resolve();
    },
    saveBlob(blob) {
      finished = true;
      download(blob, fileName);
      return Promise.resolve();
    },
  };
}

/** The desktop shell's answer to "where does this export go?". */
interface ShellDestination {
  id: number;
  name: string;
  folder: string;
  downloadName: string;
}


export const LAST_EXPORT_FOLDER_KEY = 'vexmoor-last-export-folder';

function lastExportFolder(): string {
  try {
    return globalThis.localStorage?.getItem(LAST_EXPORT_FOLDER_KEY) ?? '';
  } catch {
    return '';
  }
}

function rememberExportFolder(folder: string): void {
  try {
    globalThis.localStorage?.setItem(LAST_EXPORT_FOLDER_KEY, folder);
  } catch {
    // Without storage the dialog opens in the Videos folder next time.
  }
}

const notSaved = () => Object.assign(new Error(EXPORT_NOT_SAVED), { name: 'AbortError' });

/**
 * The shell's target: the save dialog is answered first; the bytes then leave as a download that the
 * shell writes to the chosen path, and closing waits until it has (or fails with why it has not). A
 * native export writes the file at the chosen path itself (the id names it to the shell) and says so.
 */
export async function createShellTarget(invoke: ShellInvoke, fileName: string, mimeType: string, download: (blob: Blob, name: string) => void = downloadBlob): Promise<SaveTarget & ShellChosenDestination> {
  const chosen = (await invoke('plugin:export|choose_destination', { name: fileName, folder: lastExportFolder() })) as ShellDestination | null;
  if (!chosen) throw notSaved();
  rememberExportFolder(chosen.folder);
  const memory = createMemoryTarget(chosen.downloadName, mimeType, download);
  // Set once the shell's own encoder has written the file at the chosen path: nothing is downloaded then.
  let writtenByShell = false;
  const written = async () => {
    try {
      await invoke('plugin:export|wait_saved', { id: chosen.id });
    } catch (reason) {
      throw new Error(`${EXPORT_NOT_SAVED}: ${reason instanceof Error ? reason.message : String(reason)}`);
    }
  };
  return {
    ...memory,
    savedName: chosen.name,
    shellDestination: chosen.id,
    writtenByShell() {
      writtenByShell = true;
    },
    async close() {
      if (writtenByShell) return;
      await memory.close();
      await written();
    },
    async saveBlob(blob) {
      await memory.saveBlob(blob);
      await written();
    },
  };
}

interface PickerHandle {
  name?: string;
  createWritable(): Promise<FileSystemWritableFileStream>;
}

type SavePicker = (options: { suggestedName: string; types: { description: string; accept: Record<string, string[]> }[] }) => Promise<PickerHandle>;

function savePicker(): SavePicker | null {
  const picker = (globalThis as { showSaveFilePicker?: SavePicker }).showSaveFilePicker;
  return typeof picker === 'function' ? picker.bind(globalThis) : null;
}

function fileTarget(stream: FileSystemWritableFileStream, savedName: string | undefined): SaveTarget {
  return {
    kind: 'file',
    savedName,
    seek: (position) => stream.seek(position),
    write: (data) => stream.write(data as BufferSource),
    close: () => stream.close(),
    abort: () => stream.abort(),
    truncate: (size = 0) => stream.truncate(size),
    saveBlob: (blob) => blob.stream().pipeTo(stream),
  };
}

/**
 * Asks the desktop shell where the file goes, or opens the save picker with the suggested name and the
 * one file type, or, with neither, makes an in-memory target. Dismissing the dialog rejects with an
 * error named "AbortError".
 */
export async function createSaveTarget(fileName: string, extension: string): Promise<SaveTarget> {
  const mimeType = mimeTypeFor(extension);
  const invoke = shellInvoke();
  if (invoke) return createShellTarget(invoke, fileName, mimeType);
  const picker = savePicker();
  if (!picker) return createMemoryTarget(fileName, mimeType);
  const handle = await picker({ suggestedName: fileName, types: [{ description: 'Media file', accept: { [mimeType]: [`.${extension}`] } }] });
  return fileTarget(await handle.createWritable(), handle.name);
}
