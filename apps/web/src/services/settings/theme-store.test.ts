// @vitest-environment happy-dom
import { describe, expect, it } from 'vitest';
import { restoreThemeMode, THEME_STORAGE_KEY, useThemeStore } from './theme-store';

const markers = () => [document.documentElement.classList.contains('dark'), document.documentElement.getAttribute('data-theme')];

describe('theme store', () => {
  it('restores the saved mode, then switches, persists and steps light → dark → auto', () => {
    localStorage.setItem(THEME_STORAGE_KEY, JSON.stringify({ state: { mode: 'light' }, version: 0 }));
    document.documentElement.classList.add('dark');
    restoreThemeMode();
    expect(useThemeStore.getState()).toMatchObject({ mode: 'light', isDark: false });
    expect(markers()).toEqual([false, 'light']);

    useThemeStore.getState().toggleTheme();
    expect(useThemeStore.getState().mode).toBe('dark');
    expect(markers()).toEqual([true, 'dark']);
    expect(JSON.parse(localStorage.getItem(THEME_STORAGE_KEY) ?? '{}').state.mode).toBe('dark');

    useThemeStore.getState().toggleTheme();
    expect(useThemeStore.getState().mode).toBe('auto');
    useThemeStore.getState().toggleTheme();
    expect(useThemeStore.getState().mode).toBe('light');
  });
});
