/**
 * Text to speech and text enhancement. Piper voices come from the speech service (no key);
 * ElevenLabs, OpenAI and Anthropic are reached through the user's relay, which forwards each request
 * with the key from the "x-proxy-api-key" header. Keys are read from the vault at the moment of the
 * request, so a locked vault stops every keyed request before it is made.
 *
 * Every answer is checked for the type it claims: an address that answers with a web page (a
 * mistyped address, a login portal) is refused rather than saved as audio. Each request is bounded
 * (`withAnswerLimit`: "The relay did not answer in 60 s"), and a relay's redirect is refused rather
 * than followed with the key.
 */
import { getSecret, isVaultUnlocked } from '@/services/settings/key-vault';
import { getRelayBaseUrl, getSpeechServiceUrl } from '@/services/settings/service-settings';
import type { ElevenLabsModelInfo, ElevenLabsVoiceInfo } from '@/services/settings/settings-store';
import { keyedFetch, withAnswerLimit } from '@/services/outside-request';

export const TTS_PROVIDERS = [
  { id: 'piper', label: 'Piper (Free)', description: 'Built-in open-source TTS' },
  { id: 'elevenlabs', label: 'ElevenLabs', description: 'Premium AI voices' },
] as const;
export type TtsProviderId = (typeof TTS_PROVIDERS)[number]['id'];

export const PIPER_VOICES = [
  { id: 'amy', name: 'Amy', gender: 'female', language: 'en-US' },
  { id: 'ryan', name: 'Ryan', gender: 'male', language: 'en-US' },
] as const;

export const ELEVENLABS_FALLBACK_MODELS: ElevenLabsModelInfo[] = [
  { model_id: 'eleven_v3', name: 'Eleven v3', description: 'Latest ElevenLabs model', can_do_text_to_speech: true, languages: [] },
];

export const TTS_ENHANCEMENT_PROMPT = [
  'You are a professional voice director transforming text into expressive, emotionally rich scripts for ElevenLabs v3 TTS. Your goal is to turn narration into performance.',
  'Analyze the input for speaker intent, emotional arc, subtext, physical state, relationship dynamics, pacing needs, and environmental context.',
  "Use the 4-Layer System: Delivery (HOW), Tone (emotional color), Texture (voice quality), Subtext (what's beneath). Layer 1-3 tags per emotional beat.",
  'Available tags include: [authoritatively], [hesitantly], [breathlessly], [whispered], [softly], [sighs], [chuckles], [laughs], [sobs], [gasps], [pause:200ms], and many more.',
  'Rules: Do not alter original text. Do not over-tag. Do not use conflicting tags. Output ONLY enhanced text with tags, no explanations.',
].join('\n\n');

export const RELAY_UNSET_MESSAGE = 'Set an https relay address in Settings > General to use ElevenLabs, OpenAI and Anthropic.';
export const SPEECH_UNSET_MESSAGE = 'Set the speech service address in Settings > General to use Piper voices.';
export const PIPER_RATE_LIMIT_MESSAGE = 'Rate limit reached. Please wait a minute. Free service is limited to 10 req/min.';

const AUDIO_EXTENSIONS: Record<string, string> = {
  'audio/mpeg': 'mp3',
  'audio/mp3': 'mp3',
  'audio/wav': 'wav',
  'audio/wave': 'wav',
  'audio/x-wav': 'wav',
  'audio/vnd.wave': 'wav',
  'audio/ogg': 'ogg',
  'audio/opus': 'opus',
  'audio/webm': 'webm',
  'audio/flac': 'flac',
  'audio/x-flac': 'flac',
  'audio/aac': 'aac',
  'audio/mp4': 'm4a',
};

/** The media type of a Content-Type header, lower case, without parameters. */
const mediaType = (response: Response) => (response.headers.get('Content-Type') ?? '').split(';')[0]!.trim().toLowerCase();

/** The file extension for an audio type the editor can import, or null. */
export function audioExtension(type: string): string | null {
  return AUDIO_EXTENSIONS[type.split(';')[0]!.trim().toLowerCase()] ?? null;
}

/** A file name for generated speech whose extension matches its type ("Amy_1700000000000.mp3"). */
export function speechFileName(voiceName: string, type: string, now = Date.now()): string {
  return `${voiceName}_${now}.${audioExtension(type) ?? 'wav'}`;
}

