/**
 * Synthesises the built-in sound effects and music loops: each recipe builds a graph of
 * oscillators, noise, filters, gains, panners, compressors and reverb in an offline audio context,
 * renders it, encodes the result as a 16-bit WAV file and keeps it under the sound's id.
 */
import { encodeAudioBufferToWav, type PcmSource } from '../media/ffmpeg/ffmpeg-commands';
import type { SoundItem } from './sound-item';

export interface GeneratedSound {
  item: SoundItem;
  blob: Blob;
  dataUrl: string;
}

/** Makes the offline context of a render: 2 channels, 44100 Hz. */
export type OfflineContextFactory = (channels: number, frames: number, sampleRate: number) => OfflineAudioContext;

export const SAMPLE_RATE = 44100;

const defaultContextFactory: OfflineContextFactory = (channels, frames, sampleRate) => new OfflineAudioContext(channels, frames, sampleRate);

// --- Tables ---------------------------------------------------------------------------------

const NOTE_NAMES = ['C', 'D', 'E', 'F', 'G', 'A', 'B'];
const NATURAL_SEMITONES = [0, 2, 4, 5, 7, 9, 11];

function pitch(semitone: number, octave: number): number {
  return Math.round(440 * 2 ** ((semitone - 9 + (octave - 4) * 12) / 12) * 100) / 100;
}

function buildNoteTable(): Readonly<Record<string, number>> {
  const table: Record<string, number> = {};
  for (let octave = 1; octave <= 6; octave++) NOTE_NAMES.forEach((n, i) => (table[`${n}${octave}`] = pitch(NATURAL_SEMITONES[i]!, octave)));
  for (let octave = 2; octave <= 5; octave++) {
    for (const [n, s] of [['C#', 1], ['D#', 3], ['F#', 6], ['G#', 8], ['A#', 10], ['Eb', 3], ['Bb', 10], ['Ab', 8]] as const) table[`${n}${octave}`] = pitch(s, octave);
  }
  for (let octave = 3; octave <= 5; octave++) {
    table[`Db${octave}`] = pitch(1, octave);
    table[`Gb${octave}`] = pitch(6, octave);
  }
  table.E5 = 659.25;
  return Object.freeze(table);
}

export const NOTE_FREQUENCIES = buildNoteTable();

const chords = (text: string) => text.split(' / ').map((chord) => chord.split(' '));

export const CHORD_PROGRESSIONS: Readonly<Record<string, string[][]>> = Object.freeze({
  pop: chords('C4 E4 G4 / G3 B3 D4 / A3 C4 E4 / F3 A3 C4'),
  jazz: chords('C4 E4 G4 B4 / A3 C4 E4 G4 / D4 F4 A4 C5 / G3 B3 D4 F4'),
  lofi: chords('C4 Eb4 G4 / Ab3 C4 Eb4 / Bb3 D4 F4 / G3 Bb3 D4'),
  cinematic: chords('C4 G4 C5 / Ab3 Eb4 Ab4 / Bb3 F4 Bb4 / G3 D4 G4'),
  electronic: chords('A3 E4 A4 / F3 C4 F4 / G3 D4 G4 / A3 E4 A4'),
  ambient: chords('C4 G4 D5 G5 / A3 E4 B4 E5 / F3 C4 G4 C5 / G3 D4 A4 D5'),
});

export const MOOD_VOICINGS: Readonly<Record<string, string[][]>> = Object.freeze({
  uplifting: chords('C3 G3 C4 E4 G4 / G2 D3 G3 B3 D4 / A2 E3 A3 C4 E4 / F2 C3 F3 A3 C4'),
  emotional: chords('A2 E3 A3 C4 E4 / F2 C3 F3 A3 C4 / C3 G3 C4 E4 G4 / G2 D3 G3 B3 D4'),
  chill: chords('D3 A3 D4 F#4 A4 / G2 D3 G3 B3 D4 / E3 B3 E4 G4 B4 / A2 E3 A3 C#4 E4'),
  happy: chords('G3 D4 G4 B4 D5 / C3 G3 C4 E4 G4 / D3 A3 D4 F#4 A4 / E3 B3 E4 G4 B4'),
  funky: chords('E3 G3 B3 D4 / A3 C4 E4 G4 / D3 F3 A3 C4 / G3 B3 D4 F4'),
});

export const MELODY_PATTERNS: Readonly<Record<string, readonly number[]>> = Object.freeze({
  bouncy: [0, 0, 4, 4, 7, 4, 2, 0],
  flowing: [0, 2, 4, 2, 0, -1, 0, 2],
  energetic: [0, 7, 4, 7, 0, 4, 7, 12],
});

