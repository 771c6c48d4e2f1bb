/**
 * Project store slice: the properties of one clip — transform, blending, 3D, emphasis,
 * video effects with colour grading (kept in step with the effects bridge), audio
 * effects, ducking and keyframes. Every change is an action of the one history: colour grading its
 * own, the others "clip/setFields" of the fields they change (see engine-actions.ts for which
 * changes are one undo step).
 */
import type {
  AudioDuckingSettings,
  AudioEffect,
  AutomationPoint,
  Clip,
  ClipMetadata,
  ClipStabilization,
  Effect,
  Project,
  Transform,
} from '@/project/types';
import { deepCopy } from '@/project/actions/clone';
import { createAction } from '@/project/actions/create-action';
import { findClip } from '@/project/actions/lookups';
import { getEffectsBridge, neutralGrading, serializeGrading, type ColorGrading } from '@/bridges/effects-bridge';
import { syncClipEffects } from '@/bridges/bridge-sync';
import type { ProjectSliceCreator, ProjectStoreGet, ProjectStoreSet, PropertiesSlice, TransformChange } from '../project-store-types';
import { refusedTransform } from './value-guards';
import { withFreshModifiedAt } from './publication';
import { withHistoryGroup } from './timeline';
import { engineItemKindOf, heldEngineItem, setClipFields, setParticleEffects as setParticleEffectsAction, updateEngineItem } from './engine-actions';

/** Where a switched-off ducking keeps its volume points, in the clip's metadata, until it is switched on again. */
export const HELD_DUCKING_POINTS = 'heldDuckingPoints';

/**
 * The clip with these ducking settings. Ducking stored on the clip and switched off holds its volume
 * points aside, so the clip plays at its own volume; switched on again it puts them back.
 */
function withDuckingSettings(clip: Clip, settings: AudioDuckingSettings): Clip {
  const stored = clip.metadata?.audioDucking;
  const metadata: ClipMetadata = { ...clip.metadata, audioDucking: { ...settings } };
  const next: Clip = { ...clip, metadata };
  if (!stored || stored.enabled === settings.enabled) return next;
  const automation = { ...(clip.automation ?? {}) };
  if (settings.enabled) {
    const held = metadata[HELD_DUCKING_POINTS];
    if (Array.isArray(held)) automation.volume = (held as AutomationPoint[]).map((p) => ({ ...p }));
    delete metadata[HELD_DUCKING_POINTS];
  } else {
    metadata[HELD_DUCKING_POINTS] = (clip.automation?.volume ?? []).map((p) => ({ ...p }));
    delete automation.volume;
  }
  if (Object.keys(automation).length === 0) delete next.automation;
  else next.automation = automation;
  return next;
}

/** The document with the first media clip of that id replaced by `change(clip)`; undefined when none has it. */
export function updateClipById(project: Project, clipId: string, change: (clip: Clip) => Clip): Project | undefined {
  const tracks = project.timeline.tracks;
  for (let t = 0; t < tracks.length; t++) {
    const track = tracks[t]!;
    const index = track.clips.findIndex((c) => c.id === clipId);
    if (index === -1) continue;
    const clips = track.clips.slice();
    clips[index] = change(track.clips[index]!);
    const nextTracks = tracks.slice();
    nextTracks[t] = { ...track, clips };
    return withFreshModifiedAt({ ...project, timeline: { ...project.timeline, tracks: nextTracks } });
  }
  return undefined;
}

/** The given fields replace the transform's; position, scale and anchor merge component by component. */
export function mergeTransform(current: Transform, change: TransformChange): Transform {
  const next = { ...current, ...change } as Transform;
  if (change.position) next.position = { ...current.position, ...change.position };
  if (change.scale) next.scale = { ...current.scale, ...change.scale };
  if (change.anchor) next.anchor = { ...current.anchor, ...change.anchor };
  return next;
}

/** A clip's stabilisation; a clip without one is not stabilised. */
export function stabilizationOf(clip: Pick<Clip, 'stabilization'>): ClipStabilization {
  return { enabled: false, strength: 50, cropMode: 'auto', analyzed: false, ...clip.stabilization };
}

type ClipChange = (clip: Record<string, unknown> & { transform: Transform }) => Record<string, unknown>;

/**
 * Changes a clip of any kind as one action of the history: a media clip of the document, else a
 * text, shape, SVG or sticker clip of the engines. Answers whether a clip was changed.
 */
