import { beforeEach, describe, expect, it } from 'vitest';
import { WEB_FONT_SETTINGS_KEY, fontFamilyStack, loadCatalogueWebFonts } from './font-catalogue';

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
    localStorage.setItem(WEB_FONT_SETTINGS_KEY, 'https://fonts.example.test/css2/');
    expect(loadCatalogueWebFonts()).toBe(true);
    expect(loadCatalogueWebFonts()).toBe(false);
    const [href] = links();
    expect(href).toMatch(/^https:\/\/fonts\.example\.test\/css2\?family=Inter&family=Poppins/);
    expect(href).toContain('family=Press+Start+2P');
    expect(href).not.toContain('family=Arial');
    expect(href).toMatch(/&display=swap$/);
  });

  it('falls back to the platform faces after a catalogue family', () => {
    expect(fontFamilyStack('Space Mono')).toBe('"Space Mono", ui-monospace, monospace');
    expect(fontFamilyStack('Lobster')).toMatch(/^"Lobster", system-ui/);
  });
});
