/**
 * Reads a project file's text in a worker (`project-file.worker.ts`), so that parsing and checking a
 * project of thousands of clips leaves the page's main thread free; where no worker starts, the same
 * reading runs here. The answer is the one `readProjectFile` gives.
 */
import { readProjectFile, type ProjectJsonImport } from './project-serializer';

export interface ProjectFileJob {
  id: number;
  text: string;
}

export interface ProjectFileJobResult {
  id: number;
  reading?: ProjectJsonImport;
  error?: string;
}

let worker: Worker | null | undefined;
let nextJob = 1;
const pending = new Map<number, (result: ProjectFileJobResult) => void>();

function getWorker(): Worker | null {
  if (worker !== undefined) return worker;
  try {
    worker = typeof Worker === 'undefined' ? null : new Worker(new URL('./project-file.worker.ts', import.meta.url), { type: 'module' });
  } catch {
    worker = null;
  }
  if (worker) {
    worker.onmessage = (event: MessageEvent<ProjectFileJobResult>) => {
      pending.get(event.data.id)?.(event.data);
      pending.delete(event.data.id);
    };
    worker.onerror = () => {
      // A worker that cannot start leaves its jobs to this thread, and every later one.
      const waiting = [...pending.values()];
      pending.clear();
      worker?.terminate();
      worker = null;
      for (const resolve of waiting) resolve({ id: 0, error: 'worker failed' });
    };
  }
  return worker;
}

/** The checked project of `text` (media as placeholders), or the check that failed. */
export async function readProjectFileOffThread(text: string): Promise<ProjectJsonImport> {
  const target = getWorker();
  if (!target) return readProjectFile(text);
  const id = nextJob++;
  const result = await new Promise<ProjectFileJobResult>((resolve) => {
    pending.set(id, resolve);
    target.postMessage({ id, text } satisfies ProjectFileJob);
  });
  if (result.reading) return result.reading;
  if (result.error === 'worker failed') return readProjectFile(text);
  throw new Error(result.error ?? 'the project file could not be read');
}
