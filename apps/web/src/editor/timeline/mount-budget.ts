/**
 * How many clips the lanes mount in one task, all lanes together: a timeline of thousands of clips is
 * drawn a few dozen at a time, one task after another, so the window keeps answering while it fills.
 * A lane asks for what it lacks; what the current task has left is granted at once, the rest in later
 * tasks, lane after lane.
 */
import { useLayoutEffect, useState } from 'react';

const PER_TASK = 16;
let left = PER_TASK;
let nextTaskScheduled = false;
const waiting: (() => void)[] = [];

function scheduleNextTask(): void {
  if (nextTaskScheduled) return;
  nextTaskScheduled = true;
  setTimeout(() => {
    nextTaskScheduled = false;
    left = PER_TASK;
    waiting.shift()?.();
    if (waiting.length > 0) scheduleNextTask();
  }, 0);
}

/** Up to `wanted` clips from this task's allowance. */
function take(wanted: number): number {
  scheduleNextTask();
  const granted = Math.min(wanted, left);
  left -= granted;
  return granted;
}

/** How many of a lane's `total` clips it mounts now: all of them, once the tasks have granted them. */
export function useMountBudget(total: number): number {
  const [budget, setBudget] = useState(() => take(total));
  useLayoutEffect(() => {
    if (budget >= total) return;
    const now = take(total - budget);
    if (now > 0) {
      setBudget(budget + now);
      return;
    }
    let live = true;
    const grow = () => {
      if (live) setBudget((b) => b + take(Math.max(0, total - b)));
    };
    waiting.push(grow);
    scheduleNextTask();
    return () => {
      live = false;
      const at = waiting.indexOf(grow);
      if (at >= 0) waiting.splice(at, 1);
    };
  }, [budget, total]);
  return Math.min(budget, total);
}
