// @vitest-environment happy-dom
import { beforeEach, describe, expect, it } from 'vitest';
import { appendErrorLine, ERROR_OVERLAY_ID } from './error-overlay';

describe('error overlay', () => {
  beforeEach(() => document.getElementById(ERROR_OVERLAY_ID)?.remove());

  it('appends one line per error into a single overlay', () => {
    const withStack = new Error('first');
    withStack.stack = 'Error: first\n    at here';
    appendErrorLine('first', withStack);
    const noStack = new Error('second');
    noStack.stack = undefined;
    appendErrorLine('second', noStack);
    appendErrorLine('plain text reason', 'plain text reason');
    const overlays = document.querySelectorAll(`#${ERROR_OVERLAY_ID}`);
    expect(overlays).toHaveLength(1);
    expect(overlays[0]?.textContent).toBe('[ERROR] Error: first\n    at here\n[ERROR] second\n[ERROR] plain text reason\n');
    expect((overlays[0] as HTMLElement).style.zIndex).toBe('99999');
  });
});
