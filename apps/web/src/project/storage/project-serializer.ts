/**
 * The project JSON file: an envelope with the schema version, the project and optional export
 * metadata. Media are not included; on import every media item comes back as a placeholder that
 * the user relinks. The envelope's project is the saved form of the document: the project plus
 * the text, shape, SVG and sticker clips that the title and graphics engines hold.
 */
import type { FullProject, MediaItem, Project, SVGClip, ShapeClip, StickerClip, TextClip } from '@/project/types';
import { persistMediaBlob, withReferencedFiles, type ProjectSummary, type StorageEngine, type StoredMediaRecord } from './storage-engine';
import { isRealBlob } from './blob-utils';
import { MAX_PROJECT_TEXT, ProjectTextError, groupDigits, isRecord, parseBoundedJson, readProjectValue, textLengthProblems } from './project-shape';

export const SCHEMA_VERSION = '1.0.0';

/** A project as callers hand it in: the engine-held lists are present in the saved form. */
export type SavableProject = Project & Partial<Pick<FullProject, 'textClips' | 'shapeClips' | 'svgClips' | 'stickerClips'>>;

export interface ProjectJsonMetadata {
  exportedAt: number;
  description: string;
}

/** The file's only top-level value. */
export interface ProjectJsonEnvelope {
  version: string;
  project: FullProject;
  metadata?: ProjectJsonMetadata;
}

export interface ProjectJsonValidation {
  valid: boolean;
  errors: string[];
  warnings: string[];
  /** Ids of media items that have neither a blob nor a thumbnail address. */
  missingAssets: string[];
}

export interface ProjectJsonImport {
  project: FullProject | null;
  validation: ProjectJsonValidation;
}

/** Clip media ids that stand for text and graphics content, not for media. */
const CONTENT_MEDIA_PREFIXES = ['text-', 'shape-', 'svg-', 'sticker-'];

function listOrEmpty<T>(value: T[] | undefined | null): T[] {
  return Array.isArray(value) ? value : [];
}

/** The saved form: the project followed by its four engine-held lists (empty when it carries none). */
function toSavedForm(project: SavableProject): FullProject {
  return {
    ...project,
    textClips: listOrEmpty<TextClip>(project.textClips),
    shapeClips: listOrEmpty<ShapeClip>(project.shapeClips),
    svgClips: listOrEmpty<SVGClip>(project.svgClips),
    stickerClips: listOrEmpty<StickerClip>(project.stickerClips),
  };
}

function asPlaceholder(item: MediaItem): MediaItem {
  if (isRealBlob(item.blob)) return item;
  const placeholder: MediaItem = { ...item, isPlaceholder: true };
  if (item.thumbnailUrl) placeholder.originalUrl = item.thumbnailUrl;
  else delete placeholder.originalUrl;
  return placeholder;
}

/** A copy whose media items have `blob`, `fileHandle` and `waveformData` set to null. */
function stripMediaBlobs<T extends Project>(project: T): T {
  return {
    ...project,
    mediaLibrary: {
      items: project.mediaLibrary.items.map((item) => ({ ...item, blob: null, fileHandle: null, waveformData: null })),
    },
  };
}

/** The project file's text: the envelope around the project without its media data. */
export function projectFileText(project: SavableProject, metadata?: ProjectJsonMetadata): string {
  const envelope: ProjectJsonEnvelope = { version: SCHEMA_VERSION, project: toSavedForm(stripMediaBlobs(project)) };
  if (metadata) envelope.metadata = metadata;
  return JSON.stringify(envelope, null, 2);
}

/** Fields only a bare project (a file without the envelope) has at its top level. */
const BARE_PROJECT_FIELDS = ['id', 'settings', 'timeline', 'mediaLibrary'];

interface FileContent {
  /** The project value, or undefined when an envelope has none. */
  project: unknown;
  /** The envelope's version; null for a bare project. */
  version: unknown;
  bare: boolean;
}