export const SCALES: Readonly<Record<string, readonly number[]>> = Object.freeze({
  major: [0, 2, 4, 5, 7, 9, 11],
  minor: [0, 2, 3, 5, 7, 8, 10],
  pentatonic: [0, 2, 4, 7, 9],
  blues: [0, 3, 5, 6, 7, 10],
  dorian: [0, 2, 3, 5, 7, 9, 10],
});

export function noteToFreq(name: string): number {
  return NOTE_FREQUENCIES[name] ?? 440;
}

export function getScaleFrequencies(root: number, intervals: readonly number[], octaves = 2): number[] {
  const out: number[] = [];
  for (let o = 0; o < octaves; o++) for (const i of intervals) out.push(root * 2 ** ((i + 12 * o) / 12));
  return out;
}

// --- WAV ------------------------------------------------------------------------------------

/** One 16-bit sample: clamped to [-1, 1], scaled by 32768 below 0 and 32767 otherwise, truncated. */
export function toInt16(sample: number): number {
  const s = Math.max(-1, Math.min(1, sample));
  return Math.trunc(s < 0 ? s * 32768 : s * 32767);
}

/** 16-bit PCM WAV of a buffer with the generator's sample conversion (`toInt16`). */
export function audioBufferToBlob(buffer: PcmSource): Blob {
  return encodeAudioBufferToWav(buffer, toInt16);
}

// --- Graph helpers --------------------------------------------------------------------------

type Step = ['set' | 'lin' | 'exp', number, number];

/** Automates a parameter; step times are relative to `t0`. */
function automate(param: AudioParam, t0: number, ...steps: Step[]): void {
  for (const [kind, value, time] of steps) {
    if (kind === 'set') param.setValueAtTime(value, t0 + time);
    else if (kind === 'lin') param.linearRampToValueAtTime(value, t0 + time);
    else param.exponentialRampToValueAtTime(value, t0 + time);
  }
}

const set = (v: number, t: number): Step => ['set', v, t];
const lin = (v: number, t: number): Step => ['lin', v, t];
const exp = (v: number, t: number): Step => ['exp', v, t];

function chain(...nodes: AudioNode[]): AudioNode {
  for (let i = 0; i + 1 < nodes.length; i++) nodes[i]!.connect(nodes[i + 1]!);
  return nodes[0]!;
}

function oscillator(ctx: BaseAudioContext, type: OscillatorType, frequency: number | Step[], start: number, stop: number): OscillatorNode {
  const osc = ctx.createOscillator();
  osc.type = type;
  if (typeof frequency === 'number') osc.frequency.value = frequency;
  else automate(osc.frequency, start, ...frequency);
  osc.start(start);
  osc.stop(stop);
  return osc;
}

function gain(ctx: BaseAudioContext, t0: number, ...steps: Step[]): GainNode {
  const g = ctx.createGain();
  automate(g.gain, t0, ...steps);
  return g;
}

function constantGain(ctx: BaseAudioContext, value: number): GainNode {
  const g = ctx.createGain();
  g.gain.value = value;
  return g;
}

function filter(ctx: BaseAudioContext, type: BiquadFilterType, frequency: number | Step[], t0 = 0, q?: number): BiquadFilterNode {
  const f = ctx.createBiquadFilter();
  f.type = type;
  if (typeof frequency === 'number') f.frequency.value = frequency;
  else automate(f.frequency, t0, ...frequency);
  if (q !== undefined) f.Q.value = q;
  return f;
}

function compressor(ctx: BaseAudioContext, threshold: number, ratio: number, attack?: number, release?: number): DynamicsCompressorNode {
  const c = ctx.createDynamicsCompressor();
  c.threshold.value = threshold;
  c.ratio.value = ratio;
  if (attack !== undefined) c.attack.value = attack;
  if (release !== undefined) c.release.value = release;
  return c;
}

/** Uniform noise in [-1, 1), drawn afresh; `keep` may zero samples. */
function noise(ctx: BaseAudioContext, seconds: number, channels: number, start: number, keep: () => boolean = () => true): AudioBufferSourceNode {
  const buffer = ctx.createBuffer(channels, Math.max(1, Math.round(seconds * ctx.sampleRate)), ctx.sampleRate);
  for (let c = 0; c < channels; c++) {
    const data = buffer.getChannelData(c);
    for (let i = 0; i < data.length; i++) data[i] = keep() ? Math.random() * 2 - 1 : 0;
  }
  const source = ctx.createBufferSource();
  source.buffer = buffer;
  source.start(start);
  return source;
}

