/**
 * Colour effects and blur on the GPU: all enabled colour effects folded into one compute pass, then
 * a separable Gaussian blur (two 1-D passes), between two frame-size intermediate textures.
 */
import type { RenderEffect } from './renderer';
import { blurComputeShaderSource, effectsComputeShaderSource } from './webgpu-shaders';
import {
  aggregateColorParams,
  blurParams,
  createBlurUniformsBuffer,
  createDimensionsBuffer,
  createEffectUniformsBuffer,
  EffectsChangeNotifier,
  needsColorPass,
  type EffectsChangeListener,
} from './webgpu-math';

const WORKGROUP = 16;
const INTERMEDIATE_USAGE = () =>
  GPUTextureUsage.TEXTURE_BINDING | GPUTextureUsage.STORAGE_BINDING | GPUTextureUsage.COPY_SRC | GPUTextureUsage.COPY_DST;

export interface EffectsProcessorOptions {
  device: GPUDevice;
  width: number;
  height: number;
}

export class WebGPUEffectsProcessor {
  private readonly device: GPUDevice;
  private width: number;
  private height: number;
  private layout: GPUBindGroupLayout | null = null;
  private effectsPipeline: GPUComputePipeline | null = null;
  private blurPipeline: GPUComputePipeline | null = null;
  private effectUniforms: GPUBuffer | null = null;
  /** One per blur direction, so both passes of one submission keep their own direction. */
  private blurUniforms: [GPUBuffer, GPUBuffer] | null = null;
  private dimensions: GPUBuffer | null = null;
  private textures: [GPUTexture, GPUTexture] | null = null;
  private current = 0;
  private readonly notifier = new EffectsChangeNotifier(16);
  private lastProcessingTime = 0;

  constructor(options: EffectsProcessorOptions) {
    this.device = options.device;
    this.width = options.width;
    this.height = options.height;
  }

  initialize(): boolean {
    try {
      const device = this.device;
      this.layout = device.createBindGroupLayout({
        label: 'Effects Bind Group Layout',
        entries: [
          { binding: 0, visibility: GPUShaderStage.COMPUTE, texture: { sampleType: 'float' } },
          { binding: 1, visibility: GPUShaderStage.COMPUTE, storageTexture: { access: 'write-only', format: 'rgba8unorm' } },
          { binding: 2, visibility: GPUShaderStage.COMPUTE, buffer: { type: 'uniform' } },
          { binding: 3, visibility: GPUShaderStage.COMPUTE, buffer: { type: 'uniform' } },
        ],
      });
      const pipelineLayout = device.createPipelineLayout({ label: 'Effects Pipeline Layout', bindGroupLayouts: [this.layout] });
      const pipeline = (label: string, code: string) =>
        device.createComputePipeline({
          label,
          layout: pipelineLayout,
          compute: { module: device.createShaderModule({ label: `${label} Shader`, code }), entryPoint: 'main' },
        });
      this.effectsPipeline = pipeline('Effects Compute Pipeline', effectsComputeShaderSource);
      this.blurPipeline = pipeline('Blur Compute Pipeline', blurComputeShaderSource);
      const uniform = (label: string, size: number) => device.createBuffer({ label, size, usage: GPUBufferUsage.UNIFORM | GPUBufferUsage.COPY_DST });
      this.effectUniforms = uniform('Effect Uniform Buffer', 32);
      this.blurUniforms = [uniform('Horizontal Blur Uniform Buffer', 16), uniform('Vertical Blur Uniform Buffer', 16)];
      this.dimensions = uniform('Dimensions Uniform Buffer', 16);
      this.writeDimensions();
      this.createTextures();
      return true;
    } catch (error) {
      console.error('[WebGPUEffectsProcessor] Initialization failed:', error);
      return false;
    }
  }

  private writeDimensions(): void {
    if (this.dimensions) this.device.queue.writeBuffer(this.dimensions, 0, createDimensionsBuffer(this.width, this.height));
  }

