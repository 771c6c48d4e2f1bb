// Addresses of the user's outside services. Empty by default: no request leaves the machine
// until the user sets an address.

export const SERVICE_SETTINGS_KEY = 'vexmoor-service-settings';

export interface ServiceSettings {
  /** Base address of the cloud worker (templates, share links, highlights), e.g. "https://cloud.example.com/api". */
  cloudBaseUrl: string;
  /** Base address of the cloud service that transcribes speech ("/transcribe"). */
  cloudServiceUrl: string;
  /** Base address of the speech service that reads text aloud ("/tts"). */
  speechServiceUrl: string;
  /**
   * Base address of the relay that forwards keyed requests (ElevenLabs, OpenAI, Anthropic) with the
   * user's key; it must be https (see `secureBaseUrl`), since every request carries a key.
   */
  relayBaseUrl: string;
  /** KieAI's jobs host (createTask, recordInfo); https, as every request carries the key. */
  kieaiApiBaseUrl: string;
  /** KieAI's upload host (file-stream-upload); https. */
  kieaiUploadBaseUrl: string;
  /** Host names, separated by commas or spaces, from which KieAI results may be downloaded (over https). */
  kieaiResultHosts: string;
}

export const SERVICE_SETTING_FIELDS = ['cloudBaseUrl', 'cloudServiceUrl', 'speechServiceUrl', 'relayBaseUrl', 'kieaiApiBaseUrl', 'kieaiUploadBaseUrl', 'kieaiResultHosts'] as const satisfies readonly (keyof ServiceSettings)[];

export const DEFAULT_SERVICE_SETTINGS: ServiceSettings = {
  cloudBaseUrl: '',
  cloudServiceUrl: '',
  speechServiceUrl: '',
  relayBaseUrl: '',
  kieaiApiBaseUrl: '',
  kieaiUploadBaseUrl: '',
  kieaiResultHosts: '',
};

const text = (value: unknown): string => (typeof value === 'string' ? value : '');

function storage(): Storage | null {
  try {
    return typeof localStorage === 'undefined' ? null : localStorage;
  } catch {
    return null;
  }
}

export function getServiceSettings(): ServiceSettings {
  const raw = storage()?.getItem(SERVICE_SETTINGS_KEY);
  if (!raw) return { ...DEFAULT_SERVICE_SETTINGS };
  try {
    const parsed = JSON.parse(raw) as Partial<ServiceSettings> | null;
    return Object.fromEntries(SERVICE_SETTING_FIELDS.map((field) => [field, text(parsed?.[field])])) as unknown as ServiceSettings;
  } catch {
    return { ...DEFAULT_SERVICE_SETTINGS };
  }
}

export function setServiceSettings(changes: Partial<ServiceSettings>): ServiceSettings {
  const next = { ...getServiceSettings(), ...changes };
  storage()?.setItem(SERVICE_SETTINGS_KEY, JSON.stringify(next));
  return next;
}

/**
 * A service's base address as the user set it, trimmed and without a trailing slash; '' when it
 * is empty or not an http(s) address.
 */
export function httpBaseUrl(setting: string): string {
  const value = setting.trim();
  if (!value) return '';
  try {
    const url = new URL(value);
    if (url.protocol !== 'http:' && url.protocol !== 'https:') return '';
  } catch {
    return '';
  }
  return value.replace(/\/+$/, '');
}

/**
 * A base address that may carry the user's keys: absolute https, or http on 127.0.0.1 (a service on
 * this machine); trimmed and without a trailing slash; '' for anything else, including empty.
 */
export function secureBaseUrl(setting: string): string {
  const base = httpBaseUrl(setting);
  if (!base) return '';
  const url = new URL(base);
  return url.protocol === 'https:' || url.hostname === '127.0.0.1' ? base : '';
}

/** The relay's base address (see `secureBaseUrl`); '' while unset, which disables keyed features. */
export function getRelayBaseUrl(): string {
  return secureBaseUrl(getServiceSettings().relayBaseUrl);
}

/** KieAI's jobs and upload hosts (see `secureBaseUrl`) and the result hosts, lower case. */
export function getKieAISettings(): { apiBaseUrl: string; uploadBaseUrl: string; resultHosts: string[] } {
  const settings = getServiceSettings();
  return {
    apiBaseUrl: secureBaseUrl(settings.kieaiApiBaseUrl),
    uploadBaseUrl: secureBaseUrl(settings.kieaiUploadBaseUrl),
    resultHosts: settings.kieaiResultHosts
      .split(/[\s,]+/)
      .map((host) => host.trim().toLowerCase())
      .filter(Boolean),
  };
}

/** The cloud worker's base address (see `httpBaseUrl`): templates, share links and highlights. */
export function getCloudBaseUrl(): string {
  return httpBaseUrl(getServiceSettings().cloudBaseUrl);
}

/** The transcribing cloud service's base address (see `httpBaseUrl`). */
export function getCloudServiceUrl(): string {
  return httpBaseUrl(getServiceSettings().cloudServiceUrl);
}

/** The speech service's base address (see `httpBaseUrl`). */
export function getSpeechServiceUrl(): string {
  return httpBaseUrl(getServiceSettings().speechServiceUrl);
}

/** `path` under a base address, or '' when the base is unset. */
export function serviceAddress(base: string, path: string): string {
  return base ? `${base}${path}` : '';
}
