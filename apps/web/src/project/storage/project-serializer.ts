/**
 * The project JSON file: an envelope with the schema version, the project and optional export
 * metadata. Media are not included; on import every media item comes back as a placeholder that
 * the user relinks. The envelope's project is the saved form of the document: the project plus
 * the text, shape, SVG and sticker clips that the title and graphics engines hold.
 */
import type { FullProject, MediaItem, Project, SVGClip, ShapeClip, StickerClip, TextClip } from '@/project/types';
import type { ProjectSummary, StorageEngine } from './storage-engine';
import { isRealBlob } from './blob-utils';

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

function failureMessage(error: unknown): string {
  if (error instanceof Error && error.message) return error.message;
  if (typeof error === 'object' && error !== null) {
    const message = (error as { message?: unknown }).message;
    if (typeof message === 'string' && message) return message;
  }
  return 'Parse error';
}

export class ProjectSerializer {
  constructor(private readonly storage: StorageEngine) {}

  /** A copy whose media items have `blob`, `fileHandle` and `waveformData` set to null. */
  stripMediaBlobs<T extends Project>(project: T): T {
    return {
      ...project,
      mediaLibrary: {
        items: project.mediaLibrary.items.map((item) => ({ ...item, blob: null, fileHandle: null, waveformData: null })),
      },
    };
  }

  exportToJson(project: SavableProject): string {
    const envelope: ProjectJsonEnvelope = { version: SCHEMA_VERSION, project: toSavedForm(this.stripMediaBlobs(project)) };
    return JSON.stringify(envelope, null, 2);
  }

  exportToJsonWithMetadata(project: SavableProject, description: string): string {
    const envelope: ProjectJsonEnvelope = {
      version: SCHEMA_VERSION,
      project: toSavedForm(this.stripMediaBlobs(project)),
      metadata: { exportedAt: Date.now(), description },
    };
    return JSON.stringify(envelope, null, 2);
  }

  /** Checks a project JSON text; every problem goes into the result, nothing is thrown. */
  validateProjectJson(text: string): ProjectJsonValidation {
    const result: ProjectJsonValidation = { valid: true, errors: [], warnings: [], missingAssets: [] };
    try {
      const envelope = JSON.parse(text) as Partial<ProjectJsonEnvelope> | null;
      const version = envelope?.version;
      if (!version) {
        result.errors.push('Missing version field');
        result.valid = false;
      } else if (version !== SCHEMA_VERSION) {
        result.warnings.push(`Version mismatch: expected ${SCHEMA_VERSION}, got ${version}`);
      }

      const project = envelope?.project as Partial<Project> | undefined;
      if (!project) {
        result.errors.push('Missing project field');
        result.valid = false;
        return result;
      }

      const required: [keyof Project, string][] = [
        ['id', 'Missing project.id'],
        ['name', 'Missing project.name'],
        ['settings', 'Missing project.settings'],
        ['timeline', 'Missing project.timeline'],
        ['mediaLibrary', 'Missing project.mediaLibrary'],
      ];
      for (const [field, message] of required) {
        if (!project[field]) {
          result.errors.push(message);
          result.valid = false;
        }
      }
      if (!result.valid) return result;

      const mediaIds = new Set<string>();
      for (const item of project.mediaLibrary!.items) {
        mediaIds.add(item.id);
        if (!item.blob && !item.thumbnailUrl) result.missingAssets.push(item.id);
      }

      const tracks = project.timeline!.tracks;
      if (tracks) {
        for (const track of tracks) {
          if (!track.clips) continue;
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
      }

      if (result.missingAssets.length > 0) {
        result.warnings.push(`${result.missingAssets.length} asset(s) need replacement`);
      }
    } catch (error) {
      result.errors.push('Invalid JSON: ' + failureMessage(error));
      result.valid = false;
    }
    return result;
  }

  /**
   * The project of an envelope text with every data-less media item flagged as a placeholder and the
   * engine-held lists present (empty when the file has none), whatever the file's version.
   * Throws the parser's error on malformed text.
   */
  importFromJson(text: string): FullProject {
    const envelope = JSON.parse(text) as ProjectJsonEnvelope;
    const project = envelope.version !== SCHEMA_VERSION ? this.migrate(envelope) : envelope.project;
    const items = project.mediaLibrary.items.map(asPlaceholder);
    return toSavedForm({ ...project, mediaLibrary: { items } });
  }

  importFromJsonWithValidation(text: string): ProjectJsonImport {
    const validation = this.validateProjectJson(text);
    if (!validation.valid) return { project: null, validation };
    return { project: this.importFromJson(text), validation };
  }

  /** Stores the blobs, then the project with `modifiedAt` set to now. */
  async saveProject(project: Project): Promise<void> {
    for (const item of project.mediaLibrary.items) {
      if (!item.blob) continue;
      await this.storage.saveMedia({ id: item.id, projectId: project.id, blob: item.blob, metadata: item.metadata });
    }
    await this.storage.saveProject({ ...project, modifiedAt: Date.now() });
  }

  /** The stored project with its blobs put back, or null. */
  async loadProject(projectId: string): Promise<Project | null> {
    const project = await this.storage.loadProject(projectId);
    if (!project) return null;
    const items: MediaItem[] = [];
    for (const item of project.mediaLibrary.items) {
      const record = await this.storage.loadMedia(item.id);
      items.push(record ? { ...item, blob: record.blob, metadata: record.metadata } : item);
    }
    return { ...project, mediaLibrary: { items } };
  }

  async deleteProject(projectId: string): Promise<void> {
    await this.storage.deleteProject(projectId);
  }

  async listProjects(): Promise<ProjectSummary[]> {
    return this.storage.listProjects();
  }

  /** Brings an envelope of another schema version to this one; there are no migrations yet. */
  private migrate(envelope: ProjectJsonEnvelope): FullProject {
    return envelope.project;
  }
}

export function createProjectSerializer(storage: StorageEngine): ProjectSerializer {
  return new ProjectSerializer(storage);
}
