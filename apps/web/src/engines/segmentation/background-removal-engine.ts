/**
 * Background removal: replaces a clip's background by a blur, a colour or an image. Until the
 * segmentation model is set up no clip has removal enabled, and frames pass through unchanged.
 */
export interface BackgroundRemovalSettings {
  enabled: boolean;
  mode: 'blur' | 'color' | 'image';
  blurAmount: number;
  backgroundColor: string;
  edgeBlur: number;
  threshold: number;
}

export const DEFAULT_BACKGROUND_REMOVAL: Readonly<BackgroundRemovalSettings> = Object.freeze({
  enabled: false,
  mode: 'blur',
  blurAmount: 15,
  backgroundColor: '#00ff00',
  edgeBlur: 3,
  threshold: 0.7,
});

export class BackgroundRemovalEngine {
  private initialized = false;
  private settings = new Map<string, BackgroundRemovalSettings>();

  async initialize(): Promise<void> {
    this.initialized = true;
  }

  isInitialized(): boolean {
    return this.initialized;
  }

  getSettings(clipId: string): BackgroundRemovalSettings {
    return { ...(this.settings.get(clipId) ?? DEFAULT_BACKGROUND_REMOVAL) };
  }

  /** The frame with its background replaced; the input itself while the clip's removal is off. */
  async processFrame<T>(clipId: string, frame: T, _width: number, _height: number): Promise<T> {
    return frame;
  }
}

let engine: BackgroundRemovalEngine | null = null;

export function getBackgroundRemovalEngine(): BackgroundRemovalEngine {
  if (!engine) engine = new BackgroundRemovalEngine();
  return engine;
}
