/**
 * The user's preferences: auto-save, default AI services, the ElevenLabs model, favourite voices and
 * models, the services whose key the vault holds, the addresses of the outside services, the stage's
 * playback resolution, and which tab of the settings dialog is open. Preferences persist under
 * "vexmoor-settings"; the service addresses keep their own record ("vexmoor-service-settings", read
 * by the cloud clients) and this store is the one place that changes them. The ElevenLabs lists are
 * caches in memory only, dropped whenever the key vault locks.
 */
import { create } from 'zustand';
import { createJSONStorage, persist, subscribeWithSelector } from 'zustand/middleware';
import { onVaultLock } from './key-vault';
import { getServiceSettings, setServiceSettings, type ServiceSettings } from './service-settings';

export type ApiKeyProviderId = 'elevenlabs' | 'openai' | 'anthropic' | 'kie-ai' | 'freepik';
export type ProviderId = 'piper' | ApiKeyProviderId;

export interface ApiKeyProvider {
  id: ApiKeyProviderId;
  label: string;
  description: string;
  docsUrl: string;
}

export const API_KEY_PROVIDERS: readonly ApiKeyProvider[] = [
  { id: 'elevenlabs', label: 'ElevenLabs', description: 'AI voice generation and text-to-speech', docsUrl: 'https://elevenlabs.io/docs/api-reference/authentication' },
  { id: 'openai', label: 'OpenAI', description: 'GPT models for script generation and AI features', docsUrl: 'https://platform.openai.com/api-keys' },
  { id: 'anthropic', label: 'Anthropic', description: 'Claude models for AI-assisted editing', docsUrl: 'https://docs.anthropic.com/en/api/getting-started' },
  { id: 'kie-ai', label: 'KieAI', description: 'AI aggregator for video/image generation, upscaling, and editing', docsUrl: 'https://docs.kie.ai/' },
  { id: 'freepik', label: 'Freepik', description: 'AI aggregator for image generation, vectors, and creative assets', docsUrl: 'https://docs.freepik.com/' },
];

export const providerById = (id: string): ApiKeyProvider | undefined => API_KEY_PROVIDERS.find((provider) => provider.id === id);

export interface FavoriteVoice {
  voiceId: string;
  name: string;
  previewUrl?: string;
}

export interface FavoriteModel {
  modelId: string;
  name: string;
}

export interface ElevenLabsVoiceInfo {
  voice_id: string;
  name: string;
  category?: string;
  labels?: Record<string, string>;
  preview_url?: string;
}

export interface ElevenLabsModelInfo {
  model_id: string;
  name: string;
  description?: string;
  can_do_text_to_speech?: boolean;
  languages?: unknown[];
}

export type SettingsTab = 'general' | 'api-keys';

/** The stage's playback resolution: the largest that keeps up ("auto"), or a fixed fraction of the frame. */
export type PlaybackResolution = 'auto' | 'full' | 'half' | 'quarter';

interface PersistedSettings {
  autoSave: boolean;
  autoSaveInterval: number;
  language: string;
  defaultTtsProvider: string;
  defaultLlmProvider: string;
  defaultAggregator: string;
  elevenLabsModel: string;
  favoriteVoices: FavoriteVoice[];
  favoriteModels: FavoriteModel[];
  configuredServices: string[];
  /** The stage's playback resolution: "auto" (the largest that keeps up), "full", "half" or "quarter". */
  playbackResolution: PlaybackResolution;
}

export interface SettingsStore extends PersistedSettings {
  cachedElevenLabsVoices: ElevenLabsVoiceInfo[] | null;
  cachedElevenLabsModels: ElevenLabsModelInfo[] | null;
  settingsOpen: boolean;
  settingsTab: SettingsTab;
  /** The outside services' addresses as the user typed them. */
  serviceAddresses: ServiceSettings;

  setAutoSave(on: boolean): void;
  setAutoSaveInterval(minutes: number): void;
  setLanguage(code: string): void;
  setDefaultTtsProvider(id: string): void;
  setDefaultLlmProvider(id: string): void;
  setDefaultAggregator(id: string): void;
  setElevenLabsModel(id: string): void;
  addFavoriteVoice(voice: FavoriteVoice): void;
  removeFavoriteVoice(voiceId: string): void;
  addFavoriteModel(model: FavoriteModel): void;
  removeFavoriteModel(modelId: string): void;
  addConfiguredService(id: string): void;
  removeConfiguredService(id: string): void;
  setPlaybackResolution(resolution: PlaybackResolution): void;
  setCachedElevenLabsVoices(list: ElevenLabsVoiceInfo[] | null): void;
  setCachedElevenLabsModels(list: ElevenLabsModelInfo[] | null): void;
  clearApiCaches(): void;
  setServiceAddress(field: keyof ServiceSettings, value: string): void;
  openSettings(tab?: SettingsTab): void;
  closeSettings(): void;
}

