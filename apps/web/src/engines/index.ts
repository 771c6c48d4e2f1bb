// The engine index: the engines, services, constants and helpers of the front end under their
// public names, gathered in one module that is loaded on demand. It adds no behaviour.
export { ActionExecutor } from '@/project/actions/executor';
export { ActionHistory } from '@/project/actions/history';
export { ActionValidator } from '@/project/actions/validator';
export { InverseActionGenerator } from '@/project/actions/inverse';
export { SOCIAL_MEDIA_CATEGORY_INFO, SOCIAL_MEDIA_PRESETS, deserializeProject, generateId, serializeProject } from '@/project/factory';
export { DB_NAME, DB_VERSION, STORES, StorageEngine, createStorageEngine } from '@/project/storage/storage-engine';
export { ProjectSerializer, SCHEMA_VERSION, createProjectSerializer } from '@/project/storage/project-serializer';
export { FFmpegFallback, getFFmpegFallback } from './media/ffmpeg/ffmpeg-fallback';
export { MediaBunnyEngine, getMediaEngine } from './media/mediabunny-engine';
export { PROXY_PRESETS, PROXY_THRESHOLDS } from './media/ffmpeg/ffmpeg-commands';
export { SUPPORTED_AUDIO_FORMATS, SUPPORTED_IMAGE_FORMATS, SUPPORTED_VIDEO_FORMATS, inferMediaType, isSupportedFormat } from '@/project/media-formats';
export { DEFAULT_GRAPHIC_TRANSFORM, DEFAULT_SHAPE_STYLE, GraphicsEngine, graphicsEngine } from './graphics/graphics-engine';
export { DEFAULT_TEXT_STYLE, DEFAULT_TEXT_TRANSFORM, TitleEngine, titleEngine } from './titles/title-engine';
export { TextAnimationEngine, textAnimationEngine } from './titles/text-animation-engine';
export { DEFAULT_SUBTITLE_STYLE, SUBTITLE_STYLE_PRESETS, SubtitleEngine, exportSRT, formatSRTTimestamp, parseSRT, parseSRTTimestamp } from './subtitles/subtitle-engine';
export { ASPECT_RATIO_PRESETS, DEFAULT_REFRAME_SETTINGS, PLATFORM_PRESETS } from '@/services/presets/reframe-presets';
export { BUILT_IN_EDITING_TEMPLATES, EDITING_TEMPLATE_CATEGORIES, getBuiltInEditingTemplate, getBuiltInEditingTemplates } from '@/services/templates/editing-catalogue';
export { DEFAULT_PARTICLE_CONFIG, PARTICLE_PRESETS, createEffectFromPreset, getParticlePresetById } from '@/services/presets/particle-presets';
export { FILTER_CATEGORIES, FILTER_PRESETS, getPresetsByCategory } from '@/services/presets/filter-presets';
export { MOOD_TAGS, MUSIC_GENRES, SFX_CATEGORIES } from '@/services/presets/sound-library-presets';
export { SPEED_CURVE_PRESETS } from '@/services/presets/speed-curve-presets';
export { SVG_ANIMATION_PRESETS } from '@/services/presets/svg-animation-presets';
export { getAvailableBlendModes, getBlendModeName } from '@/services/presets/blend-modes';
export { getEditingTemplateDefaultControlValues, isEditingTemplateBinding, resolveEditingTemplate, resolveEditingTemplateControlValues, resolveOverlayTiming, resolveTemplateVariables } from '@/services/templates/editing-resolver';
