// @vitest-environment node
// The KieAI client against hosts on 127.0.0.1, and the poller's schedule under fake timers.
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { createServer } from 'node:http';
import type { AddressInfo } from 'node:net';
import { useMockServer } from '../../../tests/mock-http-server';
import { setupMasterPassword, storeSecret } from '@/services/settings/key-vault';
import { setServiceSettings } from '@/services/settings/service-settings';
import { KIEAI_DOWNLOAD_TIME_LIMIT_MS, KIEAI_RECORD_TIME_LIMIT_MS, KieAIError, downloadKieAIResult, extractKieAIResultUrl, isAllowedResultUrl, kieaiCreateTask, kieaiRecordInfo } from './kieai-client';
import { DEFAULT_POLLER_DEPS, KIEAI_IMAGE_INTERVAL_MS, KieAIPoller, firstPollDelay, useKieAITaskStore, type KieAIPollerDeps } from './kieai-task-poller';

// The task store persists from its creation: local storage exists before any import.
vi.hoisted(() => {
  const items = new Map<string, string>();
  const storage = { getItem: (key: string) => items.get(key) ?? null, setItem: (key: string, value: string) => void items.set(key, value), removeItem: (key: string) => void items.delete(key) };
  Object.defineProperty(globalThis, 'localStorage', { value: storage, configurable: true });
});

const PNG = new Uint8Array([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0, 0, 0, 0]);

