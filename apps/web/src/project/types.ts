/**
 * Records of the project document, the media library and the action engine.
 *
 * Times are seconds as floating point; clock times (`createdAt`, `modifiedAt`, `timestamp`) are epoch
 * milliseconds. The document is plain data apart from media blobs, file handles and waveform arrays, so it
 * can be deep-copied and survives a JSON round trip (those three excepted).
 */

// ---------------------------------------------------------------------------------------------------------
// Small shared shapes
// ---------------------------------------------------------------------------------------------------------

export interface Vector2 {
  x: number;
  y: number;
}

export interface Vector3 {
  x: number;
  y: number;
  z: number;
}

/** Source region as fractions of the source size. */
export interface CropRect {
  x: number;
  y: number;
  width: number;
  height: number;
}

// ---------------------------------------------------------------------------------------------------------
// Media library
// ---------------------------------------------------------------------------------------------------------

export type MediaType = 'video' | 'audio' | 'image';

/**
 * What probing a file yields. A `MediaItem` keeps only the eight core fields (duration to fileSize); the
 * others are present in a probe result and optional in a stored item.
 */
export interface MediaMetadata {
  duration: number;
  width: number;
  height: number;
  frameRate: number;
  codec: string;
  sampleRate: number;
  channels: number;
  fileSize: number;
  mimeType?: string;
  hasVideo?: boolean;
  hasAudio?: boolean;
  rotation?: 0 | 90 | 180 | 270;
  canDecode?: boolean;
  /** False when the file has a picture the platform cannot decode (its sound may still decode). */
  canDecodeVideo?: boolean;
  /** Whether the primary audio track decodes here; absent without sound. */
  canDecodeAudio?: boolean;
  videoBitrate?: number;
  /** Readers treat an absent count as 1. */
  audioTrackCount?: number;
}

export interface FilmstripThumbnail {
  timestamp: number;
  url: string;
}

export interface MediaSourceFile {
  name: string;
  size: number;
  lastModified: number;
  folder?: string;
  /** SHA-256 of the file's first mebibyte (lower-case hex), by which a relink recognises the file. */
  fingerprint?: string;
}

/** One entry of a project's media library, in import order. */
export interface MediaItem {
  id: string;
  name: string;
  type: MediaType;
  fileHandle: FileSystemFileHandle | null;
  blob: Blob | null;
  metadata: MediaMetadata;
  thumbnailUrl: string | null;
  waveformData: Float32Array | null;
  filmstripThumbnails?: FilmstripThumbnail[];
  sourceFile?: MediaSourceFile;
  isPlaceholder?: boolean;
  originalUrl?: string;
  isPending?: boolean;
  kieaiTaskId?: string;
  kieaiError?: string;
}

/** Result of checking a file's format before import. */
export interface FormatValidation {
  supported: boolean;
  format: string | null;
  error?: string;
}

export interface MediaLibrary {
  items: MediaItem[];
}

// ---------------------------------------------------------------------------------------------------------
// Clip contents: effects, keyframes, transforms, audio
// ---------------------------------------------------------------------------------------------------------

/** Written on every record an editing-template application creates. */
export interface TemplateSource {
  templateId: string;
  applicationId: string;
  ownerClipId: string;
  ownerTrackId: string;
  controlValues: Record<string, unknown>;
}

/** A clip's video effect, in processing order. */
export interface Effect {
  id: string;
  type: string;
  params: Record<string, unknown>;
  enabled: boolean;
  /** Position kept by the effects bridge's own copies. */
  order?: number;
  metadata?: { templateSource?: TemplateSource; [key: string]: unknown };
}

export interface AudioEffectMetadata {
  previewBypass?: boolean;
  templateSource?: TemplateSource;
  [key: string]: unknown;
}

/** A clip's audio effect, in processing order. */
export interface AudioEffect {
  id: string;
  type: string;
  params: Record<string, unknown>;
  enabled: boolean;
  metadata?: AudioEffectMetadata;
}

/** The two control points of a keyframe's cubic-bezier easing: (x1, y1) = `in`, (x2, y2) = `out`. */
export interface BezierHandles {
  in: Vector2;
  out: Vector2;
}

