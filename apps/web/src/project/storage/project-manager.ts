/**
 * The project manager: new projects from start templates, project files (".vxmr", ".json" accepted)
 * through the browser's file pickers with a download or file-input fallback, and a recent-projects
 * list in the IndexedDB database "vexmoor-projects". Also clearing all stored project data.
 */
import { v4 as uuidv4 } from 'uuid';
import type { FullProject, Project, ProjectSettings, Track, TrackType } from '@/project/types';
import { sharedStorageEngine } from './storage-engine';
import { buildTrack } from '@/project/track-builder';
import { AUTOSAVE_DB_NAME } from './auto-save';
import { IndexedDBUnavailableError, connect, deleteDatabase, runRequest, type DatabaseSchema } from './indexed-db';
import { projectFileText } from './project-serializer';
import { readProjectFileOffThread } from './project-file-reader';
import { ProjectTextError, isRecord, projectFileSizeProblem, readProjectValue } from './project-shape';

export const PROJECTS_DB_NAME = 'vexmoor-projects';
export const PROJECTS_DB_VERSION = 1;
export const MAX_RECENT_PROJECTS = 10;
export const PROJECT_FILE_EXTENSION = '.vxmr';

const PROJECT_FILE_TYPES = [
  { description: 'Vexmoor Project', accept: { 'application/json': ['.vxmr', '.json'] } },
];

export interface NewProjectTemplate {
  id: string;
  name: string;
  description: string;
  category: string;
  settings: Pick<ProjectSettings, 'width' | 'height' | 'frameRate'>;
  tracks: { type: TrackType; name: string }[];
}

export const NEW_PROJECT_TEMPLATES: readonly NewProjectTemplate[] = Object.freeze([
  {
    id: 'blank', name: 'Blank Project', description: 'Start from scratch with no pre-configured tracks', category: 'General',
    settings: { width: 1920, height: 1080, frameRate: 30 }, tracks: [],
  },
  {
    id: 'youtube-landscape', name: 'YouTube Landscape', description: '1920x1080 at 30fps - Standard YouTube format', category: 'Social Media',
    settings: { width: 1920, height: 1080, frameRate: 30 },
    tracks: [{ type: 'video', name: 'Main Video' }, { type: 'audio', name: 'Background Music' }, { type: 'audio', name: 'Voiceover' }],
  },
  {
    id: 'youtube-short', name: 'YouTube Shorts', description: '1080x1920 at 60fps - Vertical short-form content', category: 'Social Media',
    settings: { width: 1080, height: 1920, frameRate: 60 },
    tracks: [{ type: 'video', name: 'Main Video' }, { type: 'audio', name: 'Audio' }, { type: 'text', name: 'Captions' }],
  },
  {
    id: 'tiktok', name: 'TikTok', description: '1080x1920 at 60fps - Optimized for TikTok', category: 'Social Media',
    settings: { width: 1080, height: 1920, frameRate: 60 },
    tracks: [{ type: 'video', name: 'Main' }, { type: 'audio', name: 'Sound' }],
  },
  {
    id: 'instagram-reel', name: 'Instagram Reel', description: '1080x1920 at 30fps - Instagram Reels format', category: 'Social Media',
    settings: { width: 1080, height: 1920, frameRate: 30 },
    tracks: [{ type: 'video', name: 'Video' }, { type: 'audio', name: 'Audio' }],
  },
  {
    id: 'instagram-post', name: 'Instagram Post', description: '1080x1080 at 30fps - Square format for posts', category: 'Social Media',
    settings: { width: 1080, height: 1080, frameRate: 30 }, tracks: [{ type: 'video', name: 'Video' }],
  },
  {
    id: 'cinematic-4k', name: 'Cinematic 4K', description: '3840x2160 at 24fps - Film-like quality', category: 'Professional',
    settings: { width: 3840, height: 2160, frameRate: 24 },
    tracks: [
      { type: 'video', name: 'A-Roll' }, { type: 'video', name: 'B-Roll' },
      { type: 'audio', name: 'Dialogue' }, { type: 'audio', name: 'Music' }, { type: 'audio', name: 'SFX' },
    ],
  },
  {
    id: 'podcast', name: 'Podcast Video', description: '1920x1080 at 30fps - Audio-focused with waveform visualizer', category: 'Audio',
    settings: { width: 1920, height: 1080, frameRate: 30 },
    tracks: [
      { type: 'video', name: 'Background' }, { type: 'audio', name: 'Host' }, { type: 'audio', name: 'Guest' }, { type: 'graphics', name: 'Waveform' },
    ],
  },
  {
    id: 'tutorial', name: 'Screen Recording', description: '1920x1080 at 60fps - Perfect for tutorials', category: 'Educational',
    settings: { width: 1920, height: 1080, frameRate: 60 },
    tracks: [
      { type: 'video', name: 'Screen' }, { type: 'video', name: 'Webcam' }, { type: 'audio', name: 'Narration' }, { type: 'text', name: 'Annotations' },
    ],
  },
]);

