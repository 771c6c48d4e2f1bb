// Client of the cloud service's template library. Every call answers without throwing:
// lists are empty and lookups none when the service is unset, down or answers with an error.
import { getCloudBaseUrl } from '@/services/settings/service-settings';
import type { ProjectTemplate, ScriptableTemplate, TemplateSummary } from '@/services/templates/project-templates';

export interface CloudUploadResult {
  success: boolean;
  error?: string;
}

function listOf<T>(data: unknown): T[] {
  const list = (data as { templates?: unknown } | null)?.templates;
  return Array.isArray(list) ? (list as T[]) : [];
}

export class CloudTemplateClient {
  constructor(private readonly baseUrl: () => string = getCloudBaseUrl) {}

  async listTemplates(): Promise<TemplateSummary[]> {
    const base = this.baseUrl();
    if (!base) return [];
    try {
      const response = await fetch(`${base}/templates`);
      if (!response.ok) throw new Error(`HTTP ${response.status}`);
      return listOf<TemplateSummary>(await response.json());
    } catch (error) {
      console.error('Failed to list templates from cloud:', error);
      return [];
    }
  }

  async getTemplate(id: string): Promise<ProjectTemplate | null> {
    const base = this.baseUrl();
    if (!base || !id) return null;
    try {
      const response = await fetch(`${base}/templates/${encodeURIComponent(id)}`);
      if (response.status === 404) return null;
      if (!response.ok) throw new Error(`HTTP ${response.status}`);
      return (await response.json()) as ProjectTemplate;
    } catch (error) {
      console.error(`Failed to get template ${id} from cloud:`, error);
      return null;
    }
  }

  async uploadTemplate(template: ProjectTemplate): Promise<CloudUploadResult> {
    const base = this.baseUrl();
    if (!base) return { success: false, error: 'No cloud service is configured' };
    try {
      const response = await fetch(`${base}/templates`, {
        method: 'POST',
        headers: { 'Content-Type': 'application/json' },
        body: JSON.stringify(template),
      });
      if (response.ok) return { success: true };
      let message: unknown;
      try {
        message = ((await response.json()) as { error?: unknown } | null)?.error;
      } catch {
        message = undefined;
      }
      return { success: false, error: typeof message === 'string' && message ? message : 'Upload failed' };
    } catch (error) {
      console.error('Failed to upload template to cloud:', error);
      return { success: false, error: error instanceof Error && error.message ? error.message : 'Upload failed' };
    }
  }

  async listScriptableTemplates(): Promise<ScriptableTemplate[]> {
    const base = this.baseUrl();
    if (!base) return [];
    try {
      const response = await fetch(`${base}/templates/scriptable`);
      if (!response.ok) return [];
      return listOf<ScriptableTemplate>(await response.json());
    } catch (error) {
      console.error('Failed to list scriptable templates from cloud:', error);
      return [];
    }
  }
}

export const cloudTemplateClient = new CloudTemplateClient();
