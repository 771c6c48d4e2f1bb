/**
 * The assets panel's text tab: "Add Title" puts a "New Title" clip at 0 s on a new text track, which
 * the store places above the video so that the title shows over it.
 */
import { Type } from 'lucide-react';
import { useProjectStore } from '@/state/project-store';

export async function addTitleTrack(): Promise<void> {
  const store = useProjectStore.getState();
  const before = new Set(store.project.timeline.tracks.map((track) => track.id));
  const added = await store.addTrack('text');
  if (!added.success) return;
  const track = useProjectStore.getState().project.timeline.tracks.find((candidate) => candidate.type === 'text' && !before.has(candidate.id));
  if (track) useProjectStore.getState().createTextClip(track.id, 0, 'New Title');
}

export function TextTab() {
  return (
    <div className="p-3">
      <button
        type="button"
        data-testid="add-title"
        onClick={() => void addTitleTrack()}
        className="flex w-full flex-col items-center gap-1 rounded-lg border border-dashed border-border bg-background-tertiary px-3 py-4 text-text-primary hover:border-primary hover:bg-primary/10"
      >
        <Type className="h-5 w-5" />
        <span className="text-sm font-medium">Add Title</span>
        <span className="text-[11px] text-text-muted">Click to add text to timeline</span>
      </button>
    </div>
  );
}
