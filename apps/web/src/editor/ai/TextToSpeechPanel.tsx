/**
 * The "Text to Speech" tool: a provider (free Piper voices, or ElevenLabs with a stored key and a
 * relay address), a voice, up to 5000 characters, an optional rewrite with delivery tags, and the
 * generated audio to play, save, add to the timeline or download. The audio lives in the
 * generated-audio store, so it outlasts the panel.
 */
import { useEffect, useState } from 'react';
import { Download, Loader2, Mic, Pause, Play, Plus, Settings, Sparkles } from 'lucide-react';
import { Button, Switch, mergeClassNames, toast } from '@/ui';
import { useGeneratedAudioStore } from '@/services/ai/generated-audio-store';
import { useSettingsStore } from '@/services/settings/settings-store';
import { secureBaseUrl } from '@/services/settings/service-settings';
import { RELAY_UNSET_MESSAGE, TTS_PROVIDERS, isRelayConfigured, type TtsProviderId } from '@/services/ai/tts-service';
import { ModelBrowser, VoiceBrowser } from './TtsBrowsers';
import { useTtsActions, useTtsProviders } from './use-tts';

export const MAX_TTS_CHARACTERS = 5000;

/** ElevenLabs when it is the default and its key is stored (and a relay is set), else Piper. */
export function initialTtsProvider(defaultProvider: string, configuredServices: readonly string[], relaySet: boolean): TtsProviderId {
  return defaultProvider === 'elevenlabs' && configuredServices.includes('elevenlabs') && relaySet ? 'elevenlabs' : 'piper';
}

const firstFavourite = () => useSettingsStore.getState().favoriteVoices[0]?.voiceId ?? null;