/** Animation of one property of a clip at a clip-local time. */
export interface Keyframe {
  id: string;
  time: number;
  /** Such as "opacity" or "position.x". */
  property: string;
  value: unknown;
  /** Default "linear". */
  easing: string;
  bezierHandles?: BezierHandles;
}

/** A transition between two touching clips of one track, stored on the track of clip A. */
export interface Transition {
  id: string;
  clipAId: string;
  clipBId: string;
  type: string;
  duration: number;
  params: Record<string, unknown>;
}

/** A colour offset in 0..1 colour units. */
export interface RGBOffset {
  r: number;
  g: number;
  b: number;
}

/** Lift/gamma/gain colour wheels. */
export interface ColorWheelSettings {
  shadows: RGBOffset;
  midtones: RGBOffset;
  highlights: RGBOffset;
  shadowsLift: number;
  midtonesGamma: number;
  highlightsGain: number;
}

export interface CurvePoint {
  x: number;
  y: number;
}

/** Tone curves: the master curve and one per channel. */
export interface CurveSettings {
  rgb: CurvePoint[];
  red: CurvePoint[];
  green: CurvePoint[];
  blue: CurvePoint[];
}

/** Per-hue adjustments: 8 entries each, entry k for hues 45k to 45(k + 1) degrees. */
export interface HSLSettings {
  hue: number[];
  saturation: number[];
  luminance: number[];
}

/** A 3D look-up table: bytes, three per entry, red index fastest; `intensity` 0..1 blends it in. */
export interface LUTSettings {
  data: Uint8Array | number[];
  size: number;
  intensity: number;
}

/** A clip's colour grading; every field optional, an empty record means none. */
export interface ColorGradingState {
  colorWheels?: ColorWheelSettings;
  curves?: CurveSettings;
  lut?: LUTSettings;
  hsl?: HSLSettings;
  temperature?: number;
  tint?: number;
}

/** "none" and absent read as "contain". */
export type FitMode = 'contain' | 'cover' | 'stretch' | 'none';

export interface Transform {
  /** Clips: offset of the anchor from the frame centre in output pixels; text/graphics: fractions of the frame. */
  position: Vector2;
  scale: Vector2;
  /** Degrees, clockwise on screen. */
  rotation: number;
  /** Pivot as fractions of the drawn size. */
  anchor: Vector2;
  /** 0 to 1. */
  opacity: number;
  /** Text and graphics items carry none. */
  fitMode?: FitMode;
  crop?: CropRect;
  borderRadius?: number;
  rotate3d?: Vector3;
  perspective?: number;
  transformStyle?: 'flat' | 'preserve-3d';
}

export type BlendMode =
  | 'normal'
  | 'multiply'
  | 'screen'
  | 'overlay'
  | 'darken'
  | 'lighten'
  | 'color-dodge'
  | 'color-burn'
  | 'hard-light'
  | 'soft-light'
  | 'difference'
  | 'exclusion';

/** A looping emphasis animation. */
export interface EmphasisAnimation {
  type: string;
  speed: number;
  intensity: number;
  loop: boolean;
  startTime: number;
  animationDuration: number;
  [key: string]: unknown;
}

/** A point of volume automation: time from the clip's start and a linear gain 0 to 4. */
export interface AutomationPoint {
  time: number;
  value: number;
  /** How the gain travels from the previous point; absent means linear. */
  curve?: 'linear' | 'exponential' | 'logarithmic' | 's-curve' | 'bezier';
}

export interface ClipFade {
  fadeIn: number;
  fadeOut: number;
}

export interface ClipAutomation {
  volume?: AutomationPoint[];
}

export interface AudioDuckingSettings {
  enabled: boolean;
  sourceTrackId: string | null;
  /** dB, default −30. */
  threshold: number;
  /** Default 0.7. */
  reduction: number;
  /** Seconds, default 0.1. */
  attack: number;
  /** Seconds, default 0.3. */
  release: number;
  /** Seconds, default 0.2. */
  holdTime: number;
}

