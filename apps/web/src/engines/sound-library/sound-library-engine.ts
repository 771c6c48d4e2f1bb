/**
 * The built-in library of sound effects and music loops. Creating the engine starts synthesising
 * the catalogue; the lists and the search answer from what is stored at the time of the call, so
 * callers that need the catalogue wait for `ensureInitialized()` first.
 */
import { BUILTIN_CATALOGUE, type CatalogueEntry } from './catalogue';
import { getSoundGenerator, type GeneratedSound, type SoundGenerator } from './sound-generator';
import type { SoundItem } from './sound-item';
import { IdleSuspender } from '@/engines/audio/quiet-context';

export type { SoundItem } from './sound-item';

export interface SoundSearchFilter {
  category?: SoundItem['category'];
  subcategory?: string;
  mood?: string[];
  minDuration?: number;
  maxDuration?: number;
  minBpm?: number;
  maxBpm?: number;
  searchQuery?: string;
}

export interface AudioAnalysis {
  bpm: number;
  key: string;
  beats: { time: number; strength: number; type: 'downbeat' | 'beat' }[];
  waveform: number[];
}

/**
 * How many offline renders run at once while the catalogue is made. Starting all 109 together
 * stalls the page's audio thread and main thread for seconds; a few at a time keep it responsive.
 */
export const CATALOGUE_RENDER_CONCURRENCY = 4;

const GUESSED_KEYS = ['C Major', 'G Major', 'D Major', 'A Major', 'E Major', 'A Minor', 'E Minor', 'D Minor', 'B Minor', 'F Major'];

/** Runs the tasks with at most `limit` in flight; results in task order; the first failure rejects. */
export async function runBounded<T>(tasks: readonly (() => Promise<T>)[], limit: number): Promise<T[]> {
  const results = new Array<T>(tasks.length);
  let next = 0;
  let failed = false;
  const worker = async () => {
    while (!failed && next < tasks.length) {
      const i = next++;
      try {
        results[i] = await tasks[i]!();
      } catch (error) {
        failed = true;
        throw error;
      }
    }
  };
  await Promise.all(Array.from({ length: Math.min(limit, tasks.length) }, worker));
  return results;
}

export class SoundLibraryEngine {
  private sounds = new Map<string, SoundItem>();
  private readonly soundBlobs = new Map<string, Blob>();
  private initialized = false;
  private readonly generation: Promise<void>;
  private previewContext: AudioContext | null = null;
  private previewIdle: IdleSuspender | null = null;
  /** The preview being fetched and decoded; while it is the latest, its context is kept awake for it. */
  private previewLoading: number | null = null;
  private previewSource: AudioBufferSourceNode | null = null;
  private previewGain: GainNode | null = null;
  /** Counts preview starts and stops: a preview still fetching plays only while it is the latest. */
  private previewRequest = 0;

  constructor(
    private readonly generator: SoundGenerator = getSoundGenerator(),
    private readonly catalogue: readonly CatalogueEntry[] = BUILTIN_CATALOGUE,
    private readonly renderConcurrency = CATALOGUE_RENDER_CONCURRENCY,
  ) {
    this.generation = this.loadBuiltinSounds();
  }

  private async loadBuiltinSounds(): Promise<void> {
    if (this.initialized) return;
    let results: GeneratedSound[];
    try {
      results = await runBounded(
        this.catalogue.map((entry) => () => entry.recipe(this.generator)),
        this.renderConcurrency,
      );
    } catch (error) {
      console.error('[SoundLibrary] Failed to generate sounds:', error);
      return;
    }
    for (const { item, blob } of results) {
      this.sounds.set(item.id, item);
      this.soundBlobs.set(item.id, blob);
    }
    this.initialized = true;
  }

  ensureInitialized(): Promise<void> {
    return this.generation;
  }

  isInitialized(): boolean {
    return this.initialized;
  }

  getAllSounds(): SoundItem[] {
    return [...this.sounds.values()];
  }

  getMusic(): SoundItem[] {
    return this.getByCategory('music');
  }

  getSFX(): SoundItem[] {
    return this.getByCategory('sfx');
  }

  getByCategory(category: SoundItem['category']): SoundItem[] {
    return this.getAllSounds().filter((s) => s.category === category);
  }

  getBySubcategory(subcategory: string): SoundItem[] {
    return this.getAllSounds().filter((s) => s.subcategory === subcategory);
  }

  getSound(id: string): SoundItem | undefined {
    return this.sounds.get(id);
  }

  getSoundBlob(id: string): Blob | undefined {
    return this.soundBlobs.get(id);
  }

