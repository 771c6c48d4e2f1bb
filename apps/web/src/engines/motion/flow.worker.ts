/// <reference lib="webworker" />
// Runs the optical-flow kernel off the page's main thread. It holds the last pair of frames it was
// given, so the several in-between frames of one pair pay only for their warps; a sequence of frames
// (the stabilisation analysis) is measured step by step, each frame copied in once.
import { supportsWasmSimd } from '@/engines/page-module';
import { DominantMotion, instantiateFlowModule, kernelMotionStep, type FlowKernel } from './optical-flow';
import type { FlowJob, FlowJobResult } from './flow-jobs';

let kernel: Promise<FlowKernel> | null = null;
let pairKey: string | null = null;
const dominant = new DominantMotion();

function loadKernel(): Promise<FlowKernel> {
  kernel ??= (async () => {
    const response = await fetch(new URL(supportsWasmSimd() ? '/wasm/flow-simd.wasm' : '/wasm/flow.wasm', self.location.href).href);
    if (!response.ok) throw new Error(`flow module answered ${response.status}`);
    return instantiateFlowModule(await response.arrayBuffer());
  })();
  return kernel;
}

self.onmessage = async (event: MessageEvent<FlowJob>) => {
  const job = event.data;
  try {
    const k = await loadKernel();
    if (job.step) {
      const { frame, width, height, first } = job.step;
      pairKey = null;
      const motion = kernelMotionStep(k, dominant, { data: new Uint8Array(frame), width, height }, job.preset, first);
      const result: FlowJobResult = { id: job.id };
      if (motion) result.motion = motion;
      self.postMessage(result);
      return;
    }
    if (job.pair) {
      const { a, b, width, height } = job.pair;
      k.setPair({ data: new Uint8Array(a), width, height }, { data: new Uint8Array(b), width, height }, job.preset);
      pairKey = job.key;
    }
    if (pairKey !== job.key) throw new Error('the frames of this pair are not held');
    const result: FlowJobResult = { id: job.id };
    const transfer: ArrayBuffer[] = [];
    // The kernel holds its own copy of the pair: the buffers go back for the next pair.
    if (job.pair) {
      result.pair = { a: job.pair.a, b: job.pair.b };
      transfer.push(job.pair.a, job.pair.b);
    }
    const field = job.field ?? k.computeField(job.preset);
    if (!job.field) {
      result.field = field;
      transfer.push(field.vectors.buffer as ArrayBuffer);
    }
    if (job.warp) {
      k.warp(field, job.preset.blockSize, job.warp.t, new Uint8Array(job.warp.out));
      result.out = job.warp.out;
      transfer.push(job.warp.out);
    }
    self.postMessage(result, transfer);
  } catch (error) {
    const result: FlowJobResult = { id: job.id, error: error instanceof Error ? error.message : String(error) };
    const transfer: ArrayBuffer[] = [];
    if (job.warp) {
      result.out = job.warp.out;
      transfer.push(job.warp.out);
    }
    if (job.pair) {
      result.pair = { a: job.pair.a, b: job.pair.b };
      transfer.push(job.pair.a, job.pair.b);
    }
    self.postMessage(result, transfer);
  }
};
