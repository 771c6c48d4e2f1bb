// Fonts the user uploads: kept in IndexedDB, registered with the document's font set so every
// text renderer of the page can use them by family name.

import { connect, runRequest, type DatabaseSchema } from '@/project/storage/indexed-db';

export const CUSTOM_FONT_DB_NAME = 'vexmoor-custom-fonts';
export const CUSTOM_FONT_DB_VERSION = 1;
export const CUSTOM_FONT_STORE = 'fonts';
export const CUSTOM_FONTS_UPDATED_EVENT = 'vexmoor:custom-fonts-updated';
export const CUSTOM_FONT_ACCEPT = '.ttf,.otf,.woff,.woff2';

const FONT_EXTENSION = /\.(ttf|otf|woff2?)$/i;
const DEFAULT_FAMILY = 'Custom Font';

export interface CustomFontRecord {
  family: string;
  data: ArrayBuffer;
  uploadedAt: number;
}

export type UploadCustomFontResult = { success: true; fontFamily: string } | { success: false; error: string };

export const FONT_EXTENSION_ERROR = 'Please upload a .ttf, .otf, .woff, or .woff2 font file.';
export const FONT_UNSUPPORTED_ERROR = 'Custom font upload is not supported in this environment.';
export const FONT_LOAD_ERROR = 'Could not load this font file.';

// Page-wide state: the families registered in this page, in order, and the one loading task.
const families: string[] = [];
let storedFontsTask: Promise<void> | null = null;
// Uploads run one after another so two of them never pick the same free name.
let uploadQueue: Promise<unknown> = Promise.resolve();

function canCreateFontFaces(): boolean {
  return typeof FontFace !== 'undefined' && typeof document !== 'undefined' && !!document.fonts;
}

const FONT_DATABASE: DatabaseSchema = {
  name: CUSTOM_FONT_DB_NAME,
  version: CUSTOM_FONT_DB_VERSION,
  stores: [{ name: CUSTOM_FONT_STORE, keyPath: 'family' }],
};

/** A connection for one operation, or null when the database cannot be opened now (or is blocked). */
function openDatabase(): Promise<IDBDatabase | null> {
  return new Promise((resolve) => {
    let given = false;
    const give = (db: IDBDatabase | null) => {
      if (given) {
        db?.close();
        return;
      }
      given = true;
      resolve(db);
    };
    connect(FONT_DATABASE, { onBlocked: () => give(null) }).then(give, () => give(null));
  });
}

/** Runs one request on the font store with a connection of its own; null when anything fails. */
async function withFontStore<T>(mode: IDBTransactionMode, issue: (store: IDBObjectStore) => IDBRequest): Promise<T | null> {
  const db = await openDatabase();
  if (!db) return null;
  try {
    return await runRequest<T>(db, CUSTOM_FONT_STORE, mode, issue);
  } catch {
    return null;
  } finally {
    db.close();
  }
}

async function readAllRecords(): Promise<CustomFontRecord[]> {
  return (await withFontStore<CustomFontRecord[]>('readonly', (store) => store.getAll())) ?? [];
}

/** A failed store leaves the font usable in this page only. */
async function putRecord(record: CustomFontRecord): Promise<void> {
  await withFontStore('readwrite', (store) => store.put(record));
}

function announce(): void {
  if (typeof window !== 'undefined') window.dispatchEvent(new CustomEvent(CUSTOM_FONTS_UPDATED_EVENT));
}

async function registerFace(family: string, data: ArrayBuffer): Promise<void> {
  const face = new FontFace(family, data);
  await face.load();
  document.fonts.add(face);
}

/** The first free family name for a base: the base itself, then "base 2", "base 3", … */
export function uniqueFamilyName(base: string, taken: readonly string[] = families): string {
  const trimmed = base.trim() || DEFAULT_FAMILY;
  let candidate = trimmed;
  for (let n = 2; taken.includes(candidate); n += 1) candidate = `${trimmed} ${n}`;
  return candidate;
}

/** Loads every stored font once per page; later calls give the same task. */
export function loadStoredCustomFonts(): Promise<void> {
  if (storedFontsTask) return storedFontsTask;
  storedFontsTask = (async () => {
    if (!canCreateFontFaces()) return;
    const records = await readAllRecords();
    let added = false;
    for (const record of records) {
      if (families.includes(record.family)) continue;
      try {
        await registerFace(record.family, record.data);
        families.push(record.family);
        added = true;
      } catch {
        // A stored font that no longer loads is skipped.
      }
    }
    if (added) announce();
  })();
  return storedFontsTask;
}

async function upload(file: File): Promise<UploadCustomFontResult> {
  if (!FONT_EXTENSION.test(file.name)) return { success: false, error: FONT_EXTENSION_ERROR };
  if (!canCreateFontFaces()) return { success: false, error: FONT_UNSUPPORTED_ERROR };

  // Stored families must be known before a name is picked, or an early upload could take a
  // stored family's name and replace its record.
  await loadStoredCustomFonts();

  let family: string;
  let data: ArrayBuffer;
  try {
    family = uniqueFamilyName(file.name.replace(/\.[^.]*$/, ''));
    data = await file.arrayBuffer();
    await registerFace(family, data);
    if (!families.includes(family)) {
      families.push(family);
      announce();
    }
  } catch {
    return { success: false, error: FONT_LOAD_ERROR };
  }
  await putRecord({ family, data, uploadedAt: Date.now() });
  return { success: true, fontFamily: family };
}

/** Registers an uploaded font file under a unique family name and stores it. Never throws. */
export function uploadCustomFont(file: File): Promise<UploadCustomFontResult> {
  const result = uploadQueue.then(
    () => upload(file),
    () => upload(file),
  );
  uploadQueue = result.catch(() => undefined);
  return result.catch(() => ({ success: false as const, error: FONT_LOAD_ERROR }));
}

/** A copy of the custom families registered in this page, in order. */
export function getCustomFontFamilies(): string[] {
  return [...families];
}
