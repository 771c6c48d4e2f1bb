/**
 * The engine store: the long-lived engines of the editor and their start-up.
 *
 * The title and graphics engines are present from the first moment. `initialize` obtains and starts
 * the video engine, audio engine, playback controller, photo engine and export engine; the less
 * central engines are created lazily, once each, on first request.
 */
import { create } from 'zustand';
import { subscribeWithSelector } from 'zustand/middleware';
import type { AudioEngine } from '@/engines/audio/audio-engine';
import type { AdjustmentLayerEngine } from '@/engines/effects/adjustment-layer-engine';
import { setClipMasker } from '@/engines/compose/clip-matting';
import type { ChromaKeyEngine } from '@/engines/effects/chroma-key-engine';
import type { MaskEngine } from '@/engines/effects/mask-engine';
import type { MultiCamEngine } from '@/engines/effects/multi-cam-engine';
import type { ExportEngine } from '@/engines/export/export-engine';
import { graphicsEngine as graphicsEngineSingleton, type GraphicsEngine } from '@/engines/graphics/graphics-engine';
import type { PhotoEngine } from '@/engines/photo/photo-engine';
import type { PlaybackController } from '@/engines/playback/playback-controller';
import type { SoundLibraryEngine } from '@/engines/sound-library/sound-library-engine';
import type { SpeechToTextEngine } from '@/engines/speech-to-text/speech-to-text-engine';
// The subtitle engine is small and the project store's SRT export already holds it.
import { SubtitleEngine } from '@/engines/subtitles/subtitle-engine';
import { titleEngine as titleEngineSingleton, type TitleEngine } from '@/engines/titles/title-engine';
import type { FrameRenderResult, VideoEngine } from '@/engines/video/video-engine';
import type { NestedSequenceEngine } from '@/project/compound-clips';
import type { TemplateEngine } from '@/services/templates/template-engine';
import type { HeldEngineItem } from './project-store-types';

// The engines' code loads with the editor, not with the page's entry: each module is fetched
// when the store first starts or hands out its engine.
const engineModules = {
  video: () => import('@/engines/video/video-engine'),
  audio: () => import('@/engines/audio/audio-engine'),
  playback: () => import('@/engines/playback/playback-controller'),
  photo: () => import('@/engines/photo/photo-engine'),
  export: () => import('@/engines/export/export-engine'),
};

/**
 * Starts fetching the engines' code and the container library they load first, so that it arrives
 * while the editor's own module loads instead of after it (called as the editor's module is asked
 * for; a failure shows where the store starts them).
 */
export function preloadEngineModules(): void {
  for (const load of [...Object.values(engineModules), () => import('mediabunny')]) load().catch(() => undefined);
}

/** −6 dBFS as a linear amplitude. */
export const WARNING_LINEAR = Math.pow(10, -6 / 20);
export const CLIPPING_LINEAR = 1.0;

export interface TrackLevel {
  peak: number;
  rms: number;
}

export interface AudioLevels {
  peaks: Map<string, number>;
  rms: Map<string, number>;
  masterPeak: number;
  masterRms: number;
  isClipping: boolean;
  isWarning: boolean;
}

export function createDefaultAudioLevels(): AudioLevels {
  return { peaks: new Map(), rms: new Map(), masterPeak: 0, masterRms: 0, isClipping: false, isWarning: false };
}

export interface EngineStoreState {
  initialized: boolean;
  initializing: boolean;
  initError: string | null;
  videoEngine: VideoEngine | null;
  audioEngine: AudioEngine | null;
  playbackController: PlaybackController | null;
  titleEngine: TitleEngine | null;
  graphicsEngine: GraphicsEngine | null;
  photoEngine: PhotoEngine | null;
  exportEngine: ExportEngine | null;
  currentFrame: FrameRenderResult | null;
  audioLevels: AudioLevels;
}

