/**
 * A drag of an element of the page (a media, effect or transition card onto the timeline) made with
 * the pointer instead of the browser's own drag and drop, which does not start, or drops nothing, when
 * the whole move takes a few tens of milliseconds (the desktop shell hands a drag to GTK only after the
 * press has moved, and a release that comes first ends it). The drop targets keep speaking drag and
 * drop: the source gets "dragstart" to fill the data, the element under the pointer "dragenter",
 * "dragover" and "dragleave" as the pointer crosses it (a "dragover" on every move, the one that
 * enters an element too), and the release "drop" where the last "dragover" was accepted
 * (cancelled), then the source "dragend".
 */
import { followPointer, swallowNextClick } from '../timeline/pointer-gesture';

/** Pixels from the press at which a press on a drag source becomes a drag. */
export const DRAG_SOURCE_THRESHOLD = 4;

interface Press {
  button: number;
  clientX: number;
  clientY: number;
  pointerId?: number;
  currentTarget: EventTarget | null;
}

export interface PointerDragOptions {
  /** The text of the floating preview that follows the pointer. */
  label: string;
  threshold?: number;
}

function fire(target: Element, type: string, at: { clientX: number; clientY: number }, dataTransfer: DataTransfer, relatedTarget: Element | null = null): boolean {
  const event = new DragEvent(type, { bubbles: true, cancelable: type !== 'dragleave' && type !== 'dragend', composed: true, clientX: at.clientX, clientY: at.clientY, dataTransfer, relatedTarget });
  return target.dispatchEvent(event);
}

function floatingPreview(label: string): HTMLElement {
  const preview = document.createElement('div');
  preview.dataset.testid = 'drag-preview';
  preview.textContent = label;
  preview.setAttribute('aria-hidden', 'true');
  preview.className = 'pointer-events-none fixed left-0 top-0 z-[1000] max-w-[200px] truncate rounded border border-primary bg-background-secondary/90 px-2 py-1 text-xs text-text-primary shadow-lg';
  document.body.appendChild(preview);
  return preview;
}

/**
 * Starts following a press on a drag source (its pointerdown). Below the threshold the press stays a
 * press (its click still happens); beyond it the drag runs until the release. Returns the function
 * that abandons the drag.
 */
export function startPointerDrag(press: Press, options: PointerDragOptions): () => void {
  const source = press.currentTarget instanceof Element ? press.currentTarget : null;
  if (press.button !== 0 || !source) return () => undefined;
  const threshold = options.threshold ?? DRAG_SOURCE_THRESHOLD;
  let transfer: DataTransfer | null = null;
  let preview: HTMLElement | null = null;
  let over: Element | null = null;
  let accepted = false;
  const previousSelect = document.body.style.userSelect;

  const place = (at: PointerEvent) => {
    if (preview) preview.style.transform = `translate(${at.clientX + 12}px, ${at.clientY + 12}px)`;
  };
  const follow = (at: PointerEvent) => {
    if (!transfer) {
      transfer = new DataTransfer();
      transfer.effectAllowed = 'copy';
      // A source that cancels its dragstart refuses the drag.
      if (!fire(source, 'dragstart', press, transfer)) {
        stop();
        return;
      }
      document.body.style.userSelect = 'none';
      preview = floatingPreview(options.label);
    }
    place(at);
    const under = document.elementFromPoint(at.clientX, at.clientY);
    if (under !== over) {
      if (over) fire(over, 'dragleave', at, transfer, under);
      if (under) fire(under, 'dragenter', at, transfer, over);
      over = under;
    }
    // A target takes the drop by cancelling dragover, as with the browser's own drag.
    accepted = over !== null && !fire(over, 'dragover', at, transfer);
  };
  const stop = followPointer(press, {
    move: follow,
    end: (released, at) => {
      preview?.remove();
      if (!transfer) return;
      document.body.style.userSelect = previousSelect;
      // The click that follows the release belongs to the drag, not to the card or the panel.
      swallowNextClick();
      const last = at ?? press;
      if (over && released && accepted) fire(over, 'drop', last, transfer);
      else if (over) fire(over, 'dragleave', last, transfer);
      fire(source, 'dragend', last, transfer);
    },
  }, threshold);
  return stop;
}
