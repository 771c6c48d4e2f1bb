/**
 * Project store slice: the document, its undo machinery and the operations that replace the whole
 * document (new, load, restore from autosave), plus the publication helpers every slice uses.
 *
 * Publication rules for every slice:
 *  1. A change is published as a new top-level `project` value (subscribers compare by identity).
 *  2. Every published change carries a fresh `modifiedAt` (use `withFreshModifiedAt`).
 *  3. An operation that waits on outside work re-reads `get().project` after the wait.
 */
import type { Project, ProjectSettings } from '@/project/types';
import { createDefaultProject } from '@/project/factory';
import type { PhotoProject } from '@/engines/photo/photo-engine';
import type { ProjectSliceCreator, ProjectStoreSet } from '../project-store';

/** An undo entry for the creation of an engine-held clip (text, shape, SVG, sticker). */
export interface ClipUndoEntry {
  type: 'text' | 'shape' | 'svg' | 'sticker';
  /** When the entry last moved onto its stack. */
  timestamp: number;
  clipId: string;
  trackId: string;
  clipData: Record<string, unknown>;
  /** Redo entries only: undoing the clip also undid the creation of its then empty track. */
  hadEmptyTrackUndo?: boolean;
  trackType?: 'text' | 'graphics';
}

/**
 * An undo entry of an editing-template application. The template-applications slice owns the
 * full record (these fields plus every field of the application it records).
 */
export interface TemplateUndoEntry {
  type: 'editing-template';
  mode: 'apply' | 'update';
  timestamp: number;
  description: string;
  [field: string]: unknown;
}

export interface LifecycleSlice {
  project: Project;
  photoProjects: Map<string, PhotoProject>;
  clipUndoStack: ClipUndoEntry[];
  clipRedoStack: ClipUndoEntry[];
  templateUndoStack: TemplateUndoEntry[];
  templateRedoStack: TemplateUndoEntry[];

  createNewProject(name?: string, settings?: Partial<ProjectSettings>): void;
}

/** A modification time later than `previous`, so every publication moves it. */
export function nextModifiedAt(previous: number): number {
  return Math.max(Date.now(), previous + 1);
}

/** A new top-level copy of the document with a fresh `modifiedAt`. */
export function withFreshModifiedAt(project: Project): Project {
  return { ...project, modifiedAt: nextModifiedAt(project.modifiedAt) };
}

/** Publishes a changed document (direct write): a new top-level value with a fresh `modifiedAt`. */
export function publishProject(set: ProjectStoreSet, project: Project): void {
  set({ project: withFreshModifiedAt(project) });
}

function emptyUndoStacks(): Pick<LifecycleSlice, 'clipUndoStack' | 'clipRedoStack' | 'templateUndoStack' | 'templateRedoStack'> {
  return { clipUndoStack: [], clipRedoStack: [], templateUndoStack: [], templateRedoStack: [] };
}

export const createLifecycleSlice: ProjectSliceCreator<LifecycleSlice> = (set) => ({
  project: createDefaultProject(),
  photoProjects: new Map(),
  ...emptyUndoStacks(),

  createNewProject(name, settings) {
    set({ project: createDefaultProject(name, settings), ...emptyUndoStacks() });
  },
});
