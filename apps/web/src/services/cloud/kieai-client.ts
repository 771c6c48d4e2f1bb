/**
 * The KieAI client: authenticated requests to the jobs and upload hosts the user set, the answer
 * envelope, the model ids, and the result address of a finished task. The key is the vault's entry
 * "kie-ai", read at each request. Task payloads and answers hold addresses that may grant access to
 * the user's files: they are never logged; logs name task ids only.
 */
import { getSecret } from '@/services/settings/key-vault';
import { getKieAISettings } from '@/services/settings/service-settings';
import { outsideAnswerLimitMs, isRedirectAnswer, noAnswerMessage, redirectRefusedMessage } from '@/services/outside-request';

export const KIEAI_MODELS = {
  SEEDREAM: 'seedream/5-lite-image-to-image',
  Z_IMAGE: 'z-image',
  NANO_BANANA2: 'nano-banana-2',
  FLUX2: 'flux-2/pro-image-to-image',
  GROK: 'grok-imagine/image-to-image',
  QWEN: 'qwen/image-to-image',
} as const;
export type KieAIModelId = (typeof KIEAI_MODELS)[keyof typeof KIEAI_MODELS];

export const KIEAI_UPLOAD_PATH = '/api/file-stream-upload';

export class KieAIError extends Error {
  override readonly name = 'KieAIError';
  constructor(
    readonly code: number,
    readonly msg: string,
  ) {
    super(`KieAI error ${code}: ${msg}`);
  }
}

export interface KieAITaskRecord {
  state?: string;
  resultJson?: unknown;
  failMsg?: string;
}

export interface KieAIRequestOptions {
  /** A request the user did not make (the poller): its key read does not count as vault use. */
  background?: boolean;
  /** How long the request and its answer may take before it fails as unanswered; `outsideAnswerLimitMs()` by default. */
  timeLimitMs?: number;
  /** The caller's cancel. */
  signal?: AbortSignal;
}

/** How long a task's record query may go unanswered, and a result's download. */
export const KIEAI_RECORD_TIME_LIMIT_MS = 30_000;
export const KIEAI_DOWNLOAD_TIME_LIMIT_MS = 60_000;
/** The code of a request that did not answer within its time limit. */
export const KIEAI_NO_ANSWER = 408;

/** Runs a request with its time limit: when the limit passes first, the request is aborted and fails as unanswered. */
async function withTimeLimit<T>(limitMs: number, what: string, run: (signal: AbortSignal) => Promise<T>, cancel?: AbortSignal): Promise<T> {
  const controller = new AbortController();
  let expired = false;
  const timer = setTimeout(() => {
    expired = true;
    controller.abort();
  }, limitMs);
  const onCancel = () => controller.abort(cancel?.reason);
  if (cancel?.aborted) onCancel();
  else cancel?.addEventListener('abort', onCancel, { once: true });
  try {
    return await run(controller.signal);
  } catch (error) {
    if (expired) throw new KieAIError(KIEAI_NO_ANSWER, noAnswerMessage(what, limitMs));
    throw error;
  } finally {
    clearTimeout(timer);
    cancel?.removeEventListener('abort', onCancel);
  }
}

export async function getKieAIApiKey(options: KieAIRequestOptions = {}): Promise<string> {
  const key = await getSecret('kie-ai', { background: options.background === true });
  if (!key) throw new KieAIError(401, 'KieAI API key not configured. Add it in Settings → API Keys.');
  return key;
}

function requireBase(base: string, which: string): string {
  if (!base) throw new KieAIError(400, `Set the KieAI ${which} address (https) in Settings > General first.`);
  return base;
}

async function send(url: string, init: RequestInit, options: KieAIRequestOptions): Promise<unknown> {
  const key = await getKieAIApiKey(options);
  const headers = new Headers(init.headers);
  headers.set('Authorization', `Bearer ${key}`);
  const envelope = await withTimeLimit(options.timeLimitMs ?? outsideAnswerLimitMs(), 'The KieAI service', async (signal) => {
    // The key goes to the host the user set and nowhere else: a redirect is refused, not followed.
    const response = await fetch(url, { ...init, headers, credentials: 'omit', referrerPolicy: 'no-referrer', redirect: 'manual', signal });
    if (isRedirectAnswer(response)) throw new KieAIError(response.status || 302, redirectRefusedMessage('The KieAI service'));
    if (!response.ok) throw new KieAIError(response.status, `HTTP ${response.status}: ${response.statusText}`);
    const type = (response.headers.get('Content-Type') ?? '').toLowerCase();
    if (!type.includes('json')) throw new KieAIError(502, `Expected JSON, got ${type || 'an untyped body'}`);
    return (await response.json()) as { code?: unknown; msg?: unknown; data?: unknown } | null;
  }, options.signal);
  if (!envelope || typeof envelope !== 'object') throw new KieAIError(502, 'Unexpected answer');
  if (envelope.code !== 200) throw new KieAIError(typeof envelope.code === 'number' ? envelope.code : 500, typeof envelope.msg === 'string' ? envelope.msg : 'Unexpected answer');
  return envelope.data;
}

