/**
 * The render bridge: the editor's link between the engine store's video engine and the preview
 * canvas. During editing it checks that the engines are ready, holds the canvas with its 2D context,
 * and owns a transition engine and a reference to the shared video effects engine at the project's
 * size. It also offers a letterboxed render path with a frame cache and preloading.
 */
import type { Project } from '@/project/types';
import type { FrameRenderResult, VideoEngine } from '@/engines/video/video-engine';

type Context2D = CanvasRenderingContext2D;

/** The part of the video engine this bridge renders through. */
interface TimelineFrameSource {
  renderFrame?(project: Project, time: number, width?: number, height?: number): Promise<FrameRenderResult>;
}

export interface EffectsEngineLike {
  applyEffects(image: ImageBitmap, effects: Array<{ id: string; type: string; enabled: boolean; params: Record<string, unknown> }>): Promise<{ image: ImageBitmap | HTMLCanvasElement | OffscreenCanvas }>;
}

export interface TransitionEngineLike {
  dispose(): void;
}

/** Where the bridge gets its engines: the engine store, the project, and the effects and transition engines at a size. */
export interface RenderBridgeDependencies {
  getEngineStore(): { initialized: boolean; videoEngine: VideoEngine | null; setCurrentFrame?(frame: FrameRenderResult): void };
  getProject(): Pick<Project, 'settings'> & Partial<Project>;
  getVideoEffectsEngine?(width: number, height: number): EffectsEngineLike;
  createTransitionEngine?(width: number, height: number): TransitionEngineLike;
}

export interface FrameCacheConfig {
  maxFrames: number;
  maxSizeBytes: number;
  preloadAhead: number;
  preloadBehind: number;
}

export const DEFAULT_FRAME_CACHE_CONFIG: FrameCacheConfig = {
  maxFrames: 100,
  maxSizeBytes: 500 * 1024 * 1024,
  preloadAhead: 30,
  preloadBehind: 10,
};

export interface RenderStats {
  lastRenderTime: number;
  avgRenderTime: number;
  framesRendered: number;
  renderErrors: number;
}

export interface ColorAdjustments {
  brightness?: number;
  contrast?: number;
  saturation?: number;
  temperature?: number;
  tint?: number;
  shadows?: number;
  midtones?: number;
  highlights?: number;
}

const FRAME_STEP = 1 / 30;
const STATS_WINDOW = 60;

/** The cache key of a time: "frame:" and the time rounded to 1/30 s with four decimals. */
export const frameCacheKey = (time: number) => `frame:${(Math.round(time / FRAME_STEP) * FRAME_STEP).toFixed(4)}`;

/** The largest rectangle of the frame's aspect ratio inside the canvas, centred. */
export function letterbox(frameWidth: number, frameHeight: number, canvasWidth: number, canvasHeight: number) {
  const scale = Math.min(canvasWidth / frameWidth, canvasHeight / frameHeight);
  const width = frameWidth * scale;
  const height = frameHeight * scale;
  return { x: (canvasWidth - width) / 2, y: (canvasHeight - height) / 2, width, height };
}

/** The effects records of a set of colour adjustments, one per adjustment given. */
export function colorAdjustmentEffects(adjustments: ColorAdjustments) {
  const effects: Array<{ id: string; type: string; enabled: boolean; params: Record<string, unknown> }> = [];
  const add = (name: string, params: Record<string, unknown>) => effects.push({ id: `color-${name}`, type: name, enabled: true, params });
  if (adjustments.brightness !== undefined) add('brightness', { value: adjustments.brightness });
  if (adjustments.contrast !== undefined) add('contrast', { value: adjustments.contrast });
  if (adjustments.saturation !== undefined) add('saturation', { value: adjustments.saturation });
  if (adjustments.temperature !== undefined) add('temperature', { value: adjustments.temperature });
  if (adjustments.tint !== undefined) add('tint', { value: adjustments.tint });
  if (adjustments.shadows !== undefined || adjustments.midtones !== undefined || adjustments.highlights !== undefined) {
    add('tonal', { shadows: adjustments.shadows ?? 0, midtones: adjustments.midtones ?? 0, highlights: adjustments.highlights ?? 0 });
  }
  return effects;
}

interface CachedFrame {
  frame: FrameRenderResult;
  bytes: number;
}

const emptyStats = (): RenderStats => ({ lastRenderTime: 0, avgRenderTime: 0, framesRendered: 0, renderErrors: 0 });

