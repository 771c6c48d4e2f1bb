// Theme mode of the interface: "dark" (default), "light" or "auto" (follows the system).
import { create } from 'zustand';

export type ThemeMode = 'light' | 'dark' | 'auto';

export const THEME_STORAGE_KEY = 'vexmoor-theme';
const THEME_ORDER: ThemeMode[] = ['light', 'dark', 'auto'];

export interface ThemeStore {
  mode: ThemeMode;
  isDark: boolean;
  setMode: (mode: ThemeMode) => void;
  toggleTheme: () => void;
}

function systemPrefersDark(): boolean {
  return typeof window !== 'undefined' && typeof window.matchMedia === 'function'
    ? window.matchMedia('(prefers-color-scheme: dark)').matches
    : true;
}

function resolveDark(mode: ThemeMode): boolean {
  return mode === 'auto' ? systemPrefersDark() : mode === 'dark';
}

/** Sets the class "dark" and `data-theme` on the document root, always together. */
export function applyThemeMarkers(isDark: boolean): void {
  if (typeof document === 'undefined') return;
  const root = document.documentElement;
  root.classList.toggle('dark', isDark);
  root.setAttribute('data-theme', isDark ? 'dark' : 'light');
}

function readSavedMode(): ThemeMode {
  try {
    const raw = localStorage.getItem(THEME_STORAGE_KEY);
    if (!raw) return 'dark';
    const parsed = JSON.parse(raw) as { state?: { mode?: unknown } } | null;
    const mode = parsed?.state?.mode;
    return mode === 'light' || mode === 'dark' || mode === 'auto' ? mode : 'dark';
  } catch {
    return 'dark';
  }
}

function saveMode(mode: ThemeMode): void {
  try {
    localStorage.setItem(THEME_STORAGE_KEY, JSON.stringify({ state: { mode }, version: 0 }));
  } catch {
    // Storage full or unavailable: the mode lasts for this page only.
  }
}

export const useThemeStore = create<ThemeStore>((set, get) => ({
  mode: 'dark',
  isDark: true,
  setMode: (mode) => {
    const isDark = resolveDark(mode);
    saveMode(mode);
    set({ mode, isDark });
    applyThemeMarkers(isDark);
  },
  toggleTheme: () => {
    const index = THEME_ORDER.indexOf(get().mode);
    get().setMode(THEME_ORDER[(index + 1) % THEME_ORDER.length] ?? 'dark');
  },
}));

let restored = false;

/** Applies the saved mode (once per page) and follows the system scheme while in "auto". */
export function restoreThemeMode(): void {
  if (restored) return;
  restored = true;
  const mode = readSavedMode();
  const isDark = resolveDark(mode);
  useThemeStore.setState({ mode, isDark });
  applyThemeMarkers(isDark);
  if (typeof window !== 'undefined' && typeof window.matchMedia === 'function') {
    window.matchMedia('(prefers-color-scheme: dark)').addEventListener('change', (event) => {
      if (useThemeStore.getState().mode !== 'auto') return;
      useThemeStore.setState({ isDark: event.matches });
      applyThemeMarkers(event.matches);
    });
  }
}
