// The modules the benchmarks load into their pages (`window.__import`), typed as the front end
// declares them: a benchmark that calls an engine as it no longer is fails `npm run typecheck`.
// A path not listed here is an error too, so a new one is added with its module.
export interface PageModules {
  '/src/editor/preview/still-frame.ts': typeof import('@/editor/preview/still-frame');
  '/src/engines/audio/audio-ducker.ts': typeof import('@/engines/audio/audio-ducker');
  '/src/engines/audio/audio-engine.ts': typeof import('@/engines/audio/audio-engine');
  '/src/engines/audio/effect-nodes.ts': typeof import('@/engines/audio/effect-nodes');
  '/src/engines/audio/fft.ts': typeof import('@/engines/audio/fft');
  '/src/engines/audio/impulse-response.ts': typeof import('@/engines/audio/impulse-response');
  '/src/engines/audio/spectral-noise-reducer.ts': typeof import('@/engines/audio/spectral-noise-reducer');
  '/src/engines/beats/beat-detection-engine.ts': typeof import('@/engines/beats/beat-detection-engine');
  '/src/engines/beats/signal-kernel.ts': typeof import('@/engines/beats/signal-kernel');
  '/src/engines/effects/clip-picture.ts': typeof import('@/engines/effects/clip-picture');
  '/src/engines/effects/frame-bytes.ts': typeof import('@/engines/effects/frame-bytes');
  '/src/engines/effects/picture-plan.ts': typeof import('@/engines/effects/picture-plan');
  '/src/engines/effects/pixel-kernels.ts': typeof import('@/engines/effects/pixel-kernels');
  '/src/engines/effects/pixel-passes.ts': typeof import('@/engines/effects/pixel-passes');
  '/src/engines/effects/video-effects-engine.ts': typeof import('@/engines/effects/video-effects-engine');
  '/src/engines/export/export-engine.ts': typeof import('@/engines/export/export-engine');
  '/src/engines/export/i420-frames.ts': typeof import('@/engines/export/i420-frames');
  '/src/engines/export/rgba-to-i420.ts': typeof import('@/engines/export/rgba-to-i420');
  '/src/engines/media/ffmpeg/native-converter.ts': typeof import('@/engines/media/ffmpeg/native-converter');
  '/src/engines/media/media-import-service.ts': typeof import('@/engines/media/media-import-service');
  '/src/engines/media/mediabunny-engine.ts': typeof import('@/engines/media/mediabunny-engine');
  '/src/engines/motion/frame-interpolation.ts': typeof import('@/engines/motion/frame-interpolation');
  '/src/engines/motion/optical-flow-gpu.ts': typeof import('@/engines/motion/optical-flow-gpu');
  '/src/engines/motion/optical-flow.ts': typeof import('@/engines/motion/optical-flow');
  '/src/engines/sound-library/sound-generator.ts': typeof import('@/engines/sound-library/sound-generator');
  '/src/engines/sound-library/sound-library-engine.ts': typeof import('@/engines/sound-library/sound-library-engine');
  '/src/engines/titles/title-engine.ts': typeof import('@/engines/titles/title-engine');
  '/src/engines/video/video-engine.ts': typeof import('@/engines/video/video-engine');
  '/src/project/factory.ts': typeof import('@/project/factory');
  '/src/project/speed.ts': typeof import('@/project/speed');
  '/src/project/storage/auto-save.ts': typeof import('@/project/storage/auto-save');
  '/tests/fixtures/graded-scene.ts': typeof import('../apps/web/tests/fixtures/graded-scene');
  '/tests/fixtures/render-scene.ts': typeof import('../apps/web/tests/fixtures/render-scene');
}

declare global {
  interface Window {
    __import<P extends keyof PageModules>(path: P): Promise<PageModules[P]>;
    /** What a benchmark keeps in its page between two of its steps. */
    bench: any;
    [kept: `bench${string}`]: any;
    __bench: any;
    __benchStart: any;
    __stores: any;
    fixture(name: string, type: string, as?: string): Promise<File>;
    gc?: () => void;
  }
}