export class RenderBridge {
  private videoEngine: (TimelineFrameSource & object) | null = null;
  private videoEffectsEngine: EffectsEngineLike | null = null;
  private transitionEngine: TransitionEngineLike | null = null;
  private canvas: HTMLCanvasElement | null = null;
  private ctx: Context2D | null = null;
  private initialized = false;
  private stats = emptyStats();
  private renderTimes: number[] = [];
  private readonly cacheConfig: FrameCacheConfig;
  /** Insertion order is recency order: a hit moves the entry to the end. */
  private frameCache = new Map<string, CachedFrame>();
  private cacheBytes = 0;
  private pendingFrame: number | null = null;
  private lastRenderedTime: number | null = null;
  private preloadGeneration = 0;

  constructor(
    private readonly deps: RenderBridgeDependencies,
    cacheConfig: Partial<FrameCacheConfig> = {},
  ) {
    this.cacheConfig = { ...DEFAULT_FRAME_CACHE_CONFIG, ...cacheConfig };
  }

  initialize(): void {
    if (this.initialized) return;
    const engines = this.deps.getEngineStore();
    if (!engines.initialized) throw new Error('EngineStore must be initialized before RenderBridge');
    if (!engines.videoEngine) throw new Error('VideoEngine not available in EngineStore');
    const { width, height } = this.deps.getProject().settings;
    this.videoEngine = engines.videoEngine as unknown as TimelineFrameSource & object;
    this.videoEffectsEngine = this.deps.getVideoEffectsEngine?.(width, height) ?? null;
    this.transitionEngine = this.deps.createTransitionEngine?.(width, height) ?? null;
    this.initialized = true;
  }

  isInitialized(): boolean {
    return this.initialized;
  }

  setCanvas(canvas: HTMLCanvasElement | null): void {
    this.canvas = canvas;
    this.ctx = canvas?.getContext('2d') ?? null;
  }

  getCanvas(): HTMLCanvasElement | null {
    return this.canvas;
  }

  getContext(): Context2D | null {
    return this.ctx;
  }

  getStats(): RenderStats {
    return { ...this.stats };
  }

  getCacheConfig(): FrameCacheConfig {
    return { ...this.cacheConfig };
  }

  getVideoEffectsEngine(): EffectsEngineLike | null {
    return this.videoEffectsEngine;
  }

  getTransitionEngine(): TransitionEngineLike | null {
    return this.transitionEngine;
  }

  /** Renders the project at the time, letterboxed onto the canvas, and publishes it as the current frame; null on failure. */
  async renderFrame(time: number): Promise<FrameRenderResult | null> {
    if (!this.initialized || !this.videoEngine) return null;
    const start = performance.now();
    try {
      const frame = await this.frameAt(time);
      this.draw(frame);
      this.deps.getEngineStore().setCurrentFrame?.(frame);
      this.lastRenderedTime = time;
      this.record(performance.now() - start);
      return frame;
    } catch (error) {
      this.stats.renderErrors++;
      console.error('RenderBridge: Frame render error:', error);
      return null;
    }
  }

  /** Renders at the next animation frame, skipping a time within 0.001 s of the last rendered one. */
  renderFrameDebounced(time: number): void {
    if (this.lastRenderedTime !== null && Math.abs(time - this.lastRenderedTime) < 0.001) return;
    if (this.pendingFrame !== null) cancelAnimationFrame(this.pendingFrame);
    this.pendingFrame = requestAnimationFrame(() => {
      this.pendingFrame = null;
      void this.renderFrame(time);
    });
  }

  /** Renders missing frames from `time` up to 30 steps ahead (not past `end`), then up to 10 back (not before 0). */
  async preloadFrames(time: number, end = Number.POSITIVE_INFINITY): Promise<void> {
    const generation = ++this.preloadGeneration;
    const times: number[] = [];
    for (let i = 0; i <= this.cacheConfig.preloadAhead; i++) {
      const t = time + i * FRAME_STEP;
      if (t > end) break;
      times.push(t);
    }
    for (let i = 1; i <= this.cacheConfig.preloadBehind; i++) {
      const t = time - i * FRAME_STEP;
      if (t < 0) break;
      times.push(t);
    }
    for (const t of times) {
      if (generation !== this.preloadGeneration || !this.initialized) return;
      if (this.frameCache.has(frameCacheKey(t))) continue;
      try {
        await this.frameAt(t);
      } catch {
        return;
      }
    }
  }