describe('KieAI client on the wire', () => {
  const mock = useMockServer();
  beforeAll(async () => {
    setServiceSettings({ kieaiApiBaseUrl: mock.server.base, kieaiUploadBaseUrl: mock.server.base, kieaiResultHosts: '127.0.0.1' });
    await setupMasterPassword('master password');
    await storeSecret('kie-ai', 'KieAI', 'kie-key');
  });

  it('creates a task and reads its record with the key as a bearer token, and fails on the envelope', async () => {
    mock.server.routes.set('POST /api/v1/jobs/createTask', () => ({ body: { code: 200, msg: 'ok', data: { taskId: 't-1' } } }));
    mock.server.routes.set('GET /api/v1/jobs/recordInfo', () => ({ body: { code: 200, msg: 'ok', data: { state: 'running' } } }));
    expect(await kieaiCreateTask('z-image', { prompt: 'a cat', aspect_ratio: '1:1' })).toBe('t-1');
    expect(await kieaiRecordInfo('t-1')).toEqual({ state: 'running' });
    const [create, record] = mock.server.requests;
    expect(create!.headers.authorization).toBe('Bearer kie-key');
    expect(JSON.parse(create!.body.toString())).toEqual({ model: 'z-image', input: { prompt: 'a cat', aspect_ratio: '1:1' } });
    expect(record!.path).toBe('/api/v1/jobs/recordInfo?taskId=t-1');
    mock.server.routes.set('GET /api/v1/jobs/recordInfo', () => ({ body: { code: 402, msg: 'Insufficient credits' } }));
    await expect(kieaiRecordInfo('t-1')).rejects.toThrow('KieAI error 402: Insufficient credits');
    mock.server.routes.set('GET /api/v1/jobs/recordInfo', () => ({ status: 200, body: '<html></html>', headers: { 'Content-Type': 'text/html' } }));
    await expect(kieaiRecordInfo('t-1')).rejects.toBeInstanceOf(KieAIError);
  });

  it('downloads results only from allowed https hosts (127.0.0.1 for tests) and only when they are images', async () => {
    expect(isAllowedResultUrl('https://cdn.example.com/a.png', ['cdn.example.com'])).toBe(true);
    expect(isAllowedResultUrl('http://cdn.example.com/a.png', ['cdn.example.com'])).toBe(false);
    expect(isAllowedResultUrl('https://evil.example.com/a.png', ['cdn.example.com'])).toBe(false);
    expect(isAllowedResultUrl('not a url', ['cdn.example.com'])).toBe(false);
    await expect(downloadKieAIResult('https://evil.example.com/secret-token/a.png')).rejects.toThrow('Result URL host not allowed: evil.example.com');
    expect(mock.server.requests).toEqual([]);
    mock.server.routes.set('GET /page.png', () => ({ body: '<html></html>', headers: { 'Content-Type': 'text/html' } }));
    await expect(downloadKieAIResult(`${mock.server.base}/page.png`)).rejects.toThrow(/not an image/);
    mock.server.routes.set('GET /a.png', () => ({ body: PNG, headers: { 'Content-Type': 'image/png' } }));
    const blob = await downloadKieAIResult(`${mock.server.base}/a.png`);
    expect(blob.type).toBe('image/png');
    expect(mock.server.requests.at(-1)!.headers.authorization).toBeUndefined();
  });

  // A request the server accepts and never answers: the poll fails at its time limit, counts one
  // retry and runs again one interval later; the tenth such poll fails the task with its error.
  const SILENT = [
    { name: 'record query', limit: KIEAI_RECORD_TIME_LIMIT_MS, requestsPerPoll: 1, error: 'KieAI error 408: The KieAI service did not answer in 30 s' },
    { name: 'download', limit: KIEAI_DOWNLOAD_TIME_LIMIT_MS, requestsPerPoll: 2, error: 'KieAI error 408: The download from 127.0.0.1:PORT did not answer in 60 s' },
  ] as const;
  it.each(SILENT)('a $name that never answers counts a retry per poll and fails the task after ten', async ({ name, limit, requestsPerPoll, error }) => {
    // A server of its own, whose connections are cut at the end: the client's keep-alive timers are
    // fake in this case and would never close the ones left waiting.
    const requests: string[] = [];
    const silent = createServer((request, response) => {
      requests.push(request.url ?? '');
      if (name === 'download' && request.url?.startsWith('/api/v1/jobs/recordInfo')) {
        const data = { state: 'success', resultJson: { resultUrls: [`${base}/slow.png`] } };
        response.writeHead(200, { 'Content-Type': 'application/json' }).end(JSON.stringify({ code: 200, msg: 'ok', data }));
      }
    });
    await new Promise<void>((resolve) => silent.listen(0, '127.0.0.1', resolve));
    const { port } = silent.address() as AddressInfo;
    const base = `http://127.0.0.1:${port}`;
    setServiceSettings({ kieaiApiBaseUrl: base });
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'Date'] });
    const itemStates: unknown[][] = [];
    const poller = new KieAIPoller({ ...DEFAULT_POLLER_DEPS, replacePlaceholder: vi.fn(async () => undefined), setItemState: (...args) => void itemStates.push(args) });
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    // Real requests take real time: wait on what the server and the store have seen.
    const until = async (done: () => boolean) => {
      while (!done()) await new Promise((resolve) => setImmediate(resolve));
    };
    const task = () => useKieAITaskStore.getState().tasks.find((t) => t.taskId === 'silent')!;
    try {
      useKieAITaskStore.setState({ tasks: [] });
      useKieAITaskStore.getState().addTask({ taskId: 'silent', projectId: 'p', mediaId: 'm-silent', type: 'image', suggestedName: 'silent.png', createdAt: Date.now() });
      poller.sync('p');
      await vi.advanceTimersByTimeAsync(5000);
      for (let poll = 1; poll <= 10; poll++) {
        await until(() => requests.length === poll * requestsPerPoll);
        expect(task().retries).toBe(poll - 1);
        await vi.advanceTimersByTimeAsync(limit);
        await until(() => task().retries === poll);
        if (poll === 10) break;
        expect(task().failed).toBe(false);
        await vi.advanceTimersByTimeAsync(KIEAI_IMAGE_INTERVAL_MS - 1);
        expect(requests).toHaveLength(poll * requestsPerPoll);
        await vi.advanceTimersByTimeAsync(1);
      }
      expect(task()).toMatchObject({ retries: 10, failed: true });
      expect(itemStates).toEqual([['m-silent', false, error.replace('PORT', String(port))]]);
    } finally {
      poller.dispose();
      vi.useRealTimers();
      setServiceSettings({ kieaiApiBaseUrl: mock.server.base });
      silent.closeAllConnections();
      await new Promise((resolve) => silent.close(resolve));
    }
  });

  it('finds the result address in every shape the service answers', () => {
    expect(extractKieAIResultUrl({ resultJson: '{"resultUrls":["a"]}' })).toBe('a');
    expect(extractKieAIResultUrl({ resultJson: { data: { image_url: 'b' } } })).toBe('b');
    expect(extractKieAIResultUrl({ resultJson: { result: { urls: ['c'] } } })).toBe('c');
    expect(() => extractKieAIResultUrl({ resultJson: {} })).toThrow('No result URL in completed task — check console for raw record');
    expect(() => extractKieAIResultUrl({ resultJson: '{' })).toThrow('Failed to parse resultJson from API');
  });
});

