// Which failures earn a case its second run: only the machinery's (a timeout, a lost browser, display
// or socket), never a failed assertion, even one whose message quotes such a text.
import { describe, expect, it } from 'vitest';
import { INFRASTRUCTURE_FAILURE } from './retry-policy';

describe('the browser suite retries', () => {
  it.each([
    ['Test timed out in 120000ms.\nIf this is a long-running test, pass a timeout value as the last argument or configure it globally with "testTimeout".', true],
    ['Hook timed out in 120000ms.', true],
    ['page.waitForFunction: Timeout 30000ms exceeded.', true],
    ['TimeoutError: page.goto: Timeout 30000ms exceeded.', true],
    ['page.evaluate: Target page, context or browser has been closed', true],
    ['browserType.launch: Browser has been closed', true],
    ['waitForFunction timed out: Error: the shell closed its control connection', true],
    ['Error: the shell closed its control connection\n[shell] exit', true],
    ["cannot connect to the shell's control socket: connect EPIPE /tmp/x/control.sock", true],
    ['read ECONNRESET', true],
    ['the shell opened no control socket within 60000 ms', true],
    ['expected 2 to be 3 // Object.is equality', false],
    ["expected [ 'log: Test timed out in 5000ms' ] to deeply equal []", false],
    ["AssertionError: expected 'page.goto: Timeout 30000ms exceeded' to be undefined", false],
    ['Error: TypeError: window.__import is not a function', false],
    ['the export reported "Timeout 5000ms exceeded" for a finished file', false],
    ["Error: the page's web process ended during the call", false],
  ] as const)('%s: runs again %s', (message, retried) => {
    expect(INFRASTRUCTURE_FAILURE.test(message)).toBe(retried);
  });
});
