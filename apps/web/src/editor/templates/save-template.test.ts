// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { useProjectStore } from '@/state/project-store';
import { useEngineStore } from '@/state/engine-store';
import { setServiceSettings } from '@/services/settings/service-settings';
import { saveProjectAsTemplate, validateSaveTemplateForm, type SaveTemplateForm } from './save-template';

const form = (changes: Partial<SaveTemplateForm> = {}): SaveTemplateForm => ({
  name: '  My intro ',
  description: ' For channel intros ',
  tags: 'intro, animated,,',
  author: '  ',
  category: 'custom',
  location: 'local',
  ...changes,
});

describe('saving the project as a template', () => {
  beforeEach(() => {
    localStorage.clear();
    useProjectStore.getState().createNewProject('Source', { width: 1280, height: 720, frameRate: 25 });
  });
  afterEach(() => vi.unstubAllGlobals());

  it('asks for a name and a description', () => {
    expect(validateSaveTemplateForm({ name: ' ', description: 'x' })).toBe('Template name is required');
    expect(validateSaveTemplateForm({ name: 'x', description: '  ' })).toBe('Description is required');
    expect(validateSaveTemplateForm({ name: 'x', description: 'y' })).toBeNull();
  });

  it('stores a local template without placeholders, by "Anonymous", with the graphics lists', async () => {
    const graphics = useEngineStore.getState().getGraphicsEngine()!;
    graphics.createShape({ shapeType: 'rectangle', width: 100, height: 50 }, 'track-g', 0, 3);
    const saved = await saveProjectAsTemplate(form({ category: 'business' }));
    expect(saved).toMatchObject({ name: 'My intro', description: 'For channel intros', category: 'business', placeholders: [], tags: ['intro', 'animated'], author: 'Anonymous' });
    expect(saved.settings).toMatchObject({ width: 1280, height: 720, frameRate: 25 });
    expect(saved.timeline.graphics?.shapes).toHaveLength(1);
    const engine = await useEngineStore.getState().getTemplateEngine();
    expect((await engine.listTemplates()).map((t) => t.id)).toContain(saved.id);
  });

  it('uploads to the cloud and reports the service error', async () => {
    setServiceSettings({ cloudBaseUrl: 'http://127.0.0.1:9' });
    const fetchMock = vi.fn<typeof fetch>().mockResolvedValue(new Response(JSON.stringify({ error: 'Quota exceeded' }), { status: 507 }));
    vi.stubGlobal('fetch', fetchMock);
    await expect(saveProjectAsTemplate(form({ location: 'cloud', author: 'Kim' }))).rejects.toThrow('Quota exceeded');
    const body = JSON.parse(String(fetchMock.mock.calls[0]?.[1]?.body));
    expect(body.author).toBe('Kim');
  });
});
