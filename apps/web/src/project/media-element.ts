/**
 * Letting go of a media element that played or read a file.
 *
 * Tearing an element down (dropping its source and reloading it) while it is still opening its file
 * can hang WebKitGTK's media engine for good: the demuxer announces the file's streams and waits for
 * the page's thread, while the page's thread, inside `load()`, waits for the demuxer to stop. So an
 * element that is still opening is let go only once it has read the file's metadata or failed (or
 * after `SETTLE_LIMIT_MS`, for a file that never answers); one that is past that point at once.
 */

/**
 * A muted, inline video element for reading a file in the page without showing it. It reads the
 * file's metadata and then only what is played or sought: WebKitGTK, asked to load an object
 * address ahead (`preload = 'auto'`), buffers it through a temporary file whose reads come back
 * damaged, and the element then stops on a decode error or never finishes a seek.
 */
export function hiddenVideo(): HTMLVideoElement {
  const video = document.createElement('video');
  video.muted = true;
  video.playsInline = true;
  video.preload = 'metadata';
  return video;
}

/** How long an opening element is given to read its metadata or fail before it is torn down anyway. */
export const SETTLE_LIMIT_MS = 15_000;

const SETTLE_EVENTS = ['loadedmetadata', 'error', 'abort', 'emptied'] as const;

/** Whether the element has nothing in flight that a teardown could cut in the middle of. */
function settled(element: HTMLMediaElement): boolean {
  return (
    element.readyState >= 1 ||
    element.error !== null ||
    element.networkState === 0 /* NETWORK_EMPTY */ ||
    element.networkState === 3 /* NETWORK_NO_SOURCE */ ||
    !element.getAttribute('src')
  );
}

/**
 * Pauses the element, then drops its source and frees its decoders once it is safe to, and then
 * revokes `url` (the object address it read, kept alive until then) and runs `after`.
 */
export function releaseMediaElement(element: HTMLMediaElement, url?: string | null, after?: () => void): void {
  element.pause();
  let done = false;
  let timer: ReturnType<typeof setTimeout> | null = null;
  const teardown = () => {
    if (done) return;
    done = true;
    if (timer !== null) clearTimeout(timer);
    for (const name of SETTLE_EVENTS) element.removeEventListener(name, teardown);
    element.removeAttribute('src');
    element.load?.();
    if (url) URL.revokeObjectURL(url);
    after?.();
  };
  if (settled(element)) {
    teardown();
    return;
  }
  for (const name of SETTLE_EVENTS) element.addEventListener(name, teardown);
  timer = setTimeout(teardown, SETTLE_LIMIT_MS);
}

/** The events by which an element shows that it is at work on a load or a seek. */
const WORKING = ['loadstart', 'progress', 'durationchange', 'loadeddata', 'canplay', 'seeking', 'timeupdate', 'waiting'] as const;

/**
 * How long an element may show no sign of work (no media event, see `WORKING`) on a load or a
 * seek before it is taken for stuck: however slow the machine, a working element sends events.
 */
export const MEDIA_STALL_MS = 20_000;

/**
 * Whether one of `events` came: false on an error, or once `ms` have passed (`quiet`: once they
 * have passed since the element's last sign of work).
 */
export function whenMediaEvent(video: HTMLMediaElement, events: readonly string[], ms: number, quiet: boolean): Promise<boolean> {
  return new Promise((resolve) => {
    let timer: ReturnType<typeof setTimeout> | undefined;
    const arm = () => {
      clearTimeout(timer);
      timer = setTimeout(() => done(false), Math.max(0, ms));
    };
    const done = (ok: boolean) => {
      clearTimeout(timer);
      for (const name of events) video.removeEventListener(name, onEvent);
      video.removeEventListener('error', onError);
      if (quiet) for (const name of WORKING) video.removeEventListener(name, arm);
      resolve(ok);
    };
    const onEvent = () => done(true);
    const onError = () => done(false);
    arm();
    for (const name of events) video.addEventListener(name, onEvent);
    video.addEventListener('error', onError);
    if (quiet) for (const name of WORKING) video.addEventListener(name, arm);
  });
}
