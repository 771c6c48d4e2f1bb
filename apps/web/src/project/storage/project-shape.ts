/**
 * Reading a project from outside text (a project file, an autosave record): a bounded JSON parse and
 * a check of every field the loader and the interface rely on, with messages that name the field.
 * A project that passes comes back with the optional lists and flags filled in, so nothing that
 * reads it meets a missing list or a value of the wrong type.
 */
import { transformProblems, transitionDurationProblem } from '../actions/value-checks';
import type { FullProject, TrackType } from '@/project/types';
import { createDefaultTransform } from '@/project/factory';

/** Largest frame width or height a project may have. */
export const MAX_FRAME_DIMENSION = 8192;
/** Highest frame rate a project may have. */
export const MAX_FRAME_RATE = 240;
/** Deepest nesting of objects and lists a project text may have; real projects stay far below it. */
export const MAX_JSON_DEPTH = 128;
/** How many field errors one check reports before it sums up the rest. */
const MAX_REPORTED_ERRORS = 20;

/**
 * The largest project text read: a project file (in bytes, checked before its text is read) and a
 * stored save (in characters, checked before it is parsed). A project of 100,000 clips is well
 * under a quarter of it.
 */
export const MAX_PROJECT_TEXT = 256 * 1024 * 1024;

/**
 * The longest text each kind of field of a project may hold, in characters. Far above what a user
 * types or a tool writes; below what would make the editor's lists, its saves and its pages slow.
 */
export const TEXT_LIMITS = {
  /** Names and titles (projects, tracks, media, compound clips, fonts), ids and other short words. */
  name: 1_000,
  /** A title's or caption's text, a subtitle, a description, notes. */
  text: 100_000,
  /** A media reference: a file name or path, an address (a picture's data address included). */
  reference: 10_000_000,
  /** Any other text (an SVG's markup, an effect's setting). */
  other: 10_000_000,
} as const;

type TextKind = keyof typeof TEXT_LIMITS;
type TextLimits = Record<TextKind, number>;

/**
 * The limits for a save of the running editor: a hundred times a file's for names and texts (no work
 * a user typed is set aside for a long name), the same for the rest; a field of 100 MB is refused.
 */
export const SAVED_TEXT_LIMITS: TextLimits = { name: 100_000, text: 10_000_000, reference: TEXT_LIMITS.reference, other: TEXT_LIMITS.other };

const TEXT_KIND_OF_KEY: Record<string, TextKind> = {
  text: 'text',
  content: 'text',
  caption: 'text',
  description: 'text',
  notes: 'text',
  word: 'text',
  thumbnailUrl: 'reference',
  originalUrl: 'reference',
  imageUrl: 'reference',
  url: 'reference',
  src: 'reference',
  path: 'reference',
  filePath: 'reference',
  sourceUrl: 'reference',
  fileName: 'name',
  name: 'name',
  projectName: 'name',
  title: 'name',
  label: 'name',
  fontFamily: 'name',
  color: 'name',
  type: 'name',
  codec: 'name',
  category: 'name',
  blendMode: 'name',
  animationStyle: 'name',
  version: 'name',
  affectedTracks: 'name',
};

function textKindOf(key: string): TextKind {
  const kind = TEXT_KIND_OF_KEY[key];
  if (kind) return kind;
  return key === 'id' || key.endsWith('Id') || key.endsWith('Ids') ? 'name' : 'other';
}

/** 104857600 as "104,857,600". */
export const groupDigits = (n: number): string => String(n).replace(/\B(?=(\d{3})+(?!\d))/g, ',');

/** The message for a text field of `length` characters over `limit`, naming the field. */
export function tooLongMessage(path: string, length: number, limit: number): string {
  const field = path === 'project.name' ? 'The project name' : path === 'metadata.description' ? 'The description' : path;
  return `${field} is ${groupDigits(length)} characters; at most ${groupDigits(limit)} are allowed`;
}

/** The refusal of a project file of `bytes` bytes over the limit, or null. Checked before its text is read. */
export function projectFileSizeProblem(bytes: number): string | null {
  if (!(bytes > MAX_PROJECT_TEXT)) return null;
  return `The file is ${groupDigits(bytes)} bytes; at most ${groupDigits(MAX_PROJECT_TEXT)} are allowed for a project file`;
}

