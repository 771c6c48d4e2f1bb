/**
 * The project template engine: the local template store ("vexmoor-templates"), the built-in list,
 * turning a project into a template, and applying a template by placeholder clips or, for
 * scriptable templates, by property targets.
 *
 * Scriptable templates may come from the cloud service, so their property paths are outside input:
 * a path can only walk and set a record's own properties, and never `__proto__`, `constructor` or
 * `prototype`. Placeholder patterns and the values tested against them are length-capped.
 */
import type { Effect, MediaItem, Project, ProjectSettings } from '@/project/types';
import {
  BUILTIN_TEMPLATES,
  type PlaceholderReplacement,
  type PlaceholderReplacements,
  type ProjectTemplate,
  type TemplateClip,
  type TemplatePlaceholder,
  type TemplateSummary,
  type TemplateTimeline,
} from './project-templates';
import { LazyConnection, runRequest, type DatabaseSchema } from '@/project/storage/indexed-db';
import { randomBase36 } from '@/project/random-id';

export const TEMPLATE_DB_NAME = 'vexmoor-templates';
export const TEMPLATE_DB_VERSION = 1;
export const TEMPLATE_STORE = 'templates';

/** Longest placeholder pattern accepted. */
export const MAX_PLACEHOLDER_PATTERN_LENGTH = 256;
/** Longest value tested against a placeholder pattern. */
export const MAX_PATTERN_VALUE_LENGTH = 1000;

const FORBIDDEN_PATH_NAMES = new Set(['__proto__', 'constructor', 'prototype']);
const PATH_SEGMENT = /^([A-Za-z0-9_]+)(?:\[(\d+)\])?$/;
const HEX_COLOR = /^#(?:[0-9a-fA-F]{6}|[0-9a-fA-F]{8})$/;
const CONTENT_PREFIXES = ['text-', 'shape-', 'svg-'];

export interface PlaceholderValidationError {
  placeholderId: string;
  message: string;
  type: 'missing' | 'invalid' | 'constraint';
}

export interface TemplateTextClipSpec {
  id: string;
  text: string;
  placeholderId: string;
  trackId?: string;
  startTime?: number;
  duration?: number;
  transform?: unknown;
}

export interface ApplyTemplateResult {
  project: Project;
  missingPlaceholders: string[];
  textClips: TemplateTextClipSpec[];
}

export interface ApplyScriptableTemplateResult {
  project: Project;
  result: { success: boolean; errors: PlaceholderValidationError[]; warnings: string[] };
  textClips: TemplateTextClipSpec[];
}

export interface CreateTemplateOptions {
  name: string;
  description: string;
  category: string;
  placeholders: TemplatePlaceholder[];
  tags?: string[];
}

export interface ResolvedPath {
  parent: Record<string, unknown>;
  key: string;
  /** Present when the last name carried an index. */
  index?: number;
  value: unknown;
}

type PlainRecord = Record<string, unknown>;

function hasOwn(record: object, key: string): boolean {
  return Object.prototype.hasOwnProperty.call(record, key);
}

function isContainer(value: unknown): value is PlainRecord | unknown[] {
  return typeof value === 'object' && value !== null;
}

function isEmptyDefault(value: unknown): boolean {
  return value === undefined || value === null || value === '' || value === 0 || value === false;
}

function makeMediaItem(id: string, name: string, blob: Blob): MediaItem {
  return {
    id,
    name,
    type: 'image',
    fileHandle: null,
    blob,
    metadata: { duration: 0, width: 1920, height: 1080, frameRate: 30, codec: '', sampleRate: 0, channels: 0, fileSize: blob.size },
    thumbnailUrl: null,
    waveformData: null,
  };
}

function withoutPlaceholderFields<T extends { isPlaceholder?: boolean; placeholderId?: string }>(record: T): Omit<T, 'isPlaceholder' | 'placeholderId'> {
  const copy = { ...record };
  delete copy.isPlaceholder;
  delete copy.placeholderId;
  return copy;
}

const TEMPLATE_DATABASE: DatabaseSchema = {
  name: TEMPLATE_DB_NAME,
  version: TEMPLATE_DB_VERSION,
  stores: [{ name: TEMPLATE_STORE, keyPath: 'id' }],
};

