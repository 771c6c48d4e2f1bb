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
}

export const DEFAULT_SERVICE_SETTINGS: ServiceSettings = { cloudBaseUrl: '', cloudServiceUrl: '', speechServiceUrl: '' };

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
    return {
      cloudBaseUrl: text(parsed?.cloudBaseUrl),
      cloudServiceUrl: text(parsed?.cloudServiceUrl),
      speechServiceUrl: text(parsed?.speechServiceUrl),
    };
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
