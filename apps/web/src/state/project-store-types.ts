/**
 * The project store's shape: the interface of each slice, the whole store as their intersection and
 * the form of a slice creator. Slice files (./slices) implement these and import their types from
 * here; project-store.ts composes the store from the slices' creators.
 */
import type { StoreApi } from 'zustand';
import type {
  Action,
  ActionResult,
  AudioDuckingSettings,
  AudioEffect,
  AutomationPoint,
  BlendMode,
  Clip,
  ClipMask,
  ClipMotionPath,
  ClipStabilization,
  CompoundClipInstance,
  Effect,
  EmphasisAnimation,
  FullProject,
  Keyframe,
  Marker,
  MediaItem,
  Project,
  ProjectParticleEffect,
  ProjectSettings,
  ShapeClip,
  StickerClip,
  Subtitle,
  SubtitleWord,
  SVGClip,
  TextClip,
  Track,
  TrackType,
  Transform,
  Transition,
  Vector3,
} from '@/project/types';
import type { ActionExecutor } from '@/project/actions/executor';
import type { ActionHistory } from '@/project/actions/history';
import type { AutoSaveRecoveryEntry } from '@/project/storage/auto-save';
import type { PhotoLayerOptions, PhotoProject } from '@/engines/photo/photo-engine';
import type { ColorGrading } from '@/bridges/effects-bridge';
import type { EditingTemplate } from '@/services/templates/editing-types';

/** The whole state of the project store. */
export type ProjectStore = LifecycleSlice &
  TimelineSlice &
  PropertiesSlice &
  ClipboardSlice &
  TextSlice &
  TemplateApplicationsSlice &
  MediaSlice &
  CompoundSlice;

export type ProjectStoreSet = StoreApi<ProjectStore>['setState'];
export type ProjectStoreGet = StoreApi<ProjectStore>['getState'];

export type ProjectStoreApi = StoreApi<ProjectStore>;

/** The form every slice creator has (the third argument, the store itself, is optional to use). */
export type ProjectSliceCreator<T> = (set: ProjectStoreSet, get: ProjectStoreGet, api: ProjectStoreApi) => T;

// ---- The document, its undo machinery and whole-document operations (slices/lifecycle.ts) ------------

/** What `loadProject` takes: a project, with the engine-held lists when the caller has them. */
export type LoadableProject = Project &
  Partial<Pick<FullProject, 'textClips' | 'shapeClips' | 'svgClips' | 'stickerClips'>>;

/** An item the title or graphics engine holds, with the kind of engine that holds it. */
export interface HeldEngineItem {
  kind: 'text' | 'shape' | 'svg' | 'sticker';
  item: TextClip | ShapeClip | SVGClip | StickerClip;
}

export interface LifecycleSlice {
  project: Project;
  photoProjects: Map<string, PhotoProject>;
  actionExecutor: ActionExecutor;
  actionHistory: ActionHistory;
  /**
   * The document as last written to its project file, or as opened or made (nothing of the user's
   * is then unsaved): its id and `modifiedAt`. Null for a document that holds work never written to
   * a file (one recovered from an autosave).
   */
  savedVersion: { projectId: string; modifiedAt: number } | null;

  /** Records that the document of `projectId` was written to a file as it was at `modifiedAt`. */
  markSaved(projectId: string, modifiedAt: number): void;
  /** Whether the document holds changes not written to its project file. */
  hasUnsavedChanges(): boolean;
  createNewProject(name?: string, settings?: Partial<ProjectSettings>): void;
  /**
   * Replaces the document. Each engine list the project carries replaces that engine's clips (an
   * empty list empties it); an absent list leaves the engine as it is.
   */
  loadProject(project: LoadableProject): void;
  /**
   * Gives the document the content of `content` (every field but its id and times; a field the content
   * lacks goes) and the engines the items `makeItems` makes once the items they held are gone, as one
   * undo step: one undo brings the document and its items back as they were.
   */
  replaceContent(content: Project, makeItems: () => HeldEngineItem[]): void;
  /** Settles when the restoring of missing media that the last `loadProject` started has finished. */
  mediaRestored(): Promise<void>;
  /**
   * Opens the project of an autosave; false when it does not read. `stillWanted`, when given, is
   * asked once the save has been read, just before the document is replaced: false leaves the
   * document as it is (and answers false).
   */
  recoverFromAutoSave(autoSaveId: string, stillWanted?: () => boolean): Promise<boolean>;
  renameProject(name: string): Promise<ActionResult>;
  updateSettings(settings: Partial<ProjectSettings>): Promise<ActionResult>;
  executeAction(action: Action): Promise<ActionResult>;
  getTimelineDuration(): number;
  getFullProject(): FullProject;
  initializeAutoSave(): Promise<void>;
  checkForRecovery(): Promise<AutoSaveRecoveryEntry[]>;
  forceSave(): Promise<void>;
}

