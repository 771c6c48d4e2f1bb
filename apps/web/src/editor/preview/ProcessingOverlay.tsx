/**
 * The cover over the stage while clip operations are still being prepared: the overall progress
 * and one row per queued or running task. Finished tasks no longer keep it up.
 */
import { Check, Clock, Loader2, Sparkles, X } from 'lucide-react';
import { isActiveTask, PROCESSING_TASK_LABELS, useProcessingTaskStore, type ProcessingTask } from '@/state/processing-task-store';

const clampPercent = (p: number) => Math.min(100, Math.max(0, p));

function StatusIcon({ status }: { status: ProcessingTask['status'] }) {
  switch (status) {
    case 'queued':
      return <Clock className="h-3.5 w-3.5 text-text-muted" aria-label="queued" />;
    case 'processing':
      return <Loader2 className="h-3.5 w-3.5 animate-spin text-primary" aria-label="processing" />;
    case 'completed':
      return <Check className="h-3.5 w-3.5 text-green-500" aria-label="completed" />;
    default:
      return <X className="h-3.5 w-3.5 text-red-500" aria-label="failed" />;
  }
}

function TaskRow({ task }: { task: ProcessingTask }) {
  const processing = task.status === 'processing';
  return (
    <li className="rounded bg-white/5 px-2 py-1.5" data-testid="processing-task">
      <div className="flex items-center gap-2 text-xs">
        <StatusIcon status={task.status} />
        <span className="flex-1">{PROCESSING_TASK_LABELS[task.type]}</span>
        <span className="text-white/70">{processing ? `${Math.round(task.progress)}%` : task.status}</span>
      </div>
      {processing && (
        <>
          <div className="mt-1 h-0.5 rounded bg-white/20">
            <div className="h-full rounded bg-primary" style={{ width: `${clampPercent(task.progress)}%` }} />
          </div>
          <p className="mt-0.5 text-[10px] text-white/60">{task.message}</p>
        </>
      )}
      {task.status === 'failed' && task.error && <p className="mt-0.5 text-[10px] text-red-400">{task.error}</p>}
    </li>
  );
}

export function ProcessingOverlay() {
  const isProcessing = useProcessingTaskStore((s) => s.isProcessing);
  const tasks = useProcessingTaskStore((s) => s.tasks);
  const getOverallProgress = useProcessingTaskStore((s) => s.getOverallProgress);
  const active = [...tasks.values()].filter(isActiveTask);
  if (!isProcessing || active.length === 0) return null;
  const overall = getOverallProgress();
  return (
    <div className="absolute inset-0 flex items-center justify-center bg-black/60 text-white backdrop-blur-sm" data-testid="processing-overlay">
      <div className="flex w-72 flex-col gap-2 rounded-lg border border-white/10 bg-background-secondary/90 p-4">
        <div className="flex items-center gap-2">
          <Sparkles className="h-5 w-5 animate-spin text-primary" />
          <div>
            <p className="text-sm font-semibold">Processing Effects</p>
            <p className="text-xs text-white/70" data-testid="processing-count">
              {active.length} task{active.length === 1 ? '' : 's'} in progress
            </p>
          </div>
        </div>
        <div className="flex justify-between text-xs">
          <span>Overall Progress</span>
          <span data-testid="processing-progress">{overall.progress}%</span>
        </div>
        <div className="h-1.5 rounded bg-white/20">
          <div className="h-full rounded bg-primary" style={{ width: `${clampPercent(overall.progress)}%` }} />
        </div>
        <ul className="flex max-h-40 flex-col gap-1 overflow-y-auto">
          {active.map((task) => (
            <TaskRow key={task.id} task={task} />
          ))}
        </ul>
        <p className="text-center text-[10px] text-white/60">Please wait while effects are being applied...</p>
      </div>
    </div>
  );
}
