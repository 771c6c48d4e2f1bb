/**
 * Project store slice: editing templates ("Recipes") applied to a clip as one undoable
 * step — video and audio effects and effect keyframes on the owner clip, overlay clips
 * in the title and graphics engines on text and graphics tracks — with updates, removal,
 * and the removal and re-application steps that undo and redo use.
 */
import { v4 as uuidv4 } from 'uuid';
import type {
  AppliedTemplateRecord,
  AudioEffect,
  Clip,
  Effect,
  EmphasisAnimation,
  EngineItemMetadata,
  Keyframe,
  Project,
  ShapeClip,
  StickerClip,
  SVGClip,
  TemplateSource,
  TextClip,
  Track,
  TrackType,
} from '@/project/types';
import { locateClip } from '@/project/actions/lookups';
import { buildTrack } from '@/project/track-builder';
import { syncClipEffects } from '@/bridges/bridge-sync';
import { getBuiltInEditingTemplate, getBuiltInEditingTemplates } from '@/services/templates/editing-catalogue';
import { resolveEditingTemplate } from '@/services/templates/editing-resolver';
import { mapRecipeEffectKeyframe, mapRecipeEffectToEngine } from '@/services/templates/editing-effect-mapping';
import type { ResolvedTemplateEffect, ResolvedTemplateOverlay } from '@/services/templates/editing-types';
import type { ProjectSliceCreator, ProjectStoreGet, ProjectStoreSet, TemplateApplicationsSlice } from '../project-store-types';
import { createAction } from '@/project/actions/create-action';
import { withFreshModifiedAt } from './publication';
import { getStoreGraphicsEngine, getStoreTitleEngine, isTrackInUse } from './timeline';

// ---------------------------------------------------------------------------------------------------------
// Records
// ---------------------------------------------------------------------------------------------------------

export interface PlacedTemplateOverlay {
  trackId: string;
  overlay: ResolvedTemplateOverlay;
}

export interface TrackSnapshot {
  track: Track;
  position: number;
}

/** One application of an editing template to one media clip. */
export interface EditingTemplateApplication {
  ownerClipId: string;
  templateId: string;
  applicationId: string;
  appliedTemplate: AppliedTemplateRecord;
  addedEffects: Effect[];
  addedAudioEffects: AudioEffect[];
  addedKeyframes: Keyframe[];
  overlays: PlacedTemplateOverlay[];
  trackSnapshots: TrackSnapshot[];
}

export interface EditingTemplateUndoEntry extends EditingTemplateApplication {
  type: 'editing-template';
  mode: 'apply' | 'update';
  timestamp: number;
  description: string;
  previousState?: EditingTemplateApplication;
}

/** The parameters of a `template/step` action: the application done or undone. */
export interface TemplateStepParams {
  entry: EditingTemplateUndoEntry;
  direction: 'do' | 'undo';
  /** The document the store computed for the first execution (dropped once used). */
  document?: Project;
}

export interface ApplicationOptions {
  applicationId?: string;
  appliedAt?: number;
  preferredTrackIds?: Partial<Record<'text' | 'graphics', string>>;
  preservedTrackSnapshots?: TrackSnapshot[];
}

type OverlayTrackType = 'text' | 'graphics';

// ---------------------------------------------------------------------------------------------------------
// Engine snapshots: a failed multi-step operation puts every overlay back as it was
// ---------------------------------------------------------------------------------------------------------

export interface EngineSnapshot {
  textClips: TextClip[] | null;
  shapeClips: ShapeClip[] | null;
  svgClips: SVGClip[] | null;
  stickerClips: StickerClip[] | null;
}

export function snapshotEngines(): EngineSnapshot {
  const title = getStoreTitleEngine();
  const graphics = getStoreGraphicsEngine();
  return {
    textClips: title ? title.getAllTextClips() : null,
    shapeClips: graphics ? graphics.getAllShapeClips() : null,
    svgClips: graphics ? graphics.getAllSVGClips() : null,
    stickerClips: graphics ? graphics.getAllStickerClips() : null,
  };
}

export function restoreEngines(snapshot: EngineSnapshot): void {
  const title = getStoreTitleEngine();
  const graphics = getStoreGraphicsEngine();
  if (title && snapshot.textClips) title.loadTextClips(snapshot.textClips);
  if (graphics) {
    if (snapshot.shapeClips) graphics.loadShapeClips(snapshot.shapeClips);
    if (snapshot.svgClips) graphics.loadSVGClips(snapshot.svgClips);
    if (snapshot.stickerClips) graphics.loadStickerClips(snapshot.stickerClips);
  }
}

