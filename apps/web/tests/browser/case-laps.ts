// A case's time by its steps, printed as one line when it ends: where a slow case spends its time.

/** Marks the end of a step; `done` prints every step's seconds on one line. */
export function caseLaps(label: string): { lap(step: string): void; done(): void } {
  const started = Date.now();
  let last = started;
  const steps: string[] = [];
  return {
    lap(step) {
      const now = Date.now();
      steps.push(`${step} ${((now - last) / 1000).toFixed(1)}`);
      last = now;
    },
    done() {
      console.log(`[${label}] ${((Date.now() - started) / 1000).toFixed(1)} s: ${steps.join(', ')}`);
    },
  };
}
