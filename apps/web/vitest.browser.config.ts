import { defineConfig } from 'vitest/config';
import { fileURLToPath, URL } from 'node:url';

// Browser tests: each file drives Debian's headless Chromium through playwright-core, or with
// VEXMOOR_ENGINE=shell the desktop shell through its test-control socket (or WebKitWebDriver), against
// a local server (see tests/browser/harness.ts).
export default defineConfig({
  resolve: {
    alias: { '@': fileURLToPath(new URL('./src', import.meta.url)) },
  },
  test: {
    environment: 'node',
    include: ['tests/browser/**/*.test.ts'],
    testTimeout: 120_000,
    hookTimeout: 120_000,
    fileParallelism: false,
    // These runs start real browsers, shells, display servers and media pipelines on a shared machine,
    // where a load spike now and then stalls one step past its bound: a failed case runs once more, and
    // a real fault fails both times. The run ends with a list of every case that needed its second run.
    retry: 1,
    reporters: ['default', './tests/browser/retry-reporter.ts'],
  },
});
