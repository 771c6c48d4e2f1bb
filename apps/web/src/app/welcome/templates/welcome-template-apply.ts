// Turning a template of the welcome screen into the current project.
import type { Transform } from '@/project/types';
import type { PlaceholderReplacements, ProjectTemplate } from '@/services/templates/project-templates';
import type { TemplateEngine } from '@/services/templates/template-engine';
import { getTemplateEngine, openTemplateProject, type TemplateTextClipInput } from '@/state/app-services';
import { welcomeTextClipFontSize, type WelcomeTemplate } from './welcome-templates-model';

export type PlaceholderValues = PlaceholderReplacements;

export type ScriptableApplyEngine = Pick<TemplateEngine, 'applyScriptableTemplate'>;

/** The entered values, completed by the defaults of the placeholders left untouched. */
export function withPlaceholderDefaults(template: WelcomeTemplate, values: PlaceholderValues): PlaceholderValues {
  const complete: PlaceholderValues = { ...values };
  for (const placeholder of template.placeholders) {
    if (!(placeholder.id in complete) && placeholder.defaultValue !== undefined) {
      complete[placeholder.id] = { type: placeholder.type, value: placeholder.defaultValue };
    }
  }
  return complete;
}

/**
 * Applies the template with the values; answers the validation messages joined by ", " when the
 * template refuses them (nothing changes then), else null once the project is open.
 */
export function applyWelcomeTemplateWith(engine: ScriptableApplyEngine, template: WelcomeTemplate, values: PlaceholderValues): string | null {
  const applied = engine.applyScriptableTemplate(template as unknown as ProjectTemplate, withPlaceholderDefaults(template, values));
  if (!applied.result.success && applied.result.errors.length > 0) {
    return applied.result.errors.map((error) => error.message).join(', ');
  }
  const labels = new Map(template.placeholders.map((placeholder) => [placeholder.id, placeholder.label]));
  const clips: TemplateTextClipInput[] = [];
  for (const entry of applied.textClips) {
    if (entry.trackId === undefined) continue;
    clips.push({
      id: entry.id,
      trackId: entry.trackId,
      text: entry.text,
      startTime: entry.startTime ?? 0,
      duration: entry.duration ?? 5,
      transform: entry.transform as Partial<Transform> | undefined,
      fontSize: welcomeTextClipFontSize(labels.get(entry.placeholderId)),
    });
  }
  openTemplateProject(applied.project, clips);
  return null;
}

export async function applyWelcomeTemplate(template: WelcomeTemplate, values: PlaceholderValues): Promise<string | null> {
  return applyWelcomeTemplateWith(await getTemplateEngine(), template, values);
}
