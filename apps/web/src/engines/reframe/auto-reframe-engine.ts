/**
 * A moving crop that keeps the subject of a video in frame at another aspect ratio: skin-coloured
 * regions of sampled frames are the subject candidates, a crop of the target aspect is placed
 * around the strongest one and follows it at the tracking speed, and the path is smoothed and
 * interpolated between the sampled frames.
 */
import { ASPECT_RATIO_PRESETS, DEFAULT_REFRAME_SETTINGS, type AspectRatioPreset, type ReframeSettings } from '@/services/presets/reframe-presets';

export { DEFAULT_REFRAME_SETTINGS } from '@/services/presets/reframe-presets';

export interface AutoReframeSettings extends ReframeSettings {
  /** Width / height, for the "custom" target. */
  customRatio?: number;
}

export interface SubjectCandidate {
  x: number;
  y: number;
  width: number;
  height: number;
  confidence: number;
}

export interface CropKeyframe {
  time: number;
  cropX: number;
  cropY: number;
  cropWidth: number;
  cropHeight: number;
  scale: number;
}

export interface ReframeAnalysis {
  keyframes: CropKeyframe[];
  outputWidth: number;
  outputHeight: number;
  success: boolean;
  message?: string;
}

export type ReframeProgress = (percent: number, message: string) => void;

/** What the engine draws: an image with its size. */
export type ReframeFrame = CanvasImageSource & { width: number; height: number };

/** The output size and ratio of a target aspect. */
export function getTargetConfig(settings: Pick<AutoReframeSettings, 'targetAspectRatio' | 'customRatio'>): AspectRatioPreset {
  const r = settings.customRatio;
  if (settings.targetAspectRatio === 'custom' && r !== undefined && r > 0) {
    return r >= 1 ? { name: 'Custom', ratio: r, width: 1920, height: Math.round(1920 / r) } : { name: 'Custom', ratio: r, width: Math.round(1080 * r), height: 1080 };
  }
  return ASPECT_RATIO_PRESETS[settings.targetAspectRatio];
}

/**
 * The crop of one frame (source W x H, target ratio t) around the candidates, eased from the
 * previous crop position unless that was (0, 0).
 */
export function computeCrop(
  width: number,
  height: number,
  ratio: number,
  candidates: readonly SubjectCandidate[],
  settings: Pick<ReframeSettings, 'followSubject' | 'centerBias' | 'trackingSpeed'>,
  previous: { x: number; y: number },
): Omit<CropKeyframe, 'time' | 'scale'> {
  const cropWidth = width / height > ratio ? height * ratio : width;
  const cropHeight = width / height > ratio ? height : width / ratio;
  const centredX = (width - cropWidth) / 2;
  const centredY = (height - cropHeight) / 2;
  let x = centredX;
  let y = centredY;
  if (settings.followSubject && candidates.length > 0) {
    let subject = candidates[0]!;
    for (const c of candidates) if (c.width * c.height * c.confidence >= subject.width * subject.height * subject.confidence) subject = c;
    x = subject.x + subject.width / 2 - cropWidth / 2;
    y = subject.y + subject.height / 2 - 0.35 * cropHeight;
    x = x * (1 - settings.centerBias) + centredX * settings.centerBias;
    y = y * (1 - settings.centerBias) + centredY * settings.centerBias;
  }
  x = Math.min(Math.max(0, x), width - cropWidth);
  y = Math.min(Math.max(0, y), height - cropHeight);
  if (previous.x !== 0 || previous.y !== 0) {
    x = previous.x + (x - previous.x) * settings.trackingSpeed;
    y = previous.y + (y - previous.y) * settings.trackingSpeed;
  }
  return { cropX: Math.round(x), cropY: Math.round(y), cropWidth: Math.round(cropWidth), cropHeight: Math.round(cropHeight) };
}

