/**
 * Speech to text for captions. Constructed without arguments; recognition arrives with the full engine.
 */
export class SpeechToTextEngine {
  isSupported(): boolean {
    const scope = globalThis as { SpeechRecognition?: unknown; webkitSpeechRecognition?: unknown };
    return Boolean(scope.SpeechRecognition ?? scope.webkitSpeechRecognition);
  }
}
