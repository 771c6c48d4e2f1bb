/**
 * The messages between the page and a grading worker: a strip of a frame's bytes to run through a
 * fused colour pass, with the pass's program and look-up table sent only when the worker does not
 * hold them yet.
 */
export interface GradeProgram {
  id: number;
  /** Step codes and their parameters (see the kernel's fused pass), ending with 0. */
  prog: Float32Array;
  /** The per-channel tables, 768 bytes each. */
  tables: Uint8Array;
}

export interface GradeLut {
  id: number;
  /** Bytes, three per entry, red fastest. */
  data: Uint8Array;
  size: number;
}

export interface GradeJob {
  id: number;
  /** The kernel module's address. */
  url: string;
  /** The strip's bytes, handed over and handed back. */
  strip: ArrayBuffer;
  bytes: number;
  programId: number;
  lutId: number;
  program?: GradeProgram;
  lut?: GradeLut;
}

export interface GradeJobResult {
  id: number;
  strip?: ArrayBuffer;
  error?: string;
}
