// @vitest-environment happy-dom
// The KieAI dialog: what each model sends, the placeholder it adds, and its failures.
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { startMockServer, type MockServer } from '../../../tests/mock-http-server';
import { act, cleanup, configure, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { useProjectStore } from '@/state/project-store';
import { useKieAITaskStore } from '@/services/cloud/kieai-task-poller';
import { lockVault, setupMasterPassword, storeSecret, unlockVault } from '@/services/settings/key-vault';
import { setServiceSettings } from '@/services/settings/service-settings';
import { useSettingsStore } from '@/services/settings/settings-store';
import { KIEAI_MODEL_OPTIONS, KieAIDialog, kieaiPlaceholderName, modelTitle } from './KieAIDialog';

// Key derivation takes a while on a loaded machine: the waits are for the state, bounded only against a stall.
configure({ asyncUtilTimeout: 30_000 });

let server: MockServer;
let BASE = '';
beforeAll(async () => {
  server = await startMockServer();
  BASE = server.base;
  server.routes.set('POST /api/file-stream-upload', () => ({ body: { code: 200, msg: 'ok', data: { downloadUrl: `${BASE}/up/source.jpg` } } }));
  server.routes.set('POST /api/v1/jobs/createTask', () => ({ body: { code: 200, msg: 'ok', data: { taskId: 'task-7' } } }));
});
afterAll(() => server.close());

/** The requests the mock hosts received: the upload as "form" (with its parts checked), JSON bodies parsed. */
const sent = () =>
  server.requests.filter((r) => r.method !== 'OPTIONS').map((r) => {
    const text = r.body.toString();
    if (!r.headers['content-type']?.startsWith('multipart/form-data')) return { path: r.path, body: JSON.parse(text) as unknown };
    expect(text).toContain('name="uploadPath"');
    expect(text).toContain('filename="beach.photo.jpg"');
    return { path: r.path, body: 'form' };
  });

beforeEach(async () => {
  server.requests.length = 0;
  setServiceSettings({ kieaiApiBaseUrl: BASE, kieaiUploadBaseUrl: BASE, kieaiResultHosts: '127.0.0.1' });
  if (!(await unlockVault('master password').catch(() => false))) {
    await setupMasterPassword('master password').catch(() => undefined);
  }
  await storeSecret('kie-ai', 'KieAI', 'kie-key');
  useKieAITaskStore.setState({ tasks: [] });
  useProjectStore.getState().createNewProject('KieAI');
});
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

const source = new File([new Uint8Array([1, 2, 3])], 'beach.photo.jpg', { type: 'image/jpeg' });

async function submitWith(model: string, fill: (el: typeof screen) => void = () => undefined) {
  render(<KieAIDialog open onClose={() => undefined} sourceFile={source} previewUrl={null} />);
  fireEvent.click(screen.getByText(model));
  fill(screen);
  await act(async () => fireEvent.click(screen.getByText(KIEAI_MODEL_OPTIONS.find((m) => m.name === model)!.button)));
  // Done when the dialog has left its submitting step.
  await waitFor(() => expect(screen.queryByText('Uploading & submitting task…')).toBeNull());
}

describe('KieAI dialog', () => {
  it('names placeholders and titles models from their ids', () => {
    expect([kieaiPlaceholderName('beach.photo.jpg'), kieaiPlaceholderName('beach')]).toEqual(['beach.photo_kieai.png', 'beach_kieai.png']);
    expect(KIEAI_MODEL_OPTIONS.map((m) => modelTitle(m.id))).toEqual(['Seedream', 'Z Image', 'Nano Banana 2', 'Flux 2', 'Grok Imagine', 'Qwen']);
  });

  it('with Freepik as the AI aggregator, says Freepik is not available and calls nothing until KieAI is taken', async () => {
    useSettingsStore.getState().setDefaultAggregator('freepik');
    try {
      render(<KieAIDialog open onClose={() => undefined} sourceFile={source} previewUrl={null} />);
      expect(screen.getByText('Freepik is not available')).toBeTruthy();
      expect(screen.getByRole('alert').textContent).toMatch(/cannot generate images with Freepik/);
      expect(screen.queryByText('Z-Image')).toBeNull();
      fireEvent.click(screen.getByText('Use KieAI'));
    } finally {
      useSettingsStore.getState().setDefaultAggregator('kie-ai');
    }
    fireEvent.click(screen.getByText('Z-Image'));
    fireEvent.change(screen.getByPlaceholderText('Describe the image you want to generate…'), { target: { value: 'a lighthouse' } });
    await act(async () => fireEvent.click(screen.getByText('Generate with Z-Image')));
    await waitFor(() => expect(useKieAITaskStore.getState().tasks).toHaveLength(1));
    expect(sent().map((r) => r.path)).toEqual(['/api/v1/jobs/createTask']);
  });

  it('sends Z-Image without an upload and adds a pending placeholder with its task', async () => {
    await submitWith('Z-Image', (s) => fireEvent.change(s.getByPlaceholderText('Describe the image you want to generate…'), { target: { value: 'a lighthouse' } }));
    expect(sent()).toEqual([{ path: '/api/v1/jobs/createTask', body: { model: 'z-image', input: { prompt: 'a lighthouse', aspect_ratio: '1:1' } } }]);
    expect(server.requests.find((r) => r.method === 'POST')!.headers.authorization).toBe('Bearer kie-key');
    const item = useProjectStore.getState().project.mediaLibrary.items.at(-1)!;
    expect(item).toMatchObject({ name: 'beach.photo_kieai.png', type: 'image', isPlaceholder: true, isPending: true, kieaiTaskId: 'task-7' });
    expect(useKieAITaskStore.getState().tasks).toEqual([expect.objectContaining({ taskId: 'task-7', mediaId: item.id, type: 'image', suggestedName: 'beach.photo_kieai.png', retries: 0, failed: false })]);
  });

  it('uploads for the other models: Grok without an emptied prompt, Qwen with its defaults', async () => {
    await submitWith('Grok Imagine', (s) => {
      const field = s.getByPlaceholderText('Optional: describe what you want to change or emphasize…');
      fireEvent.change(field, { target: { value: 'x' } });
      fireEvent.change(field, { target: { value: '' } });
    });
    expect(sent().map((r) => r.body)).toEqual(['form', { model: 'grok-imagine/image-to-image', input: { image_urls: [`${BASE}/up/source.jpg`] } }]);
    cleanup();
    server.requests.length = 0;
    await submitWith('Qwen', (s) => fireEvent.change(s.getByPlaceholderText('Describe the image you want to generate…'), { target: { value: 'sketch' } }));
    expect(sent()[1]!.body).toEqual({ model: 'qwen/image-to-image', input: { prompt: 'sketch', image_url: `${BASE}/up/source.jpg`, strength: 0.8, output_format: 'png', acceleration: 'regular' } });
  });

  it('shows the vault\'s message while locked and adds nothing', async () => {
    lockVault();
    const before = useProjectStore.getState().project.mediaLibrary.items.length;
    await submitWith('Z-Image', (s) => fireEvent.change(s.getByPlaceholderText('Describe the image you want to generate…'), { target: { value: 'a' } }));
    expect(screen.getByTestId('kieai-error').textContent).toBe('Session is locked. Unlock with master password first.');
    expect(useProjectStore.getState().project.mediaLibrary.items.length).toBe(before);
    expect(sent()).toEqual([]);
    fireEvent.click(screen.getByText('Try Again'));
    expect((screen.getByPlaceholderText('Describe the image you want to generate…') as HTMLTextAreaElement).value).toBe('a');
  });
});
