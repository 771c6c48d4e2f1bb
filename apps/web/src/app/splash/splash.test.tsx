// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, render } from '@testing-library/react';
import { SPLASH_BOOT_SCRIPT, SPLASH_HTML, splashPhaseAt, withStaticSplash } from './splash-markup';

const PAGE = '<!doctype html><html><head><title>x</title></head><body class="b"><div id="root"></div></body></html>';

/** A fresh module each case: the splash keeps its first-drawn time for the page. */
async function splashModule() {
  vi.resetModules();
  return import('./SplashScreen');
}

const splashes = () => document.querySelectorAll('[data-testid="splash-screen"]');
const phase = () => document.querySelector('[data-testid="splash-screen"]')?.getAttribute('data-phase') ?? 'gone';

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'performance'] });
  document.head.innerHTML = '';
  document.body.innerHTML = '';
});

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

describe('start-up splash', () => {
  it('has its phase from the time since it was first drawn', () => {
    const cases: [number, string][] = [[0, 'enter'], [199, 'enter'], [200, 'visible'], [3499, 'visible'], [3500, 'exit'], [9000, 'exit']];
    for (const [elapsed, expected] of cases) expect(splashPhaseAt(elapsed), `${elapsed} ms`).toBe(expected);
  });

  it('is written into the page once: style in the head, markup and its script first in the body', () => {
    const html = withStaticSplash(PAGE);
    expect(withStaticSplash(html)).toBe(html);
    const parsed = new DOMParser().parseFromString(html, 'text/html');
    expect(parsed.head.querySelector('style#vx-splash-style')?.textContent).toContain('#vx-splash');
    const [first, second, third] = [...parsed.body.children];
    expect(first?.getAttribute('data-testid')).toBe('splash-screen');
    expect(first?.getAttribute('data-phase')).toBe('enter');
    expect(first?.textContent).toBe('VEXMOORVideo Editor');
    expect(second?.tagName).toBe('SCRIPT');
    expect(third?.id).toBe('root');
  });

  it('takes over the splash drawn with the first paint and ends it 4.2 s after that paint, not after its own start', async () => {
    document.body.innerHTML = SPLASH_HTML;
    const drawn = document.querySelector('[data-testid="splash-screen"]');
    new Function(SPLASH_BOOT_SCRIPT)();
    vi.advanceTimersByTime(199);
    expect(phase()).toBe('enter');
    vi.advanceTimersByTime(1);
    expect(phase()).toBe('visible');

    // The application's modules arrive a second after the first paint.
    vi.advanceTimersByTime(800);
    const { SplashScreen } = await splashModule();
    const onComplete = vi.fn();
    const view = render(<SplashScreen onComplete={onComplete} />);
    expect(splashes()).toHaveLength(1);
    expect(document.querySelector('[data-testid="splash-screen"]')).toBe(drawn);
    expect(phase()).toBe('visible');
    act(() => void vi.advanceTimersByTime(2499));
    expect(phase()).toBe('visible');
    act(() => void vi.advanceTimersByTime(1));
    expect(phase()).toBe('exit');
    act(() => void vi.advanceTimersByTime(699));
    expect(onComplete).not.toHaveBeenCalled();
    act(() => void vi.advanceTimersByTime(1));
    expect(onComplete).toHaveBeenCalledTimes(1);
    view.unmount();
    expect(phase()).toBe('gone');
  });

  it('makes the splash from the same markup where the page has none, from its own start', async () => {
    const { SplashScreen } = await splashModule();
    const onComplete = vi.fn();
    render(<SplashScreen onComplete={onComplete} />);
    expect(splashes()).toHaveLength(1);
    expect(document.querySelectorAll('style#vx-splash-style')).toHaveLength(1);
    expect(phase()).toBe('enter');
    act(() => void vi.advanceTimersByTime(200));
    expect(phase()).toBe('visible');
    act(() => void vi.advanceTimersByTime(4000));
    expect(onComplete).toHaveBeenCalledTimes(1);
  });

  it('is taken away when the application cannot render', async () => {
    document.body.innerHTML = SPLASH_HTML;
    const { removeSplash } = await splashModule();
    removeSplash();
    expect(phase()).toBe('gone');
  });
});
