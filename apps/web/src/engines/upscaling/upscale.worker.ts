/// <reference lib="webworker" />
// Runs the upscaling kernel off the page's main thread. Both buffers of a job come back to the
// page with the answer, so that the next frame reuses them.
import { supportsWasmSimd } from '@/engines/page-module';
import { instantiateUpscaleModule, type UpscaleKernel } from './upscale-kernel';
import type { UpscaleJob, UpscaleJobResult } from './upscale-jobs';

let kernel: Promise<UpscaleKernel> | null = null;

function loadKernel(): Promise<UpscaleKernel> {
  kernel ??= (async () => {
    const response = await fetch(new URL(supportsWasmSimd() ? '/wasm/upscale-simd.wasm' : '/wasm/upscale.wasm', self.location.href).href);
    if (!response.ok) throw new Error(`upscale module answered ${response.status}`);
    return instantiateUpscaleModule(await response.arrayBuffer());
  })();
  kernel.catch(() => {
    kernel = null;
  });
  return kernel;
}

self.onmessage = async (event: MessageEvent<UpscaleJob>) => {
  const { id, picture } = event.data;
  const result: UpscaleJobResult = { id };
  const transfer: ArrayBuffer[] = [];
  if (picture) {
    result.src = picture.src;
    result.out = picture.out;
    transfer.push(picture.src, picture.out);
  }
  try {
    const k = await loadKernel();
    if (picture) {
      const { src, sw, sh, out, dw, dh, quality, sharpening } = picture;
      result.ran = k.upscale(new Uint8Array(src), sw, sh, new Uint8Array(out), dw, dh, quality, sharpening);
    }
  } catch (error) {
    result.error = error instanceof Error ? error.message : String(error);
  }
  self.postMessage(result, transfer);
};