/** What a parsed project file holds: the envelope's parts, or a bare project as written by older versions. */
function fileContent(value: unknown): FileContent | null {
  if (!isRecord(value)) return null;
  const bare = !('project' in value) && !('version' in value) && BARE_PROJECT_FIELDS.some((field) => field in value);
  return bare ? { project: value, version: null, bare } : { project: value.project, version: value.version, bare };
}

const REQUIRED_FIELDS: [keyof Project, string][] = [
  ['id', 'Missing project.id'],
  ['name', 'Missing project.name'],
  ['settings', 'Missing project.settings'],
  ['timeline', 'Missing project.timeline'],
  ['mediaLibrary', 'Missing project.mediaLibrary'],
];

interface FileReading {
  validation: ProjectJsonValidation;
  /** The checked project, when the file is valid. */
  project: FullProject | null;
}

/** Checks a project file's text, in the envelope or bare; every problem goes into the result. */
function checkProjectFile(text: string): FileReading {
  const result: ProjectJsonValidation = { valid: true, errors: [], warnings: [], missingAssets: [] };
  const refuse = (message: string): FileReading => {
    result.errors.push(message);
    result.valid = false;
    return { validation: result, project: null };
  };
  if (text.length > MAX_PROJECT_TEXT) {
    return refuse(`The file is ${groupDigits(text.length)} characters; at most ${groupDigits(MAX_PROJECT_TEXT)} are allowed for a project file`);
  }
  let parsed: unknown;
  try {
    parsed = parseBoundedJson(text);
  } catch (error) {
    const message = error instanceof Error && error.message ? error.message : 'Parse error';
    return refuse(error instanceof ProjectTextError && error.tooDeep ? message : 'Invalid JSON: ' + message);
  }
  const content = fileContent(parsed);
  if (!content) return refuse('The file must hold a project object');

  if (!content.bare) {
    const version = content.version;
    if (!version) {
      result.errors.push('Missing version field');
      result.valid = false;
    } else if (typeof version !== 'string') {
      result.errors.push('version must be text');
      result.valid = false;
    } else if (version !== SCHEMA_VERSION) {
      result.warnings.push(`Version mismatch: expected ${SCHEMA_VERSION}, got ${version}`);
    }
  }
  if (!content.bare && isRecord(parsed) && parsed.metadata !== undefined) {
    const tooLong = textLengthProblems(parsed.metadata, 'metadata');
    if (tooLong.length > 0) return refuse(tooLong.join('; '));
  }
  if (!content.project) return refuse('Missing project field');
  const candidate = isRecord(content.project) ? content.project : null;
  if (!candidate) return refuse('project must be an object');
  for (const [field, message] of REQUIRED_FIELDS) {
    if (!candidate[field]) {
      result.errors.push(message);
      result.valid = false;
    }
  }
  if (!result.valid) return { validation: result, project: null };

  const reading = readProjectValue(candidate);
  if (!reading.project) {
    result.errors.push(...reading.errors);
    result.valid = false;
    return { validation: result, project: null };
  }
  const project = reading.project;
  result.warnings.push(...reading.dropped);

  const mediaIds = new Set<string>();
  for (const item of project.mediaLibrary.items) {
    mediaIds.add(item.id);
    if (!item.blob && !item.thumbnailUrl) result.missingAssets.push(item.id);
  }
  for (const track of project.timeline.tracks) {
    for (const clip of track.clips) {
      const mediaId = clip.mediaId;
      if (!mediaId) continue;
      if (CONTENT_MEDIA_PREFIXES.some((prefix) => mediaId.startsWith(prefix))) continue;
      if (!mediaIds.has(mediaId)) {
        result.errors.push(`Clip ${clip.id} references non-existent mediaId: ${mediaId}`);
        result.valid = false;
      }
    }
  }
  if (result.missingAssets.length > 0) {
    result.warnings.push(`${result.missingAssets.length} asset(s) need replacement`);
  }
  return { validation: result, project: result.valid ? project : null };
}