// ---------------------------------------------------------------------------------------------------------
// Steps
// ---------------------------------------------------------------------------------------------------------

const sourceOf = (metadata: { templateSource?: TemplateSource } | undefined) => metadata?.templateSource;

function namesApplication(metadata: { templateSource?: TemplateSource } | undefined, applicationId: string): boolean {
  return sourceOf(metadata)?.applicationId === applicationId;
}

function overlayTrackType(overlay: ResolvedTemplateOverlay): OverlayTrackType {
  return overlay.type === 'text' ? 'text' : 'graphics';
}

function canCreateOverlay(overlay: ResolvedTemplateOverlay): boolean {
  if (overlay.type === 'text') return getStoreTitleEngine() !== undefined;
  if (!getStoreGraphicsEngine()) return false;
  if (overlay.type === 'image') return typeof overlay.content.imageUrl === 'string' && overlay.content.imageUrl.length > 0;
  return true;
}

function overlayKeyframes(overlay: ResolvedTemplateOverlay): Keyframe[] {
  return overlay.keyframes.map((k, i) => ({
    id: `${overlay.id}-keyframe-${i + 1}`,
    time: k.time,
    property: k.property,
    value: k.value,
    easing: k.easing,
  }));
}

/** Creates one overlay clip in its engine; a clip already held under the overlay's id counts as created. */
function createOverlay(placed: PlacedTemplateOverlay, source: TemplateSource): boolean {
  const { overlay, trackId } = placed;
  const metadata: EngineItemMetadata = { templateSource: source, templateManaged: true, templateTrackType: overlay.trackType };
  const { startTime, duration } = overlay.timing;
  const emphasisAnimation = overlay.emphasisAnimation as EmphasisAnimation | undefined;
  if (overlay.type === 'text') {
    const title = getStoreTitleEngine();
    if (!title) return false;
    if (title.getTextClip(overlay.id)) return true;
    const animation = overlay.content.animation;
    title.createTextClip({
      id: overlay.id,
      trackId,
      startTime,
      duration,
      text: overlay.content.text,
      style: overlay.content.style,
      transform: overlay.transform,
      animation: animation
        ? {
            preset: animation.preset,
            params: animation.params ?? {},
            inDuration: animation.inDuration,
            outDuration: animation.outDuration,
            stagger: animation.stagger,
            unit: animation.unit,
          }
        : undefined,
      metadata,
    });
    return (
      title.updateTextClip(overlay.id, {
        keyframes: overlayKeyframes(overlay),
        blendMode: overlay.blendMode as TextClip['blendMode'],
        blendOpacity: overlay.blendOpacity,
        emphasisAnimation,
        metadata,
      }) !== undefined
    );
  }
  const graphics = getStoreGraphicsEngine();
  if (!graphics) return false;
  if (overlay.type === 'shape') {
    if (graphics.getShapeClip(overlay.id)) return true;
    graphics.createShape(
      {
        id: overlay.id,
        shapeType: overlay.content.shapeType,
        width: overlay.content.width,
        height: overlay.content.height,
        style: overlay.content.style as never,
        metadata,
      },
      trackId,
      startTime,
      duration,
    );
    return (
      graphics.updateShapeClip(overlay.id, {
        transform: overlay.transform,
        keyframes: overlayKeyframes(overlay),
        blendMode: overlay.blendMode as ShapeClip['blendMode'],
        blendOpacity: overlay.blendOpacity,
        emphasisAnimation,
      }) !== undefined
    );
  }
  if (graphics.getStickerClip(overlay.id)) return true;
  const imageUrl = overlay.content.imageUrl;
  if (!imageUrl) return false;
  const sticker: StickerClip = {
    id: overlay.id,
    trackId,
    startTime,
    duration,
    type: 'sticker',
    imageUrl,
    name: overlay.content.name ?? '',
    transform: overlay.transform,
    keyframes: overlayKeyframes(overlay),
    metadata,
  };
  if (overlay.blendMode !== undefined) sticker.blendMode = overlay.blendMode as StickerClip['blendMode'];
  if (overlay.blendOpacity !== undefined) sticker.blendOpacity = overlay.blendOpacity;
  if (emphasisAnimation) sticker.emphasisAnimation = emphasisAnimation;
  graphics.addStickerClip(sticker);
  return true;
}

