import { beforeEach, describe, expect, it } from 'vitest';
import { IDBFactory } from 'fake-indexeddb';
import { BUILTIN_TEMPLATES, type ProjectTemplate, type TemplatePlaceholder } from './project-templates';
import { MAX_PATTERN_VALUE_LENGTH, MAX_PLACEHOLDER_PATTERN_LENGTH, TemplateEngine } from './template-engine';

const builtin = (id: string) => BUILTIN_TEMPLATES.find((t) => t.id === id)!;

function scriptable(placeholders: TemplatePlaceholder[]): ProjectTemplate {
  const base = builtin('builtin-lower-third');
  const copy = JSON.parse(JSON.stringify(base)) as ProjectTemplate;
  copy.timeline.tracks[1]!.clips[0]!.effects = [
    { id: 'fx-1', type: 'blur', enabled: true, params: { radius: 1 } },
    { id: 'fx-2', type: 'vignette', enabled: true, params: {} },
  ];
  return { ...copy, id: 'cloud-1', placeholders };
}

describe('TemplateEngine', () => {
  let engine: TemplateEngine;
  beforeEach(() => {
    globalThis.indexedDB = new IDBFactory();
    engine = new TemplateEngine();
  });

  describe('applyTemplate', () => {
    it('reports the slideshow photos that are missing and fills the caption from its default', () => {
      const { project, missingPlaceholders, textClips } = engine.applyTemplate(builtin('builtin-slideshow'), {});
      expect(missingPlaceholders).toEqual(['Photo 1', 'Photo 2', 'Photo 3']);
      expect(project.mediaLibrary.items).toEqual([]);
      expect(project.timeline.tracks[0]!.clips.map((c) => c.mediaId)).toEqual([1, 2, 3, 4, 5].map((n) => `placeholder-image-${n}`));
      expect(textClips).toEqual([{ id: 'clip-caption', text: 'My Photo Album', placeholderId: 'caption' }]);
      expect(project.name).toBe('Photo Slideshow - Copy');
      expect(project.id).toMatch(/^project-\d+-[0-9a-z]{1,7}$/);
      expect('isPlaceholder' in project.timeline.tracks[0]!.clips[0]!).toBe(false);
    });

    it('points image clips at the media made from replacements and falls back for empty text', () => {
      const blob = new Blob(['img'], { type: 'image/png' });
      const { project, textClips, missingPlaceholders } = engine.applyTemplate(builtin('builtin-slideshow'), {
        'image-1': { type: 'media', value: 'beach.png', mediaBlob: blob },
        caption: { type: 'text', value: '' },
      });
      expect(missingPlaceholders).toEqual(['Photo 2', 'Photo 3']);
      expect(project.mediaLibrary.items).toEqual([
        expect.objectContaining({ id: 'image-1', name: 'beach.png', type: 'image', blob, metadata: expect.objectContaining({ width: 1920, fileSize: blob.size }) }),
      ]);
      expect(project.timeline.tracks[0]!.clips[0]!.mediaId).toBe('image-1');
      expect(textClips[0]!.text).toBe('My Photo Album');
    });
  });

  describe('validatePlaceholderValue', () => {
    const p = (type: TemplatePlaceholder['type'], required: boolean, constraints?: TemplatePlaceholder['constraints']): TemplatePlaceholder => ({
      id: 'x', type, label: 'Field', required, constraints,
    });
    it.each([
      ['a required number of 0', p('number', true), 0, undefined],
      ['a required number given ""', p('number', true), '', 'Field is required'],
      ['an optional absent value', p('text', false), undefined, undefined],
      ['a number below min', p('number', false, { min: 2.5 }), 1, 'Field must be at least 2.5'],
      ['a number above max', p('number', false, { max: 10 }), 11, 'Field must be at most 10'],
      ['text that is too long', p('text', false, { maxLength: 3 }), 'abcd', 'Field exceeds maximum length of 3'],
      ['text against a pattern', p('text', false, { pattern: '^[a-z]+$' }), 'ABC', 'Field does not match required pattern'],
      ['text matching a pattern', p('text', false, { pattern: '[0-9]' }), 'a1b', undefined],
      ['a colour with a G', p('color', false), '#12345G', 'Field must be a valid hex color'],
      ['an 8-digit colour', p('color', false), '#aabbccDD', undefined],
      ['a 3-digit colour', p('color', false), '#abc', 'Field must be a valid hex color'],
      ['a value outside the allowed list', p('text', false, { allowedValues: ['a', 'b'] }), 'c', 'Field must be one of: a, b'],
      ['a boolean given a string', p('boolean', false), 'yes', 'Field must be a boolean'],
      ['an over-long value tested against a pattern', p('text', false, { pattern: 'a' }), 'a'.repeat(MAX_PATTERN_VALUE_LENGTH + 1), 'Field does not match required pattern'],
    ])('%s', (_label, placeholder, value, message) => {
      expect(engine.validatePlaceholderValue(placeholder, value)?.message).toBe(message);
    });

    it('raises on an invalid or over-long pattern', () => {
      expect(() => engine.validatePlaceholderValue(p('text', false, { pattern: '(' }), 'x')).toThrow(SyntaxError);
      expect(() => engine.validatePlaceholderValue(p('text', false, { pattern: 'a'.repeat(MAX_PLACEHOLDER_PATTERN_LENGTH + 1) }), 'x')).toThrow(SyntaxError);
    });
  });

  describe('property paths', () => {
    it('walks names and indexes and refuses what the path cannot reach', () => {
      const clip = { transform: { position: { x: 1 } }, effects: [{ params: { a: 1 } }, { params: {} }] };
      expect(engine.resolvePropertyPath(clip, 'transform.position.x')?.value).toBe(1);
      expect(engine.setPropertyByPath(clip, 'effects[1].params.a', 5)).toBe(true);
      expect(clip.effects[1]!.params).toEqual({ a: 5 });
      expect(engine.setPropertyByPath(clip, 'effects[3].enabled', true)).toBe(false);
      expect(engine.setPropertyByPath(clip, 'transform.missing.x', 1)).toBe(false);
      expect(engine.setPropertyByPath(clip, 'transform.scale', 2)).toBe(true);
    });

    it('answers false, without throwing, for a field that cannot take the value', () => {
      const clip = { effects: [{ params: {} }, { params: {} }] };
      expect(engine.setPropertyByPath(clip, 'effects.length', 'many')).toBe(false);
      expect(clip.effects).toHaveLength(2);
      expect(engine.setPropertyByPath(clip, 'effects.length', 1)).toBe(true);
      expect(clip.effects).toHaveLength(1);
    });

    it.each(['__proto__.polluted', 'constructor.prototype.polluted', 'transform.__proto__.polluted', 'toString.x', 'effects[0].constructor.prototype.polluted'])(
      'refuses %s without touching any prototype',
      (path) => {
        const clip = { transform: {}, effects: [{}] };
        expect(engine.setPropertyByPath(clip, path, 'yes')).toBe(false);
        expect(({} as Record<string, unknown>).polluted).toBeUndefined();
        expect(Object.prototype.hasOwnProperty.call(Object.prototype, 'polluted')).toBe(false);
      },
    );

    it('reports a refused or failing target of a scriptable template as a warning', () => {
      const template = scriptable([
        { id: 'name', type: 'text', label: 'Name', required: true, targets: [{ clipId: 'clip-name', property: '__proto__.polluted' }, { clipId: 'clip-name', property: 'effects[3].enabled' }, { clipId: 'clip-name', property: 'transform.opacity' }] },
        { id: 'size', type: 'number', label: 'Size', required: false, defaultValue: 0, targets: [{ effectId: 'fx-1', property: 'params.radius' }, { trackId: 'nope', property: 'name' }] },
      ]);
      const { project, result, textClips } = engine.applyScriptableTemplate(template, { name: { type: 'text', value: 'Ada' } });
      expect(result.warnings).toEqual([
        'Failed to set __proto__.polluted on clip clip-name',
        'Failed to set effects[3].enabled on clip clip-name',
        'Track nope not found for placeholder size',
      ]);
      expect(result.success).toBe(true);
      expect(({} as Record<string, unknown>).polluted).toBeUndefined();
      const clip = project.timeline.tracks[1]!.clips[0]!;
      expect(clip.transform.opacity).toBe('Ada');
      expect(clip.effects[0]!.params.radius).toBe(0); // a default of 0 is used here
      // One entry per clip target, read from the copy as modified so far.
      expect(textClips.map((t) => t.id)).toEqual(['clip-name', 'clip-name', 'clip-name']);
      expect(textClips[0]).toMatchObject({ text: 'Ada', placeholderId: 'name', trackId: 'track-text-name', startTime: 0.5, duration: 4 });
      expect(template.timeline.tracks[1]!.clips[0]!.transform.opacity).toBe(1); // the template is untouched
    });
  });

  describe('store', () => {
    it('lists the built-ins first, saves, loads and deletes templates, and keeps the built-ins', async () => {
      await engine.initialize();
      expect((await engine.listTemplates()).map((s) => s.id)).toEqual(BUILTIN_TEMPLATES.map((t) => t.id));
      const made = engine.createFromProject(engine.applyTemplate(builtin('builtin-youtube-intro'), {}).project, {
        name: 'Mine', description: 'd', category: 'custom', placeholders: [],
      });
      expect(made.id).toMatch(/^template-\d+-/);
      await engine.saveTemplate(made);
      const other = new TemplateEngine();
      expect((await other.loadTemplate(made.id))?.name).toBe('Mine');
      expect((await engine.listTemplates()).at(-1)).toMatchObject({ id: made.id, placeholderCount: 0, duration: 10 });
      await expect(engine.deleteTemplate('builtin-countdown')).rejects.toThrow('Cannot delete built-in templates');
      await engine.deleteTemplate(made.id);
      expect(await new TemplateEngine().loadTemplate(made.id)).toBeUndefined();
      expect(engine.searchTemplates('COUNTDOWN').map((t) => t.id)).toEqual(['builtin-countdown']);
    });
  });
});