/** One application of an editing template, as listed on its owner clip. */
export interface AppliedTemplateRecord {
  templateId: string;
  applicationId: string;
  name: string;
  category: string;
  appliedAt: number;
  controlValues: Record<string, unknown>;
}

export interface ClipMetadata {
  appliedTemplates?: AppliedTemplateRecord[];
  audioDucking?: AudioDuckingSettings;
  /** The multi-camera group and angle whose picture and sound the clip carries (a stretch of the group's cut). */
  multiCam?: MultiCamClipLink;
  [key: string]: unknown;
}

/** The camera's motion between two analysed frames: `time` is the later frame's media time; analysis pixels. */
export interface MotionSample {
  time: number;
  dx: number;
  dy: number;
  /** Radians; always 0. */
  rotation: number;
}

/** What moves a frame onto the smoothed camera path: a shift in analysis pixels and a zoom ≥ 1. */
export interface StabilizationCorrection {
  dx: number;
  dy: number;
  /** Radians; always 0. */
  rotation: number;
  scale: number;
}

/** The in-app analysis of a clip: one correction per analysed frame, frame k at `sourceStartTime` + k × `frameInterval`. */
export interface StabilizationProfile {
  clipId: string;
  samples: MotionSample[];
  corrections: StabilizationCorrection[];
  maxDisplacement: number;
  frameInterval: number;
  duration: number;
  sourceStartTime: number;
  analysisDimensions: { width: number; height: number };
}

export interface ClipStabilization {
  enabled: boolean;
  /** Default 50. */
  strength?: number;
  /** Default "auto". */
  cropMode?: string;
  analyzed?: boolean;
  /** The version of the in-app analysis that made `profile`; a profile of another version is not used. */
  analysisVersion?: number;
  profile?: StabilizationProfile;
  [key: string]: unknown;
}

export type InterpolationQuality = 'low' | 'medium' | 'high';

/** A point of a clip's speed curve: `time` in source seconds from the in point. */
export interface SpeedKeyframe {
  id: string;
  time: number;
  speed: number;
  easing: string;
}

/** A hold of one source frame: `sourceTime` from the in point, `startTime` in clip-local playback seconds. */
export interface FreezeFrame {
  id: string;
  sourceTime: number;
  startTime: number;
  duration: number;
}

// ---------------------------------------------------------------------------------------------------------
// Timeline
// ---------------------------------------------------------------------------------------------------------

/** A placement of a media item (or of one audio stream of it) on a track. */
export interface Clip {
  id: string;
  mediaId: string;
  trackId: string;
  startTime: number;
  duration: number;
  inPoint: number;
  outPoint: number;
  effects: Effect[];
  audioEffects: AudioEffect[];
  /** Colour grading (the table of a LUT stored as plain numbers); absent means none. */
  colorGrading?: ColorGradingState;
  transform: Transform;
  /** Linear gain 0 to 4. */
  volume: number;
  keyframes: Keyframe[];
  fade?: ClipFade;
  /** Absent means 1. */
  speed?: number;
  reversed?: boolean;
  /** The speed curve; while it has points it governs in place of `speed`. */
  speedKeyframes?: SpeedKeyframe[];
  freezeFrames?: FreezeFrame[];
  /** Absent means on. */
  pitchCorrection?: boolean;
  audioTrackIndex?: number;
  automation?: ClipAutomation;
  blendMode?: BlendMode;
  /** Percent 0 to 100; absent means 100. */
  blendOpacity?: number;
  emphasisAnimation?: EmphasisAnimation;
  metadata?: ClipMetadata;
  smoothSlowMo?: boolean;
  interpolationQuality?: InterpolationQuality;
  stabilization?: ClipStabilization;
  isPlaceholder?: boolean;
  placeholderId?: string;
  /** A path the clip's position follows over its duration; absent means none. */
  motionPath?: ClipMotionPath;
  /** The clip's masks, applied in order to its picture; absent means none. */
  masks?: ClipMask[];
}

/** A point of a mask outline in fractions of the clip's picture (origin top-left), with optional Bézier handles. */
export interface MaskPointRecord {
  x: number;
  y: number;
  handleIn?: Vector2;
  handleOut?: Vector2;
}

