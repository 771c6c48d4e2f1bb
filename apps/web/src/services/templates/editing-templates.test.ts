import { describe, expect, it } from 'vitest';
import { BUILT_IN_EDITING_TEMPLATES, EDITING_TEMPLATE_CATEGORIES, getBuiltInEditingTemplate, getBuiltInEditingTemplates } from './editing-catalogue';
import {
  getEditingTemplateDefaultControlValues,
  isEditingTemplateBinding,
  resolveEditingTemplateControlValues,
  resolveEditingTemplate,
  resolveOverlayTiming,
  resolveTemplateVariables,
} from './editing-resolver';
import { mapRecipeEffectKeyframe, mapRecipeEffectToEngine } from './editing-effect-mapping';
import type { EditingTemplate, EditingTemplateContext, RecipeValue } from './editing-types';

const ctx = (over: Partial<EditingTemplateContext['clip']> = {}, extra: Partial<EditingTemplateContext> = {}): EditingTemplateContext => ({
  clip: { id: 'clip-1', startTime: 20, duration: 10, ...over },
  now: new Date('2026-01-05T09:30:00.000Z'),
  ...extra,
});

function collectBindings(value: RecipeValue | undefined, out: string[]): void {
  if (value === undefined || typeof value !== 'object') return;
  if (isEditingTemplateBinding(value)) {
    out.push(value.controlId);
    return;
  }
  for (const inner of Object.values(value)) collectBindings(inner as RecipeValue, out);
}

function customTemplate(recipe: Partial<EditingTemplate['recipe']>, controls?: EditingTemplate['controls']): EditingTemplate {
  return {
    id: 'test-template',
    name: 'Test',
    description: 'd',
    category: 'overlay',
    thumbnailUrl: null,
    previewUrl: null,
    tags: [],
    supportedTargets: ['video', 'image'],
    controls,
    recipe: { effects: [], audioEffects: [], overlays: [], ...recipe },
  };
}

describe('editing template catalogue', () => {
  it('holds 42 templates with unique ids in known categories, none under transitions', () => {
    expect(BUILT_IN_EDITING_TEMPLATES).toHaveLength(42);
    expect(new Set(BUILT_IN_EDITING_TEMPLATES.map((t) => t.id)).size).toBe(42);
    expect(EDITING_TEMPLATE_CATEGORIES.map((c) => c.id)).toEqual([
      'cinema', 'glitch', 'retro', 'social', 'branding', 'color', 'overlay', 'text-effects', 'transitions',
    ]);
    const categoryIds = new Set(EDITING_TEMPLATE_CATEGORIES.map((c) => c.id));
    for (const t of BUILT_IN_EDITING_TEMPLATES) {
      expect(categoryIds.has(t.category)).toBe(true);
      expect(t.supportedTargets).toEqual(['video', 'image']);
      expect(t.recipe.audioEffects).toEqual([]);
    }
    expect(BUILT_IN_EDITING_TEMPLATES.filter((t) => t.category === 'transitions')).toEqual([]);
    expect(BUILT_IN_EDITING_TEMPLATES[0]!.id).toBe('cinema-letterbox');
    expect(BUILT_IN_EDITING_TEMPLATES[41]!.id).toBe('retro-polaroid');
  });

  it('has controls on the 16 templates of the controls table and every binding names a declared control', () => {
    expect(BUILT_IN_EDITING_TEMPLATES.filter((t) => t.controls).length).toBe(16);
    for (const t of BUILT_IN_EDITING_TEMPLATES) {
      const bound: string[] = [];
      collectBindings(t.recipe as unknown as RecipeValue, bound);
      const declared = new Set((t.controls ?? []).map((c) => c.id));
      for (const id of bound) expect(declared.has(id), `${t.id} binds ${id}`).toBe(true);
    }
  });

  it('finds templates by exact id and hands out a copy of the list', () => {
    expect(getBuiltInEditingTemplate('retro-vhs')?.name).toBe('VHS Tape');
    expect(getBuiltInEditingTemplate('RETRO-VHS')).toBeUndefined();
    expect(getBuiltInEditingTemplate('nope')).toBeUndefined();
    const list = getBuiltInEditingTemplates();
    list.pop();
    expect(getBuiltInEditingTemplates()).toHaveLength(42);
  });

  it('draws a left curly quotation mark in the quote block', () => {
    const quote = getBuiltInEditingTemplate('text-quote-block')!;
    const first = quote.recipe.overlays[0]!;
    expect(first.type === 'text' && first.content.text).toBe('\u201C');
  });
});

describe('resolveOverlayTiming', () => {
  it.each([
    ['full', 'full', 20, 10],
    ['outro 3.5', { kind: 'outro', duration: 3.5 }, 26.5, 3.5],
    ['intro longer than the clip', { kind: 'intro', duration: 30 }, 20, 10],
    ['outro longer than the clip', { kind: 'outro', duration: 30 }, 20, 10],
    ['range in seconds', { start: 2, end: 5 }, 22, 3],
    ['range in fractions', { start: 0.25, end: 0.5, unit: 'fraction' }, 22.5, 2.5],
    ['range ending before its start', { start: 6, end: 3 }, 26, 0],
    ['range beyond the clip', { start: -3, end: 40 }, 20, 10],
  ] as const)('%s', (_name, timing, startTime, duration) => {
    expect(resolveOverlayTiming(timing as never, ctx())).toEqual({ startTime, duration });
  });
});