function routeClipChange(set: ProjectStoreSet, get: ProjectStoreGet, clipId: string, change: ClipChange): boolean {
  // Only the fields that changed are written (the engines merge transforms themselves).
  const delta = (record: Record<string, unknown> & { transform: Transform }): Record<string, unknown> => {
    const next = change(record);
    const out: Record<string, unknown> = {};
    // A field the change took away reaches the engine as a field set to nothing.
    for (const key of new Set([...Object.keys(next), ...Object.keys(record)])) if (next[key] !== record[key]) out[key] = next[key];
    return out;
  };
  const clip = findClip(get().project, clipId);
  if (clip) {
    const fields = delta(clip as unknown as Record<string, unknown> & { transform: Transform });
    return Object.keys(fields).length === 0 || setClipFields(get, set, clipId, fields);
  }
  const kind = engineItemKindOf(clipId);
  if (!kind) return false;
  const item = heldEngineItem(kind, clipId)!;
  const fields = delta(item as unknown as Record<string, unknown> & { transform: Transform });
  return Object.keys(fields).length === 0 || updateEngineItem(get, set, kind, clipId, fields) !== undefined;
}

/** Only the changed fields for the engines (whose updates merge transforms themselves). */
function onlyChanged(change: Record<string, unknown>): ClipChange {
  return (clip) => ({ ...clip, ...change });
}

