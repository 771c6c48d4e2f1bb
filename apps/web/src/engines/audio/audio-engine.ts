/**
 * The audio engine: the page's audio context with a master gain to the output.
 */
export interface AudioEngineConfig {
  sampleRate: number;
  latencyHint: AudioContextLatencyCategory | number;
}

export const DEFAULT_AUDIO_CONFIG: Readonly<AudioEngineConfig> = Object.freeze({
  sampleRate: 48000,
  latencyHint: 'interactive',
});

export class AudioEngine {
  private readonly config: AudioEngineConfig;
  private context: AudioContext | null = null;
  private masterGain: GainNode | null = null;

  constructor(config: Partial<AudioEngineConfig> = {}) {
    this.config = { ...DEFAULT_AUDIO_CONFIG, ...config };
  }

  /** Creates the audio context and the master gain; a second call does nothing. */
  async initialize(): Promise<void> {
    if (this.context) return;
    try {
      const AudioContextClass = (globalThis as { AudioContext?: typeof AudioContext }).AudioContext;
      if (!AudioContextClass) throw new Error('Web Audio is not supported in this browser');
      const context = new AudioContextClass({ sampleRate: this.config.sampleRate, latencyHint: this.config.latencyHint });
      const masterGain = context.createGain();
      masterGain.connect(context.destination);
      this.context = context;
      this.masterGain = masterGain;
    } catch (error) {
      const cause = error instanceof Error ? error.message : String(error);
      throw new Error('AudioEngine initialization failed: ' + cause);
    }
  }

  isInitialized(): boolean {
    return this.context !== null;
  }

  getContext(): AudioContext | null {
    return this.context;
  }

  getMasterGain(): GainNode | null {
    return this.masterGain;
  }

  dispose(): void {
    this.masterGain?.disconnect();
    void this.context?.close().catch(() => undefined);
    this.masterGain = null;
    this.context = null;
  }
}

let audioEngine: AudioEngine | null = null;

/** The process-wide audio engine, created on first call. */
export function getAudioEngine(): AudioEngine {
  audioEngine ??= new AudioEngine();
  return audioEngine;
}
