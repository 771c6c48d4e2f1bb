/** The flow worker behind the engines that measure motion: jobs out, results back by id. */
import { startJobWorker, type JobRunner } from '@/engines/worker-jobs';
import type { FlowJob, FlowJobResult } from './flow-jobs';

/** What carries the flow work: the worker, or a stand-in in tests. */
export type FlowRunner = JobRunner<Omit<FlowJob, 'id'>, FlowJobResult>;

/** A flow worker of its own, or null where none can start. */
export function startFlowWorker(): FlowRunner | null {
  return startJobWorker<Omit<FlowJob, 'id'>, FlowJobResult>(() => new Worker(new URL('./flow.worker.ts', import.meta.url), { type: 'module' }), 'the flow worker failed');
}