  private createTextures(): void {
    const make = (index: number) =>
      this.device.createTexture({
        label: `Effects Intermediate Texture ${index}`,
        size: { width: this.width, height: this.height },
        format: 'rgba8unorm',
        usage: INTERMEDIATE_USAGE(),
      });
    this.textures = [make(0), make(1)];
    this.current = 0;
  }

  /** The texture with the enabled effects applied; the input itself when none is enabled. */
  processEffects(texture: GPUTexture, effects: RenderEffect[]): GPUTexture {
    const start = performance.now();
    const enabled = effects.filter((effect) => effect.enabled);
    if (enabled.length === 0 || !this.textures || !this.layout || !this.effectUniforms || !this.blurUniforms || !this.dimensions) {
      this.lastProcessingTime = performance.now() - start;
      return texture;
    }
    const encoder = this.device.createCommandEncoder({ label: 'Effects Command Encoder' });
    encoder.copyTextureToTexture(
      { texture },
      { texture: this.textures[0] },
      { width: Math.min(texture.width, this.width), height: Math.min(texture.height, this.height) },
    );
    this.current = 0;

    const color = aggregateColorParams(enabled);
    if (needsColorPass(color) && this.effectsPipeline) {
      const { brightness, contrast, saturation, hue, temperature, tint, shadows, highlights } = color;
      this.device.queue.writeBuffer(this.effectUniforms, 0, createEffectUniformsBuffer(brightness, contrast, saturation, hue, temperature, tint, shadows, highlights));
      this.runPass(encoder, this.effectsPipeline, this.effectUniforms);
    }
    const blur = blurParams(enabled);
    if (blur && this.blurPipeline) {
      this.device.queue.writeBuffer(this.blurUniforms[0], 0, createBlurUniformsBuffer(blur.radius, blur.sigma, 1, 0));
      this.device.queue.writeBuffer(this.blurUniforms[1], 0, createBlurUniformsBuffer(blur.radius, blur.sigma, 0, 1));
      this.runPass(encoder, this.blurPipeline, this.blurUniforms[0]);
      this.runPass(encoder, this.blurPipeline, this.blurUniforms[1]);
    }
    this.device.queue.submit([encoder.finish()]);
    this.lastProcessingTime = performance.now() - start;
    return this.textures[this.current as 0 | 1];
  }

  private runPass(encoder: GPUCommandEncoder, pipeline: GPUComputePipeline, params: GPUBuffer): void {
    const textures = this.textures!;
    const from = textures[this.current as 0 | 1];
    const to = textures[(1 - this.current) as 0 | 1];
    const bindGroup = this.device.createBindGroup({
      layout: this.layout!,
      entries: [
        { binding: 0, resource: from.createView() },
        { binding: 1, resource: to.createView() },
        { binding: 2, resource: { buffer: params } },
        { binding: 3, resource: { buffer: this.dimensions! } },
      ],
    });
    const pass = encoder.beginComputePass();
    pass.setPipeline(pipeline);
    pass.setBindGroup(0, bindGroup);
    pass.dispatchWorkgroups(Math.ceil(this.width / WORKGROUP), Math.ceil(this.height / WORKGROUP));
    pass.end();
    this.current = 1 - this.current;
  }

  getLastProcessingTime(): number {
    return this.lastProcessingTime;
  }

  onEffectsChange(callback: EffectsChangeListener): void {
    this.notifier.onChange(callback);
  }

  notifyEffectsChanged(clipId: string, effects: RenderEffect[]): void {
    this.notifier.notify(clipId, effects);
  }

  resize(width: number, height: number): void {
    this.width = width;
    this.height = height;
    this.writeDimensions();
    this.textures?.forEach((texture) => texture.destroy());
    this.createTextures();
  }

  dispose(): void {
    this.notifier.dispose();
    this.textures?.forEach((texture) => texture.destroy());
    this.textures = null;
    this.effectUniforms?.destroy();
    this.blurUniforms?.forEach((buffer) => buffer.destroy());
    this.dimensions?.destroy();
    this.effectUniforms = null;
    this.blurUniforms = null;
    this.dimensions = null;
  }
}
