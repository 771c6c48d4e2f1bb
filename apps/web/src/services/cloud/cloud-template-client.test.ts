import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { CloudTemplateClient } from './cloud-template-client';
import type { ProjectTemplate } from '@/services/templates/project-templates';

describe('cloud template client', () => {
  const fetchMock = vi.fn<typeof fetch>();
  let base = 'http://127.0.0.1:9';
  const client = new CloudTemplateClient(() => base);
  beforeEach(() => {
    base = 'http://127.0.0.1:9';
    fetchMock.mockReset();
    vi.stubGlobal('fetch', fetchMock);
    vi.spyOn(console, 'error').mockImplementation(() => {});
  });
  afterEach(() => {
    vi.unstubAllGlobals();
    vi.restoreAllMocks();
  });

  it('answers empty lists and none without an address, making no request', async () => {
    base = '';
    expect(await client.listTemplates()).toEqual([]);
    expect(await client.listScriptableTemplates()).toEqual([]);
    expect(await client.getTemplate('x')).toBeNull();
    expect((await client.uploadTemplate({ id: 't' } as ProjectTemplate)).success).toBe(false);
    expect(fetchMock).not.toHaveBeenCalled();
  });

  it('never throws: network errors and bad statuses give empty results', async () => {
    fetchMock.mockRejectedValue(new TypeError('Failed to fetch'));
    expect(await client.listTemplates()).toEqual([]);
    expect(await client.listScriptableTemplates()).toEqual([]);
    expect(await client.getTemplate('a')).toBeNull();
    expect(await client.uploadTemplate({ id: 't' } as ProjectTemplate)).toEqual({ success: false, error: 'Failed to fetch' });
    fetchMock.mockResolvedValue(new Response('{}', { status: 500 }));
    expect(await client.listTemplates()).toEqual([]);
    expect(await client.getTemplate('a')).toBeNull();
  });

  it('reads lists, encodes template ids and reports upload errors', async () => {
    fetchMock.mockResolvedValueOnce(new Response(JSON.stringify({ templates: [{ id: 'a' }] })));
    expect(await client.listTemplates()).toEqual([{ id: 'a' }]);
    fetchMock.mockResolvedValueOnce(new Response(JSON.stringify({})));
    expect(await client.listScriptableTemplates()).toEqual([]);
    fetchMock.mockResolvedValueOnce(new Response('', { status: 404 }));
    expect(await client.getTemplate('../shares/x')).toBeNull();
    expect(fetchMock.mock.calls[2]?.[0]).toBe('http://127.0.0.1:9/templates/..%2Fshares%2Fx');
    fetchMock.mockResolvedValueOnce(new Response(JSON.stringify({ error: 'Too big' }), { status: 413 }));
    expect(await client.uploadTemplate({ id: 't' } as ProjectTemplate)).toEqual({ success: false, error: 'Too big' });
    fetchMock.mockResolvedValueOnce(new Response('', { status: 201 }));
    expect(await client.uploadTemplate({ id: 't' } as ProjectTemplate)).toEqual({ success: true });
    const init = fetchMock.mock.calls[4]?.[1];
    expect(init?.method).toBe('POST');
    expect(init?.body).toBe(JSON.stringify({ id: 't' }));
  });
});
