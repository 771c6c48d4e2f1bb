/**
 * The WebGPU backend: each layer is a textured quad covering the frame at scale 1, drawn into an
 * off-screen frame texture that is read back into an `ImageBitmap`. Layers with effects pass through
 * the compute effects processor first; decoded frames can be kept in a texture cache. A lost device
 * is rebuilt automatically (3 attempts, 1000 ms apart).
 */
import {
  createSurface,
  DEFAULT_MAX_TEXTURE_CACHE,
  type ImageSource,
  type RenderEffect,
  type Renderer,
  type RendererConfig,
  type RenderLayer,
  type RenderTexture,
} from './renderer';
import { TextureCache, type TextureCacheEntry } from './texture-cache';
import { WebGPUEffectsProcessor } from './webgpu-effects-processor';
import {
  alignedRowBytes,
  borderRadiusFraction,
  createBorderRadiusUniformsBuffer,
  createLayerUniformsBuffer,
  createTransformMatrix,
  createTransformUniformsBuffer,
  unpackReadback,
} from './webgpu-math';
import { borderRadiusShaderSource, compositeShaderSource, transformShaderSource } from './webgpu-shaders';

export { WebGPUEffectsProcessor } from './webgpu-effects-processor';
export { TextureCache } from './texture-cache';
export * from './webgpu-shaders';
export {
  calculateTextureSize,
  createBlurUniformsBuffer,
  createDimensionsBuffer,
  createEffectUniformsBuffer,
  createLayerUniformsBuffer,
  createTransformMatrix,
  createTransformUniformsBuffer,
} from './webgpu-math';

const TAG = '[WebGPURenderer]';
const RECOVERY_ATTEMPTS = 3;
const RECOVERY_DELAY_MS = 1000;
const RERENDER_TARGET_MS = 100;
const BORDER_SMOOTHNESS = 0.01;
const TRANSFORM_UNIFORM_BYTES = 96;
const BORDER_UNIFORM_BYTES = 80;

export type EffectsReRenderCallback = (clipId: string, effects: RenderEffect[]) => void;

export function isGPUTexture(value: unknown): value is GPUTexture {
  return typeof GPUTexture !== 'undefined' && value instanceof GPUTexture;
}

const wait = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

export class WebGPURenderer implements Renderer {
  readonly type = 'webgpu' as const;
  private width: number;
  private height: number;
  private readonly config: RendererConfig;
  private readonly maxTextureCache: number;
  private readonly canvas: OffscreenCanvas | HTMLCanvasElement;

  private adapter: GPUAdapter | null = null;
  private device: GPUDevice | null = null;
  private context: GPUCanvasContext | null = null;
  private canvasFormat: GPUTextureFormat = 'bgra8unorm';
  private isDeviceLost = false;
  private recovering = false;
  /** Devices this renderer ended itself: their loss reports are not losses. */
  private readonly retiredDevices = new WeakSet<GPUDevice>();
  private destroyed = false;
  private recreation: Promise<boolean> | null = null;

  private layers: RenderLayer[] = [];
  private frameTextures: GPUTexture[] = [];
  private currentFrameTexture = 0;

  private compositePipeline: GPURenderPipeline | null = null;
  private transformPipeline: GPURenderPipeline | null = null;
  private borderRadiusPipeline: GPURenderPipeline | null = null;
  private uniformLayout: GPUBindGroupLayout | null = null;
  private fragmentUniformLayout: GPUBindGroupLayout | null = null;
  private textureLayout: GPUBindGroupLayout | null = null;
  private layerUniforms: GPUBuffer | null = null;
  /** Per-layer uniform buffers, grown as frames hold more layers: each layer keeps its own values. */
  private transformUniforms: GPUBuffer[] = [];
  private borderUniforms: GPUBuffer[] = [];
  private sampler: GPUSampler | null = null;

  private effectsProcessor: WebGPUEffectsProcessor | null = null;
  private frameCache: TextureCache | null = null;
  private cacheHits = 0;
  private cacheMisses = 0;