export class TemplateEngine {
  /** Opened again after clearing all data deleted the database while this page was open. */
  private readonly connection = new LazyConnection(TEMPLATE_DATABASE);
  private templates = new Map<string, ProjectTemplate>();

  // -------------------------------------------------------------------------------------------------
  // Store
  // -------------------------------------------------------------------------------------------------

  /** Opens the store once and puts the built-ins in the in-memory map. */
  async initialize(): Promise<void> {
    if (this.connection.isOpen) return;
    await this.connection.open();
    for (const template of BUILTIN_TEMPLATES) this.templates.set(template.id, template);
  }

  private async database(): Promise<IDBDatabase> {
    if (!this.connection.isOpen) await this.initialize();
    return this.connection.open();
  }

  async saveTemplate(template: ProjectTemplate): Promise<void> {
    await runRequest(await this.database(), TEMPLATE_STORE, 'readwrite', (store) => store.put(template));
    this.templates.set(template.id, template);
  }

  async loadTemplate(id: string): Promise<ProjectTemplate | undefined> {
    const held = this.templates.get(id);
    if (held) return held;
    const record = await runRequest<ProjectTemplate | undefined>(await this.database(), TEMPLATE_STORE, 'readonly', (store) => store.get(id));
    if (record) this.templates.set(record.id, record);
    return record ?? undefined;
  }

  async deleteTemplate(id: string): Promise<void> {
    if (id.startsWith('builtin-')) throw new Error('Cannot delete built-in templates');
    await runRequest(await this.database(), TEMPLATE_STORE, 'readwrite', (store) => store.delete(id));
    this.templates.delete(id);
  }

  /** Summaries of the built-ins in their order, then of every stored template. */
  async listTemplates(): Promise<TemplateSummary[]> {
    const stored = await runRequest<ProjectTemplate[]>(await this.database(), TEMPLATE_STORE, 'readonly', (store) => store.getAll());
    return [...BUILTIN_TEMPLATES, ...stored].map((template) => this.toSummary(template));
  }

  getBuiltinTemplates(): ProjectTemplate[] {
    return [...BUILTIN_TEMPLATES];
  }

  getTemplatesByCategory(category: string): ProjectTemplate[] {
    return [...this.templates.values()].filter((template) => template.category === category);
  }

  searchTemplates(query: string): ProjectTemplate[] {
    const needle = query.toLowerCase();
    return [...this.templates.values()].filter(
      (template) =>
        template.name.toLowerCase().includes(needle) ||
        template.description.toLowerCase().includes(needle) ||
        template.tags.some((tag) => tag.toLowerCase().includes(needle)),
    );
  }

  getAllTemplates(): ProjectTemplate[] {
    return [...this.templates.values()];
  }

  toSummary(template: ProjectTemplate): TemplateSummary {
    return {
      id: template.id,
      name: template.name,
      category: template.category,
      thumbnailUrl: template.thumbnailUrl,
      placeholderCount: template.placeholders.length,
      duration: template.timeline.duration,
    };
  }

  // -------------------------------------------------------------------------------------------------
  // Making and applying templates
  // -------------------------------------------------------------------------------------------------

  createFromProject(project: Project, options: CreateTemplateOptions): ProjectTemplate {
    const placeholderIds = new Set(options.placeholders.map((placeholder) => placeholder.id));
    const now = Date.now();
    const timeline: TemplateTimeline = {
      ...project.timeline,
      tracks: project.timeline.tracks.map((track) => ({
        ...track,
        clips: track.clips.map((clip) => {
          const copy: TemplateClip = { ...clip, isPlaceholder: placeholderIds.has(clip.mediaId) };
          if (copy.isPlaceholder) copy.placeholderId = clip.mediaId;
          else delete copy.placeholderId;
          return copy;
        }),
      })),
      subtitles: (project.timeline.subtitles ?? []).map((subtitle) => ({ ...subtitle, isPlaceholder: false })),
    };
    return {
      id: `template-${now}-${randomBase36(7)}`,
      name: options.name,
      description: options.description,
      category: options.category,
      thumbnailUrl: null,
      previewUrl: null,
      createdAt: now,
      modifiedAt: now,
      settings: project.settings,
      timeline,
      placeholders: options.placeholders,
      tags: options.tags ?? [],
      version: '1.0.0',
    };
  }

