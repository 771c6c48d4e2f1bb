import { useEffect, useState } from 'react';
import { Clock, Film, Trash2 } from 'lucide-react';
import { mergeClassNames } from '@/ui';
import { listAutoSaves, recoverProject } from '@/state/app-services';
import { formatRecentDate, toRecentProjects, type RecentProjectEntry } from './recent-projects';

function Spinner({ size }: { size: number }) {
  return <div className="animate-spin rounded-full border-2 border-primary/30 border-t-primary" style={{ width: size, height: size }} />;
}

export function RecentProjectsView({ onProjectSelected }: { onProjectSelected: () => void }) {
  const [entries, setEntries] = useState<RecentProjectEntry[]>([]);
  const [loading, setLoading] = useState(true);
  const [openingId, setOpeningId] = useState<string | null>(null);

  useEffect(() => {
    let active = true;
    listAutoSaves()
      .then((saves) => {
        if (active) setEntries(toRecentProjects(saves));
      })
      .catch((error: unknown) => console.error('Failed to load recent projects:', error))
      .finally(() => {
        if (active) setLoading(false);
      });
    return () => {
      active = false;
    };
  }, []);

  const open = async (entry: RecentProjectEntry) => {
    setOpeningId(entry.id);
    try {
      if (await recoverProject(entry.saveId)) onProjectSelected();
    } catch (error) {
      console.error('Failed to load project:', error);
    } finally {
      setOpeningId(null);
    }
  };

  if (loading) {
    return (
      <div className="flex flex-col items-center justify-center gap-3 py-16 text-sm text-text-muted">
        <Spinner size={32} />
        Loading recent projects...
      </div>
    );
  }
  if (entries.length === 0) {
    return (
      <div className="mx-auto flex max-w-sm flex-col items-center gap-3 py-16 text-center">
        <div className="flex h-14 w-14 items-center justify-center rounded-xl bg-background-tertiary">
          <Clock size={24} className="text-text-muted" />
        </div>
        <h2 className="text-base font-medium text-text-primary">No Recent Projects</h2>
        <p className="text-sm text-text-muted">
          Your recently opened projects will appear here. Start a new project or use a template to get started.
        </p>
      </div>
    );
  }

  return (
    <div className="mx-auto flex max-w-5xl flex-col gap-4">
      <h2 className="text-sm font-medium text-text-primary">Recent Projects ({entries.length})</h2>
      <div className="grid grid-cols-2 gap-4 sm:grid-cols-3 lg:grid-cols-4">
        {entries.map((entry) => {
          const opening = openingId === entry.id;
          return (
            <div key={entry.id} className="group relative">
              <button
                type="button"
                disabled={opening}
                onClick={() => void open(entry)}
                className={mergeClassNames(
                  'flex w-full flex-col overflow-hidden rounded-xl border border-border bg-background-tertiary text-left transition-colors hover:border-primary/40 hover:bg-background-elevated',
                  opening && 'opacity-70',
                )}
              >
                <span className="flex aspect-video w-full items-center justify-center border-b border-border bg-background">
                  {opening ? <Spinner size={24} /> : <Film size={32} className="text-text-muted/50 group-hover:text-primary/50" />}
                </span>
                <span className="flex flex-col gap-1 p-3">
                  <span className="truncate text-sm font-medium text-text-primary group-hover:text-primary">{entry.name}</span>
                  <span className="inline-flex items-center gap-1 text-xs text-text-muted">
                    <Clock size={11} />
                    {formatRecentDate(entry.lastModified)}
                  </span>
                </span>
              </button>
              <button
                type="button"
                title="Remove from recent"
                aria-label="Remove from recent"
                onClick={() => setEntries((list) => list.filter((item) => item.id !== entry.id))}
                className="absolute right-2 top-2 rounded-lg bg-background/80 p-1.5 text-text-muted opacity-0 backdrop-blur transition-opacity hover:bg-[#ef4444]/10 hover:text-[#f87171] group-hover:opacity-100"
              >
                <Trash2 size={14} />
              </button>
            </div>
          );
        })}
      </div>
      <p className="text-center text-xs text-text-muted">Recent projects are stored locally in your browser</p>
    </div>
  );
}
