/**
 * Person segmentation: MediaPipe's selfie segmentation model, bundled with the application with its
 * runtime (nothing is fetched from a public host), on a 512 × 288 copy of the frame. The person-confidence mask is scaled back to the
 * frame's size and its soft edges refined. A mask is kept for the frame it was made from (source,
 * source time and size): the next request for that very frame answers it, any other frame is segmented.
 */
import { refineMaskEdges } from './mask-kernels';
import runtimeUrl from '@mediapipe/selfie_segmentation/selfie_segmentation.js?url';
import graphUrl from '@mediapipe/selfie_segmentation/selfie_segmentation.binarypb?url';
import modelUrl from '@mediapipe/selfie_segmentation/selfie_segmentation.tflite?url';
import simdLoaderUrl from '@mediapipe/selfie_segmentation/selfie_segmentation_solution_simd_wasm_bin.js?url';
import simdWasmUrl from '@mediapipe/selfie_segmentation/selfie_segmentation_solution_simd_wasm_bin.wasm?url';
import loaderUrl from '@mediapipe/selfie_segmentation/selfie_segmentation_solution_wasm_bin.js?url';
import wasmUrl from '@mediapipe/selfie_segmentation/selfie_segmentation_solution_wasm_bin.wasm?url';
import dataUrl from '@mediapipe/selfie_segmentation/selfie_segmentation_solution_simd_wasm_bin.data?url';

export const SEGMENTATION_WIDTH = 512;
export const SEGMENTATION_HEIGHT = 288;

export interface PersonMask {
  /** RGBA of the frame's size: red, green and blue 255, alpha the person's confidence 0..255. */
  mask: Uint8ClampedArray;
  width: number;
  height: number;
}

/** Which frame a mask belongs to. */
export interface FrameKey {
  source: string;
  time: number;
}

/** What the engine needs of a segmenter: confidence masks (0..1 per pixel) of a 512 × 288 canvas. */
export interface Segmenter {
  labels: readonly string[];
  segment(canvas: OffscreenCanvas, timestampMs: number): Promise<Float32Array[]>;
  close(): void;
}

/** The files of the bundled model and its runtime, each served by the application. */
const BUNDLED_FILES: Readonly<Record<string, string>> = {
  'selfie_segmentation.binarypb': graphUrl,
  'selfie_segmentation.tflite': modelUrl,
  'selfie_segmentation_solution_simd_wasm_bin.js': simdLoaderUrl,
  'selfie_segmentation_solution_simd_wasm_bin.wasm': simdWasmUrl,
  'selfie_segmentation_solution_simd_wasm_bin.data': dataUrl,
  'selfie_segmentation_solution_wasm_bin.js': loaderUrl,
  'selfie_segmentation_solution_wasm_bin.wasm': wasmUrl,
};

interface SolutionResults {
  segmentationMask: CanvasImageSource;
}
interface SelfieSolution {
  setOptions(options: { modelSelection: number; selfieMode: boolean }): void;
  onResults(listener: (results: SolutionResults) => void): void;
  initialize(): Promise<void>;
  send(input: { image: CanvasImageSource }): Promise<void>;
  close(): Promise<void>;
}

let runtime: Promise<new (config: { locateFile: (file: string) => string }) => SelfieSolution> | null = null;

/** The package's runtime script, loaded once from the application's own files. */
function loadRuntime() {
  runtime ??= new Promise((resolve, reject) => {
    const script = document.createElement('script');
    script.src = runtimeUrl;
    script.onload = () => {
      const made = (globalThis as { SelfieSegmentation?: new (config: { locateFile: (file: string) => string }) => SelfieSolution }).SelfieSegmentation;
      if (made) resolve(made);
      else reject(new Error('the segmentation runtime did not start'));
    };
    script.onerror = () => reject(new Error('the segmentation runtime could not be loaded'));
    document.head.appendChild(script);
  });
  runtime.catch(() => (runtime = null));
  return runtime;
}

/**
 * The bundled selfie segmentation model. The Vision Tasks segmenter refuses this model (its input
 * tensor lacks the normalisation metadata the task reads), so it runs through the package's own
 * runtime.
 */
export async function createBundledSegmenter(): Promise<Segmenter> {
  const Solution = await loadRuntime();
  const solution = new Solution({
    locateFile: (file) => {
      const url = BUNDLED_FILES[file];
      if (!url) throw new Error(`the segmentation runtime asked for a file it does not ship: ${file}`);
      return url;
    },
  });
  solution.setOptions({ modelSelection: 0, selfieMode: false });
  let latest: SolutionResults | null = null;
  solution.onResults((results) => (latest = results));
  await solution.initialize();
  const reader = new OffscreenCanvas(SEGMENTATION_WIDTH, SEGMENTATION_HEIGHT).getContext('2d', { willReadFrequently: true })!;
  return {
    labels: ['person'],
    async segment(canvas) {
      latest = null;
      await solution.send({ image: canvas as unknown as CanvasImageSource });
      const results = latest as SolutionResults | null;
      if (!results) return [];
      reader.clearRect(0, 0, SEGMENTATION_WIDTH, SEGMENTATION_HEIGHT);
      reader.drawImage(results.segmentationMask, 0, 0, SEGMENTATION_WIDTH, SEGMENTATION_HEIGHT);
      const d = reader.getImageData(0, 0, SEGMENTATION_WIDTH, SEGMENTATION_HEIGHT).data;
      const confidence = new Float32Array(SEGMENTATION_WIDTH * SEGMENTATION_HEIGHT);
      // The mask carries the confidence in its colour and its alpha alike.
      for (let i = 0; i < confidence.length; i++) confidence[i] = d[i * 4 + 3]! === 255 ? d[i * 4]! / 255 : d[i * 4 + 3]! / 255;
      return [confidence];
    },
    close: () => void solution.close(),
  };
}

