/**
 * Waveforms through the media engine, with a memory cache (20 media) and, when given the storage
 * engine, the "waveforms" store; coarser resolutions, the resolution for a zoom level, and slices.
 */
import type { StorageEngine, WaveformRecord } from '@/project/storage/storage-engine';
import { getMediaEngine, type MediaBunnyEngine, type WaveformData } from './mediabunny-engine';

export const WAVEFORM_RESOLUTIONS = { OVERVIEW: 10, MEDIUM: 100, HIGH: 200 } as const;
export const MAX_MEMORY_CACHE_SIZE = 20;

export interface WaveformGenerationOptions {
  samplesPerSecond: number;
  enableCaching: boolean;
}

export interface MultiResolutionWaveform {
  mediaId: string;
  duration: number;
  resolutions: Map<number, WaveformData>;
}

interface MemoryEntry {
  mediaId: string;
  data: WaveformData;
}

type WaveformStorage = Pick<StorageEngine, 'loadWaveform' | 'saveWaveform' | 'deleteWaveform'>;

export class WaveformGenerator {
  private readonly memory = new Map<string, MemoryEntry>();

  constructor(
    private readonly mediaEngine: MediaBunnyEngine = getMediaEngine(),
    private storage: WaveformStorage | null = null,
  ) {}

  setStorageEngine(storage: WaveformStorage): void {
    this.storage = storage;
  }

  async generateWaveform(file: Blob, mediaId: string, options: Partial<WaveformGenerationOptions> = {}): Promise<WaveformData> {
    const opts: WaveformGenerationOptions = { samplesPerSecond: WAVEFORM_RESOLUTIONS.MEDIUM, enableCaching: true, ...options };
    const rate = opts.samplesPerSecond;
    const hit = this.memory.get(mediaId);
    if (hit && hit.data.samplesPerSecond === rate) return hit.data;
    if (opts.enableCaching && this.storage) {
      const stored = await this.loadFromCache(mediaId);
      if (stored && stored.sampleRate === rate) {
        this.updateMemoryCache(mediaId, stored);
        return stored;
      }
    }
    const data = await this.mediaEngine.generateWaveform(file, rate);
    if (opts.enableCaching) await this.saveToCache(mediaId, data);
    this.updateMemoryCache(mediaId, data);
    return data;
  }

  async generateMultiResolutionWaveform(
    file: Blob,
    mediaId: string,
    resolutions: number[] = [WAVEFORM_RESOLUTIONS.OVERVIEW, WAVEFORM_RESOLUTIONS.MEDIUM, WAVEFORM_RESOLUTIONS.HIGH],
  ): Promise<MultiResolutionWaveform> {
    const sorted = [...resolutions].sort((a, b) => b - a);
    const highest = sorted[0] ?? WAVEFORM_RESOLUTIONS.MEDIUM;
    const base = await this.generateWaveform(file, mediaId, { samplesPerSecond: highest, enableCaching: true });
    const map = new Map<number, WaveformData>([[highest, base]]);
    for (const rate of sorted.slice(1)) map.set(rate, this.downsampleWaveform(base, rate));
    return { mediaId, duration: base.duration, resolutions: map };
  }

  getWaveformForZoomLevel(multi: MultiResolutionWaveform, pixelsPerSecond: number): WaveformData | null {
    const target = Math.min(500, Math.max(10, pixelsPerSecond * 2));
    let best: number | null = null;
    for (const rate of multi.resolutions.keys()) {
      if (best === null) {
        best = rate;
        continue;
      }
      const d = Math.abs(rate - target);
      const bestD = Math.abs(best - target);
      if (d < bestD || (d === bestD && rate > best)) best = rate;
    }
    return best === null ? null : (multi.resolutions.get(best) ?? null);
  }

  downsampleWaveform(data: WaveformData, target: number): WaveformData {
    if (target >= data.sampleRate) return data;
    const ratio = data.sampleRate / target;
    const length = data.peaks.length;
    const n = Math.ceil(length / ratio);
    const peaks = new Float32Array(n);
    const rms = new Float32Array(n);
    for (let o = 0; o < n; o++) {
      const from = Math.floor(o * ratio);
      const to = Math.min(Math.floor((o + 1) * ratio), length);
      let peak = 0;
      let squares = 0;
      for (let i = from; i < to; i++) {
        peak = Math.max(peak, data.peaks[i] as number);
        squares += (data.rms[i] as number) ** 2;
      }
      peaks[o] = peak;
      rms[o] = to > from ? Math.sqrt(squares / (to - from)) : 0;
    }
    return { peaks, rms, sampleRate: target, samplesPerSecond: target, duration: data.duration };
  }

  getWaveformSlice(data: WaveformData, start: number, end: number): WaveformData {
    const rate = data.sampleRate;
    const from = Math.max(0, Math.floor(start * rate));
    const to = Math.min(data.peaks.length, Math.ceil(end * rate));
    return {
      peaks: data.peaks.slice(from, Math.max(from, to)),
      rms: data.rms.slice(from, Math.max(from, to)),
      sampleRate: rate,
      samplesPerSecond: data.samplesPerSecond,
      duration: end - start,
    };
  }

  async loadFromCache(mediaId: string): Promise<WaveformData | null> {
    if (!this.storage) return null;
    try {
      const record = await this.storage.loadWaveform(mediaId);
      return record ? this.waveformRecordToData(record) : null;
    } catch (error) {
      console.warn('[WaveformGenerator] Failed to load waveform from cache:', error);
      return null;
    }
  }

  async saveToCache(mediaId: string, data: WaveformData): Promise<void> {
    if (!this.storage) return;
    try {
      await this.storage.saveWaveform(this.waveformDataToRecord(mediaId, data));
    } catch (error) {
      console.warn('[WaveformGenerator] Failed to save waveform to cache:', error);
    }
  }

  waveformRecordToData(record: WaveformRecord): WaveformData {
    const half = record.data.length / 2;
    return {
      peaks: Float32Array.from(record.data.slice(0, half)),
      rms: Float32Array.from(record.data.slice(half)),
      sampleRate: record.sampleRate,
      samplesPerSecond: record.sampleRate,
      duration: half / record.sampleRate,
    };
  }

  waveformDataToRecord(mediaId: string, data: WaveformData): WaveformRecord {
    return { mediaId, data: [...Array.from(data.peaks), ...Array.from(data.rms)], sampleRate: data.sampleRate };
  }

  /** Keeps the 20 most recently stored waveforms: the map's order is the order they were stored in. */
  updateMemoryCache(mediaId: string, data: WaveformData): void {
    this.memory.delete(mediaId);
    if (this.memory.size >= MAX_MEMORY_CACHE_SIZE) {
      const oldest = this.memory.keys().next();
      if (!oldest.done) this.memory.delete(oldest.value);
    }
    this.memory.set(mediaId, { mediaId, data });
  }

  async clearCache(mediaId: string): Promise<void> {
    this.memory.delete(mediaId);
    if (!this.storage) return;
    try {
      await this.storage.deleteWaveform(mediaId);
    } catch (error) {
      console.warn('[WaveformGenerator] Failed to delete waveform from cache:', error);
    }
  }

  clearAllCache(): void {
    this.memory.clear();
  }

  async isCached(mediaId: string): Promise<boolean> {
    if (this.memory.has(mediaId)) return true;
    if (!this.storage) return false;
    return (await this.loadFromCache(mediaId)) !== null;
  }
}

let instance: WaveformGenerator | null = null;

export function getWaveformGenerator(): WaveformGenerator {
  instance ??= new WaveformGenerator();
  return instance;
}