export const createPropertiesSlice: ProjectSliceCreator<PropertiesSlice> = (set, get) => {
  /** Writes a media clip's changed fields as one action of the history (the bridges follow the published document). */
  const writeMediaClip = (clipId: string, change: (clip: Clip) => Clip): boolean => {
    const clip = findClip(get().project, clipId);
    if (!clip) return false;
    const next = change(clip) as unknown as Record<string, unknown>;
    const record = clip as unknown as Record<string, unknown>;
    const fields: Record<string, unknown> = {};
    // A field the change took away is written as a field set to nothing.
    for (const key of new Set([...Object.keys(next), ...Object.keys(record)])) if (key !== 'id' && next[key] !== record[key]) fields[key] = next[key];
    return Object.keys(fields).length === 0 || setClipFields(get, set, clipId, fields);
  };

  const documentEffect = (clipId: string, effectId: string): Effect | undefined =>
    findClip(get().project, clipId)?.effects.find((e) => e.id === effectId);

  const bridgeEffectOrDocument = (clipId: string, effectId: string): Effect | undefined => {
    const bridge = getEffectsBridge();
    if (bridge.isInitialized()) return bridge.getEffect(clipId, effectId);
    return documentEffect(clipId, effectId);
  };

  /** Writes a clip's whole grading through an undoable action (a LUT's table as plain numbers). */
  const writeColorGrading = (clipId: string, grading: ColorGrading): boolean => {
    const current = get().project;
    const draft: Project = { ...current };
    const action = createAction('effect/setColorGrading', { clipId, colorGrading: serializeGrading(grading) });
    const result = get().actionExecutor.executeSync(action, draft);
    if (!result.success) {
      console.error('Failed to update color grading:', result.error?.message);
      return false;
    }
    const next = withFreshModifiedAt(draft);
    syncClipEffects(next, clipId);
    set({ project: next });
    return true;
  };

  const changeTransformField = (clipId: string, field: 'rotate3d' | 'perspective' | 'transformStyle', value: unknown) =>
    routeClipChange(set, get, clipId, (clip) => ({ ...clip, transform: { ...clip.transform, [field]: value } }));

  const changeAudioEffects = (clipId: string, change: (effects: AudioEffect[]) => AudioEffect[] | null, undoable = true): boolean => {
    const clip = findClip(get().project, clipId);
    if (!clip) return false;
    const next = change(clip.audioEffects ?? []);
    if (next === null) return false;
    if (undoable) return writeMediaClip(clipId, (c) => ({ ...c, audioEffects: next }));
    // What only the preview hears for a moment is no step of the history.
    const project = updateClipById(get().project, clipId, (c) => ({ ...c, audioEffects: next }));
    if (project) set({ project });
    return project !== undefined;
  };

  const changeOneAudioEffect = (clipId: string, effectId: string, change: (effect: AudioEffect) => AudioEffect, undoable = true): boolean =>
    changeAudioEffects(clipId, (effects) => (effects.some((e) => e.id === effectId) ? effects.map((e) => (e.id === effectId ? change(e) : e)) : null), undoable);

  return {
    updateClipTransform(clipId, transform) {
      if (refusedTransform(transform)) return false;
      return routeClipChange(set, get, clipId, (clip) => ({ ...clip, transform: mergeTransform(clip.transform, transform) }));
    },

    updateClipBlendMode(clipId, blendMode) {
      return routeClipChange(set, get, clipId, onlyChanged({ blendMode }));
    },

    updateClipBlendOpacity(clipId, opacity) {
      if (!(opacity >= 0 && opacity <= 100)) {
        console.error('Blend opacity must be between 0 and 100');
        return false;
      }
      return routeClipChange(set, get, clipId, onlyChanged({ blendOpacity: opacity }));
    },

    updateClipEmphasisAnimation(clipId, animation) {
      return routeClipChange(set, get, clipId, onlyChanged({ emphasisAnimation: animation }));
    },

    updateClipRotate3D(clipId, rotate3d) {
      return changeTransformField(clipId, 'rotate3d', { ...rotate3d });
    },

    updateClipPerspective(clipId, perspective) {
      if (!(perspective >= 0)) {
        console.error('Perspective must be non-negative');
        return false;
      }
      return changeTransformField(clipId, 'perspective', perspective);
    },

    updateClipStabilization(clipId, change) {
      return writeMediaClip(clipId, (c) => ({ ...c, stabilization: { ...stabilizationOf(c), ...change } }));
    },

    changeClipFields(changes) {
      if (!changes.every(({ clipId }) => findClip(get().project, clipId))) return false;
      return withHistoryGroup(get, 'Edit clips', () => changes.every(({ clipId, fields }) => writeMediaClip(clipId, (clip) => ({ ...clip, ...fields }))));
    },

    updateClipTransformStyle(clipId, style) {
      return changeTransformField(clipId, 'transformStyle', style);
    },

    addVideoEffect(clipId, effectType, params) {
      const bridge = getEffectsBridge();
      if (!bridge.isInitialized()) {
        console.error('EffectsBridge not initialized');
        return undefined;
      }
      const applied = bridge.applyVideoEffect(clipId, effectType, params);
      if (!applied.success || !applied.effectId) {
        console.error('Failed to add video effect:', applied.error);
        return undefined;
      }
      const effect = bridge.getEffect(clipId, applied.effectId);
      if (!effect) return undefined;
      const record: Effect = { id: effect.id, type: effect.type, enabled: effect.enabled, params: { ...effect.params } };
      if (!writeMediaClip(clipId, (clip) => ({ ...clip, effects: [...clip.effects, record] }))) {
        console.error('Failed to persist video effect: clip not found');
        bridge.removeVideoEffect(clipId, effect.id);
        return undefined;
      }
      syncClipEffects(get().project, clipId);
      return bridge.getEffect(clipId, effect.id) ?? effect;
    },

    updateVideoEffect(clipId, effectId, params) {
      if (!documentEffect(clipId, effectId)) {
        console.error('Failed to update video effect: effect not found');
        return undefined;
      }
      writeMediaClip(clipId, (clip) => ({
        ...clip,
        effects: clip.effects.map((e) => (e.id === effectId ? { ...e, params: { ...e.params, ...params } } : e)),
      }));
      syncClipEffects(get().project, clipId);
      return bridgeEffectOrDocument(clipId, effectId);
    },

    removeVideoEffect(clipId, effectId) {
      if (!documentEffect(clipId, effectId)) {
        console.error('Failed to remove video effect: effect not found');
        return false;
      }
      writeMediaClip(clipId, (clip) => ({ ...clip, effects: clip.effects.filter((e) => e.id !== effectId) }));
      syncClipEffects(get().project, clipId);
      return true;
    },

    reorderVideoEffects(clipId, effectIds) {
      const clip = findClip(get().project, clipId);
      if (!clip) {
        console.error('Failed to reorder video effects: clip not found');
        return false;
      }
      const ids = clip.effects.map((e) => e.id);
      const valid = effectIds.length === ids.length && new Set(effectIds).size === ids.length && effectIds.every((id) => ids.includes(id));
      if (!valid) {
        console.error('Failed to reorder video effects: invalid effect order');
        return false;
      }
      const byId = new Map(clip.effects.map((e) => [e.id, e]));
      writeMediaClip(clipId, (c) => ({ ...c, effects: effectIds.map((id) => byId.get(id)!) }));
      syncClipEffects(get().project, clipId);
      return true;
    },

    toggleVideoEffect(clipId, effectId, enabled) {
      if (!documentEffect(clipId, effectId)) {
        console.error('Failed to toggle video effect: effect not found');
        return undefined;
      }
      writeMediaClip(clipId, (clip) => ({
        ...clip,
        effects: clip.effects.map((e) => (e.id === effectId ? { ...e, enabled } : e)),
      }));
      syncClipEffects(get().project, clipId);
      return bridgeEffectOrDocument(clipId, effectId);
    },

    getVideoEffects(clipId) {
      const project = get().project;
      const fromDocument = (findClip(project, clipId)?.effects ?? []).map((e, order) => ({ ...e, order }));
      const bridge = getEffectsBridge();
      if (!bridge.isInitialized()) return fromDocument;
      const held = bridge.getEffects(clipId);
      if (held.length > 0) return held.map((e, i) => ({ ...e, order: e.order ?? i }));
      if (fromDocument.length > 0) {
        syncClipEffects(project, clipId);
        return bridge.getEffects(clipId).map((e, i) => ({ ...e, order: e.order ?? i }));
      }
      return fromDocument;
    },

    getVideoEffect(clipId, effectId) {
      return get().getVideoEffects(clipId).find((e) => e.id === effectId);
    },

    updateColorGrading(clipId, settings) {
      const clip = findClip(get().project, clipId);
      if (!clip) {
        console.error('Failed to update color grading: clip not found');
        return false;
      }
      const next: ColorGrading = { ...(clip.colorGrading ?? {}) };
      // A field given as undefined is removed (the way a LUT is taken off a clip).
      for (const [key, value] of Object.entries(settings) as Array<[keyof ColorGrading, unknown]>) {
        if (value === undefined) delete next[key];
        else (next as Record<string, unknown>)[key] = value;
      }
      return writeColorGrading(clipId, next);
    },

    getColorGrading(clipId) {
      const grading = findClip(get().project, clipId)?.colorGrading;
      return grading ? deepCopy(grading) : {};
    },

    resetColorGrading(clipId) {
      if (!findClip(get().project, clipId)) {
        console.error('Failed to reset color grading: clip not found');
        return false;
      }
      return writeColorGrading(clipId, neutralGrading());
    },

    addAudioEffect(clipId, effect) {
      return changeAudioEffects(clipId, (effects) => [...effects, deepCopy(effect)]);
    },

    updateAudioEffect(clipId, effectId, params) {
      return changeOneAudioEffect(clipId, effectId, (e) => ({ ...e, params: { ...e.params, ...params } }));
    },

    removeAudioEffect(clipId, effectId) {
      return changeAudioEffects(clipId, (effects) => effects.filter((e) => e.id !== effectId));
    },

    toggleAudioEffect(clipId, effectId, enabled) {
      return changeOneAudioEffect(clipId, effectId, (e) => ({ ...e, enabled }));
    },

    setAudioEffectPreviewBypass(clipId, effectId, bypass) {
      return changeOneAudioEffect(clipId, effectId, (e) => {
        const metadata = { ...(e.metadata ?? {}) };
        if (bypass) metadata.previewBypass = true;
        else delete metadata.previewBypass;
        const next: AudioEffect = { ...e, metadata };
        if (Object.keys(metadata).length === 0) delete next.metadata;
        return next;
      }, false);
    },

    getAudioEffects(clipId) {
      return findClip(get().project, clipId)?.audioEffects ?? [];
    },

    setClipAudioDucking(clipId, settings, points) {
      return writeMediaClip(clipId, (clip) => {
        // Fresh points take the place of any held aside.
        const { [HELD_DUCKING_POINTS]: _held, ...metadata } = clip.metadata ?? {};
        return {
          ...clip,
          automation: { ...(clip.automation ?? {}), volume: points.map((p) => ({ ...p })) },
          metadata: { ...metadata, audioDucking: { ...settings } },
        };
      });
    },

    clearClipAudioDucking(clipId) {
      return writeMediaClip(clipId, (clip) => {
        const next: Clip = { ...clip };
        const automation = { ...(clip.automation ?? {}) };
        delete automation.volume;
        if (Object.keys(automation).length === 0) delete next.automation;
        else next.automation = automation;
        const metadata = { ...(clip.metadata ?? {}) };
        delete metadata.audioDucking;
        delete metadata[HELD_DUCKING_POINTS];
        if (Object.keys(metadata).length === 0) delete next.metadata;
        else next.metadata = metadata;
        return next;
      });
    },

    setClipAudioDuckingSettings(clipId, settings) {
      return writeMediaClip(clipId, (clip) => withDuckingSettings(clip, settings));
    },

    updateClipKeyframes(clipId, keyframes) {
      return !!findClip(get().project, clipId) && setClipFields(get, set, clipId, { keyframes: keyframes.map((k) => ({ ...k })) });
    },

    setClipKeyframesOfAnyKind(clipId, keyframes) {
      return routeClipChange(set, get, clipId, (clip) => ({ ...clip, keyframes: keyframes.map((k) => ({ ...k })) }));
    },

    setClipMotionPath(clipId, path) {
      return routeClipChange(set, get, clipId, (clip) => {
        const next: Record<string, unknown> & { transform: Transform } = { ...clip, motionPath: path ? structuredClone(path) : undefined };
        if (!path) delete next.motionPath;
        return next;
      });
    },

    setClipMasks(clipId, masks) {
      return routeClipChange(set, get, clipId, (clip) => {
        const next: Record<string, unknown> & { transform: Transform } = { ...clip, masks: masks.map((m) => ({ ...structuredClone(m), clipId })) };
        if (masks.length === 0) delete next.masks;
        return next;
      });
    },

    setParticleEffects(effects) {
      setParticleEffectsAction(get, set, effects);
    },
  };
};
