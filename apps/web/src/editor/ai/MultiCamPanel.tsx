/**
 * Multi-camera groups of timeline clips, kept with the project: create groups, cut to an angle at
 * the playhead by clicking its card (playing or paused), rename, offset and remove angles, delete
 * groups. Every change is one step of the edit history (see `state/multicam-edits.ts`); the cut is
 * clips of the timeline, so the preview and the export show it.
 */
import { useEffect, useState } from 'react';
import { Camera, Check, ChevronDown, ChevronRight, Trash2, X } from 'lucide-react';
import { Button, mergeClassNames, toast } from '@/ui';
import { useProjectStore } from '@/state/project-store';
import { withHistoryGroup } from '@/state/slices/timeline';
import {
  createMultiCamGroup,
  deleteMultiCamGroup,
  multiCamGroups,
  removeAngle,
  renameAngle,
  setAngleOffset,
  switchToAngle,
  type MultiCamEditResult,
} from '@/state/multicam-edits';
import type { Project } from '@/project/types';
import { decodeMediaAudio } from '@/engines/audio/audio-engine';
import { linkOf } from '@/engines/effects/multi-cam-cuts';
import { syncAngleOffsets, type SyncDecoder } from './multicam-sync';

/**
 * Every clip of the video and image tracks that no camera group holds (a group's cut is its own), in
 * track then clip order, with its label.
 */
export function candidateClips(project: Project): { id: string; label: string }[] {
  const grouped = new Set((project.multiCamGroups ?? []).map((group) => group.id));
  return project.timeline.tracks
    .filter((track) => track.type === 'video' || track.type === 'image')
    .flatMap((track) =>
      track.clips.filter((clip) => !grouped.has(linkOf(clip)?.groupId ?? '')).map((clip) => ({ id: clip.id, label: `Clip ${clip.id.slice(-6)} (${track.name || `Track ${track.id.slice(-4)}`})` })),
    );
}

/** An offset field's number; an unreadable entry is 0. */
export const offsetOf = (text: string) => {
  const value = Number.parseFloat(text);
  return Number.isFinite(value) ? value : 0;
};

/** Tells the user why an edit changed nothing. */
const report = (error: MultiCamEditResult) => {
  if (error !== null) toast.error('Multi-camera edit', error);
};

/** The offset in seconds, shown to two decimals; each readable change sets it (an unreadable entry gives 0). */
function OffsetField({ offset, onOffset }: { offset: number; onOffset: (value: number) => void }) {
  const [text, setText] = useState(offset.toFixed(2));
  // An offset changed elsewhere (undo, a reload) shows; the user's own typing stays as typed.
  useEffect(() => setText((current) => (offsetOf(current) === offset ? current : offset.toFixed(2))), [offset]);
  return (
    <input
      type="number"
      step={0.1}
      value={text}
      aria-label="Offset"
      className="w-14 rounded bg-background-tertiary px-1"
      onChange={(event) => {
        setText(event.target.value);
        onOffset(offsetOf(event.target.value));
      }}
    />
  );
}

/** The export's decoder, in a context of its own for the length of one sync. */
async function withPlatformDecoder<T>(run: (decode: SyncDecoder) => Promise<T>): Promise<T> {
  const context = new AudioContext();
  try {
    return await run((item, stream) => decodeMediaAudio(item, stream, context));
  } finally {
    void context.close().catch(() => undefined);
  }
}

/** Sets every angle after the first to the offset its sound gives against the first angle's. */
export async function syncGroupByAudio(groupId: string, decoder = withPlatformDecoder): Promise<void> {
  const { offsets, unmatched } = await decoder((decode) => syncAngleOffsets(useProjectStore.getState().project, groupId, decode));
  // Every offset found is one step: one undo puts back the offsets of before.
  withHistoryGroup(useProjectStore.getState, 'Sync Audio', () => {
    for (const [angleId, offset] of offsets) report(setAngleOffset(groupId, angleId, offset));
  });
  if (unmatched.length > 0) toast.error('Sync Audio', `No matching sound found for ${unmatched.length === 1 ? 'one angle' : `${unmatched.length} angles`}`);
}

