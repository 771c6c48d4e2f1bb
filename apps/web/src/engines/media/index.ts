// Media import and decoding: the public names of this folder in one place.
export { MediaBunnyEngine, ExportFrameDecoder, MAX_CACHE_SIZE, getMediaEngine, getMimeTypeForFormat } from './mediabunny-engine';
export type { ConversionOptions, ConversionProgress, MediaFrame, MediaThumbnail, WaveformData } from './mediabunny-engine';
export { FFmpegFallback, getFFmpegFallback } from './ffmpeg/ffmpeg-fallback';
export { DEFAULT_TRANSCODE_OPTIONS, PROXY_PRESETS, PROXY_THRESHOLDS } from './ffmpeg/ffmpeg-commands';
export type { AudioStreamProbe, ProxyPresetName, ProxySettings, TranscodeOptions } from './ffmpeg/ffmpeg-commands';
export { DEFAULT_IMPORT_OPTIONS, MediaImportService, getMediaImportService, initializeMediaImportService } from './media-import-service';
export type { MediaImportOptions, MediaImportResult, ProcessedMedia } from './media-import-service';
export { MAX_MEMORY_CACHE_SIZE, WAVEFORM_RESOLUTIONS, WaveformGenerator, getWaveformGenerator } from './waveform-generator';
export { createGifFrameCache, getGifFrameAtTime, isAnimatedGif } from './gif-frames';
export type { GifFrameCache } from './gif-frames';
export {
  ParallelFrameDecoder,
  createDecodeWorkerBlob,
  createDecodeWorkerUrl,
  decodeWorkerCode,
  getParallelFrameDecoder,
} from './decode/parallel-frame-decoder';
export { CompositeFrameBuffer, FrameRingBuffer, getCompositeFrameBuffer } from './frame-buffer';
export { GPUCompositor, initializeGPUCompositor } from './gpu-compositor';
