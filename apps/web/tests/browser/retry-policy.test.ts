// Which failures earn a case its second run: only the machinery's (a timeout, a lost browser, display
// or socket), never a failed assertion, even one whose message quotes such a text.
import { describe, expect, it } from 'vitest';
import { INFRASTRUCTURE_FAILURE } from './retry-policy';

describe('the browser suite retries', () => {
  it.each([
    'Test timed out in 120000ms.\nIf this is a long-running test, pass a timeout value as the last argument or configure it globally with "testTimeout".',
    'Hook timed out in 120000ms.',
    'page.waitForFunction: Timeout 30000ms exceeded.',
    'TimeoutError: page.goto: Timeout 30000ms exceeded.',
    'page.evaluate: Target page, context or browser has been closed',
    'browserType.launch: Browser has been closed',
    'waitForFunction timed out: Error: the shell closed its control connection',
    'Error: the shell closed its control connection\n[shell] exit',
    "cannot connect to the shell's control socket: connect EPIPE /tmp/x/control.sock",
    'read ECONNRESET',
    'the shell opened no control socket within 60000 ms',
  ])('a case that failed by the machinery: %s', (message) => {
    expect(INFRASTRUCTURE_FAILURE.test(message)).toBe(true);
  });

  it.each([
    'expected 2 to be 3 // Object.is equality',
    "expected [ 'log: Test timed out in 5000ms' ] to deeply equal []",
    'AssertionError: expected \'page.goto: Timeout 30000ms exceeded\' to be undefined',
    'Error: TypeError: window.__import is not a function',
    'the export reported "Timeout 5000ms exceeded" for a finished file',
    "Error: the page's web process ended during the call",
  ])('not a case that failed on its own: %s', (message) => {
    expect(INFRASTRUCTURE_FAILURE.test(message)).toBe(false);
  });
});
