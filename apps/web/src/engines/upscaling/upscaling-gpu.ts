/**
 * The upscaling passes as WebGPU compute shaders (the same chain the WebAssembly kernel runs): a
 * separable Lanczos resampling, a Sobel edge map, the refinement along edges and the adaptive
 * sharpen, each one invocation per output pixel in workgroups of 16 × 16. Intermediate and result
 * textures come from a pool per size (at most 4 free of each), so an export of equal frames makes
 * them once; uniform buffers are made per pass and destroyed once it is submitted.
 */
import type { UpscalingSettings } from '@/engines/export/export-types';
import { qualityCode } from './upscale-kernel';

export const lanczosShaderSource = /* wgsl */ `
struct Dimensions {
  srcWidth: u32,
  srcHeight: u32,
  dstWidth: u32,
  dstHeight: u32,
  direction: u32,
  pad0: u32,
  pad1: u32,
  pad2: u32,
}

@group(0) @binding(0) var source: texture_2d<f32>;
@group(0) @binding(1) var outputTexture: texture_storage_2d<rgba8unorm, write>;
@group(0) @binding(2) var<uniform> dims: Dimensions;

const PI = 3.14159265359;

fn sinc(x: f32) -> f32 {
  if (abs(x) < 0.0001) {
    return 1.0;
  }
  let px = PI * x;
  return sin(px) / px;
}

fn lanczos(d: f32) -> f32 {
  if (abs(d) < 3.0) {
    return sinc(d) * sinc(d / 3.0);
  }
  return 0.0;
}

@compute @workgroup_size(16, 16)
fn main(@builtin(global_invocation_id) id: vec3<u32>) {
  let horizontal = dims.direction == 0u;
  // Rows resampled: dstWidth × srcHeight; columns: srcWidth × dstHeight.
  let outWidth = select(dims.srcWidth, dims.dstWidth, horizontal);
  let outHeight = select(dims.dstHeight, dims.srcHeight, horizontal);
  if (id.x >= outWidth || id.y >= outHeight) {
    return;
  }
  let nIn = select(dims.srcHeight, dims.srcWidth, horizontal);
  let nOut = select(dims.dstHeight, dims.dstWidth, horizontal);
  let o = select(id.y, id.x, horizontal);
  let scale = f32(nIn) / f32(nOut);
  let wide = max(1.0, scale);
  let p = (f32(o) + 0.5) * scale - 0.5;
  let c = i32(floor(p));
  let radius = i32(ceil(3.0 * wide));
  let last = i32(nIn) - 1;
  var acc = vec4<f32>(0.0);
  var sum = 0.0;
  for (var i = c - radius; i <= c + radius; i++) {
    let w = lanczos((f32(i) - p) / wide);
    if (w > 0.0001) {
      let s = clamp(i, 0, last);
      let at = select(vec2<i32>(i32(id.x), s), vec2<i32>(s, i32(id.y)), horizontal);
      acc += w * textureLoad(source, at, 0);
      sum += w;
    }
  }
  var colour: vec4<f32>;
  if (sum > 0.0001) {
    colour = acc / sum;
  } else {
    let s = clamp(c, 0, last);
    colour = textureLoad(source, select(vec2<i32>(i32(id.x), s), vec2<i32>(s, i32(id.y)), horizontal), 0);
  }
  textureStore(outputTexture, vec2<i32>(id.xy), clamp(colour, vec4<f32>(0.0), vec4<f32>(1.0)));
}
`;

const neighbourhood = /* wgsl */ `
fn texelAt(t: texture_2d<f32>, x: i32, y: i32) -> vec4<f32> {
  return textureLoad(t, vec2<i32>(clamp(x, 0, i32(dims.width) - 1), clamp(y, 0, i32(dims.height) - 1)), 0);
}

fn luminance(c: vec4<f32>) -> f32 {
  return dot(c.rgb, vec3<f32>(0.299, 0.587, 0.114));
}
`;

/** The bindings of a pass from one texture into another, with its uniforms (`dims`), and the neighbourhood helpers. */
const singleTexturePass = (uniforms: string) => /* wgsl */ `
${uniforms}

@group(0) @binding(0) var source: texture_2d<f32>;
@group(0) @binding(1) var outputTexture: texture_storage_2d<rgba8unorm, write>;
@group(0) @binding(2) var<uniform> dims: Dimensions;
${neighbourhood}`;

