/** The flow worker behind the engines that measure motion: jobs out, results back by id. */
import type { FlowJob, FlowJobResult } from './flow-jobs';

/** What carries the flow work: the worker, or a stand-in in tests. */
export interface FlowRunner {
  run(job: Omit<FlowJob, 'id'>, transfer: Transferable[]): Promise<FlowJobResult>;
  /** Ends the worker; jobs still out answer with an error. */
  dispose?(): void;
}

class WorkerRunner implements FlowRunner {
  private nextId = 1;
  private readonly pending = new Map<number, (result: FlowJobResult) => void>();

  constructor(private readonly worker: Worker) {
    worker.onmessage = (event: MessageEvent<FlowJobResult>) => {
      this.pending.get(event.data.id)?.(event.data);
      this.pending.delete(event.data.id);
    };
    worker.onerror = () => this.failAll('the flow worker failed');
  }

  private failAll(error: string): void {
    for (const resolve of this.pending.values()) resolve({ id: 0, error });
    this.pending.clear();
  }

  run(job: Omit<FlowJob, 'id'>, transfer: Transferable[]): Promise<FlowJobResult> {
    const id = this.nextId++;
    return new Promise((resolve) => {
      this.pending.set(id, resolve);
      this.worker.postMessage({ ...job, id }, transfer);
    });
  }

  dispose(): void {
    this.worker.terminate();
    this.failAll('the flow worker was stopped');
  }
}

/** A flow worker of its own, or null where none can start. */
export function startFlowWorker(): FlowRunner | null {
  try {
    if (typeof Worker === 'undefined') return null;
    return new WorkerRunner(new Worker(new URL('./flow.worker.ts', import.meta.url), { type: 'module' }));
  } catch {
    return null;
  }
}
