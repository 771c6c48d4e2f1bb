// A project written and read back, as a project file and as the stored save, gives every field as it was: a clip
// carrying every kind of data the inspector sets (its type makes the fixture name every field a clip has, so a
// field added later is part of this check), its track, a transition, a subtitle, a marker, the mixer, a styled
// title, a shape, an SVG and a sticker, and the project's particle effects, compound clips, adjustment layers
// and multi-camera group.
import { beforeEach, describe, expect, it } from 'vitest';
import { IDBFactory } from 'fake-indexeddb';
import type {
  Clip,
  CompoundClip,
  CompoundClipInstance,
  FullProject,
  MediaItem,
  ProjectAdjustmentLayer,
  ProjectMultiCamGroup,
  ProjectParticleEffect,
  ShapeClip,
  StickerClip,
  SVGClip,
  Subtitle,
  TextClip,
  Track,
  Transform,
} from '@/project/types';
import { createProjectSerializer, projectFileText, readProjectFile } from './project-serializer';
import { createStorageEngine } from './storage-engine';

const TRANSFORM: Required<Transform> = {
  position: { x: 40, y: -20 },
  scale: { x: 0.5, y: 0.75 },
  rotation: 15,
  anchor: { x: 0.4, y: 0.6 },
  opacity: 0.9,
  fitMode: 'cover',
  crop: { x: 0.1, y: 0.05, width: 0.8, height: 0.9 },
  borderRadius: 12,
  rotate3d: { x: 10, y: 25, z: 5 },
  perspective: 900,
  transformStyle: 'preserve-3d',
};

const MEDIA: MediaItem = {
  id: 'media-1',
  name: 'footage.webm',
  type: 'video',
  fileHandle: null,
  blob: null,
  metadata: { duration: 10, width: 320, height: 180, frameRate: 25, codec: 'vp8', sampleRate: 48000, channels: 2, fileSize: 1000 },
  thumbnailUrl: null,
  waveformData: null,
  isPlaceholder: true,
};

const path = (points: [number, number][]) => ({ points: points.map(([x, y]) => ({ x, y })), closed: true });

