import { afterEach, describe, expect, it, vi } from 'vitest';
import { useNotificationStore } from '@/ui/toast/notification-store';
import { useProjectStore } from '@/state/project-store';
import { useKieAITaskStore } from '@/services/cloud/kieai-task-poller';
import * as storage from '@/project/storage/storage-engine';
import { makeMedia } from '@/project/actions/test-fixtures';
import type { MediaItem } from '@/project/types';
import { kieaiSourceOf, offersKieAI, offersKieAIRetry, retryKieAI } from './kieai-actions';

afterEach(() => vi.restoreAllMocks());

const item = (changes: Partial<MediaItem>): MediaItem => ({ ...makeMedia('img', 0), type: 'image', name: 'photo.png', ...changes });
const lastToast = () => useNotificationStore.getState().notifications.at(-1);

describe('KieAI actions of the media library', () => {
  it.each([
    { state: 'a ready image', changes: {}, create: true, retry: false },
    { state: 'an image still arriving', changes: { isPending: true }, create: false, retry: false },
    { state: 'a failed generation with its task', changes: { kieaiError: 'quota', kieaiTaskId: 't1' }, create: false, retry: true },
    { state: 'a failed generation without a task', changes: { kieaiError: 'quota' }, create: false, retry: false },
    { state: 'a video', changes: { type: 'video' as const }, create: false, retry: false },
  ])('$state: create $create, retry $retry', ({ changes, create, retry }) => {
    expect([offersKieAI(item(changes)), offersKieAIRetry(item(changes))]).toEqual([create, retry]);
  });

  it('tells why the image cannot be opened: nothing stored, or the store failing', async () => {
    vi.spyOn(storage, 'loadMediaBlob').mockResolvedValueOnce(null);
    expect(await kieaiSourceOf(item({}))).toBeNull();
    expect(lastToast()).toMatchObject({ title: 'Asset not found', message: 'Cannot load the image data for this asset.' });
    vi.spyOn(console, 'error').mockImplementation(() => {});
    vi.spyOn(storage, 'loadMediaBlob').mockRejectedValueOnce(new Error('disk gone'));
    expect(await kieaiSourceOf(item({}))).toBeNull();
    expect(lastToast()).toMatchObject({ title: 'Failed to open KieAI', message: 'disk gone' });
    vi.spyOn(storage, 'loadMediaBlob').mockResolvedValueOnce(new Blob(['x']));
    const source = await kieaiSourceOf(item({ thumbnailUrl: 'blob:t' }));
    expect([source?.file.name, source?.file.type, source?.previewUrl]).toEqual(['photo.png', 'image/png', 'blob:t']);
  });

  it('retries by marking the card pending first, then asking the task again', () => {
    const order: string[] = [];
    vi.spyOn(useProjectStore.getState(), 'setKieAIItemState').mockImplementation((id: string, pending: boolean) => void order.push(`state ${id} ${pending}`));
    const retryTask = vi.fn((id: string) => void order.push(`retry ${id}`));
    const real = useKieAITaskStore.getState();
    useKieAITaskStore.setState({ ...real, retryTask } as never);
    try {
      retryKieAI(item({ kieaiError: 'quota', kieaiTaskId: 't1' }));
      retryKieAI(item({ kieaiError: 'quota' }));
    } finally {
      useKieAITaskStore.setState({ retryTask: real.retryTask } as never);
    }
    expect(order).toEqual(['state img true', 'retry t1']);
  });
});
