import { beforeEach, describe, expect, it } from 'vitest';
import { useProjectStore } from '@/state/project-store';
import { useEngineStore } from '@/state/engine-store';
import { savedFormOf } from '@/project/actions/test-fixtures';
import { applyGalleryTemplate, galleryCategoryLabel } from './ProjectTemplatesGallery';

function titles() {
  const engine = useEngineStore.getState().getTitleEngine();
  if (!engine) throw new Error('no title engine');
  return engine;
}

describe('project templates gallery', () => {
  beforeEach(() => {
    useProjectStore.getState().createNewProject('Old project', { width: 1920, height: 1080, frameRate: 30 });
  });

  it('gives the open project the template with its text clips in place of what it held, as one undo step', async () => {
    const store = () => useProjectStore.getState();
    await store().addTrack('audio');
    await store().updateSettings({ frameRate: 24 });
    titles().createTextClip({ id: 'old-title', trackId: 'old-track', startTime: 0, duration: 3, text: 'Old title' });
    const old = store().project;
    const before = savedFormOf(store().getFullProject());

    expect(await applyGalleryTemplate('builtin-lower-third')).toBe(true);

    expect(store().project.id).toBe(old.id);
    expect(store().project.name).toBe('Lower Third - Copy');
    const clips = titles().getAllTextClips();
    expect(clips.map((clip) => [clip.id, clip.trackId, clip.text, clip.startTime, clip.duration, clip.style.fontSize])).toEqual([
      ['clip-name', 'track-text-name', 'John Smith', 0.5, 4, 48],
      ['clip-title', 'track-text-title', 'CEO, Company Inc.', 0.7, 3.8, 32],
    ]);
    expect(clips[0]?.transform.position).toEqual({ x: 0.15, y: 0.82 });
    expect(clips[0]?.style).toMatchObject({ fontFamily: 'Inter', fontWeight: 600, color: '#ffffff', lineHeight: 1.2 });
    expect(clips[0]?.animation).toEqual({ preset: 'fade', params: { easing: 'ease-out' }, inDuration: 0.5, outDuration: 0.3 });
    const after = savedFormOf(store().getFullProject());
    expect(after.settings).toMatchObject({ frameRate: 30 });

    await store().undo();
    expect(savedFormOf(store().getFullProject())).toEqual(before);
    expect(store().canUndo()).toBe(true);
    await store().redo();
    expect(savedFormOf(store().getFullProject())).toEqual(after);
  });

  it('gives the slideshow caption the large size and skips unknown templates', async () => {
    expect(await applyGalleryTemplate('builtin-slideshow')).toBe(true);
    expect(titles().getAllTextClips().map((clip) => [clip.text, clip.style.fontSize])).toEqual([['My Photo Album', 48]]);
    const before = useProjectStore.getState().project;
    expect(await applyGalleryTemplate('no-such-template')).toBe(false);
    expect(useProjectStore.getState().project).toBe(before);
  });

  it.each([
    ['lower-third', 'Lower Third'],
    ['social-media', 'Social Media'],
    ['custom', 'Custom'],
  ])('labels category %s as %s', (id, label) => expect(galleryCategoryLabel(id)).toBe(label));
});

describe('template browser media placeholders', () => {
  it('carries the chosen library photo into the new project under the placeholder id', async () => {
    const { openAppliedTemplate } = await import('@/editor/templates/project-template-apply');
    const photo = {
      id: 'media-42',
      name: 'beach.jpg',
      type: 'image' as const,
      fileHandle: null,
      blob: new Blob(['jpeg'], { type: 'image/jpeg' }),
      metadata: { duration: 0, width: 4000, height: 3000, frameRate: 0, codec: 'jpeg', sampleRate: 0, channels: 0, fileSize: 4 },
      thumbnailUrl: null,
      waveformData: null,
    };
    const engine = await useEngineStore.getState().getTemplateEngine();
    await engine.initialize();
    const template = (await engine.loadTemplate('builtin-slideshow'))!;
    const values = { 'image-1': { type: 'media' as const, value: 'media-42' } };
    const applied = engine.applyTemplate(template, values);
    expect(applied.missingPlaceholders).toEqual(['Photo 2', 'Photo 3']);
    openAppliedTemplate(applied, template.placeholders, values, [photo as never]);
    const project = useProjectStore.getState().project;
    const item = project.mediaLibrary.items.find((entry) => entry.id === 'image-1');
    expect(item).toMatchObject({ name: 'beach.jpg', type: 'image', metadata: { width: 4000, height: 3000 } });
    expect(item?.blob).toBe(photo.blob);
    const clips = project.timeline.tracks.flatMap((track) => track.clips);
    expect(clips.find((clip) => clip.id === 'clip-image-1')?.mediaId).toBe('image-1');
    expect(clips.find((clip) => clip.id === 'clip-image-2')?.mediaId).toBe('placeholder-image-2');
  });
});