  private lossCallbacks: Array<() => void> = [];
  private reRenderCallbacks: EffectsReRenderCallback[] = [];
  private lastRenderTime = 0;

  constructor(config: RendererConfig) {
    this.config = config;
    this.width = config.width;
    this.height = config.height;
    this.maxTextureCache = config.maxTextureCache ?? DEFAULT_MAX_TEXTURE_CACHE;
    this.canvas = createSurface(config.width, config.height);
  }

  isSupported(): boolean {
    return typeof navigator !== 'undefined' && navigator.gpu !== undefined;
  }

  async initialize(): Promise<boolean> {
    if (this.destroyed) return false;
    try {
      if (!this.isSupported()) {
        console.warn(`${TAG} WebGPU not supported`);
        return false;
      }
      const adapter = await navigator.gpu.requestAdapter({ powerPreference: 'high-performance' });
      if (!adapter) {
        console.warn(`${TAG} No GPU adapter available`);
        return false;
      }
      const device = await adapter.requestDevice({
        requiredFeatures: [],
        requiredLimits: {
          maxTextureDimension2D: Math.min(Math.max(this.width, this.height, 4096), adapter.limits.maxTextureDimension2D),
          maxBindGroups: 4,
          maxSampledTexturesPerShaderStage: 16,
        },
      });
      if (this.destroyed) {
        this.retire(device);
        return false;
      }
      this.adapter = adapter;
      this.device = device;
      void device.lost.then((info) => this.handleDeviceLost(device, info));

      const context = this.canvas.getContext('webgpu') as GPUCanvasContext | null;
      if (!context) {
        console.warn(`${TAG} Failed to get WebGPU context`);
        this.releaseResources();
        return false;
      }
      this.context = context;
      this.canvasFormat = navigator.gpu.getPreferredCanvasFormat();
      context.configure({ device, format: this.canvasFormat, alphaMode: 'premultiplied' });

      this.createFrameTextures();
      this.createPipelines(device);

      this.effectsProcessor = new WebGPUEffectsProcessor({ device, width: this.width, height: this.height });
      this.effectsProcessor.initialize();
      this.effectsProcessor.onEffectsChange((clipId, effects) => this.reRender(clipId, effects));

      this.frameCache = new TextureCache({
        maxSize: this.maxTextureCache,
        onEvict: (entry: TextureCacheEntry) => console.debug(`${TAG} Evicted frame cache entry: ${entry.clipId}:${entry.frameTime}`),
      });
      return true;
    } catch (error) {
      console.error(`${TAG} Initialization failed:`, error);
      this.releaseResources();
      return false;
    }
  }

  private createFrameTextures(): void {
    const device = this.device!;
    this.frameTextures.forEach((texture) => texture.destroy());
    this.frameTextures = [0, 1].map((index) =>
      device.createTexture({
        label: `Frame Texture ${index}`,
        size: { width: this.width, height: this.height },
        format: 'rgba8unorm',
        usage: GPUTextureUsage.RENDER_ATTACHMENT | GPUTextureUsage.TEXTURE_BINDING | GPUTextureUsage.COPY_SRC,
      }),
    );
    this.currentFrameTexture = 0;
  }