function replaceOwnerClip(project: Project, clipId: string, change: (clip: Clip) => Clip): Project {
  return {
    ...project,
    timeline: {
      ...project.timeline,
      tracks: project.timeline.tracks.map((t) =>
        t.clips.some((c) => c.id === clipId) ? { ...t, clips: t.clips.map((c) => (c.id === clipId ? change(c) : c)) } : t,
      ),
    },
  };
}

function withSource<T extends { metadata?: Record<string, unknown> }>(record: T, source: TemplateSource): T {
  return { ...record, metadata: { ...(record.metadata ?? {}), templateSource: source } };
}

function buildEffects(effects: ResolvedTemplateEffect[], applicationId: string, source: TemplateSource, audio: boolean) {
  const prefix = audio ? 'template-audio-effect-' : 'template-effect-';
  const added: Array<Effect | AudioEffect> = [];
  const keyframes: Keyframe[] = [];
  effects.forEach((effect, index) => {
    const i = index + 1;
    // Recipes name effects their own way; the engine's vocabulary is used from here on.
    const mapped = audio ? { type: effect.type, params: effect.params } : mapRecipeEffectToEngine(effect.type, effect.params);
    added.push({
      id: `${prefix}${applicationId}-${i}-${effect.id}`,
      type: mapped.type,
      enabled: effect.enabled,
      params: mapped.params,
      metadata: { templateSource: source },
    });
    effect.keyframes.forEach((kf, k) => {
      const carried = audio ? { property: kf.property, value: kf.value } : mapRecipeEffectKeyframe(effect.type, kf.property, kf.value);
      keyframes.push({
        id: `template-keyframe-${applicationId}-${audio ? 'audio' : 'video'}-${i}-keyframe-${k + 1}`,
        time: kf.time,
        property: carried.property,
        value: carried.value,
        easing: kf.easing,
      });
    });
  });
  return { added, keyframes };
}

/**
 * Applies a template to a clip on new document values; a failure (null) leaves the given
 * document untouched and removes whatever overlay clips it had made.
 */
