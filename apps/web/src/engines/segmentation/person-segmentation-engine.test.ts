import { describe, expect, it } from 'vitest';
import { choosePersonMask, PersonSegmentationEngine } from './person-segmentation-engine';

describe('person segmentation engine', () => {
  it.each([
    [['background', 'person'], 2, 1],
    [['a', 'b', 'c'], 3, 2],
    [['selfie'], 1, 0],
    [['person'], 0, -1],
  ])('labels %j with %i masks use mask %i', (labels, count, index) => {
    const masks: Float32Array[] = Array.from({ length: count }, () => new Float32Array(1));
    const chosen = choosePersonMask(labels, masks);
    expect(chosen === null ? -1 : masks.indexOf(chosen)).toBe(index);
  });

  it('answers nothing before loading; a failed load is forgotten and tried again, and callers share one load', async () => {
    let attempts = 0;
    const engine = new PersonSegmentationEngine(async () => {
      attempts++;
      throw new Error('no model');
    });
    expect(await engine.getPersonMask({ width: 4, height: 4 } as never)).toBeNull();
    const a = engine.initialize();
    const b = engine.initialize();
    await expect(a).rejects.toThrow('no model');
    await expect(b).rejects.toThrow('no model');
    expect(attempts).toBe(1);
    await expect(engine.initialize()).rejects.toThrow('no model');
    expect(attempts).toBe(2);
    expect(engine.isInitialized()).toBe(false);
  });
});