  private createPipelines(device: GPUDevice): void {
    const uniformLayout = (label: string, visibility: number) =>
      device.createBindGroupLayout({ label, entries: [{ binding: 0, visibility, buffer: { type: 'uniform' } }] });
    this.fragmentUniformLayout = uniformLayout('Composite Uniform Layout', GPUShaderStage.FRAGMENT);
    this.uniformLayout = uniformLayout('Layer Transform Uniform Layout', GPUShaderStage.VERTEX | GPUShaderStage.FRAGMENT);
    this.textureLayout = device.createBindGroupLayout({
      label: 'Layer Texture Layout',
      entries: [
        { binding: 0, visibility: GPUShaderStage.FRAGMENT, sampler: { type: 'filtering' } },
        { binding: 1, visibility: GPUShaderStage.FRAGMENT, texture: { sampleType: 'float' } },
      ],
    });
    this.layerUniforms = device.createBuffer({ label: 'Layer Uniform Buffer', size: 32, usage: GPUBufferUsage.UNIFORM | GPUBufferUsage.COPY_DST });
    device.queue.writeBuffer(this.layerUniforms, 0, createLayerUniformsBuffer(1));
    this.transformUniforms = [];
    this.borderUniforms = [];
    this.sampler = device.createSampler({
      label: 'Layer Sampler',
      magFilter: 'linear',
      minFilter: 'linear',
      mipmapFilter: 'linear',
      addressModeU: 'clamp-to-edge',
      addressModeV: 'clamp-to-edge',
    });
    const blend: GPUBlendState = {
      color: { srcFactor: 'src-alpha', dstFactor: 'one-minus-src-alpha', operation: 'add' },
      alpha: { srcFactor: 'one', dstFactor: 'one-minus-src-alpha', operation: 'add' },
    };
    const pipeline = (label: string, code: string, uniforms: GPUBindGroupLayout, format: GPUTextureFormat) => {
      const module = device.createShaderModule({ label: `${label} Shader`, code });
      return device.createRenderPipeline({
        label,
        layout: device.createPipelineLayout({ label: `${label} Layout`, bindGroupLayouts: [uniforms, this.textureLayout!] }),
        vertex: { module, entryPoint: 'vs_main' },
        fragment: { module, entryPoint: 'fs_main', targets: [{ format, blend }] },
        primitive: { topology: 'triangle-list' },
      });
    };
    this.compositePipeline = pipeline('Composite Pipeline', compositeShaderSource, this.fragmentUniformLayout, this.canvasFormat);
    this.transformPipeline = pipeline('Transform Pipeline', transformShaderSource, this.uniformLayout, 'rgba8unorm');
    this.borderRadiusPipeline = pipeline('Border Radius Pipeline', borderRadiusShaderSource, this.uniformLayout, 'rgba8unorm');
  }

  private uniformBuffer(pool: GPUBuffer[], index: number, size: number, label: string): GPUBuffer {
    let buffer = pool[index];
    if (!buffer) {
      buffer = this.device!.createBuffer({ label: `${label} ${index}`, size, usage: GPUBufferUsage.UNIFORM | GPUBufferUsage.COPY_DST });
      pool[index] = buffer;
    }
    return buffer;
  }

  private isUsable(): boolean {
    return this.device !== null && this.context !== null && !this.isDeviceLost && !this.destroyed;
  }

  beginFrame(): void {
    if (!this.isUsable()) return;
    this.layers = [];
    this.currentFrameTexture = 1 - this.currentFrameTexture;
  }

  renderLayer(layer: RenderLayer): void {
    this.layers.push(layer);
  }