/** Every field a clip has, each set away from its default. */
const CLIP: Required<Clip> = {
  id: 'clip-1',
  mediaId: 'media-1',
  trackId: 'video-1',
  startTime: 0.5,
  duration: 4,
  inPoint: 1,
  outPoint: 5,
  effects: [
    { id: 'fx-1', type: 'brightness', params: { value: 12 }, enabled: true, order: 0, metadata: { note: 'kept' } },
    { id: 'fx-2', type: 'chromaKey', params: { keyColor: { r: 0, g: 0, b: 1 }, tolerance: 0.45, edgeSoftness: 0.1, spillSuppression: 0.5 }, enabled: false },
  ],
  audioEffects: [
    { id: 'afx-1', type: 'noiseReduction', params: { threshold: -45, reduction: 0.6, focus: 'hum' }, enabled: true, metadata: { previewBypass: true } },
    { id: 'afx-2', type: 'reverb', params: { mix: 0.25 }, enabled: true },
  ],
  colorGrading: {
    colorWheels: { shadows: { r: 0.1, g: 0, b: -0.1 }, midtones: { r: 0, g: 0.05, b: 0 }, highlights: { r: -0.02, g: 0, b: 0.03 }, shadowsLift: 0.1, midtonesGamma: 1.2, highlightsGain: 0.9 },
    curves: { rgb: [{ x: 0, y: 0.05 }, { x: 1, y: 0.95 }], red: [{ x: 0.5, y: 0.6 }], green: [], blue: [{ x: 0.2, y: 0.1 }] },
    lut: { data: [0, 128, 255, 64], size: 2, intensity: 0.7 },
    hsl: { hue: [0, 10, 0, 0, 0, 0, 0, -5], saturation: [0, 0, 20, 0, 0, 0, 0, 0], luminance: [0, 0, 0, -10, 0, 0, 0, 0] },
    temperature: 25,
    tint: -10,
  },
  transform: TRANSFORM,
  volume: 0.7,
  keyframes: [
    { id: 'k-1', time: 0, property: 'opacity', value: 1, easing: 'linear' },
    { id: 'k-2', time: 2, property: 'opacity', value: 0.6, easing: 'bezier', bezierHandles: { in: { x: 0.3, y: 0 }, out: { x: 0.7, y: 1 } } },
  ],
  fade: { fadeIn: 0.5, fadeOut: 1 },
  speed: 1.5,
  reversed: true,
  speedKeyframes: [
    { id: 'sk-1', time: 0, speed: 1, easing: 'linear' },
    { id: 'sk-2', time: 1, speed: 2, easing: 'ease-in' },
  ],
  freezeFrames: [{ id: 'ff-1', sourceTime: 1.5, startTime: 1, duration: 0.5 }],
  pitchCorrection: false,
  audioTrackIndex: 1,
  automation: { volume: [{ time: 0, value: 1 }, { time: 2, value: 0.4, curve: 's-curve' }] },
  blendMode: 'screen',
  blendOpacity: 85,
  emphasisAnimation: { type: 'pulse', speed: 1, intensity: 0.3, loop: true, startTime: 0, animationDuration: 1 },
  metadata: {
    appliedTemplates: [{ templateId: 'tpl-1', applicationId: 'app-1', name: 'Warm', category: 'look', appliedAt: 7, controlValues: { amount: 0.5 } }],
    audioDucking: { enabled: true, sourceTrackId: 'audio-1', threshold: -30, reduction: 0.7, attack: 0.1, release: 0.3, holdTime: 0.2 },
    multiCam: { groupId: 'mc-1', angleId: 'angle-1' },
  },
  smoothSlowMo: true,
  interpolationQuality: 'high',
  stabilization: {
    enabled: true,
    strength: 60,
    cropMode: 'auto',
    analyzed: true,
    analysisVersion: 2,
    profile: {
      clipId: 'clip-1',
      samples: [{ time: 0, dx: 1, dy: -1, rotation: 0.5 }],
      corrections: [{ dx: -1, dy: 1, rotation: -0.5, scale: 1.02 }],
      maxDisplacement: 3,
      frameInterval: 0.04,
      duration: 4,
      sourceStartTime: 1,
      analysisDimensions: { width: 320, height: 180 },
    },
  },
  isPlaceholder: false,
  placeholderId: 'placeholder-1',
  motionPath: {
    enabled: true,
    pathType: 'bezier',
    points: [
      { x: 0, y: 0, time: 0 },
      { x: 40, y: 20, time: 1, controlPoints: { cp1: { x: 10, y: 0 }, cp2: { x: 30, y: 20 } } },
    ],
    showPath: true,
    autoOrient: true,
    alignOrigin: [0.5, 0.25],
  },
  masks: [
    {
      id: 'mask-1',
      clipId: 'clip-1',
      type: 'shape',
      path: { points: [{ x: 0.2, y: 0.2, handleIn: { x: -0.05, y: 0 }, handleOut: { x: 0.05, y: 0 } }, { x: 0.8, y: 0.2 }, { x: 0.5, y: 0.8 }], closed: true },
      feathering: 20,
      inverted: true,
      expansion: 3,
      opacity: 0.8,
      keyframes: [{ id: 'mk-1', time: 0.5, path: path([[0.1, 0.1], [0.9, 0.1], [0.5, 0.9]]), easing: 'ease-out' }],
    },
    { id: 'mask-2', clipId: 'clip-1', type: 'track-matte', path: path([[0, 0], [1, 0], [1, 1]]), feathering: 0, inverted: false, expansion: 0, opacity: 1, keyframes: [], sourceClipId: 'title-1', matteSource: 'luminance' },
  ],
};

