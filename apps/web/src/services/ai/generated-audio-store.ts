// The last speech the text-to-speech panel generated, kept in memory for the life of the page so the
// panel finds it again and the assets panel can warn before unsaved audio is left behind.
import { create } from 'zustand';

export interface GeneratedAudioStore {
  generatedAudio: Blob | null;
  /** The audio was downloaded (or otherwise kept). */
  isAudioSaved: boolean;
  /** A playable address of `generatedAudio`; revoked whenever it is replaced or cleared. */
  audioUrl: string | null;
  setGeneratedAudio(blob: Blob | null): void;
  markAudioSaved(): void;
  clearAudio(): void;
}

export const useGeneratedAudioStore = create<GeneratedAudioStore>()((set, get) => {
  const revoke = () => {
    const { audioUrl } = get();
    if (audioUrl) URL.revokeObjectURL(audioUrl);
  };
  const empty = { generatedAudio: null, isAudioSaved: false, audioUrl: null };
  return {
    ...empty,
    setGeneratedAudio(blob) {
      revoke();
      set(blob ? { generatedAudio: blob, isAudioSaved: false, audioUrl: URL.createObjectURL(blob) } : empty);
    },
    markAudioSaved: () => set({ isAudioSaved: true }),
    clearAudio() {
      revoke();
      set(empty);
    },
  };
});

/** Audio is unsaved when there is some and it has not been kept. */
export const hasUnsavedAudio = (state: Pick<GeneratedAudioStore, 'generatedAudio' | 'isAudioSaved'>) => state.generatedAudio !== null && !state.isAudioSaved;
