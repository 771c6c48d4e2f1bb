/**
 * Block motion and the warp that blends along it as WebGPU compute passes, on a device of this
 * estimator's own. The matching is the script estimator's search (coarse even grid, then one sweep
 * over the best one's eight neighbours, only a strictly lower cost wins) at full resolution around
 * (0, 0), without the pyramid; costs are sums of unrounded grey differences in single precision.
 * Pixels travel as 32-bit words, one per pixel, red in the lowest byte. Every call uploads its
 * frames into buffers of its own and destroys them once its answer is read back.
 */
import type { FlowField, InterpolationQualityPreset } from './optical-flow';

/** The largest block the matcher keeps in its registers (the presets use 8 and 16). */
const MAX_BLOCK = 16;

export const blockMatchShaderSource = /* wgsl */ `
struct Params {
  width: u32,
  height: u32,
  blockSize: u32,
  searchRadius: u32,
  blocksX: u32,
  blocksY: u32,
}

@group(0) @binding(0) var<uniform> params: Params;
@group(0) @binding(1) var<storage, read> frame1: array<u32>;
@group(0) @binding(2) var<storage, read> frame2: array<u32>;
@group(0) @binding(3) var<storage, read_write> flow: array<f32>;

var<private> block1: array<f32, ${MAX_BLOCK * MAX_BLOCK}>;

fn greyOf(word: u32) -> f32 {
  return 0.299 * f32(word & 0xffu) + 0.587 * f32((word >> 8u) & 0xffu) + 0.114 * f32((word >> 16u) & 0xffu);
}

// The block at (ox, oy) of frame 1 against frame 2 moved by (dx, dy); stops once the sum reaches cap
// (a sum that reached it can no longer win).
fn blockCost(ox: i32, oy: i32, dx: i32, dy: i32, cap: f32) -> f32 {
  let size = i32(params.blockSize);
  let w = i32(params.width);
  let h = i32(params.height);
  var sum = 0.0;
  for (var row = 0; row < size; row++) {
    let y = oy + row + dy;
    for (var col = 0; col < size; col++) {
      let x = ox + col + dx;
      if (x < 0 || x >= w || y < 0 || y >= h) {
        sum += 128.0;
      } else {
        sum += abs(block1[row * size + col] - greyOf(frame2[y * w + x]));
      }
    }
    if (sum >= cap) {
      return sum;
    }
  }
  return sum;
}

@compute @workgroup_size(8, 8)
fn main(@builtin(global_invocation_id) id: vec3<u32>) {
  if (id.x >= params.blocksX || id.y >= params.blocksY) {
    return;
  }
  let size = i32(params.blockSize);
  let w = i32(params.width);
  let h = i32(params.height);
  let ox = i32(id.x) * size;
  let oy = i32(id.y) * size;
  for (var row = 0; row < size; row++) {
    for (var col = 0; col < size; col++) {
      let x = ox + col;
      let y = oy + row;
      var g = 0.0;
      if (x < w && y < h) {
        g = greyOf(frame1[y * w + x]);
      }
      block1[row * size + col] = g;
    }
  }
  let r = i32(params.searchRadius);
  var best = 3.0e38;
  var bx = 0;
  var by = 0;
  for (var dy = -r; dy <= r; dy += 2) {
    for (var dx = -r; dx <= r; dx += 2) {
      let cost = blockCost(ox, oy, dx, dy, best);
      if (cost < best) {
        best = cost;
        bx = dx;
        by = dy;
      }
    }
  }
  for (var ny = -1; ny <= 1; ny++) {
    for (var nx = -1; nx <= 1; nx++) {
      if (nx == 0 && ny == 0) {
        continue;
      }
      let cost = blockCost(ox, oy, bx + nx, by + ny, best);
      if (cost < best) {
        best = cost;
        bx += nx;
        by += ny;
      }
    }
  }
  let i = (id.y * params.blocksX + id.x) * 2u;
  flow[i] = f32(bx);
  flow[i + 1u] = f32(by);
}
`;

