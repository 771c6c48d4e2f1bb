/**
 * Workers that run the fused colour pass over strips of a frame while the page's own thread runs
 * the first strip: each worker holds one strip buffer, handed to it and back frame after frame, and
 * the pass's program and look-up table, sent again only when they change. Strips are independent
 * (every step reads its own pixel), so the frame comes out as one pass over it would give.
 */
import { startJobWorker, type JobRunner } from '@/engines/worker-jobs';
import { fusedProgram, wasmSimdSupported, type FusedProgram, type FusedStep } from './pixel-kernels';
import type { GradeJob, GradeJobResult } from './grading-jobs';

interface Helper {
  runner: JobRunner<Omit<GradeJob, 'id'>, GradeJobResult>;
  /** Its strip buffer while the page holds it (null while the worker has it). */
  strip: ArrayBuffer | null;
  /** Set once the worker stopped answering: it gets no more strips. */
  failed: boolean;
  programId: number;
  lutId: number;
}

/** Frames smaller than this (in pixels) are not worth handing out. */
const MIN_PIXELS = 1 << 16;

export class GradingPool {
  private queue: Promise<unknown> = Promise.resolve();

  private constructor(
    private readonly helpers: Helper[],
    private readonly url: string,
  ) {}

  /** A pool of `count` workers that have loaded the kernel, or null where none starts. */
  static async start(count: number, base = '/wasm/'): Promise<GradingPool | null> {
    if (count < 1) return null;
    const url = `${base}effects${wasmSimdSupported() ? '-simd' : ''}.wasm`;
    const helpers: Helper[] = [];
    for (let i = 0; i < count; i++) {
      const runner = startJobWorker<Omit<GradeJob, 'id'>, GradeJobResult>(() => new Worker(new URL('./grading.worker.ts', import.meta.url), { type: 'module' }), 'the grading worker failed');
      if (!runner) break;
      helpers.push({ runner, strip: new ArrayBuffer(16), failed: false, programId: 0, lutId: 0 });
    }
    if (helpers.length === 0) return null;
    const pool = new GradingPool(helpers, url);
    // each worker loads the kernel and runs an empty pass before the pool is used
    const empty = fusedProgram([])!;
    const ready = await Promise.all(
      helpers.map(async (h) => {
        const strip = h.strip!;
        h.strip = null;
        const r = await pool.job(h, 0, empty, strip);
        h.strip = r.strip ?? null;
        return !r.error;
      }),
    );
    if (ready.some((ok) => !ok)) {
      pool.dispose();
      return null;
    }
    return pool;
  }

  private working(): Helper[] {
    return this.helpers.filter((h) => !h.failed);
  }

  /**
   * Runs the steps over `data` in place: the first strip through `own` on this thread, the others
   * in the workers. False, with nothing done, where one pass cannot take the steps or the frame is
   * too small to share; a strip a worker fails on is run here.
   */
  run(data: Uint8ClampedArray, steps: readonly FusedStep[], own: (strip: Uint8ClampedArray) => boolean): Promise<boolean> {
    const program = fusedProgram(steps);
    if (!program || data.length / 4 < MIN_PIXELS) return Promise.resolve(false);
    const turn = this.queue.then(() => this.runNow(data, program, own));
    this.queue = turn.catch(() => undefined);
    return turn;
  }

  private async runNow(data: Uint8ClampedArray, program: FusedProgram, own: (strip: Uint8ClampedArray) => boolean): Promise<boolean> {
    const pixels = data.length / 4;
    const helpers = this.working();
    // strips of whole groups of four pixels, one per worker and the page's own first
    const share = Math.ceil(pixels / (helpers.length + 1) / 4) * 4;
    const jobs = helpers.map(async (helper, i) => {
      const start = Math.min(pixels, share * (i + 1)) * 4;
      const end = Math.min(pixels, share * (i + 2)) * 4;
      if (end <= start) return;
      const bytes = end - start;
      let strip = helper.strip;
      if (!strip || strip.byteLength < bytes) strip = new ArrayBuffer(bytes);
      helper.strip = null;
      new Uint8Array(strip, 0, bytes).set(data.subarray(start, end));
      const result = await this.job(helper, bytes, program, strip);
      if (result.strip) helper.strip = result.strip;
      else helper.failed = true;
      if (result.error || !result.strip) {
        helper.programId = helper.lutId = 0;
        if (!own(data.subarray(start, end))) throw new Error(result.error ?? 'a grading strip was lost');
        return;
      }
      data.set(new Uint8Array(result.strip, 0, bytes), start);
    });
    const mine = own(data.subarray(0, Math.min(pixels, share) * 4));
    await Promise.all(jobs);
    return mine;
  }

  private job(helper: Helper, bytes: number, program: FusedProgram, strip: ArrayBuffer | null): Promise<GradeJobResult> {
    const buffer = strip ?? helper.strip!;
    const lut = program.lut;
    const job: Omit<GradeJob, 'id'> = { url: this.url, strip: buffer, bytes, programId: program.id, lutId: lut?.id ?? 0 };
    if (helper.programId !== program.id) job.program = { id: program.id, prog: program.prog, tables: program.tables };
    if (lut && helper.lutId !== lut.id) job.lut = lut;
    helper.programId = program.id;
    if (lut) helper.lutId = lut.id;
    return helper.runner.run(job, [buffer]);
  }

  dispose(): void {
    for (const h of this.helpers) h.runner.dispose?.();
    this.helpers.length = 0;
  }
}

let shared: Promise<GradingPool | null> | null = null;

/** The page's grading workers: up to four, leaving a core to the page (none on a single core). */
export function loadGradingPool(): Promise<GradingPool | null> {
  shared ??= (async () => {
    try {
      if (typeof Worker === 'undefined' || typeof WebAssembly === 'undefined') return null;
      const cores = typeof navigator !== 'undefined' ? navigator.hardwareConcurrency || 1 : 1;
      return await GradingPool.start(Math.min(4, cores - 1));
    } catch (error) {
      console.warn('[VideoEffectsEngine] grading workers unavailable, grading on the page alone:', error);
      return null;
    }
  })();
  return shared;
}