const edgeDimensions = /* wgsl */ `
struct Dimensions {
  width: u32,
  height: u32,
  pad0: u32,
  pad1: u32,
}`;

export const edgeDetectShaderSource = /* wgsl */ `${singleTexturePass(edgeDimensions)}
const PI = 3.14159265359;
@compute @workgroup_size(16, 16)
fn main(@builtin(global_invocation_id) id: vec3<u32>) {
  if (id.x >= dims.width || id.y >= dims.height) {
    return;
  }
  let x = i32(id.x);
  let y = i32(id.y);
  let tl = luminance(texelAt(source, x - 1, y - 1));
  let tc = luminance(texelAt(source, x, y - 1));
  let tr = luminance(texelAt(source, x + 1, y - 1));
  let ml = luminance(texelAt(source, x - 1, y));
  let mr = luminance(texelAt(source, x + 1, y));
  let bl = luminance(texelAt(source, x - 1, y + 1));
  let bc = luminance(texelAt(source, x, y + 1));
  let br = luminance(texelAt(source, x + 1, y + 1));
  let gx = -tl - 2.0 * ml - bl + tr + 2.0 * mr + br;
  let gy = -tl - 2.0 * tc - tr + bl + 2.0 * bc + br;
  var angle = 0.0;
  if (abs(gx) > 0.001 || abs(gy) > 0.001) {
    angle = (atan2(gy, gx) + PI) / (2.0 * PI);
  }
  textureStore(outputTexture, vec2<i32>(id.xy), clamp(vec4<f32>(min(sqrt(gx * gx + gy * gy), 1.0), angle, gx * 0.5 + 0.5, gy * 0.5 + 0.5), vec4<f32>(0.0), vec4<f32>(1.0)));
}
`;

export const edgeDirectedShaderSource = /* wgsl */ `${edgeDimensions}

@group(0) @binding(0) var colourTexture: texture_2d<f32>;
@group(0) @binding(1) var edgeTexture: texture_2d<f32>;
@group(0) @binding(2) var outputTexture: texture_storage_2d<rgba8unorm, write>;
@group(0) @binding(3) var<uniform> dims: Dimensions;
${neighbourhood}
@compute @workgroup_size(16, 16)
fn main(@builtin(global_invocation_id) id: vec3<u32>) {
  if (id.x >= dims.width || id.y >= dims.height) {
    return;
  }
  let at = vec2<i32>(id.xy);
  let c = textureLoad(colourTexture, at, 0);
  let e = textureLoad(edgeTexture, at, 0);
  let m = e.r;
  if (m < 0.05) {
    textureStore(outputTexture, at, c);
    return;
  }
  let gx = e.b * 2.0 - 1.0;
  let gy = e.a * 2.0 - 1.0;
  let l = sqrt(gx * gx + gy * gy);
  var along = vec2<f32>(0.0);
  if (l > 0.001) {
    along = vec2<f32>(-gy / l, gx / l);
  }
  let o = vec2<i32>(floor(along + 0.5));
  let s1 = texelAt(colourTexture, at.x + o.x, at.y + o.y);
  let s2 = texelAt(colourTexture, at.x - o.x, at.y - o.y);
  textureStore(outputTexture, at, mix(c, (s1 + s2) * 0.5, clamp(m * 2.0, 0.0, 1.0) * 0.3));
}
`;

export const sharpenShaderSource = /* wgsl */ `${singleTexturePass(`
struct Dimensions {
  width: u32,
  height: u32,
  strength: f32,
  pad0: u32,
}`)}
@compute @workgroup_size(16, 16)
fn main(@builtin(global_invocation_id) id: vec3<u32>) {
  if (id.x >= dims.width || id.y >= dims.height) {
    return;
  }
  let x = i32(id.x);
  let y = i32(id.y);
  let c = texelAt(source, x, y);
  let s = dims.strength;
  if (s < 0.001) {
    textureStore(outputTexture, vec2<i32>(id.xy), c);
    return;
  }
  let blur = (texelAt(source, x, y - 1) + texelAt(source, x, y + 1) + texelAt(source, x - 1, y) + texelAt(source, x + 1, y)) * 0.25;
  let high = c - blur;
  let k = abs(luminance(high));
  let a = s * (1.0 - k * 0.5);
  textureStore(outputTexture, vec2<i32>(id.xy), clamp(c + high * a, vec4<f32>(0.0), vec4<f32>(1.0)));
}
`;

