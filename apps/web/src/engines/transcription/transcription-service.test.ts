// @vitest-environment node
import http from 'node:http';
import type { AddressInfo } from 'node:net';
import { afterAll, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { TRANSCRIPTION_UNAVAILABLE, TranscriptionService, type TimedWord } from './transcription-service';

/** A mock service on 127.0.0.1: the test sets the answers; requests are recorded. */
const answers: { status: number; body: unknown }[] = [];
const requests: { method: string; url: string; contentType: string; body: Buffer }[] = [];
let server: http.Server;
let base = '';

beforeAll(async () => {
  server = http.createServer((req, res) => {
    const chunks: Buffer[] = [];
    req.on('data', (c: Buffer) => chunks.push(c));
    req.on('end', () => {
      requests.push({ method: req.method!, url: req.url!, contentType: req.headers['content-type'] ?? '', body: Buffer.concat(chunks) });
      const answer = answers.shift() ?? { status: 500, body: 'no answer' };
      res.writeHead(answer.status, { 'content-type': 'application/json' });
      res.end(typeof answer.body === 'string' ? answer.body : JSON.stringify(answer.body));
    });
  });
  await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', resolve));
  base = `http://127.0.0.1:${(server.address() as AddressInfo).port}`;
});
afterAll(() => new Promise<void>((resolve) => server.close(() => resolve())));
beforeEach(() => {
  answers.length = 0;
  requests.length = 0;
});

const sleeps: number[] = [];
const service = (extra: { targetLanguage?: string } = {}) =>
  new TranscriptionService({ apiEndpoint: `${base}/transcribe`, language: 'en', ...extra }, { sleep: async (ms) => void sleeps.push(ms), decode: async () => decoded });
const decoded = { duration: 20, sampleRate: 1000, getChannelData: () => Float32Array.from({ length: 20000 }, (_, i) => (i < 2000 ? 0.5 : -1)) };
const words = (n: number, step = 0.4): TimedWord[] => Array.from({ length: n }, (_, i) => ({ word: `w${i}`, start: i * step, end: i * step + 0.3 }));
const clip = { startTime: 100, duration: 5, inPoint: 2, outPoint: 10 };
const media = { type: 'audio' as const, blob: new Blob(['source']), fileHandle: null };

describe('transcription', () => {
  it('uploads 5 s of mono WAV from the in point as "audio.wav" and shifts word times to the timeline', async () => {
    answers.push({ status: 200, body: { text: 'one two', words: [{ word: 'one', start: 0, end: 0.5 }, { word: 'two', start: 1, end: 1.5 }] } });
    const phases: string[] = [];
    const subtitles = await service().transcribeClip(clip, media, (p) => phases.push(p.phase));
    expect(phases).toEqual(['extracting', 'uploading', 'transcribing', 'processing', 'complete']);
    const [post] = requests;
    expect(post!.method).toBe('POST');
    expect(post!.contentType).toMatch(/^multipart\/form-data/);
    const body = post!.body.toString('latin1');
    expect(body).toMatch(/name="audio"; filename="audio.wav"/);
    expect(body).toMatch(/name="language"\r\n\r\nen/);
    // 5 s at 1 kHz, one channel: 44 + 5000 x 2 bytes, all from source second 2 on (value -1).
    const wav = post!.body.subarray(post!.body.indexOf('RIFF'));
    expect(wav.readUInt32LE(40)).toBe(10000);
    expect(wav.readUInt16LE(22)).toBe(1);
    expect(wav.readInt16LE(44)).toBe(-32768);
    expect(subtitles).toHaveLength(1);
    expect(subtitles[0]).toMatchObject({ text: 'one two', startTime: 100, endTime: 101.5, animationStyle: 'none' });
    expect(subtitles[0]!.words).toEqual([
      { text: 'one', startTime: 100, endTime: 100.5 },
      { text: 'two', startTime: 101, endTime: 101.5 },
    ]);
  });

  it('polls a job every 3 s at <base>/jobs/<id>, retrying a 500 and reporting progress', async () => {
    sleeps.length = 0;
    answers.push({ status: 200, body: { jobId: 'job_1' } }, { status: 500, body: 'busy' }, { status: 200, body: { status: 'processing', progress: 50 } }, { status: 200, body: { status: 'completed', result: { text: ' hi ' } } });
    const progress: number[] = [];
    const subtitles = await service({ targetLanguage: 'de' }).transcribeClip(clip, media, (p) => progress.push(p.progress));
    expect(requests.slice(1).map((r) => `${r.method} ${r.url}`)).toEqual(['GET /jobs/job_1', 'GET /jobs/job_1', 'GET /jobs/job_1']);
    expect(sleeps).toEqual([3000, 3000, 3000]);
    expect(progress).toContain(60);
    expect(subtitles.map((s) => [s.text, s.startTime, s.endTime])).toEqual([['hi', 100, 105]]);
  });

  it.each([
    ['a missing job', [{ status: 200, body: { jobId: 'gone' } }, { status: 404, body: '' }], 'Transcription job not found'],
    ['the rate limit', [{ status: 429, body: 'slow down' }], 'Rate limit reached. Please wait a minute before transcribing more audio. This free service is limited to 10 requests per minute.'],
    ['a server failure', [{ status: 503, body: 'down' }], 'Transcription failed: 503 - down'],
    ['a failed job', [{ status: 200, body: { jobId: 'j' } }, { status: 200, body: { status: 'failed' } }], 'Transcription failed on server'],
    ['a job id that is a path', [{ status: 200, body: { jobId: '../x' } }], 'Transcription failed: the service answered with an invalid job id'],
  ])('fails on %s', async (_, replies, message) => {
    answers.push(...replies);
    const reports: string[] = [];
    await expect(service().transcribeClip(clip, media, (p) => reports.push(p.phase))).rejects.toThrow(message);
    expect(reports.at(-1)).toBe('error');
    expect(requests.every((r) => !r.url.includes('..'))).toBe(true);
  });

  it('makes no request without a service address', async () => {
    const none = new TranscriptionService({ apiEndpoint: '' });
    expect(none.isAvailable()).toBe(false);
    await expect(none.transcribeClip(clip, media)).rejects.toThrow(TRANSCRIPTION_UNAVAILABLE);
    expect(requests).toEqual([]);
  });

  it('groups words by count, length and sentence ends', () => {
    const s = service();
    expect(s.groupWordsIntoSubtitles(words(11), 0).map((g) => g.words.length)).toEqual([10, 1]);
    const long = [{ word: 'a', start: 0, end: 1 }, { word: 'b', start: 1, end: 5.01 }];
    expect(s.groupWordsIntoSubtitles(long, 0).map((g) => g.text)).toEqual(['a', 'b']);
    const sentence = [{ word: 'Hi.', start: 0, end: 0.2 }, ...words(2), { word: 'end.', start: 1, end: 1.2 }, { word: 'next', start: 1.3, end: 1.5 }];
    expect(s.groupWordsIntoSubtitles(sentence, 0).map((g) => g.text)).toEqual(['Hi. w0 w1 end.', 'next']);
  });
});
