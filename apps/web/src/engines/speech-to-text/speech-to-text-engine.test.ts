import { afterEach, describe, expect, it, vi } from 'vitest';
import { SpeechToTextEngine, type RecognitionResultEvent, type Recognizer } from './speech-to-text-engine';

/** A recogniser the test drives: results are delivered by `say`. */
function fakeRecognizer() {
  const r: Recognizer & { starts: number } = {
    lang: '',
    continuous: false,
    interimResults: false,
    maxAlternatives: 0,
    onresult: null,
    onerror: null,
    onend: null,
    starts: 0,
    start: () => void r.starts++,
    stop: () => {},
  };
  const say = (transcript: string, isFinal = true) => {
    const event: RecognitionResultEvent = { results: [Object.assign([{ transcript, confidence: 0.9 }], { isFinal })] };
    r.onresult?.(event);
  };
  return { r, say };
}

afterEach(() => vi.useRealTimers());

describe('live captions', () => {
  it('times final results from the previous one: results at 3 s and 7 s give 0-3 and 3-7', () => {
    vi.useFakeTimers();
    const { r, say } = fakeRecognizer();
    const engine = new SpeechToTextEngine(() => r);
    const segments: string[] = [];
    engine.onSegment((s) => segments.push(s.text));
    engine.startLiveTranscription();
    expect(r).toMatchObject({ lang: 'en-US', continuous: true, starts: 1 });
    vi.advanceTimersByTime(3000);
    say(' hello ');
    say('interim', false);
    say('   ');
    vi.advanceTimersByTime(4000);
    say('world');
    engine.startLiveTranscription();
    expect(r.starts).toBe(1);
    r.onend?.();
    expect(r.starts).toBe(2);
    const result = engine.stopTranscription();
    expect(result.segments.map((s) => [s.text, s.startTime, s.endTime])).toEqual([
      ['hello', 0, 3],
      ['world', 3, 7],
    ]);
    expect(segments).toEqual(['hello', 'world']);
    expect(engine.stopTranscription().segments).toHaveLength(2);

    const subtitles = engine.segmentsToSubtitles(result.segments, { fontSize: 30 });
    expect(subtitles[0]!.id.replace(/-0$/, '')).toBe(subtitles[1]!.id.replace(/-1$/, ''));
    expect(subtitles[1]!.style).toMatchObject({ fontFamily: 'Arial', fontSize: 30, position: 'bottom' });
  });

  it('refuses to start without a recogniser', () => {
    const engine = new SpeechToTextEngine();
    expect(engine.isSupported()).toBe(false);
    expect(SpeechToTextEngine.isSupported()).toBe(false);
    expect(() => engine.startLiveTranscription()).toThrow('Speech recognition not supported in this browser');
    expect(SpeechToTextEngine.getSupportedLanguages()).toHaveLength(33);
    expect(SpeechToTextEngine.getSupportedLanguages()[32]).toEqual({ code: 'he-IL', name: 'Hebrew' });
  });
});
