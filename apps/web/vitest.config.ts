import { defineConfig } from 'vitest/config';
import { fileURLToPath, URL } from 'node:url';
import { INFRASTRUCTURE_FAILURE } from './tests/browser/retry-policy';

// Unit tests: pure logic in Node, components and page code in happy-dom.
export default defineConfig({
  resolve: {
    alias: { '@': fileURLToPath(new URL('./src', import.meta.url)) },
  },
  test: {
    // Plain Node for logic; a file that needs a document says so in its first line
    // (`// @vitest-environment happy-dom`): building a document for every file was a third of the run.
    environment: 'node',
    // Unit tests never reach the network: the page's stylesheet and script
    // links are not fetched.
    environmentOptions: {
      happyDOM: {
        settings: {
          disableCSSFileLoading: true,
          disableJavaScriptFileLoading: true,
          disableIframePageLoading: true,
          handleDisabledFileLoadingAsSuccess: true,
        },
      },
    },
    include: ['src/**/*.test.{ts,tsx}', 'build-tools/**/*.test.ts'],
    setupFiles: ['./tests/setup.ts'],
    // Some cases decode, analyse or mix seconds of real media: on a loaded machine that is many
    // seconds of work, so the bound is one that only a stalled case reaches. A case that failed by
    // that bound runs once more, one that failed an assertion never does (the browser lanes' rule).
    testTimeout: 60_000,
    // A file's set-up (mock servers, stores, documents) is bounded the same way.
    hookTimeout: 60_000,
    retry: { count: 1, condition: INFRASTRUCTURE_FAILURE },
    reporters: ['default', './tests/browser/retry-reporter.ts', './tests/browser/timing-reporter.ts'],
  },
});
