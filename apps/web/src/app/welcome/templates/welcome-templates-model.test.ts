import { describe, expect, it } from 'vitest';
import {
  countWelcomeTemplates,
  filterWelcomeTemplates,
  formatTemplateLength,
  mapTemplateCategory,
  toScriptableBuiltin,
  welcomeTextClipFontSize,
  type WelcomeTemplate,
} from './welcome-templates-model';
import { mergeById } from '@/services/templates/merge-by-id';

function template(id: string, extra: Partial<WelcomeTemplate> = {}): WelcomeTemplate {
  return { id, name: id, category: 'custom', placeholders: [], timeline: { duration: 10, tracks: [] }, ...extra };
}

describe('welcome templates', () => {
  it('targets each placeholder at the content of its last placeholder clip', () => {
    const built = toScriptableBuiltin(
      template('builtin-x', {
        category: 'youtube',
        placeholders: [
          { id: 'name', type: 'text', label: 'Name', defaultValue: 'Jo', targets: [{ clipId: 'old', property: 'x' }] },
          { id: 'orphan', type: 'text', label: 'Orphan' },
        ],
        timeline: {
          duration: 5,
          tracks: [
            { id: 't1', clips: [{ id: 'c1', isPlaceholder: true, placeholderId: 'name' }] },
            { id: 't2', clips: [{ id: 'c2', isPlaceholder: true, placeholderId: 'name' }, { id: 'c3', placeholderId: 'orphan' }] },
          ],
        },
      }),
    );
    expect(built.socialCategory).toBe('youtube-video');
    expect(built.placeholders[0]).toEqual({ id: 'name', type: 'text', label: 'Name', defaultValue: 'Jo', targets: [{ clipId: 'c2', trackId: 't2', property: 'content' }] });
    expect(built.placeholders[1]?.targets).toEqual([]);
  });

  it.each([
    ['social-media', 'tiktok'],
    ['instagram', 'instagram-reels'],
    ['business', 'promo'],
    ['intro-outro', 'intro'],
    ['whatever', 'custom'],
    ['constructor', 'custom'],
  ])('maps category %s to %s', (from, to) => expect(mapTemplateCategory(from)).toBe(to));

  it('lists a cloud template with a built-in id once, in the built-in place, with the cloud content', () => {
    const merged = mergeById([template('a', { name: 'A' }), template('b'), template('a', { name: 'Cloud A' }), template('c')]);
    expect(merged.map((t) => [t.id, t.name])).toEqual([['a', 'Cloud A'], ['b', 'b'], ['c', 'c']]);
  });

  it('filters by category and by words, ignoring blank searches', () => {
    const list = [
      template('1', { name: 'Intro', socialCategory: 'tiktok', tags: ['Hook'] }),
      template('2', { name: 'Promo', category: 'tiktok', description: 'Sale day' }),
      template('3', { name: 'Other', socialCategory: 'custom' }),
    ];
    expect(filterWelcomeTemplates(list, 'tiktok', '   ').map((t) => t.id)).toEqual(['1', '2']);
    expect(filterWelcomeTemplates(list, 'all', 'hook').map((t) => t.id)).toEqual(['1']);
    expect(filterWelcomeTemplates(list, 'all', 'SALE').map((t) => t.id)).toEqual(['2']);
    expect(filterWelcomeTemplates(list, 'all', ' sale').map((t) => t.id)).toEqual([]);
    expect(countWelcomeTemplates(list, ['tiktok', 'custom', 'intro'])).toEqual({ all: 3, tiktok: 2, custom: 2, intro: 0 });
  });

  it.each([
    [45, '45s'],
    [60, '1m'],
    [95, '1m 35s'],
  ])('length %d reads %s', (s, text) => expect(formatTemplateLength(s)).toBe(text));

  it.each([
    ['Main Headline', 48],
    ['Video Title', 48],
    ['Name', 32],
    [undefined, 32],
  ])('text placeholder %s gets %d px', (label, size) => expect(welcomeTextClipFontSize(label)).toBe(size));
});
