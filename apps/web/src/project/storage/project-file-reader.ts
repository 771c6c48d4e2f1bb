/**
 * Reads a project file's text in a worker (`project-file.worker.ts`), so that parsing and checking a
 * project of thousands of clips leaves the page's main thread free; where no worker starts, the same
 * reading runs here. The answer is the one `readProjectFile` gives.
 */
import { readProjectFile, readSavedProjectText, type ProjectJsonImport } from './project-serializer';
import { readSavedChain } from './save-changes';

export interface ProjectFileJob {
  id: number;
  text: string;
  /** A stored save's text (read as `readSavedProjectText` does), not a project file's. */
  save?: boolean;
  /** Only the check is wanted: the answer carries the project's id, not the project. */
  checkOnly?: boolean;
  /** For a save: the changes made since `text` was written, applied in order (`readSavedChain`). */
  changes?: string[];
}

/** The reading a job asks for, on whichever thread runs it. */
export function readJob(job: Pick<ProjectFileJob, 'text' | 'save' | 'changes'>): ProjectJsonImport {
  if (!job.save) return readProjectFile(job.text);
  return job.changes && job.changes.length > 0 ? readSavedChain(job.text, job.changes) : readSavedProjectText(job.text);
}

/**
 * One message of a job's answer. A checked project comes as its clips, a batch per message, and then
 * the reading with every track's clips left out: each message is taken in by a task of its own, so the
 * page never spends long unpacking a project of thousands of clips in one go.
 */
export interface ProjectFileJobResult {
  id: number;
  /** A batch of the clips of track `track`, in order. */
  clips?: { track: number; items: unknown[] };
  reading?: ProjectJsonImport;
  /** For a job that wanted only the check: the id of the project that passed it. */
  projectId?: string;
  error?: string;
}

/** Clips sent in one message. */
export const CLIPS_PER_MESSAGE = 250;

/** The messages that carry `reading`: its clips in batches, then the reading without them. */
export function splitReading(id: number, reading: ProjectJsonImport): ProjectFileJobResult[] {
  const project = reading.project;
  if (!project) return [{ id, reading }];
  const messages: ProjectFileJobResult[] = [];
  project.timeline.tracks.forEach((track, index) => {
    for (let from = 0; from < track.clips.length; from += CLIPS_PER_MESSAGE) {
      messages.push({ id, clips: { track: index, items: track.clips.slice(from, from + CLIPS_PER_MESSAGE) } });
    }
  });
  const tracks = project.timeline.tracks.map((track) => ({ ...track, clips: [] }));
  messages.push({ id, reading: { ...reading, project: { ...project, timeline: { ...project.timeline, tracks } } } });
  return messages;
}

/** Puts the clips received before the reading back into its tracks. */
export function joinReading(reading: ProjectJsonImport, clips: readonly { track: number; items: unknown[] }[]): ProjectJsonImport {
  const project = reading.project;
  if (!project || clips.length === 0) return reading;
  const tracks = project.timeline.tracks.map((track) => ({ ...track, clips: [...track.clips] }));
  for (const batch of clips) {
    const track = tracks[batch.track];
    if (track) track.clips.push(...(batch.items as typeof track.clips));
  }
  return { ...reading, project: { ...project, timeline: { ...project.timeline, tracks } } };
}

let worker: Worker | null | undefined;
let nextJob = 1;
const pending = new Map<number, (result: ProjectFileJobResult) => void>();
const received = new Map<number, { track: number; items: unknown[] }[]>();

function getWorker(): Worker | null {
  if (worker !== undefined) return worker;
  try {
    worker = typeof Worker === 'undefined' ? null : new Worker(new URL('./project-file.worker.ts', import.meta.url), { type: 'module' });
  } catch {
    worker = null;
  }
  if (worker) {
    worker.onmessage = (event: MessageEvent<ProjectFileJobResult>) => {
      const { id, clips, reading } = event.data;
      if (clips) {
        if (!pending.has(id)) return;
        const batches = received.get(id);
        if (batches) batches.push(clips);
        else received.set(id, [clips]);
        return;
      }
      const resolve = pending.get(id);
      pending.delete(id);
      const batches = received.get(id) ?? [];
      received.delete(id);
      resolve?.(reading ? { ...event.data, reading: joinReading(reading, batches) } : event.data);
    };
    worker.onerror = () => {
      // A worker that cannot start leaves its jobs to this thread, and every later one.
      const waiting = [...pending.values()];
      pending.clear();
      received.clear();
      worker?.terminate();
      worker = null;
      for (const resolve of waiting) resolve({ id: 0, error: 'worker failed' });
    };
  }
  return worker;
}

async function readOffThread(text: string, job: Omit<ProjectFileJob, 'id' | 'text'>): Promise<ProjectFileJobResult> {
  const target = getWorker();
  const here = (): ProjectFileJobResult => ({ id: 0, reading: readJob({ text, ...job }) });
  if (!target) return here();
  const id = nextJob++;
  const result = await new Promise<ProjectFileJobResult>((resolve) => {
    pending.set(id, resolve);
    target.postMessage({ id, text, ...job } satisfies ProjectFileJob);
  });
  if (result.reading) return result;
  if (result.error === 'worker failed') return here();
  throw new Error(result.error ?? 'the project file could not be read');
}

/** The checked project of `text` (media as placeholders), or the check that failed. */
export async function readProjectFileOffThread(text: string): Promise<ProjectJsonImport> {
  return (await readOffThread(text, {})).reading!;
}

/** The project of a stored save's text, read as `readSavedProjectText` does, in the worker. */
export async function readSavedProjectOffThread(text: string, changes?: string[]): Promise<ProjectJsonImport> {
  return (await readOffThread(text, { save: true, changes })).reading!;
}

/** Checks a stored save's text in the worker: the problems, or none and the id of its project. */
export async function checkSavedProjectOffThread(text: string, changes?: string[]): Promise<{ errors: string[]; projectId: string | null }> {
  const result = await readOffThread(text, { save: true, checkOnly: true, changes });
  const reading = result.reading!;
  return { errors: reading.validation.errors, projectId: result.projectId ?? reading.project?.id ?? null };
}
