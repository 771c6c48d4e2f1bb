// Web processes that ended under a running case. The shell says so itself, the moment it happens: its
// test-control connection sends a `webProcessEnded` event (the web view's process-terminated signal),
// and under WebKitWebDriver its log has "web process ended (reason …)". An end the harness caused (a
// case that kills the web process on purpose, to see the work come back) is expected and not
// recorded. A case that fails after an unexpected end failed because its page died under it, whatever
// its message says: `browser-setup.ts` names such a failure for the retry policy, brings the page back
// to what the case's file set up, and the run lists the case with the end's reason.

/** The start of the message of a case whose page's web process ended under it. */
export const WEB_PROCESS_ENDED = "the page's web process ended during the case";

/** One unexpected end of a page's web process. */
export interface PageEnd {
  /** When it ended (ms since the epoch, the shell's clock: the same machine's). */
  readonly at: number;
  /** The shell's words: "crashed", "exceeded its memory limit", "was ended by the shell". */
  readonly reason: string;
  /** The page it belonged to, so it can be brought back. */
  readonly page: unknown;
}

/** A step that brings a page back to what its file set up, run after its web process ended. */
type Restore = () => Promise<void>;

interface PageEndState {
  ends: PageEnd[];
  restores: Map<unknown, Map<string, Restore>>;
}

// One record per test file's run, shared by the harness the file imports and the set-up file.
const state: PageEndState = ((globalThis as { __vxPageEnds?: PageEndState }).__vxPageEnds ??= { ends: [], restores: new Map() });

/** Records an end of `page`'s web process that nothing in the harness asked for. */
export function recordPageEnd(page: unknown, reason: string, at = Date.now()): void {
  state.ends.push({ at, reason, page });
}

/** The unexpected ends recorded at or after `sinceMs`. */
export function pageEndsSince(sinceMs: number): PageEnd[] {
  return state.ends.filter((end) => end.at >= sinceMs);
}

/** The shell's log line for an end of its web process, parsed: the reason, or null for any other line. */
export function webProcessEndInLog(line: string): string | null {
  const match = /\[Shell\] web process ended \(reason \d+: ([^)]*)\)/.exec(line);
  return match ? match[1]! : null;
}

/**
 * Keeps a step (by name: a later one of that name replaces it) that the harness runs again on `page`
 * after its web process ended and the shell loaded it anew, such as putting the page's stores back
 * where the cases read them.
 */
export function keepRestore(page: unknown, name: string, restore: Restore): void {
  let steps = state.restores.get(page);
  if (!steps) state.restores.set(page, (steps = new Map()));
  steps.set(name, restore);
}

/** Forgets a closed page's steps. */
export function forgetPage(page: unknown): void {
  state.restores.delete(page);
}

/** Runs again the kept steps of `page`, in the order they were first kept. */
export async function restorePage(page: unknown): Promise<void> {
  for (const restore of state.restores.get(page)?.values() ?? []) await restore();
}

/**
 * The error a case that failed after its page's web process ended is given, for the retry policy:
 * it names the end and quotes what the case failed on.
 */
export function pageEndedError(ends: readonly PageEnd[], caseStartedAt: number, firstFailure: string): Error {
  const first = ends[0]!;
  const when = `${((first.at - caseStartedAt) / 1000).toFixed(1)} s into it`;
  const more = ends.length > 1 ? ` and ${ends.length - 1} more time${ends.length > 2 ? 's' : ''}` : '';
  return new Error(`${WEB_PROCESS_ENDED} (${first.reason}, ${when}${more}); the case failed on: ${firstFailure.split('\n')[0]}`);
}