export function createReverbImpulse(ctx: BaseAudioContext, seconds: number, decay: number): AudioBuffer {
  const buffer = ctx.createBuffer(2, Math.round(seconds * SAMPLE_RATE), SAMPLE_RATE);
  for (let c = 0; c < 2; c++) {
    const data = buffer.getChannelData(c);
    for (let n = 0; n < data.length; n++) data[n] = (Math.random() * 2 - 1) * Math.exp((-decay * n) / SAMPLE_RATE);
  }
  return buffer;
}

export function createWarmPad(ctx: BaseAudioContext, frequency: number, start: number, duration: number, amplitude: number, destination: AudioNode): void {
  [-12, -5, 0, 5, 7, 12].forEach((detune, k) => {
    const osc = oscillator(ctx, k % 2 === 0 ? 'sine' : 'triangle', frequency, start, start + duration);
    osc.detune.value = detune;
    const level = amplitude / 6;
    chain(osc, filter(ctx, 'lowpass', 2000 + 500 * Math.sin(k), 0, 0.5), gain(ctx, start, set(0, 0), lin(level, 0.15), set(level * 0.7, duration - 0.3), lin(0, duration)), destination);
  });
}

export function createPluckySynth(ctx: BaseAudioContext, f: number, start: number, duration: number, amplitude: number, destination: AudioNode): void {
  const lowpass = filter(ctx, 'lowpass', [set(f * 8, 0), exp(f * 2, 0.1)], start, 2);
  chain(lowpass, gain(ctx, start, set(0, 0), lin(amplitude, 0.01), exp(amplitude * 0.3, 0.1), exp(0.001, duration)), destination);
  oscillator(ctx, 'sawtooth', f, start, start + duration).connect(lowpass);
  oscillator(ctx, 'square', f * 1.002, start, start + duration).connect(lowpass);
}

export function createRichBass(ctx: BaseAudioContext, f: number, start: number, duration: number, amplitude: number, destination: AudioNode): void {
  chain(oscillator(ctx, 'sine', f, start, start + duration), gain(ctx, start, set(0, 0), lin(0.7 * amplitude, 0.02), exp(0.4 * amplitude, 0.3 * duration), lin(0, duration)), destination);
  chain(
    oscillator(ctx, 'sawtooth', 2 * f, start, start + duration),
    filter(ctx, 'lowpass', [set(800, 0), exp(200, 0.5 * duration)], start),
    gain(ctx, start, set(0, 0), lin(0.3 * amplitude, 0.01), exp(0.001, 0.5 * duration)),
    destination,
  );
}

export function createPunchyKick(ctx: BaseAudioContext, start: number, amplitude: number, destination: AudioNode): void {
  const comp = compressor(ctx, -10, 4, 0.003, 0.1);
  comp.connect(destination);
  chain(oscillator(ctx, 'sine', [set(150, 0), exp(40, 0.08)], start, start + 0.3), gain(ctx, start, set(amplitude, 0), exp(0.001, 0.3)), comp);
  chain(oscillator(ctx, 'triangle', 1000, start, start + 0.02), gain(ctx, start, set(0.3 * amplitude, 0), exp(0.001, 0.02)), comp);
}

export function createCrispSnare(ctx: BaseAudioContext, start: number, amplitude: number, destination: AudioNode): void {
  chain(noise(ctx, 0.2, 1, start), filter(ctx, 'bandpass', 5000, 0, 1), gain(ctx, start, set(0.5 * amplitude, 0), exp(0.001, 0.15)), destination);
  chain(oscillator(ctx, 'triangle', [set(200, 0), exp(100, 0.05)], start, start + 0.1), gain(ctx, start, set(0.4 * amplitude, 0), exp(0.001, 0.1)), destination);
}

export function createShimmeringHiHat(ctx: BaseAudioContext, start: number, amplitude: number, open: boolean, destination: AudioNode): void {
  const length = open ? 0.15 : 0.04;
  chain(noise(ctx, length, 1, start), filter(ctx, 'highpass', 7000), filter(ctx, 'bandpass', 10000, 0, 0.5), gain(ctx, start, set(amplitude, 0), exp(0.001, length)), destination);
}

// --- The generator --------------------------------------------------------------------------

type ItemFields = Omit<SoundItem, 'id' | 'name' | 'duration' | 'previewUrl' | 'downloadUrl' | 'isBuiltin' | 'license'>;

export class SoundGenerator {
  private readonly cache = new Map<string, GeneratedSound>();
  private readonly pending = new Map<string, Promise<GeneratedSound>>();

  constructor(private readonly createContext: OfflineContextFactory = defaultContextFactory) {}

  getCached(id: string): GeneratedSound | undefined {
    return this.cache.get(id);
  }

