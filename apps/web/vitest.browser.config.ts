import { defineConfig } from 'vitest/config';
import { fileURLToPath, URL } from 'node:url';
import { INFRASTRUCTURE_FAILURE } from './tests/browser/retry-policy';
import ShardSequencer from './tests/browser/shard-sequencer';

// Browser tests: each file drives Debian's headless Chromium through playwright-core, or with
// VEXMOOR_ENGINE=shell the desktop shell through its test-control socket (or WebKitWebDriver), against
// a local server (see tests/browser/harness.ts).
export default defineConfig({
  // The Chromium and shell lanes, and the parts of a lane (tests/browser/lane.sh), may run at once:
  // each runner keeps its own cache.
  cacheDir: `node_modules/.vite-runner-${process.env.VEXMOOR_ENGINE === 'shell' ? 'shell' : 'chromium'}${process.env.VEXMOOR_SHARD ? `-${process.env.VEXMOOR_SHARD}` : ''}`,
  resolve: {
    alias: { '@': fileURLToPath(new URL('./src', import.meta.url)) },
  },
  test: {
    environment: 'node',
    include: ['tests/browser/**/*.test.ts'],
    // A case whose page's web process ended under it is known by that end, not by its message.
    setupFiles: ['./tests/browser/browser-setup.ts'],
    // One development server for the run's files (tests/browser/shared-dev-server.ts).
    globalSetup: ['./tests/browser/shared-dev-server.ts'],
    testTimeout: 120_000,
    // Set-ups build the front end, start browsers, display servers and development servers: minutes
    // on a loaded machine, and a set-up that fails skips its whole file.
    hookTimeout: 300_000,
    // A polled condition is waited on for as long as a busy two-core machine needs to reach it (the
    // default second is a few frames there); one that never holds still fails, only later.
    expect: { poll: { timeout: 30_000 } },
    // One file at a time in a runner; a lane runs in parts at once instead (`--shard`, split by the
    // files' known times).
    fileParallelism: false,
    sequence: { sequencer: ShardSequencer },
    // A case that failed by a timeout or a lost browser, display or socket runs once more; one that
    // failed an assertion does not (tests/browser/retry-policy.ts). The run ends with a list of every
    // case that needed its second run, and fails when more of them did than the policy allows.
    retry: { count: 1, condition: INFRASTRUCTURE_FAILURE },
    reporters: ['default', './tests/browser/retry-reporter.ts', './tests/browser/failure-list-reporter.ts', ['./tests/browser/timing-reporter.ts', { perFile: true }]],
  },
});