const SECOND: Clip = { ...CLIP, id: 'clip-2', startTime: 4.5, duration: 2, inPoint: 0, outPoint: 2, masks: [], metadata: {} };

const VIDEO: Required<Track> = {
  id: 'video-1',
  type: 'video',
  name: 'Video 1',
  clips: [CLIP, SECOND],
  transitions: [{ id: 'wipe-1', clipAId: 'clip-1', clipBId: 'clip-2', type: 'wipe', duration: 0.5, params: { direction: 'left', softness: 0.2 } }],
  locked: false,
  hidden: false,
  muted: true,
  solo: false,
  volume: 1.5,
  pan: -0.25,
};

const track = (id: string, type: Track['type']): Track => ({ id, type, name: id, clips: [], transitions: [], locked: true, hidden: true, muted: false, solo: true });

const SUBTITLE: Required<Subtitle> = {
  id: 'sub-1',
  text: 'Hello there',
  startTime: 1,
  endTime: 2.5,
  style: { fontFamily: 'DejaVu Sans', fontSize: 28, color: '#ffffff', backgroundColor: '#000000', position: 'bottom', outline: 2 },
  words: [{ text: 'Hello', startTime: 1, endTime: 1.6 }, { text: 'there', startTime: 1.7, endTime: 2.5 }],
  animationStyle: 'karaoke',
};

const ITEM = { startTime: 0, duration: 3, transform: { ...TRANSFORM, position: { x: 0.5, y: 0.4 } }, keyframes: [{ id: 'ik-1', time: 1, property: 'opacity', value: 0.5, easing: 'linear' }], blendMode: 'multiply' as const, blendOpacity: 70, emphasisAnimation: CLIP.emphasisAnimation, metadata: { templateManaged: true, templateTrackType: 'text' } };

const TITLE: Required<TextClip> = {
  ...ITEM,
  id: 'title-1',
  trackId: 'text-1',
  text: 'Round trip',
  style: { fontFamily: 'DejaVu Sans', fontSize: 36, color: '#ffff00', strokeWidth: 3, strokeColor: '#000000', backgroundColor: '#202080', underline: true, shadowOffsetX: 4 },
  animation: { in: 'typewriter', duration: 0.5 },
  behindSubject: true,
  text3d: { enabled: true, depth: 10 },
  words: [{ text: 'Round', startTime: 0, endTime: 0.5 }],
  animationStyle: 'word-highlight',
};
const SHAPE: Required<ShapeClip> = { ...ITEM, id: 'shape-1', trackId: 'graphics-1', type: 'shape', shapeType: 'polygon', style: { fill: { type: 'solid', color: '#00c000', opacity: 0.5 }, stroke: { color: '#ffffff', width: 2 } }, points: [{ x: 0, y: 0 }, { x: 1, y: 0.5 }] };
const SVG: SVGClip = { ...ITEM, id: 'svg-1', trackId: 'graphics-1', svgContent: '<svg xmlns="http://www.w3.org/2000/svg"><circle r="4"/></svg>' };
const STICKER: StickerClip = { ...ITEM, id: 'sticker-1', trackId: 'graphics-1', type: 'sticker', imageUrl: 'data:image/png;base64,AA', name: 'Star', category: 'shapes' };

