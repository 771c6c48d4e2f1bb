// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { formatShareSize, formatShareTimeRemaining, getShareDownloadUrl, getShareInfo, isShareExpired, isValidShareId } from './share-client';
import { setServiceSettings } from '@/services/settings/service-settings';

const BASE = 'http://127.0.0.1:9/api';

describe('share client', () => {
  const fetchMock = vi.fn<typeof fetch>();
  beforeEach(() => {
    localStorage.clear();
    setServiceSettings({ cloudBaseUrl: BASE + '/' });
    fetchMock.mockReset();
    vi.stubGlobal('fetch', fetchMock);
  });
  afterEach(() => vi.unstubAllGlobals());

  it('accepts only share tokens and never lets an id change the request path', async () => {
    for (const id of ['abc', 'A-b_9', 'x'.repeat(128)]) expect(isValidShareId(id)).toBe(true);
    for (const bad of ['', '../templates', 'a/b', 'a?b=1', 'a#b', '%2e%2e', 'a b', 'x'.repeat(129)]) {
      expect(isValidShareId(bad)).toBe(false);
      expect(await getShareInfo(bad)).toBeNull();
      expect(getShareDownloadUrl(bad)).toBe('');
    }
    expect(fetchMock).not.toHaveBeenCalled();
    expect(getShareDownloadUrl('abc')).toBe(`${BASE}/shares/abc/download`);
  });

  it('reads the record, 404 as none, 410 as expired, other statuses as failures', async () => {
    fetchMock.mockResolvedValueOnce(new Response(JSON.stringify({ filename: 'clip.mp4', size: 5, expiresAt: 9 }), { status: 200 }));
    expect(await getShareInfo('abc')).toEqual({ filename: 'clip.mp4', size: 5, expiresAt: 9 });
    expect(fetchMock.mock.calls[0]?.[0]).toBe(`${BASE}/shares/abc`);

    fetchMock.mockResolvedValueOnce(new Response('', { status: 404 }));
    expect(await getShareInfo('abc')).toBeNull();
    fetchMock.mockResolvedValueOnce(new Response('', { status: 410 }));
    await expect(getShareInfo('abc')).rejects.toThrow('This share link has expired');
    fetchMock.mockResolvedValueOnce(new Response('', { status: 503 }));
    await expect(getShareInfo('abc')).rejects.toThrow('Failed to get share info: 503');
    fetchMock.mockRejectedValueOnce('offline');
    await expect(getShareInfo('abc')).rejects.toThrow('Failed to get share info');
  });

  it('fails without a cloud address instead of calling anything', async () => {
    setServiceSettings({ cloudBaseUrl: '' });
    await expect(getShareInfo('abc')).rejects.toThrow();
    expect(getShareDownloadUrl('abc')).toBe('');
    expect(fetchMock).not.toHaveBeenCalled();
  });

  it('formats size and remaining time', () => {
    const now = 1_000_000;
    expect(formatShareSize(5_242_880)).toBe('5.0 MB');
    expect(formatShareTimeRemaining(now + 90 * 60_000, now)).toBe('1h 30m remaining');
    expect(formatShareTimeRemaining(now + 59 * 60_000 + 59_000, now)).toBe('59m remaining');
    expect(formatShareTimeRemaining(now, now)).toBe('Expired');
    expect(isShareExpired(now - 1000, now)).toBe(true);
    expect(isShareExpired(now + 1000, now)).toBe(false);
  });
});