/** The Lanczos pass's uniforms: source and target size and the direction (0 rows, 1 columns). */
export function createLanczosDimensionsBuffer(srcWidth: number, srcHeight: number, dstWidth: number, dstHeight: number, direction: 0 | 1): ArrayBuffer {
  return new Uint32Array([srcWidth, srcHeight, dstWidth, dstHeight, direction, 0, 0, 0]).buffer;
}

export function createEdgeDimensionsBuffer(width: number, height: number): ArrayBuffer {
  return new Uint32Array([width, height, 0, 0]).buffer;
}

export function createSharpenUniformsBuffer(width: number, height: number, strength: number): ArrayBuffer {
  const buffer = new ArrayBuffer(16);
  const view = new DataView(buffer);
  view.setUint32(0, width, true);
  view.setUint32(4, height, true);
  view.setFloat32(8, strength, true);
  view.setUint32(12, 0, true);
  return buffer;
}

type Pass = 'lanczos' | 'edgeDetect' | 'edgeDirected' | 'sharpen';

const PASSES: Record<Pass, { code: string; name: string; textures: number; ready: string }> = {
  lanczos: { code: lanczosShaderSource, name: 'Lanczos', textures: 1, ready: 'Lanczos pipeline not ready' },
  edgeDetect: { code: edgeDetectShaderSource, name: 'Edge Detect', textures: 1, ready: 'Edge detect pipeline not ready' },
  edgeDirected: { code: edgeDirectedShaderSource, name: 'Edge Directed', textures: 2, ready: 'Edge directed pipeline not ready' },
  sharpen: { code: sharpenShaderSource, name: 'Sharpen', textures: 1, ready: 'Sharpen pipeline not ready' },
};

const MAX_POOLED_PER_SIZE = 4;
const TEXTURE_USAGE = () => GPUTextureUsage.TEXTURE_BINDING | GPUTextureUsage.STORAGE_BINDING | GPUTextureUsage.COPY_SRC | GPUTextureUsage.COPY_DST;

/** The passes on one device, with their pipelines and the pool of textures they draw into. */
export class UpscalingGPU {
  private layouts = new Map<Pass, GPUBindGroupLayout>();
  private pipelines = new Map<Pass, GPUComputePipeline>();
  private pool = new Map<string, GPUTexture[]>();
  /** The pipelines as passes see them: emptied by `dispose`, so a late call fails with its pass's message. */
  private device: GPUDevice | null;

  private constructor(device: GPUDevice) {
    this.device = device;
  }

  /** The layouts and pipelines on `device`; fails on an invalid shader or pipeline. */
  static async create(device: GPUDevice): Promise<UpscalingGPU> {
    const gpu = new UpscalingGPU(device);
    device.pushErrorScope('validation');
    let failure: unknown = null;
    try {
      for (const [pass, { code, name, textures }] of Object.entries(PASSES) as [Pass, (typeof PASSES)[Pass]][]) {
        const entries: GPUBindGroupLayoutEntry[] = [];
        for (let i = 0; i < textures; i++) entries.push({ binding: i, visibility: GPUShaderStage.COMPUTE, texture: { sampleType: 'float' } });
        entries.push({ binding: textures, visibility: GPUShaderStage.COMPUTE, storageTexture: { access: 'write-only', format: 'rgba8unorm' } });
        entries.push({ binding: textures + 1, visibility: GPUShaderStage.COMPUTE, buffer: { type: 'uniform' } });
        const layout = device.createBindGroupLayout({ label: `${name} Bind Group Layout`, entries });
        const module = device.createShaderModule({ label: `${name} Shader`, code });
        const pipeline = await device.createComputePipelineAsync({
          label: `${name} Pipeline`,
          layout: device.createPipelineLayout({ bindGroupLayouts: [layout] }),
          compute: { module, entryPoint: 'main' },
        });
        gpu.layouts.set(pass, layout);
        gpu.pipelines.set(pass, pipeline);
      }
    } catch (error) {
      failure = error;
    }
    const invalid = await device.popErrorScope();
    if (failure !== null || invalid) throw failure ?? new Error(invalid!.message);
    return gpu;
  }

