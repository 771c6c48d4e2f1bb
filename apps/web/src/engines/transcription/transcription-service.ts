/**
 * Subtitles with word timings from a clip's sound: the clip's stretch of the source audio as a
 * mono WAV file, uploaded to the user's cloud speech-to-text service, the job polled when the
 * service answers with one, and the timed words grouped into subtitles on the timeline. The upload
 * and each poll are bounded ("The transcription service did not answer in 60 s"); the upload, which
 * carries the clip's sound, has a longer bound.
 */
import { audioBufferToBlob } from '@/engines/sound-library/sound-generator';
import { randomBase36 } from '@/project/random-id';
import type { Clip, MediaItem, Subtitle, SubtitleStyle, SubtitleWord } from '@/project/types';
import { mayHaveSound, type SoundFacts } from '@/project/media-sound';
import { getCloudServiceUrl, serviceAddress } from '@/services/settings/service-settings';
import { withAnswerLimit } from '@/services/outside-request';
import { decodingContext } from '@/engines/audio/quiet-context';

export interface TranscriptionConfig {
  /** The service's transcription address; empty means the feature is unavailable. */
  apiEndpoint: string;
  language?: string;
  targetLanguage?: string;
  maxSegmentDuration?: number;
  maxWordsPerSegment?: number;
}

export interface TranscriptionProgress {
  phase: 'extracting' | 'uploading' | 'transcribing' | 'processing' | 'complete' | 'error';
  progress: number;
  message: string;
}

export interface TimedWord {
  word: string;
  start: number;
  end: number;
}

export interface TranscriptionResult {
  text: string;
  words?: TimedWord[];
}

interface JobStatus {
  status?: string;
  progress?: number;
  result?: TranscriptionResult;
  error?: string;
}

export interface TranscribedSubtitle extends Subtitle {
  words: SubtitleWord[];
  animationStyle: 'none';
}

export type ProgressCallback = (progress: TranscriptionProgress) => void;

export interface TranscriptionDependencies {
  decode: (bytes: ArrayBuffer) => Promise<Pick<AudioBuffer, 'duration' | 'sampleRate' | 'getChannelData'>>;
  sleep: (ms: number) => Promise<void>;
  /** The caller's cancel of every request. */
  signal?: AbortSignal | undefined;
  uploadLimitMs?: number | undefined;
}

export const TRANSCRIPTION_UNAVAILABLE = 'Transcription is unavailable: set the cloud service address in the settings';
const RATE_LIMIT = 'Rate limit reached. Please wait a minute before transcribing more audio. This free service is limited to 10 requests per minute.';
const POLL_MS = 3000;
const SERVICE = 'The transcription service';
/** The upload's bound: it sends the clip's whole sound before the answer starts. */
export const TRANSCRIPTION_UPLOAD_LIMIT_MS = 300_000;
const POLL_ROUNDS = 120;
/** Job ids the service may hand out: simple tokens only, so an answer cannot steer the job address. */
const JOB_ID = /^[A-Za-z0-9_-]{1,128}$/;
const CAPTION_STYLE: SubtitleStyle = { fontFamily: 'Arial', fontSize: 24, color: '#ffffff', backgroundColor: 'rgba(0, 0, 0, 0.7)', position: 'bottom' };

/** The transcription address of the cloud service set by the user, or '' when none is set. */
export function cloudTranscriptionEndpoint(): string {
  return serviceAddress(getCloudServiceUrl(), '/transcribe');
}

/** An answer's JSON body as an object; anything else is an error in words. */
async function readJson(response: Response): Promise<Record<string, unknown>> {
  let body: unknown;
  try {
    body = (await response.json()) as unknown;
  } catch {
    throw new Error('Transcription failed: the service answered with something that is not JSON');
  }
  if (typeof body !== 'object' || body === null || Array.isArray(body)) throw new Error('Transcription failed: the service answered with something that is not a transcript');
  return body as Record<string, unknown>;
}

/** A transcript with its text as text and only the words that have text and finite, ordered times. */
function checkedResult(answer: Record<string, unknown> | TranscriptionResult): TranscriptionResult {
  const { text, words } = answer as Record<string, unknown>;
  const timed = Array.isArray(words)
    ? (words as unknown[]).filter((w): w is TimedWord => {
        const { word, start, end } = (typeof w === 'object' && w !== null ? w : {}) as Record<string, unknown>;
        return typeof word === 'string' && typeof start === 'number' && typeof end === 'number' && Number.isFinite(start) && Number.isFinite(end) && end >= start;
      })
    : undefined;
  return { text: typeof text === 'string' ? text : '', ...(timed ? { words: timed } : {}) };
}