export function kieaiPostJson(path: string, body: unknown, base = getKieAISettings().uploadBaseUrl, options: KieAIRequestOptions = {}): Promise<unknown> {
  return send(`${requireBase(base, 'upload')}${path}`, { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body) }, options);
}

export function kieaiGetJson(path: string, params: Record<string, string>, base = getKieAISettings().apiBaseUrl, options: KieAIRequestOptions = {}): Promise<unknown> {
  const url = new URL(`${requireBase(base, 'API')}${path}`);
  for (const [name, value] of Object.entries(params)) url.searchParams.set(name, value);
  return send(url.href, { method: 'GET' }, options);
}

export function kieaiUploadFile(path: string, form: FormData): Promise<unknown> {
  return send(`${requireBase(getKieAISettings().uploadBaseUrl, 'upload')}${path}`, { method: 'POST', body: form }, {});
}

export async function kieaiCreateTask(model: string, input: Record<string, unknown>): Promise<string> {
  const data = await kieaiPostJson('/api/v1/jobs/createTask', { model, input }, getKieAISettings().apiBaseUrl);
  const taskId = (data as { taskId?: unknown } | null)?.taskId;
  if (typeof taskId !== 'string' || !taskId) throw new KieAIError(500, 'createTask answered without a task id');
  return taskId;
}

export async function kieaiRecordInfo(taskId: string, options: KieAIRequestOptions = {}): Promise<KieAITaskRecord> {
  const limited = { timeLimitMs: KIEAI_RECORD_TIME_LIMIT_MS, ...options };
  return ((await kieaiGetJson('/api/v1/jobs/recordInfo', { taskId }, getKieAISettings().apiBaseUrl, limited)) ?? {}) as KieAITaskRecord;
}

const nonEmpty = (value: unknown): value is string => typeof value === 'string' && value !== '';

export function extractKieAIResultUrl(record: KieAITaskRecord): string {
  let result: unknown = record.resultJson;
  if (typeof result === 'string') {
    try {
      result = JSON.parse(result) as unknown;
    } catch {
      throw new KieAIError(500, 'Failed to parse resultJson from API');
    }
  }
  const object = (result && typeof result === 'object' ? result : {}) as Record<string, unknown>;
  for (const name of ['resultUrls', 'result_urls', 'images', 'outputs', 'urls']) {
    const list = object[name];
    if (Array.isArray(list) && nonEmpty(list[0])) return list[0];
  }
  for (const name of ['resultUrl', 'result_url', 'url', 'image_url', 'output', 'imageUrl']) if (nonEmpty(object[name])) return object[name];
  for (const name of ['result', 'data', 'output']) {
    const nested = object[name];
    if (!nested || typeof nested !== 'object') continue;
    const inner = nested as Record<string, unknown>;
    for (const field of ['url', 'image_url', 'imageUrl', 'resultUrl']) if (nonEmpty(inner[field])) return inner[field];
    if (Array.isArray(inner.urls) && typeof inner.urls[0] === 'string') return inner.urls[0];
  }
  throw new KieAIError(500, 'No result URL in completed task — check console for raw record');
}

/** A result address may be downloaded: https (http on 127.0.0.1 only) on one of the result hosts. */
export function isAllowedResultUrl(address: string, hosts: readonly string[] = getKieAISettings().resultHosts): boolean {
  let url: URL;
  try {
    url = new URL(address);
  } catch {
    return false;
  }
  const secure = url.protocol === 'https:' || (url.protocol === 'http:' && url.hostname === '127.0.0.1');
  return secure && hosts.includes(url.hostname.toLowerCase());
}

/** The host of an address for messages and logs, never its path or query. */
export function hostOf(address: string): string {
  try {
    return new URL(address).host;
  } catch {
    return 'an address that is not a URL';
  }
}

/**
 * Downloads a finished task's image: no key is sent; a body that is not a decodable image is
 * refused before it can become a media item. A download that does not finish within its time
 * limit fails as unanswered.
 */
export async function downloadKieAIResult(address: string): Promise<Blob> {
  if (!isAllowedResultUrl(address)) throw new KieAIError(403, `Result URL host not allowed: ${hostOf(address)}`);
  const { type, bytes } = await withTimeLimit(KIEAI_DOWNLOAD_TIME_LIMIT_MS, `The download from ${hostOf(address)}`, async (signal) => {
    const response = await fetch(address, { credentials: 'omit', referrerPolicy: 'no-referrer', signal });
    if (!response.ok) throw new KieAIError(response.status, `Download failed: HTTP ${response.status}`);
    return { type: (response.headers.get('Content-Type') ?? '').split(';')[0]!.trim().toLowerCase(), bytes: await response.arrayBuffer() };
  });
  if (bytes.byteLength === 0) throw new KieAIError(500, 'Downloaded result is empty');
  if (!type.startsWith('image/')) throw new KieAIError(415, `Downloaded result is not an image (${type || 'untyped'})`);
  const blob = new Blob([bytes], { type });
  if (typeof createImageBitmap === 'function') {
    try {
      (await createImageBitmap(blob)).close();
    } catch {
      throw new KieAIError(415, 'Downloaded result is not a decodable image');
    }
  }
  return blob;
}
