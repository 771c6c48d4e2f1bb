import { toast } from '@/ui';

export const RESTARTED_TOAST_TITLE = 'The editor restarted after a problem.';

declare global {
  interface Window {
    /** Set by the desktop shell at document start of a page it reloaded after its web process ended. */
    __VEXMOOR_RESTARTED_AFTER_CRASH__?: boolean;
  }
}

const announced = new WeakSet<Window>();

/**
 * Tells the user, once per page, when the shell brought the page back after its web process ended. It
 * is said as the page mounts, often while the start-up screen still covers the editor (for seconds on a
 * slow machine), so the notice stays until the user dismisses it.
 */
export function announceCrashRestart(target: Window = window): boolean {
  if (target.__VEXMOOR_RESTARTED_AFTER_CRASH__ !== true || announced.has(target)) return false;
  announced.add(target);
  toast.kept('warning', RESTARTED_TOAST_TITLE);
  return true;
}