export interface RecentProjectRecord {
  id: string;
  name: string;
  lastOpened: number;
  fileHandle?: FileSystemFileHandle;
  duration: number;
  trackCount: number;
}

export interface CreateProjectOptions {
  name?: string;
  templateId?: string;
  settings?: Partial<ProjectSettings>;
}

export interface ProjectManagerEventMap {
  projectOpened: { project: Project };
  projectSaved: { project: Project };
  recentUpdated: undefined;
  /** A chosen file could not be opened; `message` says why (for a project file, which fields are wrong). */
  openFailed: { fileName: string | null; message: string };
}

export type ProjectManagerEvent = keyof ProjectManagerEventMap;

type Listener = (payload: unknown) => void;

interface SavePickerWindow {
  showSaveFilePicker?: (options: { suggestedName: string; types: typeof PROJECT_FILE_TYPES }) => Promise<FileSystemFileHandle>;
  showOpenFilePicker?: (options: { multiple: boolean; types: typeof PROJECT_FILE_TYPES }) => Promise<FileSystemFileHandle[]>;
}

interface PermissionedHandle {
  queryPermission?: (descriptor: { mode: 'read' | 'readwrite' }) => Promise<PermissionState>;
  requestPermission?: (descriptor: { mode: 'read' | 'readwrite' }) => Promise<PermissionState>;
}

function isAbortError(error: unknown): boolean {
  return typeof error === 'object' && error !== null && (error as { name?: unknown }).name === 'AbortError';
}

/**
 * A project read from a file, in the envelope or bare (the form older versions wrote): checked, with
 * the engine-held lists present (a file without them gives empty lists, so no title or graphic of
 * the project open before carries over into it) and its data-less media as placeholders.
 * Rejects with a `ProjectTextError` naming every problem when the file is not a readable project.
 */
async function parseProjectFile(file: Blob): Promise<FullProject> {
  // A file too large to be a project is refused before its text is read.
  const tooLarge = projectFileSizeProblem(file.size);
  if (tooLarge) throw new ProjectTextError(tooLarge);
  const text = await file.text();
  // Read and checked in a worker: a project of thousands of clips leaves the window answering.
  const { project, validation } = await readProjectFileOffThread(text);
  if (!project) throw new ProjectTextError(validation.errors.join('; '));
  return project;
}

function fileText(project: Project): string {
  return projectFileText(project);
}

/** A stored recent entry that the list can show: ids and names as text, times and counts as numbers. */
function isRecentRecord(value: unknown): value is RecentProjectRecord {
  if (!isRecord(value)) return false;
  const finite = (field: unknown) => typeof field === 'number' && Number.isFinite(field);
  return (
    typeof value.id === 'string' &&
    typeof value.name === 'string' &&
    finite(value.lastOpened) &&
    finite(value.duration) &&
    finite(value.trackCount)
  );
}

export class ProjectManager {
  private db: IDBDatabase | null = null;
  private currentFileHandle: FileSystemFileHandle | null = null;
  private listeners = new Map<ProjectManagerEvent, Set<Listener>>();

