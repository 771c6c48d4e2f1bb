/**
 * Detected beats on the time axis: bars along the ruler's bottom edge with a tempo badge, and lines
 * over the lanes. Both follow the beat-marker bridge by subscription and draw only the beats of the
 * visible range (with one second of margin).
 */
import { useEffect, useState } from 'react';
import { getBeatDetectionBridge, type BeatMarker, type BeatMarkerState } from '@/bridges/beat-detection-bridge';

/** The bridge's state, taken on mount and followed until unmount. */
export function useBeatMarkerState(): BeatMarkerState {
  const [state, setState] = useState(() => getBeatDetectionBridge().getState());
  useEffect(() => {
    const bridge = getBeatDetectionBridge();
    setState(bridge.getState());
    return bridge.subscribe(setState);
  }, []);
  return state;
}

/** The beats within [start − 1, end + 1] seconds of the visible range. */
export function beatsInView(beats: readonly BeatMarker[], pixelsPerSecond: number, scrollX: number, viewportWidth: number): BeatMarker[] {
  const p = pixelsPerSecond > 0 ? pixelsPerSecond : 100;
  const from = scrollX / p - 1;
  const to = (scrollX + viewportWidth) / p + 1;
  return beats.filter((b) => b.time >= from && b.time <= to);
}

export interface BeatViewProps {
  pixelsPerSecond: number;
  scrollX: number;
  viewportWidth: number;
}

/** Beat bars for the ruler's shifted strip (content coordinates). */
export function RulerBeatBars({ pixelsPerSecond, scrollX, viewportWidth }: BeatViewProps) {
  const { beatMarkers, beatAnalysis } = useBeatMarkerState();
  if (!beatAnalysis) return null;
  return (
    <>
      {beatsInView(beatMarkers, pixelsPerSecond, scrollX, viewportWidth).map((beat) => (
        <div
          key={`${beat.index}-${beat.time}`}
          data-testid={beat.isDownbeat ? 'ruler-downbeat' : 'ruler-beat'}
          className={beat.isDownbeat ? 'pointer-events-none absolute bottom-0 h-5 w-0.5 bg-orange-500' : 'pointer-events-none absolute bottom-0 h-3 w-px bg-orange-500/50'}
          style={{ left: beat.time * pixelsPerSecond }}
        />
      ))}
    </>
  );
}

/** The tempo badge at the ruler's right end, while an analysis exists. */
export function RulerTempoBadge() {
  const { beatAnalysis } = useBeatMarkerState();
  if (!beatAnalysis) return null;
  return (
    <span
      data-testid="ruler-tempo"
      className="pointer-events-none absolute right-1 top-1 rounded bg-orange-500/20 px-1 font-mono text-[10px] text-orange-400"
    >
      ♪ {Math.round(beatAnalysis.bpm)} BPM
    </span>
  );
}

/** Beat lines over the lanes, `totalHeight` high, transparent to the pointer. */
export function BeatLinesOverlay({ pixelsPerSecond, scrollX, viewportWidth, totalHeight }: BeatViewProps & { totalHeight: number }) {
  const { beatMarkers, beatAnalysis } = useBeatMarkerState();
  if (!beatAnalysis) return null;
  const beats = beatsInView(beatMarkers, pixelsPerSecond, scrollX, viewportWidth);
  if (beats.length === 0) return null;
  return (
    <div className="pointer-events-none absolute inset-x-0 top-0 z-[5]" data-testid="beat-lines">
      {beats.map((beat) => (
        <div
          key={`${beat.index}-${beat.time}`}
          className={beat.isDownbeat ? 'absolute top-0 w-0.5 bg-orange-500/60' : 'absolute top-0 w-px bg-orange-500/30'}
          style={{ left: beat.time * pixelsPerSecond, height: totalHeight }}
        >
          {beat.isDownbeat && <div className="absolute -left-[2px] top-0 h-1.5 w-1.5 rounded-full bg-orange-500" title={`Beat ${beat.index + 1}`} />}
        </div>
      ))}
    </div>
  );
}
