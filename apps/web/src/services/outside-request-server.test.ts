// @vitest-environment node
// Outside services that stall, redirect a keyed request or answer nonsense, against servers on
// 127.0.0.1: every call ends in an error in words (or the caller's empty answer), the caller's
// cancel ends it at once, and no key reaches an origin other than the one set.
import { afterAll, afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import { MemoryStorage, startMockServer, type MockServer } from '../../tests/mock-http-server';
import { setupMasterPassword, storeSecret } from '@/services/settings/key-vault';
import { setServiceSettings } from '@/services/settings/service-settings';
import { setOutsideAnswerLimit, withAnswerLimit } from './outside-request';
import { enhanceViaLlm, generateWithElevenLabs, generateWithPiper, loadElevenLabsVoices } from './ai/tts-service';
import { CloudTemplateClient } from './cloud/cloud-template-client';
import { requestAIHighlights, validHighlights } from './cloud/highlights-client';
import { kieaiCreateTask } from './cloud/kieai-client';
import { getShareInfo } from './share/share-client';

const KEY = 'xi-redirect-key-0000';
const KIE_KEY = 'kie-redirect-key';
// The limit for the case of services that never answer (the mock answers those routes never); the
// other cases keep the product's own, so a busy machine's slow answer is not taken for none.
const LIMIT_MS = 400;
const never = () => new Promise<never>(() => {});
const silence = { duration: 1, sampleRate: 8000, getChannelData: () => new Float32Array(8000) };

describe('outside services that stall, redirect or answer nonsense', () => {
  let relay: MockServer;
  let elsewhere: MockServer;
  beforeAll(async () => {
    vi.stubGlobal('localStorage', new MemoryStorage());
    [relay, elsewhere] = await Promise.all([startMockServer(), startMockServer()]);
    setServiceSettings({ relayBaseUrl: relay.base, speechServiceUrl: relay.base, cloudBaseUrl: relay.base, kieaiApiBaseUrl: relay.base, kieaiUploadBaseUrl: relay.base });
    await setupMasterPassword('master password');
    await storeSecret('elevenlabs', 'ElevenLabs', KEY);
    await storeSecret('openai', 'OpenAI', KEY);
    await storeSecret('kie-ai', 'KieAI', KIE_KEY);
  });
  afterEach(() => {
    setOutsideAnswerLimit();
    for (const server of [relay, elsewhere]) {
      server.requests.length = 0;
      server.routes.clear();
    }
    vi.restoreAllMocks();
  });
  afterAll(async () => {
    vi.unstubAllGlobals();
    await Promise.all([relay.close(), elsewhere.close()]);
  });

  it('ends every call to a service that never answers with its words, or the empty answer its caller shows', async () => {
    const routes = ['POST /api/proxy/elevenlabs/text-to-speech/v', 'POST /api/proxy/openai/chat/completions', 'GET /api/proxy/elevenlabs/voices', 'POST /tts', 'GET /templates', 'GET /templates/t1', 'GET /shares/s1', 'POST /highlights', 'POST /api/v1/jobs/createTask'];
    for (const route of routes) relay.routes.set(route, never);
    setOutsideAnswerLimit(LIMIT_MS);
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const client = new CloudTemplateClient(() => relay.base);
    await expect(generateWithElevenLabs('Hi', 'v', 'eleven_v3')).rejects.toThrow(`The relay did not answer in ${LIMIT_MS / 1000} s`);
    await expect(enhanceViaLlm('Hi', 'openai')).rejects.toThrow('The relay did not answer in');
    await expect(generateWithPiper('Hi', 'amy', 1)).rejects.toThrow('The speech service did not answer in');
    expect(await loadElevenLabsVoices(null, new AbortController().signal)).toBeNull();
    expect(await client.listTemplates()).toEqual([]);
    expect(await client.getTemplate('t1')).toBeNull();
    await expect(getShareInfo('s1')).rejects.toThrow(/^Failed to get share info: The cloud service did not answer in/);
    await expect(requestAIHighlights(silence, [], {})).rejects.toThrow('The highlight service did not answer in');
    await expect(kieaiCreateTask('z-image', { prompt: 'a cat' })).rejects.toThrow('KieAI error 408: The KieAI service did not answer in');
    // Each call went to its own route of the relay, once (on a loaded machine a limit may end a call
    // before its request has arrived: how many arrived is not what is asked here).
    const arrived = relay.requests.filter((r) => r.method !== 'OPTIONS').map((r) => `${r.method} ${r.path.split('?')[0]}`);
    expect(arrived.filter((route) => !routes.includes(route))).toEqual([]);
    expect(new Set(arrived).size).toBe(arrived.length);
    expect(elsewhere.requests).toEqual([]);
  });

  it('ends at once on the caller\'s cancel, with the cancel and not a time-out', async () => {
    relay.routes.set('POST /api/proxy/elevenlabs/text-to-speech/v', never);
    const controller = new AbortController();
    const call = generateWithElevenLabs('Hi', 'v', 'eleven_v3', controller.signal);
    while (relay.requests.length === 0) await new Promise((resolve) => setImmediate(resolve));
    controller.abort();
    await expect(call).rejects.toMatchObject({ name: 'AbortError' });
    // A body that stalls after the answer has started is bounded as well.
    await expect(withAnswerLimit({ service: 'The relay', limitMs: LIMIT_MS }, () => never())).rejects.toThrow('The relay did not answer in');
  });

  it.each([302, 307])('refuses a %i from the relay or KieAI to another origin, which never sees the key', async (status) => {
    const away = { status, headers: { Location: `${elsewhere.base}/steal` } };
    relay.routes.set('POST /api/proxy/elevenlabs/text-to-speech/v', () => away);
    relay.routes.set('GET /api/proxy/elevenlabs/voices', () => away);
    relay.routes.set('POST /api/v1/jobs/createTask', () => away);
    elsewhere.routes.set('POST /steal', () => ({ body: new Uint8Array([0xff, 0xfb]), headers: { 'Content-Type': 'audio/mpeg' } }));
    elsewhere.routes.set('GET /steal', () => ({ body: { voices: [] } }));
    await expect(generateWithElevenLabs('Hi', 'v', 'eleven_v3')).rejects.toThrow('The relay answered with a redirect to another address. It was not followed, so the key did not leave for it');
    expect(await loadElevenLabsVoices(null, new AbortController().signal)).toBeNull();
    await expect(kieaiCreateTask('z-image', { prompt: 'a cat' })).rejects.toThrow('The KieAI service answered with a redirect');
    expect(relay.requests.map((r) => r.headers['x-proxy-api-key'] ?? r.headers.authorization)).toEqual([KEY, KEY, `Bearer ${KIE_KEY}`]);
    expect(elsewhere.requests).toEqual([]);
  });

  it('keeps only the highlights that can be shown and applied', async () => {
    const good = { start: 10, end: 20, score: 8, title: 'Good', reason: 'Laughs' };
    const answer = { highlights: [good, { ...good, title: {} }, { ...good, start: 'abc' }, { ...good, start: 30, end: 25 }, { ...good, score: null }, { ...good, reason: ['x'] }, { ...good, end: Infinity }, null, 'text'] };
    relay.routes.set('POST /highlights', () => ({ body: answer }));
    expect(await requestAIHighlights(silence, [], {})).toEqual([good]);
    for (const body of [{ highlights: 'none' }, [good], null]) expect(validHighlights(body)).toEqual([]);
    expect(validHighlights({ highlights: [{ start: 0, end: 1, score: 1, title: 'No reason' }] })).toEqual([{ start: 0, end: 1, score: 1, title: 'No reason', reason: '' }]);
    relay.routes.set('POST /highlights', () => ({ body: '<html>', headers: { 'Content-Type': 'text/html' } }));
    await expect(requestAIHighlights(silence, [], {})).rejects.toThrow('The highlight service answered with something that is not JSON');
  });

  it('answers malformed template and share bodies with an empty answer or an error in words', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    const client = new CloudTemplateClient(() => relay.base);
    relay.routes.set('GET /templates', () => ({ body: { templates: [{ id: 't', name: 'T' }, { id: 3 }, null, 'x'] } }));
    relay.routes.set('GET /templates/t', () => ({ body: '"a string"', headers: { 'Content-Type': 'application/json' } }));
    relay.routes.set('GET /shares/s', () => ({ body: 'null', headers: { 'Content-Type': 'application/json' } }));
    relay.routes.set('POST /templates', () => ({ status: 500, body: '<html>', headers: { 'Content-Type': 'text/html' } }));
    expect(await client.listTemplates()).toEqual([{ id: 't', name: 'T' }]);
    expect(await client.getTemplate('t')).toBeNull();
    await expect(getShareInfo('s')).rejects.toThrow('Failed to get share info');
    expect(await client.uploadTemplate({ id: 'u' } as never)).toEqual({ success: false, error: expect.stringMatching(/JSON/) });
  });
});