/**
 * The text fields of a parsed value longer than their kind allows, each message naming the field
 * from `path` on (at most `MAX_REPORTED_ERRORS`). Walks without recursion; a list's entries count as
 * the field that holds the list.
 */
export function textLengthProblems(value: unknown, path: string, limits: TextLimits = TEXT_LIMITS): string[] {
  interface Node {
    value: unknown;
    key: string;
    kindKey: string;
    parent: Node | null;
  }
  const where = (node: Node): string => {
    const parts: string[] = [];
    for (let at: Node | null = node; at && at.parent; at = at.parent) parts.push(/^\d+$/.test(at.key) ? `[${at.key}]` : `.${at.key}`);
    return path + parts.reverse().join('');
  };
  const problems: string[] = [];
  const stack: Node[] = [{ value, key: '', kindKey: '', parent: null }];
  while (stack.length > 0 && problems.length < MAX_REPORTED_ERRORS) {
    const node = stack.pop()!;
    const current = node.value;
    if (typeof current === 'string') {
      const limit = limits[textKindOf(node.kindKey)];
      if (current.length > limit) problems.push(tooLongMessage(where(node), current.length, limit));
    } else if (Array.isArray(current)) {
      for (let i = current.length - 1; i >= 0; i--) stack.push({ value: current[i], key: String(i), kindKey: node.kindKey, parent: node });
    } else if (typeof current === 'object' && current !== null) {
      const keys = Object.keys(current);
      for (let i = keys.length - 1; i >= 0; i--) {
        const key = keys[i]!;
        if (key.length > TEXT_LIMITS.name) problems.push(`${where(node)} has a field name of ${groupDigits(key.length)} characters; at most ${groupDigits(TEXT_LIMITS.name)} are allowed`);
        else stack.push({ value: (current as Fields)[key], key, kindKey: key, parent: node });
      }
    }
  }
  return problems;
}

const TRACK_TYPES: readonly TrackType[] = ['video', 'audio', 'image', 'text', 'graphics'];
const MEDIA_TYPES = ['video', 'audio', 'image'] as const;
/** The metadata of a media item that a file carries without any. */
const EMPTY_METADATA = { duration: 0, width: 0, height: 0, frameRate: 0, codec: '', sampleRate: 0, channels: 0, fileSize: 0 };
const ENGINE_LISTS = ['textClips', 'shapeClips', 'svgClips', 'stickerClips'] as const;
/** Lists a project opens without; a malformed entry of them is left out rather than refusing the project. */
const EXTRA_LISTS = ['compoundClips', 'compoundInstances', 'adjustmentLayers', 'multiCamGroups'] as const;

/** A text that is not JSON, or is nested too deeply to be read safely. */
export class ProjectTextError extends Error {
  /** True when the text was refused for its nesting, before it was parsed. */
  readonly tooDeep: boolean;

  constructor(message: string, tooDeep = false) {
    super(message);
    this.tooDeep = tooDeep;
    this.name = 'ProjectTextError';
  }
}

/**
 * The deepest nesting of objects and lists in a JSON text, found in one pass without recursion.
 * Stops counting once `limit` is passed.
 */
export function jsonNestingDepth(text: string, limit = Infinity): number {
  let depth = 0;
  let deepest = 0;
  let inString = false;
  for (let i = 0; i < text.length; i++) {
    const c = text.charCodeAt(i);
    if (inString) {
      if (c === 0x5c) i++; // backslash: skip the escaped character
      else if (c === 0x22) inString = false;
      continue;
    }
    if (c === 0x22) inString = true;
    else if (c === 0x7b || c === 0x5b) {
      depth++;
      if (depth > deepest) {
        deepest = depth;
        if (deepest > limit) return deepest;
      }
    } else if (c === 0x7d || c === 0x5d) depth--;
  }
  return deepest;
}

/** Parses a JSON text that is nested no deeper than `maxDepth`; throws `ProjectTextError` otherwise. */
export function parseBoundedJson(text: string, maxDepth = MAX_JSON_DEPTH): unknown {
  if (jsonNestingDepth(text, maxDepth) > maxDepth) {
    throw new ProjectTextError(`The file is nested too deeply to be a project (more than ${maxDepth} levels)`, true);
  }
  try {
    return JSON.parse(text) as unknown;
  } catch (error) {
    throw new ProjectTextError(error instanceof Error && error.message ? error.message : 'Parse error');
  }
}