  /** Renders one sound once per run: a cached or running id gives the first render. */
  private render(id: string, name: string, duration: number, fields: ItemFields, build: (ctx: OfflineAudioContext, out: AudioNode) => void): Promise<GeneratedSound> {
    const cached = this.cache.get(id);
    if (cached) return Promise.resolve(cached);
    const running = this.pending.get(id);
    if (running) return running;
    const job = (async () => {
      const ctx = this.createContext(2, Math.round(SAMPLE_RATE * duration), SAMPLE_RATE);
      build(ctx, ctx.destination);
      const buffer = await ctx.startRendering();
      const blob = audioBufferToBlob(buffer);
      const dataUrl = URL.createObjectURL(blob);
      const item: SoundItem = { id, name, duration, ...fields, previewUrl: dataUrl, downloadUrl: dataUrl, isBuiltin: true, license: 'royalty-free' };
      const sound = { item, blob, dataUrl };
      this.cache.set(id, sound);
      return sound;
    })().finally(() => this.pending.delete(id));
    this.pending.set(id, job);
    return job;
  }

  private sfx(id: string, name: string, duration: number, subcategory: string, tags: string[], build: (ctx: OfflineAudioContext, out: AudioNode) => void, mood?: string[]) {
    return this.render(id, name, duration, { category: 'sfx', subcategory, tags, ...(mood ? { mood } : {}) }, build);
  }

  private music(id: string, name: string, duration: number, fields: { bpm: number; genre: string; mood: string[]; key?: string; tags: string[] }, build: (ctx: OfflineAudioContext, out: AudioNode) => void) {
    const { genre, ...rest } = fields;
    return this.render(id, name, duration, { category: 'music', subcategory: genre, ...rest }, build);
  }

  generateWhoosh(id: string, name: string, duration: number, fast = true): Promise<GeneratedSound> {
    return this.sfx(id, name, duration, 'whoosh', ['transition', 'movement', fast ? 'quick' : 'gentle'], (ctx, out) => {
      const band = filter(ctx, 'bandpass', [set(fast ? 2000 : 800, 0), exp(fast ? 8000 : 3000, 0.3 * duration), exp(fast ? 1000 : 400, duration)], 0, fast ? 5 : 2);
      const panner = ctx.createStereoPanner();
      automate(panner.pan, 0, set(-0.5, 0), lin(0.5, duration));
      chain(noise(ctx, duration, 2, 0), band, gain(ctx, 0, set(0, 0), lin(0.6, 0.1 * duration), lin(0.8, 0.3 * duration), exp(0.01, duration)), panner, out);
    });
  }

  generateImpact(id: string, name: string, heavy = true): Promise<GeneratedSound> {
    const duration = heavy ? 1.2 : 0.6;
    return this.sfx(id, name, duration, 'impacts', [heavy ? 'heavy' : 'light', 'punch', 'hit'], (ctx, out) => {
      chain(oscillator(ctx, 'sine', [set(heavy ? 80 : 150, 0), exp(heavy ? 30 : 50, duration)], 0, duration), gain(ctx, 0, set(1, 0), exp(0.01, duration)), compressor(ctx, -20, 12), out);
      chain(noise(ctx, 0.1, 2, 0), filter(ctx, 'lowpass', heavy ? 500 : 1000), gain(ctx, 0, set(0.8, 0), exp(0.01, 0.1)), out);
    });
  }

  /** A falling sine blip: click (2000 → 800 Hz) and pop (400 → 100 Hz). */
  private blip(id: string, name: string, duration: number, from: number, to: number, level: number, subcategory: string, tags: string[]) {
    return this.sfx(id, name, duration, subcategory, tags, (ctx, out) => {
      chain(oscillator(ctx, 'sine', [set(from, 0), exp(to, duration)], 0, duration), gain(ctx, 0, set(level, 0), exp(0.01, duration)), out);
    });
  }

  generateClick(id: string, name: string): Promise<GeneratedSound> {
    return this.blip(id, name, 0.08, 2000, 800, 0.5, 'ui', ['button', 'interface', 'tap']);
  }

  generatePop(id: string, name: string): Promise<GeneratedSound> {
    return this.blip(id, name, 0.15, 400, 100, 0.6, 'cartoon', ['bubble', 'appear', 'fun']);
  }

  /** Short tones in sequence, each with an attack and an exponential tail. */
  private tones(ctx: BaseAudioContext, out: AudioNode, type: OscillatorType, notes: [frequency: number, start: number][], peak: number, attack: number, length: number): void {
    for (const [f, start] of notes) chain(oscillator(ctx, type, f, start, start + length), gain(ctx, start, set(0, 0), lin(peak, attack), exp(0.01, length)), out);
  }