  /** Builds a project from a template by its placeholder clips; missing values are reported, not refused. */
  applyTemplate(template: ProjectTemplate, replacements: PlaceholderReplacements): ApplyTemplateResult {
    const values: PlaceholderReplacements = { ...replacements };
    const byId = new Map(template.placeholders.map((placeholder) => [placeholder.id, placeholder]));
    const missingPlaceholders: string[] = [];
    for (const placeholder of template.placeholders) {
      if (!hasOwn(values, placeholder.id) && !isEmptyDefault(placeholder.defaultValue)) {
        values[placeholder.id] = { type: placeholder.type, value: placeholder.defaultValue };
      }
      if (placeholder.required && !hasOwn(values, placeholder.id)) missingPlaceholders.push(placeholder.label);
    }
    const replacementOf = (id: string): PlaceholderReplacement | undefined => (hasOwn(values, id) ? values[id] : undefined);

    const now = Date.now();
    const items = this.mediaFromReplacements(template, replacementOf, (placeholder, replacement) =>
      typeof replacement.value === 'string' ? replacement.value : placeholder.label,
    );

    const textClips: TemplateTextClipSpec[] = [];
    const tracks = template.timeline.tracks.map((track) => ({
      ...track,
      clips: track.clips.map((clip) => {
        const placeholder = clip.isPlaceholder && clip.placeholderId ? byId.get(clip.placeholderId) : undefined;
        const replacement = placeholder ? replacementOf(placeholder.id) : undefined;
        if (placeholder?.type === 'text') {
          const value = replacement?.value;
          const textValue =
            value !== undefined && value !== null && value !== ''
              ? String(value)
              : !isEmptyDefault(placeholder.defaultValue)
                ? String(placeholder.defaultValue)
                : 'Text';
          textClips.push({ id: clip.id, text: textValue, placeholderId: placeholder.id });
        }
        const copy = withoutPlaceholderFields(clip);
        if (!placeholder || !replacement) return copy;
        if (CONTENT_PREFIXES.some((prefix) => clip.mediaId.startsWith(prefix))) return copy;
        return { ...copy, mediaId: placeholder.id };
      }),
    }));

    const subtitles = (template.timeline.subtitles ?? []).map((subtitle) => {
      const replacement = subtitle.isPlaceholder && subtitle.placeholderId ? replacementOf(subtitle.placeholderId) : undefined;
      const copy = withoutPlaceholderFields(subtitle);
      if (replacement && (replacement.type === 'text' || replacement.type === 'subtitle')) {
        return { ...copy, text: String(replacement.value ?? '') };
      }
      return copy;
    });

    const project: Project = {
      id: `project-${now}-${randomBase36(7)}`,
      name: `${template.name} - Copy`,
      createdAt: now,
      modifiedAt: now,
      settings: { ...template.settings } as ProjectSettings,
      mediaLibrary: { items },
      timeline: { ...template.timeline, tracks, subtitles } as Project['timeline'],
    };
    return { project, missingPlaceholders, textClips };
  }