  async initialize(): Promise<void> {
    const schema: DatabaseSchema = {
      name: PROJECTS_DB_NAME,
      version: PROJECTS_DB_VERSION,
      stores: [
        { name: 'projects', keyPath: 'id' },
        { name: 'recent', keyPath: 'id', indexes: ['lastOpened'] },
      ],
    };
    const db = await connect(schema, {
      // Let clearing all data delete the database while this page is open.
      onClosed: (closed) => {
        if (this.db === closed) this.db = null;
      },
    }).catch((error: unknown) => {
      if (error instanceof IndexedDBUnavailableError) throw error;
      throw new Error('Failed to open database: ' + (error ? (error as Error).message : 'undefined'));
    });
    this.db = db;
  }

  // -------------------------------------------------------------------------------------------------
  // Creating
  // -------------------------------------------------------------------------------------------------

  createProject(options: CreateProjectOptions = {}): Project {
    const template = NEW_PROJECT_TEMPLATES.find((t) => t.id === options.templateId) ?? NEW_PROJECT_TEMPLATES[0]!;
    const base: ProjectSettings = { width: 1920, height: 1080, frameRate: 30, sampleRate: 48000, channels: 2 };
    const settings = {
      ...base,
      ...template.settings,
      ...(options.settings ?? {}),
    } as ProjectSettings;
    const now = Date.now();
    // Template tracks are numbered by position: "track-<ms>-0", "track-<ms>-1", …
    const tracks: Track[] = template.tracks.map((track, index) => buildTrack(track.type, track.name, `track-${now}-${index}`));
    const project: Project = {
      id: uuidv4(),
      name: options.name ? options.name : 'Untitled Project',
      createdAt: now,
      modifiedAt: now,
      settings,
      mediaLibrary: { items: [] },
      timeline: { tracks, subtitles: [], duration: 0, markers: [] },
    };
    this.currentFileHandle = null;
    this.emit('projectOpened', { project });
    return project;
  }

  getTemplates(): NewProjectTemplate[] {
    return NEW_PROJECT_TEMPLATES.map((template) => ({
      ...template,
      settings: { ...template.settings },
      tracks: template.tracks.map((track) => ({ ...track })),
    }));
  }

  getTemplatesByCategory(): Map<string, NewProjectTemplate[]> {
    const groups = new Map<string, NewProjectTemplate[]>();
    for (const template of this.getTemplates()) {
      const group = groups.get(template.category) ?? [];
      group.push(template);
      groups.set(template.category, group);
    }
    return groups;
  }

  // -------------------------------------------------------------------------------------------------
  // Saving
  // -------------------------------------------------------------------------------------------------

  async saveProject(project: Project): Promise<boolean> {
    if (this.currentFileHandle) return this.saveToFileHandle(project, this.currentFileHandle);
    return this.saveProjectAs(project);
  }

  async saveProjectAs(project: Project): Promise<boolean> {
    const picker = (globalThis as SavePickerWindow).showSaveFilePicker;
    if (typeof picker !== 'function') return this.downloadProject(project);
    try {
      const handle = await picker({ suggestedName: `${project.name}${PROJECT_FILE_EXTENSION}`, types: PROJECT_FILE_TYPES });
      const written = await this.saveToFileHandle(project, handle);
      if (written) {
        this.currentFileHandle = handle;
        await this.addToRecent(project, handle);
      }
      return written;
    } catch (error) {
      if (isAbortError(error)) return false;
      console.error('[ProjectManager] Save failed:', error);
      return false;
    }
  }

  async saveToFileHandle(project: Project, handle: FileSystemFileHandle): Promise<boolean> {
    try {
      const writable = await handle.createWritable();
      await writable.write(fileText(project));
      await writable.close();
      this.emit('projectSaved', { project });
      return true;
    } catch (error) {
      console.error('[ProjectManager] Save to file failed:', error);
      return false;
    }
  }

  downloadProject(project: Project): boolean {
    try {
      const blob = new Blob([fileText(project)], { type: 'application/json' });
      const url = URL.createObjectURL(blob);
      const link = document.createElement('a');
      link.href = url;
      link.download = `${project.name}${PROJECT_FILE_EXTENSION}`;
      document.body.appendChild(link);
      link.click();
      link.remove();
      URL.revokeObjectURL(url);
      this.emit('projectSaved', { project });
      return true;
    } catch (error) {
      console.error('[ProjectManager] Download failed:', error);
      return false;
    }
  }

  // -------------------------------------------------------------------------------------------------
  // Opening
  // -------------------------------------------------------------------------------------------------

