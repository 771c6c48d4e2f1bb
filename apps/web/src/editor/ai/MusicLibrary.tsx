/**
 * "Music & SFX": the built-in, synthesised music loops and sound effects, filtered by genre,
 * category, mood and search, previewed, and added to the project as a media item with a clip on a
 * new track at the timeline's end.
 */
import { useEffect, useMemo, useState } from 'react';
import { Music, Pause, Play, Plus } from 'lucide-react';
import { mergeClassNames } from '@/ui';
import { useEngineStore } from '@/state/engine-store';
import { useProjectStore } from '@/state/project-store';
import { MOOD_TAGS, MUSIC_GENRES, SFX_CATEGORIES } from '@/services/presets';
import type { SoundItem, SoundLibraryEngine } from '@/engines/sound-library/sound-library-engine';

export interface SoundFilter {
  tab: 'music' | 'sfx';
  genre: string;
  category: string;
  moods: readonly string[];
  search: string;
}

/** The sounds a filter lists, in library order. */
export function filterSounds(music: readonly SoundItem[], effects: readonly SoundItem[], filter: SoundFilter): SoundItem[] {
  const needle = filter.search.trim().toLowerCase();
  const scope = filter.tab === 'music' ? filter.genre : filter.category;
  return (filter.tab === 'music' ? music : effects).filter(
    (sound) =>
      (scope === 'all' || sound.subcategory === scope) &&
      (filter.moods.length === 0 || (sound.mood ?? []).some((m) => filter.moods.includes(m))) &&
      (!needle || sound.name.toLowerCase().includes(needle) || sound.tags.some((tag) => tag.toLowerCase().includes(needle))),
  );
}

/** "8.0s" under a minute, else "1:15". */
export function formatSoundDuration(seconds: number): string {
  if (seconds < 60) return `${seconds.toFixed(1)}s`;
  const whole = Math.floor(seconds);
  return `${Math.floor(whole / 60)}:${String(whole % 60).padStart(2, '0')}`;
}

/**
 * Imports the sound's audio and puts it on a new track at the timeline's end, as one step of the edit
 * history (one undo takes away the clip, its track and the imported item); failures are logged only.
 */
export async function addSoundToTimeline(engine: SoundLibraryEngine, sound: SoundItem): Promise<void> {
  const blob = engine.getSoundBlob(sound.id);
  if (!blob) {
    console.error('[MusicLibrary] Failed to get sound blob for:', sound.id);
    return;
  }
  const result = await useProjectStore.getState().importMediaToNewTrack(new File([blob], `${sound.name}.wav`, { type: 'audio/wav' }));
  if (!result.success) console.error('[MusicLibrary] Failed to add sound:', result.error?.message);
}

const chipClass = (active: boolean) => mergeClassNames('shrink-0 rounded-full border px-2 py-0.5 text-[11px]', active ? 'border-primary bg-primary/20' : 'border-border hover:bg-background-tertiary');