export interface EngineStore extends EngineStoreState {
  initialize(): Promise<void>;
  getVideoEngine(): VideoEngine | null;
  getAudioEngine(): AudioEngine | null;
  getPlaybackController(): PlaybackController | null;
  getPhotoEngine(): PhotoEngine | null;
  getExportEngine(): ExportEngine | null;
  getTitleEngine(): TitleEngine | null;
  getGraphicsEngine(): GraphicsEngine | null;
  dispose(): void;
  /** Publishes the last rendered frame (its bitmap stays its renderer's: a cache may still hold it). */
  setCurrentFrame(frame: FrameRenderResult | null): void;
  updateAudioLevels(levels: Map<string, TrackLevel> | Record<string, TrackLevel>): void;
  getAudioLevels(): AudioLevels;
  resetAudioLevels(): void;

  getSubtitleEngine(): Promise<SubtitleEngine>;
  getSpeechToTextEngine(): Promise<SpeechToTextEngine>;
  getTemplateEngine(): Promise<TemplateEngine>;
  getSoundLibraryEngine(): Promise<SoundLibraryEngine>;
  getChromaKeyEngine(): Promise<ChromaKeyEngine>;
  getMultiCamEngine(): Promise<MultiCamEngine>;
  getMaskEngine(): Promise<MaskEngine>;
  getNestedSequenceEngine(): Promise<NestedSequenceEngine>;
  getAdjustmentLayerEngine(): Promise<AdjustmentLayerEngine>;
}

/** The lazily created engines, by key, for the life of the page. */
const lazyEngines = new Map<string, Promise<unknown>>();

/**
 * Creates the engine once per page, after loading its module; a factory that fails stores nothing,
 * so the next request tries again.
 */
function getLazyEngine<T>(key: string, factory: () => Promise<T>): Promise<T> {
  let cached = lazyEngines.get(key) as Promise<T> | undefined;
  if (!cached) {
    const pending = factory();
    cached = pending;
    lazyEngines.set(key, pending);
    pending.catch(() => {
      if (lazyEngines.get(key) === pending) lazyEngines.delete(key);
    });
  }
  return cached;
}

function initialState(): EngineStoreState {
  return {
    initialized: false,
    initializing: false,
    initError: null,
    videoEngine: null,
    audioEngine: null,
    playbackController: null,
    titleEngine: titleEngineSingleton,
    graphicsEngine: graphicsEngineSingleton,
    photoEngine: null,
    exportEngine: null,
    currentFrame: null,
    audioLevels: createDefaultAudioLevels(),
  };
}