  generateNotification(id: string, name: string): Promise<GeneratedSound> {
    return this.sfx(id, name, 0.5, 'ui', ['alert', 'bell', 'message'], (ctx, out) => this.tones(ctx, out, 'sine', [[880, 0], [1100, 0.08], [1320, 0.16]], 0.3, 0.02, 0.15));
  }

  generateSuccess(id: string, name: string): Promise<GeneratedSound> {
    return this.sfx(id, name, 0.6, 'ui', ['complete', 'achievement', 'positive'], (ctx, out) =>
      this.tones(ctx, out, 'triangle', [[523.25, 0], [659.25, 0.1], [783.99, 0.2], [1046.5, 0.3]], 0.25, 0.03, 0.25),
    );
  }

  generateBoing(id: string, name: string): Promise<GeneratedSound> {
    return this.sfx(id, name, 0.4, 'cartoon', ['bounce', 'spring', 'funny'], (ctx, out) => {
      const carrier = oscillator(ctx, 'sine', [set(300, 0), exp(100, 0.4)], 0, 0.4);
      chain(oscillator(ctx, 'sine', 12, 0, 0.4), gain(ctx, 0, set(200, 0), exp(1, 0.4))).connect(carrier.frequency);
      chain(carrier, gain(ctx, 0, set(0.5, 0), exp(0.01, 0.4)), out);
    });
  }

  generateGlitch(id: string, name: string): Promise<GeneratedSound> {
    return this.sfx(id, name, 0.5, 'transitions', ['digital', 'error', 'tech'], (ctx, out) => {
      for (let h = 0; h < 8; h++) {
        const start = 0.05 * h + Math.random() * 0.02;
        const length = 0.02 + Math.random() * 0.03;
        chain(noise(ctx, length, 2, start, () => Math.random() < 0.5), filter(ctx, 'bandpass', 1000 + Math.random() * 3000, 0, 10), constantGain(ctx, 0.3 + Math.random() * 0.3), out);
      }
    });
  }

  generateRiser(id: string, name: string): Promise<GeneratedSound> {
    return this.sfx(id, name, 2, 'transitions', ['build-up', 'riser', 'tension'], (ctx, out) => {
      chain(noise(ctx, 2, 2, 0), filter(ctx, 'highpass', [set(100, 0), exp(8000, 2)], 0, 5), gain(ctx, 0, set(0.1, 0), lin(0.6, 1.8), lin(0, 2)), out);
    });
  }

  generateLaser(id: string, name: string): Promise<GeneratedSound> {
    return this.sfx(id, name, 0.25, 'sci-fi', ['weapon', 'space', 'shoot'], (ctx, out) => {
      chain(oscillator(ctx, 'sawtooth', [set(2000, 0), exp(100, 0.25)], 0, 0.25), filter(ctx, 'lowpass', [set(5000, 0), exp(500, 0.25)]), gain(ctx, 0, set(0.4, 0), exp(0.01, 0.25)), out);
    });
  }

  generatePowerUp(id: string, name: string): Promise<GeneratedSound> {
    return this.sfx(id, name, 1.2, 'sci-fi', ['energy', 'charge', 'activate'], (ctx, out) => {
      chain(oscillator(ctx, 'sine', [set(200, 0), exp(1200, 1.2)], 0, 1.2), gain(ctx, 0, set(0, 0), lin(0.3, 0.12), lin(0.4, 0.96), lin(0, 1.2)), out);
      chain(oscillator(ctx, 'triangle', [set(400, 0), exp(2400, 1.2)], 0, 1.2), gain(ctx, 0, set(0, 0), lin(0.15, 0.12), lin(0.2, 0.96), lin(0, 1.2)), out);
    });
  }

  generateStinger(id: string, name: string, mood: string[]): Promise<GeneratedSound> {
    return this.sfx(
      id,
      name,
      3,
      'musical',
      ['stinger', 'logo', 'intro'],
      (ctx, out) => {
        ['C4', 'E4', 'G4', 'C5'].forEach((note, i) => {
          const f = noteToFreq(note);
          const start = 0.05 * i;
          chain(oscillator(ctx, 'triangle', f, start, 3), gain(ctx, start, set(0, 0), lin(0.2, 0.05), set(0.15, 0.5), exp(0.01, 3 - start)), out);
          chain(oscillator(ctx, 'sine', 2 * f, start, start + 1.5), gain(ctx, start, set(0, 0), lin(0.08, 0.05), exp(0.01, 1.5)), out);
        });
      },
      mood,
    );
  }

