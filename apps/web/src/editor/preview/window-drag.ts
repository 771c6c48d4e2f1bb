/**
 * A mouse drag followed on the whole window from the press on: moves anywhere report, the
 * release ends it. Listeners exist only while a drag runs.
 */
export interface WindowDrag {
  /** Ends the drag without a release (the view goes away). */
  cancel(): void;
}

export function followWindowDrag(onMove: (event: MouseEvent) => void, onRelease: (event: MouseEvent) => void): WindowDrag {
  const stop = () => {
    window.removeEventListener('mousemove', onMove);
    window.removeEventListener('mouseup', onUp);
  };
  const onUp = (event: MouseEvent) => {
    stop();
    onRelease(event);
  };
  window.addEventListener('mousemove', onMove);
  window.addEventListener('mouseup', onUp);
  return { cancel: stop };
}
