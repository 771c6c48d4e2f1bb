/** The messages between the upscaling engine and its worker. */

export interface UpscaleJob {
  id: number;
  /** Without a picture the worker only loads its kernel. */
  picture?: {
    /** sw × sh RGBA, handed over and back. */
    src: ArrayBuffer;
    sw: number;
    sh: number;
    /** Receives dw × dh RGBA; handed over and back. */
    out: ArrayBuffer;
    dw: number;
    dh: number;
    quality: string;
    sharpening: number;
  };
}

export interface UpscaleJobResult {
  id: number;
  src?: ArrayBuffer;
  out?: ArrayBuffer;
  /** Whether any pass ran (the target was larger than the picture). */
  ran?: boolean;
  error?: string;
}
