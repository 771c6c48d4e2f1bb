// @vitest-environment node
// The transcription service when it stalls or answers nonsense: an error in words, never a hang or a crash.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { useMockServer } from '../../../tests/mock-http-server';
import { setOutsideAnswerLimit } from '@/services/outside-request';
import { TranscriptionService } from './transcription-service';

const LIMIT_MS = 400;
const never = () => new Promise<never>(() => {});
const wav = () => new Blob([new Uint8Array(4)]);

describe('transcription answers', () => {
  const mock = useMockServer();
  beforeAll(() => setOutsideAnswerLimit(LIMIT_MS));
  afterAll(() => setOutsideAnswerLimit());
  const service = () => new TranscriptionService({ apiEndpoint: `${mock.server.base}/transcribe` }, { uploadLimitMs: LIMIT_MS, sleep: async () => undefined });

  it('ends an upload or a job poll that is never answered with the service\'s words', async () => {
    mock.server.routes.set('POST /transcribe', never);
    await expect(service().sendToWhisper(wav())).rejects.toThrow(`The transcription service did not answer in ${LIMIT_MS / 1000} s`);
    mock.server.routes.set('POST /transcribe', () => ({ body: { jobId: 'j1' } }));
    mock.server.routes.set('GET /jobs/j1', never);
    await expect(service().sendToWhisper(wav())).rejects.toThrow('The transcription service did not answer in');
  });

  it('keeps the words it can place and refuses an answer that is no transcript', async () => {
    mock.server.routes.set('POST /transcribe', () => ({ body: { text: 7, words: [{ word: 'ok', start: 0, end: 1 }, { word: 'bad', start: 'x', end: 1 }, { start: 0, end: 1 }, { word: 'back', start: 2, end: 1 }] } }));
    expect(await service().sendToWhisper(wav())).toEqual({ text: '', words: [{ word: 'ok', start: 0, end: 1 }] });
    mock.server.routes.set('POST /transcribe', () => ({ body: '[1, 2]', headers: { 'Content-Type': 'application/json' } }));
    await expect(service().sendToWhisper(wav())).rejects.toThrow('Transcription failed: the service answered with something that is not a transcript');
    mock.server.routes.set('POST /transcribe', () => ({ body: '<html>', headers: { 'Content-Type': 'text/html' } }));
    await expect(service().sendToWhisper(wav())).rejects.toThrow('Transcription failed: the service answered with something that is not JSON');
  });
});