  getDevice(): GPUDevice | null {
    return this.device;
  }

  private requireDevice(): GPUDevice {
    if (!this.device) throw new Error('Device not available');
    return this.device;
  }

  getPooledTexture(width: number, height: number): GPUTexture {
    const device = this.requireDevice();
    const free = this.pool.get(`${width}x${height}`);
    const pooled = free?.pop();
    if (pooled) return pooled;
    return device.createTexture({ label: `Upscaling Texture ${width}x${height}`, size: [width, height], format: 'rgba8unorm', usage: TEXTURE_USAGE() });
  }

  releaseTexture(texture: GPUTexture): void {
    const key = `${texture.width}x${texture.height}`;
    const free = this.pool.get(key) ?? [];
    if (free.length >= MAX_POOLED_PER_SIZE) {
      texture.destroy();
      return;
    }
    free.push(texture);
    this.pool.set(key, free);
  }

  pooledCount(width: number, height: number): number {
    return this.pool.get(`${width}x${height}`)?.length ?? 0;
  }

  clearTexturePool(): void {
    for (const free of this.pool.values()) for (const texture of free) texture.destroy();
    this.pool.clear();
  }

  dispose(): void {
    this.clearTexturePool();
    this.layouts.clear();
    this.pipelines.clear();
    this.device = null;
  }

  /** Records one pass over `inputs` into `output` with its uniforms; the uniform buffer goes to `spent`. */
  private record(encoder: GPUCommandEncoder, pass: Pass, inputs: GPUTexture[], output: GPUTexture, uniforms: ArrayBuffer, spent: GPUBuffer[]): void {
    const device = this.requireDevice();
    const pipeline = this.pipelines.get(pass);
    const layout = this.layouts.get(pass);
    if (!pipeline || !layout) throw new Error(PASSES[pass].ready);
    const buffer = device.createBuffer({ size: uniforms.byteLength, usage: GPUBufferUsage.UNIFORM | GPUBufferUsage.COPY_DST });
    spent.push(buffer);
    device.queue.writeBuffer(buffer, 0, uniforms);
    const entries: GPUBindGroupEntry[] = inputs.map((texture, binding) => ({ binding, resource: texture.createView() }));
    entries.push({ binding: inputs.length, resource: output.createView() }, { binding: inputs.length + 1, resource: { buffer } });
    const compute = encoder.beginComputePass({ label: PASSES[pass].name });
    compute.setPipeline(pipeline);
    compute.setBindGroup(0, device.createBindGroup({ layout, entries }));
    compute.dispatchWorkgroups(Math.ceil(output.width / 16), Math.ceil(output.height / 16));
    compute.end();
  }

  /** Runs `record` into one command encoder and submits it; the pass's uniform buffers are destroyed after submission. */
  private submit(record: (encoder: GPUCommandEncoder, spent: GPUBuffer[]) => void): void {
    const device = this.requireDevice();
    const spent: GPUBuffer[] = [];
    try {
      const encoder = device.createCommandEncoder();
      record(encoder, spent);
      device.queue.submit([encoder.finish()]);
    } finally {
      for (const buffer of spent) buffer.destroy();
    }
  }

