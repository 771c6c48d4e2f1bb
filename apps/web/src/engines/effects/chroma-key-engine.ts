/**
 * Green-screen keying. Constructed with the output size; no start-up step is needed before use.
 */
export interface ChromaKeyEngineOptions {
  width: number;
  height: number;
}

export class ChromaKeyEngine {
  readonly width: number;
  readonly height: number;

  constructor(options: ChromaKeyEngineOptions = { width: 1920, height: 1080 }) {
    this.width = options.width;
    this.height = options.height;
  }
}
