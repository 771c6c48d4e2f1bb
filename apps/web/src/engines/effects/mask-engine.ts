/**
 * Clip masks. Constructed with the output size.
 */
export interface MaskEngineOptions {
  width: number;
  height: number;
}

export class MaskEngine {
  readonly width: number;
  readonly height: number;

  constructor(options: MaskEngineOptions = { width: 1920, height: 1080 }) {
    this.width = options.width;
    this.height = options.height;
  }
}
