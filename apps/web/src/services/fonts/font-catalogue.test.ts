// @vitest-environment happy-dom
import { beforeEach, describe, expect, it } from 'vitest';
import { WEB_FONT_FAMILIES, WEB_FONT_SETTINGS_KEY, fontFamilyStack, loadCatalogueWebFonts } from './font-catalogue';

describe('font catalogue web fonts', () => {
  beforeEach(() => {
    localStorage.clear();
    document.head.innerHTML = '';
  });

  const links = () => [...document.head.querySelectorAll('link')].map((l) => l.getAttribute('href'));

  it('fetches nothing while no web-font address is set, or when it is not http(s)', () => {
    expect(loadCatalogueWebFonts()).toBe(false);
    localStorage.setItem(WEB_FONT_SETTINGS_KEY, 'javascript:alert(1)');
    expect(loadCatalogueWebFonts()).toBe(false);
    expect(links()).toEqual([]);
  });

  it('asks the set service for every non-system family once', () => {
    localStorage.setItem(WEB_FONT_SETTINGS_KEY, 'https://fonts.example.test/');
    expect(loadCatalogueWebFonts()).toBe(true);
    expect(loadCatalogueWebFonts()).toBe(false);
    const [href] = links();
    expect(href).toMatch(/^https:\/\/fonts\.example\.test\/css2\?family=Abril\+Fatface&family=Alfa\+Slab\+One&/);
    expect(href).toContain('&family=Caveat:wght@400;700&');
    expect(href).toContain('&family=Press+Start+2P&');
    expect(href).toContain('&family=Roboto+Condensed:wght@300;400;700&');
    expect(href).not.toContain('family=Arial');
    expect(href).toMatch(/&family=Zilla\+Slab:wght@300;400;500;600;700&display=swap$/);
    // Every catalogue web font is asked for, and Roboto Condensed besides.
    const asked = [...new URL(href!).searchParams.getAll('family')].map((f) => f.split(':')[0]);
    expect(asked).toHaveLength(54);
    expect(new Set(asked)).toEqual(new Set([...WEB_FONT_FAMILIES, 'Roboto Condensed']));
  });

  it('falls back to the platform faces after a catalogue family', () => {
    expect(fontFamilyStack('Space Mono')).toBe('"Space Mono", ui-monospace, monospace');
    expect(fontFamilyStack('Lobster')).toMatch(/^"Lobster", system-ui/);
  });
});