/** Rounded moving means of the crop positions over max(3, round(smoothing x 10)) keyframes. */
export function smoothKeyframes(keyframes: readonly CropKeyframe[], smoothing: number): CropKeyframe[] {
  if (keyframes.length < 3 || smoothing === 0) return [...keyframes];
  const w = Math.max(3, Math.round(smoothing * 10));
  const n = keyframes.length;
  return keyframes.map((k, i) => {
    const window = keyframes.slice(Math.max(0, i - Math.floor(w / 2)), Math.min(n, i + Math.ceil(w / 2)));
    const mean = (pick: (k: CropKeyframe) => number) => Math.round(window.reduce((s, v) => s + pick(v), 0) / window.length);
    return { ...k, cropX: mean((v) => v.cropX), cropY: mean((v) => v.cropY) };
  });
}

export function getKeyframeAtTime(keyframes: readonly CropKeyframe[], time: number): CropKeyframe {
  if (keyframes.length === 0) return { time: 0, cropX: 0, cropY: 0, cropWidth: 1920, cropHeight: 1080, scale: 1 };
  const first = keyframes[0]!;
  const last = keyframes[keyframes.length - 1]!;
  if (time <= first.time) return first;
  if (time >= last.time) return last;
  const j = keyframes.findIndex((k) => k.time > time);
  const a = keyframes[j - 1]!;
  const b = keyframes[j]!;
  const r = (time - a.time) / (b.time - a.time);
  const s = r * r * (3 - 2 * r);
  const mix = (p: number, q: number) => Math.round(p + (q - p) * s);
  return {
    time: a.time + (b.time - a.time) * r,
    cropX: mix(a.cropX, b.cropX),
    cropY: mix(a.cropY, b.cropY),
    cropWidth: mix(a.cropWidth, b.cropWidth),
    cropHeight: mix(a.cropHeight, b.cropHeight),
    scale: a.scale + (b.scale - a.scale) * s,
  };
}

const GRID = 8;

function isSkin(r: number, g: number, b: number): boolean {
  if (r > 220 && g > 210 && b > 170) return false;
  return r > 95 && g > 40 && b > 20 && Math.max(r, g, b) - Math.min(r, g, b) > 15 && Math.abs(r - g) > 15 && r > g && r > b;
}

/** Subject candidates of RGBA pixels: skin regions on an 8-pixel grid, or one assumed subject. */
export function detectSubjects(pixels: Uint8ClampedArray, width: number, height: number): SubjectCandidate[] {
  const skin = (x: number, y: number) => {
    const at = (y * width + x) * 4;
    return isSkin(pixels[at]!, pixels[at + 1]!, pixels[at + 2]!);
  };
  const visited = new Set<number>();
  const candidates: SubjectCandidate[] = [];
  for (let y = 0; y < height && candidates.length < 3; y += GRID) {
    for (let x = 0; x < width && candidates.length < 3; x += GRID) {
      if (visited.has(y * width + x) || !skin(x, y)) continue;
      let count = 0;
      let [minX, maxX, minY, maxY] = [x, x, y, y];
      const stack = [[x, y] as const];
      visited.add(y * width + x);
      while (stack.length > 0) {
        const [px, py] = stack.pop()!;
        count++;
        [minX, maxX, minY, maxY] = [Math.min(minX, px), Math.max(maxX, px), Math.min(minY, py), Math.max(maxY, py)];
        for (const [nx, ny] of [[px + GRID, py], [px - GRID, py], [px, py + GRID], [px, py - GRID]] as const) {
          if (nx < 0 || ny < 0 || nx >= width || ny >= height || visited.has(ny * width + nx) || !skin(nx, ny)) continue;
          visited.add(ny * width + nx);
          stack.push([nx, ny]);
        }
      }
      if (count < 10) continue;
      const w = maxX - minX + GRID;
      const h = maxY - minY + GRID;
      if (w > 0.05 * width && h > 0.05 * height && w / h > 0.5 && w / h < 2) candidates.push({ x: minX, y: minY, width: w, height: h, confidence: 0.7 });
    }
  }
  return candidates.length > 0 ? candidates : [{ x: 0.3 * width, y: 0.2 * height, width: 0.4 * width, height: 0.5 * height, confidence: 0.3 }];
}

