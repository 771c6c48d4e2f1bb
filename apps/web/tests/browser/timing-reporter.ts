import { appendFileSync } from 'node:fs';
import path from 'node:path';
import type { Reporter, TestModule } from 'vitest/node';

/** How many of the slowest files the run names at its end. */
const SLOWEST = 10;

/**
 * The wall-clock time of every test file, from its start (its set-up included) to its end: a line as
 * each file ends (with `perFile`, also appended to the file VEXMOOR_TIMES_FILE names, if any), and the
 * slowest at the end of the run, with the run's whole time.
 */
export default class TimingReporter implements Reporter {
  private readonly started = new Map<string, number>();
  private readonly times = new Map<string, number>();
  private readonly runStarted = Date.now();

  constructor(private readonly options: { perFile?: boolean } = {}) {}

  onTestModuleStart(module: TestModule): void {
    this.started.set(module.moduleId, Date.now());
  }

  onTestModuleEnd(module: TestModule): void {
    const began = this.started.get(module.moduleId) ?? this.runStarted;
    const seconds = (Date.now() - began) / 1000;
    this.times.set(module.moduleId, seconds);
    if (this.options.perFile) console.log(`file time: ${this.name(module.moduleId)} ${seconds.toFixed(1)} s`);
    // `make test` names the slowest files of all lanes and parts at its end from this file.
    const times = process.env.VEXMOOR_TIMES_FILE;
    if (times) appendFileSync(times, `${seconds.toFixed(1)} ${process.env.VEXMOOR_ENGINE === 'shell' ? 'shell' : 'chromium'} ${this.name(module.moduleId)}\n`);
  }

  onTestRunEnd(): void {
    if (this.times.size === 0) return;
    const slowest = [...this.times].sort((a, b) => b[1] - a[1]).slice(0, SLOWEST);
    const whole = (Date.now() - this.runStarted) / 1000;
    console.log(
      [
        `The ${slowest.length} slowest of ${this.times.size} test files (the run took ${whole.toFixed(0)} s):`,
        ...slowest.map(([id, seconds]) => `  ${seconds.toFixed(1).padStart(7)} s  ${this.name(id)}`),
      ].join('\n'),
    );
  }

  private name(moduleId: string): string {
    return path.relative(process.cwd(), moduleId);
  }
}