  async endFrame(): Promise<ImageBitmap> {
    if (!this.isUsable()) throw new Error('WebGPU device not available');
    const start = performance.now();
    const device = this.device!;
    const frameTexture = this.frameTextures[this.currentFrameTexture]!;
    const temporaries: GPUTexture[] = [];
    const encoder = device.createCommandEncoder({ label: 'Frame Command Encoder' });

    // Effects run first, each result copied aside so that the next layer's processing keeps it intact.
    const drawn: Array<{ layer: RenderLayer; texture: GPUTexture }> = [];
    for (const layer of this.layers) {
      if (!isGPUTexture(layer.texture)) continue;
      let texture = layer.texture;
      if (layer.effects.length > 0 && this.effectsProcessor) {
        const processed = this.effectsProcessor.processEffects(texture, layer.effects);
        if (processed !== texture) {
          const copy = device.createTexture({
            label: 'Processed Layer Texture',
            size: { width: processed.width, height: processed.height },
            format: 'rgba8unorm',
            usage: GPUTextureUsage.TEXTURE_BINDING | GPUTextureUsage.COPY_DST,
          });
          const copier = device.createCommandEncoder({ label: 'Processed Layer Copy' });
          copier.copyTextureToTexture({ texture: processed }, { texture: copy }, { width: processed.width, height: processed.height });
          device.queue.submit([copier.finish()]);
          temporaries.push(copy);
          texture = copy;
        }
      }
      drawn.push({ layer, texture });
    }

    const pass = encoder.beginRenderPass({
      label: 'Layer Pass',
      colorAttachments: [{ view: frameTexture.createView(), clearValue: { r: 0, g: 0, b: 0, a: 0 }, loadOp: 'clear', storeOp: 'store' }],
    });
    drawn.forEach(({ layer, texture }, index) => this.drawLayer(pass, layer, texture, index));
    pass.end();
    // The frame is handed back through the read-back alone. The own canvas is configured and the
    // composite pipeline kept ready, but nothing is presented on it: no one sees that canvas, and
    // rendering into its texture ends the device on software adapters.

    device.queue.submit([encoder.finish()]);

    const rowBytes = alignedRowBytes(this.width);
    const readback = device.createBuffer({ label: 'Frame Read-back Buffer', size: rowBytes * this.height, usage: GPUBufferUsage.COPY_DST | GPUBufferUsage.MAP_READ });
    const copier = device.createCommandEncoder({ label: 'Frame Read-back' });
    copier.copyTextureToBuffer({ texture: frameTexture }, { buffer: readback, bytesPerRow: rowBytes, rowsPerImage: this.height }, { width: this.width, height: this.height });
    device.queue.submit([copier.finish()]);
    try {
      await readback.mapAsync(GPUMapMode.READ);
      const pixels = unpackReadback(new Uint8Array(readback.getMappedRange()), this.width, this.height, rowBytes);
      readback.unmap();
      const bitmap = await createImageBitmap(new ImageData(pixels, this.width, this.height), { premultiplyAlpha: 'premultiply' });
      this.lastRenderTime = performance.now() - start;
      return bitmap;
    } finally {
      readback.destroy();
      temporaries.forEach((texture) => texture.destroy());
    }
  }

  private textureBindGroup(texture: GPUTexture): GPUBindGroup {
    return this.device!.createBindGroup({
      layout: this.textureLayout!,
      entries: [
        { binding: 0, resource: this.sampler! },
        { binding: 1, resource: texture.createView() },
      ],
    });
  }

  private drawLayer(pass: GPURenderPassEncoder, layer: RenderLayer, texture: GPUTexture, index: number): void {
    if (!this.uniformLayout || !this.transformPipeline || !this.borderRadiusPipeline || !this.sampler) return;
    const device = this.device!;
    const t = layer.transform;
    const opacity = layer.opacity * t.opacity;
    const matrix = createTransformMatrix(t.position, t.scale, t.rotation, t.anchor, this.width, this.height);
    let buffer: GPUBuffer;
    if (layer.borderRadius > 0) {
      buffer = this.uniformBuffer(this.borderUniforms, index, BORDER_UNIFORM_BYTES, 'Border Radius Uniform Buffer');
      device.queue.writeBuffer(buffer, 0, createBorderRadiusUniformsBuffer(matrix, opacity, borderRadiusFraction(layer.borderRadius), this.width / this.height, BORDER_SMOOTHNESS));
      pass.setPipeline(this.borderRadiusPipeline);
    } else {
      buffer = this.uniformBuffer(this.transformUniforms, index, TRANSFORM_UNIFORM_BYTES, 'Transform Uniform Buffer');
      device.queue.writeBuffer(buffer, 0, createTransformUniformsBuffer(matrix, opacity, layer.borderRadius, t.crop));
      pass.setPipeline(this.transformPipeline);
    }
    pass.setBindGroup(0, device.createBindGroup({ layout: this.uniformLayout, entries: [{ binding: 0, resource: { buffer } }] }));
    pass.setBindGroup(1, this.textureBindGroup(texture));
    pass.draw(6);
  }