export const warpBlendShaderSource = /* wgsl */ `
struct Params {
  width: u32,
  height: u32,
  blocksX: u32,
  blocksY: u32,
  blockSize: u32,
  t: f32,
}

@group(0) @binding(0) var<uniform> params: Params;
@group(0) @binding(1) var<storage, read> frame1: array<u32>;
@group(0) @binding(2) var<storage, read> frame2: array<u32>;
@group(0) @binding(3) var<storage, read> flow: array<f32>;
@group(0) @binding(4) var<storage, read_write> result: array<u32>;

fn rgbOf(word: u32) -> vec3<f32> {
  return vec3<f32>(f32(word & 0xffu), f32((word >> 8u) & 0xffu), f32((word >> 16u) & 0xffu));
}

fn texel(second: bool, x: i32, y: i32) -> vec3<f32> {
  let i = y * i32(params.width) + x;
  if (second) {
    return rgbOf(frame2[i]);
  }
  return rgbOf(frame1[i]);
}

// Bilinear: the corner clamped to the image, the weights the position's fractions, so a position off
// the image never extrapolates.
fn sampleAt(second: bool, fx: f32, fy: f32) -> vec3<f32> {
  let w = i32(params.width);
  let h = i32(params.height);
  let flx = floor(fx);
  let fly = floor(fy);
  let x0 = clamp(i32(flx), 0, w - 1);
  let y0 = clamp(i32(fly), 0, h - 1);
  let x1 = min(x0 + 1, w - 1);
  let y1 = min(y0 + 1, h - 1);
  let wx = fx - flx;
  let wy = fy - fly;
  let top = texel(second, x0, y0) * (1.0 - wx) + texel(second, x1, y0) * wx;
  let bottom = texel(second, x0, y1) * (1.0 - wx) + texel(second, x1, y1) * wx;
  return top * (1.0 - wy) + bottom * wy;
}

@compute @workgroup_size(16, 16)
fn main(@builtin(global_invocation_id) id: vec3<u32>) {
  if (id.x >= params.width || id.y >= params.height) {
    return;
  }
  let bx = min(id.x / params.blockSize, params.blocksX - 1u);
  let by = min(id.y / params.blockSize, params.blocksY - 1u);
  let v = vec2<f32>(flow[(by * params.blocksX + bx) * 2u], flow[(by * params.blocksX + bx) * 2u + 1u]);
  let t = params.t;
  let p = vec2<f32>(f32(id.x), f32(id.y));
  let a = sampleAt(false, p.x - v.x * t, p.y - v.y * t);
  let b = sampleAt(true, p.x + v.x * (1.0 - t), p.y + v.y * (1.0 - t));
  let c = vec3<u32>(clamp(a * (1.0 - t) + b * t, vec3<f32>(0.0), vec3<f32>(255.0)) + 0.5);
  result[id.y * params.width + id.x] = c.x | (c.y << 8u) | (c.z << 16u) | (255u << 24u);
}
`;

type Words = Uint32Array<ArrayBuffer>;

export class OpticalFlowGPU {
  private device: GPUDevice | null = null;
  private matchPipeline: GPUComputePipeline | null = null;
  private warpPipeline: GPUComputePipeline | null = null;

  constructor(readonly preset: InterpolationQualityPreset) {}

  /** False, with the reason swallowed, when there is no WebGPU, no adapter, or the device or a pipeline cannot be made. */
  async initialize(): Promise<boolean> {
    let device: GPUDevice | null = null;
    try {
      if (typeof navigator === 'undefined' || !navigator.gpu) return false;
      const adapter = await navigator.gpu.requestAdapter();
      if (!adapter) return false;
      device = await adapter.requestDevice();
      device.pushErrorScope('validation');
      const pipeline = (code: string, label: string) =>
        device!.createComputePipelineAsync({ label, layout: 'auto', compute: { module: device!.createShaderModule({ label, code }), entryPoint: 'main' } });
      const [match, warp] = await Promise.all([pipeline(blockMatchShaderSource, 'Block Match'), pipeline(warpBlendShaderSource, 'Warp Blend')]);
      if (await device.popErrorScope()) throw new Error('invalid shader');
      this.device = device;
      this.matchPipeline = match;
      this.warpPipeline = warp;
      // A lost device makes the estimator unusable, so that its callers take another path.
      const owned = device;
      void owned.lost.then(() => {
        if (this.device === owned) this.forget();
      });
      return true;
    } catch {
      device?.destroy();
      return false;
    }
  }

  isReady(): boolean {
    return this.device !== null && this.matchPipeline !== null;
  }

