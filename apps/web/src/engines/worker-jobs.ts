/**
 * Jobs for a kernel worker, each answered by one message carrying the job's id. A worker that fails
 * answers every job still waiting with an error, so nothing waits for ever.
 */

/** What carries a worker's jobs: the worker, or a stand-in in tests. */
export interface JobRunner<Job, Result> {
  run(job: Job, transfer: Transferable[]): Promise<Result>;
  /** Ends the worker; jobs still out answer with an error. */
  dispose?(): void;
}

export class WorkerJobRunner<Job, Result extends { id: number; error?: string }> implements JobRunner<Job, Result> {
  private nextId = 1;
  private readonly pending = new Map<number, (result: Result) => void>();

  constructor(
    private readonly worker: Worker,
    failure: string,
  ) {
    worker.onmessage = (event: MessageEvent<Result>) => {
      this.pending.get(event.data.id)?.(event.data);
      this.pending.delete(event.data.id);
    };
    worker.onerror = () => this.failAll(failure);
  }

  private failAll(error: string): void {
    for (const resolve of this.pending.values()) resolve({ id: 0, error } as Result);
    this.pending.clear();
  }

  run(job: Job, transfer: Transferable[]): Promise<Result> {
    const id = this.nextId++;
    return new Promise((resolve) => {
      this.pending.set(id, resolve);
      this.worker.postMessage({ ...job, id }, transfer);
    });
  }

  dispose(): void {
    this.worker.terminate();
    this.failAll('the worker was stopped');
  }
}

/**
 * A runner on the worker `create` starts (written there as `new Worker(new URL(…, import.meta.url))`,
 * so that the build bundles the worker); null where no worker can start.
 */
export function startJobWorker<Job, Result extends { id: number; error?: string }>(create: () => Worker, failure: string): JobRunner<Job, Result> | null {
  try {
    if (typeof Worker === 'undefined') return null;
    return new WorkerJobRunner<Job, Result>(create(), failure);
  } catch {
    return null;
  }
}
