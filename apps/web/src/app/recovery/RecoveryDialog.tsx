import { useState } from 'react';
import { ChevronRight, Clock, Trash2 } from 'lucide-react';
import { Button, Dialog, DialogContent, DialogDescription, DialogHeader, DialogTitle, mergeClassNames } from '@/ui';
import type { RecoveryEntry } from '@/state/app-services';
import { formatRelativeSaveTime, formatSaveDate } from './save-time';

export interface RecoveryDialogProps {
  saves: RecoveryEntry[];
  onRecover: (id: string) => void | Promise<unknown>;
  onDismiss: () => void;
  /** "Start Fresh"; without it the button dismisses. */
  onStartFresh?: () => void;
  onClearAll?: () => Promise<void>;
}

export function RecoveryDialog({ saves, onRecover, onDismiss, onStartFresh, onClearAll }: RecoveryDialogProps) {
  const [expanded, setExpanded] = useState(false);
  const [recoveringId, setRecoveringId] = useState<string | null>(null);
  const [clearing, setClearing] = useState(false);
  const newest = saves[0];
  const older = saves.slice(1);
  if (!newest) return null;

  const startRecovery = (id: string) => {
    setRecoveringId(id);
    // A recovery that answers false frees the entry again; a thrown failure reaches the overlay.
    void Promise.resolve(onRecover(id)).then((restored) => {
      if (restored === false) setRecoveringId(null);
    });
  };

  const clearAll = async () => {
    if (!onClearAll) return;
    setClearing(true);
    try {
      await onClearAll();
    } finally {
      setClearing(false);
    }
    onDismiss();
  };

  return (
    <Dialog open onOpenChange={(open) => !open && onDismiss()}>
      <DialogContent className="max-w-md bg-background-secondary">
        <DialogHeader>
          <DialogTitle>Recover Your Work</DialogTitle>
          <DialogDescription>We found an unsaved project</DialogDescription>
        </DialogHeader>
        <button
          type="button"
          disabled={recoveringId === newest.id}
          onClick={() => startRecovery(newest.id)}
          className="flex w-full flex-col gap-1 rounded-lg border border-border bg-background-tertiary p-4 text-left transition-colors hover:border-primary/40 disabled:opacity-60"
        >
          <span className="truncate text-sm font-medium text-text-primary">{newest.projectName}</span>
          <span className="text-xs text-text-muted">
            Last saved {formatRelativeSaveTime(newest.timestamp)} · {formatSaveDate(newest.timestamp)}
          </span>
        </button>
        <div className="flex justify-end gap-2">
          <Button variant="ghost" onClick={onStartFresh ?? onDismiss}>
            Start Fresh
          </Button>
          <Button disabled={recoveringId === newest.id} onClick={() => startRecovery(newest.id)}>
            {recoveringId === newest.id ? 'Recovering...' : 'Recover Project'}
          </Button>
        </div>
        {older.length > 0 && (
          <div className="border-t border-border pt-3">
            <div className="flex items-center justify-between">
              <button
                type="button"
                className="inline-flex items-center gap-1 text-xs text-text-secondary hover:text-text-primary"
                onClick={() => setExpanded((value) => !value)}
                aria-expanded={expanded}
              >
                <ChevronRight size={12} className={mergeClassNames('transition-transform', expanded && 'rotate-90')} />
                {older.length} older {older.length === 1 ? 'save' : 'saves'} available
              </button>
              {onClearAll && (
                <button
                  type="button"
                  title="Clear all saved projects"
                  disabled={clearing}
                  onClick={() => void clearAll()}
                  className="rounded p-1 text-text-muted hover:text-[#f87171] disabled:opacity-50"
                >
                  <Trash2 size={14} />
                </button>
              )}
            </div>
            {expanded && (
              <ul className="mt-2 max-h-48 overflow-y-auto">
                {older.map((save) => (
                  <li key={save.id}>
                    <button
                      type="button"
                      disabled={recoveringId === save.id}
                      onClick={() => startRecovery(save.id)}
                      className="flex w-full items-center justify-between gap-2 rounded px-2 py-1.5 text-left text-xs hover:bg-background-tertiary disabled:opacity-60"
                    >
                      <span className="truncate text-text-primary">{save.projectName}</span>
                      <span className="inline-flex shrink-0 items-center gap-1 text-text-muted">
                        <Clock size={11} />
                        {formatSaveDate(save.timestamp)} · {formatRelativeSaveTime(save.timestamp)}
                      </span>
                    </button>
                  </li>
                ))}
              </ul>
            )}
          </div>
        )}
      </DialogContent>
    </Dialog>
  );
}