export const useEngineStore = create<EngineStore>()(
  subscribeWithSelector((set, get) => ({
    ...initialState(),

    async initialize() {
      if (get().initialized || get().initializing) return;
      set({ initializing: true, initError: null });
      try {
        const [video, audio, playback, photo, exporting] = await Promise.all([
          engineModules.video(),
          engineModules.audio(),
          engineModules.playback(),
          engineModules.photo(),
          engineModules.export(),
        ]);
        const videoEngine = video.getVideoEngine();
        const audioEngine = audio.getAudioEngine();
        const playbackController = playback.getPlaybackController();
        const photoEngine = photo.getPhotoEngine();
        const exportEngine = exporting.getExportEngine();
        const titleEngine = get().titleEngine ?? titleEngineSingleton;
        const graphicsEngine = get().graphicsEngine ?? graphicsEngineSingleton;
        titleEngine.initialize(1920, 1080);

        await videoEngine.initialize();
        await audioEngine.initialize();
        await playbackController.initialize(videoEngine, audioEngine);
        await exportEngine.initialize();

        set({
          initialized: true,
          initializing: false,
          initError: null,
          videoEngine,
          audioEngine,
          playbackController,
          titleEngine,
          graphicsEngine,
          photoEngine,
          exportEngine,
        });
      } catch (error) {
        const message = error instanceof Error && error.message ? error.message : 'Unknown initialization error';
        set({ initialized: false, initializing: false, initError: message });
        throw error;
      }
    },

    getVideoEngine: () => get().videoEngine,
    getAudioEngine: () => get().audioEngine,
    getPlaybackController: () => get().playbackController,
    getPhotoEngine: () => get().photoEngine,
    getExportEngine: () => get().exportEngine,
    getTitleEngine: () => get().titleEngine,
    getGraphicsEngine: () => get().graphicsEngine,

    dispose() {
      const state = get();
      state.videoEngine?.dispose();
      state.audioEngine?.dispose();
      state.playbackController?.dispose();
      state.photoEngine?.dispose();
      state.exportEngine?.dispose();
      state.graphicsEngine?.clearCache();
      state.currentFrame?.release();
      lazyEngines.clear();
      setClipMasker(null);
      set({ ...initialState(), titleEngine: null, graphicsEngine: null });
    },

    setCurrentFrame: (frame) => set({ currentFrame: frame }),

    updateAudioLevels(levels) {
      const entries: [string, TrackLevel][] = levels instanceof Map ? [...levels.entries()] : Object.entries(levels);
      const peaks = new Map<string, number>();
      const rms = new Map<string, number>();
      let masterPeak = 0;
      let masterRms = 0;
      for (const [trackId, level] of entries) {
        peaks.set(trackId, level.peak);
        rms.set(trackId, level.rms);
        masterPeak = Math.max(masterPeak, level.peak);
        masterRms = Math.max(masterRms, level.rms);
      }
      const values = [...peaks.values(), masterPeak];
      set({
        audioLevels: {
          peaks,
          rms,
          masterPeak,
          masterRms,
          isWarning: values.some((peak) => peak > WARNING_LINEAR),
          isClipping: values.some((peak) => peak >= CLIPPING_LINEAR),
        },
      });
    },

    getAudioLevels: () => get().audioLevels ?? createDefaultAudioLevels(),

    resetAudioLevels() {
      set({ audioLevels: createDefaultAudioLevels() });
    },

    getSubtitleEngine: () => getLazyEngine('subtitle', async () => new SubtitleEngine()),
    getSpeechToTextEngine: () => getLazyEngine('speechToText', async () => new (await import('@/engines/speech-to-text/speech-to-text-engine')).SpeechToTextEngine()),
    getTemplateEngine: () => getLazyEngine('template', async () => new (await import('@/services/templates/template-engine')).TemplateEngine()),
    getSoundLibraryEngine: () => getLazyEngine('soundLibrary', async () => new (await import('@/engines/sound-library/sound-library-engine')).SoundLibraryEngine()),
    getChromaKeyEngine: () =>
      getLazyEngine('chromaKey', async () => new (await import('@/engines/effects/chroma-key-engine')).ChromaKeyEngine({ width: 1920, height: 1080 })),
    getMultiCamEngine: () => getLazyEngine('multiCam', async () => new (await import('@/engines/effects/multi-cam-engine')).MultiCamEngine()),
    getMaskEngine: () =>
      getLazyEngine('mask', async () => {
        const engine = new (await import('@/engines/effects/mask-engine')).MaskEngine({ width: 1920, height: 1080 });
        setClipMasker(engine);
        return engine;
      }),
    getNestedSequenceEngine: () =>
      getLazyEngine('nestedSequence', async () => new (await import('@/project/compound-clips')).NestedSequenceEngine()),
    getAdjustmentLayerEngine: () =>
      getLazyEngine('adjustmentLayer', async () => new (await import('@/engines/effects/adjustment-layer-engine')).AdjustmentLayerEngine()),
  })),
);

/** The store without the React hook, for engines, services and tests. */
export const engineStore = useEngineStore;

/** Every item the title and graphics engines hold, in the order text, shapes, SVGs, stickers. */
export function heldEngineItems(): HeldEngineItem[] {
  const engines = useEngineStore.getState();
  const titles = engines.getTitleEngine();
  const graphics = engines.getGraphicsEngine();
  return [
    ...(titles?.getAllTextClips() ?? []).map((item) => ({ kind: 'text' as const, item })),
    ...(graphics?.getAllShapeClips() ?? []).map((item) => ({ kind: 'shape' as const, item })),
    ...(graphics?.getAllSVGClips() ?? []).map((item) => ({ kind: 'svg' as const, item })),
    ...(graphics?.getAllStickerClips() ?? []).map((item) => ({ kind: 'sticker' as const, item })),
  ];
}
