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
  },
});
