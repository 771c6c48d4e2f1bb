import path from 'node:path';
import type { Reporter, TestModule } from 'vitest/node';

/** Lists, after the run, every case that passed or failed only on its second run. */
export default class RetryReporter implements Reporter {
  onTestRunEnd(modules: ReadonlyArray<TestModule>): void {
    const retried: string[] = [];
    for (const module of modules) {
      for (const test of module.children.allTests()) {
        const retries = test.diagnostic()?.retryCount ?? 0;
        if (retries === 0) continue;
        retried.push(`  ${path.relative(process.cwd(), module.moduleId)} > ${test.fullName}: ${test.result().state} after ${retries + 1} runs`);
        // What the first run failed on (kept with a case that passed on its second).
        const first = test.result().errors?.[0];
        if (first) retried.push(`    first run: ${String(first.message ?? first).split('\n').slice(0, 6).join('\n      ')}`);
      }
    }
    if (retried.length > 0) console.log(['Cases that needed another run:', ...retried].join('\n'));
  }
}