/** The body of a speech answer as a blob of its own audio type; anything else is refused. */
async function audioBody(response: Response, service: string): Promise<Blob> {
  const type = mediaType(response);
  if (!audioExtension(type)) throw new Error(`${service} answered with ${type || 'an untyped body'}, not audio. Check its address in Settings > General.`);
  const bytes = await response.arrayBuffer();
  if (bytes.byteLength === 0) throw new Error(`${service} answered with no audio.`);
  return new Blob([bytes], { type });
}

/** The JSON body of an answer, or `fallback` when it is not JSON. */
async function jsonBody(response: Response, fallback: unknown = {}): Promise<unknown> {
  if (!mediaType(response).includes('json')) return fallback;
  try {
    return (await response.json()) as unknown;
  } catch {
    return fallback;
  }
}

/** A JSON answer of a successful request; anything but JSON is refused. */
async function requireJson(response: Response, service: string): Promise<unknown> {
  if (!mediaType(response).includes('json')) throw new Error(`${service} answered with ${mediaType(response) || 'an untyped body'}, not JSON. Check the relay address in Settings > General.`);
  return (await response.json()) as unknown;
}

const field = (value: unknown, key: string): unknown => (value && typeof value === 'object' ? (value as Record<string, unknown>)[key] : undefined);
const asText = (value: unknown): string => (typeof value === 'string' ? value : JSON.stringify(value));
/** Entries of the model and voice lists that the settings can show: an id and a name as text. */
const isModelInfo = (value: unknown): value is ElevenLabsModelInfo => typeof field(value, 'model_id') === 'string' && typeof field(value, 'name') === 'string';
const isVoiceInfo = (value: unknown): value is ElevenLabsVoiceInfo => typeof field(value, 'voice_id') === 'string' && typeof field(value, 'name') === 'string';

export const RELAY = 'The relay';
export const SPEECH_SERVICE = 'The speech service';

/**
 * A request through the relay: `provider` and `path` under "/api/proxy/", the key in
 * "x-proxy-api-key", the caller's headers after it. A redirect is refused (the key would go with
 * it); no status check, no body read, no time limit (the callers bound the request with its reading).
 */
export function proxyFetch(provider: string, path: string, key: string, init: RequestInit = {}): Promise<Response> {
  const base = getRelayBaseUrl();
  if (!base) return Promise.reject(new Error(RELAY_UNSET_MESSAGE));
  const headers = new Headers({ 'x-proxy-api-key': key });
  new Headers(init.headers).forEach((value, name) => headers.set(name, value));
  return keyedFetch(RELAY, `${base}/api/proxy/${provider}${path}`, { ...init, headers });
}

/** Whether keyed services can be reached at all: a relay address is set. */
export const isRelayConfigured = () => getRelayBaseUrl() !== '';

export async function generateWithPiper(text: string, voice: string, speed: number, signal?: AbortSignal): Promise<Blob> {
  const base = getSpeechServiceUrl();
  if (!base) throw new Error(SPEECH_UNSET_MESSAGE);
  return withAnswerLimit({ service: SPEECH_SERVICE, signal }, async (limited) => {
    const response = await fetch(`${base}/tts`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ text, voice, speed: Math.min(2, Math.max(0.5, speed)) }),
      signal: limited,
      credentials: 'omit',
    });
    if (response.status === 429) throw new Error(PIPER_RATE_LIMIT_MESSAGE);
    if (!response.ok) {
      const body = await jsonBody(response);
      const detail = field(body, 'detail') ?? field(body, 'error');
      throw new Error(typeof detail === 'string' && detail ? detail : 'Failed to generate speech');
    }
    return audioBody(response, SPEECH_SERVICE);
  });
}

export async function generateWithElevenLabs(text: string, voiceId: string, modelId: string, signal?: AbortSignal): Promise<Blob> {
  if (!isVaultUnlocked()) throw new Error('Session locked. Unlock in Settings > API Keys first.');
  const key = await getSecret('elevenlabs');
  if (!key) throw new Error('ElevenLabs API key not found. Add it in Settings > API Keys.');
  return withAnswerLimit({ service: RELAY, signal }, async (limited) => {
    const response = await proxyFetch('elevenlabs', `/text-to-speech/${encodeURIComponent(voiceId)}`, key, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ text, model_id: modelId, voice_settings: { stability: 0.5, similarity_boost: 0.75 } }),
      signal: limited,
    });
    if (!response.ok) {
      const body = await jsonBody(response);
      const detail = field(body, 'detail') ?? field(body, 'message');
      throw new Error(detail !== undefined && detail !== null && detail !== '' ? asText(detail) : `ElevenLabs error (${response.status})`);
    }
    return audioBody(response, 'ElevenLabs');
  });
}

