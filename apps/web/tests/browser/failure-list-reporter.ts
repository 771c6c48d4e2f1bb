import { appendFileSync } from 'node:fs';
import path from 'node:path';
import type { Reporter, SerializedError, TestModule } from 'vitest/node';

/**
 * Appends every case that failed (and every error no case caught, and every file whose set-up failed)
 * with the first lines of its error to the file VEXMOOR_FAILURES_FILE names, so that `make test` can
 * print them as its last lines, after both lanes' output; without that variable it does nothing.
 */
export default class FailureListReporter implements Reporter {
  onTestRunEnd(modules: ReadonlyArray<TestModule>, unhandled: ReadonlyArray<SerializedError>): void {
    const file = process.env.VEXMOOR_FAILURES_FILE;
    if (!file) return;
    const lane = process.env.VEXMOOR_ENGINE === 'shell' ? 'shell' : 'chromium';
    const lines: string[] = [];
    const first = (errors: ReadonlyArray<SerializedError> | undefined) => {
      const error = errors?.[0];
      return error ? String(error.message ?? error).split('\n').slice(0, 4).join('\n      ') : '(no error recorded)';
    };
    for (const module of modules) {
      const name = path.relative(process.cwd(), module.moduleId);
      const moduleErrors = module.errors();
      if (moduleErrors.length > 0) lines.push(`  [${lane}] ${name}: ${first(moduleErrors)}`);
      for (const test of module.children.allTests()) {
        const result = test.result();
        if (result.state !== 'failed') continue;
        lines.push(`  [${lane}] ${name} > ${test.fullName}\n      ${first(result.errors)}`);
      }
    }
    for (const error of unhandled) lines.push(`  [${lane}] an error no case caught: ${first([error])}`);
    if (lines.length > 0) appendFileSync(file, `${lines.join('\n')}\n`);
  }
}