export class AutoReframeEngine {
  private canvas: OffscreenCanvas | null = null;
  private context: OffscreenCanvasRenderingContext2D | null = null;
  private readonly detections = new Map<number, SubjectCandidate[]>();

  isInitialized(): boolean {
    return this.canvas !== null;
  }

  async initialize(onProgress?: ReframeProgress): Promise<void> {
    if (this.canvas) return;
    onProgress?.(10, 'Initializing auto-reframe engine...');
    this.canvas = new OffscreenCanvas(1920, 1080);
    this.context = this.canvas.getContext('2d', { willReadFrequently: true });
    onProgress?.(100, 'Auto-reframe engine ready');
  }

  private detect(frame: ReframeFrame, index: number): SubjectCandidate[] {
    const cached = this.detections.get(index);
    if (cached) return cached;
    const canvas = this.canvas!;
    const ctx = this.context!;
    if (canvas.width !== frame.width || canvas.height !== frame.height) [canvas.width, canvas.height] = [frame.width, frame.height];
    ctx.drawImage(frame, 0, 0);
    const found = detectSubjects(ctx.getImageData(0, 0, frame.width, frame.height).data, frame.width, frame.height);
    this.detections.set(index, found);
    return found;
  }

  async analyzeClip(frames: readonly ReframeFrame[], frameRate: number, settings: AutoReframeSettings = DEFAULT_REFRAME_SETTINGS, onProgress?: ReframeProgress): Promise<ReframeAnalysis> {
    if (!this.canvas || !this.context) return { keyframes: [], outputWidth: 1920, outputHeight: 1080, success: false, message: 'Engine not initialized' };
    const target = getTargetConfig(settings);
    const width = frames[0]?.width ?? 1920;
    const height = frames[0]?.height ?? 1080;
    onProgress?.(0, 'Analyzing video frames...');
    const keyframes: CropKeyframe[] = [];
    let previous = { x: 0, y: 0 };
    frames.forEach((frame, i) => {
      onProgress?.(Math.round((i / frames.length) * 100), `Analyzing frame ${i + 1}/${frames.length}`);
      const crop = computeCrop(width, height, target.ratio, this.detect(frame, i), settings, previous);
      previous = { x: crop.cropX, y: crop.cropY };
      keyframes.push({ time: i / frameRate, ...crop, scale: 1 });
    });
    const smoothed = smoothKeyframes(keyframes, settings.smoothing);
    onProgress?.(100, 'Analysis complete');
    return { keyframes: smoothed, outputWidth: target.width, outputHeight: target.height, success: true };
  }

  async reframeFrame(frame: ReframeFrame, crop: CropKeyframe, outputWidth: number, outputHeight: number): Promise<ImageBitmap | ReframeFrame> {
    if (!this.canvas || !this.context) return frame;
    [this.canvas.width, this.canvas.height] = [outputWidth, outputHeight];
    this.context.drawImage(frame, crop.cropX, crop.cropY, crop.cropWidth, crop.cropHeight, 0, 0, outputWidth, outputHeight);
    return createImageBitmap(this.canvas);
  }

  getKeyframeAtTime(keyframes: readonly CropKeyframe[], time: number): CropKeyframe {
    return getKeyframeAtTime(keyframes, time);
  }

  clearCache(): void {
    this.detections.clear();
  }

  dispose(): void {
    this.canvas = null;
    this.context = null;
    this.detections.clear();
  }
}

let engine: AutoReframeEngine | null = null;

export function getAutoReframeEngine(): AutoReframeEngine | null {
  return engine;
}

export function initializeAutoReframeEngine(): AutoReframeEngine {
  engine ??= new AutoReframeEngine();
  return engine;
}