const PERSON_LABEL = /foreground|human|person|selfie/i;

/** The person mask among the segmenter's masks: the labelled one, else the last of several, else the only one. */
export function choosePersonMask(labels: readonly string[], masks: readonly Float32Array[]): Float32Array | null {
  if (masks.length === 0) return null;
  const labelled = labels.findIndex((l) => PERSON_LABEL.test(l));
  if (labelled >= 0 && labelled < masks.length) return masks[labelled]!;
  return masks.length > 1 ? masks[masks.length - 1]! : masks[0]!;
}

export class PersonSegmentationEngine {
  private segmenter: Segmenter | null = null;
  private setup: Promise<void> | null = null;
  private small: OffscreenCanvas | null = null;
  private scaler: OffscreenCanvas | null = null;
  private refineScratch = new Uint8Array(0);
  private last: { key: string; mask: PersonMask } | null = null;
  private clock = 0;

  constructor(private readonly create: () => Promise<Segmenter> = createBundledSegmenter) {}

  /** Loads the model; callers during a load share it; a failed load is forgotten and its error passed on. */
  initialize(): Promise<void> {
    if (this.segmenter) return Promise.resolve();
    if (!this.setup) {
      this.setup = this.create().then(
        (segmenter) => {
          this.segmenter = segmenter;
          this.small = new OffscreenCanvas(SEGMENTATION_WIDTH, SEGMENTATION_HEIGHT);
          this.scaler = new OffscreenCanvas(1, 1);
          this.setup = null;
        },
        (error: unknown) => {
          this.setup = null;
          throw error;
        },
      );
    }
    return this.setup;
  }

  isInitialized(): boolean {
    return this.segmenter !== null;
  }

  /**
   * The person mask of the image at its size, or null before the model is loaded. `frame` names the
   * frame: a second request for the same frame at the same size answers the same mask.
   */
  async getPersonMask(image: CanvasImageSource & { width: number; height: number }, frame?: FrameKey): Promise<PersonMask | null> {
    const segmenter = this.segmenter;
    const small = this.small?.getContext('2d', { willReadFrequently: true });
    const scalerCanvas = this.scaler;
    if (!segmenter || !small || !scalerCanvas) return null;
    // A video frame gives its size as its display size.
    const sized = image as { displayWidth?: number; displayHeight?: number; width: number; height: number };
    const width = Math.max(1, Math.round(sized.displayWidth ?? sized.width));
    const height = Math.max(1, Math.round(sized.displayHeight ?? sized.height));
    const key = frame ? `${frame.source}|${frame.time}|${width}x${height}` : null;
    if (key && this.last?.key === key) return this.last.mask;
    small.clearRect(0, 0, SEGMENTATION_WIDTH, SEGMENTATION_HEIGHT);
    small.drawImage(image, 0, 0, SEGMENTATION_WIDTH, SEGMENTATION_HEIGHT);
    // Video mode wants rising timestamps.
    this.clock = Math.max(this.clock + 1, Math.round(performance.now()));
    const confidence = choosePersonMask(segmenter.labels, await segmenter.segment(this.small!, this.clock));
    if (!confidence) return null;
    const lowRes = new ImageData(SEGMENTATION_WIDTH, SEGMENTATION_HEIGHT);
    for (let i = 0; i < confidence.length && i < SEGMENTATION_WIDTH * SEGMENTATION_HEIGHT; i++) {
      lowRes.data[i * 4] = lowRes.data[i * 4 + 1] = lowRes.data[i * 4 + 2] = 255;
      lowRes.data[i * 4 + 3] = Math.round(confidence[i]! * 255);
    }
    small.putImageData(lowRes, 0, 0);
    if (scalerCanvas.width !== width || scalerCanvas.height !== height) {
      scalerCanvas.width = width;
      scalerCanvas.height = height;
    }
    const scaler = scalerCanvas.getContext('2d', { willReadFrequently: true })!;
    scaler.clearRect(0, 0, width, height);
    scaler.imageSmoothingEnabled = true;
    scaler.imageSmoothingQuality = 'high';
    scaler.drawImage(this.small!, 0, 0, width, height);
    const pixels = scaler.getImageData(0, 0, width, height).data;
    if (this.refineScratch.length !== width * height) this.refineScratch = new Uint8Array(width * height);
    refineMaskEdges(pixels, width, height, this.refineScratch);
    const mask: PersonMask = { mask: pixels, width, height };
    this.last = key ? { key, mask } : null;
    return mask;
  }

  dispose(): void {
    this.segmenter?.close();
    this.segmenter = null;
    this.small = null;
    this.scaler = null;
    this.last = null;
  }
}

let engine: PersonSegmentationEngine | null = null;

export function getPersonSegmentationEngine(): PersonSegmentationEngine {
  if (!engine) engine = new PersonSegmentationEngine();
  return engine;
}
