/** The moving picture on a transition type's card: box A giving way to box B as the type does it. */
import { useEffect, useState, type CSSProperties } from 'react';

export interface PreviewLayers {
  a: CSSProperties;
  b: CSSProperties;
  /** The black or white a dip passes through. */
  dip?: CSSProperties;
}

/** How a type draws its two boxes at progress p (0..1). */
export function transitionPreviewLayers(type: string, p: number): PreviewLayers {
  switch (type) {
    case 'crossfade':
      return { a: { opacity: 1 - p }, b: { opacity: p } };
    case 'wipe':
      return { a: { clipPath: `inset(0 ${p * 100}% 0 0)` }, b: { clipPath: `inset(0 0 0 ${(1 - p) * 100}%)` } };
    case 'slide':
    case 'push':
      return { a: { transform: `translateX(${-p * 100}%)` }, b: { transform: `translateX(${(1 - p) * 100}%)` } };
    case 'zoom':
      return { a: { transform: `scale(${1 + 2 * p})`, opacity: 1 - p }, b: { transform: `scale(${2 - p})`, opacity: p } };
    case 'dipToBlack':
    case 'dipToWhite':
      return {
        a: { opacity: p < 0.5 ? 1 - 2 * p : 0 },
        b: { opacity: p > 0.5 ? (p - 0.5) * 2 : 0 },
        dip: { background: type === 'dipToBlack' ? '#000' : '#fff', opacity: p < 0.5 ? 2 * p : 2 * (1 - p) },
      };
    default:
      return { a: {}, b: {} };
  }
}

const RUN_MS = 1000;
const HOLD_MS = 200;

/** The progress while playing: 0 → 1 over a second on animation frames, held 200 ms, then from 0 again. */
function useProgress(playing: boolean): number {
  const [p, setP] = useState(0);
  useEffect(() => {
    if (!playing) {
      setP(0);
      return;
    }
    let start: number | null = null;
    let frame = requestAnimationFrame(function tick(now) {
      start ??= now;
      let elapsed = now - start;
      if (elapsed >= RUN_MS + HOLD_MS) {
        start = now;
        elapsed = 0;
      }
      setP(Math.min(1, elapsed / RUN_MS));
      frame = requestAnimationFrame(tick);
    });
    return () => cancelAnimationFrame(frame);
  }, [playing]);
  return p;
}

export function TransitionPreview({ type, playing }: { type: string; playing: boolean }) {
  const p = useProgress(playing);
  const layers = transitionPreviewLayers(type, p);
  const box = 'absolute inset-y-1 inset-x-3 rounded-sm';
  return (
    <div aria-hidden data-testid="transition-preview" data-progress={p} className="relative mb-1 h-8 overflow-hidden rounded bg-black/40">
      <div data-box="a" className={`${box} bg-primary/80`} style={layers.a} />
      <div data-box="b" className={`${box} bg-green-500/80`} style={layers.b} />
      {layers.dip && <div data-box="dip" className="absolute inset-0" style={layers.dip} />}
    </div>
  );
}
