// @vitest-environment happy-dom
// Every publication moves `modifiedAt` past the last one, also within one millisecond, so the
// autosave (whose change hash reads it) writes the edit.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { IDBFactory } from 'fake-indexeddb';
import { useProjectStore } from '@/state/project-store';
import { createMultiCamGroup } from '@/state/multicam-edits';
import { publishProjectChange } from './section-kit';
import { AutoSave } from '@/project/storage/auto-save';
import { makeProject } from '@/project/actions/test-fixtures';
import type { ProjectParticleEffect } from '@/project/types';

const store = () => useProjectStore.getState();
const NOW = 5_000_000;

const sparks: ProjectParticleEffect = { id: 'p1', clipId: 'a', type: 'sparkles', startTime: 0, duration: 2, config: { count: 40 }, enabled: true };

/** Each write that publishes outside the action helpers. */
const WRITES: [string, () => void][] = [
  ['a particle change', () => store().setParticleEffects([sparks])],
  ['a section\'s engine-held change', () => publishProjectChange()],
  ['a multi-camera edit', () => expect(createMultiCamGroup(['a', 'b'])).toHaveProperty('groupId')],
];

const effectEdit = () => store().addAudioEffect('a', { id: 'gain', type: 'gain', params: { gain: 2 }, enabled: true });

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['Date'] });
  vi.setSystemTime(NOW);
  store().loadProject({
    ...makeProject([
      { id: 'v1', clips: [{ id: 'a', start: 0, duration: 2 }] },
      { id: 'v2', clips: [{ id: 'b', start: 0, duration: 2 }] },
    ]),
    modifiedAt: NOW - 50,
    textClips: [],
    shapeClips: [],
    svgClips: [],
    stickerClips: [],
  });
});

afterEach(() => vi.useRealTimers());

describe('modifiedAt with a frozen clock', () => {
  it.each(WRITES)('%s after an effect edit in the same millisecond comes strictly later', (_name, write) => {
    effectEdit();
    const edited = store().project.modifiedAt;
    expect(edited).toBe(NOW);
    write();
    expect(store().project.modifiedAt).toBeGreaterThan(edited);
  });

  it.each(WRITES)('%s after a burst that ran ahead of the clock still moves forward', (_name, write) => {
    useProjectStore.setState({ project: { ...store().project, modifiedAt: NOW + 7 } });
    write();
    expect(store().project.modifiedAt).toBeGreaterThan(NOW + 7);
  });

  it('the autosave after an effect edit and a particle change in one millisecond holds the particle effect', async () => {
    globalThis.indexedDB = new IDBFactory();
    const service = new AutoSave();
    await service.initialize();
    const slots: number[] = [];
    service.on('saved', ({ slot }) => slots.push(slot));
    try {
      effectEdit();
      await service.forceSave(store().getFullProject());
      store().setParticleEffects([sparks]);
      await service.forceSave(store().getFullProject());
      // Both were written, and the later record holds the particle effect.
      expect(slots).toHaveLength(2);
      expect((await service.recover(`${store().project.id}-slot-${slots[1]}`))?.particleEffects).toEqual([sparks]);
    } finally {
      service.destroy();
    }
  });
});
