// @vitest-environment happy-dom
import { afterEach, describe, expect, it } from 'vitest';
import { act, cleanup, render, screen } from '@testing-library/react';
import { getBeatDetectionBridge } from '@/bridges/beat-detection-bridge';
import { TimelineRuler } from './ruler';
import { BeatLinesOverlay } from './beat-display';

const bridge = getBeatDetectionBridge();
const ruler = () => <TimelineRuler pixelsPerSecond={100} scrollX={200} viewportWidth={500} frameRate={30} getSnapPoints={() => []} />;

describe('beat display on the ruler and over the lanes', () => {
  afterEach(() => {
    cleanup();
    bridge.clearBeatMarkers();
  });

  it('draws nothing without an analysis, then the beats of the visible range with a tempo badge', () => {
    render(
      <>
        {ruler()}
        <BeatLinesOverlay pixelsPerSecond={100} scrollX={200} viewportWidth={500} totalHeight={180} />
      </>,
    );
    expect(screen.queryByTestId('ruler-tempo')).toBeNull();
    expect(screen.queryByTestId('beat-lines')).toBeNull();
    // 120 bpm over 20 s: the view shows 2 s to 7 s, so beats from 1 s to 8 s are drawn.
    act(() => void bridge.generateManualBeatMarkers(120, 20));
    expect(screen.getByTestId('ruler-tempo').textContent).toBe('♪ 120 BPM');
    const downbeats = screen.getAllByTestId('ruler-downbeat');
    const beats = screen.getAllByTestId('ruler-beat');
    expect(downbeats.map((d) => d.style.left)).toEqual(['200px', '400px', '600px', '800px']);
    expect(downbeats.length + beats.length).toBe(15);
    const lines = screen.getByTestId('beat-lines').children;
    expect(lines).toHaveLength(15);
    expect((lines[0] as HTMLElement).style.height).toBe('180px');
    expect(screen.getAllByTitle(/^Beat /).map((d) => d.title)).toEqual(['Beat 5', 'Beat 9', 'Beat 13', 'Beat 17']);
    act(() => bridge.clearBeatMarkers());
    expect(screen.queryByTestId('ruler-tempo')).toBeNull();
    expect(screen.queryAllByTestId('ruler-beat')).toHaveLength(0);
  });
});