// ---- Tracks, clips, transitions and markers (slices/timeline.ts) -------------------------------------

export interface ClipMoveRequest {
  clipId: string;
  startTime: number;
  trackId?: string;
}

export interface TimelineSlice {
  addTrack(trackType: TrackType, position?: number): Promise<ActionResult>;
  removeTrack(trackId: string): Promise<ActionResult>;
  renameTrack(trackId: string, name: string): void;
  reorderTrack(trackId: string, newPosition: number): Promise<ActionResult>;
  lockTrack(trackId: string, locked: boolean): Promise<ActionResult>;
  hideTrack(trackId: string, hidden: boolean): Promise<ActionResult>;
  muteTrack(trackId: string, muted: boolean): Promise<ActionResult>;
  soloTrack(trackId: string, solo: boolean): Promise<ActionResult>;
  /** The mixer's fader of a track (linear gain 0 … 4), undoable. */
  setTrackVolume(trackId: string, volume: number): ActionResult;
  /** The mixer's pan of a track (−1 … 1), undoable. */
  setTrackPan(trackId: string, pan: number): ActionResult;
  /** The mixer's master fader (linear gain 0 … 4), undoable. */
  setMasterVolume(volume: number): ActionResult;
  consolidateTrack(trackId: string): Promise<ActionResult>;
  getTrack(trackId: string): Track | undefined;

  addClip(trackId: string, mediaId: string, startTime: number): Promise<ActionResult>;
  addClipToNewTrack(mediaId: string, startTime?: number): Promise<ActionResult>;
  separateAudio(clipId: string): Promise<ActionResult>;
  removeClip(clipId: string): Promise<ActionResult>;
  moveClip(clipId: string, startTime: number, trackId?: string): Promise<ActionResult>;
  moveClips(moves: ClipMoveRequest[]): Promise<ActionResult>;
  closeGapBeforeClip(clipId: string): Promise<ActionResult>;
  trimClip(clipId: string, inPoint: number, outPoint: number): Promise<ActionResult>;
  splitClip(clipId: string, time: number): Promise<ActionResult>;
  rippleDeleteClip(clipId: string): Promise<ActionResult>;
  slipClip(clipId: string, delta: number): Promise<ActionResult>;
  slideClip(clipId: string, delta: number): Promise<ActionResult>;
  rollEdit(leftClipId: string, rightClipId: string, delta: number): Promise<ActionResult>;
  trimToPlayhead(clipId: string, playheadTime: number, trimStart: boolean): Promise<ActionResult>;
  getClip(clipId: string): Clip | undefined;
  /** Pushes and places clips so that none of the given ones overlaps another on its track. */
  settleClips(clipIds: readonly string[]): ActionResult;
  beginHistoryGroup(name: string): void;
  endHistoryGroup(): void;

  addClipTransition(transition: Transition): Transition | undefined;
  updateClipTransition(transitionId: string, changes: { type?: string; duration?: number; params?: Record<string, unknown> }): Transition | undefined;
  removeClipTransition(transitionId: string): boolean;
  getClipTransition(transitionId: string): Transition | undefined;
  getClipTransitionBetweenClips(clipAId: string, clipBId: string): Transition | undefined;

  addMarker(time: number, label?: string, color?: string): void;
  removeMarker(markerId: string): void;
  updateMarker(markerId: string, changes: Partial<Omit<Marker, 'id'>>): void;
  getMarker(markerId: string): Marker | undefined;
  getMarkers(): Marker[];
}

// ---- Clip properties: transform, blending, effects, grading, audio effects, keyframes (slices/properties.ts) ---

export type TransformChange = Partial<Omit<Transform, 'position' | 'scale' | 'anchor'>> & {
  position?: Partial<Transform['position']>;
  scale?: Partial<Transform['scale']>;
  anchor?: Partial<Transform['anchor']>;
};