export function applicationStep(
  document: Project,
  templateId: string,
  clipId: string,
  controlValues: Record<string, unknown> = {},
  options: ApplicationOptions = {},
): { document: Project; application: EditingTemplateApplication } | null {
  const template = getBuiltInEditingTemplate(templateId);
  if (!template) return null;
  const location = locateClip(document, clipId);
  if (!location) return null;
  const { clip, track: ownerTrack } = location;
  const target = ownerTrack.type === 'image' ? 'image' : ownerTrack.type === 'video' ? 'video' : null;
  if (!target) return null;
  if (template.supportedTargets && !template.supportedTargets.includes(target)) return null;
  const overlaysSpec = template.recipe.overlays;
  if (overlaysSpec.some((o) => o.type === 'text') && !getStoreTitleEngine()) return null;
  if (overlaysSpec.some((o) => o.type !== 'text') && !getStoreGraphicsEngine()) return null;

  const assetUrls: Record<string, string> = {};
  for (const item of document.mediaLibrary.items) {
    const url = item.originalUrl ?? item.thumbnailUrl ?? undefined;
    if (url) assetUrls[item.id] = url;
  }
  const mediaName = document.mediaLibrary.items.find((m) => m.id === clip.mediaId)?.name;
  const resolved = resolveEditingTemplate(
    template,
    { clip: { id: clip.id, startTime: clip.startTime, duration: clip.duration, name: mediaName }, assetUrls },
    controlValues,
  );

  const applicationId = options.applicationId ?? `editing-template-${uuidv4()}`;
  const appliedTemplate: AppliedTemplateRecord = {
    templateId: template.id,
    applicationId,
    name: template.name,
    category: template.category,
    appliedAt: options.appliedAt ?? Date.now(),
    controlValues: resolved.controlValues,
  };
  const source: TemplateSource = {
    templateId: template.id,
    applicationId,
    ownerClipId: clip.id,
    ownerTrackId: ownerTrack.id,
    controlValues: resolved.controlValues,
  };
  const video = buildEffects(resolved.effects, applicationId, source, false);
  const audio = buildEffects(resolved.audioEffects, applicationId, source, true);
  const addedEffects = video.added as Effect[];
  const addedAudioEffects = audio.added as AudioEffect[];
  const addedKeyframes = [...video.keyframes, ...audio.keyframes];

  // One track per overlay track type.
  let next: Project = { ...document, timeline: { ...document.timeline, tracks: document.timeline.tracks.slice() } };
  const preserved = (options.preservedTrackSnapshots ?? []).filter((s) => next.timeline.tracks.some((t) => t.id === s.track.id));
  const made: TrackSnapshot[] = [];
  const trackFor = new Map<OverlayTrackType, string>();
  for (const overlay of resolved.overlays) {
    const type = overlayTrackType(overlay);
    if (trackFor.has(type)) continue;
    const fromSnapshot = preserved.find((s) => s.track.type === type);
    const preferredId = options.preferredTrackIds?.[type];
    const preferred = preferredId ? next.timeline.tracks.find((t) => t.id === preferredId && t.type === type) : undefined;
    const first = next.timeline.tracks.find((t) => t.type === type);
    let trackId = fromSnapshot?.track.id ?? preferred?.id ?? first?.id;
    if (!trackId) {
      const track = buildTrack(type as TrackType, type === 'text' ? 'Recipe Text' : 'Recipe Graphics');
      next.timeline.tracks.splice(0, 0, track);
      made.push({ track: { ...track, clips: [], transitions: [] }, position: 0 });
      trackId = track.id;
    }
    trackFor.set(type, trackId);
  }

  const overlays: PlacedTemplateOverlay[] = resolved.overlays.map((overlay, index) => ({
    trackId: trackFor.get(overlayTrackType(overlay))!,
    overlay: { ...overlay, id: `template-overlay-${applicationId}-${index + 1}-${overlay.id}` } as ResolvedTemplateOverlay,
  }));

  next = replaceOwnerClip(next, clip.id, (c) => ({
    ...c,
    effects: [...c.effects, ...addedEffects],
    audioEffects: [...(c.audioEffects ?? []), ...addedAudioEffects],
    keyframes: [...c.keyframes, ...addedKeyframes],
    metadata: { ...(c.metadata ?? {}), appliedTemplates: [...(c.metadata?.appliedTemplates ?? []), appliedTemplate] },
  }));

  for (const placed of overlays) {
    if (!createOverlay(placed, source)) {
      removalStep(document, clip.id, applicationId, []);
      return null;
    }
  }

  syncClipEffects(next, clip.id);
  return {
    document: withFreshModifiedAt(next),
    application: {
      ownerClipId: clip.id,
      templateId: template.id,
      applicationId,
      appliedTemplate,
      addedEffects,
      addedAudioEffects,
      addedKeyframes,
      overlays,
      trackSnapshots: [...preserved, ...made],
    },
  };
}

/** Takes an application off its clip and out of the engines, and drops the listed tracks left unused. */
export function removalStep(document: Project, ownerClipId: string, applicationId: string, trackIds: readonly string[]): Project {
  let next = document;
  if (locateClip(document, ownerClipId)) {
    const keyframePrefix = `template-keyframe-${applicationId}-`;
    next = replaceOwnerClip(document, ownerClipId, (c) => {
      const clip: Clip = {
        ...c,
        effects: c.effects.filter((e) => !namesApplication(e.metadata, applicationId)),
        audioEffects: (c.audioEffects ?? []).filter((e) => !namesApplication(e.metadata, applicationId)),
        keyframes: c.keyframes.filter((k) => !k.id.startsWith(keyframePrefix)),
      };
      const metadata = { ...(c.metadata ?? {}) };
      const records = (metadata.appliedTemplates ?? []).filter((r) => r.applicationId !== applicationId);
      if (records.length > 0) metadata.appliedTemplates = records;
      else delete metadata.appliedTemplates;
      if (Object.keys(metadata).length > 0) clip.metadata = metadata;
      else delete clip.metadata;
      return clip;
    });
  }

  const title = getStoreTitleEngine();
  const graphics = getStoreGraphicsEngine();
  for (const c of title?.getAllTextClips() ?? []) if (namesApplication(c.metadata, applicationId)) title!.deleteTextClip(c.id);
  if (graphics) {
    for (const c of graphics.getAllShapeClips()) if (namesApplication(c.metadata, applicationId)) graphics.deleteShapeClip(c.id);
    for (const c of graphics.getAllSVGClips()) if (namesApplication(c.metadata, applicationId)) graphics.deleteSVGClip(c.id);
    for (const c of graphics.getAllStickerClips()) if (namesApplication(c.metadata, applicationId)) graphics.deleteStickerClip(c.id);
  }

  const unused = new Set(trackIds.filter((id) => !isTrackInUse(next, id)));
  if (unused.size > 0) {
    next = { ...next, timeline: { ...next.timeline, tracks: next.timeline.tracks.filter((t) => !unused.has(t.id)) } };
  }
  syncClipEffects(next, ownerClipId);
  return withFreshModifiedAt(next);
}