  generateCinematicHit(id: string, name: string): Promise<GeneratedSound> {
    return this.sfx(
      id,
      name,
      4,
      'impacts',
      ['cinematic', 'hit', 'epic', 'trailer'],
      (ctx, out) => {
        chain(oscillator(ctx, 'sine', [set(60, 0), exp(20, 4)], 0, 4), gain(ctx, 0, set(0.8, 0), exp(0.01, 4)), out);
        chain(noise(ctx, 0.5, 2, 0), filter(ctx, 'lowpass', [set(2000, 0), exp(100, 0.5)]), gain(ctx, 0, set(0.6, 0), exp(0.01, 0.5)), out);
        for (const f of [65.41, 130.81, 261.63]) {
          chain(oscillator(ctx, 'sawtooth', f, 0, 3), filter(ctx, 'lowpass', [set(1000, 0), exp(100, 2)]), gain(ctx, 0, set(0.15, 0), exp(0.01, 3)), out);
        }
      },
      ['tense', 'dark'],
    );
  }

  generateTypingSound(id: string, name: string): Promise<GeneratedSound> {
    return this.sfx(id, name, 0.08, 'ui', ['keyboard', 'typing', 'click'], (ctx, out) => {
      chain(oscillator(ctx, 'square', [set(800 + Math.random() * 400, 0), exp(200, 0.08)], 0, 0.08), filter(ctx, 'bandpass', 2000, 0, 2), gain(ctx, 0, set(0.2, 0), exp(0.01, 0.08)), out);
    });
  }

  generateErrorSound(id: string, name: string): Promise<GeneratedSound> {
    return this.sfx(id, name, 0.4, 'ui', ['error', 'warning', 'alert'], (ctx, out) => {
      for (const start of [0, 0.15]) chain(oscillator(ctx, 'square', 220, start, start + 0.12), gain(ctx, start, set(0, 0), lin(0.25, 0.02), lin(0, 0.12)), out);
    });
  }

  generateCountdown(id: string, name: string): Promise<GeneratedSound> {
    return this.sfx(id, name, 4, 'ui', ['countdown', 'timer', 'beep'], (ctx, out) => {
      for (let i = 0; i < 4; i++) {
        const last = i === 3;
        const length = last ? 0.8 : 0.15;
        chain(oscillator(ctx, 'sine', last ? 880 : 440, i, i + length), gain(ctx, i, set(0, 0), lin(last ? 0.4 : 0.3, 0.02), exp(0.01, length)), out);
      }
    });
  }

  generateSimpleBeat(id: string, name: string, bpm: number, genre: string, mood: string[]): Promise<GeneratedSound> {
    const b = 60 / bpm;
    return this.music(id, name, 8, { bpm, genre, mood, key: 'C Major', tags: ['beat', 'loop', genre] }, (ctx, out) => {
      for (let y = 0; y < Math.floor(8 / b); y++) {
        const t = y * b;
        const accent = y % 4 === 0;
        chain(oscillator(ctx, 'sine', [set(accent ? 150 : 100, 0), exp(40, 0.1)], t, t + 0.15), gain(ctx, t, set(accent ? 0.8 : 0.5, 0), exp(0.01, 0.15)), out);
        if (y % 4 === 2) chain(noise(ctx, 0.1, 1, t), filter(ctx, 'highpass', 7000), gain(ctx, t, set(0.3, 0), exp(0.01, 0.05)), out);
      }
    });
  }

  generateAmbientPad(id: string, name: string, genre: string, mood: string[]): Promise<GeneratedSound> {
    return this.music(id, name, 10, { bpm: 60, genre, mood, key: 'C Major', tags: ['ambient', 'pad', 'atmospheric'] }, (ctx, out) => {
      for (const f of [261.63, 329.63, 392, 523.25]) {
        const lowpass = filter(ctx, 'lowpass', [set(800, 0), lin(2000, 5), lin(600, 10)]);
        chain(lowpass, gain(ctx, 0, set(0, 0), lin(0.08, 3), set(0.08, 7), lin(0, 10)), out);
        oscillator(ctx, 'sine', f, 0, 10).connect(lowpass);
        oscillator(ctx, 'sine', f * 1.002, 0, 10).connect(lowpass);
      }
    });
  }