  async computeFlowField(words1: Words, words2: Words, width: number, height: number): Promise<FlowField> {
    const device = this.device;
    if (!device || !this.matchPipeline) throw new Error('GPU not initialized');
    const { blockSize, searchRadius } = this.preset;
    if (blockSize > MAX_BLOCK) throw new Error(`blocks above ${MAX_BLOCK} pixels are not matched on the GPU`);
    const blocksX = Math.ceil(width / blockSize);
    const blocksY = Math.ceil(height / blockSize);
    const params = new Uint32Array([width, height, blockSize, searchRadius, blocksX, blocksY]);
    const out = await this.run(device, this.matchPipeline, params, [words1, words2], blocksX * blocksY * 8, [Math.ceil(blocksX / 8), Math.ceil(blocksY / 8)]);
    return { width: blocksX, height: blocksY, vectors: new Float32Array(out) };
  }

  async warpAndBlend(words1: Words, words2: Words, field: FlowField, width: number, height: number, t: number): Promise<Words> {
    const device = this.device;
    if (!device || !this.warpPipeline) throw new Error('GPU not initialized');
    const params = new ArrayBuffer(24);
    new Uint32Array(params, 0, 5).set([width, height, field.width, field.height, this.preset.blockSize]);
    new Float32Array(params, 20, 1)[0] = t;
    const vectors = field.vectors as Float32Array<ArrayBuffer>;
    const out = await this.run(device, this.warpPipeline, new Uint32Array(params), [words1, words2, vectors], width * height * 4, [Math.ceil(width / 16), Math.ceil(height / 16)]);
    return new Uint32Array(out);
  }

  dispose(): void {
    const device = this.device;
    this.forget();
    device?.destroy();
  }

  private forget(): void {
    this.device = null;
    this.matchPipeline = null;
    this.warpPipeline = null;
  }

  /** One dispatch: the parameters and inputs uploaded, the output read back; every buffer of the call destroyed. */
  private async run(device: GPUDevice, pipeline: GPUComputePipeline, params: Uint32Array<ArrayBuffer>, inputs: (Words | Float32Array<ArrayBuffer>)[], outBytes: number, groups: [number, number]): Promise<ArrayBuffer> {
    const buffers: GPUBuffer[] = [];
    const buffer = (size: number, usage: number) => {
      const b = device.createBuffer({ size, usage });
      buffers.push(b);
      return b;
    };
    device.pushErrorScope('validation');
    device.pushErrorScope('out-of-memory');
    let scoped = true;
    const popScopes = () => {
      scoped = false;
      return Promise.all([device.popErrorScope(), device.popErrorScope()]);
    };
    try {
      const uniform = buffer(params.byteLength, GPUBufferUsage.UNIFORM | GPUBufferUsage.COPY_DST);
      device.queue.writeBuffer(uniform, 0, params);
      const stored = inputs.map((data) => {
        const b = buffer(data.byteLength, GPUBufferUsage.STORAGE | GPUBufferUsage.COPY_DST);
        device.queue.writeBuffer(b, 0, data);
        return b;
      });
      const output = buffer(outBytes, GPUBufferUsage.STORAGE | GPUBufferUsage.COPY_SRC);
      const readback = buffer(outBytes, GPUBufferUsage.MAP_READ | GPUBufferUsage.COPY_DST);
      const entries = [uniform, ...stored, output].map((b, binding) => ({ binding, resource: { buffer: b } }));
      const bindGroup = device.createBindGroup({ layout: pipeline.getBindGroupLayout(0), entries });
      const encoder = device.createCommandEncoder();
      const pass = encoder.beginComputePass();
      pass.setPipeline(pipeline);
      pass.setBindGroup(0, bindGroup);
      pass.dispatchWorkgroups(groups[0], groups[1]);
      pass.end();
      encoder.copyBufferToBuffer(output, 0, readback, 0, outBytes);
      device.queue.submit([encoder.finish()]);
      // An invalid command reads back zeros: its error is the call's failure.
      const errors = await popScopes();
      const error = errors.find((e) => e !== null);
      if (error) throw new Error(error.message);
      await readback.mapAsync(GPUMapMode.READ);
      return readback.getMappedRange().slice(0);
    } finally {
      if (scoped) void popScopes().catch(() => {});
      for (const b of buffers) b.destroy();
    }
  }
}
