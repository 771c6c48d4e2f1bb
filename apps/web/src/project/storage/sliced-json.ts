/**
 * A project's JSON text written a slice at a time: the clips of every track are turned into text a few
 * hundred at a time, with a pause (a later task) between slices, so writing out a project of thousands
 * of clips never holds the page's main thread for long. The text is the one `JSON.stringify` gives.
 *
 * Documents are never changed in place (every edit builds new records along its path), so the project
 * stays as it was while its slices are written.
 */

/** How long one slice may run before the writer pauses. */
export const SLICE_BUDGET_MS = 25;

/** Clips written between two looks at the clock. */
const CLIPS_PER_LOOK = 64;

/** Fewer clips than this are written in one go. */
export const SLICED_FROM_CLIPS = 1000;

interface TrackLike {
  clips?: unknown;
}

/** A writing under way: `hurry` makes the rest run without pausing (the page is going away). */
export interface SlicedWriting {
  text: Promise<string>;
  hurry(): void;
}

function clipCount(tracks: readonly unknown[]): number {
  let count = 0;
  for (const track of tracks) {
    const clips = (track as TrackLike | null)?.clips;
    if (Array.isArray(clips)) count += clips.length;
  }
  return count;
}

/** A pause of one task; `cut` ends the pause at once. */
function pause(): { done: Promise<void>; cut(): void } {
  let cut = () => {};
  const done = new Promise<void>((resolve) => {
    const timer = setTimeout(resolve, 0);
    cut = () => {
      clearTimeout(timer);
      resolve();
    };
  });
  return { done, cut };
}

interface ProjectLike {
  timeline?: { tracks?: unknown };
}

/** Whether the project holds enough clips to be written in slices. */
export function writtenInSlices(value: ProjectLike): boolean {
  const tracks = value.timeline?.tracks;
  return Array.isArray(tracks) && clipCount(tracks) >= SLICED_FROM_CLIPS;
}

/** The JSON text of `value` (a project), its tracks' clips a slice at a time. */
export function stringifyInSlices(value: ProjectLike, budgetMs = SLICE_BUDGET_MS): SlicedWriting {
  const tracks = Array.isArray(value.timeline?.tracks) ? (value.timeline.tracks as unknown[]) : [];
  let hurried = false;
  let waiting: ReturnType<typeof pause> | null = null;
  const run = async (): Promise<string> => {
    // The document with a marker in place of each track's clips; the markers are then replaced.
    const marker = `\u0000clips-${Math.random().toString(36).slice(2)}-`;
    const outline = {
      ...value,
      timeline: { ...value.timeline, tracks: tracks.map((track: unknown, index) => (Array.isArray((track as TrackLike | null)?.clips) ? { ...(track as object), clips: marker + index } : track)) },
    };
    const pieces = JSON.stringify(outline).split(JSON.stringify(marker).slice(0, -1));
    let out = pieces[0]!;
    let sliceStart = performance.now();
    for (let p = 1; p < pieces.length; p++) {
      const piece = pieces[p]!;
      const end = piece.indexOf('"');
      const clips = (tracks[Number(piece.slice(0, end))] as { clips: unknown[] }).clips;
      const parts: string[] = [];
      for (let c = 0; c < clips.length; c++) {
        parts.push(JSON.stringify(clips[c]) ?? 'null');
        if (!hurried && c % CLIPS_PER_LOOK === CLIPS_PER_LOOK - 1 && performance.now() - sliceStart >= budgetMs) {
          waiting = pause();
          await waiting.done;
          waiting = null;
          sliceStart = performance.now();
        }
      }
      out += '[' + parts.join(',') + ']' + piece.slice(end + 1);
    }
    return out;
  };
  return {
    text: run(),
    hurry() {
      hurried = true;
      waiting?.cut();
    },
  };
}
