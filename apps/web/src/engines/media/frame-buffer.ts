/**
 * Rings of bitmap slots between frame producers and a compositor: one ring per track plus one for
 * composited frames. A ring owns the bitmaps in its slots and releases what it overwrites.
 */

export interface BufferedFrame {
  bitmap: ImageBitmap;
  timestamp: number;
  frameNumber: number;
}

export interface RingBufferStats {
  bufferSize: number;
  framesWritten: number;
  framesPresented: number;
  framesDropped: number;
  fallbacksUsed: number;
  averageLatency: number;
}

const mod = (n: number, m: number) => ((n % m) + m) % m;

export class FrameRingBuffer {
  readonly bufferSize: number;
  private buffers: (BufferedFrame | null)[];
  private writeIndex = 0;
  private presentIndex = 1;
  private framesWritten = 0;
  private framesPresented = 0;
  private framesDropped = 0;
  private fallbacksUsed = 0;
  private latencySum = 0;
  private latencyCount = 0;
  private lastWriteTime = 0;
  private lastPresentTime = 0;

  constructor(bufferSize = 3) {
    this.bufferSize = Math.max(2, Math.min(8, Math.floor(bufferSize)));
    this.buffers = new Array<BufferedFrame | null>(this.bufferSize).fill(null);
  }

  write(bitmap: ImageBitmap, timestamp: number, frameNumber: number): void {
    this.buffers[this.writeIndex]?.bitmap.close();
    this.buffers[this.writeIndex] = { bitmap, timestamp, frameNumber };
    this.lastWriteTime = performance.now();
    this.framesWritten++;
    this.writeIndex = (this.writeIndex + 1) % this.bufferSize;
    if (this.writeIndex === this.presentIndex) {
      this.presentIndex = (this.presentIndex + 1) % this.bufferSize;
      this.framesDropped++;
    }
  }

  async writeFromCanvas(canvas: HTMLCanvasElement | OffscreenCanvas, timestamp: number, frameNumber: number): Promise<void> {
    this.write(await createImageBitmap(canvas), timestamp, frameNumber);
  }

  present(): BufferedFrame | null {
    const frame = this.buffers[mod(this.presentIndex - 1, this.bufferSize)] ?? null;
    if (!frame) return null;
    const now = performance.now();
    if (this.lastWriteTime > 0) {
      this.latencySum += now - this.lastWriteTime;
      this.latencyCount++;
    }
    this.lastPresentTime = now;
    this.framesPresented++;
    return frame;
  }

  presentOrFallback(): BufferedFrame | null {
    const frame = this.present();
    if (frame) return frame;
    for (let t = 1; t < this.bufferSize; t++) {
      const older = this.buffers[mod(this.presentIndex - 1 - t, this.bufferSize)];
      if (older) {
        this.fallbacksUsed++;
        return older;
      }
    }
    return null;
  }

  swap(): void {
    this.presentIndex = (this.presentIndex + 1) % this.bufferSize;
  }

  peek(): BufferedFrame | null {
    return this.buffers[mod(this.presentIndex - 1, this.bufferSize)] ?? null;
  }

  peekNext(): BufferedFrame | null {
    return this.buffers[this.presentIndex] ?? null;
  }

  hasFrameReady(): boolean {
    return this.peek() !== null;
  }

  hasNextFrameReady(): boolean {
    return this.peekNext() !== null;
  }

  getBufferFillLevel(): number {
    return this.buffers.filter((b) => b !== null).length / this.bufferSize;
  }

  getLatestTimestamp(): number | null {
    return this.buffers[mod(this.writeIndex - 1, this.bufferSize)]?.timestamp ?? null;
  }

  getStats(): RingBufferStats {
    return {
      bufferSize: this.bufferSize,
      framesWritten: this.framesWritten,
      framesPresented: this.framesPresented,
      framesDropped: this.framesDropped,
      fallbacksUsed: this.fallbacksUsed,
      averageLatency: this.latencyCount > 0 ? this.latencySum / this.latencyCount : 0,
    };
  }

  getTimingInfo(): { lastWriteTime: number; lastPresentTime: number } {
    return { lastWriteTime: this.lastWriteTime, lastPresentTime: this.lastPresentTime };
  }

  reset(): void {
    for (const b of this.buffers) b?.bitmap.close();
    this.buffers = new Array<BufferedFrame | null>(this.bufferSize).fill(null);
    this.writeIndex = 0;
    this.presentIndex = 1;
    this.framesWritten = this.framesPresented = this.framesDropped = this.fallbacksUsed = 0;
    this.latencySum = this.latencyCount = 0;
    this.lastWriteTime = this.lastPresentTime = 0;
  }

  dispose(): void {
    this.reset();
  }
}

export class CompositeFrameBuffer {
  private readonly buffers = new Map<string, FrameRingBuffer>();
  private readonly compositedBuffer: FrameRingBuffer;
  private lastCompositeTime = 0;

  constructor(compositedSlots = 3) {
    this.compositedBuffer = new FrameRingBuffer(compositedSlots);
  }

  getOrCreateTrackBuffer(trackId: string, slots = 3): FrameRingBuffer {
    let ring = this.buffers.get(trackId);
    if (!ring) {
      ring = new FrameRingBuffer(slots);
      this.buffers.set(trackId, ring);
    }
    return ring;
  }

  writeTrackFrame(trackId: string, bitmap: ImageBitmap, timestamp: number, frameNumber: number): void {
    this.getOrCreateTrackBuffer(trackId).write(bitmap, timestamp, frameNumber);
  }

  getTrackFrame(trackId: string): BufferedFrame | null {
    return this.buffers.get(trackId)?.presentOrFallback() ?? null;
  }

  getAllTrackFrames(): Map<string, BufferedFrame> {
    const frames = new Map<string, BufferedFrame>();
    for (const [id, ring] of this.buffers) {
      const frame = ring.presentOrFallback();
      if (frame) frames.set(id, frame);
    }
    return frames;
  }

  writeCompositedFrame(bitmap: ImageBitmap, timestamp: number, frameNumber: number): void {
    this.compositedBuffer.write(bitmap, timestamp, frameNumber);
    this.lastCompositeTime = performance.now();
  }

  getCompositedFrame(): BufferedFrame | null {
    return this.compositedBuffer.presentOrFallback();
  }

  swapAll(): void {
    for (const ring of this.buffers.values()) ring.swap();
    this.compositedBuffer.swap();
  }

  getStats(): { tracks: Map<string, RingBufferStats>; composited: RingBufferStats; lastCompositeTime: number } {
    const tracks = new Map<string, RingBufferStats>();
    for (const [id, ring] of this.buffers) tracks.set(id, ring.getStats());
    return { tracks, composited: this.compositedBuffer.getStats(), lastCompositeTime: this.lastCompositeTime };
  }

  removeTrack(trackId: string): void {
    this.buffers.get(trackId)?.dispose();
    this.buffers.delete(trackId);
  }

  reset(): void {
    for (const ring of this.buffers.values()) ring.reset();
    this.compositedBuffer.reset();
    this.lastCompositeTime = 0;
  }

  dispose(): void {
    for (const ring of this.buffers.values()) ring.dispose();
    this.buffers.clear();
    this.compositedBuffer.dispose();
  }
}

let instance: CompositeFrameBuffer | null = null;

export function getCompositeFrameBuffer(): CompositeFrameBuffer {
  instance ??= new CompositeFrameBuffer(3);
  return instance;
}