  createTextureFromImage(image: ImageSource): GPUTexture {
    const device = this.device;
    if (!device) throw new Error('WebGPU device not initialized');
    const width = 'displayWidth' in image ? image.displayWidth : image.width;
    const height = 'displayHeight' in image ? image.displayHeight : image.height;
    const texture = device.createTexture({
      label: 'Layer Texture',
      size: { width, height },
      format: 'rgba8unorm',
      usage: GPUTextureUsage.TEXTURE_BINDING | GPUTextureUsage.COPY_SRC | GPUTextureUsage.COPY_DST | GPUTextureUsage.RENDER_ATTACHMENT,
    });
    device.queue.copyExternalImageToTexture({ source: image }, { texture }, { width, height });
    return texture;
  }

  releaseTexture(texture: RenderTexture): void {
    if (isGPUTexture(texture)) texture.destroy();
  }

  applyEffects(texture: RenderTexture, effects: RenderEffect[]): RenderTexture {
    if (!this.effectsProcessor || !isGPUTexture(texture)) return texture;
    return this.effectsProcessor.processEffects(texture, effects);
  }

  onDeviceLost(callback: () => void): void {
    this.lossCallbacks.push(callback);
  }

  onEffectsReRender(callback: EffectsReRenderCallback): void {
    this.reRenderCallbacks.push(callback);
  }

  notifyEffectsChanged(clipId: string, effects: RenderEffect[]): void {
    this.effectsProcessor?.notifyEffectsChanged(clipId, effects);
  }

  private reRender(clipId: string, effects: RenderEffect[]): void {
    const start = performance.now();
    for (const callback of [...this.reRenderCallbacks]) callback(clipId, effects);
    this.lastRenderTime = performance.now() - start;
    if (this.lastRenderTime > RERENDER_TARGET_MS) {
      console.warn(`${TAG} Re-render took ${this.lastRenderTime.toFixed(2)}ms, exceeds ${RERENDER_TARGET_MS}ms target`);
    }
  }

  private handleDeviceLost(device: GPUDevice, info: GPUDeviceLostInfo): void {
    if (this.destroyed || device !== this.device || this.retiredDevices.has(device)) return;
    console.warn(`${TAG} Device lost: ${info.message || info.reason}`);
    this.isDeviceLost = true;
    for (const callback of [...this.lossCallbacks]) callback();
    if (!this.recovering) void this.recover();
  }

  private async recover(): Promise<void> {
    this.recovering = true;
    try {
      for (let attempt = 0; attempt < RECOVERY_ATTEMPTS; attempt++) {
        await wait(RECOVERY_DELAY_MS);
        if (this.destroyed) return;
        if (!this.isDeviceLost && this.device) return; // a caller's recreation already succeeded
        if (await this.recreateDevice()) return;
      }
      console.error(`${TAG} Failed to recreate device after multiple attempts`);
    } catch (error) {
      console.error(`${TAG} Device recreation failed:`, error);
    } finally {
      this.recovering = false;
    }
  }

  /** Rebuilds everything on a new device; overlapping calls share one rebuild. */
  recreateDevice(): Promise<boolean> {
    if (this.destroyed) return Promise.resolve(false);
    this.recreation ??= (async () => {
      try {
        this.isDeviceLost = false;
        this.releaseResources();
        return await this.initialize();
      } finally {
        this.recreation = null;
      }
    })();
    return this.recreation;
  }

  resize(width: number, height: number): void {
    this.width = width;
    this.height = height;
    this.canvas.width = width;
    this.canvas.height = height;
    if (this.context && this.device) {
      this.context.configure({ device: this.device, format: this.canvasFormat, alphaMode: 'premultiplied' });
      this.createFrameTextures();
      this.effectsProcessor?.resize(width, height);
    }
  }