/** Puts a recorded application back onto the document and into the engines; null when it cannot. */
export function reapplicationStep(document: Project, application: EditingTemplateApplication): Project | null {
  if (!application.overlays.every((p) => canCreateOverlay(p.overlay))) return null;

  const tracks = document.timeline.tracks.slice();
  for (const snapshot of application.trackSnapshots) {
    if (tracks.some((t) => t.id === snapshot.track.id)) continue;
    const position = Math.min(Math.max(snapshot.position, 0), tracks.length);
    tracks.splice(position, 0, { ...snapshot.track, clips: [], transitions: [] });
  }
  let next: Project = { ...document, timeline: { ...document.timeline, tracks } };

  const location = locateClip(next, application.ownerClipId);
  if (!location) return null;
  const base = application.appliedTemplate;
  const source: TemplateSource = {
    templateId: application.templateId,
    applicationId: application.applicationId,
    ownerClipId: application.ownerClipId,
    ownerTrackId: location.track.id,
    controlValues: base.controlValues,
  };

  next = replaceOwnerClip(next, application.ownerClipId, (c) => {
    const effectIds = new Set(c.effects.map((e) => e.id));
    const audioIds = new Set((c.audioEffects ?? []).map((e) => e.id));
    const keyframeIds = new Set(c.keyframes.map((k) => k.id));
    const records = c.metadata?.appliedTemplates ?? [];
    return {
      ...c,
      effects: [...c.effects, ...application.addedEffects.filter((e) => !effectIds.has(e.id)).map((e) => withSource(e, source))],
      audioEffects: [
        ...(c.audioEffects ?? []),
        ...application.addedAudioEffects.filter((e) => !audioIds.has(e.id)).map((e) => withSource(e, source)),
      ],
      keyframes: [...c.keyframes, ...application.addedKeyframes.filter((k) => !keyframeIds.has(k.id))],
      metadata: {
        ...(c.metadata ?? {}),
        appliedTemplates: records.some((r) => r.applicationId === base.applicationId) ? records : [...records, base],
      },
    };
  });

  for (const placed of application.overlays) if (!createOverlay(placed, source)) return null;
  syncClipEffects(next, application.ownerClipId);
  return withFreshModifiedAt(next);
}

/** Whether anything of the application is still on its clip or in the engines. */
export function isApplicationPresent(document: Project, ownerClipId: string, applicationId: string): boolean {
  const clip = locateClip(document, ownerClipId)?.clip;
  if (clip) {
    if ((clip.metadata?.appliedTemplates ?? []).some((r) => r.applicationId === applicationId)) return true;
    if (clip.effects.some((e) => namesApplication(e.metadata, applicationId))) return true;
    if ((clip.audioEffects ?? []).some((e) => namesApplication(e.metadata, applicationId))) return true;
    if (clip.keyframes.some((k) => k.id.startsWith(`template-keyframe-${applicationId}-`))) return true;
  }
  const title = getStoreTitleEngine();
  const graphics = getStoreGraphicsEngine();
  const carries = (items: Array<{ metadata?: EngineItemMetadata }> | undefined) =>
    (items ?? []).some((c) => namesApplication(c.metadata, applicationId));
  return (
    carries(title?.getAllTextClips()) ||
    carries(graphics?.getAllShapeClips()) ||
    carries(graphics?.getAllSVGClips()) ||
    carries(graphics?.getAllStickerClips())
  );
}

/** The template steps of the one history, oldest first: the undo entries, then the redo entries from the newest undone. */
function templateSteps(get: ProjectStoreGet): EditingTemplateUndoEntry[] {
  const history = get().actionExecutor.getHistory();
  const entries = [...history.getHistoryEntries(), ...history.getRedoEntries().reverse()];
  return entries.filter((e) => e.action.type === 'template/step').map((e) => (e.action.params as unknown as TemplateStepParams).entry);
}