  async openProject(): Promise<FullProject | null> {
    const picker = (globalThis as SavePickerWindow).showOpenFilePicker;
    if (typeof picker !== 'function') return this.openProjectViaInput();
    let fileName: string | null = null;
    try {
      const [handle] = await picker({ multiple: false, types: PROJECT_FILE_TYPES });
      if (!handle) return null;
      const file = await handle.getFile();
      fileName = file.name ?? null;
      const project = await parseProjectFile(file);
      this.currentFileHandle = handle;
      await this.addToRecent(project, handle);
      this.emit('projectOpened', { project });
      return project;
    } catch (error) {
      if (isAbortError(error)) return null;
      this.reportOpenFailure('[ProjectManager] Open failed:', fileName, error);
      return null;
    }
  }

  openProjectViaInput(): Promise<FullProject | null> {
    return new Promise((resolve) => {
      const input = document.createElement('input');
      input.type = 'file';
      input.accept = '.vxmr,.json';
      input.addEventListener('cancel', () => resolve(null));
      input.addEventListener('change', () => {
        const file = input.files?.[0];
        if (!file) {
          resolve(null);
          return;
        }
        void parseProjectFile(file)
          .then(async (project) => {
            await this.addToRecent(project);
            this.emit('projectOpened', { project });
            resolve(project);
          })
          .catch((error: unknown) => {
            this.reportOpenFailure('[ProjectManager] Parse failed:', file.name ?? null, error);
            resolve(null);
          });
      });
      input.click();
    });
  }

  async openRecentProject(record: RecentProjectRecord): Promise<FullProject | Project | null> {
    if (!record.fileHandle) return this.loadProjectFromDb(record.id);
    try {
      const handle = record.fileHandle as FileSystemFileHandle & PermissionedHandle;
      let permission = (await handle.queryPermission?.({ mode: 'read' })) ?? 'granted';
      if (permission !== 'granted') permission = (await handle.requestPermission?.({ mode: 'read' })) ?? 'denied';
      if (permission !== 'granted') return null;
      const file = await handle.getFile();
      const project = await parseProjectFile(file);
      this.currentFileHandle = handle;
      await this.updateRecentTimestamp(record.id);
      this.emit('projectOpened', { project });
      return project;
    } catch (error) {
      this.reportOpenFailure('[ProjectManager] Open recent failed:', record.name, error);
      await this.removeFromRecent(record.id);
      return null;
    }
  }

  async loadProjectFromDb(projectId: string): Promise<Project | null> {
    const db = this.db;
    if (!db) return null;
    const project = await runRequest<Project | undefined>(db, 'projects', 'readonly', (store) => store.get(projectId)).then(
      (record) => record ?? null,
      () => null,
    );
    if (!project) return null;
    const reading = readProjectValue(project);
    if (!reading.project) {
      console.warn(`[ProjectManager] Skipped a stored project that does not read as one: ${reading.errors.join('; ')}`);
      return null;
    }
    this.emit('projectOpened', { project: reading.project });
    return reading.project;
  }

  // -------------------------------------------------------------------------------------------------
  // Recent projects
  // -------------------------------------------------------------------------------------------------

  async getRecentProjects(): Promise<RecentProjectRecord[]> {
    if (!this.db) await this.initialize();
    const db = this.db!;
    try {
      const all = await runRequest<unknown[]>(db, 'recent', 'readonly', (store) => store.index('lastOpened').getAll());
      return this.readableRecent(all)
        .sort((a, b) => b.lastOpened - a.lastOpened)
        .slice(0, MAX_RECENT_PROJECTS);
    } catch {
      return [];
    }
  }

  /** Records the project as opened now; does nothing before `initialize`. Write errors are ignored. */
  async addToRecent(project: Project, fileHandle?: FileSystemFileHandle): Promise<void> {
    const db = this.db;
    if (!db) return;
    const record: RecentProjectRecord = {
      id: project.id,
      name: project.name,
      lastOpened: Date.now(),
      duration: project.timeline?.duration ?? 0,
      trackCount: project.timeline?.tracks?.length ?? 0,
    };
    if (fileHandle) record.fileHandle = fileHandle;
    const written = await this.write(db, (store) => store.put(record));
    if (!written) return;
    this.emit('recentUpdated', undefined);
    await this.trimRecent(db);
  }

