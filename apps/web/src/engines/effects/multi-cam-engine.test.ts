import { describe, expect, it } from 'vitest';
import { ANGLE_COLORS, findAudioOffset, MultiCamEngine, type SyncAudio } from './multi-cam-engine';

function audio(samples: Float32Array, sampleRate = 8000): SyncAudio {
  return { sampleRate, length: samples.length, getChannelData: () => samples };
}

function noise(n: number, seed = 5): Float32Array {
  let s = seed;
  return Float32Array.from({ length: n }, () => {
    s = (s * 1103515245 + 12345) % 2147483648;
    return (s / 2147483648) * 2 - 1;
  });
}

function switchedGroup() {
  const e = new MultiCamEngine();
  const g = e.createGroup('Scene', ['c1', 'c2', 'c3']);
  e.addSwitch(g.id, 'angle_3', 10);
  e.addSwitch(g.id, 'angle_2', 4);
  return { e, g };
}

describe('MultiCamEngine groups and angles', () => {
  it('numbers and colours the angles of a new group, the first active', () => {
    const e = new MultiCamEngine();
    const g = e.createGroup('Scene', ['a', 'b', 'c']);
    expect(g.angles.map((a) => [a.id, a.name, a.color, a.isActive])).toEqual([
      ['angle_1', 'Angle 1', ANGLE_COLORS[0], true],
      ['angle_2', 'Angle 2', ANGLE_COLORS[1], false],
      ['angle_3', 'Angle 3', ANGLE_COLORS[2], false],
    ]);
    expect(g.activeAngleId).toBe('angle_1');
    expect(e.createGroup('Empty', []).activeAngleId).toBe('');
    const nine = e.createGroup('Nine', Array.from({ length: 9 }, (_, i) => `c${i}`));
    expect(nine.angles[8]!.color).toBe(ANGLE_COLORS[0]);
  });

  it('hands the active role to the first remaining angle when the active one goes', () => {
    const e = new MultiCamEngine();
    const g = e.createGroup('Scene', ['a', 'b', 'c']);
    expect(e.removeAngle(g.id, 'angle_3')).toBe(true);
    expect(g.activeAngleId).toBe('angle_1');
    e.removeAngle(g.id, 'angle_1');
    expect(e.getActiveAngle(g.id)).toMatchObject({ id: 'angle_2', isActive: true });
    expect(e.removeAngle(g.id, 'nope')).toBe(false);
  });

  it('gives angles and switches added in one millisecond distinct ids', () => {
    const e = new MultiCamEngine();
    const g = e.createGroup('Scene', ['a']);
    const added = [e.addAngle(g.id, 'b')!, e.addAngle(g.id, 'c', 'Wide')!];
    expect(added[0]!.id).not.toBe(added[1]!.id);
    expect(added.map((a) => a.name)).toEqual(['Angle 2', 'Wide']);
    const s1 = e.addSwitch(g.id, 'angle_1', 1)!;
    const s2 = e.addSwitch(g.id, 'angle_1', 2)!;
    expect(s1.id).not.toBe(s2.id);
    expect(e.removeSwitch(g.id, s2.id)).toBe(true);
    expect(e.getSwitches(g.id)).toEqual([s1]);
    expect(e.addSwitch(g.id, 'missing', 3)).toBeUndefined();
  });
});

describe('MultiCamEngine switching and export', () => {
  it('shows angle 1, 2 and 3 at 3.9, 4 and 12 s', () => {
    const { e, g } = switchedGroup();
    expect([3.9, 4, 12].map((t) => e.getAngleAtTime(g.id, t)?.id)).toEqual(['angle_1', 'angle_2', 'angle_3']);
    expect(e.getAngleAtTime('missing', 1)).toBeUndefined();
  });

  it('exports (1,0,4), (2,4,10), (3,10,20) at duration 20, without the last at duration 0', () => {
    const { e, g } = switchedGroup();
    expect(e.exportGroupAsSequence(g.id)).toEqual([
      { clipId: 'c1', startTime: 0, endTime: 4 },
      { clipId: 'c2', startTime: 4, endTime: 10 },
    ]);
    g.duration = 20;
    expect(e.exportGroupAsSequence(g.id).at(-1)).toEqual({ clipId: 'c3', startTime: 10, endTime: 20 });
    expect(e.exportGroupAsSequence(g.id)).toHaveLength(3);
    const plain = e.createGroup('Plain', ['x', 'y']);
    plain.duration = 7;
    e.setActiveAngle(plain.id, 'angle_2');
    expect(e.exportGroupAsSequence(plain.id)).toEqual([{ clipId: 'y', startTime: 0, endTime: 7 }]);
  });
});

describe('audio sync', () => {
  const rate = 8000;
  const sound = noise(2 * rate);
  const delayed = new Float32Array(2.5 * rate);
  delayed.set(sound, 0.5 * rate);

  it('finds a copy delayed by 0.5 s at offset 0.5, and an early one at a negative offset', () => {
    const late = findAudioOffset(audio(sound), audio(delayed));
    expect(late.offset).toBe(0.5);
    expect(late.confidence).toBeGreaterThan(0.6);
    const early = new Float32Array(3 * rate);
    early.set(sound);
    expect(findAudioOffset(audio(delayed), audio(early)).offset).toBe(-0.5);
    expect(findAudioOffset(audio(sound), audio(new Float32Array(0)))).toEqual({ offset: 0, confidence: 0, method: 'audio' });
  });

  it('sets each angle’s offset from its sound, and nothing without the reference’s', async () => {
    const e = new MultiCamEngine();
    const g = e.createGroup('Scene', ['a', 'b', 'c']);
    const none = await e.syncByAudio(g.id, 'angle_1', new Map([['angle_2', audio(delayed)]]));
    expect(none.size).toBe(0);
    expect(g.angles[1]!.offset).toBe(0);
    const results = await e.syncByAudio(g.id, 'angle_1', new Map([['angle_1', audio(sound)], ['angle_2', audio(delayed)]]));
    expect(results.get('angle_1')).toEqual({ offset: 0, confidence: 1, method: 'audio' });
    expect(results.get('angle_2')!.offset).toBe(0.5);
    expect(results.get('angle_3')).toEqual({ offset: 0, confidence: 0, method: 'manual' });
    expect(g.angles[1]!.offset).toBe(0.5);
  });
});