export function MusicLibrary() {
  const [engine, setEngine] = useState<SoundLibraryEngine | null>(null);
  const [music, setMusic] = useState<SoundItem[]>([]);
  const [effects, setEffects] = useState<SoundItem[]>([]);
  const [tab, setTab] = useState<'music' | 'sfx'>('music');
  const [genre, setGenre] = useState('all');
  const [category, setCategory] = useState('all');
  const [moods, setMoods] = useState<string[]>([]);
  const [search, setSearch] = useState('');
  const [previewing, setPreviewing] = useState<string | null>(null);
  /** The sound being added to the timeline (its import takes a moment). */
  const [adding, setAdding] = useState<string | null>(null);

  useEffect(() => {
    let live = true;
    void (async () => {
      const library = await useEngineStore.getState().getSoundLibraryEngine();
      await library.ensureInitialized();
      if (!live) return;
      setEngine(library);
      setMusic(library.getMusic());
      setEffects(library.getSFX());
    })().catch((error: unknown) => console.error('[MusicLibrary] Failed to load the sound library:', error instanceof Error ? error.message : String(error)));
    return () => {
      live = false;
    };
  }, []);
  useEffect(() => () => engine?.stopPreview(), [engine]);

  const listed = useMemo(() => filterSounds(music, effects, { tab, genre, category, moods, search }), [music, effects, tab, genre, category, moods, search]);

  const preview = (sound: SoundItem) => {
    if (!engine) return;
    engine.stopPreview();
    if (previewing === sound.id) {
      setPreviewing(null);
      return;
    }
    setPreviewing(sound.id);
    void engine.previewSound(sound).catch(() => undefined);
  };

  return (
    <div className="space-y-2 p-3" data-testid="music-library">
      <div className="flex items-center gap-2">
        <Music size={16} className="text-pink-400" aria-hidden />
        <div>
          <h3 className="text-sm font-semibold">Music &amp; SFX</h3>
          <p className="text-[11px] text-text-muted">Royalty-free sounds</p>
        </div>
      </div>
      <div className="grid grid-cols-2 gap-1">
        {(['music', 'sfx'] as const).map((id) => (
          <button key={id} type="button" aria-pressed={tab === id} className={chipClass(tab === id)} onClick={() => setTab(id)}>
            {id === 'music' ? 'Music' : 'Sound FX'}
          </button>
        ))}
      </div>
      <input value={search} onChange={(event) => setSearch(event.target.value)} placeholder="Search sounds..." className="w-full rounded border border-border bg-background-tertiary px-2 py-1 text-xs" />
      <div className="flex gap-1 overflow-x-auto pb-1">
        {[{ id: 'all', name: 'All' }, ...(tab === 'music' ? MUSIC_GENRES : SFX_CATEGORIES)].map((chip) => {
          const active = (tab === 'music' ? genre : category) === chip.id;
          return (
            <button key={chip.id} type="button" className={chipClass(active)} onClick={() => (tab === 'music' ? setGenre(chip.id) : setCategory(chip.id))}>
              {chip.name}
            </button>
          );
        })}
      </div>
      {tab === 'music' && (
        <div className="flex flex-wrap gap-1">
          {MOOD_TAGS.slice(0, 6).map((mood) => (
            <button
              key={mood.id}
              type="button"
              aria-pressed={moods.includes(mood.id)}
              className={chipClass(moods.includes(mood.id))}
              onClick={() => setMoods((chosen) => (chosen.includes(mood.id) ? chosen.filter((m) => m !== mood.id) : [...chosen, mood.id]))}
            >
              {mood.name}
            </button>
          ))}
        </div>
      )}
      {!engine ? (
        <p className="py-6 text-center text-xs text-text-muted" role="status" aria-busy="true">
          Loading sounds…
        </p>
      ) : listed.length === 0 ? (
        <div className="py-6 text-center text-xs text-text-muted">
          <p>No sounds found</p>
          <p className="text-[11px]">Try adjusting filters</p>
        </div>
      ) : (
        <div className="space-y-1">
          {listed.map((sound) => (
            <div key={sound.id} className="flex items-center gap-2 rounded border border-border p-1.5" data-testid={`sound-card-${sound.id}`}>
              <button
                type="button"
                aria-label={previewing === sound.id ? `Stop ${sound.name}` : `Play ${sound.name}`}
                className="flex h-7 w-7 shrink-0 items-center justify-center rounded-full bg-primary/20"
                onClick={() => preview(sound)}
              >
                {previewing === sound.id ? <Pause size={12} /> : <Play size={12} />}
              </button>
              <div className="min-w-0 flex-1">
                <div className="truncate text-xs">{sound.name}</div>
                <div className="flex flex-wrap items-center gap-1 text-[10px] text-text-muted">
                  <span>
                    {formatSoundDuration(sound.duration)}
                    {sound.bpm !== undefined && ` · ${sound.bpm} BPM`}
                  </span>
                  {sound.tags.slice(0, 3).map((tag) => (
                    <span key={tag} className="rounded bg-background-tertiary px-1">
                      {tag}
                    </span>
                  ))}
                </div>
              </div>
              <button
                type="button"
                title="Add to timeline"
                aria-label="Add to timeline"
                aria-busy={adding === sound.id}
                disabled={adding !== null}
                onClick={() => {
                  if (!engine) return;
                  setAdding(sound.id);
                  void addSoundToTimeline(engine, sound).finally(() => setAdding(null));
                }}
                data-testid={`sound-add-${sound.id}`}
              >
                <Plus size={14} />
              </button>
            </div>
          ))}
        </div>
      )}
      <p className="text-center text-[10px] text-text-muted">
        {listed.length} {tab === 'music' ? 'tracks' : 'effects'} available
      </p>
    </div>
  );
}
