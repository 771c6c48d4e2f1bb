// The voice and model pickers of the text-to-speech panel.
import { useEffect, useRef, useState } from 'react';
import { ChevronDown, Mic, Pause, Play, Star } from 'lucide-react';
import { mergeClassNames } from '@/ui';
import { useSettingsStore, type ElevenLabsModelInfo, type ElevenLabsVoiceInfo } from '@/services/settings/settings-store';
import { PIPER_VOICES, type TtsProviderId } from '@/services/ai/tts-service';

/** The voices whose name, category or any label value holds the search text, case-insensitively. */
export function matchingVoices(voices: readonly ElevenLabsVoiceInfo[], search: string): ElevenLabsVoiceInfo[] {
  const needle = search.trim().toLowerCase();
  if (!needle) return [...voices];
  return voices.filter((voice) => [voice.name, voice.category ?? '', ...Object.values(voice.labels ?? {})].some((text) => text.toLowerCase().includes(needle)));
}

/** One player for every voice sample; pressing the playing sample again stops it. */
function useSamplePlayer() {
  const player = useRef<HTMLAudioElement | null>(null);
  const [playing, setPlaying] = useState<string | null>(null);
  useEffect(() => () => player.current?.pause(), []);
  const toggle = (url: string) => {
    player.current?.pause();
    if (playing === url) {
      setPlaying(null);
      return;
    }
    const audio = player.current ?? new Audio();
    player.current = audio;
    audio.crossOrigin = 'anonymous';
    audio.src = url;
    audio.onended = () => setPlaying(null);
    audio.onerror = () => setPlaying(null);
    setPlaying(url);
    void audio.play().catch(() => setPlaying(null));
  };
  return { playing, toggle };
}

const row = (selected: boolean) => mergeClassNames('flex w-full items-center gap-2 rounded border px-2 py-1.5 text-left text-xs', selected ? 'border-primary bg-primary/15' : 'border-border hover:bg-background-tertiary');

export function VoiceBrowser(props: { provider: TtsProviderId; selected: string | null; onSelect(id: string): void; voices: ElevenLabsVoiceInfo[]; loading: boolean }) {
  const favourites = useSettingsStore((state) => state.favoriteVoices);
  const addFavoriteVoice = useSettingsStore((state) => state.addFavoriteVoice);
  const removeFavoriteVoice = useSettingsStore((state) => state.removeFavoriteVoice);
  const openSettings = useSettingsStore((state) => state.openSettings);
  const [browsing, setBrowsing] = useState(false);
  const [search, setSearch] = useState('');
  const samples = useSamplePlayer();

  if (props.provider === 'piper') {
    return (
      <div className="space-y-1">
        <span className="text-xs font-medium">Voice</span>
        <div className="grid grid-cols-2 gap-1">
          {PIPER_VOICES.map((voice) => (
            <button key={voice.id} type="button" className={row(props.selected === voice.id)} onClick={() => props.onSelect(voice.id)}>
              <Mic size={12} aria-hidden /> {voice.name} <span className="text-text-muted">{voice.gender === 'female' ? 'F' : 'M'}</span>
            </button>
          ))}
        </div>
      </div>
    );
  }
  const listed = matchingVoices(props.voices, search);
  const isFavourite = (id: string) => favourites.some((voice) => voice.voiceId === id);
  return (
    <div className="space-y-1.5">
      <span className="text-xs font-medium">Voice</span>
      {favourites.length > 0 && (
        <div className="space-y-1">
          <span className="flex items-center gap-1 text-[11px] text-text-muted">
            <Star size={11} aria-hidden /> Favorites
          </span>
          {favourites.map((voice) => (
            <div key={voice.voiceId} className="flex items-center gap-1">
              <button type="button" className={row(props.selected === voice.voiceId)} onClick={() => props.onSelect(voice.voiceId)}>
                {voice.name}
              </button>
              {voice.previewUrl && (
                <button type="button" title="Preview voice" aria-label="Preview voice" onClick={() => samples.toggle(voice.previewUrl!)}>
                  {samples.playing === voice.previewUrl ? <Pause size={12} /> : <Play size={12} />}
                </button>
              )}
            </div>
          ))}
        </div>
      )}
      <button type="button" className="text-[11px] text-primary" onClick={() => setBrowsing((open) => !open)}>
        {browsing ? 'Hide voice browser' : 'Browse & search voices'}
      </button>
      {browsing && (
        <div className="space-y-1">
          <input
            autoFocus
            value={search}
            onChange={(event) => setSearch(event.target.value)}
            placeholder="Search by name, accent, gender..."
            className="w-full rounded border border-border bg-background-tertiary px-2 py-1 text-xs"
          />
          <div className="max-h-48 space-y-1 overflow-y-auto">
            {listed.length === 0 ? (
              props.loading ? (
                <p className="text-[11px] text-text-muted">Loading voices...</p>
              ) : props.voices.length === 0 ? (
                <button type="button" className="text-[11px] text-primary" onClick={() => openSettings('api-keys')}>
                  Unlock session to browse voices
                </button>
              ) : (
                <p className="text-[11px] text-text-muted">No voices match your search</p>
              )
            ) : (
              listed.map((voice) => (
                <div key={voice.voice_id} role="button" tabIndex={0} data-testid={`voice-${voice.voice_id}`} className={row(props.selected === voice.voice_id)} onClick={() => props.onSelect(voice.voice_id)} onKeyDown={(event) => event.key === 'Enter' && props.onSelect(voice.voice_id)}>
                  <span className="min-w-0 flex-1">
                    <span className="block truncate">
                      {voice.name} {voice.category === 'cloned' && <span className="rounded bg-primary/20 px-1 text-[10px]">Cloned</span>}
                    </span>
                    <span className="block truncate text-[10px] text-text-muted">{[voice.labels?.gender, voice.labels?.accent, voice.category].filter(Boolean).join(' · ')}</span>
                  </span>
                  {voice.preview_url && (
                    <button
                      type="button"
                      title="Preview"
                      aria-label="Preview"
                      onClick={(event) => {
                        event.stopPropagation();
                        samples.toggle(voice.preview_url!);
                      }}
                    >
                      {samples.playing === voice.preview_url ? <Pause size={12} /> : <Play size={12} />}
                    </button>
                  )}
                  <button
                    type="button"
                    title={isFavourite(voice.voice_id) ? 'Remove from favorites' : 'Add to favorites'}
                    aria-label={isFavourite(voice.voice_id) ? 'Remove from favorites' : 'Add to favorites'}
                    onClick={(event) => {
                      event.stopPropagation();
                      if (isFavourite(voice.voice_id)) removeFavoriteVoice(voice.voice_id);
                      else addFavoriteVoice({ voiceId: voice.voice_id, name: voice.name, previewUrl: voice.preview_url });
                    }}
                  >
                    <Star size={12} className={isFavourite(voice.voice_id) ? 'fill-current text-amber-400' : ''} />
                  </button>
                </div>
              ))
            )}
          </div>
          <p className="text-[10px] text-text-muted">
            {listed.length} of {props.voices.length} voices
          </p>
        </div>
      )}
    </div>
  );
}