export interface MaskPathRecord {
  points: MaskPointRecord[];
  closed: boolean;
}

/**
 * A mask of a clip: an outline (a shape, a drawn one, or a track matte whose region comes from the
 * bounds, alpha or luminance of another clip) with feathering and expansion in pixels, opacity 0..1,
 * inversion and keyframed outlines (times in seconds of the clip).
 */
export interface ClipMask {
  id: string;
  clipId: string;
  type: 'shape' | 'drawn' | 'track-matte';
  path: MaskPathRecord;
  feathering: number;
  inverted: boolean;
  expansion: number;
  opacity: number;
  keyframes: { id: string; time: number; path: MaskPathRecord; easing: 'linear' | 'ease-in' | 'ease-out' | 'ease-in-out' }[];
  sourceClipId?: string;
  matteSource?: 'bounds' | 'alpha' | 'luminance';
}

export interface MotionPathPointRecord {
  x: number;
  y: number;
  /** Fraction 0..1 of the clip's duration. */
  time: number;
  controlPoints?: { cp1: { x: number; y: number }; cp2: { x: number; y: number } };
}

/** A clip's motion path: offsets in frame pixels from the clip's own position. */
export interface ClipMotionPath {
  enabled: boolean;
  pathType: 'linear' | 'bezier' | 'catmull-rom';
  points: MotionPathPointRecord[];
  showPath: boolean;
  autoOrient: boolean;
  alignOrigin: [number, number];
}

/** A particle effect laid over a clip, kept with the project; `config` is the particle engine's. */
export interface ProjectParticleEffect {
  id: string;
  clipId: string;
  type: string;
  /** Timeline seconds. */
  startTime: number;
  duration: number;
  config: Record<string, unknown>;
  enabled: boolean;
}

export type TrackType = 'video' | 'audio' | 'image' | 'text' | 'graphics';

export interface Track {
  id: string;
  type: TrackType;
  name: string;
  clips: Clip[];
  transitions: Transition[];
  locked: boolean;
  hidden: boolean;
  muted: boolean;
  solo: boolean;
  /** The mixer's fader: linear gain 0 … 4 after the clips' own volume; absent means 1. */
  volume?: number;
  /** The mixer's pan, −1 left … 1 right, after the clips' own pan; absent means 0. */
  pan?: number;
}

export interface SubtitleStyle {
  fontFamily: string;
  fontSize: number;
  color: string;
  backgroundColor: string;
  position: string;
  [key: string]: unknown;
}

/** One word of a cue with its timing: timeline seconds in a subtitle, seconds from the clip's start in a caption text clip. */
export interface SubtitleWord {
  text: string;
  startTime: number;
  endTime: number;
}

export interface Subtitle {
  id: string;
  text: string;
  startTime: number;
  endTime: number;
  style?: SubtitleStyle;
  /** Word timings; with an animation style other than "none" the cue is drawn word by word. */
  words?: SubtitleWord[];
  /** A caption word animation ("none", "word-highlight", "word-by-word", "karaoke", "bounce", "typewriter"). */
  animationStyle?: string;
}

export interface Marker {
  id: string;
  time: number;
  label: string;
  color: string;
}

export interface TimelineModel {
  /** Index 0 is the top layer. */
  tracks: Track[];
  subtitles: Subtitle[];
  /** Latest end of a media clip; set by the action executor after every action. */
  duration: number;
  markers: Marker[];
  /** The mixer's master fader: linear gain 0 … 4 over the whole mix; absent means 1. */
  masterVolume?: number;
}

// ---------------------------------------------------------------------------------------------------------
// Project
// ---------------------------------------------------------------------------------------------------------

export interface ProjectSettings {
  width: number;
  height: number;
  frameRate: number;
  sampleRate: number;
  channels: number;
  /** Fields a caller adds stay in the record. */
  [key: string]: unknown;
}

// ---------------------------------------------------------------------------------------------------------
// Compound clips (their operations live in compound-clips.ts)
// ---------------------------------------------------------------------------------------------------------

