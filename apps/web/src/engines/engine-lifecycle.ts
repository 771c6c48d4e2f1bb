/**
 * The start-up state an engine or bridge keeps: started once however many callers ask at the same
 * time (they share one start), asked again after a start that failed, and back to not started on
 * dispose (a start still under way then does not count).
 */
export class EngineLifecycle {
  private started = false;
  private starting: Promise<void> | null = null;
  private epoch = 0;

  /** `notStarted`: the message of the error `require` throws before the engine has started. */
  constructor(private readonly notStarted: string) {}

  get ready(): boolean {
    return this.started;
  }

  /**
   * Runs `start` unless the engine has started; callers while it runs get the same promise. A start
   * that throws leaves the engine not started, so the next call tries again.
   */
  start(start: () => Promise<void> | void): Promise<void> {
    if (this.started) return Promise.resolve();
    if (this.starting) return this.starting;
    const epoch = this.epoch;
    const run: Promise<void> = Promise.resolve()
      .then(start)
      .then(() => {
        if (epoch === this.epoch) this.started = true;
      })
      .finally(() => {
        if (this.starting === run) this.starting = null;
      });
    this.starting = run;
    return run;
  }

  /** Runs a synchronous `start` unless the engine has started; a throw leaves it not started. */
  startNow(start: () => void): void {
    if (this.started) return;
    start();
    this.started = true;
  }

  /** Throws the not-started error unless the engine has started. */
  require(): void {
    if (!this.started) throw new Error(this.notStarted);
  }

  /** Not started again; a start under way does not mark the engine started when it ends. */
  reset(): void {
    this.started = false;
    this.starting = null;
    this.epoch += 1;
  }
}