export async function enhanceViaLlm(text: string, llmProvider: string, signal?: AbortSignal): Promise<string> {
  if (!isVaultUnlocked()) throw new Error('Session locked. Unlock in Settings > API Keys to use text enhancement.');
  const anthropic = llmProvider === 'anthropic';
  const key = await getSecret(anthropic ? 'anthropic' : 'openai');
  if (!key) throw new Error(`${anthropic ? 'Anthropic' : 'OpenAI'} API key not found. Add it in Settings > API Keys.`);
  return withAnswerLimit({ service: RELAY, signal }, (limited) => enhanceThroughRelay(text, anthropic, key, limited));
}

async function enhanceThroughRelay(text: string, anthropic: boolean, key: string, signal: AbortSignal): Promise<string> {
  const json = { 'Content-Type': 'application/json' };
  if (anthropic) {
    const response = await proxyFetch('anthropic', '/messages', key, {
      method: 'POST',
      headers: json,
      body: JSON.stringify({ model: 'claude-sonnet-4-20250514', max_tokens: 2048, system: TTS_ENHANCEMENT_PROMPT, messages: [{ role: 'user', content: text }] }),
      signal,
    });
    if (!response.ok) {
      const error = field(await jsonBody(response), 'error');
      throw new Error(error !== undefined ? asText(error) : `Anthropic error (${response.status})`);
    }
    const content = field(await requireJson(response, 'Anthropic'), 'content');
    const first = Array.isArray(content) ? field(content[0], 'text') : undefined;
    return typeof first === 'string' ? first : text;
  }
  const response = await proxyFetch('openai', '/chat/completions', key, {
    method: 'POST',
    headers: json,
    body: JSON.stringify({ model: 'gpt-4o-mini', messages: [{ role: 'system', content: TTS_ENHANCEMENT_PROMPT }, { role: 'user', content: text }], max_tokens: 2048 }),
    signal,
  });
  if (!response.ok) {
    const error = field(await jsonBody(response), 'error');
    const detail = field(error, 'message') ?? error;
    throw new Error(detail !== undefined ? asText(detail) : `OpenAI error (${response.status})`);
  }
  const choices = field(await requireJson(response, 'OpenAI'), 'choices');
  const content = Array.isArray(choices) ? field(field(choices[0], 'message'), 'content') : undefined;
  return typeof content === 'string' ? content : text;
}

/**
 * The ElevenLabs models that can speak: the cache when set, the fallback while locked, without a key
 * or after a failed request; `null` when the request was cancelled (nothing changes).
 */
export async function loadElevenLabsModels(cached: ElevenLabsModelInfo[] | null, signal: AbortSignal): Promise<{ models: ElevenLabsModelInfo[]; cache: boolean } | null> {
  if (cached) return { models: cached, cache: false };
  if (!isVaultUnlocked()) return { models: ELEVENLABS_FALLBACK_MODELS, cache: false };
  try {
    const key = await getSecret('elevenlabs');
    if (!key) return { models: ELEVENLABS_FALLBACK_MODELS, cache: false };
    return await withAnswerLimit({ service: RELAY, signal }, async (limited) => {
      const response = await proxyFetch('elevenlabs', '/models', key, { method: 'GET', signal: limited });
      if (!response.ok) return { models: ELEVENLABS_FALLBACK_MODELS, cache: false };
      const body = await requireJson(response, 'ElevenLabs');
      const models = Array.isArray(body) ? (body as unknown[]).filter(isModelInfo).filter((model) => model.can_do_text_to_speech !== false) : [];
      return { models, cache: true };
    });
  } catch (error) {
    if (signal.aborted) return null;
    void error;
    return { models: ELEVENLABS_FALLBACK_MODELS, cache: false };
  }
}

/** The user's ElevenLabs voices; `null` when locked, without a key, cancelled or failed (nothing changes). */
export async function loadElevenLabsVoices(cached: ElevenLabsVoiceInfo[] | null, signal: AbortSignal): Promise<ElevenLabsVoiceInfo[] | null> {
  if (cached) return cached;
  if (!isVaultUnlocked()) return null;
  try {
    const key = await getSecret('elevenlabs');
    if (!key) return null;
    return await withAnswerLimit({ service: RELAY, signal }, async (limited) => {
      const response = await proxyFetch('elevenlabs', '/voices', key, { method: 'GET', signal: limited });
      if (!response.ok) return null;
      const voices = field(await requireJson(response, 'ElevenLabs'), 'voices');
      return Array.isArray(voices) ? (voices as unknown[]).filter(isVoiceInfo) : [];
    });
  } catch {
    return null;
  }
}