export function MultiCamPanel() {
  const project = useProjectStore((state) => state.project);
  const groups = multiCamGroups(project);
  const [expanded, setExpanded] = useState<Set<string>>(new Set());
  const [chosen, setChosen] = useState<string[]>([]);
  const [editing, setEditing] = useState<string | null>(null);
  const [syncing, setSyncing] = useState<string | null>(null);

  const candidates = candidateClips(project);

  return (
    <div className="space-y-3 p-3 text-xs" data-testid="multicam-panel">
      <div>
        <h3 className="text-sm font-semibold">Multi-Camera Editing</h3>
        <p className="text-[11px] text-text-muted">Sync and switch between camera angles</p>
      </div>
      {groups.length > 0 && (
        <div className="space-y-1.5">
          <h4 className="font-medium">Camera Groups</h4>
          {groups.map((group) => {
            const open = expanded.has(group.id);
            return (
              <div key={group.id} className="rounded border border-border" data-testid={`camera-group-${group.id}`} aria-busy={syncing === group.id}>
                <button
                  type="button"
                  aria-expanded={open}
                  aria-label={group.name}
                  className="flex w-full items-center gap-1.5 p-2 text-left"
                  onClick={() => setExpanded((set) => (set.has(group.id) ? new Set([...set].filter((id) => id !== group.id)) : new Set([...set, group.id])))}
                >
                  {open ? <ChevronDown size={12} /> : <ChevronRight size={12} />}
                  <Camera size={12} aria-hidden />
                  <span className="flex-1">{group.name}</span>
                  <span className="text-text-muted">{group.angles.length} angles</span>
                </button>
                {open && (
                  <div className="space-y-2 p-2 pt-0">
                    <div className="grid grid-cols-2 gap-1">
                      {group.angles.map((angle) => (
                        <div
                          key={angle.id}
                          role="button"
                          tabIndex={0}
                          aria-label={angle.name}
                          onClick={() => report(switchToAngle(group.id, angle.id))}
                          onKeyDown={(event) => event.key === 'Enter' && report(switchToAngle(group.id, angle.id))}
                          className={mergeClassNames('space-y-1 rounded border p-1.5', group.activeAngleId === angle.id ? 'border-primary bg-primary/10' : 'border-border')}
                          data-testid={`angle-${angle.id}`}
                        >
                          <div className="flex items-center gap-1">
                            <span className="h-2 w-2 rounded-full" style={{ backgroundColor: angle.color }} aria-hidden />
                            {editing === angle.id ? (
                              <input
                                autoFocus
                                defaultValue={angle.name}
                                aria-label="Angle name"
                                className="w-full min-w-0 rounded bg-background-tertiary px-1"
                                onClick={(event) => event.stopPropagation()}
                                onBlur={(event) => {
                                  const name = event.target.value;
                                  setEditing(null);
                                  if (name !== angle.name) report(renameAngle(group.id, angle.id, name));
                                }}
                                onKeyDown={(event) => {
                                  event.stopPropagation();
                                  if (event.key === 'Enter') event.currentTarget.blur();
                                }}
                              />
                            ) : (
                              <span className="min-w-0 flex-1 truncate" onDoubleClick={(event) => (event.stopPropagation(), setEditing(angle.id))}>
                                {angle.name}
                              </span>
                            )}
                            {group.activeAngleId === angle.id && <Check size={11} aria-label="Active angle" />}
                            <button
                              type="button"
                              aria-label="Remove angle"
                              onClick={(event) => {
                                event.stopPropagation();
                                report(removeAngle(group.id, angle.id));
                              }}
                            >
                              <X size={11} />
                            </button>
                          </div>
                          <label className="flex items-center gap-1 text-[10px]" onClick={(event) => event.stopPropagation()}>
                            Offset:
                            <OffsetField offset={angle.offset} onOffset={(value) => report(setAngleOffset(group.id, angle.id, value))} />
                            sec
                          </label>
                        </div>
                      ))}
                    </div>
                    <Button
                      size="sm"
                      variant="outline"
                      className="h-6 w-full text-[11px]"
                      disabled={syncing !== null}
                      onClick={() => {
                        setSyncing(group.id);
                        void syncGroupByAudio(group.id)
                          .catch((error: unknown) => toast.error('Sync Audio', error instanceof Error ? error.message : 'Failed to sync by audio'))
                          .finally(() => setSyncing(null));
                      }}
                    >
                      {syncing === group.id ? 'Syncing...' : 'Sync Audio'}
                    </Button>
                    <Button
                      size="sm"
                      variant="outline"
                      className="h-6 w-full text-[11px]"
                      aria-label="Delete group"
                      onClick={() => report(deleteMultiCamGroup(group.id))}
                    >
                      <Trash2 size={11} className="mr-1" /> Delete group
                    </Button>
                  </div>
                )}
              </div>
            );
          })}
        </div>
      )}
      <div className="space-y-1.5">
        <h4 className="font-medium">Create New Group</h4>
        <p className="text-[11px] text-text-muted">Select 2+ video clips to create a multi-camera group</p>
        {candidates.length === 0 ? (
          <p className="text-[11px] text-text-muted">Import video clips to use multi-camera editing</p>
        ) : (
          <>
            {candidates.map((clip) => (
              <button
                key={clip.id}
                type="button"
                aria-pressed={chosen.includes(clip.id)}
                onClick={() => setChosen((list) => (list.includes(clip.id) ? list.filter((id) => id !== clip.id) : [...list, clip.id]))}
                className={mergeClassNames('flex w-full items-center gap-1.5 rounded border px-2 py-1 text-left', chosen.includes(clip.id) ? 'border-primary bg-primary/10' : 'border-border')}
              >
                {chosen.includes(clip.id) && <Check size={11} aria-hidden />} {clip.label}
              </button>
            ))}
            <Button
              size="sm"
              className="w-full"
              disabled={chosen.length < 2}
              onClick={() => {
                const made = createMultiCamGroup(chosen);
                if ('error' in made) return report(made.error);
                setExpanded((set) => new Set([...set, made.groupId]));
                setChosen([]);
              }}
            >
              Create Group ({chosen.length} selected)
            </Button>
          </>
        )}
      </div>
      <p className="text-center text-[10px] text-text-muted">Switch angles during playback to create cuts</p>
    </div>
  );
}
