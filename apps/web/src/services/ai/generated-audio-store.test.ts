import { afterEach, describe, expect, it, vi } from 'vitest';
import { hasUnsavedAudio, useGeneratedAudioStore } from './generated-audio-store';

describe('generated-audio store', () => {
  afterEach(() => {
    useGeneratedAudioStore.getState().clearAudio();
    vi.restoreAllMocks();
  });

  it('a second blob revokes the first URL and is unsaved even after the first was kept; clearing revokes too', () => {
    let n = 0;
    vi.spyOn(URL, 'createObjectURL').mockImplementation(() => `blob:audio-${++n}`);
    const revoke = vi.spyOn(URL, 'revokeObjectURL').mockImplementation(() => undefined);
    const store = useGeneratedAudioStore;
    store.getState().setGeneratedAudio(new Blob(['a']));
    store.getState().markAudioSaved();
    expect(hasUnsavedAudio(store.getState())).toBe(false);
    store.getState().setGeneratedAudio(new Blob(['b']));
    expect(revoke).toHaveBeenCalledWith('blob:audio-1');
    expect(store.getState()).toMatchObject({ audioUrl: 'blob:audio-2', isAudioSaved: false });
    expect(hasUnsavedAudio(store.getState())).toBe(true);
    store.getState().setGeneratedAudio(null);
    expect(revoke).toHaveBeenCalledWith('blob:audio-2');
    expect(store.getState()).toMatchObject({ generatedAudio: null, audioUrl: null, isAudioSaved: false });
  });

  it('marking without audio sets the flag, yet nothing is unsaved', () => {
    useGeneratedAudioStore.getState().markAudioSaved();
    expect(useGeneratedAudioStore.getState().isAudioSaved).toBe(true);
    expect(hasUnsavedAudio(useGeneratedAudioStore.getState())).toBe(false);
  });
});
