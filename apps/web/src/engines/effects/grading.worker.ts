/// <reference lib="webworker" />
// Runs the fused colour pass of the effects kernels over strips of a frame, off the page's main
// thread. It keeps the pass's program and look-up table between frames: the page sends them again
// only when they change.
import type { GradeJob, GradeJobResult } from './grading-jobs';

interface Kernel {
  memory: WebAssembly.Memory;
  vx_heap_base(): number;
  vx_grade(d: number, n: number, prog: number, tables: number, lut: number): void;
  vx_grade_lut(lut: number, size: number, out: number): void;
}

const PAGE = 65536;
const PROGRAM_BYTES = 4096;
const TABLE_BYTES = 8 * 768;

let kernel: Promise<Kernel> | null = null;
let programAt = 0;
let tablesAt = 0;
let lutAt = 0;
let frameAt = 0;
let heldProgram = 0;
let heldLut = 0;

function load(url: string): Promise<Kernel> {
  kernel ??= (async () => {
    const response = await fetch(new URL(url, self.location.href).href);
    if (!response.ok) throw new Error(`${url}: ${response.status}`);
    const { instance } = await WebAssembly.instantiate(await response.arrayBuffer(), {});
    const k = instance.exports as unknown as Kernel;
    programAt = (k.vx_heap_base() + 15) & ~15;
    tablesAt = programAt + PROGRAM_BYTES;
    lutAt = tablesAt + TABLE_BYTES;
    frameAt = lutAt;
    return k;
  })();
  return kernel;
}

function room(k: Kernel, end: number): void {
  const have = k.memory.buffer.byteLength;
  if (end > have) k.memory.grow(Math.ceil((end - have) / PAGE));
}

self.onmessage = async (event: MessageEvent<GradeJob>) => {
  const job = event.data;
  try {
    const k = await load(job.url);
    if (job.program) {
      room(k, tablesAt + TABLE_BYTES);
      new Float32Array(k.memory.buffer, programAt, job.program.prog.length).set(job.program.prog);
      new Uint8Array(k.memory.buffer, tablesAt, job.program.tables.length).set(job.program.tables);
      heldProgram = job.program.id;
    }
    if (job.lut) {
      const entries = job.lut.size ** 3;
      // the table's floats, then the frame; its bytes are staged where the frame goes
      frameAt = (lutAt + entries * 16 + 15) & ~15;
      room(k, frameAt + entries * 3);
      new Uint8Array(k.memory.buffer, frameAt, entries * 3).set(job.lut.data.subarray(0, entries * 3));
      k.vx_grade_lut(frameAt, job.lut.size, lutAt);
      heldLut = job.lut.id;
    }
    if (heldProgram !== job.programId || (job.lutId !== 0 && heldLut !== job.lutId)) throw new Error('the pass or its table is not held');
    room(k, frameAt + job.bytes);
    const frame = new Uint8Array(k.memory.buffer, frameAt, job.bytes);
    const strip = new Uint8Array(job.strip, 0, job.bytes);
    frame.set(strip);
    k.vx_grade(frameAt, job.bytes, programAt, tablesAt, lutAt);
    strip.set(frame);
    const result: GradeJobResult = { id: job.id, strip: job.strip };
    self.postMessage(result, [job.strip]);
  } catch (error) {
    const result: GradeJobResult = { id: job.id, strip: job.strip, error: error instanceof Error ? error.message : String(error) };
    self.postMessage(result, [job.strip]);
  }
};
