// Saving the current project as a template, in the cloud or in the browser's template store.
import { useProjectStore } from '@/state/project-store';
import { cloudTemplateClient } from '@/services/cloud/cloud-template-client';
import type { ProjectTemplate } from '@/services/templates/project-templates';
import { getGraphicsEngine, getTemplateEngine } from '@/state/app-services';
import { parseTagList } from './project-template-apply';

export interface SaveTemplateForm {
  name: string;
  description: string;
  tags: string;
  author: string;
  category: string;
  location: 'cloud' | 'local';
}

/** The form's problem in the words the dialog shows, or null when it can be saved. */
export function validateSaveTemplateForm(form: Pick<SaveTemplateForm, 'name' | 'description'>): string | null {
  if (!form.name.trim()) return 'Template name is required';
  if (!form.description.trim()) return 'Description is required';
  return null;
}

/** Builds the template from the current project and stores it; throws with the text to show. */
export async function saveProjectAsTemplate(form: SaveTemplateForm): Promise<ProjectTemplate> {
  const engine = await getTemplateEngine();
  const graphics = getGraphicsEngine();
  await engine.initialize();
  const template: ProjectTemplate = {
    ...engine.createFromProject(useProjectStore.getState().project, {
      name: form.name.trim(),
      description: form.description.trim(),
      category: form.category,
      placeholders: [],
      tags: parseTagList(form.tags),
    }),
    author: form.author.trim() || 'Anonymous',
  };
  if (graphics) {
    const shapes = graphics.getAllShapeClips();
    const svgs = graphics.getAllSVGClips();
    const stickers = graphics.getAllStickerClips();
    if (shapes.length + svgs.length + stickers.length > 0) template.timeline = { ...template.timeline, graphics: { shapes, svgs, stickers } };
  }
  if (form.location === 'cloud') {
    const result = await cloudTemplateClient.uploadTemplate(template);
    if (!result.success) throw new Error(result.error || 'Failed to upload to cloud');
  } else {
    await engine.saveTemplate(template);
  }
  return template;
}
