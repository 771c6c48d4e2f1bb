/**
 * A project as parts, for saves that write only what changed: the project's outline (everything but
 * its lists of records), the order of each list, and each record of a list as its own part: the
 * tracks, each track's clips, the media items and the engines' clips (titles, shapes, …). A list is
 * one whose entries are all records with distinct text ids; any other array stays in the outline.
 *
 * A change is what moved from one state to the next: the outline when it changed, the order of the
 * lists that changed, and the parts that are new or changed. Folding a whole project's text and its
 * changes, in order, gives back the project as it was when the last change was made, exactly (the same
 * JSON text as writing the project whole).
 *
 * The records of the timeline and the media library are never changed in place (every edit builds new
 * records along its path), so one of them that is the same object as at the last save is unchanged. The
 * engines' clips and the outline are compared by their text.
 */
import { parseBoundedJson, isRecord, readProjectValue } from './project-shape';
import type { ProjectJsonImport } from './project-serializer';

/** A list of records: its place and, for a track's clips, the track's id. */
type ListKey = string;

/** Where the lists are looked for: the project itself, its timeline and its media library. */
const CONTAINERS = [
  { prefix: 'r:', path: null },
  { prefix: 't:', path: 'timeline' },
  { prefix: 'm:', path: 'mediaLibrary' },
] as const;
/** The list of a track's clips is its own list, keyed by the track's id. */
const TRACKS_LIST = 't:tracks';
const CLIPS_PREFIX = 'c:';

/** A part as the writer keeps it: the record itself, and its text where it is compared by text. */
interface PartRef {
  ref: object;
  text?: string;
}

/** The parts of a project as the writer sees them. */
export interface ProjectParts {
  outline: string;
  lists: Map<ListKey, string[]>;
  parts: Map<string, PartRef>;
}

/*
 * One change as stored is JSON of the shape {"v":1, "outline"?: the new outline, "lists"?: {list: ids,
 * or null for a list that is gone}, "parts"?: {part key: record}}.
 */

const partKey = (list: ListKey, id: string) => `${list}\u0000${id}`;

/** The ids of `value` when it is a list of records with distinct text ids, else null. */
function recordIds(value: unknown): string[] | null {
  if (!Array.isArray(value) || value.length === 0) return null;
  const ids: string[] = [];
  const seen = new Set<string>();
  for (const entry of value) {
    if (!isRecord(entry) || typeof entry.id !== 'string' || seen.has(entry.id)) return null;
    seen.add(entry.id);
    ids.push(entry.id);
  }
  return ids;
}

/**
 * Splits a project (a live one, or one just parsed) into parts. `visit` sees each list and each
 * part with the record (for a track, with its clips' place left empty) and whether it is one of the
 * records that are never changed in place.
 */
function splitProject(
  project: Record<string, unknown>,
  visit: {
    list(key: ListKey, ids: string[]): void;
    part(key: string, record: Record<string, unknown>, stub: () => Record<string, unknown>, immutable: boolean): void;
  },
): Record<string, unknown> {
  const outline: Record<string, unknown> = { ...project };
  for (const { prefix, path } of CONTAINERS) {
    const source = path === null ? project : project[path];
    if (!isRecord(source)) continue;
    const target: Record<string, unknown> = path === null ? outline : { ...source };
    if (path !== null) outline[path] = target;
    const immutable = path !== null;
    for (const [field, value] of Object.entries(source)) {
      const ids = recordIds(value);
      if (!ids) continue;
      const list = prefix + field;
      target[field] = null;
      visit.list(list, ids);
      (value as Record<string, unknown>[]).forEach((record, index) => {
        const clipIds = list === TRACKS_LIST ? recordIds(record.clips) : null;
        if (clipIds) {
          const clipList = CLIPS_PREFIX + ids[index]!;
          visit.list(clipList, clipIds);
          for (const clip of record.clips as Record<string, unknown>[]) visit.part(partKey(clipList, clip.id as string), clip, () => clip, true);
          visit.part(partKey(list, ids[index]!), record, () => ({ ...record, clips: null }), immutable);
        } else {
          visit.part(partKey(list, ids[index]!), record, () => record, immutable);
        }
      });
    }
  }
  return outline;
}

/** The parts of a live project; the records of the timeline and the media library are kept, not written out. */
export function projectParts(project: object): ProjectParts {
  const lists = new Map<ListKey, string[]>();
  const parts = new Map<string, PartRef>();
  const outline = splitProject(project as Record<string, unknown>, {
    list: (key, ids) => lists.set(key, ids),
    part: (key, record, stub, immutable) => {
      if (immutable) {
        // Tracks: the same record keeps its text (clips left out); a changed one is written out later.
        parts.set(key, { ref: record });
        return;
      }
      // Compared by text: an engine may change its clips in place.
      parts.set(key, { ref: record, text: JSON.stringify(stub()) });
    },
  });
  return { outline: JSON.stringify(outline), lists, parts };
}

function sameIds(a: readonly string[] | undefined, b: readonly string[]): boolean {
  if (!a || a.length !== b.length) return false;
  for (let i = 0; i < b.length; i++) if (a[i] !== b[i]) return false;
  return true;
}

/** The text of a part as stored: a track without its clips, any other record as it is. */
function partText(key: string, part: PartRef): string {
  if (part.text !== undefined) return part.text;
  const record = part.ref as Record<string, unknown>;
  return JSON.stringify(key.startsWith(TRACKS_LIST + '\u0000') && Array.isArray(record.clips) && recordIds(record.clips) ? { ...record, clips: null } : record);
}

