/**
 * The history panel: what can be undone (the groups of the one action history), undo and redo, and named snapshots of the action history (listed,
 * made and deleted; rows and snapshots are not clickable).
 */
import { useEffect, useReducer, useRef, useState } from 'react';
import { Camera, ChevronDown, ChevronRight, Redo2, Shapes, Smile, Trash2, Type, Undo2, Image as ImageIcon } from 'lucide-react';
import { Button, Input, mergeClassNames } from '@/ui';
import { useProjectStore } from '@/state/project-store';
import { clockTime, historyRows } from './history-logic';

const CLIP_ICONS: Record<string, typeof Type> = { text: Type, shape: Shapes, svg: ImageIcon, sticker: Smile };

export function HistoryPanel() {
  const history = useProjectStore((state) => state.actionHistory);
  const undo = useProjectStore((state) => state.undo);
  const redo = useProjectStore((state) => state.redo);
  const canUndo = useProjectStore((state) => state.canUndo);
  const canRedo = useProjectStore((state) => state.canRedo);
  const [, refresh] = useReducer((count: number) => count + 1, 0);
  const [snapshotsOpen, setSnapshotsOpen] = useState(false);
  const [naming, setNaming] = useState(false);
  const [snapshotName, setSnapshotName] = useState('');
  const nameField = useRef<HTMLInputElement>(null);

  useEffect(() => history.subscribe(refresh), [history]);
  useEffect(() => {
    if (naming) nameField.current?.focus();
  }, [naming]);

  const rows = historyRows(history.getDisplayHistory(), [], 0, Date.now());
  const snapshots = history.getSnapshots();
  const undoable = history.getUndoStackSize();
  const redoable = history.getRedoStackSize();

  const saveSnapshot = () => {
    const name = snapshotName.trim();
    if (name) history.createSnapshot(name);
    setSnapshotName('');
    setNaming(false);
  };

  return (
    <div className="flex h-full min-h-0 flex-col text-xs" data-testid="history-panel">
      <div className="flex items-center gap-1 border-b border-border px-3 py-2">
        <span className="flex-1 font-semibold">History</span>
        <Button size="icon" variant="ghost" title={`Undo (${undoable})`} aria-label={`Undo (${undoable})`} disabled={!canUndo()} onClick={() => canUndo() && void undo()}>
          <Undo2 className="h-3.5 w-3.5" />
        </Button>
        <Button size="icon" variant="ghost" title={`Redo (${redoable})`} aria-label={`Redo (${redoable})`} disabled={!canRedo()} onClick={() => canRedo() && void redo()}>
          <Redo2 className="h-3.5 w-3.5" />
        </Button>
      </div>
      <div className="border-b border-border px-3 py-2">
        <button type="button" className="flex w-full items-center gap-1 text-text-secondary" onClick={() => setSnapshotsOpen((open) => !open)}>
          {snapshotsOpen ? <ChevronDown className="h-3 w-3" /> : <ChevronRight className="h-3 w-3" />}
          <Camera className="h-3 w-3" /> Snapshots ({snapshots.length})
        </button>
        {snapshotsOpen && (
          <div className="mt-2 flex flex-col gap-1">
            {snapshots.length === 0 && <p className="text-text-muted">No snapshots saved</p>}
            {snapshots.map((snapshot) => (
              <div key={snapshot.id} className="group flex items-center gap-2 rounded px-1 py-0.5 hover:bg-background-tertiary">
                <span className="flex-1 truncate">{snapshot.name}</span>
                <span className="font-mono text-text-muted">{clockTime(snapshot.timestamp)}</span>
                <button type="button" aria-label={`Delete snapshot ${snapshot.name}`} className="invisible text-text-muted hover:text-destructive group-hover:visible" onClick={() => history.deleteSnapshot(snapshot.id)}>
                  <Trash2 className="h-3 w-3" />
                </button>
              </div>
            ))}
            {naming ? (
              <div className="flex gap-1">
                <Input
                  ref={nameField}
                  value={snapshotName}
                  placeholder="Snapshot name..."
                  onChange={(event) => setSnapshotName(event.target.value)}
                  onKeyDown={(event) => {
                    if (event.key === 'Enter') saveSnapshot();
                    if (event.key === 'Escape') setNaming(false);
                  }}
                  className="h-7 text-xs"
                />
                <Button size="sm" onClick={saveSnapshot}>
                  Save
                </Button>
              </div>
            ) : (
              <Button size="sm" variant="ghost" onClick={() => setNaming(true)}>
                Create Snapshot
              </Button>
            )}
          </div>
        )}
      </div>
      <div className="min-h-0 flex-1 overflow-y-auto px-2 py-1" data-testid="history-rows">
        {rows.length === 0 && <p className="p-2 text-text-muted">No actions yet</p>}
        {rows.map((row) => {
          const Icon = row.clipType ? CLIP_ICONS[row.clipType] : undefined;
          return (
            <div key={row.id} data-current={row.isCurrent} className={mergeClassNames('flex items-center gap-2 rounded px-2 py-1', row.isCurrent && 'bg-primary/15 text-text-primary')}>
              {Icon && <Icon className="h-3 w-3 text-text-muted" aria-hidden />}
              <span className="flex-1 truncate">{row.description}</span>
              {row.isClipEntry && <span className="rounded bg-background-tertiary px-1 text-[10px]">clip</span>}
              {row.groupId !== undefined && <span className="rounded bg-background-tertiary px-1 text-[10px]">grouped</span>}
              <span className="font-mono text-text-muted">{clockTime(row.timestamp)}</span>
            </div>
          );
        })}
      </div>
      <div className="flex justify-between border-t border-border px-3 py-1.5 text-text-muted">
        <span>{undoable} actions</span>
        <span>{redoable} redoable</span>
      </div>
    </div>
  );
}