  /**
   * `texture` enlarged to width × height by the chain its quality names; the texture itself when the
   * target is not larger in either dimension. The answer is the caller's (to release to the pool).
   */
  upscale(texture: GPUTexture, width: number, height: number, settings: Pick<UpscalingSettings, 'quality' | 'sharpening'>): GPUTexture {
    if (width <= texture.width && height <= texture.height) return texture;
    const code = qualityCode(settings.quality);
    const rows = this.getPooledTexture(width, texture.height);
    let result = this.getPooledTexture(width, height);
    this.submit((encoder, spent) => {
      this.record(encoder, 'lanczos', [texture], rows, createLanczosDimensionsBuffer(texture.width, texture.height, width, texture.height, 0), spent);
      this.record(encoder, 'lanczos', [rows], result, createLanczosDimensionsBuffer(width, texture.height, width, height, 1), spent);
    });
    this.releaseTexture(rows);
    if (code === 0) return result;
    const edges = this.getPooledTexture(width, height);
    const refined = this.getPooledTexture(width, height);
    this.submit((encoder, spent) => {
      this.record(encoder, 'edgeDetect', [result], edges, createEdgeDimensionsBuffer(width, height), spent);
      this.record(encoder, 'edgeDirected', [result, edges], refined, createEdgeDimensionsBuffer(width, height), spent);
    });
    this.releaseTexture(result);
    this.releaseTexture(edges);
    result = refined;
    if (code === 2 && settings.sharpening > 0.01) {
      const sharpened = this.getPooledTexture(width, height);
      this.submit((encoder, spent) => this.record(encoder, 'sharpen', [result], sharpened, createSharpenUniformsBuffer(width, height, settings.sharpening), spent));
      this.releaseTexture(result);
      result = sharpened;
    }
    return result;
  }

  /** A picture in a new input texture of its size (the caller destroys it). */
  upload(image: GPUCopyExternalImageSource, width: number, height: number): GPUTexture {
    const device = this.requireDevice();
    const texture = device.createTexture({
      label: 'Upscale Input',
      size: [width, height],
      format: 'rgba8unorm',
      usage: GPUTextureUsage.TEXTURE_BINDING | GPUTextureUsage.COPY_DST | GPUTextureUsage.RENDER_ATTACHMENT,
    });
    try {
      device.queue.copyExternalImageToTexture({ source: image }, { texture }, [width, height]);
    } catch (error) {
      texture.destroy();
      throw error;
    }
    return texture;
  }

  /**
   * A picture (sw × sh) enlarged to width × height into `into` (tightly packed RGBA rows). Any GPU
   * error of the call fails it: an invalid pass leaves its texture unwritten without throwing, so
   * the call's errors are collected before its result is read.
   */
  async upscalePicture(image: GPUCopyExternalImageSource, sw: number, sh: number, width: number, height: number, settings: Pick<UpscalingSettings, 'quality' | 'sharpening'>, into: Uint8ClampedArray): Promise<void> {
    const device = this.requireDevice();
    device.pushErrorScope('validation');
    device.pushErrorScope('out-of-memory');
    let scoped = true;
    const check = async () => {
      scoped = false;
      const errors = await Promise.all([device.popErrorScope(), device.popErrorScope()]);
      const error = errors.find((e) => e !== null);
      if (error) throw new Error(error.message);
    };
    let input: GPUTexture | null = null;
    let result: GPUTexture | null = null;
    try {
      input = this.upload(image, sw, sh);
      result = this.upscale(input, width, height, settings);
      await this.readBack(result, into, check);
    } finally {
      if (scoped) void check().catch(() => {});
      input?.destroy();
      if (result && result !== input) this.releaseTexture(result);
    }
  }

  /** The texture's pixels into `into`, tightly packed; `beforeMap` runs once the copy is submitted. */
  async readBack(texture: GPUTexture, into: Uint8ClampedArray, beforeMap: () => Promise<void> = async () => {}): Promise<void> {
    const device = this.requireDevice();
    const { width, height } = texture;
    const pitch = Math.ceil((width * 4) / 256) * 256;
    const buffer = device.createBuffer({ size: pitch * height, usage: GPUBufferUsage.MAP_READ | GPUBufferUsage.COPY_DST });
    try {
      const encoder = device.createCommandEncoder();
      encoder.copyTextureToBuffer({ texture }, { buffer, bytesPerRow: pitch }, [width, height]);
      device.queue.submit([encoder.finish()]);
      await beforeMap();
      await buffer.mapAsync(GPUMapMode.READ);
      const mapped = new Uint8Array(buffer.getMappedRange());
      for (let y = 0; y < height; y++) into.set(mapped.subarray(y * pitch, y * pitch + width * 4), y * width * 4);
      buffer.unmap();
    } finally {
      buffer.destroy();
    }
  }
}