  /** Builds a project from a scriptable template by writing each placeholder's value to its targets. */
  applyScriptableTemplate(template: ProjectTemplate, replacements: PlaceholderReplacements): ApplyScriptableTemplateResult {
    const values: PlaceholderReplacements = { ...replacements };
    const errors: PlaceholderValidationError[] = [];
    const warnings: string[] = [];
    const replacementOf = (id: string): PlaceholderReplacement | undefined => (hasOwn(values, id) ? values[id] : undefined);
    for (const placeholder of template.placeholders) {
      if (!hasOwn(values, placeholder.id) && placeholder.defaultValue !== undefined) {
        values[placeholder.id] = { type: placeholder.type, value: placeholder.defaultValue };
      }
      const error = this.validatePlaceholderValue(placeholder, replacementOf(placeholder.id)?.value);
      if (error) errors.push(error);
    }

    const now = Date.now();
    const timeline = JSON.parse(JSON.stringify(template.timeline)) as TemplateTimeline;
    const findClip = (id: string): TemplateClip | undefined => {
      for (const track of timeline.tracks) {
        const clip = track.clips.find((c) => c.id === id);
        if (clip) return clip;
      }
      return undefined;
    };
    const findEffect = (id: string): Effect | undefined => {
      for (const track of timeline.tracks) {
        for (const clip of track.clips) {
          const effect = (clip.effects ?? []).find((e) => e.id === id);
          if (effect) return effect;
        }
      }
      return undefined;
    };

    const textClips: TemplateTextClipSpec[] = [];
    for (const placeholder of template.placeholders) {
      const replacement = replacementOf(placeholder.id);
      if (!replacement) continue;
      for (const target of placeholder.targets ?? []) {
        if (target.clipId !== undefined) {
          const clip = findClip(target.clipId);
          if (!clip) warnings.push(`Clip ${target.clipId} not found for placeholder ${placeholder.id}`);
          else if (!this.setPropertyByPath(clip, target.property, replacement.value)) {
            warnings.push(`Failed to set ${target.property} on clip ${target.clipId}`);
          }
        } else if (target.trackId !== undefined) {
          const track = timeline.tracks.find((t) => t.id === target.trackId);
          if (!track) warnings.push(`Track ${target.trackId} not found for placeholder ${placeholder.id}`);
          else if (!this.setPropertyByPath(track, target.property, replacement.value)) {
            warnings.push(`Failed to set ${target.property} on track ${target.trackId}`);
          }
        } else if (target.effectId !== undefined) {
          const effect = findEffect(target.effectId);
          if (!effect) warnings.push(`Effect ${target.effectId} not found for placeholder ${placeholder.id}`);
          else if (!this.setPropertyByPath(effect, target.property, replacement.value)) {
            warnings.push(`Failed to set ${target.property} on effect ${target.effectId}`);
          }
        }
      }

      if (placeholder.type !== 'text') continue;
      const value = replacement.value;
      const textValue =
        value !== undefined && value !== null
          ? String(value)
          : placeholder.defaultValue !== undefined && placeholder.defaultValue !== null
            ? String(placeholder.defaultValue)
            : '';
      const entry = (clip: TemplateClip): TemplateTextClipSpec => ({
        id: clip.id,
        text: textValue,
        placeholderId: placeholder.id,
        trackId: clip.trackId,
        startTime: clip.startTime,
        duration: clip.duration,
        transform: clip.transform,
      });
      let found = false;
      for (const target of placeholder.targets ?? []) {
        if (target.clipId === undefined) continue;
        const clip = findClip(target.clipId);
        if (!clip) continue;
        textClips.push(entry(clip));
        found = true;
      }
      if (!found) {
        const fallback = timeline.tracks.flatMap((t) => t.clips).find((c) => c.isPlaceholder && c.placeholderId === placeholder.id);
        if (fallback) textClips.push(entry(fallback));
      }
    }

    const items = this.mediaFromReplacements(template, replacementOf, (placeholder, replacement) =>
      typeof replacement.value === 'string' ? replacement.value : placeholder.label,
    );
    const project: Project = {
      id: `project-${now}-${randomBase36(7)}`,
      name: `${template.name} - Copy`,
      createdAt: now,
      modifiedAt: now,
      settings: { ...template.settings } as ProjectSettings,
      mediaLibrary: { items },
      timeline: timeline as unknown as Project['timeline'],
    };
    return { project, result: { success: errors.length === 0, errors, warnings }, textClips };
  }

  private mediaFromReplacements(
    template: ProjectTemplate,
    replacementOf: (id: string) => PlaceholderReplacement | undefined,
    nameOf: (placeholder: TemplatePlaceholder, replacement: PlaceholderReplacement) => string,
  ): MediaItem[] {
    const items: MediaItem[] = [];
    for (const placeholder of template.placeholders) {
      const replacement = replacementOf(placeholder.id);
      if (replacement?.type === 'media' && replacement.mediaBlob) {
        items.push(makeMediaItem(placeholder.id, nameOf(placeholder, replacement), replacement.mediaBlob));
      }
    }
    return items;
  }

  // -------------------------------------------------------------------------------------------------
  // Validation and property paths
  // -------------------------------------------------------------------------------------------------