export interface VideoEffectWithOrder extends Effect {
  order: number;
}

export interface PropertiesSlice {
  updateClipTransform(clipId: string, transform: TransformChange): boolean;
  updateClipBlendMode(clipId: string, blendMode: BlendMode): boolean;
  updateClipBlendOpacity(clipId: string, opacity: number): boolean;
  updateClipEmphasisAnimation(clipId: string, animation: EmphasisAnimation | undefined): boolean;
  updateClipRotate3D(clipId: string, rotate3d: Vector3): boolean;
  updateClipPerspective(clipId: string, perspective: number): boolean;
  updateClipTransformStyle(clipId: string, style: 'flat' | 'preserve-3d'): boolean;
  /** Merges the change into the timeline clip's stabilisation, as one undo step. */
  updateClipStabilization(clipId: string, change: Partial<ClipStabilization>): boolean;
  /**
   * Gives fields of media clips new values (undefined takes a field away) as one undo step, however
   * many clips it names. Answers whether every clip was found and changed.
   */
  changeClipFields(changes: ReadonlyArray<{ clipId: string; fields: Partial<Clip> }>): boolean;

  addVideoEffect(clipId: string, effectType: string, params?: Record<string, unknown>): Effect | undefined;
  updateVideoEffect(clipId: string, effectId: string, params: Record<string, unknown>): Effect | undefined;
  removeVideoEffect(clipId: string, effectId: string): boolean;
  reorderVideoEffects(clipId: string, effectIds: string[]): boolean;
  toggleVideoEffect(clipId: string, effectId: string, enabled: boolean): Effect | undefined;
  getVideoEffects(clipId: string): VideoEffectWithOrder[];
  getVideoEffect(clipId: string, effectId: string): VideoEffectWithOrder | undefined;

  updateColorGrading(clipId: string, settings: ColorGrading): boolean;
  getColorGrading(clipId: string): ColorGrading;
  resetColorGrading(clipId: string): boolean;

  addAudioEffect(clipId: string, effect: AudioEffect): boolean;
  updateAudioEffect(clipId: string, effectId: string, params: Record<string, unknown>): boolean;
  removeAudioEffect(clipId: string, effectId: string): boolean;
  toggleAudioEffect(clipId: string, effectId: string, enabled: boolean): boolean;
  setAudioEffectPreviewBypass(clipId: string, effectId: string, bypass: boolean): boolean;
  getAudioEffects(clipId: string): AudioEffect[];
  setClipAudioDucking(clipId: string, settings: AudioDuckingSettings, points: AutomationPoint[]): boolean;
  clearClipAudioDucking(clipId: string): boolean;
  /**
   * Keeps a clip's ducking settings (one undoable step), the volume points as they are. Stored
   * ducking switched off holds its points aside, so the clip plays at its own volume; switched on
   * again it puts them back.
   */
  setClipAudioDuckingSettings(clipId: string, settings: AudioDuckingSettings): boolean;
  updateClipKeyframes(clipId: string, keyframes: Keyframe[]): boolean;
  /** The keyframe list of a clip of any kind: a media clip, a title, or a shape, SVG or sticker of the engines. */
  setClipKeyframesOfAnyKind(clipId: string, keyframes: Keyframe[]): boolean;
  /** Sets or (with undefined) removes the motion path of a clip of any kind. */
  setClipMotionPath(clipId: string, path: ClipMotionPath | undefined): boolean;
  /** Replaces a media clip's masks as one undo step (an empty list takes them away). */
  setClipMasks(clipId: string, masks: readonly ClipMask[]): boolean;
  /** Replaces the project's particle effects as one undo step. */
  setParticleEffects(effects: ProjectParticleEffect[]): void;
}

// ---- Clipboard and undo (slices/clipboard.ts) --------------------------------------------------------

export interface ClipboardSlice {
  clipboard: Clip[];
  copiedEffects: Effect[];

  copyClips(clipIds: string[]): void;
  pasteClips(trackId: string, time: number): Promise<ActionResult[]>;
  duplicateClip(clipId: string): Promise<ActionResult>;
  copyEffects(clipId: string): void;
  pasteEffects(clipId: string): Promise<ActionResult>;

  undo(): Promise<ActionResult>;
  redo(): Promise<ActionResult>;
  canUndo(): boolean;
  canRedo(): boolean;
}

