/**
 * A WebAssembly module of the page's assets (`/wasm/…`), loaded once for the page: requests while
 * it loads share the attempt, and its outcome stands (a failed load is not retried: the answer is
 * then null, and the caller's script version serves).
 */
export class PageModule<T> {
  private loading: Promise<T | null> | null = null;
  private value: T | null = null;

  constructor(
    /** The module's file under /wasm/, chosen when it is first loaded. */
    private readonly file: () => string,
    private readonly instantiate: (bytes: BufferSource) => Promise<T>,
  ) {}

  /** Loads the module; `source` stands in for the fetch of the page's asset (hosts without one, such as Node). */
  load(source?: () => Promise<BufferSource>): Promise<T | null> {
    this.loading ??= (async () => {
      if (typeof WebAssembly === 'undefined') return null;
      try {
        this.value = await this.instantiate(await (source ?? (() => this.fetch()))());
        return this.value;
      } catch {
        return null;
      }
    })();
    return this.loading;
  }

  /** The loaded module, or null (not loaded yet, or unavailable). */
  loaded(): T | null {
    return this.value;
  }

  private async fetch(): Promise<ArrayBuffer> {
    const file = this.file();
    const response = await fetch(pageModuleUrl(file));
    if (!response.ok) throw new Error(`${file} answered ${response.status}`);
    return response.arrayBuffer();
  }
}

/** The address of a module file in the page's assets. */
export function pageModuleUrl(file: string): string {
  const base = typeof location !== 'undefined' ? location.href : 'http://127.0.0.1/';
  return new URL(`/wasm/${file}`, base).href;
}

// The smallest module using a v128 instruction: SIMD support is tested, not assumed.
const SIMD_PROBE = new Uint8Array([
  0, 97, 115, 109, 1, 0, 0, 0, 1, 5, 1, 96, 0, 1, 123, 3, 2, 1, 0, 10, 10, 1, 8, 0, 65, 0, 253, 15, 253, 98, 11,
]);

export function supportsWasmSimd(): boolean {
  try {
    return typeof WebAssembly !== 'undefined' && WebAssembly.validate(SIMD_PROBE);
  } catch {
    return false;
  }
}