export function TextToSpeechPanel() {
  const openSettings = useSettingsStore((state) => state.openSettings);
  const hasKey = useSettingsStore((state) => state.configuredServices.includes('elevenlabs'));
  const relaySet = useSettingsStore((state) => secureBaseUrl(state.serviceAddresses.relayBaseUrl) !== '');
  const modelId = useSettingsStore((state) => state.elevenLabsModel);
  const [provider, setProvider] = useState<TtsProviderId>(() => {
    const settings = useSettingsStore.getState();
    return initialTtsProvider(settings.defaultTtsProvider, settings.configuredServices, isRelayConfigured());
  });
  const [voiceId, setVoiceId] = useState<string | null>(() => (provider === 'piper' ? 'amy' : firstFavourite()));
  const [text, setText] = useState('');
  const [speed, setSpeed] = useState(1);
  const [error, setError] = useState<string | null>(null);
  const [enhance, setEnhance] = useState(false);
  const [enhanced, setEnhanced] = useState<string | null>(null);
  const lists = useTtsProviders(provider);
  const actions = useTtsActions({ provider, voiceId, speed, allVoices: lists.allVoices });
  const { audioRef, audioUrl } = actions;

  // A key deleted (or the relay cleared) while the panel is open takes ElevenLabs away.
  useEffect(() => {
    if (provider === 'elevenlabs' && (!hasKey || !relaySet)) {
      setProvider('piper');
      setVoiceId('amy');
    }
  }, [provider, hasKey, relaySet]);

  useEffect(() => {
    if (audioRef.current && audioUrl) audioRef.current.src = audioUrl;
  }, [audioRef, audioUrl]);

  useEffect(() => {
    if (!actions.hasUnsavedAudio) return;
    const warn = (event: BeforeUnloadEvent) => {
      event.preventDefault();
      event.returnValue = '';
    };
    window.addEventListener('beforeunload', warn);
    return () => window.removeEventListener('beforeunload', warn);
  }, [actions.hasUnsavedAudio]);

  const switchProvider = (next: TtsProviderId) => {
    if (next === provider) return;
    if (actions.hasUnsavedAudio) toast.warning('Unsaved audio discarded', 'Save to media or download next time to keep it.');
    setProvider(next);
    setVoiceId(next === 'piper' ? 'amy' : firstFavourite());
    useGeneratedAudioStore.getState().clearAudio();
  };

  const spoken = enhance && enhanced ? enhanced : text.trim();
  const elevenLabs = provider === 'elevenlabs';
  const blank = text.trim() === '' && !enhanced;
  const generateDisabled = actions.isGenerating || blank || (elevenLabs && !voiceId) || (elevenLabs && enhance && !enhanced);
  const showSettingsLink = error !== null && /API key|Session locked|Unlock/.test(error);
  // The list's name, else the favourite's (the list may not be loaded yet), else the id itself.
  const modelName = lists.allModels.find((m) => m.model_id === modelId)?.name ?? useSettingsStore.getState().favoriteModels.find((m) => m.modelId === modelId)?.name ?? modelId;
  const clearText = () => {
    setText('');
    setEnhanced(null);
  };

  return (
    <div className="space-y-3 p-3 text-sm" data-testid="tts-panel">
      <audio ref={audioRef} className="hidden" onEnded={actions.handleAudioEnded} data-testid="tts-audio" />
      <div className="flex items-center gap-2">
        <Mic size={16} className="text-primary" aria-hidden />
        <div className="flex-1">
          <h3 className="text-sm font-semibold">Text to Speech</h3>
          <p className="text-[11px] text-text-muted">AI voice generation</p>
        </div>
        <button type="button" title="API Key Settings" aria-label="API Key Settings" onClick={() => openSettings('api-keys')}>
          <Settings size={14} />
        </button>
      </div>

      <div className="space-y-1">
        <span className="text-xs font-medium">Provider</span>
        <div className="grid grid-cols-2 gap-1">
          {TTS_PROVIDERS.map((entry) => {
            const unavailable = entry.id === 'elevenlabs' && (!hasKey || !relaySet);
            const title = entry.id === 'elevenlabs' && !relaySet ? RELAY_UNSET_MESSAGE : unavailable ? 'Add ElevenLabs API key in Settings' : entry.description;
            return (
              <button
                key={entry.id}
                type="button"
                title={title}
                aria-pressed={provider === entry.id}
                onClick={() => (unavailable ? openSettings(relaySet ? 'api-keys' : 'general') : switchProvider(entry.id))}
                className={mergeClassNames('rounded border px-2 py-1.5 text-xs', provider === entry.id ? 'border-primary bg-primary/15' : 'border-border', unavailable && 'opacity-50')}
                data-testid={`tts-provider-${entry.id}`}
              >
                {entry.label}
              </button>
            );
          })}
        </div>
      </div>

      {elevenLabs && hasKey && <ModelBrowser models={lists.allModels} loading={lists.isLoadingModels} />}

      <div className="space-y-1">
        <span className="text-xs font-medium">Text</span>
        <textarea
          aria-label="Text"
          value={text}
          maxLength={MAX_TTS_CHARACTERS}
          onChange={(event) => {
            setText(event.target.value.slice(0, MAX_TTS_CHARACTERS));
            setEnhanced(null);
          }}
          placeholder="Enter the text you want to convert to speech..."
          rows={5}
          className="w-full rounded border border-border bg-background-tertiary px-2 py-1 text-xs"
          data-testid="tts-text"
        />
        <div className="flex items-center justify-between text-[11px]">
          {elevenLabs ? (
            <label className="flex items-center gap-1.5">
              <Switch checked={enhance} onCheckedChange={setEnhance} aria-label="Enhance for TTS" /> Enhance for TTS
            </label>
          ) : (
            <span />
          )}
          <span className={text.length > 4500 ? 'text-red-400' : 'text-text-muted'} data-testid="tts-counter">
            {text.length}/{MAX_TTS_CHARACTERS}
          </span>
        </div>
      </div>

      {enhanced !== null && enhance && (
        <div className="space-y-1 rounded border border-primary/40 p-2">
          <div className="flex items-center gap-1 text-[11px]">
            <Sparkles size={12} aria-hidden /> <span className="flex-1">Enhanced — edit below then Generate</span>
            <button type="button" className="text-text-muted" onClick={() => setEnhanced(null)}>
              Discard
            </button>
          </div>
          <textarea value={enhanced} onChange={(event) => setEnhanced(event.target.value)} rows={4} className="w-full rounded border border-border bg-background-tertiary px-2 py-1 text-xs" />
        </div>
      )}

      <VoiceBrowser provider={provider} selected={voiceId} onSelect={setVoiceId} voices={lists.allVoices} loading={lists.isLoadingVoices} />

      {!elevenLabs && (
        <div className="space-y-1 text-xs">
          <span className="font-medium">Speed {speed.toFixed(1)}x</span>
          <input type="range" min={0.5} max={2} step={0.1} value={speed} onChange={(event) => setSpeed(Number(event.target.value))} className="w-full" aria-label="Speed" />
          <div className="flex justify-between text-[10px] text-text-muted">
            <span>0.5x</span>
            <span>1.0x</span>
            <span>2.0x</span>
          </div>
        </div>
      )}

      {error && (
        <div role="alert" className="flex items-center gap-2 rounded bg-red-500/10 p-2 text-xs text-red-400" data-testid="tts-error">
          <span className="flex-1">{error}</span>
          {showSettingsLink && (
            <Button size="sm" variant="outline" className="h-6 text-[11px]" onClick={() => openSettings('api-keys')}>
              Open Settings
            </Button>
          )}
        </div>
      )}
      {actions.successMsg && <p className="text-xs text-green-400">{actions.successMsg}</p>}

      {enhance && elevenLabs && enhanced === null && (
        <Button
          size="sm"
          variant="outline"
          className="w-full"
          disabled={actions.isEnhancing || text.trim() === ''}
          onClick={() => void actions.handleEnhance(text, setError).then((result) => result !== null && setEnhanced(result))}
        >
          {actions.isEnhancing ? (
            <>
              <Loader2 size={12} className="mr-1 animate-spin" /> Enhancing...
            </>
          ) : (
            'Enhance Text'
          )}
        </Button>
      )}
      <Button size="sm" className="w-full" disabled={generateDisabled} onClick={() => void actions.generateSpeech(spoken, setError)} data-testid="tts-generate">
        {actions.isGenerating ? (
          <>
            <Loader2 size={12} className="mr-1 animate-spin" /> Generating...
          </>
        ) : (
          'Generate Speech'
        )}
      </Button>
      {actions.isWaiting && (
        <Button size="sm" variant="outline" className="w-full" onClick={actions.cancelRequest} data-testid="tts-cancel">
          Cancel
        </Button>
      )}

      {actions.hasUnsavedAudio && <p className="text-[11px] text-amber-400">Unsaved audio — save to media, add to timeline, or download to keep it.</p>}
      {actions.generatedAudio && (
        <div className="flex items-center gap-2 rounded border border-border p-2" data-testid="tts-audio-card">
          <button type="button" className="flex h-8 w-8 items-center justify-center rounded-full bg-primary/20" aria-label={actions.isPlaying ? 'Pause' : 'Play'} onClick={actions.togglePlayback}>
            {actions.isPlaying ? <Pause size={14} /> : <Play size={14} />}
          </button>
          <div className="min-w-0 flex-1 text-xs">
            <div className="truncate">{actions.getSelectedVoiceName()} Voice</div>
            <div className="text-[10px] text-text-muted">{(actions.generatedAudio.size / 1024).toFixed(1)} KB</div>
          </div>
          <Button size="sm" variant="outline" className="h-7 text-[11px]" disabled={actions.isGenerating} onClick={() => void actions.saveToMedia(setError, clearText)}>
            Save to Media
          </Button>
          <button type="button" title="Add to Timeline" aria-label="Add to Timeline" disabled={actions.isGenerating} onClick={() => void actions.addToTimeline(setError, clearText)} data-testid="tts-add-to-timeline">
            <Plus size={14} />
          </button>
          <button type="button" title="Download" aria-label="Download" onClick={actions.downloadAudio}>
            <Download size={14} />
          </button>
        </div>
      )}
      <p className="text-center text-[10px] text-text-muted">{elevenLabs ? `Powered by ElevenLabs · ${modelName}` : 'Powered by Piper TTS'}</p>
    </div>
  );
}
