import { describe, expect, it } from 'vitest';
import { createDefaultProject } from '@/project/factory';
import { BUILT_IN_EDITING_TEMPLATES } from '@/services/templates/editing-catalogue';
import type { Clip, Project, Track } from '@/project/types';
import { appliedCount, filterRecipes, findRecipeTarget } from './recipes-model';

function projectWith(tracks: { id: string; type: Track['type']; clips: string[] }[]): Project {
  const project = createDefaultProject('R');
  return {
    ...project,
    timeline: {
      ...project.timeline,
      tracks: tracks.map((t) => ({
        id: t.id,
        type: t.type,
        name: t.id,
        clips: t.clips.map((id) => ({ id, mediaId: 'm', trackId: t.id, startTime: 0, duration: 3, metadata: id === 'v2' ? { appliedTemplates: [{ templateId: 'x' }, { templateId: 'x' }, { templateId: 'y' }] } : undefined }) as unknown as Clip),
        transitions: [],
        locked: false,
        hidden: false,
        muted: false,
        solo: false,
      })),
    },
  };
}

describe('recipes panel model', () => {
  const project = projectWith([
    { id: 'tv', type: 'video', clips: ['v1', 'v2'] },
    { id: 'ti', type: 'image', clips: ['i1'] },
    { id: 'ta', type: 'audio', clips: ['a1'] },
  ]);

  it('targets exactly one clip on a video or image track', () => {
    expect(findRecipeTarget(project, ['v1'])?.kind).toBe('video');
    expect(findRecipeTarget(project, ['i1'])?.kind).toBe('image');
    expect(findRecipeTarget(project, ['a1'])).toBeNull();
    expect(findRecipeTarget(project, ['v1', 'i1'])).toBeNull();
    expect(findRecipeTarget(project, ['text-123'])).toBeNull();
    expect(findRecipeTarget(project, [])).toBeNull();
    const withApplied = findRecipeTarget(project, ['v2']);
    expect(appliedCount(withApplied?.applied ?? [], 'x')).toBe(2);
  });

  it('filters the catalogue by target, category and words', () => {
    expect(filterRecipes(BUILT_IN_EDITING_TEMPLATES, 'video', 'transitions', '')).toEqual([]);
    const hook = filterRecipes(BUILT_IN_EDITING_TEMPLATES, null, 'all', '  HOOK ').map((t) => t.id);
    expect(hook).toEqual(expect.arrayContaining(['social-countdown-lead', 'text-kinetic-punch']));
    const imageOnly = filterRecipes(BUILT_IN_EDITING_TEMPLATES, 'image', 'all', '');
    expect(imageOnly.every((t) => !t.supportedTargets.length || t.supportedTargets.includes('image'))).toBe(true);
  });
});
