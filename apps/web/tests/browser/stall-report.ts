// A call into a shell page that has waited far longer than any step of a case takes is reported while it
// still waits, once: what it runs, whether the page still answers a trivial call, the page's last log
// lines, and where each thread of the shell and of its web processes stands (gdb's backtraces). The
// report goes to test-results/stalls/ and its summary to the runner's output, so a case that later fails
// on its timeout says where it stood. It changes nothing the call or the case does.
import { execFile } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';

/** How long a call waits before it is reported. */
const STALL_REPORT_MS = Number(process.env.VEXMOOR_STALL_REPORT_MS ?? 150_000);
/** How long the trivial call may take to say the page still runs its scripts. */
const PROBE_MS = 10_000;
/** Reports written by one runner at most (a stuck page stalls every call after the first). */
const MAX_REPORTS = 3;

export interface StalledPage {
  /** The page the call runs in, as the cases hold it. */
  readonly owner: unknown;
  readonly logs: string[];
  /** The shell and the processes below it. */
  processes(): { pid: number; name: string }[];
  /** A trivial call into the page, answered while its scripts run. */
  probe(): Promise<unknown>;
}

let written = 0;
/** The calls still waiting, with when each began. */
const waiting = new Set<{ owner: unknown; began: number }>();

/** Watches one call; the returned function ends the watch once the call has settled. */
export function watchCall(page: StalledPage, script: string): () => void {
  const call = { owner: page.owner, began: Date.now() };
  waiting.add(call);
  const timer = setTimeout(() => void report(page, script, call.began).catch(() => undefined), STALL_REPORT_MS);
  timer.unref();
  return () => {
    clearTimeout(timer);
    waiting.delete(call);
  };
}

/** The pages with a call that began at or after `sinceMs` and still waits. */
export function pagesWaitingSince(sinceMs: number): unknown[] {
  return [...new Set([...waiting].filter((call) => call.began >= sinceMs).map((call) => call.owner))];
}

async function report(page: StalledPage, script: string, began: number): Promise<void> {
  if (written >= MAX_REPORTS) return;
  written++;
  const probe = await Promise.race([
    page.probe().then(
      (value) => `answered: ${JSON.stringify(value)}`,
      (error: unknown) => `failed: ${String(error).split('\n')[0]}`,
    ),
    new Promise<string>((resolve) => setTimeout(() => resolve(`no answer within ${PROBE_MS / 1000} s`), PROBE_MS).unref()),
  ]);
  const waited = ((Date.now() - began) / 1000).toFixed(0);
  const threads = await Promise.all(page.processes().map(async ({ pid, name }) => `## ${name} (${pid})\n${await backtraces(pid)}`));
  const text = [
    `A call into the page has waited ${waited} s.`,
    `The page's trivial call: ${probe}`,
    '',
    '# The call',
    script.slice(0, 4_000),
    '',
    '# The last log lines',
    ...page.logs.slice(-60),
    '',
    '# Threads',
    ...threads,
  ].join('\n');
  const folder = path.resolve(path.dirname(new URL(import.meta.url).pathname), '../../test-results/stalls');
  fs.mkdirSync(folder, { recursive: true });
  const file = path.join(folder, `${new Date().toISOString().replace(/[:.]/g, '-')}-${process.pid}.txt`);
  fs.writeFileSync(file, text);
  console.log(
    [`a call into the shell page has waited ${waited} s (report: ${file})`, `  the page's trivial call: ${probe}`, '  its last log lines:', ...page.logs.slice(-25).map((l) => `    ${l}`)].join('\n'),
  );
}

/** Every thread's backtrace of a running process, by gdb; what went wrong instead when it cannot. */
function backtraces(pid: number): Promise<string> {
  const args = ['90', 'gdb', '-nx', '-batch', '-p', String(pid), '-ex', 'set pagination off', '-ex', 'thread apply all bt 40'];
  return new Promise((resolve) => {
    execFile('timeout', args, { encoding: 'utf8', maxBuffer: 1 << 26 }, (error, stdout, stderr) => {
      const out = stdout.split('\n').filter((line) => line.startsWith('Thread ') || line.startsWith('#'));
      resolve(out.length ? out.join('\n') : `no backtraces (${error ? String(error).split('\n')[0] : ''} ${stderr.trim().split('\n').slice(-3).join(' / ')})`);
    });
  });
}