/** The imported form: every data-less media item flagged as a placeholder. */
function asImported(project: FullProject): FullProject {
  return { ...project, mediaLibrary: { items: project.mediaLibrary.items.map(asPlaceholder) } };
}

/**
 * Reads a project file's text, in the envelope or bare: the checked project with its media as
 * placeholders, or no project and the check that failed.
 */
export function readProjectFile(text: string): ProjectJsonImport {
  const { validation, project } = checkProjectFile(text);
  return { project: project ? asImported(project) : null, validation };
}

/**
 * Reads a stored save's text (the bare project as the editor wrote it): checked for what it needs to
 * open, its numbers for their types only (no work it holds is refused for a value the editor let
 * through). No project and the problems when it does not read as one.
 */
export function readSavedProjectText(text: string): ProjectJsonImport {
  const refused = (errors: string[]): ProjectJsonImport => ({ project: null, validation: { valid: false, errors, warnings: [], missingAssets: [] } });
  try {
    const reading = readProjectValue(parseBoundedJson(text), 'project', { ranges: false });
    if (!reading.project) return refused(reading.errors);
    return { project: reading.project, validation: { valid: true, errors: [], warnings: reading.dropped, missingAssets: [] } };
  } catch (error) {
    return refused([error instanceof Error ? error.message : String(error)]);
  }
}

export class ProjectSerializer {
  constructor(private readonly storage: StorageEngine) {}

  /** A copy whose media items have `blob`, `fileHandle` and `waveformData` set to null. */
  stripMediaBlobs<T extends Project>(project: T): T {
    return stripMediaBlobs(project);
  }

  exportToJson(project: SavableProject): string {
    return projectFileText(project);
  }

  exportToJsonWithMetadata(project: SavableProject, description: string): string {
    return projectFileText(project, { exportedAt: Date.now(), description });
  }

  /** Checks a project JSON text (the envelope, or a bare project); never throws. */
  validateProjectJson(text: string): ProjectJsonValidation {
    return checkProjectFile(text).validation;
  }

  /**
   * The project of a project file with every data-less media item flagged as a placeholder and the
   * engine-held lists present (empty when the file has none), whatever the file's version.
   * Throws a `ProjectTextError` naming what is wrong when the text is not a readable project.
   */
  importFromJson(text: string): FullProject {
    const { project, validation } = readProjectFile(text);
    if (!project) throw new ProjectTextError(validation.errors.join('; '));
    return project;
  }

  importFromJsonWithValidation(text: string): ProjectJsonImport {
    return readProjectFile(text);
  }

  /** Stores the blobs (in the shell, chosen files as references), then the project with `modifiedAt` set to now. */
  async saveProject(project: Project): Promise<void> {
    for (const item of project.mediaLibrary.items) {
      if (!item.blob) continue;
      await persistMediaBlob(project.id, item.id, item.blob, item.metadata, this.storage);
    }
    await this.storage.saveProject({ ...project, modifiedAt: Date.now() });
  }

  /** The stored project with its blobs put back, or null. */
  async loadProject(projectId: string): Promise<Project | null> {
    const project = await this.storage.loadProject(projectId);
    if (!project) return null;
    const stored: StoredMediaRecord[] = [];
    for (const item of project.mediaLibrary.items) {
      const record = await this.storage.loadMedia(item.id);
      if (record) stored.push(record);
    }
    const records = new Map((await withReferencedFiles(stored)).map((record) => [record.id, record]));
    const items: MediaItem[] = project.mediaLibrary.items.map((item) => {
      const record = records.get(item.id);
      return record ? { ...item, blob: record.blob, metadata: record.metadata } : item;
    });
    return { ...project, mediaLibrary: { items } };
  }

  async deleteProject(projectId: string): Promise<void> {
    await this.storage.deleteProject(projectId);
  }

  async listProjects(): Promise<ProjectSummary[]> {
    return this.storage.listProjects();
  }
}

export function createProjectSerializer(storage: StorageEngine): ProjectSerializer {
  return new ProjectSerializer(storage);
}
