import { describe, expect, it } from 'vitest';
import { DEFAULT_REFRAME_SETTINGS } from '@/services/presets/reframe-presets';
import { AutoReframeEngine, computeCrop, detectSubjects, getKeyframeAtTime, getTargetConfig, smoothKeyframes, type CropKeyframe } from './auto-reframe-engine';

const fixed = { ...DEFAULT_REFRAME_SETTINGS, followSubject: false };
const key = (time: number, cropX: number): CropKeyframe => ({ time, cropX, cropY: 0, cropWidth: 608, cropHeight: 1080, scale: 1 });

describe('automatic reframing', () => {
  it('crops 1920 x 1080 to 9:16 as 608 x 1080 at x 656', () => {
    expect(computeCrop(1920, 1080, 9 / 16, [], fixed, { x: 0, y: 0 })).toEqual({ cropX: 656, cropY: 0, cropWidth: 608, cropHeight: 1080 });
  });

  it.each([
    [0.8, 864, 1080],
    [2, 1920, 960],
  ])('sizes a custom ratio %s as %i x %i', (customRatio, width, height) => {
    expect(getTargetConfig({ targetAspectRatio: 'custom', customRatio })).toMatchObject({ name: 'Custom', ratio: customRatio, width, height });
    expect(getTargetConfig({ targetAspectRatio: '4:5' })).toMatchObject({ width: 1080, height: 1350 });
  });

  it('follows the later of equally strong subjects, blended to the centre and eased from the previous crop', () => {
    const a = { x: 0, y: 0, width: 100, height: 10, confidence: 1 };
    const b = { x: 1500, y: 0, width: 10, height: 100, confidence: 1 };
    const settings = { ...DEFAULT_REFRAME_SETTINGS, centerBias: 0, trackingSpeed: 0.5 };
    // b's centre 1505 - 304 = 1201, clamped to 1920 - 608 = 1312 → 1201.
    expect(computeCrop(1920, 1080, 9 / 16, [a, b], settings, { x: 0, y: 0 }).cropX).toBe(1201);
    expect(computeCrop(1920, 1080, 9 / 16, [a, b], settings, { x: 1001, y: 0 }).cropX).toBe(1101);
  });

  it('assumes a centred subject in a frame without skin, and finds a skin patch', () => {
    const pixels = new Uint8ClampedArray(320 * 240 * 4);
    expect(detectSubjects(pixels, 320, 240)).toEqual([{ x: 96, y: 48, width: 128, height: 120, confidence: 0.3 }]);
    for (let y = 80; y < 160; y++) for (let x = 40; x < 120; x++) pixels.set([200, 120, 90, 255], (y * 320 + x) * 4);
    expect(detectSubjects(pixels, 320, 240)).toEqual([{ x: 40, y: 80, width: 80, height: 80, confidence: 0.7 }]);
  });

  it('smooths crop positions over the window and interpolates with a smoothstep', () => {
    const smoothed = smoothKeyframes([key(0, 0), key(1, 30), key(2, 0), key(3, 30)], 0.25);
    expect(smoothed.map((k) => k.cropX)).toEqual([15, 10, 20, 15]);
    expect(smoothKeyframes([key(0, 0), key(1, 30)], 0.8).map((k) => k.cropX)).toEqual([0, 30]);
    const path = [key(0, 0), key(1, 100)];
    expect(getKeyframeAtTime(path, 0.5).cropX).toBe(50);
    expect(getKeyframeAtTime(path, 0.25).cropX).toBe(16);
    expect(getKeyframeAtTime(path, 5)).toBe(path[1]);
    expect(getKeyframeAtTime([], 1)).toMatchObject({ cropWidth: 1920, cropHeight: 1080 });
  });

  it('refuses to analyse before initialisation', async () => {
    expect(await new AutoReframeEngine().analyzeClip([], 30)).toEqual({ keyframes: [], outputWidth: 1920, outputHeight: 1080, success: false, message: 'Engine not initialized' });
  });
});