export interface CompoundClipContent {
  /** Copies of the grouped clips with `startTime` relative to the earliest of them. */
  clips: Clip[];
  /** The tracks those clips came from. */
  tracks: Track[];
  /** From the earliest start to the latest end, in seconds. */
  duration: number;
}

export interface CompoundClip {
  id: string;
  name: string;
  content: CompoundClipContent;
  createdAt: number;
  modifiedAt: number;
  color: string;
}

export interface CompoundClipInstance {
  id: string;
  compoundClipId: string;
  trackId: string;
  startTime: number;
  duration: number;
  inPoint: number;
  outPoint: number;
  transform: Transform;
  volume: number;
}

export interface Project {
  id: string;
  name: string;
  createdAt: number;
  modifiedAt: number;
  settings: ProjectSettings;
  mediaLibrary: MediaLibrary;
  timeline: TimelineModel;
  /** Particle effects over clips; absent means none. */
  particleEffects?: ProjectParticleEffect[];
  /** The compound-clip library; absent means none. */
  compoundClips?: CompoundClip[];
  /** Compound clips placed on tracks; absent means none. */
  compoundInstances?: CompoundClipInstance[];
  /** Adjustment layers over tracks; absent means none. */
  adjustmentLayers?: ProjectAdjustmentLayer[];
  /** Multi-camera groups; absent means none. */
  multiCamGroups?: ProjectMultiCamGroup[];
}

/** Names the group and angle a clip of a multi-camera cut belongs to. */
export interface MultiCamClipLink {
  groupId: string;
  angleId: string;
}

/** One camera of a multi-camera group. */
export interface ProjectCameraAngle {
  id: string;
  name: string;
  /** The clip the angle was made from. */
  clipId: string;
  /** The track the angle's stretches of the cut go on. */
  trackId: string;
  /** Seconds by which the angle's picture and sound start later (negative: earlier). */
  offset: number;
  color: string;
  isActive: boolean;
  /**
   * The angle's clip as it was when the group was made (media, look, source span and place at offset
   * 0); every stretch of the cut that shows the angle is a piece of it. Absent: the angle cannot be cut to.
   */
  source?: Clip;
}

/**
 * Clips of several cameras of one scene, cut between: at any moment the cut shows one angle, as
 * clips on the timeline that carry a `MultiCamClipLink` to the group.
 */
export interface ProjectMultiCamGroup {
  id: string;
  name: string;
  angles: ProjectCameraAngle[];
  activeAngleId: string;
  syncPoint: number;
  /** The stretch of the timeline the group covers: from the earliest start of its clips to the latest end. */
  startTime: number;
  duration: number;
  createdAt: number;
}

/** A timed stretch on a track whose effects process the picture of that track and every track below it. */
export interface ProjectAdjustmentLayer {
  id: string;
  trackId: string;
  name: string;
  startTime: number;
  duration: number;
  effects: Effect[];
  opacity: number;
  blendMode: string;
  enabled: boolean;
  affectedTracks: 'all' | string[];
  transform: Transform;
}

// ---------------------------------------------------------------------------------------------------------
// Engine-held timeline items (saved with the project, not part of the live document)
// ---------------------------------------------------------------------------------------------------------

export interface EngineItemMetadata {
  templateSource?: TemplateSource;
  templateManaged?: boolean;
  templateTrackType?: string;
  [key: string]: unknown;
}

/** Fields every text and graphics item carries. */
export interface EngineTimelineItem {
  id: string;
  trackId: string;
  startTime: number;
  duration: number;
  transform: Transform;
  keyframes: Keyframe[];
  blendMode?: BlendMode;
  blendOpacity?: number;
  emphasisAnimation?: EmphasisAnimation;
  metadata?: EngineItemMetadata;
  [key: string]: unknown;
}

export interface TextClip extends EngineTimelineItem {
  text: string;
  style: Record<string, unknown>;
  animation?: unknown;
  behindSubject?: boolean;
  text3d?: unknown;
  /** A caption's word timings, in seconds from the clip's start (so they move with the clip). */
  words?: SubtitleWord[];
  /** A caption word animation, as a subtitle's; other than "none" and with words, the clip is drawn word by word. */
  animationStyle?: string;
}

