/**
 * Follows one pointer from its press to its release, the same way for every timeline gesture, so that
 * a fast move gives the same result as a slow one:
 * - the threshold is measured from the press, so a press that jumps far in one move starts the gesture
 *   at once, and below it a press stays a click;
 * - from its first move past the threshold the pressed element captures the pointer, so the moves
 *   keep coming when the pointer leaves it (or the window) and the release is seen wherever it
 *   happens (a plain click is left alone, to reach what it was on);
 * - the release's own position counts: when the pointer was released somewhere the last move did not
 *   report (moves are coalesced while the page is busy), that position is handed over as a last move.
 */

/** What a gesture reads of a pointer position. */
export interface PointerPosition {
  clientX: number;
  clientY: number;
}

export interface PointerGesture {
  /** A new pointer position past the threshold (at most once per position; the release's last). */
  move(at: PointerEvent): void;
  /** The end: `released` for a release of the button, false for a cancel or an abandoned gesture. */
  end(released: boolean, at: PointerEvent | null): void;
}

interface Press extends PointerPosition {
  pointerId?: number;
  currentTarget: EventTarget | null;
}

/**
 * Keeps the click that the browser sends after a drag's release from reaching the panel, which would
 * clear the selection; a click that never comes stops being waited for on the next task.
 */
export function swallowNextClick() {
  const stop = (event: MouseEvent) => event.stopPropagation();
  window.addEventListener('click', stop, { capture: true, once: true });
  setTimeout(() => window.removeEventListener('click', stop, { capture: true }), 0);
}

/** Whether `at` is `threshold` pixels or more from the press, measured in a straight line. */
export function beyondThreshold(press: PointerPosition, at: PointerPosition, threshold: number): boolean {
  return Math.hypot(at.clientX - press.clientX, at.clientY - press.clientY) >= threshold;
}

/**
 * Starts following the pointer of `press` (a pointerdown, React's or the DOM's); moves closer than
 * `threshold` pixels to the press are not handed over until one goes past it. Returns the function
 * that abandons the gesture (its `end(false)` runs once, whichever comes first).
 */
export function followPointer(press: Press, gesture: PointerGesture, threshold = 0): () => void {
  const id = press.pointerId;
  const owner = press.currentTarget instanceof Element ? press.currentTarget : null;
  let last: PointerPosition = { clientX: press.clientX, clientY: press.clientY };
  let started = false;
  let done = false;
  const ours = (event: PointerEvent) => id === undefined || event.pointerId === id;
  const onMove = (event: PointerEvent) => {
    if (!ours(event) || (event.clientX === last.clientX && event.clientY === last.clientY)) return;
    if (!started) {
      if (!beyondThreshold(press, event, threshold)) return;
      started = true;
      if (owner && id !== undefined) {
        try {
          owner.setPointerCapture(id);
        } catch {
          // A pointer that is not active (an event made by a script) cannot be captured.
        }
      }
    }
    last = { clientX: event.clientX, clientY: event.clientY };
    gesture.move(event);
  };
  const finish = (released: boolean, event: PointerEvent | null) => {
    if (done) return;
    done = true;
    window.removeEventListener('pointermove', onMove);
    window.removeEventListener('pointerup', onUp);
    window.removeEventListener('pointercancel', onCancel);
    if (owner && id !== undefined) {
      try {
        if (owner.hasPointerCapture(id)) owner.releasePointerCapture(id);
      } catch {
        // already released
      }
    }
    gesture.end(released, event);
  };
  const onUp = (event: PointerEvent) => {
    if (!ours(event)) return;
    onMove(event);
    finish(true, event);
  };
  const onCancel = (event: PointerEvent) => {
    if (ours(event)) finish(false, event);
  };
  window.addEventListener('pointermove', onMove);
  window.addEventListener('pointerup', onUp);
  window.addEventListener('pointercancel', onCancel);
  return () => finish(false, null);
}
