// @vitest-environment node
// Speech and enhancement requests against a relay and a speech service on 127.0.0.1, as they reach the wire.
import { afterAll, beforeAll, describe, expect, it, vi } from 'vitest';
import { MemoryStorage, useMockServer } from '../../../tests/mock-http-server';
import { lockVault, setupMasterPassword, storeSecret, unlockVault } from '@/services/settings/key-vault';
import { secureBaseUrl, setServiceSettings } from '@/services/settings/service-settings';
import {
  PIPER_RATE_LIMIT_MESSAGE,
  RELAY_UNSET_MESSAGE,
  enhanceViaLlm,
  generateWithElevenLabs,
  generateWithPiper,
  loadElevenLabsModels,
  speechFileName,
} from './tts-service';

const KEY = 'xi-test-key-0000WXYZ';
const MP3 = new Uint8Array([0xff, 0xfb, 0x90, 0x64, 1, 2, 3, 4]);

describe('text-to-speech services on the wire', () => {
  const mock = useMockServer();
  beforeAll(async () => {
    vi.stubGlobal('localStorage', new MemoryStorage());
    setServiceSettings({ relayBaseUrl: mock.server.base, speechServiceUrl: mock.server.base });
    await setupMasterPassword('master password');
    await storeSecret('elevenlabs', 'ElevenLabs', KEY);
    await storeSecret('openai', 'OpenAI', 'sk-openai');
  });
  afterAll(() => vi.unstubAllGlobals());

  it('sends ElevenLabs speech through the relay with the stored key and keeps the answer\'s audio type', async () => {
    mock.server.routes.set('POST /api/proxy/elevenlabs/text-to-speech/voice-1', () => ({ body: MP3, headers: { 'Content-Type': 'audio/mpeg' } }));
    const blob = await generateWithElevenLabs('Hello there', 'voice-1', 'eleven_v3');
    const [request] = mock.server.requests;
    expect(request!.headers['x-proxy-api-key']).toBe(KEY);
    expect(request!.headers['content-type']).toBe('application/json');
    expect(JSON.parse(request!.body.toString())).toEqual({ text: 'Hello there', model_id: 'eleven_v3', voice_settings: { stability: 0.5, similarity_boost: 0.75 } });
    expect(blob.type).toBe('audio/mpeg');
    expect(new Uint8Array(await blob.arrayBuffer())).toEqual(MP3);
    expect(speechFileName('Rachel', blob.type, 1700000000000)).toBe('Rachel_1700000000000.mp3');
    expect(speechFileName('Amy', 'audio/wav; codecs=1', 1)).toBe('Amy_1.wav');
  });

  it.each([
    ['a 200 answer that is a web page', { body: '<!doctype html><html></html>', headers: { 'Content-Type': 'text/html' } }, /answered with text\/html, not audio/],
    ['a 200 answer without a type', { body: 'RIFF', headers: { 'Content-Type': '' } }, /not audio/],
    ['a 401 with a JSON detail', { status: 401, body: { detail: { status: 'invalid_api_key' } } }, /invalid_api_key/],
    ['a 500 with an HTML body', { status: 500, body: '<html>oops</html>', headers: { 'Content-Type': 'text/html' } }, /^ElevenLabs error \(500\)$/],
  ])('refuses %s', async (_case, answer, error) => {
    mock.server.routes.set('POST /api/proxy/elevenlabs/text-to-speech/v', () => answer);
    await expect(generateWithElevenLabs('Hi', 'v', 'eleven_v3')).rejects.toThrow(error);
  });

  it('makes no request while the vault is locked or the relay is unset', async () => {
    lockVault();
    await expect(generateWithElevenLabs('Hi', 'v', 'eleven_v3')).rejects.toThrow('Session locked. Unlock in Settings > API Keys first.');
    await expect(enhanceViaLlm('Hi', 'openai')).rejects.toThrow('Session locked. Unlock in Settings > API Keys to use text enhancement.');
    expect(await loadElevenLabsModels(null, new AbortController().signal)).toEqual({ models: [expect.objectContaining({ model_id: 'eleven_v3' })], cache: false });
    expect(mock.server.requests).toEqual([]);
    expect(await unlockVault('master password')).toBe(true);
    for (const relay of ['', 'http://relay.example.com', '/api', 'ftp://127.0.0.1']) {
      setServiceSettings({ relayBaseUrl: relay });
      await expect(generateWithElevenLabs('Hi', 'v', 'eleven_v3')).rejects.toThrow(RELAY_UNSET_MESSAGE);
    }
    expect(mock.server.requests).toEqual([]);
    expect([secureBaseUrl('https://relay.example.com/'), secureBaseUrl('http://127.0.0.1:8080/x/')]).toEqual(['https://relay.example.com', 'http://127.0.0.1:8080/x']);
    setServiceSettings({ relayBaseUrl: mock.server.base });
  });

  it('answers Piper errors with the service\'s words and refuses a page as speech', async () => {
    mock.server.routes.set('POST /tts', () => ({ status: 429, body: { detail: 'slow down' } }));
    await expect(generateWithPiper('Hi', 'amy', 1)).rejects.toThrow(PIPER_RATE_LIMIT_MESSAGE);
    mock.server.routes.set('POST /tts', () => ({ status: 500, body: { detail: 'voice missing' } }));
    await expect(generateWithPiper('Hi', 'amy', 1)).rejects.toThrow('voice missing');
    mock.server.routes.set('POST /tts', () => ({ body: '<html></html>', headers: { 'Content-Type': 'text/html; charset=utf-8' } }));
    await expect(generateWithPiper('Hi', 'amy', 1)).rejects.toThrow(/not audio/);
    mock.server.routes.set('POST /tts', () => ({ body: new Uint8Array([82, 73, 70, 70]), headers: { 'Content-Type': 'audio/wav' } }));
    expect((await generateWithPiper('Hi', 'ryan', 3)).type).toBe('audio/wav');
    expect(JSON.parse(mock.server.requests.at(-1)!.body.toString())).toEqual({ text: 'Hi', voice: 'ryan', speed: 2 });
  });

  it('enhances through OpenAI for any provider but Anthropic, and keeps the text when the answer has none', async () => {
    mock.server.routes.set('POST /api/proxy/openai/chat/completions', () => ({ body: { choices: [{ message: { content: '[softly] Hi' } }] } }));
    expect(await enhanceViaLlm('Hi', 'kie-ai')).toBe('[softly] Hi');
    const request = mock.server.requests[0]!;
    expect(request.headers['x-proxy-api-key']).toBe('sk-openai');
    expect(JSON.parse(request.body.toString())).toMatchObject({ model: 'gpt-4o-mini', max_tokens: 2048 });
    await expect(enhanceViaLlm('Hi', 'anthropic')).rejects.toThrow('Anthropic API key not found. Add it in Settings > API Keys.');
    await storeSecret('anthropic', 'Anthropic', 'sk-ant');
    mock.server.routes.set('POST /api/proxy/anthropic/messages', () => ({ body: { content: [] } }));
    expect(await enhanceViaLlm('Hi', 'anthropic')).toBe('Hi');
  });
});
