// @vitest-environment happy-dom
import { afterEach, describe, expect, it, vi } from 'vitest';
import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import { ErrorBoundary, PanelErrorBoundary } from '@/ui/error-boundary';
import { isDesktopBlocked } from './DesktopOnlyGuard';

afterEach(cleanup);

function Thrower({ message }: { message: string }): never {
  throw new Error(message);
}

describe('error boundaries', () => {
  it('shows the default fallback, logs each failure, and Retry renders the children again', () => {
    const log = vi.spyOn(console, 'error').mockImplementation(() => {});
    const onError = vi.fn();
    render(
      <ErrorBoundary onError={onError}>
        <Thrower message="" />
      </ErrorBoundary>,
    );
    expect(screen.getByText('Something went wrong')).toBeTruthy();
    expect(screen.getByText('An unexpected error occurred')).toBeTruthy();
    const tagged = () => log.mock.calls.filter((c) => c[0] === '[ErrorBoundary] Component error:').length;
    expect(tagged()).toBe(1);
    fireEvent.click(screen.getByRole('button', { name: 'Retry' }));
    expect(screen.getByText('Something went wrong')).toBeTruthy();
    expect(tagged()).toBe(2);
    expect(onError).toHaveBeenCalledTimes(2);
    log.mockRestore();
  });

  it('a failing panel shows its line while its neighbour keeps rendering', () => {
    const log = vi.spyOn(console, 'error').mockImplementation(() => {});
    render(
      <>
        <PanelErrorBoundary name="Inspector">
          <Thrower message="boom" />
        </PanelErrorBoundary>
        <PanelErrorBoundary name="Timeline">
          <p>Timeline works</p>
        </PanelErrorBoundary>
      </>,
    );
    expect(screen.getByText('Inspector failed to load. Please refresh the page.')).toBeTruthy();
    expect(screen.getByText('Timeline works')).toBeTruthy();
    expect(screen.queryByRole('button', { name: 'Retry' })).toBeNull();
    log.mockRestore();
  });
});

describe('desktop-only check', () => {
  const desktop = 'Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 Chrome/120 Safari/537.36';
  it.each([
    [desktop, 767, true],
    [desktop, 768, false],
    ['Mozilla/5.0 (iPad; CPU OS 17_0 like Mac OS X)', 2000, true],
    ['Mozilla/5.0 (Linux; Android 14) Mobile', 1920, true],
  ])('%s at %d px blocked: %s', (ua, width, blocked) => {
    expect(isDesktopBlocked(ua, width)).toBe(blocked);
  });
});
