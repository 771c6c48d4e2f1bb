/**
 * Requests to outside services (the relay, the speech service, KieAI, the cloud worker, the
 * transcription service): each waits for its answer at most a bounded time, after which it fails
 * with "<service> did not answer in <n> s"; the caller's signal cancels it at any moment. A request
 * that carries a key follows no redirect: the answer would reach an address the user did not set,
 * and a header such as "x-proxy-api-key" would go along with it.
 */

/** How long an outside service may take to answer a request, body included. */
export const OUTSIDE_ANSWER_LIMIT_MS = 60_000;

let answerLimitMs = OUTSIDE_ANSWER_LIMIT_MS;

/** The bound used when a request names none: `OUTSIDE_ANSWER_LIMIT_MS`, or the one set here (tests of silent services). */
export const outsideAnswerLimitMs = () => answerLimitMs;
export function setOutsideAnswerLimit(ms: number = OUTSIDE_ANSWER_LIMIT_MS): void {
  answerLimitMs = ms;
}

export class NoAnswerError extends Error {
  override readonly name = 'NoAnswerError';
}

export class RedirectRefusedError extends Error {
  override readonly name = 'RedirectRefusedError';
}

export interface OutsideRequestOptions {
  /** The service's name as the panel says it ("The relay", "The cloud service"). */
  service: string;
  /** The caller's cancel. */
  signal?: AbortSignal | undefined;
  /** The bound of the whole request and its reading; `outsideAnswerLimitMs()` by default. */
  limitMs?: number | undefined;
}

export const noAnswerMessage = (service: string, limitMs: number) => `${service} did not answer in ${Math.round(limitMs / 100) / 10} s`;

/**
 * Runs `work` with a signal that aborts on the caller's cancel or when the limit passes; past the
 * limit the work fails with a `NoAnswerError`, on the caller's cancel with the caller's reason.
 */
export async function withAnswerLimit<T>(options: OutsideRequestOptions, work: (signal: AbortSignal) => Promise<T>): Promise<T> {
  const limitMs = options.limitMs ?? answerLimitMs;
  const controller = new AbortController();
  let expired = false;
  const timer = setTimeout(() => {
    expired = true;
    controller.abort();
  }, limitMs);
  const cancel = () => controller.abort(options.signal?.reason);
  if (options.signal?.aborted) cancel();
  else options.signal?.addEventListener('abort', cancel, { once: true });
  try {
    const result = work(controller.signal);
    // The work may ignore the signal once its fetch has answered (a body that stalls): the limit ends the wait all the same.
    const stop = new Promise<never>((_, reject) => {
      controller.signal.addEventListener('abort', () => reject(expired ? new NoAnswerError(noAnswerMessage(options.service, limitMs)) : (options.signal?.reason ?? new DOMException('Cancelled', 'AbortError'))), { once: true });
      if (controller.signal.aborted) reject(options.signal?.reason ?? new DOMException('Cancelled', 'AbortError'));
    });
    stop.catch(() => {});
    result.catch(() => {});
    return await Promise.race([result, stop]);
  } catch (error) {
    if (expired) throw new NoAnswerError(noAnswerMessage(options.service, limitMs));
    throw error;
  } finally {
    clearTimeout(timer);
    options.signal?.removeEventListener('abort', cancel);
  }
}

/** Whether the answer is a redirect that `redirect: 'manual'` stopped (opaque in a page, 3xx elsewhere). */
export const isRedirectAnswer = (response: Response) => response.type === 'opaqueredirect' || (response.status >= 300 && response.status < 400 && response.status !== 304);

export const redirectRefusedMessage = (service: string) => `${service} answered with a redirect to another address. It was not followed, so the key did not leave for it; check the address in Settings > General.`;

/**
 * A fetch of a keyed request: no redirect is followed, and one answered is an error naming it. The
 * caller bounds it with `withAnswerLimit`.
 */
export async function keyedFetch(service: string, url: string, init: RequestInit): Promise<Response> {
  const response = await fetch(url, { ...init, redirect: 'manual', credentials: 'omit', referrerPolicy: 'no-referrer' });
  if (isRedirectAnswer(response)) throw new RedirectRefusedError(redirectRefusedMessage(service));
  return response;
}
