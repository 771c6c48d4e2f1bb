import { describe, expect, it } from 'vitest';
import type { Effect } from '@/project/types';
import { AdjustmentLayerEngine } from './adjustment-layer-engine';

const fx = (id: string, enabled = true): Effect => ({ id, type: 'blur', params: { radius: 2 }, enabled });
const levels = new Map([
  ['A', 2],
  ['B', 1],
  ['C', 0],
]);

describe('AdjustmentLayerEngine', () => {
  it('names unnamed layers by count and copies with new ids', () => {
    const e = new AdjustmentLayerEngine();
    const [a] = [0, 1, 2].map(() => e.createAdjustmentLayer('B', 0));
    expect(e.getAllLayers().map((l) => l.name)).toEqual(['Adjustment Layer 1', 'Adjustment Layer 2', 'Adjustment Layer 3']);
    e.deleteLayer(a!.id);
    expect(e.createAdjustmentLayer('B', 0, { duration: 0 })).toMatchObject({ name: 'Adjustment Layer 3', duration: 5, blendMode: 'normal', affectedTracks: 'all' });
    const grade = e.createAdjustmentLayer('B', 0, { name: 'Grade', effects: [fx('e1')] });
    const copy = e.duplicateLayer(grade.id, 'C')!;
    expect(copy.name).toBe('Grade (Copy)');
    expect(copy.id).not.toBe(grade.id);
    expect(copy.effects[0]!.id).not.toBe('e1');
    expect(copy.effects[0]!.id).toMatch(/^effect_\d+_[0-9a-z]{9}$/);
    expect(e.getLayersForTrack('C')).toEqual([copy]);
    expect(e.duplicateLayer('missing')).toBeUndefined();
  });

  it('is active from its start up to but not at its end', () => {
    const e = new AdjustmentLayerEngine();
    const l = e.createAdjustmentLayer('B', 2, { duration: 5 });
    expect([2, 6.999, 7].map((t) => e.getActiveLayersAtTime(t).length)).toEqual([1, 1, 0]);
    e.setEnabled(l.id, false);
    expect(e.getActiveLayersAtTime(3)).toEqual([]);
  });

  it('reaches clips on its track and below, or only the listed tracks', () => {
    const e = new AdjustmentLayerEngine();
    const l = e.createAdjustmentLayer('B', 0, { effects: [fx('on'), fx('off', false)], opacity: 0.5, blendMode: 'soft-light' });
    const reach = () => [2, 1, 0].map((level) => e.getEffectsForClip(level, 1, levels).map((r) => r.effect.id));
    expect(reach()).toEqual([[], ['on'], ['on']]);
    expect(e.getEffectsForClip(0, 1, levels)[0]).toMatchObject({ layerId: l.id, opacity: 0.5, blendMode: 'soft-light' });
    e.setAffectedTracks(l.id, ['C']);
    expect(reach()).toEqual([[], [], ['on']]);
    expect(e.getEffectsForClip(0, 1, new Map([['C', 0]]))).toEqual([]); // the layer's track has no level
    e.setEnabled(l.id, false);
    expect(reach()).toEqual([[], [], []]);
  });

  it('moves a layer between tracks, edits its effects and clamps opacity', () => {
    const e = new AdjustmentLayerEngine();
    const l = e.createAdjustmentLayer('A', 0);
    expect(e.addEffect(l.id, fx('x'))).toBe(true);
    const added = e.getLayer(l.id)!.effects[0]!;
    expect(added.id).not.toBe('x');
    expect(e.updateEffect(l.id, added.id, { params: { radius: 9 } })).toBe(true);
    expect(e.updateEffect(l.id, 'missing', {})).toBe(false);
    expect(e.getLayer(l.id)!.effects[0]!.params).toEqual({ radius: 9 });
    expect(e.removeEffect(l.id, added.id)).toBe(true);
    expect(e.updateLayer(l.id, { trackId: 'C' })).toBe(true);
    expect(e.getLayersForTrack('A')).toEqual([]);
    expect(e.getLayersForTrack('C').map((x) => x.id)).toEqual([l.id]);
    e.setOpacity(l.id, 1.5);
    expect(e.getLayer(l.id)!.opacity).toBe(1);
    expect(e.setOpacity('missing', 1)).toBe(false);
    expect(e.getBlendModes()).toHaveLength(16);
  });
});