describe('resolveTemplateVariables', () => {
  it.each([
    ['{title}', {}, '{title}'],
    ['a {} b', {}, 'a {} b'],
    ['[{control.name}]', {}, '[]'],
    ['{control.count}', { count: 3 }, '3'],
    ['{control.on}', { on: false }, 'false'],
    ['{clip.name}', {}, 'Clip'],
    ['{clip.id} {duration}', {}, 'clip-1 10'],
    ['{date} {datetime}', {}, '2026-01-05 2026-01-05T09:30:00.000Z'],
    ['{control.x}', { x: '{year}' }, '{year}'],
  ])('%s', (text, values, expected) => {
    expect(resolveTemplateVariables(text, ctx(), values)).toBe(expected);
  });

  it('writes durations as the shortest decimal and the year from the local calendar', () => {
    expect(resolveTemplateVariables('{duration}', ctx({ duration: 4.5 }))).toBe('4.5');
    const now = new Date(2026, 11, 31, 23, 59, 0);
    expect(resolveTemplateVariables('{year}', ctx({}, { now }))).toBe(String(now.getFullYear()));
    expect(resolveTemplateVariables('{clip.name}', ctx({ name: 'beach.mp4' }))).toBe('beach.mp4');
  });
});

describe('control values', () => {
  const lowerThird = getBuiltInEditingTemplate('branding-lower-third')!;

  it('seeds the defaults', () => {
    expect(getEditingTemplateDefaultControlValues(lowerThird)).toEqual({ name: 'Vexmoor', role: 'Creator', accent: '#7bf1a8' });
    expect(getEditingTemplateDefaultControlValues(getBuiltInEditingTemplate('color-warm-pop')!)).toEqual({});
  });

  const defaults = { name: 'Vexmoor', role: 'Creator', accent: '#7bf1a8' };
  it.each<[string, Record<string, unknown>, Record<string, unknown>]>([
    ['a string', { name: 'Ada' }, { ...defaults, name: 'Ada' }],
    ['a number', { name: 7 }, { ...defaults, name: 7 }],
    ['a boolean', { role: false }, { ...defaults, role: false }],
    ['an object', { role: { x: 1 }, accent: ['#fff'] }, defaults],
    ['an undeclared key', { stray: 'x' }, { ...defaults, stray: 'x' }],
  ])('a stored %s gives the same values to the inspector\'s controls and to the application', (_, stored, expected) => {
    // The inspector shows a recipe's stored values through resolveEditingTemplateControlValues.
    const applied = resolveEditingTemplate(lowerThird, ctx(), stored);
    expect([resolveEditingTemplateControlValues(lowerThird, stored), applied.controlValues]).toEqual([expected, expected]);
  });
});

