/**
 * Stills of a video grabbed through a media element: for videos whose stills the decoder path could
 * not make (a codec only the player knows) and for media brought back by recovery. Never throws: a
 * video that does not load, a seek that fails, or one that does not finish in time (or, with
 * `stallMs`, an element that stops working), gives fewer stills or none.
 */
import { hiddenVideo, releaseMediaElement, whenMediaEvent } from './media-element';

export type VideoStillOptions = {
  /** Seconds into the video, a number of stills spread evenly over it, or times chosen from its duration. */
  at: readonly number[] | { count: number } | ((duration: number) => readonly number[]);
  /** Width of the stills; with `capToVideo` a narrower video keeps its own width. */
  width: number;
  capToVideo?: boolean;
  encoding: 'data-url' | 'object-url';
  quality: number;
} & (
  | {
      /** Longest wait for the video to load and for each seek: a seek past it gives one still fewer. */
      stepTimeoutMs: number;
      /** Longest time the whole grab may take. */
      totalTimeoutMs?: number;
      stallMs?: never;
    }
  | {
      /**
       * No limit on how long a load or a seek may take, however slow the machine: the grab waits for
       * each while the element works, and ends with the stills made so far once the element has
       * shown no sign of work (no media event, see `WORKING`) for this long: a stuck decoder.
       */
      stallMs: number;
      stepTimeoutMs?: never;
      totalTimeoutMs?: never;
    }
);

export interface VideoStill {
  timestamp: number;
  url: string;
}

function encode(canvas: HTMLCanvasElement, encoding: VideoStillOptions['encoding'], quality: number): Promise<string | null> {
  if (encoding === 'data-url') return Promise.resolve(canvas.toDataURL('image/jpeg', quality));
  return new Promise((resolve) => canvas.toBlob((jpeg) => resolve(jpeg ? URL.createObjectURL(jpeg) : null), 'image/jpeg', quality));
}

export async function grabVideoStills(blob: Blob, options: VideoStillOptions): Promise<VideoStill[]> {
  const stall = options.stallMs;
  const deadline = options.totalTimeoutMs === undefined ? Infinity : Date.now() + options.totalTimeoutMs;
  const wait = () => (stall === undefined ? Math.min(options.stepTimeoutMs, deadline - Date.now()) : stall);
  const quiet = stall !== undefined;
  let url: string | null = null;
  let video: HTMLVideoElement | null = null;
  try {
    url = URL.createObjectURL(blob);
    video = hiddenVideo();
    video.src = url;
    if (!(await whenMediaEvent(video, ['loadedmetadata'], wait(), quiet))) return [];
    const duration = Number.isFinite(video.duration) ? video.duration : 0;
    const natural = video.videoWidth;
    const width = options.capToVideo && natural > 0 ? Math.min(natural, options.width) : options.width;
    const height = natural > 0 ? Math.round((width * video.videoHeight) / natural) : Math.round((width * 9) / 16);
    if (width <= 0 || height <= 0) return [];
    const canvas = document.createElement('canvas');
    canvas.width = width;
    canvas.height = height;
    const ctx = canvas.getContext('2d');
    if (!ctx) return [];
    const end = Math.max(0, duration - 0.05);
    const spread = (count: number) => Array.from({ length: count }, (_, i) => (count > 1 ? (i / (count - 1)) * end : 0));
    const at = options.at;
    const chosen = typeof at === 'function' ? at(duration) : 'count' in at ? spread(at.count) : at;
    const times = typeof at !== 'function' && 'count' in at ? chosen : chosen.map((t) => Math.min(t, end));
    const stills: VideoStill[] = [];
    for (const time of times) {
      if (wait() <= 0) break;
      const seeked = whenMediaEvent(video, ['seeked'], wait(), quiet);
      video.currentTime = time;
      if (!(await seeked)) {
        // An element that stopped working answers no later seek either.
        if (quiet) break;
        continue;
      }
      ctx.drawImage(video, 0, 0, width, height);
      const still = await encode(canvas, options.encoding, options.quality);
      if (still) stills.push({ timestamp: time, url: still });
    }
    return stills;
  } catch {
    return [];
  } finally {
    if (video) releaseMediaElement(video, url);
    else if (url) URL.revokeObjectURL(url);
  }
}