export interface ShapeClip extends EngineTimelineItem {
  type: 'shape';
  shapeType: string;
  style: Record<string, unknown>;
  points?: Vector2[];
}

export interface SVGClip extends EngineTimelineItem {
  svgContent: string;
}

export interface StickerClip extends EngineTimelineItem {
  type: string;
  imageUrl: string;
  name: string;
}

/** The document plus the engine-held items; what autosave stores and what loading reads. */
export interface FullProject extends Project {
  textClips: TextClip[];
  shapeClips: ShapeClip[];
  svgClips: SVGClip[];
  stickerClips: StickerClip[];
}

// ---------------------------------------------------------------------------------------------------------
// Actions, results and history
// ---------------------------------------------------------------------------------------------------------

export const ACTION_DOMAINS = [
  'project',
  'media',
  'track',
  'clip',
  'effect',
  'transform',
  'keyframe',
  'transition',
  'audio',
  'subtitle',
] as const;

export type ActionDomain = (typeof ACTION_DOMAINS)[number];

/** Parameters of every action type of the vocabulary. */
export interface ActionParamsMap {
  'project/create': { name: string; settings: ProjectSettings };
  'project/rename': { name: string };
  'project/updateSettings': Partial<ProjectSettings>;
  'media/import': { file: File };
  'media/delete': { mediaId: string };
  'media/rename': { mediaId: string; name: string };
  'media/restore': { mediaItem: MediaItem };
  'track/add': { trackType: TrackType; position?: number; trackId?: string; name?: string };
  'track/remove': { trackId: string };
  'track/restore': { track: Track; position: number };
  'track/reorder': { trackId: string; newPosition: number };
  'track/lock': { trackId: string; locked: boolean };
  'track/hide': { trackId: string; hidden: boolean };
  'track/mute': { trackId: string; muted: boolean };
  'track/solo': { trackId: string; solo: boolean };
  'track/setVolume': { trackId: string; volume: number };
  'track/setPan': { trackId: string; pan: number };
  'track/consolidate': { trackId: string };
  'track/restorePositions': { trackId: string; positions: ClipPosition[] };
  /**
   * A new clip of the media on the track at `startTime`; the times and the rest default as for an
   * imported clip. Masks are copied with ids of their own, as masks of the new clip.
   */
  'clip/add': Pick<Clip, 'trackId' | 'mediaId' | 'startTime'> &
    Partial<Omit<Clip, 'id' | 'trackId' | 'mediaId' | 'startTime' | 'transform' | 'isPlaceholder' | 'placeholderId'>> & {
      transform?: Partial<Transform>;
    };
  'clip/remove': { clipId: string };
  'clip/rippleDelete': { clipId: string };
  'clip/closeGapBefore': { clipId: string };
  'clip/restore': { clip: Clip };
  'clip/move': { clipId: string; startTime: number; trackId?: string };
  'clip/trim': { clipId: string; inPoint?: number; outPoint?: number };
  'clip/split': { clipId: string; time: number };
  /** `rightClipId` names the right part the split made; without it every same-media clip inside the span goes. */
  'clip/merge': { clipId: string; originalClip: Clip; rightClipId?: string };
  'clip/rippleRestore': { clip: Clip; affectedClips: RippleAffectedClip[] };
  'clip/slip': { clipId: string; delta: number };
  'clip/slide': { clipId: string; delta: number; prevClipId?: string; nextClipId?: string };
  'clip/roll': { leftClipId: string; rightClipId: string; delta: number };
  'clip/trimToPlayhead': { clipId: string; playheadTime: number; trimStart: boolean };
  'effect/add': { clipId: string; effectType: string; params?: Record<string, unknown> };
  'effect/remove': { clipId: string; effectId: string };
  'effect/restore': { clipId: string; effect: Effect; index: number };
  'effect/update': { clipId: string; effectId: string; params: Record<string, unknown> };
  'effect/reorder': { clipId: string; effectId: string; newIndex: number };
  /** Replaces the clip's whole grading; null or an empty record removes it. */
  'effect/setColorGrading': { clipId: string; colorGrading: ColorGradingState | null };
  'transform/update': { clipId: string; transform: Partial<Transform> };
  /** `keyframes`, when given, are whole keyframes to put back (the undo of a removal) instead of one new one. */
  'keyframe/add': { clipId: string; property: string; time: number; value: unknown; keyframes?: Keyframe[] };
  /** `keyframeId`, when given, removes only that keyframe (the undo of an add). */
  'keyframe/remove': { clipId: string; property: string; time: number; keyframeId?: string };
  /** `previous`, when given, restores each listed keyframe's own value and easing (the undo of an update). */
  'keyframe/update': {
    clipId: string;
    property: string;
    time: number;
    value?: unknown;
    easing?: string;
    previous?: KeyframeValue[];
  };
  'transition/add': { clipAId: string; clipBId: string; transitionType: string; duration: number };
  'transition/remove': { transitionId: string };
  'transition/restore': { transition: Transition };
  'transition/update': { transitionId: string; transitionType?: string; duration?: number; params?: Record<string, unknown> };
  'audio/setVolume': { clipId: string; volume: number };
  'audio/setMasterVolume': { volume: number };
  'audio/setFade': { clipId: string; fadeIn?: number; fadeOut?: number };
  'audio/addAutomation': { clipId: string; points: AutomationPoint[] };
  'subtitle/add': { text: string; startTime: number; endTime: number };
  'subtitle/remove': { subtitleId: string };
  'subtitle/restore': { subtitle: Subtitle };
  'subtitle/restoreAll': { subtitles: Subtitle[] };
  'subtitle/update': { subtitleId: string; text?: string; startTime?: number; endTime?: number; words?: SubtitleWord[] | null };
  /** `styles`, when given, gives each listed subtitle its own style back (the undo of a style change). */
  'subtitle/setStyle': { style: SubtitleStyle | null | undefined; styles?: SubtitleStyleValue[] };
  'subtitle/import': { srtContent: string };
}