  search(filter: SoundSearchFilter): SoundItem[] {
    let found = this.getAllSounds();
    const { category, subcategory, mood, minDuration, maxDuration, minBpm, maxBpm, searchQuery } = filter;
    if (category) found = found.filter((s) => s.category === category);
    if (subcategory) found = found.filter((s) => s.subcategory === subcategory);
    if (mood && mood.length > 0) found = found.filter((s) => s.mood?.some((m) => mood.includes(m)));
    if (minDuration !== undefined) found = found.filter((s) => s.duration >= minDuration);
    if (maxDuration !== undefined) found = found.filter((s) => s.duration <= maxDuration);
    if (minBpm !== undefined || maxBpm !== undefined) {
      found = found.filter((s) => s.bpm !== undefined && s.bpm >= (minBpm ?? -Infinity) && s.bpm <= (maxBpm ?? Infinity));
    }
    if (searchQuery) {
      const q = searchQuery.toLowerCase();
      found = found.filter((s) => s.name.toLowerCase().includes(q) || s.tags.some((t) => t.toLowerCase().includes(q)));
    }
    return found;
  }

  async previewSound(item: SoundItem): Promise<void> {
    this.stopPreview();
    const request = this.previewRequest;
    if (!item.previewUrl) return;
    this.previewLoading = request;
    try {
      if (!this.previewContext) {
        this.previewContext = new AudioContext();
        // Awake while a preview plays or is on its way: a fetch slower than the idle time must not start on a suspended context.
        this.previewIdle = new IdleSuspender(this.previewContext, () => this.previewSource !== null || this.previewLoading === this.previewRequest);
      }
      const context = this.previewContext;
      // Resumed here, in the gesture that asked for the preview (an idle context was suspended).
      if (context.state === 'suspended') void context.resume().catch(() => undefined);
      const response = await fetch(item.previewUrl);
      const bytes = await response.arrayBuffer();
      if (request !== this.previewRequest) return;
      const buffer = await context.decodeAudioData(bytes);
      // A later preview or a stop came while this one was fetching or decoding: it never starts.
      if (request !== this.previewRequest) return;
      const source = context.createBufferSource();
      source.buffer = buffer;
      const level = context.createGain();
      level.gain.value = 0.7;
      source.connect(level).connect(context.destination);
      source.start();
      this.previewSource = source;
      this.previewGain = level;
      source.onended = () => {
        if (this.previewSource !== source) return;
        this.previewSource = null;
        this.previewIdle?.check();
      };
    } catch (error) {
      console.error('[SoundLibrary] Preview failed:', error);
    } finally {
      if (this.previewLoading === request) {
        this.previewLoading = null;
        this.previewIdle?.check();
      }
    }
  }

  stopPreview(): void {
    this.previewRequest += 1;
    if (this.previewSource) {
      try {
        this.previewSource.stop();
      } catch {
        // Already stopped.
      }
      this.previewSource.disconnect();
    }
    this.previewGain?.disconnect();
    this.previewSource = null;
    this.previewGain = null;
    this.previewIdle?.check();
  }

  analyzeAudio(buffer: Pick<AudioBuffer, 'sampleRate' | 'getChannelData'>): AudioAnalysis {
    const samples = buffer.getChannelData(0);
    const rate = buffer.sampleRate;
    const block = Math.floor(samples.length / 200);
    const waveform = Array.from({ length: 200 }, (_, i) => {
      let peak = 0;
      for (let k = i * block; k < (i + 1) * block; k++) peak = Math.max(peak, Math.abs(samples[k]!));
      return peak;
    });
    const window = Math.floor(0.02 * rate);
    const hop = Math.floor(0.01 * rate);
    const energies: number[] = [];
    for (let start = 0; start < samples.length - window; start += hop) {
      let sum = 0;
      for (let k = start; k < start + window; k++) sum += samples[k]! * samples[k]!;
      energies.push(sum / window);
    }
    const mean = energies.length > 0 ? energies.reduce((a, b) => a + b, 0) / energies.length : 0;
    const beats: AudioAnalysis['beats'] = [];
    let lastBeat = -Infinity;
    for (let d = 1; d < energies.length - 1; d++) {
      const e = energies[d]!;
      const time = (d * hop) / rate;
      if (e > 1.5 * mean && e > energies[d - 1]! && e > energies[d + 1]! && time - lastBeat > 0.2) {
        beats.push({ time, strength: Math.min(e / mean, 2), type: beats.length % 4 === 0 ? 'downbeat' : 'beat' });
        lastBeat = time;
      }
    }
    let bpm = 120;
    if (beats.length >= 4) {
      const first = beats.slice(0, 20);
      const interval = (first[first.length - 1]!.time - first[0]!.time) / (first.length - 1);
      bpm = Math.min(200, Math.max(60, Math.round(60 / interval)));
    }
    return { bpm, key: GUESSED_KEYS[Math.floor(Math.random() * GUESSED_KEYS.length)]!, beats, waveform };
  }

  addCustomSound(item: SoundItem): SoundItem {
    const stored = { ...item, isBuiltin: false };
    this.sounds.set(stored.id, stored);
    return stored;
  }

  removeSound(id: string): boolean {
    const item = this.sounds.get(id);
    if (!item || item.isBuiltin) return false;
    return this.sounds.delete(id);
  }

  dispose(): void {
    this.stopPreview();
    this.previewIdle?.dispose();
    this.previewIdle = null;
    void this.previewContext?.close();
    this.previewContext = null;
    this.sounds = new Map();
  }
}