// ---- Titles, graphics, subtitles and photo projects (slices/text.ts) ---------------------------------

export type SRTExportResult =
  | { success: true; srt: string; cueCount: number }
  | { success: false; srt: ''; cueCount: 0; error: { code: 'NO_SUBTITLES'; message: string } };

export interface SubtitleInput {
  text: string;
  startTime: number;
  endTime: number;
  style?: Partial<Subtitle['style']> & Record<string, unknown>;
  /** Word timings in timeline seconds; with an animation style other than "none" the caption is drawn word by word. */
  words?: SubtitleWord[];
  animationStyle?: string;
}

export interface TextSlice {
  createTextClip(trackId: string, startTime: number, text: string, duration?: number, style?: Record<string, unknown>): TextClip | undefined;
  createShapeClip(trackId: string, startTime: number, shapeType: string, duration?: number, style?: Record<string, unknown>): ShapeClip | undefined;
  importSVG(svgContent: string, trackId: string, startTime: number, duration?: number): SVGClip | undefined;
  createStickerClip(sticker: StickerClip): StickerClip | undefined;

  updateTextContent(clipId: string, text: string): TextClip | undefined;
  updateTextStyle(clipId: string, style: Record<string, unknown>): TextClip | undefined;
  updateTextAnimation(clipId: string, animation: unknown): TextClip | undefined;
  updateTextTransform(clipId: string, transform: Partial<Transform>): TextClip | undefined;
  updateTextBehindSubject(clipId: string, setting: boolean): TextClip | undefined;
  updateText3D(clipId: string, setting?: unknown): TextClip | undefined;
  updateTextClipKeyframes(clipId: string, keyframes: TextClip['keyframes']): TextClip | undefined;
  applyTextAnimationPreset(
    clipId: string,
    preset: string,
    inDuration?: number,
    outDuration?: number,
    params?: Record<string, unknown>,
  ): TextClip | undefined;
  getAvailableAnimationPresets(): string[];
  getTextClip(clipId: string): TextClip | undefined;
  getAllTextClips(): TextClip[];

  updateShapeStyle(clipId: string, style: Record<string, unknown>): ShapeClip | undefined;
  updateShapeTransform(clipId: string, transform: Partial<Transform>): ShapeClip | SVGClip | StickerClip | undefined;
  updateSVGClip(clipId: string, changes: Record<string, unknown>): SVGClip | undefined;
  /** Moves, trims or re-keys a text, shape, SVG or sticker clip as one action of the history. */
  updateOverlayClip(clipId: string, changes: { startTime?: number; duration?: number; keyframes?: Keyframe[]; words?: SubtitleWord[] }): boolean;
  getShapeClip(clipId: string): ShapeClip | undefined;
  getSVGClip(clipId: string): SVGClip | undefined;
  getSVGClipById(clipId: string): SVGClip | undefined;
  getStickerClip(clipId: string): StickerClip | undefined;

  deleteTextClip(clipId: string): boolean;
  deleteShapeClip(clipId: string): boolean;
  deleteSVGClip(clipId: string): boolean;
  deleteStickerClip(clipId: string): boolean;

  addSubtitle(subtitle: SubtitleInput): Promise<void>;
  importSRT(content: string): Promise<{ success: boolean; errors: string[] }>;
  exportSRT(): SRTExportResult;
  applySubtitleStylePreset(presetName: string): Promise<boolean>;
  getSubtitleStylePresets(): Promise<string[]>;
  removeSubtitle(subtitleId: string): void;
  updateSubtitle(subtitleId: string, changes: Partial<Omit<Subtitle, 'id'>>): void;
  getSubtitle(subtitleId: string): Subtitle | undefined;

  createPhotoProject(width?: number, height?: number, name?: string): PhotoProject | undefined;
  importPhotoForEditing(image: CanvasImageSource | ImageBitmap, name?: string): PhotoProject | undefined;
  addPhotoLayer(projectId: string, options?: PhotoLayerOptions): PhotoProject | undefined;
  removePhotoLayer(projectId: string, layerId: string): PhotoProject | undefined;
  reorderPhotoLayers(projectId: string, fromIndex: number, toIndex: number): PhotoProject | undefined;
  setPhotoLayerVisibility(projectId: string, layerId: string, visible?: boolean): PhotoProject | undefined;
  setPhotoLayerOpacity(projectId: string, layerId: string, opacity: number): PhotoProject | undefined;
  setPhotoLayerBlendMode(projectId: string, layerId: string, blendMode: string): PhotoProject | undefined;
  getPhotoProject(projectId: string): PhotoProject | undefined;
}

