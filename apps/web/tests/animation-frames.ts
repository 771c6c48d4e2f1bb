// Animation frames a unit test runs by hand: `requestAnimationFrame` queues, `runFrame` runs the queue.
import { vi } from 'vitest';

export function manualAnimationFrames(): { runFrame(): void } {
  let frames: FrameRequestCallback[] = [];
  vi.stubGlobal('requestAnimationFrame', (f: FrameRequestCallback) => frames.push(f));
  vi.stubGlobal('cancelAnimationFrame', () => (frames = []));
  return {
    runFrame() {
      const pending = frames;
      frames = [];
      pending.forEach((f) => f(0));
    },
  };
}