export type ActionType = keyof ActionParamsMap;

export interface ClipPosition {
  clipId: string;
  startTime: number;
}

export interface KeyframeValue {
  id: string;
  value: unknown;
  easing: string;
}

export interface SubtitleStyleValue {
  subtitleId: string;
  /** Absent: the subtitle had no style. */
  style?: SubtitleStyle;
}

export interface RippleAffectedClip {
  id: string;
  originalStartTime: number;
}

/** An edit request: "<domain>/<verb>", an id, a time stamp and the values. */
export interface Action<P = Record<string, unknown>> {
  id: string;
  type: string;
  params: P;
  timestamp: number;
}

export type ActionErrorCode =
  | 'INVALID_TYPE'
  | 'INVALID_PARAMS'
  | 'UNKNOWN_ACTION_TYPE'
  | 'TRACK_NOT_FOUND'
  | 'TRACK_LOCKED'
  | 'CLIP_NOT_FOUND'
  | 'MEDIA_NOT_FOUND'
  | 'EFFECT_NOT_FOUND'
  | 'OUT_OF_BOUNDS'
  | 'INVALID_TIME_RANGE';

export interface ValidationError {
  code: ActionErrorCode;
  message: string;
  /** "params.clipId", or "params" for a rule about two values; absent for the general rules. */
  path?: string;
}

export interface ValidationResult {
  valid: boolean;
  errors: ValidationError[];
}

export interface ActionError {
  code: string;
  message: string;
  details?: { errors: ValidationError[] };
}

/** What executing, undoing or redoing answers. */
export interface ActionResult {
  success: boolean;
  actionId?: string;
  error?: ActionError;
}

export interface HistoryEntry {
  action: Action;
  inverseAction: Action | null;
  timestamp: number;
  description: string;
  /**
   * "group-<ms>" for an explicit group, "auto-<ms>" for an automatic one; a further group made within the
   * same millisecond gets "-<n>" appended.
   */
  groupId?: string;
}

/** A named mark in the undo history. */
export interface HistorySnapshot {
  id: string;
  name: string;
  timestamp: number;
  stackIndex: number;
}

export interface HistoryDisplayRow {
  entry: HistoryEntry;
  isCurrent: boolean;
}