  generateChordProgression(id: string, name: string, bpm: number, genre: string, mood: string[], style = 'pop'): Promise<GeneratedSound> {
    const p = 4 * (60 / bpm);
    return this.music(id, name, 16, { bpm, genre, mood, key: 'C Major', tags: ['chords', 'progression', genre] }, (ctx, out) => {
      (CHORD_PROGRESSIONS[style] ?? CHORD_PROGRESSIONS.pop!).forEach((chord, k) => {
        const start = k * p;
        const end = start + p;
        for (const note of chord) {
          const f = noteToFreq(note);
          const lowpass = filter(ctx, 'lowpass', [set(2000, start), lin(800, end)], 0, 1);
          chain(lowpass, gain(ctx, start, set(0, 0), lin(0.12, 0.1), set(0.1, p - 0.2), lin(0, p)), out);
          oscillator(ctx, genre === 'electronic' ? 'sawtooth' : 'triangle', f, start, end).connect(lowpass);
          oscillator(ctx, 'sine', f * 1.001, start, end).connect(lowpass);
        }
      });
    });
  }

  generateMelody(id: string, name: string, bpm: number, genre: string, mood: string[], scale = 'pentatonic'): Promise<GeneratedSound> {
    const g = 60 / bpm / 2;
    return this.music(id, name, 8, { bpm, genre, mood, key: 'C Major', tags: ['melody', 'lead', genre] }, (ctx, out) => {
      const frequencies = getScaleFrequencies(261.63, SCALES[scale] ?? SCALES.pentatonic!, 2);
      let position = Math.floor(frequencies.length / 2);
      for (let y = 0; y < Math.floor(8 / g); y++) {
        const t = y * g;
        position = Math.max(0, Math.min(frequencies.length - 1, position + Math.floor(Math.random() * 5) - 2));
        const f = frequencies[position]!;
        const osc = oscillator(ctx, genre === 'lofi' ? 'triangle' : 'sine', f, t, t + g);
        chain(oscillator(ctx, 'sine', 5, t, t + g), constantGain(ctx, 0.01 * f)).connect(osc.frequency);
        chain(osc, filter(ctx, 'lowpass', 3000), gain(ctx, t, set(0, 0), lin(0.2, 0.02), exp(0.01, 0.9 * g)), out);
      }
    });
  }

  generateArpeggio(id: string, name: string, bpm: number, genre: string, mood: string[]): Promise<GeneratedSound> {
    const b = 60 / bpm;
    const q = b / 4;
    return this.music(id, name, 8, { bpm, genre, mood, key: 'A Minor', tags: ['arpeggio', 'synth', genre] }, (ctx, out) => {
      CHORD_PROGRESSIONS.electronic!.forEach((chord, k) => {
        for (let m = 0; m < 8; m++) {
          const t = 2 * k * b + m * q;
          if (t >= 8) return;
          chain(oscillator(ctx, 'sawtooth', noteToFreq(chord[m % 3]!), t, t + q), filter(ctx, 'lowpass', [set(4000, 0), exp(500, q)], t, 5), gain(ctx, t, set(0, 0), lin(0.15, 0.01), exp(0.01, 0.8 * q)), out);
        }
      });
    });
  }

  generateBassline(id: string, name: string, bpm: number, genre: string, mood: string[]): Promise<GeneratedSound> {
    const b = 60 / bpm;
    return this.music(id, name, 8, { bpm, genre, mood, key: 'C Minor', tags: ['bass', 'groove', genre] }, (ctx, out) => {
      ['C2', 'C2', 'G2', 'G2', 'A2', 'A2', 'F2', 'F2'].forEach((note, i) => {
        const t = i * b;
        const f = noteToFreq(note);
        const level = gain(ctx, t, set(0, 0), lin(0.4, 0.02), exp(0.1, 0.8 * b));
        level.connect(out);
        chain(oscillator(ctx, 'sawtooth', f, t, t + b), filter(ctx, 'lowpass', [set(800, 0), exp(200, b)], t, 8), level);
        chain(oscillator(ctx, 'sine', f / 2, t, t + b), constantGain(ctx, 0.3), level);
      });
    });
  }

