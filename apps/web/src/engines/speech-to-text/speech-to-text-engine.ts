/**
 * Live captions: timed text from the platform's speech recognition service, and subtitles from
 * the timed text. Where the page offers no recognition constructor the engine reports itself
 * unsupported and starting fails.
 */
import type { Subtitle, SubtitleStyle } from '@/project/types';

export interface SpeechToTextOptions {
  language: string;
  continuous: boolean;
  interimResults: boolean;
  maxAlternatives: number;
}

export interface TranscriptSegment {
  text: string;
  /** Seconds since listening began. */
  startTime: number;
  endTime: number;
  confidence: number;
}

export interface TranscriptionProgress {
  status: 'transcribing' | 'completed';
  progress: number;
  currentTime: number;
  totalDuration: number;
  segmentsFound: number;
}

export interface TranscriptionResult {
  success: true;
  segments: TranscriptSegment[];
  language: string;
}

/** The part of the platform's recognition object the engine uses. */
export interface Recognizer {
  lang: string;
  continuous: boolean;
  interimResults: boolean;
  maxAlternatives: number;
  onresult: ((event: RecognitionResultEvent) => void) | null;
  onerror: ((event: { error: string }) => void) | null;
  onend: (() => void) | null;
  start(): void;
  stop(): void;
}

export interface RecognitionResultEvent {
  results: ArrayLike<{ isFinal: boolean } & ArrayLike<{ transcript: string; confidence: number }>>;
}

export const DEFAULT_SPEECH_OPTIONS: Readonly<SpeechToTextOptions> = Object.freeze({ language: 'en-US', continuous: true, interimResults: false, maxAlternatives: 1 });

const CAPTION_STYLE: SubtitleStyle = { fontFamily: 'Arial', fontSize: 24, color: '#ffffff', backgroundColor: 'rgba(0, 0, 0, 0.7)', position: 'bottom' };

const LANGUAGES: readonly { code: string; name: string }[] = Object.freeze(
  `en-US English (US)|en-GB English (UK)|es-ES Spanish (Spain)|es-MX Spanish (Mexico)|fr-FR French|de-DE German|it-IT Italian|pt-BR Portuguese (Brazil)|pt-PT Portuguese (Portugal)|ja-JP Japanese|ko-KR Korean|zh-CN Chinese (Simplified)|zh-TW Chinese (Traditional)|ru-RU Russian|ar-SA Arabic|hi-IN Hindi|nl-NL Dutch|pl-PL Polish|sv-SE Swedish|da-DK Danish|fi-FI Finnish|no-NO Norwegian|tr-TR Turkish|th-TH Thai|vi-VN Vietnamese|id-ID Indonesian|ms-MY Malay|el-GR Greek|cs-CZ Czech|ro-RO Romanian|hu-HU Hungarian|uk-UA Ukrainian|he-IL Hebrew`
    .split('|')
    .map((entry) => ({ code: entry.slice(0, 5), name: entry.slice(6) })),
);

type RecognizerConstructor = new () => Recognizer;

function platformRecognizer(): RecognizerConstructor | undefined {
  const scope = globalThis as { SpeechRecognition?: RecognizerConstructor; webkitSpeechRecognition?: RecognizerConstructor };
  return scope.SpeechRecognition ?? scope.webkitSpeechRecognition;
}

export class SpeechToTextEngine {
  static isSupported(): boolean {
    return platformRecognizer() !== undefined;
  }

  static getSupportedLanguages(): { code: string; name: string }[] {
    return LANGUAGES.map((l) => ({ ...l }));
  }

  private recognition: Recognizer | null;
  private options: SpeechToTextOptions = { ...DEFAULT_SPEECH_OPTIONS };
  private segments: TranscriptSegment[] = [];
  private listening = false;
  private startedAt = 0;
  private nextStart = 0;
  private progressCallback: ((p: TranscriptionProgress) => void) | null = null;
  private segmentCallback: ((s: TranscriptSegment) => void) | null = null;

  /** `createRecognizer` replaces the platform's recognition object (or supplies one where there is none). */
  constructor(createRecognizer?: () => Recognizer) {
    const Platform = platformRecognizer();
    this.recognition = createRecognizer ? createRecognizer() : Platform ? new Platform() : null;
    if (this.recognition) this.attach(this.recognition);
  }

  isSupported(): boolean {
    return this.recognition !== null;
  }

  private elapsed(): number {
    return (Date.now() - this.startedAt) / 1000;
  }

  private report(status: TranscriptionProgress['status']): void {
    this.progressCallback?.({ status, progress: status === 'completed' ? 100 : 50, currentTime: this.elapsed(), totalDuration: 0, segmentsFound: this.segments.length });
  }

  private apply(): void {
    if (!this.recognition) return;
    this.recognition.lang = this.options.language;
    this.recognition.continuous = this.options.continuous;
    this.recognition.interimResults = this.options.interimResults;
    this.recognition.maxAlternatives = this.options.maxAlternatives;
  }

  private attach(recognition: Recognizer): void {
    recognition.onresult = (event) => {
      const result = event.results[event.results.length - 1];
      if (!result?.isFinal) return;
      const best = result[0];
      const text = best?.transcript.trim() ?? '';
      if (!best || !text) return;
      const now = this.elapsed();
      const segment = { text, startTime: this.nextStart, endTime: now, confidence: best.confidence };
      this.segments.push(segment);
      this.nextStart = now;
      this.segmentCallback?.(segment);
      this.report('transcribing');
    };
    recognition.onerror = (event) => {
      if (event.error !== 'no-speech' && event.error !== 'aborted') console.error('Speech recognition error:', event.error);
    };
    recognition.onend = () => {
      if (!this.listening) return;
      try {
        recognition.start();
      } catch {
        this.listening = false;
        this.report('completed');
      }
    };
  }

  setOptions(options: Partial<SpeechToTextOptions>): void {
    this.options = { ...this.options, ...options };
    this.apply();
  }

  onProgress(callback: (p: TranscriptionProgress) => void): void {
    this.progressCallback = callback;
  }

  onSegment(callback: (s: TranscriptSegment) => void): void {
    this.segmentCallback = callback;
  }

  startLiveTranscription(): void {
    if (!this.recognition) throw new Error('Speech recognition not supported in this browser');
    if (this.listening) return;
    this.segments = [];
    this.listening = true;
    this.startedAt = Date.now();
    this.nextStart = 0;
    this.apply();
    this.report('transcribing');
    try {
      this.recognition.start();
    } catch (error) {
      this.listening = false;
      throw error;
    }
  }

  stopTranscription(): TranscriptionResult {
    if (!this.listening) return { success: true, segments: this.segments, language: this.options.language };
    this.listening = false;
    try {
      this.recognition?.stop();
    } catch {
      // Already stopped.
    }
    this.report('completed');
    return { success: true, segments: [...this.segments], language: this.options.language };
  }

  segmentsToSubtitles(segments: readonly TranscriptSegment[], style: Partial<SubtitleStyle> = {}): Subtitle[] {
    const stamp = Date.now();
    return segments.map((s, i) => ({ id: `auto-caption-${stamp}-${i}`, text: s.text, startTime: s.startTime, endTime: s.endTime, style: { ...CAPTION_STYLE, ...style } }));
  }

  getSegments(): TranscriptSegment[] {
    return [...this.segments];
  }

  clearSegments(): void {
    this.segments = [];
  }

  isActive(): boolean {
    return this.listening;
  }

  dispose(): void {
    this.stopTranscription();
    this.recognition = null;
    this.progressCallback = null;
    this.segmentCallback = null;
  }
}
