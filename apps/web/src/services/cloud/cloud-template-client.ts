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

const NOT_CONFIGURED = 'No cloud service is configured';

/** A path segment for an id: every character that could change the path is escaped. */
const segment = (id: string) => encodeURIComponent(id);

function failureText(error: unknown, fallback: string): string {
  return error instanceof Error && error.message ? error.message : fallback;
}

function httpError(response: Response): Error {
  return new Error(`HTTP error! status: ${response.status}`);
}

export class CloudTemplateClient {
  constructor(private readonly baseUrl: () => string = getCloudBaseUrl) {}

  get apiUrl(): string {
    return this.baseUrl();
  }

  async listTemplates(): Promise<TemplateSummary[]> {
    const base = this.baseUrl();
    if (!base) return [];
    try {
      const response = await fetch(`${base}/templates`);
      if (!response.ok) throw httpError(response);
      return listOf<TemplateSummary>(await response.json());
    } catch (error) {
      console.error('Failed to list templates from cloud:', error);
      return [];
    }
  }

  getTemplate(id: string): Promise<ProjectTemplate | null> {
    return this.readOne<ProjectTemplate>(`/templates/${segment(id)}`, id, `Failed to get template ${id} from cloud:`);
  }

  getScriptableTemplate(id: string): Promise<ScriptableTemplate | null> {
    return this.readOne<ScriptableTemplate>(`/templates/scriptable/${segment(id)}`, id, `Failed to get scriptable template ${id} from cloud:`);
  }

  async uploadTemplate(template: ProjectTemplate): Promise<CloudUploadResult> {
    return this.write(
      '/templates',
      { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(template) },
      'Upload failed',
      'Failed to upload template to cloud:',
    );
  }

  async deleteTemplate(id: string): Promise<CloudUploadResult> {
    if (!id) return { success: false, error: 'Delete failed' };
    return this.write(`/templates/${segment(id)}`, { method: 'DELETE' }, 'Delete failed', `Failed to delete template ${id} from cloud:`);
  }

  async checkHealth(): Promise<boolean> {
    const base = this.baseUrl();
    if (!base) return false;
    try {
      return (await fetch(`${base}/health`)).ok;
    } catch {
      return false;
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

  private async readOne<T>(path: string, id: string, logLine: string): Promise<T | null> {
    const base = this.baseUrl();
    if (!base || !id) return null;
    try {
      const response = await fetch(`${base}${path}`);
      if (response.status === 404) return null;
      if (!response.ok) throw httpError(response);
      return (await response.json()) as T;
    } catch (error) {
      console.error(logLine, error);
      return null;
    }
  }

  /** A write answers the body's `error` on a refusal; the body is read before the status. */
  private async write(path: string, init: RequestInit, fallback: string, logLine: string): Promise<CloudUploadResult> {
    const base = this.baseUrl();
    if (!base) return { success: false, error: NOT_CONFIGURED };
    try {
      const response = await fetch(`${base}${path}`, init);
      const text = await response.text();
      const body = text ? (JSON.parse(text) as { error?: unknown } | null) : null;
      if (response.ok) return { success: true };
      const message = body?.error;
      return { success: false, error: typeof message === 'string' && message ? message : fallback };
    } catch (error) {
      console.error(logLine, error);
      return { success: false, error: failureText(error, fallback) };
    }
  }
}

export const cloudTemplateClient = new CloudTemplateClient();
