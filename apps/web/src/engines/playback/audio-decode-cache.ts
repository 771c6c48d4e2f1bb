/**
 * Decoded audio kept per key, with the decodes in progress shared: a second request for a key that
 * is being decoded waits for the same decode. A failed decode is forgotten, so the next request
 * tries again.
 */
export class AudioDecodeCache<K> {
  private readonly buffers = new Map<K, AudioBuffer>();
  private readonly pending = new Map<K, Promise<AudioBuffer | null>>();

  constructor(private readonly decode: (key: K) => Promise<AudioBuffer | null>) {}

  get(key: K): AudioBuffer | undefined {
    return this.buffers.get(key);
  }

  has(key: K): boolean {
    return this.buffers.has(key);
  }

  /** The cached buffer, the decode in progress, or a new decode; null when it fails. */
  request(key: K): Promise<AudioBuffer | null> {
    const cached = this.buffers.get(key);
    if (cached) return Promise.resolve(cached);
    const running = this.pending.get(key);
    if (running) return running;
    const started: Promise<AudioBuffer | null> = Promise.resolve()
      .then(() => this.decode(key))
      .then(
        (buffer) => {
          if (buffer && this.pending.get(key) === started) this.buffers.set(key, buffer);
          return buffer;
        },
        () => null,
      )
      .finally(() => {
        if (this.pending.get(key) === started) this.pending.delete(key);
      });
    this.pending.set(key, started);
    return started;
  }

  /** Drops every cached and pending entry whose key `keep` rejects. */
  prune(keep: (key: K) => boolean): void {
    for (const key of [...this.buffers.keys()]) if (!keep(key)) this.buffers.delete(key);
    for (const key of [...this.pending.keys()]) if (!keep(key)) this.pending.delete(key);
  }

  clear(): void {
    this.buffers.clear();
    this.pending.clear();
  }
}
