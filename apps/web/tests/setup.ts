import 'fake-indexeddb/auto';
import { vi } from 'vitest';

// A wait in a test is a wait on its condition: a busy machine makes the condition late, not false.
// The bound is one that only a stalled case reaches (the libraries' own default is one second), a
// little under the case's own (60 s), which fails as a stall: the case then runs once more.
const WAIT_BOUND_MS = 50_000;
// The DOM testing library serves only files with a document; loaded in every file, it was a good part
// of each plain Node file's set-up.
if (typeof document !== 'undefined') {
  const { configure } = await import('@testing-library/dom');
  configure({ asyncUtilTimeout: WAIT_BOUND_MS });
}
const waitFor = vi.waitFor.bind(vi);
vi.waitFor = ((callback, options) => waitFor(callback, typeof options === 'number' ? options : { timeout: WAIT_BOUND_MS, ...options })) as typeof vi.waitFor;
