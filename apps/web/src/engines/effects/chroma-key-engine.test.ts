import { describe, expect, it } from 'vitest';
import { ChromaKeyEngine, createDefaultChromaKeySettings, keyAlpha, keyPixels, mattePixels } from './chroma-key-engine';

const px = (...rgba: number[]) => Uint8ClampedArray.from(rgba);

describe('chroma key pixels', () => {
  it('ramps alpha by distance from the key colour between 0.4696 and 0.5696 with the defaults', () => {
    const s = createDefaultChromaKeySettings();
    expect(keyAlpha(0, s.tolerance, s.edgeSoftness)).toBe(0);
    expect(keyAlpha(Math.SQRT2, s.tolerance, s.edgeSoftness)).toBe(1);
    expect(keyAlpha(0.4695, s.tolerance, s.edgeSoftness)).toBe(0);
    expect(keyAlpha(0.5196, s.tolerance, s.edgeSoftness)).toBeCloseTo(0.5, 6);
    expect(keyAlpha(0.5697, s.tolerance, s.edgeSoftness)).toBe(1);
  });

  it('cuts a hard edge at 1.732·t without softness', () => {
    expect(keyAlpha(1.732 * 0.3, 0.3, 0)).toBe(0);
    expect(keyAlpha(1.732 * 0.3 + 1e-9, 0.3, 0)).toBe(1);
  });

  it('keys (0.3, 0.7, 0.3) to half alpha and takes the spill off green', () => {
    const d = px(77, 179, 77, 255);
    keyPixels(d, createDefaultChromaKeySettings());
    expect(d[3]! / 255).toBeCloseTo(0.5, 1);
    expect(d[1]! / 255).toBeCloseTo(0.6, 1);
    expect(d[0]).toBe(77);
  });

  it('replaces the input alpha: a half-transparent pixel far from the key becomes opaque, pure green clear', () => {
    const d = px(255, 0, 0, 128, 0, 255, 0, 255);
    keyPixels(d, createDefaultChromaKeySettings());
    expect([d[3], d[7]]).toEqual([255, 0]);
    expect([d[0], d[1], d[2]]).toEqual([255, 0, 0]);
  });

  it('removes spill from the dominant channel of a blue key', () => {
    const s = { ...createDefaultChromaKeySettings(), keyColor: { r: 0, g: 0, b: 1 } };
    const d = px(77, 77, 179, 255);
    keyPixels(d, s);
    expect(d[2]! / 255).toBeCloseTo(0.6, 1);
    expect(d[1]).toBe(77);
  });

  it('draws the matte in grey and counts the keyed-out pixels', () => {
    const d = px(0, 255, 0, 255, 255, 255, 255, 10);
    expect(mattePixels(d, createDefaultChromaKeySettings())).toBe(1);
    expect([...d]).toEqual([0, 0, 0, 255, 255, 255, 255, 255]);
  });
});

describe('ChromaKeyEngine settings', () => {
  it('clamps through the setters, not through setSettings', () => {
    const e = new ChromaKeyEngine();
    e.setTolerance('a', 1.7);
    e.setKeyColor('a', { r: -1, g: 2, b: 0.5 });
    expect(e.getSettings('a')).toMatchObject({ tolerance: 1, enabled: false, keyColor: { r: 0, g: 1, b: 0.5 } });
    e.setSettings('b', { ...createDefaultChromaKeySettings(), tolerance: 1.7 });
    expect(e.getSettings('b')!.tolerance).toBe(1.7);
  });

  it('disabling a clip never enabled leaves it without settings; enabling gives the defaults', () => {
    const e = new ChromaKeyEngine();
    e.disableChromaKey('c');
    expect(e.getSettings('c')).toBeUndefined();
    expect(e.isEnabled('c')).toBe(false);
    e.enableChromaKey('c');
    expect(e.getSettings('c')).toEqual({ ...createDefaultChromaKeySettings(), enabled: true });
    e.disableChromaKey('c');
    expect(e.isEnabled('c')).toBe(false);
    e.clearAllSettings();
    expect(e.getSettings('c')).toBeUndefined();
  });

  it('resizes only to a new positive size', () => {
    const e = new ChromaKeyEngine({ width: 10, height: 10 });
    e.resizeTo(0, 5);
    e.resizeTo(-1, 5);
    expect(e.getDimensions()).toEqual({ width: 10, height: 10 });
    e.resizeTo(640, 360);
    expect(e.getDimensions()).toEqual({ width: 640, height: 360 });
  });
});
