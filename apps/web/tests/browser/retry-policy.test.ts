// Which failures earn a case its second run: only the machinery's (a timeout, a lost browser, display
// or socket), never a failed assertion, even one whose message quotes such a text.
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { describe, expect, it } from 'vitest';
import { INFRASTRUCTURE_FAILURE } from './retry-policy';
import { SOFTWARE_GL_LOST, asSoftwareGlLoss, softwareGlCrashSince } from './software-gl';
import { WEB_PROCESS_ENDED, pageEndedError, pageEndsSince, recordPageEnd, webProcessEndInLog } from './page-ends';
import { shellEndedAtStart } from './harness';
import { fileSeconds, partOf } from './shard-sequencer';

describe('the browser suite retries', () => {
  it.each([
    ['Test timed out in 120000ms.\nIf this is a long-running test, pass a timeout value as the last argument or configure it globally with "testTimeout".', true],
    ['Hook timed out in 120000ms.', true],
    ['page.waitForFunction: Timeout 30000ms exceeded.', true],
    ['TimeoutError: page.goto: Timeout 30000ms exceeded.', true],
    ['page.evaluate: Target page, context or browser has been closed', true],
    ['browserType.launch: Browser has been closed', true],
    ['page.waitForFunction: Target crashed ', true],
    ['the page never drew [data-testid="media-drop-zone"] within 60 s', true],
    ['the page never drew the paused frame where the run stopped, whole within 60 s; it showed {"badge":"Full","state":"paused"}\nlog: TRACE', true],
    ["expected 'the page never drew it within 60 s; it showed {}' to be undefined", false],
    ["expected 'the page never drew it within 60 s' to be undefined", false],
    ["expected 'page.evaluate: Target crashed' to be undefined", false],
    ['waitForFunction timed out: Error: the shell closed its control connection', true],
    ['Error: the shell closed its control connection\n[shell] exit', true],
    ["cannot connect to the shell's control socket: connect EPIPE /tmp/x/control.sock", true],
    ['read ECONNRESET', true],
    ['the shell opened no control socket within 60000 ms', true],
    ["cannot open display: the shell ended (exit 101)\nthread 'main' panicked: error while running the application: cannot open a display", true],
    ['Error: the shell ended (exit 1)\n[Shell] cannot load the page', false],
    ['expected 2 to be 3 // Object.is equality', false],
    ["expected [ 'log: Test timed out in 5000ms' ] to deeply equal []", false],
    ["AssertionError: expected 'page.goto: Timeout 30000ms exceeded' to be undefined", false],
    ['Error: TypeError: window.__import is not a function', false],
    ['the export reported "Timeout 5000ms exceeded" for a finished file', false],
    ["Error: the page's web process ended during the call", false],
    ["the web process was lost in the system's software GL rasteriser (kernel: ThreadedComposi[81]: segfault at 8 ip 7f00 sp 7f00 error 4 in swrast_dri.so[7f00+1000])", true],
    ["expected 'the web process was lost in the system's software GL rasteriser' to be undefined", false],
    ["the page's web process ended during the case (crashed, 4.2 s into it); the case failed on: expected undefined to be 3", true],
    ["AssertionError: expected \"the page's web process ended during the case\" to be undefined", false],
  ] as const)('%s: runs again %s', (message, retried) => {
    expect(INFRASTRUCTURE_FAILURE.test(message)).toBe(retried);
  });
});

