import path from 'node:path';
import type { Reporter, TestModule } from 'vitest/node';
import { MAX_RETRIED_CASES } from './retry-policy';

/**
 * Lists, after the run, every case that needed its second run with what its first run failed on, and
 * fails the run when more cases needed one than the retry policy allows.
 */
export default class RetryReporter implements Reporter {
  onTestRunEnd(modules: ReadonlyArray<TestModule>): void {
    const lines: string[] = [];
    let retried = 0;
    for (const module of modules) {
      for (const test of module.children.allTests()) {
        const retries = test.diagnostic()?.retryCount ?? 0;
        if (retries === 0) continue;
        retried++;
        lines.push(`  ${path.relative(process.cwd(), module.moduleId)} > ${test.fullName}: ${test.result().state} after ${retries + 1} runs`);
        const first = test.result().errors?.[0];
        if (first) lines.push(`    first run: ${String(first.message ?? first).split('\n').slice(0, 6).join('\n      ')}`);
      }
    }
    if (retried === 0) return;
    console.log(['Cases that needed another run:', ...lines].join('\n'));
    if (retried > MAX_RETRIED_CASES) {
      console.log(`${retried} cases needed another run, more than the ${MAX_RETRIED_CASES} a run may have: the run fails.`);
      process.exitCode = 1;
    }
  }
}
