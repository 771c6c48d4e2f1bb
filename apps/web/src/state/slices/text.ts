/**
 * Project store slice: text, shape, SVG and sticker clips (held by the title and
 * graphics engines), captions and SRT files, and photo projects.
 *
 * Every creation, edit and removal is an action of the one history. Captions are text clips on
 * a text track named "Captions", carrying their word timings and animation style when they have
 * them (drawn word by word then); the SRT export reads those clips as well as the timeline's own
 * subtitle list, so imported and generated captions export.
 */
import type { Project, ShapeClip, StickerClip, Subtitle, SVGClip, TextClip } from '@/project/types';
import { deepCopy } from '@/project/actions/clone';
import { withCueText } from '@/project/subtitle-words';
import { findTrack } from '@/project/actions/lookups';
import { textAnimationEngine } from '@/engines/titles/text-animation-engine';
import { exportSRT as writeSRT } from '@/engines/subtitles/subtitle-engine';
import type { PhotoProject } from '@/engines/photo/photo-engine';
import type { ProjectSliceCreator, SubtitleInput, TextSlice } from '../project-store-types';

export type { SRTExportResult } from '../project-store-types';
import { publishProject, withFreshModifiedAt } from './publication';
import { createAction } from '@/project/actions/create-action';
import { deleteEngineItem, engineItemKindOf, updateEngineItem, type EngineItemKind } from './engine-actions';
import { mergeShapeStyle } from '@/engines/graphics/graphics-engine';
import {
  getStoreGraphicsEngine,
  getStorePhotoEngine,
  getStoreSubtitleEngine,
  getStoreTitleEngine,
  runActionOn,
} from './timeline';
import { refusedTransform } from './value-guards';

import { CAPTIONS_TRACK_NAME } from '../track-placement';
export { CAPTIONS_TRACK_NAME };
export const NO_VALID_SUBTITLES_MESSAGE = 'No valid subtitles were found in this SRT file.';
export const NO_SUBTITLES_TO_EXPORT_MESSAGE = 'There are no subtitles or captions to export.';

/** The caption cues the timeline holds: its subtitle list and the text clips of its "Captions" tracks. */
export function collectCaptionCues(project: Project, textClips: readonly TextClip[]): Subtitle[] {
  const captionTracks = new Set(
    project.timeline.tracks.filter((t) => t.type === 'text' && t.name === CAPTIONS_TRACK_NAME).map((t) => t.id),
  );
  const fromClips: Subtitle[] = textClips
    .filter((c) => captionTracks.has(c.trackId))
    .map((c) => ({ id: c.id, text: c.text, startTime: c.startTime, endTime: c.startTime + c.duration }));
  return [...(project.timeline.subtitles ?? []), ...fromClips].filter((s) => s.text.trim().length > 0 && s.endTime > s.startTime);
}