  /** Colour adjustments turned into effects and run through the video effects engine. */
  async applyColorAdjustments(image: ImageBitmap, adjustments: ColorAdjustments) {
    const effects = colorAdjustmentEffects(adjustments);
    if (!this.videoEffectsEngine || effects.length === 0) return { image };
    return this.videoEffectsEngine.applyEffects(image, effects);
  }

  hasCachedFrame(time: number): boolean {
    return this.frameCache.has(frameCacheKey(time));
  }

  getCachedFrameCount(): number {
    return this.frameCache.size;
  }

  private async frameAt(time: number): Promise<FrameRenderResult> {
    const key = frameCacheKey(time);
    const cached = this.frameCache.get(key);
    if (cached) {
      this.frameCache.delete(key);
      this.frameCache.set(key, cached);
      return cached.frame;
    }
    const engine = this.videoEngine;
    if (!engine || typeof engine.renderFrame !== 'function') throw new Error('VideoEngine cannot render frames');
    const project = this.deps.getProject() as Project;
    const frame = await engine.renderFrame(project, time);
    this.cache(key, frame);
    return frame;
  }

  private cache(key: string, frame: FrameRenderResult): void {
    const bytes = frame.width * frame.height * 4;
    if (bytes > this.cacheConfig.maxSizeBytes) {
      console.warn('RenderBridge: Frame too large to cache:', key);
      return;
    }
    while (
      this.frameCache.size > 0 &&
      (this.frameCache.size + 1 > this.cacheConfig.maxFrames || this.cacheBytes + bytes > this.cacheConfig.maxSizeBytes)
    ) {
      const [oldestKey, oldest] = this.frameCache.entries().next().value as [string, CachedFrame];
      this.frameCache.delete(oldestKey);
      this.cacheBytes -= oldest.bytes;
      oldest.frame.release();
    }
    this.frameCache.set(key, { frame, bytes });
    this.cacheBytes += bytes;
  }

  private draw(frame: FrameRenderResult): void {
    const canvas = this.canvas;
    const ctx = this.ctx;
    if (!canvas || !ctx) return;
    ctx.clearRect(0, 0, canvas.width, canvas.height);
    const box = letterbox(frame.width, frame.height, canvas.width, canvas.height);
    ctx.drawImage(frame.image, box.x, box.y, box.width, box.height);
  }

  private record(duration: number): void {
    this.renderTimes.push(duration);
    if (this.renderTimes.length > STATS_WINDOW) this.renderTimes.shift();
    this.stats.lastRenderTime = duration;
    this.stats.framesRendered++;
    this.stats.avgRenderTime = this.renderTimes.reduce((sum, t) => sum + t, 0) / this.renderTimes.length;
  }

  private clearFrameCache(): void {
    for (const { frame } of this.frameCache.values()) frame.release();
    this.frameCache.clear();
    this.cacheBytes = 0;
  }

  dispose(): void {
    if (this.pendingFrame !== null && typeof cancelAnimationFrame === 'function') cancelAnimationFrame(this.pendingFrame);
    this.pendingFrame = null;
    this.preloadGeneration++;
    this.clearFrameCache();
    if (this.canvas && this.ctx) this.ctx.clearRect(0, 0, this.canvas.width, this.canvas.height);
    this.transitionEngine?.dispose();
    this.transitionEngine = null;
    this.videoEffectsEngine = null;
    this.videoEngine = null;
    this.canvas = null;
    this.ctx = null;
    this.initialized = false;
    this.stats = emptyStats();
    this.renderTimes = [];
    this.lastRenderedTime = null;
  }
}

let instance: RenderBridge | null = null;
let defaultDependencies: RenderBridgeDependencies | null = null;

/** The page's engines for the single bridge (set once by the application state layer). */
export function setRenderBridgeDependencies(deps: RenderBridgeDependencies): void {
  defaultDependencies = deps;
}

export function getRenderBridge(): RenderBridge {
  if (!instance) {
    if (!defaultDependencies) throw new Error('RenderBridge dependencies not set');
    instance = new RenderBridge(defaultDependencies);
  }
  return instance;
}

export function initializeRenderBridge(): RenderBridge {
  const bridge = getRenderBridge();
  bridge.initialize();
  return bridge;
}

export function disposeRenderBridge(): void {
  instance?.dispose();
  instance = null;
}
