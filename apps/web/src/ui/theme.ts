export type ThemeName = 'dark' | 'light';

/**
 * Sets both theme markers on an element (the document root by default):
 * dark adds the class "dark" and data-theme="dark"; light removes the class
 * and sets data-theme="light". The two are never set apart.
 */
export function applyThemeMarkers(theme: ThemeName, root: HTMLElement | undefined = globalThis.document?.documentElement): void {
  if (!root) return;
  if (theme === 'dark') {
    root.classList.add('dark');
    root.setAttribute('data-theme', 'dark');
  } else {
    root.classList.remove('dark');
    root.setAttribute('data-theme', 'light');
  }
}

/** The interface is dark by default: start-up calls this before the first render. */
export function applyDarkTheme(): void {
  applyThemeMarkers('dark');
}

/** Whether the document root currently carries the dark class (read by code that computes colours itself). */
export function isDarkThemeActive(): boolean {
  return globalThis.document?.documentElement.classList.contains('dark') ?? false;
}
