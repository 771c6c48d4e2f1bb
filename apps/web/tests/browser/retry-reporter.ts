import path from 'node:path';
import type { Reporter, TestModule } from 'vitest/node';
import { MAX_RETRIED_CASES } from './retry-policy';
import { WEB_PROCESS_ENDED } from './page-ends';

/**
 * Lists, after the run, every case that needed its second run with what its first run failed on (and,
 * for a case whose page's web process ended under it, the end's reason), and fails the run when more
 * cases needed one than the retry policy allows. A page whose web process the system's display stack
 * killed is not the case's doing, so those cases are listed but not counted against that bound.
 */
export default class RetryReporter implements Reporter {
  onTestRunEnd(modules: ReadonlyArray<TestModule>): void {
    const lines: string[] = [];
    let retried = 0;
    let pageEnded = 0;
    for (const module of modules) {
      for (const test of module.children.allTests()) {
        const retries = test.diagnostic()?.retryCount ?? 0;
        if (retries === 0) continue;
        const errors = test.result().errors ?? [];
        const ended = errors.find((error) => String(error.message ?? '').startsWith(WEB_PROCESS_ENDED));
        if (ended) pageEnded++;
        else retried++;
        lines.push(`  ${path.relative(process.cwd(), module.moduleId)} > ${test.fullName}: ${test.result().state} after ${retries + 1} runs`);
        const first = errors[0];
        if (first) lines.push(`    first run: ${String(first.message ?? first).split('\n').slice(0, 6).join('\n      ')}`);
        if (ended && ended !== first) lines.push(`    because: ${String(ended.message).split('\n')[0]}`);
      }
    }
    if (retried + pageEnded === 0) return;
    console.log(['Cases that needed another run:', ...lines].join('\n'));
    if (pageEnded > 0) console.log(`${pageEnded} of them ran again because their page's web process ended under them.`);
    if (retried > MAX_RETRIED_CASES) {
      console.log(`${retried} cases needed another run for other reasons, more than the ${MAX_RETRIED_CASES} a run may have: the run fails.`);
      process.exitCode = 1;
    }
  }
}
