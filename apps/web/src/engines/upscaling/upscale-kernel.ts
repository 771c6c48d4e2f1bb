/**
 * The upscaling kernel (src/wasm/upscale) as the upscaling worker drives it: the picture is
 * copied into the module's memory, enlarged there by the chain its quality names, and copied out
 * into the caller's buffer. The module's memory grows to the largest size asked for and stays.
 */

export type UpscalingQuality = 'fast' | 'balanced' | 'quality';

/** The kernel's number for a quality: any other value runs "balanced". */
export function qualityCode(quality: string): 0 | 1 | 2 {
  if (quality === 'fast') return 0;
  if (quality === 'quality') return 2;
  return 1;
}

export interface UpscaleModuleExports {
  memory: WebAssembly.Memory;
  __heap_base: WebAssembly.Global;
  vx_upscale_scratch_bytes(sw: number, sh: number, dw: number, dh: number): number;
  vx_upscale(src: number, sw: number, sh: number, dw: number, dh: number, quality: number, sharpening: number, out: number, scratch: number): number;
}

const PAGE = 65536;
const align = (n: number) => (n + 15) & ~15;

export class UpscaleKernel {
  private readonly base: number;

  constructor(private readonly exports: UpscaleModuleExports) {
    this.base = align(exports.__heap_base.value as number);
  }

  /**
   * `src` (sw × sh RGBA) enlarged into `out` (dw × dh RGBA); false, with `out` untouched, when the
   * target is not wider or taller than the source.
   */
  upscale(src: Uint8Array | Uint8ClampedArray, sw: number, sh: number, out: Uint8Array | Uint8ClampedArray, dw: number, dh: number, quality: string, sharpening: number): boolean {
    if (dw <= sw && dh <= sh) return false;
    const inBytes = sw * sh * 4;
    const outBytes = dw * dh * 4;
    const srcAt = this.base;
    const outAt = align(srcAt + inBytes);
    const scratchAt = align(outAt + outBytes);
    const need = scratchAt + this.exports.vx_upscale_scratch_bytes(sw, sh, dw, dh);
    const have = this.exports.memory.buffer.byteLength;
    if (need > have) this.exports.memory.grow(Math.ceil((need - have) / PAGE));
    new Uint8Array(this.exports.memory.buffer, srcAt, inBytes).set(src.subarray(0, inBytes));
    const ran = this.exports.vx_upscale(srcAt, sw, sh, dw, dh, qualityCode(quality), sharpening, outAt, scratchAt) === 1;
    if (ran) out.set(new Uint8Array(this.exports.memory.buffer, outAt, outBytes));
    return ran;
  }
}

export async function instantiateUpscaleModule(bytes: BufferSource): Promise<UpscaleKernel> {
  const { instance } = await WebAssembly.instantiate(bytes, {});
  return new UpscaleKernel(instance.exports as unknown as UpscaleModuleExports);
}
