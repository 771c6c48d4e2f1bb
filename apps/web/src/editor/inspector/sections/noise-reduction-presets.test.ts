import { describe, expect, it } from 'vitest';
import { classifyNoiseProfile, deriveNoiseReductionConfig, getNoiseReductionPreset, NOISE_REDUCTION_PRESETS } from './noise-reduction-presets';

/** Bins every 20 Hz from 20 Hz to 20 kHz with a magnitude per frequency. */
function spectrum(level: (f: number) => number) {
  const frequencyBins: number[] = [];
  for (let f = 20; f <= 20000; f += 20) frequencyBins.push(f);
  return { frequencyBins, magnitudes: frequencyBins.map(level) };
}

describe('noise-reduction presets', () => {
  it('lists seven presets whose focus is their id; unknown ids give Balanced', () => {
    expect(NOISE_REDUCTION_PRESETS.map((p) => p.id)).toEqual(['balanced', 'speech', 'whiteNoise', 'music', 'heavy', 'wind', 'hum']);
    expect(NOISE_REDUCTION_PRESETS.every((p) => p.config.focus === p.id)).toBe(true);
    expect(getNoiseReductionPreset('unknown').label).toBe('Balanced');
  });

  it('an all-zero profile is "balanced" with the plain defaults', () => {
    const zero = spectrum(() => 0);
    expect(classifyNoiseProfile(zero)).toBe('balanced');
    expect(deriveNoiseReductionConfig(zero)).toEqual({ threshold: -40, reduction: 0.5, attack: 10, release: 100, focus: 'balanced' });
  });

  it('a flat spectrum is white noise with the tuned numbers at their bounds', () => {
    const flat = spectrum(() => 1);
    expect(classifyNoiseProfile(flat)).toBe('whiteNoise');
    const config = deriveNoiseReductionConfig(flat);
    expect(config.threshold).toBeCloseTo(-50.9, 6);
    expect(config).toMatchObject({ reduction: 0.97, attack: 5, release: 260, focus: 'whiteNoise' });
  });

  it.each([
    ['rumble below 180 Hz on a flat bed', (f: number) => (f < 180 ? 2 : 1), 'wind'],
    ['a strong hum peak at 60 Hz', (f: number) => (f === 60 ? 40 : f < 180 ? 2 : 1), 'hum'],
  ])('%s classifies by the low-band rule', (_name, level, expected) => {
    expect(classifyNoiseProfile(spectrum(level))).toBe(expected);
  });

  it('keeps every derived value within its bounds', () => {
    for (const level of [(f: number) => 1 / f, (f: number) => f, (f: number) => (f % 200 === 0 ? 9 : 0.1), (f: number) => (f > 6000 ? 5 : 1)]) {
      const c = deriveNoiseReductionConfig(spectrum(level));
      expect(c.threshold).toBeGreaterThanOrEqual(-64);
      expect(c.threshold).toBeLessThanOrEqual(-18);
      expect(c.reduction).toBeGreaterThanOrEqual(0.35);
      expect(c.reduction).toBeLessThanOrEqual(0.97);
      expect(c.attack).toBeGreaterThanOrEqual(5);
      expect(c.attack).toBeLessThanOrEqual(35);
      expect(c.release).toBeGreaterThanOrEqual(60);
      expect(c.release).toBeLessThanOrEqual(260);
    }
  });
});