  async updateRecentTimestamp(projectId: string): Promise<void> {
    const db = this.db;
    if (!db) return;
    const record = await runRequest<RecentProjectRecord | undefined>(db, 'recent', 'readonly', (store) => store.get(projectId)).catch(
      () => undefined,
    );
    if (record) await this.write(db, (store) => store.put({ ...record, lastOpened: Date.now() }));
  }

  async removeFromRecent(projectId: string): Promise<void> {
    const db = this.db;
    if (!db) return;
    await this.write(db, (store) => store.delete(projectId));
    this.emit('recentUpdated', undefined);
  }

  async clearRecentProjects(): Promise<void> {
    const db = this.db;
    if (!db) return;
    await this.write(db, (store) => store.clear());
    this.emit('recentUpdated', undefined);
  }

  /** The entries that read as recent projects; each other stored entry is skipped and reported. */
  private readableRecent(all: unknown[]): RecentProjectRecord[] {
    const readable: RecentProjectRecord[] = [];
    for (const entry of all) {
      if (isRecentRecord(entry)) readable.push(entry);
      else console.warn('[ProjectManager] Skipped a recent entry that does not read as a project:', describeEntry(entry));
    }
    return readable;
  }

  private reportOpenFailure(logLine: string, fileName: string | null, error: unknown): void {
    const message = error instanceof Error && error.message ? error.message : String(error);
    console.error(`${logLine} ${message}`, error);
    this.emit('openFailed', { fileName, message });
  }

  private async trimRecent(db: IDBDatabase): Promise<void> {
    const all = await runRequest<RecentProjectRecord[]>(db, 'recent', 'readonly', (store) => store.getAll()).catch(() => []);
    const surplus = all.sort((a, b) => b.lastOpened - a.lastOpened).slice(MAX_RECENT_PROJECTS);
    if (surplus.length === 0) return;
    await this.write(db, (store) => {
      for (const record of surplus) store.delete(record.id);
    });
  }

  /** One read-write transaction on "recent"; true when it committed. */
  private write(db: IDBDatabase, issue: (store: IDBObjectStore) => unknown): Promise<boolean> {
    return runRequest<void>(db, 'recent', 'readwrite', (store) => void issue(store)).then(
      () => true,
      () => false,
    );
  }

  // -------------------------------------------------------------------------------------------------
  // State and events
  // -------------------------------------------------------------------------------------------------

  getCurrentFileHandle(): FileSystemFileHandle | null {
    return this.currentFileHandle;
  }

  hasUnsavedChanges(project: Project & { lastSavedAt?: number }): boolean {
    if (!this.currentFileHandle) return true;
    return project.modifiedAt > (project.lastSavedAt ?? 0);
  }

  on<E extends ProjectManagerEvent>(event: E, callback: (payload: ProjectManagerEventMap[E]) => void): () => void {
    let set = this.listeners.get(event);
    if (!set) {
      set = new Set();
      this.listeners.set(event, set);
    }
    set.add(callback as Listener);
    return () => {
      this.listeners.get(event)?.delete(callback as Listener);
    };
  }

  private emit<E extends ProjectManagerEvent>(event: E, payload: ProjectManagerEventMap[E]): void {
    for (const callback of this.listeners.get(event) ?? []) {
      try {
        callback(payload);
      } catch (error) {
        console.error('[ProjectManager] Event callback error:', error);
      }
    }
  }
}

/** A short, safe description of a stored entry for the log. */
function describeEntry(entry: unknown): string {
  if (isRecord(entry) && typeof entry.id === 'string') return `id ${entry.id}`;
  return typeof entry;
}

/** The page's one project manager. */
export const projectManager = new ProjectManager();

/**
 * Empties every store of "vexmoor-db" in one transaction (a failure is thrown and nothing further
 * happens), then deletes the autosave, project and template databases.
 */
export async function clearAllStoredData(): Promise<void> {
  await sharedStorageEngine.clearAllData();
  await Promise.all([deleteDatabase(AUTOSAVE_DB_NAME), deleteDatabase(PROJECTS_DB_NAME), deleteDatabase('vexmoor-templates')]);
}
