// Client of the cloud service's share links.
import { getCloudBaseUrl } from '@/services/settings/service-settings';
import { NoAnswerError, withAnswerLimit } from '@/services/outside-request';

export interface ShareInfo {
  filename: string;
  size: number;
  expiresAt: number;
}

/** Share ids are opaque tokens of letters, digits, "-" and "_". */
const SHARE_ID_PATTERN = /^[A-Za-z0-9_-]{1,128}$/;

export function isValidShareId(id: unknown): id is string {
  return typeof id === 'string' && SHARE_ID_PATTERN.test(id);
}

function sharePath(id: string): string {
  if (!isValidShareId(id)) throw new Error('Invalid share link');
  return `/shares/${encodeURIComponent(id)}`;
}

function requireBase(): string {
  const base = getCloudBaseUrl();
  if (!base) throw new Error('No cloud service is configured');
  return base;
}

/** The shared file's address, or '' for an id that is not a share id or when no cloud is set. */
export function getShareDownloadUrl(id: string): string {
  const base = getCloudBaseUrl();
  if (!base || !isValidShareId(id)) return '';
  return `${base}${sharePath(id)}/download`;
}

/**
 * What the service says about a share: the record, null when it does not exist (404, or an id
 * that cannot be a share id). Fails with "This share link has expired" on 410, and with "Failed to
 * get share info" when the service does not answer within its limit or answers something else.
 */
export async function getShareInfo(id: string, signal?: AbortSignal): Promise<ShareInfo | null> {
  if (!isValidShareId(id)) return null;
  try {
    const base = requireBase();
    return await withAnswerLimit({ service: 'The cloud service', signal }, async (limited) => {
      const response = await fetch(`${base}${sharePath(id)}`, { signal: limited });
      if (response.status === 404) return null;
      if (response.status === 410) throw new Error('This share link has expired');
      if (!response.ok) throw new Error(`Failed to get share info: ${response.status}`);
      let data: unknown;
      try {
        data = (await response.json()) as unknown;
      } catch {
        throw new Error('Failed to get share info');
      }
      if (typeof data !== 'object' || data === null) throw new Error('Failed to get share info');
      const info = data as Partial<Record<keyof ShareInfo, unknown>>;
      return {
        filename: typeof info.filename === 'string' ? info.filename : '',
        size: typeof info.size === 'number' && Number.isFinite(info.size) ? info.size : 0,
        expiresAt: typeof info.expiresAt === 'number' && Number.isFinite(info.expiresAt) ? info.expiresAt : 0,
      };
    });
  } catch (error) {
    if (error instanceof NoAnswerError) throw new Error(`Failed to get share info: ${error.message}`);
    if (error instanceof Error) throw error;
    throw new Error('Failed to get share info');
  }
}

export function isShareExpired(expiresAt: number, now = Date.now()): boolean {
  return now > expiresAt;
}

export function formatShareTimeRemaining(expiresAt: number, now = Date.now()): string {
  const remaining = expiresAt - now;
  if (remaining <= 0) return 'Expired';
  const totalMinutes = Math.floor(remaining / 60_000);
  const hours = Math.floor(totalMinutes / 60);
  const minutes = totalMinutes % 60;
  return hours > 0 ? `${hours}h ${minutes}m remaining` : `${minutes}m remaining`;
}

/** Bytes as megabytes with one decimal: 5242880 → "5.0 MB". */
export function formatShareSize(bytes: number): string {
  return `${(bytes / 1_048_576).toFixed(1)} MB`;
}