  getMemoryUsage(): number {
    return this.width * this.height * 4 * 2;
  }

  getDevice(): GPUDevice | null {
    return this.device;
  }

  cacheFrame(clipId: string, frameTime: number, image: ImageSource): GPUTexture {
    if (!this.device || !this.frameCache) throw new Error('WebGPU device not initialized');
    const cached = this.frameCache.get(clipId, frameTime);
    if (cached) {
      this.cacheHits++;
      return cached;
    }
    const texture = this.createTextureFromImage(image);
    this.frameCache.set(clipId, frameTime, texture, texture.width * texture.height * 4);
    return texture;
  }

  getCachedFrame(clipId: string, frameTime: number): GPUTexture | null {
    const texture = this.frameCache?.get(clipId, frameTime) ?? null;
    if (texture) this.cacheHits++;
    else this.cacheMisses++;
    return texture;
  }

  hasFrameCached(clipId: string, frameTime: number): boolean {
    return this.frameCache?.has(clipId, frameTime) ?? false;
  }

  evictClipFrames(clipId: string): void {
    this.frameCache?.evict(clipId);
  }

  getFrameCacheStats() {
    const lookups = this.cacheHits + this.cacheMisses;
    return {
      hits: this.cacheHits,
      misses: this.cacheMisses,
      hitRate: lookups > 0 ? this.cacheHits / lookups : 0,
      memoryUsage: this.frameCache?.getMemoryUsage() ?? 0,
      maxSize: this.frameCache?.getMaxSize() ?? this.maxTextureCache,
      entryCount: this.frameCache?.getCount() ?? 0,
    };
  }

  clearFrameCache(): void {
    this.frameCache?.clear();
    this.cacheHits = 0;
    this.cacheMisses = 0;
  }

  isLost(): boolean {
    return this.isDeviceLost;
  }

  getLastRenderTime(): number {
    return this.lastRenderTime;
  }

  getEffectsProcessingTime(): number {
    return this.effectsProcessor?.getLastProcessingTime() ?? 0;
  }

  getRenderPipeline(): GPURenderPipeline | null {
    return this.compositePipeline;
  }

  getTransformPipeline(): GPURenderPipeline | null {
    return this.transformPipeline;
  }

  getBorderRadiusPipeline(): GPURenderPipeline | null {
    return this.borderRadiusPipeline;
  }

  arePipelinesInitialized(): boolean {
    return this.compositePipeline !== null && this.transformPipeline !== null && this.borderRadiusPipeline !== null;
  }

  getConfig(): RendererConfig {
    return this.config;
  }

  private retire(device: GPUDevice): void {
    this.retiredDevices.add(device);
    device.destroy();
  }

  private releaseResources(): void {
    this.effectsProcessor?.dispose();
    this.effectsProcessor = null;
    this.clearFrameCache();
    this.frameCache = null;
    this.frameTextures.forEach((texture) => texture.destroy());
    this.frameTextures = [];
    this.layerUniforms?.destroy();
    [...this.transformUniforms, ...this.borderUniforms].forEach((buffer) => buffer.destroy());
    this.layerUniforms = null;
    this.transformUniforms = [];
    this.borderUniforms = [];
    this.compositePipeline = null;
    this.transformPipeline = null;
    this.borderRadiusPipeline = null;
    this.uniformLayout = null;
    this.fragmentUniformLayout = null;
    this.textureLayout = null;
    this.sampler = null;
    if (this.device) this.retire(this.device);
    this.device = null;
    this.adapter = null;
    this.context?.unconfigure();
    this.context = null;
    this.layers = [];
  }

  destroy(): void {
    this.releaseResources();
    this.lossCallbacks = [];
    this.reRenderCallbacks = [];
    this.destroyed = true;
  }

  /** The adapter in use, or null. */
  getAdapter(): GPUAdapter | null {
    return this.adapter;
  }
}
