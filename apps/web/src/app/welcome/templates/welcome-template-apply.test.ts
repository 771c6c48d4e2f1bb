import { beforeEach, describe, expect, it } from 'vitest';
import { useProjectStore } from '@/state/project-store';
import { useEngineStore } from '@/state/engine-store';
import { applyWelcomeTemplate } from './welcome-template-apply';
import { loadWelcomeTemplates } from './WelcomeTemplatesBrowser';

const titles = () => useEngineStore.getState().getTitleEngine()!;

describe('applying a template from the welcome screen', () => {
  beforeEach(() => useProjectStore.getState().createNewProject('Before', { width: 1920, height: 1080, frameRate: 30 }));

  it('lists the nine built-ins with content targets when no cloud is set', async () => {
    const list = await loadWelcomeTemplates();
    expect(list).toHaveLength(9);
    const lower = list.find((t) => t.id === 'builtin-lower-third');
    expect(lower?.socialCategory).toBe('lower-third');
    expect(lower?.placeholders.map((p) => p.targets)).toEqual([
      [{ clipId: 'clip-name', trackId: 'track-text-name', property: 'content' }],
      [{ clipId: 'clip-title', trackId: 'track-text-title', property: 'content' }],
    ]);
  });

  it('opens the project with 48 px headings and 32 px other text, dropping old titles', async () => {
    titles().createTextClip({ id: 'stale', trackId: 'x', startTime: 0, duration: 1, text: 'Stale' });
    const list = await loadWelcomeTemplates();
    const lower = list.find((t) => t.id === 'builtin-lower-third')!;
    expect(await applyWelcomeTemplate(lower, { name: { type: 'text', value: 'Ada' } })).toBeNull();
    expect(useProjectStore.getState().project.name).toBe('Lower Third - Copy');
    expect(titles().getAllTextClips().map((c) => [c.id, c.text, c.style.fontSize, c.startTime])).toEqual([
      ['clip-name', 'Ada', 32, 0.5],
      ['clip-title', 'CEO, Company Inc.', 48, 0.7],
    ]);
  });

  it('keeps the current project and reports the validation messages joined by commas', async () => {
    const before = useProjectStore.getState().project;
    const list = await loadWelcomeTemplates();
    const product = list.find((t) => t.id === 'builtin-product-promo')!;
    const message = await applyWelcomeTemplate(product, { headline: { type: 'text', value: '' }, price: { type: 'text', value: '' } });
    expect(message).toBe('Headline is required, Price is required');
    expect(useProjectStore.getState().project).toBe(before);
  });
});
