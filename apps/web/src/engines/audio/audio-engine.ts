/**
 * The audio engine: the page's audio context with a master gain to the output, and the effects
 * engine that renders clip effect chains on it.
 */
import { AudioEffectsEngine } from './audio-effects-engine';
import { DEFAULT_AUDIO_CONFIG } from './clip-audio';

export { DEFAULT_AUDIO_CONFIG };

export interface AudioEngineConfig {
  sampleRate: number;
  latencyHint: AudioContextLatencyCategory | number;
}

export class AudioEngine {
  private readonly config: AudioEngineConfig;
  private context: AudioContext | null = null;
  private masterGain: GainNode | null = null;
  private readonly effectsEngine = new AudioEffectsEngine();

  constructor(config: Partial<AudioEngineConfig> = {}) {
    this.config = { sampleRate: DEFAULT_AUDIO_CONFIG.sampleRate, latencyHint: DEFAULT_AUDIO_CONFIG.latencyHint, ...config };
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
      await this.effectsEngine.initialize(context);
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

  /** The engine's own effects engine, initialised on its context with the engine. */
  getEffectsEngine(): AudioEffectsEngine {
    return this.effectsEngine;
  }

  dispose(): void {
    this.masterGain?.disconnect();
    this.effectsEngine.dispose();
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
