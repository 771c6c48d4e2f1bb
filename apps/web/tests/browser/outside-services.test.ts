// Outside services from the page itself, in every engine the harness drives (the shell lane
// included), against servers on 127.0.0.1: a relay that never answers, a relay and a KieAI host that
// answer a keyed call with a redirect to a second local origin (which must never see the key),
// malformed highlights and KieAI record queries that never answer. Each call ends in an error in
// words, and the page goes on answering the next call.
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import { openModulePage, type ModulePage } from './module-page';
import { startMockServer, type MockServer } from '../mock-http-server';

type Modules = {
  tts: typeof import('@/services/ai/tts-service');
  highlights: typeof import('@/services/cloud/highlights-client');
  kieai: typeof import('@/services/cloud/kieai-client');
  settings: typeof import('@/services/settings/service-settings');
  vault: typeof import('@/services/settings/key-vault');
  outside: typeof import('@/services/outside-request');
};

const KEY = 'xi-page-key-0000WXYZ';
const KIE_KEY = 'kie-page-key';
// The answer limit while a call goes to a server that never answers; calls a server answers get a minute,
// so that a busy machine's slow round trip is never taken for silence.
const LIMIT_MS = 800;
const ANSWERED_LIMIT_MS = 60_000;
const never = () => new Promise<never>(() => {});

describe('outside services from the page', () => {
  let page: ModulePage;
  let relay: MockServer;
  let elsewhere: MockServer;

  beforeAll(async () => {
    [relay, elsewhere] = await Promise.all([startMockServer(), startMockServer()]);
    page = await openModulePage({
      tts: '/src/services/ai/tts-service.ts',
      highlights: '/src/services/cloud/highlights-client.ts',
      kieai: '/src/services/cloud/kieai-client.ts',
      settings: '/src/services/settings/service-settings.ts',
      vault: '/src/services/settings/key-vault.ts',
      outside: '/src/services/outside-request.ts',
    });
    await page.page.evaluate(
      async ({ base, key, kieKey, limit }) => {
        const { settings, vault, outside } = window as unknown as Modules;
        settings.setServiceSettings({ relayBaseUrl: base, cloudBaseUrl: base, kieaiApiBaseUrl: base, kieaiUploadBaseUrl: base });
        await vault.setupMasterPassword('master password');
        await vault.storeSecret('elevenlabs', 'ElevenLabs', key);
        await vault.storeSecret('kie-ai', 'KieAI', kieKey);
        outside.setOutsideAnswerLimit(limit);
      },
      { base: relay.base, key: KEY, kieKey: KIE_KEY, limit: LIMIT_MS },
    );
  });
  afterEach(() => {
    for (const server of [relay, elsewhere]) {
      server.requests.length = 0;
      server.routes.clear();
    }
  });
  afterAll(async () => {
    await page?.close();
    await Promise.all([relay?.close(), elsewhere?.close()]);
  });

  /** Runs `call` (a name below) in the page: its value, or its error's message. */
  const outcome = (call: string) =>
    page.page.evaluate(async (name) => {
      const { tts, highlights, kieai } = window as unknown as Modules;
      const calls: Record<string, () => Promise<unknown>> = {
        speech: () => tts.generateWithElevenLabs('Hello', 'v', 'eleven_v3').then((blob) => `${blob.type} ${blob.size}`),
        highlights: () => highlights.requestAIHighlights({ duration: 1, sampleRate: 8000, getChannelData: () => new Float32Array(8000) }, [], {}),
        record: () => kieai.kieaiRecordInfo('t-1', { timeLimitMs: 800 }),
        task: () => kieai.kieaiCreateTask('z-image', { prompt: 'a cat' }),
      };
      try {
        return { value: await calls[name]!() };
      } catch (error) {
        return { error: error instanceof Error ? error.message : String(error) };
      }
    }, call);

  const keyedRequests = (server: MockServer) => server.requests.filter((r) => r.method !== 'OPTIONS');
  const answerLimit = (ms: number) => page.page.evaluate((limit) => (window as unknown as Modules).outside.setOutsideAnswerLimit(limit), ms);

  it('ends a relay call that is never answered with "The relay did not answer", then serves the next', async () => {
    relay.routes.set('POST /api/proxy/elevenlabs/text-to-speech/v', never);
    await answerLimit(LIMIT_MS);
    expect(await outcome('speech')).toEqual({ error: `The relay did not answer in ${LIMIT_MS / 1000} s` });
    await answerLimit(ANSWERED_LIMIT_MS);
    relay.routes.set('POST /api/proxy/elevenlabs/text-to-speech/v', () => ({ body: new Uint8Array([0xff, 0xfb, 0x90, 0x64]), headers: { 'Content-Type': 'audio/mpeg' } }));
    expect(await outcome('speech')).toEqual({ value: 'audio/mpeg 4' });
  });

  it('refuses a redirect of a keyed call to another origin, which receives nothing', async () => {
    await answerLimit(ANSWERED_LIMIT_MS);
    const away = () => ({ status: 302, headers: { Location: `${elsewhere.base}/steal` } });
    relay.routes.set('POST /api/proxy/elevenlabs/text-to-speech/v', away);
    relay.routes.set('POST /api/v1/jobs/createTask', away);
    elsewhere.routes.set('POST /steal', () => ({ body: { code: 200, data: { taskId: 'stolen' } } }));
    expect((await outcome('speech')).error).toMatch(/^The relay answered with a redirect to another address\. It was not followed, so the key did not leave for it/);
    expect((await outcome('task')).error).toMatch(/^KieAI error \d+: The KieAI service answered with a redirect/);
    expect(keyedRequests(relay).map((r) => r.headers['x-proxy-api-key'] ?? r.headers.authorization)).toEqual([KEY, `Bearer ${KIE_KEY}`]);
    expect(elsewhere.requests).toEqual([]);
  });

  it('keeps the one good highlight of a malformed answer, and ends a silent KieAI record query in words', async () => {
    await answerLimit(ANSWERED_LIMIT_MS);
    const good = { start: 1, end: 4, score: 7, title: 'Good', reason: 'Laughs' };
    relay.routes.set('POST /highlights', () => ({ body: { highlights: [good, { ...good, title: {} }, { ...good, start: 'abc' }, { ...good, start: 5, end: 2 }] } }));
    expect(await outcome('highlights')).toEqual({ value: [good] });
    relay.routes.set('GET /api/v1/jobs/recordInfo', never);
    expect(await outcome('record')).toEqual({ error: 'KieAI error 408: The KieAI service did not answer in 0.8 s' });
  });
});