  /** The first rule the value breaks, or undefined. An invalid or over-long pattern throws. */
  validatePlaceholderValue(placeholder: TemplatePlaceholder, value: unknown): PlaceholderValidationError | undefined {
    const label = placeholder.label;
    const constraints = placeholder.constraints ?? {};
    const fail = (message: string, type: PlaceholderValidationError['type']): PlaceholderValidationError => ({
      placeholderId: placeholder.id,
      message,
      type,
    });

    if (placeholder.required && (value === undefined || value === null || value === '')) {
      return fail(`${label} is required`, 'missing');
    }
    if (value === undefined || value === null) return undefined;

    switch (placeholder.type) {
      case 'text':
      case 'subtitle': {
        if (typeof value !== 'string') return fail(`${label} must be a string`, 'invalid');
        if (constraints.maxLength && value.length > constraints.maxLength) {
          return fail(`${label} exceeds maximum length of ${constraints.maxLength}`, 'constraint');
        }
        if (constraints.pattern) {
          if (constraints.pattern.length > MAX_PLACEHOLDER_PATTERN_LENGTH) {
            throw new SyntaxError(`Invalid regular expression: pattern longer than ${MAX_PLACEHOLDER_PATTERN_LENGTH} characters`);
          }
          const pattern = new RegExp(constraints.pattern);
          if (value.length > MAX_PATTERN_VALUE_LENGTH || !pattern.test(value)) {
            return fail(`${label} does not match required pattern`, 'constraint');
          }
        }
        break;
      }
      case 'number': {
        if (typeof value !== 'number') return fail(`${label} must be a number`, 'invalid');
        if (typeof constraints.min === 'number' && value < constraints.min) return fail(`${label} must be at least ${constraints.min}`, 'constraint');
        if (typeof constraints.max === 'number' && value > constraints.max) return fail(`${label} must be at most ${constraints.max}`, 'constraint');
        break;
      }
      case 'boolean':
        if (typeof value !== 'boolean') return fail(`${label} must be a boolean`, 'invalid');
        break;
      case 'color':
        if (typeof value !== 'string' || !HEX_COLOR.test(value)) return fail(`${label} must be a valid hex color`, 'invalid');
        break;
      default:
        break;
    }

    if (Array.isArray(constraints.allowedValues) && constraints.allowedValues.length > 0 && !constraints.allowedValues.includes(String(value))) {
      return fail(`${label} must be one of: ${constraints.allowedValues.join(', ')}`, 'constraint');
    }
    return undefined;
  }

  /**
   * Resolves a path of own properties. Each name is letters, digits and underscores, with at most one
   * [index]; `__proto__`, `constructor` and `prototype` are refused.
   */
  resolvePropertyPath(object: unknown, path: string): ResolvedPath | undefined {
    if (!isContainer(object) || typeof path !== 'string' || path.length === 0) return undefined;
    const segments: { name: string; index?: number }[] = [];
    for (const part of path.split('.')) {
      const match = PATH_SEGMENT.exec(part);
      if (!match) return undefined;
      const name = match[1]!;
      if (FORBIDDEN_PATH_NAMES.has(name)) return undefined;
      segments.push(match[2] !== undefined ? { name, index: Number(match[2]) } : { name });
    }

    let current: PlainRecord = object as PlainRecord;
    for (let i = 0; i < segments.length - 1; i++) {
      const { name, index } = segments[i]!;
      if (!hasOwn(current, name)) return undefined;
      const field = current[name];
      if (index !== undefined) {
        if (!Array.isArray(field) || index >= field.length) return undefined;
        const element: unknown = field[index];
        if (!isContainer(element)) return undefined;
        current = element as PlainRecord;
      } else {
        if (!isContainer(field)) return undefined;
        current = field as PlainRecord;
      }
    }

    const last = segments[segments.length - 1]!;
    const field = hasOwn(current, last.name) ? current[last.name] : undefined;
    if (last.index !== undefined) {
      if (!Array.isArray(field)) return undefined;
      return { parent: current, key: last.name, index: last.index, value: last.index < field.length ? field[last.index] : undefined };
    }
    return { parent: current, key: last.name, value: field };
  }

  setPropertyByPath(object: unknown, path: string, value: unknown): boolean {
    const resolved = this.resolvePropertyPath(object, path);
    if (!resolved) return false;
    const { parent, key, index } = resolved;
    if (index !== undefined) {
      const list = parent[key];
      if (!Array.isArray(list) || index >= list.length) return false;
      list[index] = value;
      return true;
    }
    try {
      // An own field is assigned; a new one is defined on the record itself, never through its prototype.
      if (hasOwn(parent, key)) parent[key] = value;
      else Object.defineProperty(parent, key, { value, writable: true, enumerable: true, configurable: true });
    } catch {
      // A field that cannot take the value (a list's length, say).
      return false;
    }
    return true;
  }
}

