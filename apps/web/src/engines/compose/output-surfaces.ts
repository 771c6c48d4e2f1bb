/**
 * The output surfaces of composed frames, reused frame after frame. A frame handed to the encoder
 * is a video frame made straight from its surface; the surface is drawn on again only once that
 * frame has been closed, and a pool for the encoder goes round all its surfaces in turn: the
 * encoder keeps its own hold on a frame's picture after the caller has closed it, until it has
 * encoded it, and drawing on a surface whose picture it still holds makes the canvas copy itself
 * first (a 1080p frame then costs about 100 ms). The pool is deeper than the encoder's queue, so a
 * surface comes round only once the encoder is done with it.
 */
import { createSurface, context2D, memoryContext2D, releaseSurface, type Surface, type Surface2D } from '@/engines/graphics/surface';

/** Enough surfaces that the encoder has let go of one before it comes round again. */
export const OUTPUT_POOL_DEPTH = 16;

interface Slot {
  surface: Surface;
  ctx: Surface2D;
  /** Whether a frame of it is still out. */
  busy: boolean;
  /** Counts the times it was taken, so that the close of an earlier frame frees nothing. */
  generation: number;
  /** Outside the pool: given back, its pixels go. */
  spare?: boolean;
}

export interface OutputSurface {
  surface: Surface;
  ctx: Surface2D;
  /** Back to the pool: the caller has copied what it needed. */
  give(): void;
  /**
   * The surface's picture as a video frame at `time` (seconds) that frees the surface when it is
   * closed; the surface itself, free again at once, where the platform has no video frames.
   */
  hand(time: number): CanvasImageSource & { close?: () => void };
}

export interface OutputSurfacesOptions {
  /** The most surfaces held. */
  depth?: number;
  /**
   * Every surface in turn (the encoder's pool): the pool grows to its depth before a surface is
   * drawn on again. Otherwise the first free surface is taken, and the pool grows only while every
   * surface has a frame out (a caller that gives each frame back before the next keeps one
   * surface); past its depth a surface whose frame is still out is never drawn over: the frame
   * gets a surface of its own, dropped when it is given back.
   */
  rotate?: boolean;
  /**
   * The surfaces are read back every frame (the encoder's): their contexts keep their pixels in
   * memory rather than on the GPU, where a read costs a round trip.
   */
  readBack?: boolean;
}

export class OutputSurfaces {
  private slots: Slot[] = [];
  private next = 0;
  private readonly depth: number;
  private readonly rotate: boolean;
  private readonly readBack: boolean;

  constructor({ depth = OUTPUT_POOL_DEPTH, rotate = false, readBack = false }: OutputSurfacesOptions = {}) {
    this.depth = depth;
    this.rotate = rotate;
    this.readBack = readBack;
  }

  take(width: number, height: number): OutputSurface {
    const first = this.slots[0];
    if (first && (first.surface.width !== width || first.surface.height !== height)) this.clear();
    const slot = (this.rotate ? this.newSlot(width, height) : null) ?? this.freeSlot() ?? this.newSlot(width, height) ?? (this.rotate ? this.oldestSlot() : this.spareSlot(width, height));
    slot.busy = true;
    const generation = ++slot.generation;
    const free = () => {
      if (slot.generation !== generation || !slot.busy) return;
      slot.busy = false;
      if (slot.spare) releaseSurface(slot.surface);
    };
    return {
      surface: slot.surface,
      ctx: slot.ctx,
      give: free,
      hand: (time) => {
        if (typeof VideoFrame !== 'function') {
          free();
          return slot.surface;
        }
        const frame = new VideoFrame(slot.surface, { timestamp: Math.round(time * 1e6) });
        const close = frame.close.bind(frame);
        frame.close = () => {
          close();
          free();
        };
        return frame;
      },
    };
  }

  /** How many surfaces the pool holds, and how many of them have a frame out. */
  stats(): { surfaces: number; busy: number } {
    return { surfaces: this.slots.length, busy: this.slots.filter((s) => s.busy).length };
  }

  /**
   * Empties the pool and gives back the pixels of every surface with no frame out at once, rather
   * than whenever the collector comes round (a full pool at 1080p holds over 130 MB). A surface whose
   * frame is still out keeps its pixels until that frame is dropped.
   */
  clear(): void {
    for (const slot of this.slots) {
      if (!slot.busy) releaseSurface(slot.surface);
    }
    this.slots = [];
    this.next = 0;
  }

  private freeSlot(): Slot | null {
    const n = this.slots.length;
    for (let i = 0; i < n; i++) {
      const slot = this.slots[(this.next + i) % n]!;
      if (!slot.busy) {
        this.next = (this.next + i + 1) % n;
        return slot;
      }
    }
    return null;
  }

  private newSlot(width: number, height: number): Slot | null {
    if (this.slots.length >= this.depth) return null;
    const surface = createSurface(width, height);
    const ctx = this.context(surface);
    if (!ctx) throw new Error('Canvas context not available');
    const slot: Slot = { surface, ctx, busy: false, generation: 0 };
    this.slots.push(slot);
    return slot;
  }

  /** A surface outside the pool, for a frame taken while every pooled one is out: its pixels go when it is given back. */
  private spareSlot(width: number, height: number): Slot {
    const surface = createSurface(width, height);
    const ctx = this.context(surface);
    if (!ctx) throw new Error('Canvas context not available');
    return { surface, ctx, busy: false, generation: 0, spare: true };
  }

  private context(surface: Surface): Surface2D | null {
    return this.readBack ? memoryContext2D(surface) : context2D(surface);
  }

  /** Every surface has a frame out: the one in line is drawn on anyway (its frame keeps its own picture). */
  private oldestSlot(): Slot {
    const slot = this.slots[this.next % this.slots.length]!;
    this.next = (this.next + 1) % this.slots.length;
    return slot;
  }
}
