// @vitest-environment node
// The cloud clients against a real HTTP server on 127.0.0.1: paths as they reach the wire.
import { afterAll, afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import { startMockServer, type MockServer } from '../../../tests/mock-http-server';
import { CloudTemplateClient } from './cloud-template-client';
import { getShareInfo } from '@/services/share/share-client';
import { DEFAULT_SERVICE_SETTINGS, getCloudServiceUrl, getSpeechServiceUrl, setServiceSettings } from '@/services/settings/service-settings';
import type { ProjectTemplate } from '@/services/templates/project-templates';

class MemoryStorage {
  private items = new Map<string, string>();
  getItem(key: string) {
    return this.items.get(key) ?? null;
  }
  setItem(key: string, value: string) {
    this.items.set(key, value);
  }
  clear() {
    this.items.clear();
  }
}

describe('cloud clients on the wire', () => {
  let server: MockServer;
  let client: CloudTemplateClient;
  let log: ReturnType<typeof vi.spyOn>;
  beforeAll(async () => {
    vi.stubGlobal('localStorage', new MemoryStorage());
    server = await startMockServer();
    client = new CloudTemplateClient(() => server.base);
  });
  afterAll(async () => {
    await server.close();
    vi.unstubAllGlobals();
  });
  afterEach(() => {
    server.requests.length = 0;
    server.routes.clear();
    vi.restoreAllMocks();
  });

  it('starts with every address empty', () => {
    expect(Object.values(DEFAULT_SERVICE_SETTINGS).every((value) => value === '')).toBe(true);
    expect(getCloudServiceUrl()).toBe('');
    setServiceSettings({ cloudServiceUrl: 'http://127.0.0.1:1/svc/', speechServiceUrl: 'ftp://x' });
    expect(getCloudServiceUrl()).toBe('http://127.0.0.1:1/svc');
    expect(getSpeechServiceUrl()).toBe('');
  });

  it('encodes every id into one path segment', async () => {
    log = vi.spyOn(console, 'error').mockImplementation(() => {});
    const id = '../shares/x?y#z';
    await client.getTemplate(id);
    await client.getScriptableTemplate(id);
    await client.deleteTemplate(id);
    setServiceSettings({ cloudBaseUrl: server.base });
    await getShareInfo('a/b').catch(() => null);
    expect(server.requests.map((r) => `${r.method} ${r.path}`)).toEqual([
      'GET /templates/..%2Fshares%2Fx%3Fy%23z',
      'GET /templates/scriptable/..%2Fshares%2Fx%3Fy%23z',
      'DELETE /templates/..%2Fshares%2Fx%3Fy%23z',
    ]);
  });

  it('answers as the service does, never throwing', async () => {
    log = vi.spyOn(console, 'error').mockImplementation(() => {});
    server.routes.set('GET /templates', () => ({ body: { templates: [{ id: 'a' }] } }));
    server.routes.set('GET /templates/gone', () => ({ status: 404 }));
    server.routes.set('GET /templates/bad', () => ({ status: 500, body: 'oops' }));
    server.routes.set('POST /templates', (r) => (JSON.parse(r.body.toString()).id === 'big' ? { status: 400, body: { error: 'Too big' } } : { status: 500, body: '<html>' }));
    server.routes.set('DELETE /templates/t1', () => ({ body: { ok: true } }));
    server.routes.set('GET /health', () => ({ status: 204 }));
    expect(await client.listTemplates()).toEqual([{ id: 'a' }]);
    expect(await client.getTemplate('gone')).toBeNull();
    expect(log).not.toHaveBeenCalled();
    expect(await client.getTemplate('bad')).toBeNull();
    expect(log).toHaveBeenCalledWith('Failed to get template bad from cloud:', new Error('HTTP error! status: 500'));
    expect(await client.uploadTemplate({ id: 'big' } as ProjectTemplate)).toEqual({ success: false, error: 'Too big' });
    const unparsable = await client.uploadTemplate({ id: 'x' } as ProjectTemplate);
    expect(unparsable.success).toBe(false);
    expect(unparsable.error).toMatch(/JSON/);
    expect(server.requests.find((r) => r.method === 'POST')?.headers['content-type']).toBe('application/json');
    expect(await client.deleteTemplate('t1')).toEqual({ success: true });
    expect(await client.deleteTemplate('missing')).toEqual({ success: false, error: 'Delete failed' });
    expect(await client.checkHealth()).toBe(true);
    expect(await client.listScriptableTemplates()).toEqual([]);
    const down = new CloudTemplateClient(() => 'http://127.0.0.1:9');
    expect(await down.listTemplates()).toEqual([]);
    expect(await down.checkHealth()).toBe(false);
  });

  it('reads share records, expired shares and failures', async () => {
    setServiceSettings({ cloudBaseUrl: server.base });
    server.routes.set('GET /shares/ok', () => ({ body: { filename: 'a.mp4', size: 3, expiresAt: 7 } }));
    server.routes.set('GET /shares/old', () => ({ status: 410 }));
    server.routes.set('GET /shares/err', () => ({ status: 502 }));
    expect(await getShareInfo('ok')).toEqual({ filename: 'a.mp4', size: 3, expiresAt: 7 });
    expect(await getShareInfo('none')).toBeNull();
    await expect(getShareInfo('old')).rejects.toThrow('This share link has expired');
    await expect(getShareInfo('err')).rejects.toThrow('Failed to get share info: 502');
  });
});