/** The text of the change from `before` to `after`, or null when nothing changed. */
export function changeText(before: ProjectParts, after: ProjectParts): string | null {
  const fields: string[] = [];
  if (after.outline !== before.outline) fields.push(`"outline":${after.outline}`);
  const lists: string[] = [];
  for (const [key, ids] of after.lists) if (!sameIds(before.lists.get(key), ids)) lists.push(`${JSON.stringify(key)}:${JSON.stringify(ids)}`);
  for (const key of before.lists.keys()) if (!after.lists.has(key)) lists.push(`${JSON.stringify(key)}:null`);
  if (lists.length > 0) fields.push(`"lists":{${lists.join(',')}}`);
  const parts: string[] = [];
  for (const [key, part] of after.parts) {
    const was = before.parts.get(key);
    // A record of the timeline or the media library by its identity, any other by its text.
    if (was && (part.text === undefined ? was.ref === part.ref : was.text === part.text)) continue;
    parts.push(`${JSON.stringify(key)}:${partText(key, part)}`);
  }
  if (parts.length > 0) fields.push(`"parts":{${parts.join(',')}}`);
  return fields.length === 0 ? null : `{"v":1,${fields.join(',')}}`;
}

// ---------------------------------------------------------------------------------------------------
// Reading: a whole project's text and its changes folded back into one project
// ---------------------------------------------------------------------------------------------------

/** The parts of a parsed project, as the reader keeps them. */
interface ReadParts {
  outline: Record<string, unknown>;
  lists: Map<ListKey, string[]>;
  parts: Map<string, unknown>;
}

function readParts(project: Record<string, unknown>): ReadParts {
  const lists = new Map<ListKey, string[]>();
  const parts = new Map<string, unknown>();
  const outline = splitProject(project, {
    list: (key, ids) => lists.set(key, ids),
    part: (key, _record, stub) => parts.set(key, stub()),
  });
  return { outline, lists, parts };
}

function applyChange(state: ReadParts, change: unknown, index: number): void {
  const where = `change ${index + 1}`;
  if (!isRecord(change) || change.v !== 1) throw new Error(`${where} is not a change of a save`);
  if (change.outline !== undefined) {
    if (!isRecord(change.outline)) throw new Error(`${where}: its outline is not a record`);
    state.outline = change.outline;
  }
  if (change.lists !== undefined) {
    if (!isRecord(change.lists)) throw new Error(`${where}: its lists are not a record`);
    for (const [key, ids] of Object.entries(change.lists)) {
      if (ids === null) state.lists.delete(key);
      else if (Array.isArray(ids) && ids.every((id) => typeof id === 'string')) state.lists.set(key, ids as string[]);
      else throw new Error(`${where}: the list ${key} is not a list of ids`);
    }
  }
  if (change.parts !== undefined) {
    if (!isRecord(change.parts)) throw new Error(`${where}: its parts are not a record`);
    for (const [key, part] of Object.entries(change.parts)) state.parts.set(key, part);
  }
}

/** The project the parts make up; throws when a list names a part there is none of. */
function assemble(state: ReadParts): Record<string, unknown> {
  const part = (list: ListKey, id: string): Record<string, unknown> => {
    const found = state.parts.get(partKey(list, id));
    if (!isRecord(found)) throw new Error(`the ${list.slice(2)} entry ${id} is missing`);
    return found;
  };
  const project: Record<string, unknown> = { ...state.outline };
  for (const { prefix, path } of CONTAINERS) {
    const keys = [...state.lists.keys()].filter((key) => key.startsWith(prefix));
    if (keys.length === 0) continue;
    const container = path === null ? project : isRecord(project[path]) ? { ...project[path] } : null;
    if (!container) throw new Error(`the project has no ${path} for its lists`);
    if (path !== null) project[path] = container;
    for (const key of keys) {
      const records = state.lists.get(key)!.map((id) => part(key, id));
      container[key.slice(prefix.length)] =
        key === TRACKS_LIST
          ? records.map((track) => {
              const clips = state.lists.get(CLIPS_PREFIX + String(track.id));
              return clips ? { ...track, clips: clips.map((id) => part(CLIPS_PREFIX + String(track.id), id)) } : track;
            })
          : records;
    }
  }
  return project;
}

/** The project of a whole project's text with its changes applied in order, as a plain value. */
export function foldChanges(base: string, changes: readonly string[]): unknown {
  const value = parseBoundedJson(base);
  if (changes.length === 0) return value;
  if (!isRecord(value)) throw new Error('the saved project is not a record');
  const state = readParts(value);
  changes.forEach((text, index) => applyChange(state, parseBoundedJson(text), index));
  return assemble(state);
}

/**
 * Reads a stored save made of a whole project's text and its changes: checked as a save's text is
 * (`readSavedProjectText`). No project and the problems when it does not read as one.
 */
export function readSavedChain(base: string, changes: readonly string[]): ProjectJsonImport {
  const refused = (errors: string[]): ProjectJsonImport => ({ project: null, validation: { valid: false, errors, warnings: [], missingAssets: [] } });
  try {
    const reading = readProjectValue(foldChanges(base, changes), 'project', { ranges: false });
    if (!reading.project) return refused(reading.errors);
    return { project: reading.project, validation: { valid: true, errors: [], warnings: reading.dropped, missingAssets: [] } };
  } catch (error) {
    return refused([error instanceof Error ? error.message : String(error)]);
  }
}
