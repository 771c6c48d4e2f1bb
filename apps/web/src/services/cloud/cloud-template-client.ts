// Client of the cloud service's template library. Every call answers without throwing:
// lists are empty and lookups none when the service is unset, down, silent past its time limit
// (`withAnswerLimit`) or answers with an error or a body that is not what was asked.
import { getCloudBaseUrl } from '@/services/settings/service-settings';
import { withAnswerLimit } from '@/services/outside-request';
import type { ProjectTemplate, ScriptableTemplate, TemplateSummary } from '@/services/templates/project-templates';

export interface CloudUploadResult {
  success: boolean;
  error?: string;
}

/** The list's entries that have an id as text; anything else in the answer is left out. */
function listOf<T>(data: unknown): T[] {
  const list = (data as { templates?: unknown } | null)?.templates;
  return Array.isArray(list) ? (list.filter((entry) => isRecord(entry) && typeof entry.id === 'string') as T[]) : [];
}

const isRecord = (value: unknown): value is Record<string, unknown> => typeof value === 'object' && value !== null && !Array.isArray(value);

const CLOUD = 'The cloud service';
/** A request to the cloud service and the reading of its answer, within the time limit. */
const limited = <T>(work: (signal: AbortSignal) => Promise<T>) => withAnswerLimit({ service: CLOUD }, work);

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
      return await limited(async (signal) => {
        const response = await fetch(`${base}/templates`, { signal });
        if (!response.ok) throw httpError(response);
        return listOf<TemplateSummary>(await response.json());
      });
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
      return await limited(async (signal) => (await fetch(`${base}/health`, { signal })).ok);
    } catch {
      return false;
    }
  }

  async listScriptableTemplates(): Promise<ScriptableTemplate[]> {
    const base = this.baseUrl();
    if (!base) return [];
    try {
      return await limited(async (signal) => {
        const response = await fetch(`${base}/templates/scriptable`, { signal });
        if (!response.ok) return [];
        return listOf<ScriptableTemplate>(await response.json());
      });
    } catch (error) {
      console.error('Failed to list scriptable templates from cloud:', error);
      return [];
    }
  }

  private async readOne<T>(path: string, id: string, logLine: string): Promise<T | null> {
    const base = this.baseUrl();
    if (!base || !id) return null;
    try {
      return await limited(async (signal) => {
        const response = await fetch(`${base}${path}`, { signal });
        if (response.status === 404) return null;
        if (!response.ok) throw httpError(response);
        const body = (await response.json()) as unknown;
        if (!isRecord(body)) throw new Error('The cloud service answered with something that is not a template');
        return body as T;
      });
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
      return await limited(async (signal) => {
        const response = await fetch(`${base}${path}`, { ...init, signal });
        const text = await response.text();
        const body = text ? (JSON.parse(text) as unknown) : null;
        if (response.ok) return { success: true };
        const message = isRecord(body) ? body.error : undefined;
        return { success: false, error: typeof message === 'string' && message ? message : fallback };
      });
    } catch (error) {
      console.error(logLine, error);
      return { success: false, error: failureText(error, fallback) };
    }
  }
}

export const cloudTemplateClient = new CloudTemplateClient();
