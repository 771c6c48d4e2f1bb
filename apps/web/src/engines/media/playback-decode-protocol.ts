/**
 * Messages between playback and its decode worker (playback-decode-worker.ts). The page opens a
 * file, then starts runs of samples read forwards from a time. The worker keeps each decoded frame
 * and tells the page of the sample; the page asks for the picture of the samples it shows,
 * converted to RGBA at the size it draws them (whole, or reduced by a whole factor) in a buffer it
 * gives back when done, or for the frame itself (transferred), and closes the rest unconverted.
 */

export type PlaybackWorkerRequest =
  | { type: 'open'; blob: Blob }
  /** Reads from `start` on; ends the run before. The worker sends at most `credit` samples ahead of the page's pulls. */
  | { type: 'run'; run: number; start: number; credit: number }
  /** The page pulled a sample of the run: one more may come. */
  | { type: 'credit'; run: number }
  /** The sample's picture reduced by k (1: whole). */
  | { type: 'picture'; id: number; k: number }
  /** A frame of the sample's own. */
  | { type: 'frame'; id: number }
  /** The page is done with the sample. */
  | { type: 'close'; id: number }
  /** A converted picture's buffer, back for the next one. */
  | { type: 'release'; buffer: ArrayBuffer };

export interface ConvertedPicture {
  /** The factor it is reduced by (1: whole). */
  k: number;
  width: number;
  height: number;
  buffer: ArrayBuffer;
}

export interface WorkerSampleMessage {
  type: 'sample';
  run: number;
  id: number;
  timestamp: number;
  duration: number;
  rotation: 0 | 90 | 180 | 270;
  displayWidth: number;
  displayHeight: number;
  /** The decoded frame's pixel format. */
  format: VideoPixelFormat | null;
  /** The worker's time waiting on its decoder for this sample. */
  decodeMs: number;
}

export type PlaybackWorkerResponse =
  /** `ok`: the worker decodes this file and hands frames over; otherwise why not. `probe` is a tiny frame sent to show frames transfer. */
  | { type: 'opened'; ok: true; probe: VideoFrame }
  | { type: 'opened'; ok: false; reason: string }
  | WorkerSampleMessage
  | { type: 'end'; run: number; error?: string }
  /** The picture asked for, null where the sample is gone or its frame is not of a form converted here; with the worker's time converting it. */
  | { type: 'picture'; id: number; k: number; picture: ConvertedPicture | null; convertMs: number }
  | { type: 'frame'; id: number; frame: VideoFrame | null };
