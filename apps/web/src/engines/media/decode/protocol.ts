/** Messages between the page and a decode worker. */
export type DecodeWorkerRequest =
  | { type: 'init' }
  | { type: 'decode'; requestId: string; clipId: string; blob: Blob; time: number; width: number; height: number };

export type DecodeWorkerResponse =
  | { type: 'ready'; workerId: number; mediabunnyAvailable: boolean }
  | { type: 'decoded'; requestId: string; clipId: string; bitmap: ImageBitmap | null; time: number; error?: string };