type Fields = Record<string, unknown>;

export function isRecord(value: unknown): value is Fields {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

const isNumber = (value: unknown): value is number => typeof value === 'number' && Number.isFinite(value);

/** Collects the errors of one check; every message starts with the field's path. */
class FieldCheck {
  readonly errors: string[] = [];
  private dropped = 0;

  /** `ranges` false: numbers need only be finite (what was saved from the running editor). */
  constructor(readonly ranges: boolean) {}

  fail(path: string, problem: string): void {
    if (this.errors.length < MAX_REPORTED_ERRORS) this.errors.push(`${path} ${problem}`);
    else this.dropped++;
  }

  summary(): string[] {
    return this.dropped > 0 ? [...this.errors, `…and ${this.dropped} more problems`] : this.errors;
  }

  /** A record at `path`, or null (reported) when it is something else. */
  record(value: unknown, path: string): Fields | null {
    if (isRecord(value)) return value;
    this.fail(path, value === undefined ? 'is missing' : 'must be an object');
    return null;
  }

  /** A list at `path` (absent gives `fallback` when there is one), or null (reported). */
  list(owner: Fields, key: string, path: string, fallback?: unknown[]): unknown[] | null {
    const value = owner[key];
    if (Array.isArray(value)) return value;
    if ((value === undefined || value === null) && fallback) return fallback;
    this.fail(`${path}.${key}`, value === undefined ? 'is missing' : 'must be a list');
    return null;
  }

  text(owner: Fields, key: string, path: string, options: { nonEmpty?: boolean; optional?: boolean } = {}): void {
    const value = owner[key];
    if (value === undefined && options.optional) return;
    if (typeof value !== 'string') this.fail(`${path}.${key}`, value === undefined ? 'is missing' : 'must be text');
    else if (options.nonEmpty && value === '') this.fail(`${path}.${key}`, 'must not be empty');
  }

  number(owner: Fields, key: string, path: string, rule: { min?: number; above?: number; max?: number; integer?: boolean; optional?: boolean }): void {
    const value = owner[key];
    if (value === undefined && rule.optional) return;
    const where = `${path}.${key}`;
    if (!isNumber(value)) {
      this.fail(where, value === undefined ? 'is missing' : 'must be a number');
      return;
    }
    if (!this.ranges) return;
    if (rule.integer && !Number.isInteger(value)) this.fail(where, 'must be a whole number');
    else if (rule.above !== undefined && value <= rule.above) this.fail(where, `must be more than ${rule.above}`);
    else if (rule.min !== undefined && value < rule.min) this.fail(where, `must be at least ${rule.min}`);
    else if (rule.max !== undefined && value > rule.max) this.fail(where, `must be at most ${rule.max}`);
  }

  oneOf(owner: Fields, key: string, path: string, allowed: readonly string[]): void {
    const value = owner[key];
    if (typeof value !== 'string' || !allowed.includes(value)) {
      this.fail(`${path}.${key}`, value === undefined ? 'is missing' : `must be one of ${allowed.join(', ')}`);
    }
  }

  flag(owner: Fields, key: string, path: string): void {
    const value = owner[key];
    if (value !== undefined && typeof value !== 'boolean') this.fail(`${path}.${key}`, 'must be true or false');
  }
}

/** Every entry of a list must be a record; gives the records (entries that are not are reported). */
function records(check: FieldCheck, list: unknown[] | null, path: string): [Fields, string][] {
  if (!list) return [];
  const out: [Fields, string][] = [];
  list.forEach((entry, index) => {
    const where = `${path}[${index}]`;
    const record = check.record(entry, where);
    if (record) out.push([record, where]);
  });
  return out;
}

function checkSettings(check: FieldCheck, settings: Fields, path: string): void {
  const frame = { integer: true, min: 1, max: MAX_FRAME_DIMENSION };
  check.number(settings, 'width', path, frame);
  check.number(settings, 'height', path, frame);
  check.number(settings, 'frameRate', path, { above: 0, max: MAX_FRAME_RATE });
  check.number(settings, 'sampleRate', path, { above: 0, optional: true });
  check.number(settings, 'channels', path, { integer: true, min: 1, max: 32, optional: true });
}

/** A file's transform and transition lengths keep the ranges every editor writer keeps. */
function checkTransformValues(check: FieldCheck, transform: unknown, path: string): void {
  if (!transform || !check.ranges) return;
  for (const problem of transformProblems(transform)) check.fail(path, problem.toLowerCase());
}

function checkTransitionDuration(check: FieldCheck, transition: Fields, path: string): void {
  const problem = check.ranges && isNumber(transition.duration) ? transitionDurationProblem(transition.duration) : null;
  if (problem) check.fail(path, problem.toLowerCase());
}

function checkClip(check: FieldCheck, clip: Fields, path: string): Fields {
  check.text(clip, 'id', path, { nonEmpty: true });
  check.text(clip, 'mediaId', path, { optional: true });
  check.text(clip, 'trackId', path, { optional: true });
  check.number(clip, 'startTime', path, { min: 0 });
  check.number(clip, 'duration', path, { min: 0 });
  check.number(clip, 'inPoint', path, { min: 0, optional: true });
  check.number(clip, 'outPoint', path, { min: 0, optional: true });
  check.number(clip, 'volume', path, { min: 0, optional: true });
  check.number(clip, 'speed', path, { above: 0, optional: true });
  const transform = clip.transform === undefined ? createDefaultTransform() : check.record(clip.transform, `${path}.transform`);
  checkTransformValues(check, transform, `${path}.transform`);
  const effects = check.list(clip, 'effects', path, []);
  for (const [effect, where] of records(check, effects, `${path}.effects`)) {
    check.text(effect, 'id', where);
    check.text(effect, 'type', where);
    if (effect.params !== undefined) check.record(effect.params, `${where}.params`);
  }
  const audioEffects = check.list(clip, 'audioEffects', path, []);
  for (const [effect, where] of records(check, audioEffects, `${path}.audioEffects`)) {
    check.text(effect, 'id', where);
    check.text(effect, 'type', where);
  }
  const keyframes = check.list(clip, 'keyframes', path, []);
  records(check, keyframes, `${path}.keyframes`);
  const inPoint = isNumber(clip.inPoint) ? clip.inPoint : 0;
  return {
    ...clip,
    inPoint,
    outPoint: isNumber(clip.outPoint) ? clip.outPoint : inPoint + (isNumber(clip.duration) ? clip.duration : 0),
    volume: isNumber(clip.volume) ? clip.volume : 1,
    transform,
    effects: effects ?? [],
    audioEffects: audioEffects ?? [],
    keyframes: keyframes ?? [],
  };
}

function checkTrack(check: FieldCheck, track: Fields, path: string): Fields {
  check.text(track, 'id', path, { nonEmpty: true });
  check.oneOf(track, 'type', path, TRACK_TYPES);
  check.text(track, 'name', path);
  for (const flag of ['locked', 'hidden', 'muted', 'solo']) check.flag(track, flag, path);
  check.number(track, 'volume', path, { min: 0, max: 4, optional: true });
  check.number(track, 'pan', path, { min: -1, max: 1, optional: true });
  const clips = records(check, check.list(track, 'clips', path), `${path}.clips`).map(([clip, where]) => checkClip(check, clip, where));
  const transitions = check.list(track, 'transitions', path, []);
  for (const [transition, where] of records(check, transitions, `${path}.transitions`)) {
    check.text(transition, 'id', where);
    check.number(transition, 'duration', where, { min: 0 });
    checkTransitionDuration(check, transition, where);
  }
  return {
    ...track,
    clips,
    transitions: transitions ?? [],
    locked: track.locked === true,
    hidden: track.hidden === true,
    muted: track.muted === true,
    solo: track.solo === true,
  };
}

function checkMediaItem(check: FieldCheck, item: Fields, path: string): Fields {
  check.text(item, 'id', path, { nonEmpty: true });
  check.text(item, 'name', path);
  check.oneOf(item, 'type', path, MEDIA_TYPES);
  if (item.thumbnailUrl !== undefined && item.thumbnailUrl !== null && typeof item.thumbnailUrl !== 'string') {
    check.fail(`${path}.thumbnailUrl`, 'must be text');
  }
  const metadata = item.metadata === undefined || item.metadata === null ? { ...EMPTY_METADATA } : check.record(item.metadata, `${path}.metadata`);
  if (metadata) {
    for (const key of ['duration', 'width', 'height', 'frameRate', 'sampleRate', 'channels', 'fileSize']) {
      check.number(metadata, key, `${path}.metadata`, { min: 0, optional: true });
    }
  }
  if (item.filmstripThumbnails !== undefined) records(check, check.list(item, 'filmstripThumbnails', path), `${path}.filmstripThumbnails`);
  return { ...item, metadata };
}

function checkEngineItem(check: FieldCheck, item: Fields, path: string): void {
  check.text(item, 'id', path, { nonEmpty: true });
  check.text(item, 'trackId', path);
  check.number(item, 'startTime', path, { min: 0 });
  check.number(item, 'duration', path, { min: 0 });
}

/** A caption text clip's word timings (seconds from the clip's start, each word ending after it starts) and animation style. */
function checkCaptionFields(check: FieldCheck, clip: Fields, path: string): void {
  check.text(clip, 'animationStyle', path, { optional: true });
  if (clip.words === undefined) return;
  for (const [word, at] of records(check, check.list(clip, 'words', path), `${path}.words`)) {
    check.text(word, 'text', at);
    check.number(word, 'startTime', at, { min: 0 });
    check.number(word, 'endTime', at, { min: 0 });
    if (check.ranges && isNumber(word.startTime) && isNumber(word.endTime) && word.endTime < word.startTime) check.fail(`${at}.endTime`, 'must not be before its startTime');
  }
}

/**
 * Checks one entry of a list that the project can open without (compound clips, their placements,
 * adjustment layers) on a check of its own: the problems of a malformed entry leave that entry out
 * instead of refusing the project. Answers the entry to keep, or null with its problems in `dropped`.
 */
function optionalEntry(ranges: boolean, dropped: string[], where: string, value: unknown, read: (check: FieldCheck, entry: Fields) => Fields | string): Fields | null {
  const check = new FieldCheck(ranges);
  const entry = check.record(value, where);
  const kept = entry ? read(check, entry) : null;
  const problems = typeof kept === 'string' ? [...check.summary(), `${where} ${kept}`] : check.summary();
  if (problems.length === 0 && kept && typeof kept !== 'string') return kept;
  dropped.push(`${where} was left out: ${problems.join('; ')}`);
  return null;
}

/** A list the project can open without: absent stays absent; something else than a list is left out. */
function optionalList(project: Fields, key: string, path: string, dropped: string[]): unknown[] | undefined {
  const value = project[key];
  if (value === undefined || value === null) return undefined;
  if (Array.isArray(value)) return value;
  dropped.push(`${path}.${key} was left out: it must be a list`);
  return undefined;
}

/** Leaves out each entry whose id an earlier kept entry has. */
function firstOfEachId(entries: Fields[], path: string, dropped: string[]): Fields[] {
  const seen = new Set<string>();
  return entries.filter((entry) => {
    const id = entry.id as string;
    if (!seen.has(id)) return seen.add(id);
    dropped.push(`${path} entry "${id}" was left out: an earlier entry has its id`);
    return false;
  });
}

function readCompoundClip(check: FieldCheck, compound: Fields, where: string): Fields {
  check.text(compound, 'id', where, { nonEmpty: true });
  check.text(compound, 'name', where);
  check.text(compound, 'color', where, { optional: true });
  check.number(compound, 'createdAt', where, { optional: true });
  check.number(compound, 'modifiedAt', where, { optional: true });
  const content = check.record(compound.content, `${where}.content`);
  if (!content) return compound;
  const at = `${where}.content`;
  check.number(content, 'duration', at, { above: 0 });
  const tracks = records(check, check.list(content, 'tracks', at), `${at}.tracks`).map(([track, w]) => checkTrack(check, track, w));
  const clips = records(check, check.list(content, 'clips', at), `${at}.clips`).map(([clip, w]) => checkClip(check, clip, w));
  const trackIds = new Set(tracks.map((t) => t.id));
  clips.forEach((clip, i) => {
    if (!trackIds.has(clip.trackId)) check.fail(`${at}.clips[${i}].trackId`, 'names no track of the compound clip');
  });
  const now = Date.now();
  return {
    ...compound,
    color: typeof compound.color === 'string' ? compound.color : '#8b5cf6',
    createdAt: isNumber(compound.createdAt) ? compound.createdAt : now,
    modifiedAt: isNumber(compound.modifiedAt) ? compound.modifiedAt : now,
    content: { ...content, tracks, clips },
  };
}

function readCompoundInstance(check: FieldCheck, instance: Fields, where: string, compounds: ReadonlyMap<string, Fields>, trackIds: ReadonlySet<unknown>): Fields | string {
  check.text(instance, 'id', where, { nonEmpty: true });
  check.text(instance, 'compoundClipId', where);
  check.text(instance, 'trackId', where);
  check.number(instance, 'startTime', where, { min: 0 });
  check.number(instance, 'duration', where, { above: 0 });
  check.number(instance, 'inPoint', where, { min: 0 });
  check.number(instance, 'outPoint', where, { above: 0 });
  check.number(instance, 'volume', where, { min: 0, optional: true });
  const transform = instance.transform === undefined ? createDefaultTransform() : check.record(instance.transform, `${where}.transform`);
  checkTransformValues(check, transform, `${where}.transform`);
  if (check.errors.length > 0) return instance;
  if (!compounds.has(instance.compoundClipId as string)) return 'places a compound clip that is not in the library';
  if (!trackIds.has(instance.trackId)) return 'sits on a track that is not in the project';
  if ((instance.outPoint as number) <= (instance.inPoint as number)) return 'ends (outPoint) before it starts (inPoint)';
  return { ...instance, transform, volume: isNumber(instance.volume) ? instance.volume : 1 };
}

function readAdjustmentLayer(check: FieldCheck, layer: Fields, where: string, trackIds: ReadonlySet<unknown>): Fields | string {
  check.text(layer, 'id', where, { nonEmpty: true });
  check.text(layer, 'trackId', where);
  check.text(layer, 'name', where);
  check.number(layer, 'startTime', where, { min: 0 });
  check.number(layer, 'duration', where, { above: 0 });
  check.number(layer, 'opacity', where, { min: 0, max: 1 });
  check.text(layer, 'blendMode', where, { optional: true });
  check.flag(layer, 'enabled', where);
  const effects = check.list(layer, 'effects', where, []);
  for (const [effect, at] of records(check, effects, `${where}.effects`)) {
    check.text(effect, 'id', at);
    check.text(effect, 'type', at);
    if (effect.params !== undefined) check.record(effect.params, `${at}.params`);
  }
  const affected = layer.affectedTracks;
  if (affected !== undefined && affected !== 'all' && !(Array.isArray(affected) && affected.every((id) => typeof id === 'string'))) {
    check.fail(`${where}.affectedTracks`, 'must be "all" or a list of track ids');
  }
  const transform = layer.transform === undefined ? createDefaultTransform() : check.record(layer.transform, `${where}.transform`);
  if (check.errors.length > 0) return layer;
  if (!trackIds.has(layer.trackId)) return 'sits on a track that is not in the project';
  return {
    ...layer,
    effects: (effects ?? []).map((e) => ({ params: {}, enabled: true, ...(e as Fields) })),
    blendMode: typeof layer.blendMode === 'string' ? layer.blendMode : 'normal',
    enabled: layer.enabled !== false,
    affectedTracks: affected ?? 'all',
    transform,
  };
}

function readMultiCamGroup(check: FieldCheck, group: Fields, where: string, trackIds: ReadonlySet<unknown>): Fields | string {
  check.text(group, 'id', where, { nonEmpty: true });
  check.text(group, 'name', where);
  check.text(group, 'activeAngleId', where);
  check.number(group, 'startTime', where, { min: 0, optional: true });
  check.number(group, 'duration', where, { min: 0, optional: true });
  check.number(group, 'syncPoint', where, { optional: true });
  check.number(group, 'createdAt', where, { optional: true });
  const angles = records(check, check.list(group, 'angles', where), `${where}.angles`).map(([angle, at]) => {
    check.text(angle, 'id', at, { nonEmpty: true });
    check.text(angle, 'name', at);
    check.text(angle, 'clipId', at);
    check.text(angle, 'trackId', at);
    check.number(angle, 'offset', at, {});
    check.text(angle, 'color', at, { optional: true });
    check.flag(angle, 'isActive', at);
    const source = angle.source === undefined ? undefined : check.record(angle.source, `${at}.source`);
    const read: Fields = { ...angle, color: typeof angle.color === 'string' ? angle.color : '#ef4444', isActive: angle.isActive === true, ...(source ? { source: checkClip(check, source, `${at}.source`) } : {}) };
    return read;
  });
  if (check.errors.length > 0) return group;
  const missing = angles.find((a) => !trackIds.has(a.trackId));
  if (missing) return `has an angle on a track that is not in the project (${String(missing.trackId)})`;
  return {
    ...group,
    angles,
    syncPoint: isNumber(group.syncPoint) ? group.syncPoint : 0,
    startTime: isNumber(group.startTime) ? group.startTime : 0,
    duration: isNumber(group.duration) ? group.duration : 0,
    createdAt: isNumber(group.createdAt) ? group.createdAt : Date.now(),
  };
}

/**
 * The compound-clip library, the placed compound clips, the adjustment layers and the multi-camera groups, each entry checked
 * on its own: a malformed one (or a placement of a compound clip left out, or on a missing track) is
 * left out with a message in `dropped`. Lists the project does not have stay absent.
 */
function readTimelineExtras(project: Fields, path: string, trackIds: ReadonlySet<unknown>, ranges: boolean, dropped: string[]): Fields {
  const out: Fields = {};
  const read = (key: string, entry: (check: FieldCheck, value: Fields, where: string) => Fields | string): Fields[] | undefined => {
    const list = optionalList(project, key, path, dropped);
    if (!list) return undefined;
    const kept = list.map((value, i) => optionalEntry(ranges, dropped, `${path}.${key}[${i}]`, value, (check, e) => entry(check, e, `${path}.${key}[${i}]`))).filter((e): e is Fields => e !== null);
    return firstOfEachId(kept, `${path}.${key}`, dropped);
  };
  const compounds = read('compoundClips', readCompoundClip);
  const byId = new Map((compounds ?? []).map((c) => [c.id as string, c]));
  const instances = read('compoundInstances', (check, e, where) => readCompoundInstance(check, e, where, byId, trackIds));
  const layers = read('adjustmentLayers', (check, e, where) => readAdjustmentLayer(check, e, where, trackIds));
  if (compounds) out.compoundClips = compounds;
  if (instances) out.compoundInstances = instances;
  if (layers) out.adjustmentLayers = layers;
  const groups = read('multiCamGroups', (check, e, where) => readMultiCamGroup(check, e, where, trackIds));
  if (groups) out.multiCamGroups = groups;
  return out;
}

/**
 * `dropped`: entries of the lists a project opens without (compound clips, their placements and
 * adjustment layers) that were malformed and left out, each with what was wrong.
 */
export type ProjectReading = { project: FullProject; errors: []; dropped: string[] } | { project: null; errors: string[] };

export interface ProjectReadingOptions {
  /**
   * Whether numbers must lie in their ranges (frame size within the editor's limits, a positive
   * frame rate, times not negative). True for files; a project saved from the running editor is
   * checked for its types only, so no work it holds is refused for a value the editor let through.
   */
  ranges?: boolean;
}

/**
 * Reports each id that an earlier entry of the same kind already has: edits and undo find clips,
 * tracks and media by id, and two entries with one id would make them change the wrong one.
 */
function checkUniqueIds(check: FieldCheck, kind: string, entries: [Fields, string][]): void {
  const firstAt = new Map<string, string>();
  for (const [entry, where] of entries) {
    if (typeof entry.id !== 'string') continue;
    const earlier = firstAt.get(entry.id);
    if (earlier === undefined) firstAt.set(entry.id, where);
    else check.fail(`${where}.id`, `repeats the ${kind} id "${entry.id}" of ${earlier}`);
  }
}

/**
 * Checks a parsed value as a project and gives it back with the optional lists and flags filled in
 * (absent engine lists become empty ones), or the list of what is wrong, each message naming its
 * field from `path` on ("project.settings.width must be a whole number").
 */
export function readProjectValue(value: unknown, path = 'project', options: ProjectReadingOptions = {}): ProjectReading {
  // A file is checked in full; a save of the running editor for what it needs to open (no work it
  // holds is refused for something the editor let through).
  const strict = options.ranges ?? true;
  const check = new FieldCheck(strict);
  const project = check.record(value, path);
  if (!project) return { project: null, errors: check.summary() };
  // Every text of the project within its kind's length, before anything reads it further.
  const tooLong = textLengthProblems(project, path, strict ? TEXT_LIMITS : SAVED_TEXT_LIMITS);
  if (tooLong.length > 0) return { project: null, errors: tooLong };

  check.text(project, 'id', path, { nonEmpty: true });
  check.text(project, 'name', path);
  check.number(project, 'createdAt', path, { optional: true });
  check.number(project, 'modifiedAt', path, { optional: true });

  const settings = check.record(project.settings, `${path}.settings`);
  if (settings) checkSettings(check, settings, `${path}.settings`);

  let timeline: Fields | null = check.record(project.timeline, `${path}.timeline`);
  if (timeline) {
    const where = `${path}.timeline`;
    const trackRecords = records(check, check.list(timeline, 'tracks', where), `${where}.tracks`);
    const tracks = trackRecords.map(([track, at]) => checkTrack(check, track, at));
    if (strict) {
      checkUniqueIds(check, 'track', trackRecords);
      checkUniqueIds(check, 'clip', tracks.flatMap((track, k) => (track.clips as Fields[]).map((clip, c): [Fields, string] => [clip, `${trackRecords[k]![1]}.clips[${c}]`])));
    }
    const subtitles = check.list(timeline, 'subtitles', where, []);
    for (const [subtitle, at] of records(check, subtitles, `${where}.subtitles`)) {
      check.text(subtitle, 'text', at);
      check.number(subtitle, 'startTime', at, { min: 0 });
      check.number(subtitle, 'endTime', at, { min: 0 });
    }
    const markers = check.list(timeline, 'markers', where, []);
    for (const [marker, at] of records(check, markers, `${where}.markers`)) check.number(marker, 'time', at, { min: 0 });
    check.number(timeline, 'duration', where, { min: 0, optional: true });
    check.number(timeline, 'masterVolume', where, { min: 0, max: 4, optional: true });
    timeline = { ...timeline, tracks, subtitles: subtitles ?? [], markers: markers ?? [], duration: isNumber(timeline.duration) ? timeline.duration : 0 };
  }

  let mediaLibrary: Fields | null = check.record(project.mediaLibrary, `${path}.mediaLibrary`);
  if (mediaLibrary) {
    const where = `${path}.mediaLibrary`;
    const itemRecords = records(check, check.list(mediaLibrary, 'items', where), `${where}.items`);
    const items = itemRecords.map(([item, at]) => checkMediaItem(check, item, at));
    if (strict) checkUniqueIds(check, 'media', itemRecords);
    mediaLibrary = { ...mediaLibrary, items };
  }

  const engineLists: Record<string, unknown[]> = {};
  for (const key of ENGINE_LISTS) {
    const list = check.list(project, key, path, []);
    for (const [item, at] of records(check, list, `${path}.${key}`)) {
      checkEngineItem(check, item, at);
      if (key === 'textClips') checkCaptionFields(check, item, at);
    }
    engineLists[key] = list ?? [];
  }

  const errors = check.summary();
  if (errors.length > 0) return { project: null, errors };
  const dropped: string[] = [];
  const trackIds = new Set(((timeline?.tracks ?? []) as Fields[]).map((track) => track.id));
  const extras = readTimelineExtras(project, path, trackIds, strict, dropped);
  const now = Date.now();
  const read = {
    ...project,
    createdAt: isNumber(project.createdAt) ? project.createdAt : now,
    modifiedAt: isNumber(project.modifiedAt) ? project.modifiedAt : now,
    settings: { sampleRate: 48000, channels: 2, ...settings },
    timeline,
    mediaLibrary,
    ...engineLists,
    ...extras,
  };
  for (const key of EXTRA_LISTS) if (!(key in extras)) delete (read as Fields)[key];
  if (dropped.length > 0) console.warn(`[Project] Parts of ${path} were left out:`, dropped);
  return { project: read as unknown as FullProject, errors: [], dropped };
}

/** Parses and checks a project text; throws `ProjectTextError` with every problem. */
export function readProjectText(text: string): FullProject {
  const reading = readProjectValue(parseBoundedJson(text));
  if (!reading.project) throw new ProjectTextError(reading.errors.join('; '));
  return reading.project;
}