  generateDrumLoop(id: string, name: string, bpm: number, genre: string, mood: string[], pattern = 'basic'): Promise<GeneratedSound> {
    const b = 60 / bpm;
    return this.music(id, name, 8, { bpm, genre, mood, tags: ['drums', 'loop', 'beat', genre] }, (ctx, out) => {
      const kicks = pattern === 'complex' ? [0, 6, 8, 14] : [0, 8];
      for (let bar = 0; bar < Math.floor(8 / (4 * b)); bar++) {
        for (let step = 0; step < 16; step++) {
          const t = bar * 4 * b + (step * b) / 4;
          if (t >= 8) break;
          if (kicks.includes(step)) {
            chain(oscillator(ctx, 'sine', [set(150, 0), exp(30, 0.15)], t, t + 0.2), gain(ctx, t, set(0.8, 0), exp(0.01, 0.2)), out);
            chain(oscillator(ctx, 'triangle', [set(1000, 0), exp(100, 0.03)], t, t + 0.03), gain(ctx, t, set(0.3, 0), exp(0.01, 0.03)), out);
          }
          if (step === 4 || step === 12) {
            chain(noise(ctx, 0.15, 1, t), filter(ctx, 'highpass', 1000), gain(ctx, t, set(0.5, 0), exp(0.01, 0.15)), out);
            chain(oscillator(ctx, 'triangle', [set(200, 0), exp(100, 0.05)], t, t + 0.1), gain(ctx, t, set(0.3, 0), exp(0.01, 0.1)), out);
          }
          if (pattern !== 'minimal') {
            const accent = step === 2 || step === 10;
            chain(noise(ctx, 0.05, 1, t), filter(ctx, 'highpass', 8000), gain(ctx, t, set(accent ? 0.25 : 0.15, 0), exp(0.01, accent ? 0.1 : 0.03)), out);
          }
        }
      }
    });
  }

  generateFullTrack(id: string, name: string, bpm: number, genre: string, mood: string[]): Promise<GeneratedSound> {
    const b = 60 / bpm;
    const bar = 4 * b;
    return this.music(id, name, 16, { bpm, genre, mood, key: 'C Major', tags: ['full', 'track', 'complete', genre] }, (ctx, out) => {
      const comp = compressor(ctx, -6, 3, 0.003, 0.25);
      comp.connect(out);
      const reverb = ctx.createConvolver();
      reverb.buffer = createReverbImpulse(ctx, 2.5, 3);
      chain(reverb, constantGain(ctx, 0.25), comp);
      const dry = constantGain(ctx, 0.8);
      dry.connect(comp);
      const has = (...words: string[]) => mood.some((m) => words.includes(m));
      const bright = has('happy', 'bright', 'playful');
      const energetic = has('energetic', 'inspiring');
      const calm = has('calm', 'nostalgic');
      const voicings = MOOD_VOICINGS[bright ? 'happy' : energetic ? 'uplifting' : calm ? 'chill' : genre === 'hip-hop' ? 'funky' : 'emotional']!;
      const melody = MELODY_PATTERNS[bright ? 'bouncy' : energetic ? 'energetic' : 'flowing']!;
      for (let v = 0; v < Math.floor(16 / bar); v++) {
        const T = v * bar;
        const voicing = voicings[v % 4]!.map(noteToFreq);
        voicing.forEach((f, n) => {
          if (n < 2) {
            createWarmPad(ctx, f, T, bar, 0.12, reverb);
            createWarmPad(ctx, f, T, bar, 0.08, dry);
          } else createWarmPad(ctx, f, T, bar, 0.06, reverb);
        });
        const sparse = genre === 'hip-hop' || genre === 'electronic';
        for (const beat of sparse ? [0, 2] : [0, 1, 2, 3]) createRichBass(ctx, voicing[0]!, T + beat * b, (sparse ? 0.8 : 0.7) * b, sparse ? 0.4 : 0.3, dry);
        if (v % 2 === 0) {
          const base = voicing[2] ?? voicing[1]!;
          melody.forEach((semitones, j) => {
            const t = T + (j * b) / 2;
            if (t < T + bar - 0.1) createPluckySynth(ctx, base * 2 ** (semitones / 12), t, 0.4 * b, 0.15, reverb);
          });
        }
      }
      const busyHats = genre === 'electronic' || genre === 'pop' || energetic;
      for (let i = 0; i < Math.floor(16 / b); i++) {
        const t = i * b;
        const q = i % 4;
        if (q === 0 || q === 2) createPunchyKick(ctx, t, 0.5, dry);
        else createCrispSnare(ctx, t, 0.35, reverb);
        if (busyHats) {
          createShimmeringHiHat(ctx, t, 0.08, false, reverb);
          if (q === 2) createShimmeringHiHat(ctx, t + b / 2, 0.06, true, reverb);
        } else if (q === 0 || q === 2) createShimmeringHiHat(ctx, t, 0.07, false, reverb);
        if (genre === 'hip-hop' && Math.floor(i / 4) % 2 === 1 && q === 0) {
          createShimmeringHiHat(ctx, t + b / 4, 0.04, false, dry);
          createShimmeringHiHat(ctx, t + (3 * b) / 4, 0.04, false, dry);
        }
      }
    });
  }

  dispose(): void {
    for (const sound of this.cache.values()) URL.revokeObjectURL(sound.dataUrl);
    this.cache.clear();
  }
}

let generator: SoundGenerator | null = null;

export function getSoundGenerator(): SoundGenerator {
  generator ??= new SoundGenerator();
  return generator;
}