export function ModelBrowser({ models, loading }: { models: ElevenLabsModelInfo[]; loading: boolean }) {
  const modelId = useSettingsStore((state) => state.elevenLabsModel);
  const favourites = useSettingsStore((state) => state.favoriteModels);
  const setModel = useSettingsStore((state) => state.setElevenLabsModel);
  const addFavoriteModel = useSettingsStore((state) => state.addFavoriteModel);
  const removeFavoriteModel = useSettingsStore((state) => state.removeFavoriteModel);
  const [open, setOpen] = useState(false);
  const name = models.find((m) => m.model_id === modelId)?.name ?? favourites.find((m) => m.modelId === modelId)?.name ?? modelId;
  return (
    <div className="space-y-1.5">
      <span className="text-xs font-medium">Model</span>
      {favourites.length > 0 && (
        <div className="flex flex-wrap items-center gap-1">
          <span className="flex items-center gap-1 text-[11px] text-text-muted">
            <Star size={11} aria-hidden /> Favorite Models
          </span>
          {favourites.map((model) => (
            <button key={model.modelId} type="button" className={row(model.modelId === modelId)} onClick={() => setModel(model.modelId)}>
              {model.name}
            </button>
          ))}
        </div>
      )}
      <button type="button" className={row(false)} onClick={() => setOpen((v) => !v)} data-testid="tts-model-selector">
        <span className="flex-1">{loading ? 'Loading models...' : name}</span> <ChevronDown size={12} aria-hidden />
      </button>
      {open && (
        <div className="max-h-48 space-y-1 overflow-y-auto">
          {models.length === 0 ? (
            <p className="text-[11px] text-text-muted">{loading ? 'Loading models...' : 'No models available'}</p>
          ) : (
            models.map((model) => {
              const favourite = favourites.some((m) => m.modelId === model.model_id);
              const description = model.description ?? '';
              return (
                <div
                  key={model.model_id}
                  role="button"
                  tabIndex={0}
                  className={row(model.model_id === modelId)}
                  onClick={() => {
                    setModel(model.model_id);
                    setOpen(false);
                  }}
                  onKeyDown={() => undefined}
                >
                  <span className="min-w-0 flex-1">
                    <span className="block">{model.name}</span>
                    <span className="block text-[10px] text-text-muted">
                      {description.length > 80 ? `${description.slice(0, 80)}...` : description}
                      {(model.languages?.length ?? 0) > 0 && ` · ${model.languages!.length} languages`}
                    </span>
                  </span>
                  <button
                    type="button"
                    title={favourite ? 'Remove from favorites' : 'Add to favorites'}
                    aria-label={favourite ? 'Remove from favorites' : 'Add to favorites'}
                    onClick={(event) => {
                      event.stopPropagation();
                      if (favourite) removeFavoriteModel(model.model_id);
                      else addFavoriteModel({ modelId: model.model_id, name: model.name });
                    }}
                  >
                    <Star size={12} className={favourite ? 'fill-current text-amber-400' : ''} />
                  </button>
                </div>
              );
            })
          )}
          <p className="text-[10px] text-text-muted">{models.length} models available</p>
        </div>
      )}
    </div>
  );
}
