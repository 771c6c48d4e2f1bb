// When a failed browser case may run again. These runs start real browsers, shells, display servers
// and media pipelines on a shared machine, where a load spike now and then stalls one step past its
// bound or drops a connection: such a case runs once more. A case that failed an assertion never does:
// a real fault fails the run the first time it shows.
import { SOFTWARE_GL_LOST } from './software-gl';
import { WEB_PROCESS_ENDED } from './page-ends';

/**
 * The failures that say the machinery stalled or went away, not that the product gave a wrong answer:
 * a timeout (the runner's, Playwright's or the harness's own waits), a lost browser, display or socket,
 * a web process lost in the display's software rasteriser (`software-gl.ts`), or a case whose page's
 * web process ended under it (`page-ends.ts`).
 * Matched at the start of the message only (after any "page.goto: "-style prefixes), so an assertion
 * that merely quotes such a text — a console line, a log — is not taken for one.
 */
export const INFRASTRUCTURE_FAILURE = new RegExp(
  '^(?:[\\w.]+: )*(?:' +
    [
      'Test timed out in',
      'Hook timed out in',
      'Timeout \\d+ms exceeded',
      'waitForFunction timed out',
      // A step's wait for what it acts on (`page-ready.ts`) that ran out, perhaps with what the page showed.
      'the page never .+ within \\d+ s(?:$|; it showed )',
      'Target page, context or browser has been closed',
      'Target closed',
      // Chromium's renderer of the page ended (on a shared machine: the kernel's out-of-memory killer).
      'Target crashed',
      'Browser has been closed',
      'browser has disconnected',
      'Chromium did not start',
      'Xvfb did not start',
      'cannot open display',
      'the shell closed its control connection',
      'no control connection to the shell',
      "cannot connect to the shell's control socket",
      'the shell opened no control socket',
      'no WebDriver session on the shell',
      '(?:(?:read|write|connect) )?(?:ECONNRESET|EPIPE|ECONNREFUSED)\\b',
      'socket hang up',
      SOFTWARE_GL_LOST,
      WEB_PROCESS_ENDED,
    ].join('|') +
    ')',
);

/** How many cases of one run may need their second run before the run fails: more means a spreading flake. */
export const MAX_RETRIED_CASES = 3;
