/**
 * Adjustment layers: timed stretches on a track carrying effects, an opacity and a blend mode,
 * meant for the clips on their track and below it. Layers live only here; every change replaces
 * the stored layer with an updated copy.
 */
import type { Effect, ProjectAdjustmentLayer } from '@/project/types';
import { timedRandomId } from '@/project/random-id';
import { BLEND_MODES, getBlendModes, type BlendModeId, type BlendModeInfo } from '@/engines/blend/blend-modes';

export interface AdjustmentLayer extends ProjectAdjustmentLayer {
  blendMode: BlendModeId;
}

export interface AdjustmentLayerOptions {
  name?: string;
  duration?: number;
  effects?: Effect[];
  opacity?: number;
  blendMode?: BlendModeId;
}

/** One effect reaching a clip from a layer. */
export interface LayerEffectRef {
  layerId: string;
  effect: Effect;
  opacity: number;
  blendMode: BlendModeId;
}

const effectId = () => timedRandomId('effect_', '_');

const isActiveAt = (layer: AdjustmentLayer, time: number) => layer.enabled && layer.startTime <= time && time < layer.startTime + layer.duration;

export class AdjustmentLayerEngine {
  private readonly layers = new Map<string, AdjustmentLayer>();
  private readonly byTrack = new Map<string, Set<string>>();

  private file(layer: AdjustmentLayer): void {
    let ids = this.byTrack.get(layer.trackId);
    if (!ids) {
      ids = new Set();
      this.byTrack.set(layer.trackId, ids);
    }
    ids.add(layer.id);
  }

  private store(layer: AdjustmentLayer): AdjustmentLayer {
    this.layers.set(layer.id, layer);
    this.file(layer);
    return layer;
  }

  createAdjustmentLayer(trackId: string, startTime: number, options: AdjustmentLayerOptions = {}): AdjustmentLayer {
    return this.store({
      id: timedRandomId('adj_', '_'),
      trackId,
      name: options.name || `Adjustment Layer ${this.layers.size + 1}`,
      startTime,
      duration: options.duration || 5,
      effects: options.effects ? [...options.effects] : [],
      opacity: options.opacity ?? 1,
      blendMode: options.blendMode ?? 'normal',
      enabled: true,
      affectedTracks: 'all',
      transform: { position: { x: 0, y: 0 }, scale: { x: 1, y: 1 }, rotation: 0, anchor: { x: 0.5, y: 0.5 }, opacity: 1 },
    });
  }

  /** Replaces every layer by copies of the given ones (a blend mode it does not know reads as "normal"). */
  loadLayers(layers: readonly ProjectAdjustmentLayer[]): void {
    this.clearAll();
    for (const layer of layers) {
      const blendMode = BLEND_MODES.some((m) => m.id === layer.blendMode) ? (layer.blendMode as BlendModeId) : 'normal';
      this.store({ ...structuredClone(layer), blendMode });
    }
  }

  getLayer(layerId: string): AdjustmentLayer | undefined {
    return this.layers.get(layerId);
  }

  getAllLayers(): AdjustmentLayer[] {
    return [...this.layers.values()];
  }

  getLayersForTrack(trackId: string): AdjustmentLayer[] {
    return [...(this.byTrack.get(trackId) ?? [])].map((id) => this.layers.get(id)).filter((l): l is AdjustmentLayer => !!l);
  }

  /** The enabled layers covering the time, by start time, or in creation order when asked. */
  getActiveLayersAtTime(time: number, keepOrder?: boolean): AdjustmentLayer[] {
    const active = this.getAllLayers().filter((l) => isActiveAt(l, time));
    return keepOrder === undefined ? active.sort((a, b) => a.startTime - b.startTime) : active;
  }

  updateLayer(layerId: string, changes: Partial<AdjustmentLayer>): boolean {
    const layer = this.layers.get(layerId);
    if (!layer) return false;
    const next = { ...layer, ...changes, id: layer.id };
    if (next.trackId !== layer.trackId) {
      this.byTrack.get(layer.trackId)?.delete(layer.id);
      this.file(next);
    }
    this.layers.set(layer.id, next);
    return true;
  }

  deleteLayer(layerId: string): boolean {
    const layer = this.layers.get(layerId);
    if (!layer) return false;
    this.layers.delete(layerId);
    this.byTrack.get(layer.trackId)?.delete(layerId);
    return true;
  }

  addEffect(layerId: string, effect: Effect): boolean {
    const layer = this.layers.get(layerId);
    return !!layer && this.updateLayer(layerId, { effects: [...layer.effects, { ...effect, id: effectId() }] });
  }

  removeEffect(layerId: string, id: string): boolean {
    const layer = this.layers.get(layerId);
    return !!layer && this.updateLayer(layerId, { effects: layer.effects.filter((e) => e.id !== id) });
  }

  updateEffect(layerId: string, id: string, changes: Partial<Effect>): boolean {
    const layer = this.layers.get(layerId);
    if (!layer || !layer.effects.some((e) => e.id === id)) return false;
    return this.updateLayer(layerId, { effects: layer.effects.map((e) => (e.id === id ? { ...e, ...changes, id } : e)) });
  }

  setOpacity(layerId: string, value: number): boolean {
    return this.updateLayer(layerId, { opacity: Math.min(1, Math.max(0, value)) });
  }

  setBlendMode(layerId: string, blendMode: BlendModeId): boolean {
    return this.updateLayer(layerId, { blendMode });
  }

  setEnabled(layerId: string, enabled: boolean): boolean {
    return this.updateLayer(layerId, { enabled });
  }

  setAffectedTracks(layerId: string, affectedTracks: 'all' | string[]): boolean {
    return this.updateLayer(layerId, { affectedTracks });
  }

  duplicateLayer(layerId: string, trackId?: string): AdjustmentLayer | undefined {
    const layer = this.layers.get(layerId);
    if (!layer) return undefined;
    return this.store({
      ...structuredClone(layer),
      id: timedRandomId('adj_', '_'),
      trackId: trackId ?? layer.trackId,
      name: `${layer.name} (Copy)`,
      effects: layer.effects.map((e) => ({ ...structuredClone(e), id: effectId() })),
    });
  }

  /**
   * The effects reaching a clip at a track level (levels count from the bottom track, 0): each
   * enabled layer covering the time on the clip's track or above it, limited to its listed tracks
   * when it lists them, in creation order.
   */
  getEffectsForClip(clipLevel: number, time: number, levelByTrackId: ReadonlyMap<string, number>): LayerEffectRef[] {
    const refs: LayerEffectRef[] = [];
    for (const layer of this.layers.values()) {
      if (!isActiveAt(layer, time)) continue;
      const level = levelByTrackId.get(layer.trackId);
      if (level === undefined || level < clipLevel) continue;
      if (Array.isArray(layer.affectedTracks) && !layer.affectedTracks.some((t) => levelByTrackId.get(t) === clipLevel)) continue;
      for (const effect of layer.effects) {
        if (effect.enabled !== false) refs.push({ layerId: layer.id, effect, opacity: layer.opacity, blendMode: layer.blendMode });
      }
    }
    return refs;
  }

  getBlendModes(): BlendModeInfo[] {
    return getBlendModes();
  }

  clearAll(): void {
    this.layers.clear();
    this.byTrack.clear();
  }
}
