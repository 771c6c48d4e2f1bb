import { afterEach, describe, expect, it, vi } from 'vitest';
import { MotionTrackingEngine } from '@/engines/motion-tracking/motion-tracking-engine';
import { MotionTrackingBridge } from './motion-tracking-bridge';

const region = { x: 100, y: 100, width: 200, height: 100 };

afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('motion tracking engine', () => {
  it('tracks 301 frames by default, losing every 50th, and reads positions by frame', async () => {
    vi.useFakeTimers();
    const engine = new MotionTrackingEngine();
    const lost: number[] = [];
    engine.onTrackingLost((f) => lost.push(f));
    const job = engine.startTracking('clip', region);
    expect(job.id).toMatch(/^track-job-\d+-[0-9a-z]{9}$/);
    await vi.runAllTimersAsync();
    expect(job).toMatchObject({ status: 'completed', progress: 100 });
    const [track] = engine.getTrackingDataForClip('clip');
    expect(track!.keyframes).toHaveLength(301);
    expect(lost).toEqual([0, 50, 100, 150, 200, 250, 300]);
    expect(track!.lostFrames).toEqual(lost);

    expect(() => engine.applyTrackingToElement('nope', 'el')).toThrow('Tracking data not found: nope');
    engine.applyTrackingToElement(track!.trackId, 'el', { x: 10, y: 0 });
    expect(engine.getElementPositionAtTime('el', 1.5)).toEqual({ x: track!.keyframes[45]!.position.x + 10, y: track!.keyframes[45]!.position.y });

    engine.correctTrackingPoint(track!.trackId, 50, { x: 1, y: 2 });
    expect(track!.confidence[50]).toBe(1);
    expect(track!.lostFrames).not.toContain(50);
    engine.correctTrackingPoint(track!.trackId, 500, { x: 3, y: 4 });
    expect(track!.keyframes.at(-1)).toEqual({ frame: 500, position: { x: 3, y: 4 }, scale: 1, rotation: 0 });
  });

  it('leaves no track for a job cancelled half way', async () => {
    vi.useFakeTimers();
    const engine = new MotionTrackingEngine();
    const job = engine.startTracking('clip', region, { endFrame: 20 });
    await vi.advanceTimersByTimeAsync(0);
    engine.cancelTracking(job.id);
    await vi.runAllTimersAsync();
    expect(job.status).toBe('cancelled');
    expect(engine.getTrackingDataForClip('clip')).toEqual([]);
  });
});

describe('motion-tracking bridge', () => {
  it('calls a new subscriber at once, polls the job and remembers the newer path of a clip tracked twice', async () => {
    vi.useFakeTimers();
    const engine = new MotionTrackingEngine();
    const bridge = new MotionTrackingBridge(engine);
    const listener = vi.fn();
    bridge.subscribe(listener);
    expect(listener).toHaveBeenCalledWith(expect.objectContaining({ isTracking: false, progress: 0 }));
    const job = await bridge.startTracking('clip', region, { endFrame: 5 });
    expect(bridge.getState()).toMatchObject({ isTracking: true, currentJob: job });
    await vi.runAllTimersAsync();
    const first = bridge.getClipTrackId('clip');
    expect(bridge.getState()).toMatchObject({ isTracking: false, lostFrames: [0] });
    expect(bridge.getState().trackingData?.trackId).toBe(first);

    await bridge.startTracking('clip', region, { endFrame: 5 });
    await vi.runAllTimersAsync();
    expect(bridge.getClipTrackId('clip')).not.toBe(first);
    expect(bridge.getClipTrackId('clip')).toBe(engine.getTrackingDataForClip('clip')[1]!.trackId);
    expect(bridge.applyTrackingToClip('clip')).toBe(true);
    expect(engine.hasTracking('clip')).toBe(true);
    bridge.dispose();
  });

  it('refuses to attach a clip never tracked', () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const bridge = new MotionTrackingBridge(new MotionTrackingEngine());
    expect(bridge.applyTrackingToClip('other')).toBe(false);
    expect(warn).toHaveBeenCalledWith('No tracking data found for clip other');
  });
});
