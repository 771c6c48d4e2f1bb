/**
 * The built-in sound effects and music loops. Constructing the engine starts generating them.
 */
export interface SoundLibraryEntry {
  id: string;
  name: string;
  category: string;
  duration: number;
  blob: Blob | null;
  [field: string]: unknown;
}

export class SoundLibraryEngine {
  private entries: SoundLibraryEntry[] = [];
  /** Settles when the built-in sounds have been generated. */
  readonly ready: Promise<void>;

  constructor() {
    this.ready = this.generateBuiltinSounds();
  }

  getAll(): SoundLibraryEntry[] {
    return [...this.entries];
  }

  private async generateBuiltinSounds(): Promise<void> {
    // The procedural generator fills the catalogue; until it exists the library starts empty.
    this.entries = [];
  }
}