describe('a web process lost in the software rasteriser', () => {
  const at = (iso: string) => Date.parse(iso);
  const log = [
    '2026-12-19T07:03:10,100000+00:00 ThreadedComposi[4242]: segfault at 0 ip 00007f1c sp 00007f1b error 4 in swrast_dri.so[7f1c+1d4000] likely on CPU 3',
    '2026-12-19T07:04:00,000000+00:00 traps: SkiaGPUWorker[4300] general protection fault ip:7f2a sp:7f29 error:0 in swrast_dri.so[7f2a+1d4000]',
    '2026-12-19T07:05:00,000000+00:00 WebKitWebProces[4400]: segfault at 10 ip 00007f3c sp 00007f3b error 4 in libwebkitgtk-6.0.so.4[7f3c+2000000]',
  ];
  it.each([
    ['a crash in the rasteriser during the call', at('2026-12-19T07:03:00Z'), /^ThreadedComposi\[4242\]: segfault/],
    ['a later fault, logged as a trap', at('2026-12-19T07:03:30Z'), /^traps: SkiaGPUWorker/],
    ["a crash in WebKit's own code", at('2026-12-19T07:04:30Z'), null],
    ['nothing since the call began', at('2026-12-19T07:06:00Z'), null],
  ] as const)('%s', (_, since, found) => {
    const line = softwareGlCrashSince(since, log);
    if (found === null) expect(line).toBeNull();
    else expect(line).toMatch(found);
  });

  it('names the failure for the retry policy only when the kernel logged such a crash', () => {
    const ended = new Error("the page's web process ended during the call");
    const named = asSoftwareGlLoss(ended, at('2026-12-19T07:03:00Z'), log);
    expect(named.message.startsWith(SOFTWARE_GL_LOST) && INFRASTRUCTURE_FAILURE.test(named.message)).toBe(true);
    expect(asSoftwareGlLoss(ended, at('2026-12-19T07:04:30Z'), log)).toBe(ended);
    expect(asSoftwareGlLoss(ended, 0, null)).toBe(ended);
  });
});

describe("a case whose page's web process ended under it", () => {
  it.each([
    ['[Shell] web process ended (reason 0: crashed)', 'crashed'],
    ['[Shell] web process ended (reason 1: exceeded its memory limit)', 'exceeded its memory limit'],
    ['[Page] log: the web process ended (reason 0: crashed)', null],
    ['[Shell] reloading the page in 500 ms', null],
  ] as const)('the shell\'s line %s gives %s', (line, reason) => {
    expect(webProcessEndInLog(line)).toBe(reason);
  });

  it('is known by the end recorded during the case, and fails for the retry policy whatever its own message', () => {
    const page = {};
    const before = Date.now() - 60_000;
    recordPageEnd(page, 'crashed', before);
    const started = Date.now();
    expect(pageEndsSince(started)).toEqual([]);
    recordPageEnd(page, 'crashed', started + 1_500);
    const ends = pageEndsSince(started);
    expect(ends).toHaveLength(1);
    const error = pageEndedError(ends, started, 'expected undefined to be 3\n  at the case');
    expect(error.message).toBe(`${WEB_PROCESS_ENDED} (crashed, 1.5 s into it); the case failed on: expected undefined to be 3`);
    expect(INFRASTRUCTURE_FAILURE.test(error.message)).toBe(true);
  });
});

describe('a shell that ends while it starts', () => {
  it.each([
    [["thread 'main' panicked: error while running the application: cannot open a display"], true],
    [['Gtk-WARNING: cannot open display: :99'], true],
    [['[Shell] the page could not be loaded'], false],
  ] as const)('with %j in its log is retried: %s', (logs, retried) => {
    expect(INFRASTRUCTURE_FAILURE.test(shellEndedAtStart({ exitCode: 101 }, logs).message)).toBe(retried);
  });
});

describe('the parts a lane runs in at once', () => {
  const files = fs.readdirSync(path.dirname(fileURLToPath(import.meta.url))).filter((name) => name.endsWith('.test.ts'));

  it.each([1, 2, 3, 4])('runs every file in exactly one of %i parts, the parts about equal in time', (count) => {
    const parts = Array.from({ length: count }, (_, i) => partOf(files, (name) => name, i + 1, count));
    expect(parts.flat().sort()).toEqual([...files].sort());
    const seconds = parts.map((part) => part.reduce((sum, name) => sum + fileSeconds(name), 0));
    const longest = Math.max(...files.map(fileSeconds));
    // No part waits on another by more than its longest file.
    expect(Math.max(...seconds) - Math.min(...seconds)).toBeLessThanOrEqual(longest);
    // Each part computes the same split, whatever order the files come in.
    expect(partOf([...files].reverse(), (name) => name, 1, count)).toEqual(parts[0]);
  });
});
