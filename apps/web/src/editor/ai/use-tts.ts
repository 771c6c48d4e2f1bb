// The text-to-speech panel's two hooks: the ElevenLabs lists (loaded when they can be) and the
// actions on the generated audio (generate, enhance, play, keep).
import { useCallback, useEffect, useRef, useState } from 'react';
import { downloadBlob } from '@/ui';
import { useProjectStore } from '@/state/project-store';
import { hasUnsavedAudio, useGeneratedAudioStore } from '@/services/ai/generated-audio-store';
import { isVaultUnlocked } from '@/services/settings/key-vault';
import { useSettingsStore, type ElevenLabsModelInfo, type ElevenLabsVoiceInfo } from '@/services/settings/settings-store';
import {
  PIPER_VOICES,
  enhanceViaLlm,
  generateWithElevenLabs,
  generateWithPiper,
  loadElevenLabsModels,
  loadElevenLabsVoices,
  speechFileName,
  type TtsProviderId,
} from '@/services/ai/tts-service';

const isAbort = (error: unknown) => error instanceof DOMException && error.name === 'AbortError';
const messageOf = (error: unknown, fallback: string) => (error instanceof Error && error.message ? error.message : fallback);

export function useTtsProviders(provider: TtsProviderId) {
  const hasKey = useSettingsStore((state) => state.configuredServices.includes('elevenlabs'));
  const settingsOpen = useSettingsStore((state) => state.settingsOpen);
  const [allVoices, setAllVoices] = useState<ElevenLabsVoiceInfo[]>([]);
  const [allModels, setAllModels] = useState<ElevenLabsModelInfo[]>([]);
  const [isLoadingVoices, setLoadingVoices] = useState(false);
  const [isLoadingModels, setLoadingModels] = useState(false);
  const handle = useRef<AbortController | null>(null);

  const load = useCallback((voices: boolean, models: boolean) => {
    handle.current?.abort();
    const controller = new AbortController();
    handle.current = controller;
    const settings = useSettingsStore.getState();
    if (models) {
      setLoadingModels(true);
      void loadElevenLabsModels(settings.cachedElevenLabsModels, controller.signal)
        .then((answer) => {
          if (!answer || controller.signal.aborted) return;
          if (answer.cache) useSettingsStore.getState().setCachedElevenLabsModels(answer.models);
          setAllModels(answer.models);
        })
        .finally(() => setLoadingModels(false));
    }
    if (voices) {
      setLoadingVoices(true);
      void loadElevenLabsVoices(settings.cachedElevenLabsVoices, controller.signal)
        .then((list) => {
          if (!list || controller.signal.aborted) return;
          if (list !== useSettingsStore.getState().cachedElevenLabsVoices) useSettingsStore.getState().setCachedElevenLabsVoices(list);
          setAllVoices(list);
        })
        .finally(() => setLoadingVoices(false));
    }
  }, []);

  useEffect(() => {
    if (provider !== 'elevenlabs' || !hasKey) return;
    if (allVoices.length === 0 || allModels.length === 0) load(allVoices.length === 0, allModels.length === 0);
  }, [provider, hasKey, allVoices.length, allModels.length, load]);

  // Closing the settings (after an unlock or a new key) loads the lists again.
  const wasOpen = useRef(settingsOpen);
  useEffect(() => {
    if (wasOpen.current && !settingsOpen && provider === 'elevenlabs' && hasKey && isVaultUnlocked()) load(true, true);
    wasOpen.current = settingsOpen;
  }, [settingsOpen, provider, hasKey, load]);

  // A change of provider cancels the previous one's requests; unmounting cancels the current ones.
  useEffect(() => () => handle.current?.abort(), [provider]);

  return { allVoices, allModels, isLoadingVoices, isLoadingModels };
}

export interface TtsSelection {
  provider: TtsProviderId;
  voiceId: string | null;
  speed: number;
  allVoices: ElevenLabsVoiceInfo[];
}

