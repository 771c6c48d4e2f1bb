// The engine index: every public name it gathers is defined once the module has loaded.
import { describe, expect, it } from 'vitest';

// Methods of the spectral noise reducer, not names of their own: autoLearnNoiseProfile, detectNoiseSegments, extractAudioSegment.
const NAMES = [
  'ASPECT_RATIO_PRESETS', 'ActionExecutor', 'ActionHistory', 'ActionValidator', 'AdjustmentLayerEngine', 'AnimationEngine', 'AudioDucker',
  'AudioEffectsEngine', 'AudioEngine', 'AutoEditService', 'AutoReframeEngine', 'BUILTIN_TEMPLATES', 'BUILT_IN_EDITING_TEMPLATES',
  'BackgroundRemovalEngine', 'BeatDetectionEngine', 'BeatSyncEngine', 'CAPTION_ANIMATION_STYLES', 'Canvas2DFallbackRenderer', 'CharacterAnimator',
  'ChromaKeyEngine', 'ColorGradingEngine', 'CompositeFrameBuffer', 'DB_NAME', 'DB_VERSION', 'DEFAULT_AUDIO_CONFIG', 'DEFAULT_AUDIO_SETTINGS',
  'DEFAULT_AUTO_EDIT_OPTIONS', 'DEFAULT_BACKGROUND_SETTINGS', 'DEFAULT_BEAT_DETECTION_CONFIG', 'DEFAULT_BEAT_SYNC_CONFIG', 'DEFAULT_BLEND_MODE',
  'DEFAULT_CHROMA_KEY_SETTINGS', 'DEFAULT_COLOR_WHEELS', 'DEFAULT_CURVES', 'DEFAULT_GRAPHIC_TRANSFORM', 'DEFAULT_HSL', 'DEFAULT_IMAGE_SETTINGS',
  'DEFAULT_LAYER_OPACITY', 'DEFAULT_LAYER_TRANSFORM', 'DEFAULT_NOISE_REDUCTION_CONFIG', 'DEFAULT_PARTICLE_CONFIG', 'DEFAULT_PLAYBACK_CONFIG',
  'DEFAULT_REFRAME_SETTINGS', 'DEFAULT_SHAPE_STYLE', 'DEFAULT_STABILIZATION_CONFIG', 'DEFAULT_SUBTITLE_STYLE', 'DEFAULT_TEXT_STYLE',
  'DEFAULT_TEXT_TRANSFORM', 'DEFAULT_VIDEO_SETTINGS', 'EASING_CATEGORIES', 'EASING_FUNCTIONS', 'EDITING_TEMPLATE_CATEGORIES', 'EMOJI_CATEGORIES',
  'ExportEngine', 'FFT', 'FFmpegFallback', 'FILTER_CATEGORIES', 'FILTER_PRESETS', 'FlowFieldCache', 'FrameInterpolationEngine', 'FrameRingBuffer',
  'GPUCompositor', 'GSAPAnimationEngine', 'GraphicsEngine', 'INTERPOLATION_QUALITY_PRESETS', 'InverseActionGenerator', 'KeyframeEngine', 'MOOD_TAGS',
  'MUSIC_GENRES', 'MaskEngine', 'MasterTimelineClock', 'MediaBunnyEngine', 'MediaImportService', 'MotionTrackingEngine', 'MultiCamEngine',
  'NestedSequenceEngine', 'OpticalFlowCPU', 'OpticalFlowGPU', 'PARTICLE_PRESETS', 'PLATFORM_PRESETS', 'PROXY_PRESETS', 'PROXY_THRESHOLDS',
  'ParallelFrameDecoder', 'ParticleEngine', 'PersonSegmentationEngine', 'PhotoEngine', 'PlaybackController', 'ProjectSerializer',
  'RealtimeAudioGraph', 'RendererFactory', 'SCHEMA_VERSION', 'SFX_CATEGORIES', 'SOCIAL_MEDIA_CATEGORY_INFO', 'SOCIAL_MEDIA_PRESETS',
  'SPEED_CURVE_PRESETS', 'SPEED_MAX', 'SPEED_MIN', 'STABILIZATION_ANALYSIS_VERSION', 'STORES', 'SUBTITLE_STYLE_PRESETS', 'SUPPORTED_AUDIO_FORMATS',
  'SUPPORTED_IMAGE_FORMATS', 'SUPPORTED_VIDEO_FORMATS', 'SVG_ANIMATION_PRESETS', 'SoundGenerator', 'SoundLibraryEngine', 'SpectralNoiseReducer',
  'SpeechToTextEngine', 'SpeedEngine', 'StabilizationEngine', 'StickerLibrary', 'StorageEngine', 'SubtitleEngine', 'TEMPLATE_CATEGORIES',
  'TemplateEngine', 'TextAnimationEngine', 'TextureCache', 'TitleEngine', 'TranscriptionService', 'TransitionEngine', 'UpscalingEngine',
  'VIDEO_QUALITY_PRESETS', 'VOLUME_MAX', 'VOLUME_MIN', 'VideoEffectsEngine', 'VideoEngine', 'VidstabEngine', 'VolumeAutomation',
  'WAVEFORM_RESOLUTIONS', 'WaveformGenerator', 'WebGPUEffectsProcessor', 'WebGPURenderer', 'analyzeAudioForHighlights', 'applyEasing',
  'blurComputeShaderSource', 'borderRadiusShaderSource', 'boundsPathFromTransform', 'calculateTextureSize', 'calculateUnitAnimationState',
  'catmullRomInterpolate', 'clampVolume', 'compositeShaderSource', 'createBlurUniformsBuffer', 'createDecodeWorkerBlob', 'createDecodeWorkerUrl',
  'createDefaultChromaKeySettings', 'createDefaultPath', 'createDimensionsBuffer', 'createEdgeDimensionsBuffer', 'createEffectFromPreset',
  'createEffectUniformsBuffer', 'createGifFrameCache', 'createLanczosDimensionsBuffer', 'createLayerUniformsBuffer', 'createNoiseReductionNodeChain',
  'createProfileBasedNoiseReductionFilters', 'createProjectSerializer', 'createSharpenUniformsBuffer', 'createStorageEngine',
  'createTransformMatrix', 'createTransformUniformsBuffer', 'createTransitionEngine', 'decodeWorkerCode', 'deserializeProject',
  'detectDeviceCapabilities', 'edgeDetectShaderSource', 'edgeDirectedShaderSource', 'effectsComputeShaderSource', 'estimateExportTime', 'exportSRT',
  'formatDeviceSummary', 'formatSRTTimestamp', 'generateBezierPath', 'generateDefaultControlPoints', 'generateId', 'getAnimationStyleDisplayName',
  'getAudioEffectsEngine', 'getAudioEngine', 'getAutoEditService', 'getAutoReframeEngine', 'getAvailableBlendModes', 'getBackgroundRemovalEngine',
  'getBeatDetectionEngine', 'getBeatSyncEngine', 'getBestRendererType', 'getBlendModeName', 'getBuiltInEditingTemplate',
  'getBuiltInEditingTemplates', 'getCodecRecommendations', 'getCompositeFrameBuffer', 'getDeviceProfile', 'getEditingTemplateDefaultControlValues',
  'getExportEngine', 'getFFmpegFallback', 'getFrameInterpolationEngine', 'getGSAPEngine', 'getGifFrameAtTime', 'getLinkedAudioClips',
  'getMasterClock', 'getMediaEngine', 'getMediaImportService', 'getMotionTrackingEngine', 'getPanFromAudioEffects', 'getParallelFrameDecoder',
  'getParticleEngine', 'getParticlePresetById', 'getPersonSegmentationEngine', 'getPhotoEngine', 'getPlaybackController', 'getPresetsByCategory',
  'getPreviewAudioEffects', 'getRealtimeAudioGraph', 'getRendererFactory', 'getSoundGenerator', 'getSpeedEngine', 'getStabilizationEngine',
  'getStabilizedTransform', 'getTranscriptionService', 'getUpscalingEngine', 'getVideoEffectsEngine', 'getVideoEngine', 'getVidstabEngine',
  'getVolumeAutomationPointsForRange', 'getWaveformGenerator', 'graphicsEngine', 'inferMediaType', 'initializeAudioEffectsEngine',
  'initializeAutoReframeEngine', 'initializeBackgroundRemovalEngine', 'initializeGPUCompositor', 'initializeMasterClock',
  'initializeMediaImportService', 'initializeRealtimeAudioGraph', 'initializeTranscriptionService', 'interpolatePaths', 'isAnimatedGif',
  'isEditingTemplateBinding', 'isSerializedNoiseProfile', 'isSupportedFormat', 'isWebGPUSupported', 'keyframeEngine', 'lanczosShaderSource',
  'parseSRT', 'parseSRTTimestamp', 'renderAnimatedCaption', 'resolveAudibleAudioTarget', 'resolveClipAudioEffects', 'resolveClipVolumeAutomation',
  'resolveEditingTemplate', 'resolveEditingTemplateControlValues', 'resolveOverlayTiming', 'resolveTemplateVariables', 'runBenchmark',
  'sampleMotionPath', 'saveBenchmarkResult', 'scheduleVolumeAutomationOnGain', 'serializeProject', 'shapeToPath', 'sharpenShaderSource',
  'shouldRecommendBenchmark', 'splitProfileAwareNoiseReductionEffects', 'stickerLibrary', 'textAnimationEngine', 'titleEngine',
  'transformShaderSource',
];

describe('engine index', () => {
  it('defines each of its 265 public names', async () => {
    const index = (await import('./index')) as Record<string, unknown>;
    expect(NAMES.filter((name) => index[name] === undefined)).toEqual([]);
  });
});
