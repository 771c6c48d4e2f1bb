// @vitest-environment happy-dom
import { beforeEach, describe, expect, it } from 'vitest';
import { WEB_FONT_FAMILIES, WEB_FONT_SETTINGS_KEY, drawnFontCategories, familyHasFace, fontFamilyStack, loadCatalogueWebFonts } from './font-catalogue';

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

describe('the catalogue families a machine draws', () => {
  // A page whose faces each have a width of their own; a family without one draws in the face after it.
  const widths: Record<string, number> = { monospace: 600, serif: 500, 'sans-serif': 520, Roboto: 480, Lato: 520 };
  const measure = (font: string) => {
    const families = font.replace(/^72px /, '').split(', ').map((f) => f.replace(/"/g, ''));
    return widths[families.find((f) => f in widths)!]!;
  };

  it('tells a family drawn in its own face from one drawn in a fallback', () => {
    expect(familyHasFace('Roboto', measure)).toBe(true);
    // As wide as the sans-serif face, yet not the monospace one.
    expect(familyHasFace('Lato', measure)).toBe(true);
    expect(familyHasFace('Verdana', measure)).toBe(false);
    expect(familyHasFace('Ro"boto', measure)).toBe(true);
  });

  it('lists only the families drawn, in catalogue order, without the groups left empty', () => {
    expect(drawnFontCategories((family) => ['Arial', 'Roboto', 'Inter', 'Lobster'].includes(family))).toEqual([
      { name: 'Popular', fonts: ['Inter', 'Roboto'] },
      { name: 'Handwritten & Script', fonts: ['Lobster'] },
      { name: 'System', fonts: ['Arial'] },
    ]);
  });
});
