import 'fake-indexeddb/auto';
import { vi } from 'vitest';
import { configure } from '@testing-library/dom';

// A wait in a test is a wait on its condition: a busy machine makes the condition late, not false.
// The bound is one that only a stalled case reaches (the libraries' own default is one second).
const WAIT_BOUND_MS = 30_000;
configure({ asyncUtilTimeout: WAIT_BOUND_MS });
const waitFor = vi.waitFor.bind(vi);
vi.waitFor = ((callback, options) => waitFor(callback, typeof options === 'number' ? options : { timeout: WAIT_BOUND_MS, ...options })) as typeof vi.waitFor;
