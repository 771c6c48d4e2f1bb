/**
 * The one place a compositing backend is chosen and made: WebGPU where the platform offers it and
 * the renderer initialises, otherwise the Canvas2D fallback. Each backend's module loads on demand.
 */
import type { Renderer, RendererConfig, RendererType } from './renderer';

const TAG = '[RendererFactory]';

/** Whether the platform exposes the WebGPU entry point (no adapter is requested). */
export function isWebGPUSupported(): boolean {
  return typeof navigator !== 'undefined' && navigator !== null && (navigator as Navigator & { gpu?: unknown }).gpu !== undefined;
}

export function getBestRendererType(preferred: RendererType): RendererType {
  if (preferred === 'canvas2d') return 'canvas2d';
  return isWebGPUSupported() ? 'webgpu' : 'canvas2d';
}

let instance: RendererFactory | null = null;

export class RendererFactory {
  private currentRenderer: Renderer | null = null;
  private lastConfig: RendererConfig | null = null;

  static getInstance(): RendererFactory {
    instance ??= new RendererFactory();
    return instance;
  }

  isWebGPUSupported(): boolean {
    return isWebGPUSupported();
  }

  getRendererType(preferred: RendererType): RendererType {
    return getBestRendererType(preferred);
  }

  /** WebGPU failures are logged and answered with the Canvas2D backend; the config's preference does not enter the choice. */
  async createRenderer(config: RendererConfig): Promise<Renderer> {
    this.lastConfig = config;
    if (isWebGPUSupported()) {
      let gpuRenderer: Renderer | null = null;
      try {
        const { WebGPURenderer } = await import('./webgpu-renderer');
        gpuRenderer = new WebGPURenderer(config);
        if (await gpuRenderer.initialize()) {
          this.currentRenderer = gpuRenderer;
          return gpuRenderer;
        }
        console.warn(`${TAG} WebGPU init failed, using Canvas2D`);
      } catch (error) {
        console.warn(`${TAG} WebGPU error, using Canvas2D:`, error);
      }
      gpuRenderer?.destroy();
    }
    const { Canvas2DFallbackRenderer } = await import('./canvas2d-renderer');
    const renderer = new Canvas2DFallbackRenderer(config);
    await renderer.initialize();
    this.currentRenderer = renderer;
    return renderer;
  }

  getCurrentRenderer(): Renderer | null {
    return this.currentRenderer;
  }

  destroyRenderer(): void {
    this.currentRenderer?.destroy();
    this.currentRenderer = null;
  }

  async recreateRenderer(): Promise<Renderer | null> {
    if (!this.lastConfig) return null;
    this.destroyRenderer();
    return this.createRenderer(this.lastConfig);
  }
}

export function getRendererFactory(): RendererFactory {
  return RendererFactory.getInstance();
}