describe('KieAI poller schedule', () => {
  const T0 = Date.UTC(2026, 0, 1);
  let deps: KieAIPollerDeps & { polls: { taskId: string; at: number }[] };
  let poller: KieAIPoller;
  beforeEach(() => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'Date'] });
    vi.setSystemTime(T0);
    useKieAITaskStore.setState({ tasks: [] });
    const polls: { taskId: string; at: number }[] = [];
    deps = {
      polls,
      now: () => Date.now(),
      recordInfo: vi.fn(async (taskId: string) => {
        polls.push({ taskId, at: Date.now() - T0 });
        return { state: 'running' };
      }),
      download: vi.fn(async () => new Blob([PNG], { type: 'image/png' })),
      replacePlaceholder: vi.fn(async () => undefined),
      setItemState: vi.fn(),
    };
    poller = new KieAIPoller(deps);
  });
  afterEach(() => {
    poller.dispose();
    vi.useRealTimers();
  });

  const add = (taskId: string, type: 'image' | 'video', age: number, projectId = 'p') =>
    useKieAITaskStore.getState().addTask({ taskId, projectId, mediaId: `m-${taskId}`, type, suggestedName: `${taskId}_kieai.png`, createdAt: T0 - age });

  it('polls on whole multiples of the interval after submission', async () => {
    expect([firstPollDelay({ type: 'image', createdAt: 0 }, 2000), firstPollDelay({ type: 'image', createdAt: 0 }, 70_000), firstPollDelay({ type: 'video', createdAt: 0 }, 10_000)]).toEqual([3000, 20_000, 110_000]);
    add('img', 'image', 70_000);
    add('vid', 'video', 10_000);
    add('other', 'image', 0, 'another project');
    poller.sync('p');
    await vi.advanceTimersByTimeAsync(19_999);
    expect(deps.polls).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(deps.polls).toEqual([{ taskId: 'img', at: 20_000 }]);
    await vi.advanceTimersByTimeAsync(90_000);
    expect(deps.polls.map((p) => `${p.taskId}@${p.at}`)).toEqual(['img@20000', 'img@50000', 'img@80000', 'vid@110000', 'img@110000']);
  });

  it('places a finished result, fails old, refused and exhausted tasks, and a missing key at once', async () => {
    add('old', 'image', 3 * 24 * 3600 * 1000 + 1);
    add('done', 'image', 30_000);
    add('auth', 'image', 30_000);
    add('flaky', 'image', 30_000);
    deps.recordInfo = vi.fn(async (taskId: string) => {
      if (taskId === 'done') return { state: 'success', resultJson: { resultUrls: ['https://cdn/x.png'] } };
      if (taskId === 'auth') throw new KieAIError(401, 'KieAI API key not configured. Add it in Settings → API Keys.');
      throw new TypeError('network down');
    });
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    poller.sync('p');
    expect(deps.setItemState).toHaveBeenCalledWith('m-old', false, 'Generation expired');
    await vi.advanceTimersByTimeAsync(30_000);
    expect(deps.replacePlaceholder).toHaveBeenCalledWith('m-done', expect.any(Blob), 'done_kieai.png', 'p');
    const tasks = () => Object.fromEntries(useKieAITaskStore.getState().tasks.map((t) => [t.taskId, { retries: t.retries, failed: t.failed }]));
    expect(tasks()).toEqual({ old: { retries: 0, failed: true }, auth: { retries: 0, failed: true }, flaky: { retries: 1, failed: false } });
    await vi.advanceTimersByTimeAsync(9 * 30_000);
    expect(tasks().flaky).toEqual({ retries: 10, failed: true });
    expect(deps.recordInfo).toHaveBeenCalledTimes(1 + 1 + 10);
  });

  it('takes a pending task up again after a reload from what was persisted', async () => {
    add('img', 'image', 0);
    const persisted = localStorage.getItem('kieai-pending-tasks');
    useKieAITaskStore.setState({ tasks: [] });
    localStorage.setItem('kieai-pending-tasks', persisted!);
    await useKieAITaskStore.persist.rehydrate();
    expect(useKieAITaskStore.getState().tasks.map((t) => t.taskId)).toEqual(['img']);
    poller.sync('p');
    await vi.advanceTimersByTimeAsync(5000);
    expect(deps.polls).toEqual([{ taskId: 'img', at: 5000 }]);
  });
});