// ---- Editing templates applied to clips (slices/template-applications.ts) ----------------------------

export interface TemplateApplicationsSlice {
  getEditingTemplates(): EditingTemplate[];
  getEditingTemplate(templateId: string): EditingTemplate | undefined;
  applyEditingTemplate(templateId: string, clipId: string, controlValues?: Record<string, unknown>): string | undefined;
  updateEditingTemplateApplication(clipId: string, applicationId: string, controlValues?: Record<string, unknown>): boolean;
  removeEditingTemplateApplication(clipId: string, applicationId: string): boolean;
}

// ---- The media library (slices/media.ts) -------------------------------------------------------------

export interface MediaStoreResult {
  success: boolean;
  actionId?: string;
  error?: { code: string; message: string };
  /** What the import noticed on the way (a damaged file, stills or a waveform that failed…). */
  warnings?: string[];
}

export interface MediaSlice {
  importMedia(file: File): Promise<MediaStoreResult>;
  /**
   * Imports the file and puts its clip on a new track at `startTime` (the timeline's end by default),
   * the import, the track and the clip one step of the edit history.
   */
  importMediaToNewTrack(file: File, startTime?: number): Promise<MediaStoreResult>;
  /**
   * Imports the file and puts its clip on the track at `startTime` (pushing along the clips it lands
   * on, as `addClip` does), the import and the clip one step of the edit history.
   */
  importMediaToTrack(file: File, trackId: string, startTime: number): Promise<MediaStoreResult>;
  replaceMediaAsset(mediaId: string, file: File, folderName?: string): Promise<MediaStoreResult>;
  deleteMedia(mediaId: string): Promise<ActionResult>;
  renameMedia(mediaId: string, name: string): Promise<ActionResult>;
  getMediaItem(mediaId: string): MediaItem | undefined;
  addPlaceholderMedia(item: MediaItem): void;
  setKieAIItemState(mediaId: string, isPending: boolean, kieaiError?: string): void;
  /**
   * Puts a generated image in place of its placeholder in the project that asked for it (`projectId`,
   * the open project by default). When another project is open by then, the image is only stored for
   * the asking project, whose placeholder takes it up when that project is opened again.
   */
  replacePlaceholderMedia(mediaId: string, blob: Blob, name: string, projectId?: string): Promise<void>;
  /** Background relinking of placeholders from stored file and folder handles (started by loadProject). */
  relinkPlaceholderMedia(): Promise<number>;
}

// ---- Placed compound clips (slices/compounds.ts) -----------------------------------------------------

/** The fields of a placement that the timeline changes: its timing and its track. */
export type CompoundTiming = Partial<Pick<CompoundClipInstance, 'startTime' | 'duration' | 'inPoint' | 'outPoint' | 'trackId'>>;

export interface CompoundSlice {
  /**
   * Places the library's compound clip at the time: on the first unlocked video track that is free
   * for its length, else on a new video track at the top (one undo step). Answers the placement.
   */
  placeCompoundClip(compoundClipId: string, startTime: number): Promise<CompoundClipInstance | undefined>;
  /**
   * Changes a placement's timing or moves it to another video track, as one undo step; false when
   * there is no such placement, nothing changes, or the track it would go to is not an unlocked video track.
   */
  updateCompoundInstance(id: string, changes: CompoundTiming): boolean;
  /**
   * Cuts a placement in two at the time, as one undo step: the left part keeps the id, the right part
   * is answered. Undefined when the time is not inside it or its track is locked.
   */
  splitCompoundInstance(id: string, time: number): CompoundClipInstance | undefined;
  /**
   * Puts the clips a placement shows back on the timeline in its place, on tracks like the ones they
   * were grouped from, as one undo step (see `planFlatten`). Answers the new clips' ids, none when
   * refused (no such placement, nothing shown, or its track is locked).
   */
  flattenCompoundInstance(id: string): string[];
  removeCompoundInstance(id: string): boolean;
  getCompoundInstance(id: string): CompoundClipInstance | undefined;
}