export class TranscriptionService {
  private context: AudioContext | null = null;
  private readonly deps: TranscriptionDependencies;
  private readonly maxSegmentDuration: number;
  private readonly maxWordsPerSegment: number;

  constructor(
    private readonly config: TranscriptionConfig,
    deps: Partial<TranscriptionDependencies> = {},
  ) {
    this.maxSegmentDuration = config.maxSegmentDuration || 5;
    this.maxWordsPerSegment = config.maxWordsPerSegment || 10;
    this.deps = {
      decode:
        deps.decode ??
        ((bytes) => {
          this.context ??= decodingContext();
          return this.context.decodeAudioData(bytes);
        }),
      sleep: deps.sleep ?? ((ms) => new Promise((resolve) => setTimeout(resolve, ms))),
      signal: deps.signal,
      uploadLimitMs: deps.uploadLimitMs,
    };
  }

  isAvailable(): boolean {
    return this.config.apiEndpoint.trim() !== '';
  }

  /** The clip's subtitles; a picture or a video without sound is not decoded nor sent, and has none. */
  async transcribeClip(clip: Pick<Clip, 'startTime' | 'duration' | 'inPoint' | 'outPoint'>, media: Pick<MediaItem, 'blob' | 'fileHandle'> & SoundFacts, onProgress?: ProgressCallback): Promise<TranscribedSubtitle[]> {
    try {
      if (!this.isAvailable()) throw new Error(TRANSCRIPTION_UNAVAILABLE);
      if (!mayHaveSound(media)) {
        onProgress?.({ phase: 'complete', progress: 100, message: 'Generated 0 subtitles' });
        return [];
      }
      onProgress?.({ phase: 'extracting', progress: 0, message: 'Extracting audio from video...' });
      const wav = await this.extractAudioFromClip(clip, media);
      onProgress?.({ phase: 'uploading', progress: 25, message: 'Uploading audio for transcription...' });
      const result = await this.sendToWhisper(wav, onProgress);
      onProgress?.({ phase: 'processing', progress: 90, message: 'Processing transcription...' });
      const subtitles = this.convertToSubtitles(result, clip);
      onProgress?.({ phase: 'complete', progress: 100, message: `Generated ${subtitles.length} subtitles` });
      return subtitles;
    } catch (error) {
      onProgress?.({ phase: 'error', progress: 0, message: error instanceof Error && error.message ? error.message : 'Transcription failed' });
      throw error;
    }
  }

  async extractAudioFromClip(clip: Pick<Clip, 'duration' | 'inPoint' | 'outPoint'>, media: Pick<MediaItem, 'blob' | 'fileHandle'>): Promise<Blob> {
    const source = media.blob ?? (media.fileHandle ? await media.fileHandle.getFile() : null);
    if (!source) throw new Error('No media source available for audio extraction');
    const decoded = await this.deps.decode(await source.arrayBuffer());
    const inPoint = clip.inPoint ?? 0;
    const outPoint = clip.outPoint ?? decoded.duration;
    const seconds = Math.min(outPoint - inPoint, clip.duration);
    const rate = decoded.sampleRate;
    const length = Math.max(0, Math.round(seconds * rate));
    const from = Math.round(inPoint * rate);
    const channel = decoded.getChannelData(0);
    const samples = new Float32Array(length);
    samples.set(channel.subarray(Math.min(from, channel.length), Math.min(from + length, channel.length)));
    return this.audioBufferToWav({ numberOfChannels: 1, sampleRate: rate, length, getChannelData: () => samples });
  }

  /** 16-bit mono WAV of the buffer's first channel. */
  audioBufferToWav(buffer: Pick<AudioBuffer, 'sampleRate' | 'length' | 'getChannelData'> & { numberOfChannels?: number }): Blob {
    return audioBufferToBlob({ numberOfChannels: 1, sampleRate: buffer.sampleRate, length: buffer.length, getChannelData: () => buffer.getChannelData(0) });
  }