export function useTtsActions(selection: TtsSelection) {
  const generatedAudio = useGeneratedAudioStore((state) => state.generatedAudio);
  const audioUrl = useGeneratedAudioStore((state) => state.audioUrl);
  const unsaved = useGeneratedAudioStore(hasUnsavedAudio);
  const [isGenerating, setGenerating] = useState(false);
  const [isPlaying, setPlaying] = useState(false);
  const [isEnhancing, setEnhancing] = useState(false);
  const [successMsg, setSuccessMsg] = useState<string | null>(null);
  const audioRef = useRef<HTMLAudioElement | null>(null);
  const request = useRef<AbortController | null>(null);
  /** A speech or enhancement request is waiting for its answer: the user may cancel it. */
  const [isWaiting, setWaiting] = useState(false);

  useEffect(
    () => () => {
      audioRef.current?.pause();
      request.current?.abort();
    },
    [],
  );

  const fresh = () => {
    request.current?.abort();
    const controller = new AbortController();
    request.current = controller;
    return controller;
  };

  const getSelectedVoiceName = useCallback((): string => {
    const { provider, voiceId, allVoices } = selection;
    if (provider === 'piper') return PIPER_VOICES.find((voice) => voice.id === voiceId)?.name ?? 'TTS';
    const favourite = useSettingsStore.getState().favoriteVoices.find((voice) => voice.voiceId === voiceId);
    return favourite?.name ?? allVoices.find((voice) => voice.voice_id === voiceId)?.name ?? 'TTS';
  }, [selection]);

  const handleEnhance = async (text: string, setError: (error: string | null) => void): Promise<string | null> => {
    if (!text.trim()) {
      setError('Please enter some text');
      return null;
    }
    const controller = fresh();
    setEnhancing(true);
    setWaiting(true);
    setError(null);
    try {
      return await enhanceViaLlm(text.trim(), useSettingsStore.getState().defaultLlmProvider, controller.signal);
    } catch (error) {
      if (!isAbort(error)) setError(messageOf(error, 'Failed to enhance text'));
      return null;
    } finally {
      setEnhancing(false);
      if (request.current === controller) setWaiting(false);
    }
  };

  const generateSpeech = async (spoken: string, setError: (error: string | null) => void) => {
    if (!spoken) {
      setError('Please enter some text');
      return;
    }
    const controller = fresh();
    setGenerating(true);
    setWaiting(true);
    setError(null);
    try {
      const { provider, voiceId, speed } = selection;
      const blob =
        provider === 'elevenlabs'
          ? await generateWithElevenLabs(spoken, voiceId ?? '', useSettingsStore.getState().elevenLabsModel, controller.signal)
          : await generateWithPiper(spoken, voiceId ?? 'amy', speed, controller.signal);
      useGeneratedAudioStore.getState().setGeneratedAudio(blob);
      setPlaying(false);
    } catch (error) {
      if (!isAbort(error)) setError(messageOf(error, 'Failed to generate speech'));
    } finally {
      setGenerating(false);
      if (request.current === controller) setWaiting(false);
    }
  };

  const togglePlayback = () => {
    const element = audioRef.current;
    if (!element || !audioUrl) return;
    if (!element.paused) {
      element.pause();
      setPlaying(false);
    } else {
      void element.play().then(
        () => setPlaying(true),
        () => setPlaying(false),
      );
    }
  };

  /** The generated audio as a file named for its voice, with the extension of its real type. */
  const audioFile = (): File | null => {
    const blob = useGeneratedAudioStore.getState().generatedAudio;
    return blob ? new File([blob], speechFileName(getSelectedVoiceName(), blob.type), { type: blob.type }) : null;
  };

  /** Imports the speech into the library, or (one undo step) onto a new track of the timeline as well. */
  const importAudio = async (addToTimeline: boolean): Promise<void> => {
    const file = audioFile();
    if (!file) throw new Error('Failed to import audio');
    const store = useProjectStore.getState();
    const result = addToTimeline ? await store.importMediaToNewTrack(file) : await store.importMedia(file);
    if (!result.success || !result.actionId) throw new Error(result.error?.message || (addToTimeline ? 'Failed to add to timeline' : 'Failed to import audio'));
  };

  const keep = async (addToTimeline: boolean, setError: (error: string | null) => void, clearText: () => void) => {
    if (!useGeneratedAudioStore.getState().generatedAudio) return;
    setGenerating(true);
    setError(null);
    setSuccessMsg(null);
    try {
      await importAudio(addToTimeline);
      audioRef.current?.pause();
      setPlaying(false);
      useGeneratedAudioStore.getState().clearAudio();
      clearText();
      if (!addToTimeline) {
        setSuccessMsg('Saved to Media Assets');
        setTimeout(() => setSuccessMsg(null), 3000);
      }
    } catch (error) {
      setError(messageOf(error, addToTimeline ? 'Failed to add to timeline' : 'Failed to save to media'));
    } finally {
      setGenerating(false);
    }
  };

  const downloadAudio = () => {
    const file = audioFile();
    if (!file) return;
    useGeneratedAudioStore.getState().markAudioSaved();
    downloadBlob(file, file.name);
  };

  return {
    isGenerating,
    isPlaying,
    isEnhancing,
    isWaiting,
    /** Cancels the speech or enhancement request that is waiting: the panel is back as before it. */
    cancelRequest: () => request.current?.abort(),
    generatedAudio,
    audioUrl,
    hasUnsavedAudio: unsaved,
    successMsg,
    audioRef,
    getSelectedVoiceName,
    handleEnhance,
    generateSpeech,
    togglePlayback,
    handleAudioEnded: () => setPlaying(false),
    saveToMedia: (setError: (error: string | null) => void, clearText: () => void) => keep(false, setError, clearText),
    addToTimeline: (setError: (error: string | null) => void, clearText: () => void) => keep(true, setError, clearText),
    downloadAudio,
  };
}