describe('resolveEditingTemplate', () => {
  it('binds controls at any depth and resolves text variables', () => {
    const resolved = resolveEditingTemplate(getBuiltInEditingTemplate('branding-lower-third')!, ctx(), { name: 'Ada', accent: '#ff0000' });
    expect(resolved.controlValues).toEqual({ name: 'Ada', role: 'Creator', accent: '#ff0000' });
    const [bar, name, role] = resolved.overlays;
    expect(bar!.type).toBe('shape');
    expect((bar!.content as { style: { stroke: { color: string } } }).style.stroke.color).toBe('#ff0000');
    expect(bar!.transform).toEqual({ position: { x: 0.18, y: 0.88 }, scale: { x: 1, y: 1 }, rotation: 0, anchor: { x: 0, y: 0.5 }, opacity: 1 });
    expect(bar!.timing).toEqual({ startTime: 20, duration: 4 });
    expect(name!.trackType).toBe('text');
    expect((name!.content as { text: string }).text).toBe('Ada');
    expect((role!.content as { text: string }).text).toBe('Creator');
    expect(bar!.id).toBe('shape-1');
    expect(role!.id).toBe('text-3');

    const warm = resolveEditingTemplate(getBuiltInEditingTemplate('cinema-warm-fade')!, ctx());
    expect(warm.effects.map((e) => [e.id, e.params])).toEqual([
      ['brightness-1', { value: 0.02 }],
      ['contrast-2', { value: 0.1 }],
      ['saturation-3', { value: 0.14 }],
    ]);
  });

  it('falls back to defaults in numeric fields for a value of the wrong kind but copies it into params and styles', () => {
    const t = customTemplate(
      {
        effects: [{ type: 'blur', params: { radius: { controlId: 'n' } } }],
        overlays: [
          {
            type: 'shape',
            timing: 'full',
            transform: { position: { x: { controlId: 'n' }, y: 0.2 }, opacity: { controlId: 'n' } },
            blendOpacity: { controlId: 'n' },
            content: { shapeType: 'rectangle', width: { controlId: 'n' }, height: 10, style: { fill: { opacity: { controlId: 'n' } } } },
          },
        ],
      },
      [{ id: 'n', label: 'N', type: 'number', defaultValue: 1 }],
    );
    const r = resolveEditingTemplate(t, ctx(), { n: 'oops' });
    expect(r.effects[0]!.params).toEqual({ radius: 'oops' });
    const o = r.overlays[0]!;
    expect(o.transform.position).toEqual({ x: 0.5, y: 0.2 });
    expect(o.transform.opacity).toBe(1);
    expect(o.blendOpacity).toBe(1);
    expect(o.content).toMatchObject({ width: 0, height: 10, style: { fill: { opacity: 'oops' } } });
  });

  it('clamps keyframe times before scaling and prefixes effect keyframe properties', () => {
    const t = customTemplate({
      effects: [
        {
          type: 'vignette',
          params: {},
          keyframes: [
            { time: -0.5, property: 'opacity', value: 0 },
            { time: 1.5, property: 'effect.opacity', value: 1, easing: '' },
          ],
        },
      ],
      overlays: [
        { type: 'text', timing: { kind: 'intro', duration: 4 }, keyframes: [{ time: 2, property: 'position.x', value: 0.3 }], content: { text: 'x' } },
      ],
    });
    const r = resolveEditingTemplate(t, ctx());
    expect(r.effects[0]!.keyframes).toEqual([
      { time: 0, property: 'effect.opacity', value: 0, easing: 'linear' },
      { time: 10, property: 'effect.opacity', value: 1, easing: 'linear' },
    ]);
    expect(r.overlays[0]!.keyframes).toEqual([{ time: 4, property: 'position.x', value: 0.3, easing: 'linear' }]);
    expect(r.overlays[0]!.content).toEqual({ text: 'x', style: {} });
  });

  it('resolves image overlays from their URL or the asset map', () => {
    const t = customTemplate({
      overlays: [
        { type: 'image', timing: 'full', content: { assetId: 'm1', name: 'logo' } },
        { type: 'image', timing: 'full', content: { imageUrl: 'blob:{clip.id}' } },
        { type: 'image', timing: 'full', content: { assetId: 'missing' } },
      ],
    });
    const r = resolveEditingTemplate(t, ctx({}, { assetUrls: { m1: 'blob:logo' } }));
    expect(r.overlays.map((o) => [o.trackType, (o.content as { imageUrl?: string }).imageUrl])).toEqual([
      ['graphics', 'blob:logo'],
      ['graphics', 'blob:clip-1'],
      ['graphics', undefined],
    ]);
  });

  it('resolves emphasis animations with their defaults', () => {
    const social = resolveEditingTemplate(getBuiltInEditingTemplate('social-recording')!, ctx());
    expect(social.overlays[0]!.emphasisAnimation).toEqual({ type: 'pulse', speed: 1, intensity: 0.55, loop: true });
    expect('emphasisAnimation' in social.overlays[1]!).toBe(false);
  });
});

describe('recipe effects carried over to the effects engine', () => {
  it('maps grain, vignette, aberration and factor effects', () => {
    const warmPop = resolveEditingTemplate(getBuiltInEditingTemplate('color-warm-pop')!, ctx());
    expect(warmPop.effects.map((e) => mapRecipeEffectToEngine(e.type, e.params))).toEqual([
      { type: 'brightness', params: { value: 0.05 } },
      { type: 'contrast', params: { value: 1.12 } },
      { type: 'saturation', params: { value: 1.14 } },
    ]);
    const letterbox = resolveEditingTemplate(getBuiltInEditingTemplate('cinema-letterbox')!, ctx());
    expect(letterbox.effects.map((e) => mapRecipeEffectToEngine(e.type, e.params))).toEqual([
      // The recipes' fractions of the full effect, in the percent the engine reads.
      { type: 'grain', params: { amount: 30, size: 1.5 } },
      { type: 'vignette', params: { amount: 40, midpoint: 0.8 } },
    ]);
    expect(mapRecipeEffectToEngine('chromatic-aberration', { intensity: 4 })).toEqual({ type: 'chromatic-aberration', params: { amount: 4 } });
    expect(mapRecipeEffectToEngine('blur', { radius: 0.5 })).toEqual({ type: 'blur', params: { radius: 0.5 } });
    expect(mapRecipeEffectKeyframe('vignette', 'effect.radius', 0.7)).toEqual({ property: 'effect.midpoint', value: 0.7 });
    expect(mapRecipeEffectKeyframe('contrast', 'effect.value', 0.2)).toEqual({ property: 'effect.value', value: 1.2 });
    expect(mapRecipeEffectKeyframe('vignette', 'effect.intensity', 0.45)).toEqual({ property: 'effect.amount', value: 45 });
  });
});
