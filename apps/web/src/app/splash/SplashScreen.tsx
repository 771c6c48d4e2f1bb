import { useEffect } from 'react';
import {
  SPLASH_CSS,
  SPLASH_DONE_AT_MS,
  SPLASH_ELEMENT_ID,
  SPLASH_EXIT_AT_MS,
  SPLASH_HTML,
  SPLASH_START_ATTRIBUTE,
  SPLASH_STYLE_ID,
  SPLASH_VISIBLE_AT_MS,
  splashPhaseAt,
  type SplashPhase,
} from './splash-markup';

export { SPLASH_DONE_AT_MS, SPLASH_EXIT_AT_MS, SPLASH_VISIBLE_AT_MS, type SplashPhase };

/** When the splash was first drawn, kept for the page: a splash made again carries on from it. */
let firstDrawnAt: number | null = null;

/**
 * The splash element: the one the page drew with its first paint, or one made now from the same
 * markup, in the phase its time gives.
 */
function takeSplashElement(): HTMLElement {
  const drawn = document.getElementById(SPLASH_ELEMENT_ID);
  if (drawn) {
    const start = Number(drawn.getAttribute(SPLASH_START_ATTRIBUTE));
    firstDrawnAt ??= Number.isFinite(start) && drawn.hasAttribute(SPLASH_START_ATTRIBUTE) ? start : performance.now();
    return drawn;
  }
  if (!document.getElementById(SPLASH_STYLE_ID)) {
    const style = document.createElement('style');
    style.id = SPLASH_STYLE_ID;
    style.textContent = SPLASH_CSS;
    document.head.appendChild(style);
  }
  const template = document.createElement('template');
  template.innerHTML = SPLASH_HTML;
  const made = template.content.firstElementChild as HTMLElement;
  firstDrawnAt ??= performance.now();
  made.setAttribute(SPLASH_START_ATTRIBUTE, String(firstDrawnAt));
  made.setAttribute('data-phase', splashPhaseAt(performance.now() - firstDrawnAt));
  document.body.appendChild(made);
  return made;
}

/** Takes away the splash the page drew, if it is still there (when the application could not start). */
export function removeSplash(): void {
  document.getElementById(SPLASH_ELEMENT_ID)?.remove();
}

/**
 * The start-up splash over the whole page. It takes over the splash drawn with the page's first paint
 * and runs its phases from that moment: "visible" 200 ms after it, "exit" at 3500 ms, and at 4200 ms
 * `onComplete`. It renders nothing of its own into the application's tree.
 */
export function SplashScreen({ onComplete }: { onComplete: () => void }) {
  useEffect(() => {
    const element = takeSplashElement();
    const start = firstDrawnAt ?? performance.now();
    const setPhase = (phase: SplashPhase) => element.setAttribute('data-phase', phase);
    const after = (at: number, run: () => void) => window.setTimeout(run, Math.max(0, at - (performance.now() - start)));
    const timers = [
      after(SPLASH_VISIBLE_AT_MS, () => element.getAttribute('data-phase') === 'enter' && setPhase('visible')),
      after(SPLASH_EXIT_AT_MS, () => setPhase('exit')),
      after(SPLASH_DONE_AT_MS, onComplete),
    ];
    return () => {
      timers.forEach((timer) => window.clearTimeout(timer));
      element.remove();
    };
  }, [onComplete]);

  return null;
}