export const createTextSlice: ProjectSliceCreator<TextSlice> = (set, get) => {
  const history = () => get().actionExecutor.getHistory();

  /**
   * Records the creation of an item its engine now holds as an action of the one history, and
   * publishes. When the step on top made the (still empty) track the item went on, both are one
   * undo step, as the user made the track for the item.
   */
  const recordCreation = (kind: EngineItemKind, clip: { id: string; trackId: string }, draft: Project = { ...get().project }) => {
    const action = createAction('engineItem/create', { kind, item: deepCopy(clip) });
    const top = history().peekUndo();
    const madeTrack = top?.action.type === 'track/add' && (top.inverseAction?.params as { trackId?: string } | undefined)?.trackId === clip.trackId;
    const onlyItem = !findTrack(draft, clip.trackId)?.clips.length;
    const executor = get().actionExecutor;
    const result = madeTrack && onlyItem && !history().isGroupOpen() ? executor.executeJoinedSync(action, draft) : executor.executeSync(action, draft);
    if (!result.success) console.error('Failed to record the new clip:', result.error?.message);
    set({ project: withFreshModifiedAt(draft) });
  };

  /**
   * Places captions as text clips on the "Captions" text track, making that track when the
   * timeline has none (recorded as one action), and publishes once. Each caption is one
   * clip-creation undo step; undoing the first also takes back the track it made.
   */
  const placeCaptions = (cues: SubtitleInput[]): void => {
    const title = getStoreTitleEngine();
    if (!title) {
      console.error('TitleEngine not available yet');
      return;
    }
    // A cue that ends before it starts would become a clip of negative length.
    const subtitles = cues.filter((cue) => Number.isFinite(cue.startTime) && Number.isFinite(cue.endTime) && cue.endTime > cue.startTime);
    if (subtitles.length < cues.length) console.error('End time must be greater than start time');
    if (subtitles.length === 0) return;
    const draft: Project = { ...get().project };
    // One undo step takes back every caption placed here, and the track made for them.
    const group = !history().isGroupOpen();
    if (group) history().beginGroup('Add captions');
    try {
      placeCaptionClips(draft, subtitles, title);
    } finally {
      if (group) history().endGroup();
    }
    set({ project: withFreshModifiedAt(draft) });
  };

  const placeCaptionClips = (draft: Project, subtitles: SubtitleInput[], title: NonNullable<ReturnType<typeof getStoreTitleEngine>>): void => {
    let track = draft.timeline.tracks.find((t) => t.type === 'text' && t.name === CAPTIONS_TRACK_NAME);
    if (!track) {
      const before = new Set(draft.timeline.tracks.map((t) => t.id));
      // On top of the stack (track 0 is drawn last), so the captions show over the video.
      if (!runActionOn(get, draft, 'track/add', { trackType: 'text', position: 0, name: CAPTIONS_TRACK_NAME }).result.success) return;
      const created = draft.timeline.tracks.find((t) => t.type === 'text' && !before.has(t.id));
      if (!created) return;
      track = created;
    }
    for (const subtitle of subtitles) {
      let style: Record<string, unknown> | undefined;
      if (subtitle.style) {
        style = {};
        for (const key of ['fontFamily', 'fontSize', 'color'] as const) {
          if (subtitle.style[key] !== undefined) style[key] = subtitle.style[key];
        }
        if (subtitle.style.backgroundColor) style.backgroundColor = subtitle.style.backgroundColor;
      }
      const clip = title.createTextClip({
        trackId: track.id,
        startTime: subtitle.startTime,
        text: subtitle.text,
        duration: subtitle.endTime - subtitle.startTime,
        style,
        // The clip keeps its words from its own start, so they move with it.
        ...(subtitle.words ? { words: subtitle.words.map((w) => ({ text: w.text, startTime: w.startTime - subtitle.startTime, endTime: w.endTime - subtitle.startTime })) } : {}),
        ...(subtitle.animationStyle !== undefined ? { animationStyle: subtitle.animationStyle } : {}),
      });
      const recorded = get().actionExecutor.executeSync(createAction('engineItem/create', { kind: 'text', item: deepCopy(clip) }), draft);
      if (!recorded.success) console.error('Failed to record the new caption:', recorded.error?.message);
    }
  };

  const trackExists = (trackId: string): boolean => {
    if (findTrack(get().project, trackId)) return true;
    console.error(`Track ${trackId} not found`);
    return false;
  };

  const changeText = (clipId: string, changes: Parameters<NonNullable<ReturnType<typeof getStoreTitleEngine>>['updateTextClip']>[1], fields?: readonly string[]) => {
    if (!getStoreTitleEngine()) {
      console.error('TitleEngine not initialized');
      return undefined;
    }
    return updateEngineItem(get, set, 'text', clipId, changes as Record<string, unknown>, fields) as TextClip | undefined;
  };

  const photo = (projectId: string | null, change: (engine: NonNullable<ReturnType<typeof getStorePhotoEngine>>, project: PhotoProject | undefined) => PhotoProject | undefined) => {
    const engine = getStorePhotoEngine();
    if (!engine) {
      console.error('PhotoEngine not initialized');
      return undefined;
    }
    const current = projectId === null ? undefined : get().photoProjects.get(projectId);
    if (projectId !== null && !current) {
      console.error(`Photo project ${projectId} not found`);
      return undefined;
    }
    const next = change(engine, current);
    if (!next) return undefined;
    const map = new Map(get().photoProjects);
    map.set(next.id, next);
    set({ photoProjects: map });
    return next;
  };

  return {
    createTextClip(trackId, startTime, text, duration = 5, style) {
      const title = getStoreTitleEngine();
      if (!title) {
        console.error('TitleEngine not available yet');
        return undefined;
      }
      if (!trackExists(trackId)) return undefined;
      const clip = title.createTextClip({ trackId, startTime, text, duration, style });
      recordCreation('text', clip);
      return clip;
    },

    createShapeClip(trackId, startTime, shapeType, duration = 5, style) {
      const graphics = getStoreGraphicsEngine();
      if (!graphics) {
        console.error('GraphicsEngine not initialized');
        return undefined;
      }
      if (!trackExists(trackId)) return undefined;
      const shape = graphics.createShape({ shapeType, width: 200, height: 200, style: style as never }, trackId, startTime, duration);
      recordCreation('shape', shape);
      return shape;
    },

    importSVG(svgContent, trackId, startTime, duration = 5) {
      const graphics = getStoreGraphicsEngine();
      if (!graphics) {
        console.error('GraphicsEngine not initialized');
        return undefined;
      }
      if (!trackExists(trackId)) return undefined;
      let clip: SVGClip;
      try {
        clip = graphics.importSVG(svgContent, trackId, startTime, duration);
      } catch (error) {
        console.error('Failed to import SVG:', error);
        return undefined;
      }
      recordCreation('svg', clip);
      return clip;
    },

    createStickerClip(sticker) {
      const graphics = getStoreGraphicsEngine();
      if (!graphics) {
        console.error('GraphicsEngine not initialized');
        return undefined;
      }
      if (!trackExists(sticker.trackId)) return undefined;
      graphics.addStickerClip(sticker);
      recordCreation('sticker', sticker);
      return sticker;
    },

    updateTextContent(clipId, text) {
      const clip = getStoreTitleEngine()?.getTextClip(clipId);
      // A caption's word timings follow new text only where they still fit it (undo gives them back).
      if (!clip?.words) return changeText(clipId, { text });
      return changeText(clipId, { text, words: withCueText(clip, text).words });
    },
    // A style change is an edit of the keys it names (a stroke's width typed digit by digit is one
    // step, also when its first digit brought the stroke's colour along).
    updateTextStyle: (clipId, style) => changeText(clipId, { style }, Object.keys(style).map((key) => `style.${key}`)),
    updateTextAnimation: (clipId, animation) => changeText(clipId, { animation }),
    updateTextTransform: (clipId, transform) => (refusedTransform(transform) ? undefined : changeText(clipId, { transform })),
    updateTextBehindSubject: (clipId, setting) => changeText(clipId, { behindSubject: setting }),
    updateText3D: (clipId, setting) => changeText(clipId, { text3d: setting }),
    updateTextClipKeyframes: (clipId, keyframes) => changeText(clipId, { keyframes }),

    applyTextAnimationPreset(clipId, preset, inDuration = 0.5, outDuration = 0.5, params) {
      const title = getStoreTitleEngine();
      if (!title) return undefined;
      const animation = textAnimationEngine.createAnimationPreset(preset, inDuration, outDuration, params);
      return changeText(clipId, { animation });
    },

    getAvailableAnimationPresets: () => textAnimationEngine.getAvailablePresets(),
    getTextClip: (clipId) => getStoreTitleEngine()?.getTextClip(clipId),
    getAllTextClips: () => getStoreTitleEngine()?.getAllTextClips() ?? [],

    updateShapeStyle(clipId, style) {
      const shape = getStoreGraphicsEngine()?.getShapeClip(clipId);
      if (!shape) {
        console.error(`Shape clip ${clipId} not found`);
        return undefined;
      }
      return updateEngineItem(get, set, 'shape', clipId, { style: mergeShapeStyle(shape.style as unknown as Record<string, unknown>, style) }) as ShapeClip | undefined;
    },

    updateShapeTransform(clipId, transform) {
      if (refusedTransform(transform)) return undefined;
      const kind = engineItemKindOf(clipId);
      if (kind && kind !== 'text') return updateEngineItem(get, set, kind, clipId, { transform }) as ShapeClip | SVGClip | StickerClip | undefined;
      console.error(`Graphic clip ${clipId} not found`);
      return undefined;
    },

    updateSVGClip(clipId, changes) {
      if (!getStoreGraphicsEngine()) {
        console.error('[ProjectStore] GraphicsEngine not initialized');
        return undefined;
      }
      const updated = updateEngineItem(get, set, 'svg', clipId, changes) as SVGClip | undefined;
      if (!updated) console.error(`[ProjectStore] Failed to update SVG clip ${clipId}`);
      return updated;
    },

    updateOverlayClip(clipId, changes) {
      const kind = engineItemKindOf(clipId);
      return kind !== undefined && updateEngineItem(get, set, kind, clipId, changes) !== undefined;
    },

    getShapeClip: (clipId) => getStoreGraphicsEngine()?.getShapeClip(clipId),
    getSVGClip: (clipId) => getStoreGraphicsEngine()?.getSVGClip(clipId),
    getSVGClipById: (clipId) => getStoreGraphicsEngine()?.getSVGClip(clipId),
    getStickerClip: (clipId) => getStoreGraphicsEngine()?.getStickerClip(clipId),

    deleteTextClip: (clipId) => deleteEngineItem(get, set, 'text', clipId),
    deleteShapeClip: (clipId) => deleteEngineItem(get, set, 'shape', clipId),
    deleteSVGClip: (clipId) => deleteEngineItem(get, set, 'svg', clipId),
    deleteStickerClip: (clipId) => deleteEngineItem(get, set, 'sticker', clipId),

    async addSubtitle(subtitle) {
      placeCaptions([subtitle]);
    },

    async importSRT(content) {
      const engine = await getStoreSubtitleEngine();
      const { result } = engine.importSRT(get().project.timeline, content);
      const errors = result.errors.map((e) => `Line ${e.line}: ${e.message}`);
      if (result.subtitles.length === 0) {
        return { success: false, errors: errors.length > 0 ? errors : [NO_VALID_SUBTITLES_MESSAGE] };
      }
      // Each cue is an undo step of its own; the first one's also takes away the Captions track it made.
      for (const subtitle of result.subtitles) placeCaptions([subtitle]);
      return { success: true, errors };
    },

    exportSRT() {
      const cues = collectCaptionCues(get().project, getStoreTitleEngine()?.getAllTextClips() ?? []);
      if (cues.length === 0) {
        return { success: false, srt: '', cueCount: 0, error: { code: 'NO_SUBTITLES', message: NO_SUBTITLES_TO_EXPORT_MESSAGE } };
      }
      return { success: true, srt: writeSRT(cues), cueCount: cues.length };
    },

    async applySubtitleStylePreset(presetName) {
      const engine = await getStoreSubtitleEngine();
      const project = get().project;
      const applied = engine.applyStylePreset(project.timeline, presetName);
      if (applied.error || !applied.timeline) {
        console.error(applied.error);
        return false;
      }
      publishProject(set, { ...get().project, timeline: { ...get().project.timeline, subtitles: applied.timeline.subtitles } });
      return true;
    },

    async getSubtitleStylePresets() {
      return (await getStoreSubtitleEngine()).getStylePresets();
    },

    removeSubtitle(subtitleId) {
      const project = get().project;
      const subtitles = project.timeline.subtitles ?? [];
      if (!subtitles.some((s) => s.id === subtitleId)) return;
      publishProject(set, { ...project, timeline: { ...project.timeline, subtitles: subtitles.filter((s) => s.id !== subtitleId) } });
    },

    updateSubtitle(subtitleId, changes) {
      const project = get().project;
      const subtitles = project.timeline.subtitles ?? [];
      if (!subtitles.some((s) => s.id === subtitleId)) return;
      publishProject(set, {
        ...project,
        timeline: {
          ...project.timeline,
          subtitles: subtitles.map((s) => {
            if (s.id !== subtitleId) return s;
            // New text without new timings: the old timings follow only where they still fit.
            const base = changes.text !== undefined && !('words' in changes) ? withCueText(s, changes.text) : s;
            return { ...base, ...changes, id: s.id };
          }),
        },
      });
    },

    getSubtitle: (subtitleId) => (get().project.timeline.subtitles ?? []).find((s) => s.id === subtitleId),

    createPhotoProject(width = 1920, height = 1080, name = 'Untitled') {
      return photo(null, (engine) => engine.createProject(width, height, name));
    },

    importPhotoForEditing(image, name) {
      return photo(null, (engine) => {
        const source = image as { naturalWidth?: number; naturalHeight?: number; width?: unknown; height?: unknown };
        const width = source.naturalWidth || (typeof source.width === 'number' ? source.width : 1920);
        const height = source.naturalHeight || (typeof source.height === 'number' ? source.height : 1080);
        const created = engine.createProject(width, height, name ?? 'Photo Edit');
        return engine.importPhoto(created, image, name ?? 'Background');
      });
    },

    addPhotoLayer: (projectId, options = {}) => photo(projectId, (engine, p) => engine.addLayer(p!, options)),
    removePhotoLayer: (projectId, layerId) => photo(projectId, (engine, p) => engine.removeLayer(p!, layerId)),

    reorderPhotoLayers(projectId, fromIndex, toIndex) {
      return photo(projectId, (engine, p) => {
        const result = engine.reorderLayers(p!, fromIndex, toIndex);
        if (!result.success) {
          console.error('Failed to reorder layers: ' + (result.error ?? 'Invalid layer index'));
          return undefined;
        }
        return { ...p!, layers: result.layers };
      });
    },

    setPhotoLayerVisibility: (projectId, layerId, visible) => photo(projectId, (engine, p) => engine.setLayerVisibility(p!, layerId, visible)),
    setPhotoLayerOpacity: (projectId, layerId, opacity) => photo(projectId, (engine, p) => engine.setLayerOpacity(p!, layerId, opacity)),
    setPhotoLayerBlendMode: (projectId, layerId, blendMode) => photo(projectId, (engine, p) => engine.setLayerBlendMode(p!, layerId, blendMode)),
    getPhotoProject: (projectId) => get().photoProjects.get(projectId),
  };
};
