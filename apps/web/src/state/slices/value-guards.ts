/**
 * The store's writers of transforms and transition lengths refuse what the action validator refuses,
 * with its message, so that a value written outside the action engine cannot reach the file either.
 */
import { transformProblems, transitionDurationProblem } from '@/project/actions/value-checks';

/** True (after logging why) when the transform fields hold a value no transform may have. */
export function refusedTransform(transform: unknown): boolean {
  const problems = transformProblems(transform);
  if (problems.length === 0) return false;
  console.error(`Transform refused: ${problems.join('; ')}`);
  return true;
}

/** True (after logging why) when a transition cannot be that long. */
export function refusedTransitionDuration(duration: unknown): boolean {
  const problem = transitionDurationProblem(duration);
  if (!problem) return false;
  console.error(`Transition refused: ${problem}`);
  return true;
}
