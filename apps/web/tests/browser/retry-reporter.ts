import path from 'node:path';
import type { Reporter, TestModule } from 'vitest/node';

/** Lists, after the run, every case that passed or failed only on its second run. */
export default class RetryReporter implements Reporter {
  onTestRunEnd(modules: ReadonlyArray<TestModule>): void {
    const retried: string[] = [];
    for (const module of modules) {
      for (const test of module.children.allTests()) {
        const retries = test.diagnostic()?.retryCount ?? 0;
        if (retries > 0) retried.push(`  ${path.relative(process.cwd(), module.moduleId)} > ${test.fullName}: ${test.result().state} after ${retries + 1} runs`);
      }
    }
    if (retried.length > 0) console.log(['Cases that needed another run:', ...retried].join('\n'));
  }
}