  async sendToWhisper(wav: Blob, onProgress?: ProgressCallback): Promise<TranscriptionResult> {
    if (!this.isAvailable()) throw new Error(TRANSCRIPTION_UNAVAILABLE);
    const form = new FormData();
    form.append('audio', wav, 'audio.wav');
    if (this.config.language) form.append('language', this.config.language);
    if (this.config.targetLanguage) form.append('target_language', this.config.targetLanguage);
    onProgress?.({ phase: 'transcribing', progress: 30, message: 'Uploading audio...' });
    const answer = await withAnswerLimit({ service: SERVICE, limitMs: this.deps.uploadLimitMs ?? TRANSCRIPTION_UPLOAD_LIMIT_MS, signal: this.deps.signal }, async (signal) => {
      const response = await fetch(this.config.apiEndpoint, { method: 'POST', body: form, signal });
      if (!response.ok) {
        if (response.status === 429) throw new Error(RATE_LIMIT);
        throw new Error(`Transcription failed: ${response.status} - ${await response.text()}`);
      }
      return readJson(response);
    });
    if (answer.jobId === undefined || answer.jobId === null) return checkedResult(answer);
    if (typeof answer.jobId !== 'string' || !JOB_ID.test(answer.jobId)) throw new Error('Transcription failed: the service answered with an invalid job id');
    return this.pollForResult(this.jobUrl(answer.jobId), onProgress);
  }

  /** The job's address: the endpoint without "/transcribe" and trailing slashes, "/jobs/" and the id. */
  jobUrl(jobId: string): string {
    const base = this.config.apiEndpoint.replace(/\/transcribe$/, '').replace(/\/+$/, '');
    return `${base}/jobs/${encodeURIComponent(jobId)}`;
  }

  async pollForResult(jobUrl: string, onProgress?: ProgressCallback): Promise<TranscriptionResult> {
    for (let round = 0; round < POLL_ROUNDS; round++) {
      await this.deps.sleep(POLL_MS);
      const job = await withAnswerLimit({ service: SERVICE, signal: this.deps.signal }, async (signal) => {
        const response = await fetch(jobUrl, { signal });
        if (!response.ok) {
          if (response.status === 404) throw new Error('Transcription job not found');
          return null;
        }
        return (await readJson(response)) as JobStatus;
      });
      if (!job) continue;
      if (job.status === 'processing') {
        const target = this.config.targetLanguage;
        onProgress?.({ phase: 'transcribing', progress: 30 + Math.round((job.progress ?? 0) * 0.6), message: target ? `Transcribing and translating to ${target}...` : 'Transcribing audio...' });
      } else if (job.status === 'completed' && job.result) return checkedResult(job.result);
      else if (job.status === 'failed') throw new Error(typeof job.error === 'string' && job.error ? job.error : 'Transcription failed on server');
    }
    throw new Error('Transcription timed out after 6 minutes');
  }

  convertToSubtitles(result: TranscriptionResult, clip: Pick<Clip, 'startTime' | 'duration'>): TranscribedSubtitle[] {
    if (!result.words || result.words.length === 0) {
      const text = (result.text ?? '').trim();
      return text ? [{ ...this.subtitle(text, clip.startTime, clip.startTime + clip.duration), words: [] }] : [];
    }
    return this.groupWordsIntoSubtitles(result.words, clip.startTime);
  }

  groupWordsIntoSubtitles(words: readonly TimedWord[], offset: number): TranscribedSubtitle[] {
    const subtitles: TranscribedSubtitle[] = [];
    let group: TimedWord[] = [];
    const close = () => {
      if (group.length > 0) subtitles.push(this.createSubtitleFromWords(group, offset));
      group = [];
    };
    for (const word of words) {
      if (group.length > 0 && (group.length >= this.maxWordsPerSegment || word.end - group[0]!.start > this.maxSegmentDuration)) close();
      group.push(word);
      if (/[.!?]$/.test(word.word) && group.length >= 3) close();
    }
    close();
    return subtitles;
  }

  createSubtitleFromWords(words: readonly TimedWord[], offset: number): TranscribedSubtitle {
    const text = words.map((w) => w.word).join(' ').trim();
    return { ...this.subtitle(text, offset + words[0]!.start, offset + words[words.length - 1]!.end), words: words.map((w) => ({ text: w.word, startTime: offset + w.start, endTime: offset + w.end })) };
  }

  private subtitle(text: string, startTime: number, endTime: number): Omit<TranscribedSubtitle, 'words'> {
    return { id: `sub-${Date.now()}-${randomBase36()}`, text, startTime, endTime, style: { ...CAPTION_STYLE }, animationStyle: 'none' };
  }

  dispose(): void {
    void this.context?.close();
    this.context = null;
  }
}

let service: TranscriptionService | null = null;

export function getTranscriptionService(): TranscriptionService | null {
  return service;
}

export function initializeTranscriptionService(config: TranscriptionConfig): TranscriptionService {
  service?.dispose();
  service = new TranscriptionService(config);
  return service;
}