const PARTICLES: ProjectParticleEffect = { id: 'particles-1', clipId: 'clip-1', type: 'dissolve', startTime: 0, duration: 3, config: { particleCount: 3, colors: ['#ff8000'], size: { min: 20, max: 20 } }, enabled: true };
const COMPOUND: CompoundClip = {
  id: 'compound-1',
  name: 'Group',
  content: { clips: [{ ...SECOND, id: 'inner-1', trackId: 'inner-track', startTime: 0 }], tracks: [{ ...track('inner-track', 'video'), clips: [] }], duration: 2 },
  createdAt: 3,
  modifiedAt: 4,
  color: '#8040ff',
};
const INSTANCE: CompoundClipInstance = { id: 'instance-1', compoundClipId: 'compound-1', trackId: 'video-2', startTime: 7, duration: 1.5, inPoint: 0.25, outPoint: 1.75, transform: TRANSFORM, volume: 0.5 };
const LAYER: ProjectAdjustmentLayer = {
  id: 'adjust-1',
  trackId: 'video-1',
  name: 'Adjustment 1',
  startTime: 0.5,
  duration: 1,
  effects: [{ id: 'afx', type: 'contrast', params: { value: 20 }, enabled: true }],
  opacity: 0.8,
  blendMode: 'overlay',
  enabled: true,
  affectedTracks: ['video-1'],
  transform: TRANSFORM,
};
const MULTICAM: ProjectMultiCamGroup = {
  id: 'mc-1',
  name: 'Cameras',
  angles: [{ id: 'angle-1', name: 'Wide', clipId: 'clip-1', trackId: 'video-1', offset: 0.2, color: '#ff0000', isActive: true, source: { ...SECOND, id: 'angle-source' } }],
  activeAngleId: 'angle-1',
  syncPoint: 0.5,
  startTime: 0.5,
  duration: 4,
  createdAt: 5,
};

const PROJECT: Required<FullProject> = {
  id: 'round-trip',
  name: 'Round trip',
  createdAt: 1,
  modifiedAt: 2,
  settings: { width: 320, height: 180, frameRate: 25, sampleRate: 48000, channels: 2, backgroundColor: '#101010' },
  mediaLibrary: { items: [MEDIA] },
  timeline: {
    tracks: [track('text-1', 'text'), track('graphics-1', 'graphics'), VIDEO, track('video-2', 'video'), { ...track('audio-1', 'audio'), volume: 0.5, pan: 0.5 }],
    subtitles: [SUBTITLE],
    duration: 8.5,
    markers: [{ id: 'marker-1', time: 2, label: 'Beat', color: '#00ff00' }],
    masterVolume: 0.8,
  },
  particleEffects: [PARTICLES],
  compoundClips: [COMPOUND],
  compoundInstances: [INSTANCE],
  adjustmentLayers: [LAYER],
  multiCamGroups: [MULTICAM],
  textClips: [TITLE],
  shapeClips: [SHAPE],
  svgClips: [SVG],
  stickerClips: [STICKER],
};

/** Each way a project is written and read back. */
const PATHS: [string, (project: FullProject) => Promise<{ project: FullProject | null; problems: string[] }>][] = [
  [
    'a project file',
    (project) => {
      // The footage is not in the file: its one warning says so.
      const read = readProjectFile(projectFileText(project));
      return Promise.resolve({ project: read.project, problems: [...read.validation.errors, ...read.validation.warnings.filter((w) => !/^1 asset\(s\) need replacement$/.test(w))] });
    },
  ],
  [
    'the stored save',
    async (project) => {
      const serializer = createProjectSerializer(createStorageEngine());
      await serializer.saveProject(project);
      return { project: (await serializer.loadProject(project.id)) as FullProject | null, problems: [] };
    },
  ],
];

beforeEach(() => {
  globalThis.indexedDB = new IDBFactory();
});

describe('a project written and read back', () => {
  it.each(PATHS)('%s: every field is as it was written', async (_name, roundTrip) => {
    const written = JSON.parse(JSON.stringify(PROJECT)) as FullProject;
    const { project, problems } = await roundTrip(written);
    expect(problems).toEqual([]);
    expect(project).not.toBeNull();
    // The stored save takes the time it was written at.
    const { modifiedAt: _written, ...rest } = project!;
    const { modifiedAt: _source, ...expected } = PROJECT;
    expect(JSON.parse(JSON.stringify(rest))).toEqual(expected);
    expect(project!.timeline.tracks[2]!.clips[0]).toEqual(CLIP);
  });
});
