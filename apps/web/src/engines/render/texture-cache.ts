/** GPU textures of decoded frames, keyed by clip and frame time, under a byte budget with least-recently-used eviction. */
import { DEFAULT_MAX_TEXTURE_CACHE } from './renderer';

interface Destroyable {
  destroy(): void;
}

export interface TextureCacheEntry<T extends Destroyable = GPUTexture> {
  texture: T;
  lastUsed: number;
  size: number;
  clipId: string;
  frameTime: number;
}

export interface TextureCacheOptions<T extends Destroyable> {
  maxSize?: number;
  onEvict?: (entry: TextureCacheEntry<T>) => void;
}

export const textureCacheKey = (clipId: string, frameTime: number) => `${clipId}:${frameTime.toFixed(6)}`;

export class TextureCache<T extends Destroyable = GPUTexture> {
  private entries = new Map<string, TextureCacheEntry<T>>();
  private total = 0;
  private readonly maxSize: number;
  private readonly onEvict: ((entry: TextureCacheEntry<T>) => void) | undefined;
  /** Order of last use, breaking ties between entries used in the same millisecond. */
  private useOrder = new Map<string, number>();
  private useCount = 0;

  constructor(options: TextureCacheOptions<T> = {}) {
    this.maxSize = options.maxSize ?? DEFAULT_MAX_TEXTURE_CACHE;
    this.onEvict = options.onEvict;
  }

  private touch(key: string, entry: TextureCacheEntry<T>): void {
    entry.lastUsed = Date.now();
    this.useOrder.set(key, ++this.useCount);
  }

  private isOlder(a: string, entryA: TextureCacheEntry<T>, b: string, entryB: TextureCacheEntry<T>): boolean {
    if (entryA.lastUsed !== entryB.lastUsed) return entryA.lastUsed < entryB.lastUsed;
    return (this.useOrder.get(a) ?? 0) < (this.useOrder.get(b) ?? 0);
  }

  get(clipId: string, frameTime: number): T | null {
    const key = textureCacheKey(clipId, frameTime);
    const entry = this.entries.get(key);
    if (!entry) return null;
    this.touch(key, entry);
    return entry.texture;
  }

  set(clipId: string, frameTime: number, texture: T, sizeBytes: number): void {
    const key = textureCacheKey(clipId, frameTime);
    const existing = this.entries.get(key);
    if (existing) this.evictEntry(key, existing);
    while (this.total + sizeBytes > this.maxSize && this.entries.size > 0) {
      let oldestKey: string | null = null;
      let oldest: TextureCacheEntry<T> | null = null;
      for (const [candidateKey, entry] of this.entries) {
        if (!oldest || this.isOlder(candidateKey, entry, oldestKey!, oldest)) {
          oldest = entry;
          oldestKey = candidateKey;
        }
      }
      this.evictEntry(oldestKey!, oldest!);
    }
    const entry: TextureCacheEntry<T> = { texture, lastUsed: 0, size: sizeBytes, clipId, frameTime };
    this.touch(key, entry);
    this.entries.set(key, entry);
    this.total += sizeBytes;
  }

  has(clipId: string, frameTime: number): boolean {
    return this.entries.has(textureCacheKey(clipId, frameTime));
  }

  evict(clipId: string): void {
    for (const [key, entry] of [...this.entries]) if (entry.clipId === clipId) this.evictEntry(key, entry);
  }

  clear(): void {
    for (const [key, entry] of [...this.entries]) this.evictEntry(key, entry);
  }

  getMemoryUsage(): number {
    return this.total;
  }

  getMaxSize(): number {
    return this.maxSize;
  }

  getCount(): number {
    return this.entries.size;
  }

  getEntriesForClip(clipId: string): TextureCacheEntry<T>[] {
    return [...this.entries.values()].filter((entry) => entry.clipId === clipId);
  }

  getAllEntries(): TextureCacheEntry<T>[] {
    return [...this.entries.values()];
  }

  private evictEntry(key: string, entry: TextureCacheEntry<T>): void {
    this.onEvict?.(entry);
    entry.texture.destroy();
    this.total -= entry.size;
    this.entries.delete(key);
    this.useOrder.delete(key);
  }
}