export const SETTINGS_STORAGE_KEY = 'vexmoor-settings';

const DEFAULTS: PersistedSettings = {
  autoSave: true,
  autoSaveInterval: 5,
  language: 'en',
  defaultTtsProvider: 'elevenlabs',
  defaultLlmProvider: 'openai',
  defaultAggregator: 'kie-ai',
  elevenLabsModel: 'eleven_v3',
  favoriteVoices: [],
  favoriteModels: [],
  configuredServices: [],
  playbackResolution: 'auto',
};

export const useSettingsStore = create<SettingsStore>()(
  subscribeWithSelector(
    persist(
      (set) => ({
        ...DEFAULTS,
        cachedElevenLabsVoices: null,
        cachedElevenLabsModels: null,
        settingsOpen: false,
        settingsTab: 'general',
        serviceAddresses: getServiceSettings(),

        setAutoSave: (autoSave) => set({ autoSave }),
        setAutoSaveInterval: (minutes) => set({ autoSaveInterval: Math.min(30, Math.max(1, minutes)) }),
        setLanguage: (language) => set({ language }),
        setDefaultTtsProvider: (defaultTtsProvider) => set({ defaultTtsProvider }),
        setDefaultLlmProvider: (defaultLlmProvider) => set({ defaultLlmProvider }),
        setDefaultAggregator: (defaultAggregator) => set({ defaultAggregator }),
        setElevenLabsModel: (elevenLabsModel) => set({ elevenLabsModel }),
        addFavoriteVoice: (voice) =>
          set((state) => (state.favoriteVoices.some((v) => v.voiceId === voice.voiceId) ? state : { favoriteVoices: [...state.favoriteVoices, voice] })),
        removeFavoriteVoice: (voiceId) => set((state) => ({ favoriteVoices: state.favoriteVoices.filter((v) => v.voiceId !== voiceId) })),
        addFavoriteModel: (model) =>
          set((state) => (state.favoriteModels.some((m) => m.modelId === model.modelId) ? state : { favoriteModels: [...state.favoriteModels, model] })),
        removeFavoriteModel: (modelId) => set((state) => ({ favoriteModels: state.favoriteModels.filter((m) => m.modelId !== modelId) })),
        addConfiguredService: (id) =>
          set((state) => (state.configuredServices.includes(id) ? state : { configuredServices: [...state.configuredServices, id] })),
        removeConfiguredService: (id) => set((state) => ({ configuredServices: state.configuredServices.filter((s) => s !== id) })),
        setPlaybackResolution: (playbackResolution) => set({ playbackResolution }),
        setCachedElevenLabsVoices: (cachedElevenLabsVoices) => set({ cachedElevenLabsVoices }),
        setCachedElevenLabsModels: (cachedElevenLabsModels) => set({ cachedElevenLabsModels }),
        clearApiCaches: () => set({ cachedElevenLabsVoices: null, cachedElevenLabsModels: null }),
        setServiceAddress: (field, value) => set({ serviceAddresses: setServiceSettings({ [field]: value }) }),
        openSettings: (tab) => set((state) => ({ settingsOpen: true, settingsTab: tab ?? state.settingsTab })),
        closeSettings: () => set({ settingsOpen: false }),
      }),
      {
        name: SETTINGS_STORAGE_KEY,
        version: 1,
        storage: createJSONStorage(() => localStorage),
        partialize: (state): PersistedSettings => ({
          autoSave: state.autoSave,
          autoSaveInterval: state.autoSaveInterval,
          language: state.language,
          defaultTtsProvider: state.defaultTtsProvider,
          defaultLlmProvider: state.defaultLlmProvider,
          defaultAggregator: state.defaultAggregator,
          elevenLabsModel: state.elevenLabsModel,
          favoriteVoices: state.favoriteVoices,
          favoriteModels: state.favoriteModels,
          configuredServices: state.configuredServices,
          playbackResolution: state.playbackResolution,
        }),
      },
    ),
  ),
);

onVaultLock(() => useSettingsStore.getState().clearApiCaches());