/** The newest record of an application among the template steps of the history. */
export function findLatestApplication(get: ProjectStoreGet, ownerClipId: string, applicationId: string): EditingTemplateUndoEntry | undefined {
  const steps = templateSteps(get);
  for (let i = steps.length - 1; i >= 0; i--) {
    if (steps[i]!.ownerClipId === ownerClipId && steps[i]!.applicationId === applicationId) return steps[i];
  }
  return undefined;
}

/** The fields of an application, without those of the undo entry around it. */
export function applicationOf(entry: EditingTemplateApplication): EditingTemplateApplication {
  return {
    ownerClipId: entry.ownerClipId,
    templateId: entry.templateId,
    applicationId: entry.applicationId,
    appliedTemplate: entry.appliedTemplate,
    addedEffects: entry.addedEffects,
    addedAudioEffects: entry.addedAudioEffects,
    addedKeyframes: entry.addedKeyframes,
    overlays: entry.overlays,
    trackSnapshots: entry.trackSnapshots,
  };
}

/** Records an application step in the one history with the document it made, and publishes that. */
function recordTemplateStep(get: ProjectStoreGet, set: ProjectStoreSet, entry: EditingTemplateUndoEntry, document: Project): void {
  const draft: Project = { ...get().project };
  const params: TemplateStepParams = { entry, direction: 'do', document };
  get().actionExecutor.executeSync(createAction('template/step', params as unknown as Record<string, unknown>), draft);
  set({ project: draft });
}

// ---------------------------------------------------------------------------------------------------------
// The slice
// ---------------------------------------------------------------------------------------------------------

export const createTemplateApplicationsSlice: ProjectSliceCreator<TemplateApplicationsSlice> = (set, get) => ({
  getEditingTemplates() {
    return getBuiltInEditingTemplates();
  },

  getEditingTemplate(templateId) {
    return getBuiltInEditingTemplate(templateId);
  },

  applyEditingTemplate(templateId, clipId, controlValues = {}) {
    const applied = applicationStep(get().project, templateId, clipId, controlValues);
    if (!applied) return undefined;
    const { application } = applied;
    const entry: EditingTemplateUndoEntry = {
      type: 'editing-template',
      mode: 'apply',
      timestamp: Date.now(),
      description: `Apply ${application.appliedTemplate.name}`,
      ...application,
    };
    recordTemplateStep(get, set, entry, applied.document);
    return application.applicationId;
  },

  updateEditingTemplateApplication(clipId, applicationId, controlValues = {}) {
    const previous = findLatestApplication(get, clipId, applicationId);
    if (!previous) return false;
    const engines = snapshotEngines();
    const cleaned = removalStep(get().project, clipId, applicationId, []);
    const preferredTrackIds: Partial<Record<OverlayTrackType, string>> = {};
    for (const placed of previous.overlays) preferredTrackIds[overlayTrackType(placed.overlay)] ??= placed.trackId;
    const applied = applicationStep(cleaned, previous.templateId, clipId, controlValues, {
      applicationId,
      appliedAt: previous.appliedTemplate.appliedAt,
      preferredTrackIds,
      preservedTrackSnapshots: previous.trackSnapshots,
    });
    if (!applied) {
      const restored = reapplicationStep(cleaned, applicationOf(previous));
      if (restored) set({ project: restored });
      else restoreEngines(engines);
      return false;
    }
    const entry: EditingTemplateUndoEntry = {
      type: 'editing-template',
      mode: 'update',
      timestamp: Date.now(),
      description: `Update ${applied.application.appliedTemplate.name}`,
      previousState: applicationOf(previous),
      ...applied.application,
    };
    recordTemplateStep(get, set, entry, applied.document);
    return true;
  },

  removeEditingTemplateApplication(clipId, applicationId) {
    const project = get().project;
    if (!isApplicationPresent(project, clipId, applicationId)) return false;
    const latest = findLatestApplication(get, clipId, applicationId);
    const trackIds = latest ? latest.trackSnapshots.map((s) => s.track.id) : [];
    const next = removalStep(project, clipId, applicationId, trackIds);
    // The application's steps leave the history: there is nothing of it left to undo or redo.
    get().actionExecutor.getHistory().removeEntries((e) => {
      if (e.action.type !== 'template/step') return false;
      const step = (e.action.params as unknown as TemplateStepParams).entry;
      return step.ownerClipId === clipId && step.applicationId === applicationId;
    });
    set({ project: next });
    return true;
  },
});
