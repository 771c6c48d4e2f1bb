/** "Beat Sync": detect the beats of this audio clip and put the clips of chosen tracks on them. */
import { useEffect, useState } from 'react';
import { Film, Image, Loader2, Type, Shapes } from 'lucide-react';
import { Button, LabeledSlider, mergeClassNames } from '@/ui';
import { getBeatSyncStore, type AvailableTrack, type BeatSyncState } from '@/state/beat-sync-store';
import type { BeatSyncMode } from '@/engines/beats/beat-sync';

const SYNC_MODES: { id: BeatSyncMode; label: string; description: string }[] = [
  { id: 'smart', label: 'Smart', description: 'Adjust duration to fit nearest beat count' },
  { id: 'one-per-beat', label: 'One per Beat', description: 'Each clip gets exactly one beat' },
  { id: 'preserve-duration', label: 'Preserve Duration', description: 'Keep original duration, snap start to beat' },
];

const TRACK_ICONS: Partial<Record<string, typeof Film>> = { video: Film, image: Image, text: Type, graphics: Shapes };

const choice = (active: boolean) =>
  mergeClassNames('rounded border px-2 py-1 text-[11px]', active ? 'border-primary bg-primary/15 text-primary' : 'border-border hover:bg-white/5');

export function BeatSyncPanel({ clipId }: { clipId: string }) {
  const store = getBeatSyncStore();
  const [state, setState] = useState<BeatSyncState | null>(null);
  const [tracks, setTracks] = useState<AvailableTrack[]>([]);
  const [settingsOpen, setSettingsOpen] = useState(false);

  useEffect(() => store.subscribe(setState), [store]);
  useEffect(() => store.setSelectedAudioClip(clipId), [store, clipId]);
  const analysis = state?.beatAnalysis ?? null;
  useEffect(() => setTracks(store.getAvailableTracks()), [store, analysis]);

  if (!state) return <Loader2 size={14} className="animate-spin" aria-label="Loading" />;
  const { config, previewTimings, clipsToSync, progress, isProcessing } = state;

  return (
    <div className="space-y-2 text-xs" data-testid="beat-sync-panel">
      <p className="text-text-muted">Sync clips to the beat of this audio</p>
      {state.error && <div className="rounded border border-error/40 bg-error/10 p-2 text-error">{state.error}</div>}
      {analysis ? (
        <>
          <div className="flex gap-4 rounded border border-border p-2">
            <div>
              <div className="text-[10px] text-text-muted">BPM Detected</div>
              <div className="text-lg font-bold" data-testid="beat-sync-bpm">{analysis.bpm}</div>
            </div>
            <div>
              <div className="text-[10px] text-text-muted">Beats</div>
              <div className="text-lg font-bold" data-testid="beat-sync-beats">{analysis.beats.length}</div>
            </div>
          </div>
          <div>
            <div className="mb-1">Select tracks to sync to beats:</div>
            {tracks.length === 0 ? (
              <p className="text-text-muted">No other tracks with clips found. Add clips to other tracks first.</p>
            ) : (
              <div className="flex flex-col gap-1">
                {tracks.map((track) => {
                  const Icon = TRACK_ICONS[track.type] ?? Film;
                  return (
                    <button key={track.id} type="button" onClick={() => store.toggleTrackSelection(track.id)} aria-pressed={state.selectedTrackIds.includes(track.id)} className={mergeClassNames(choice(state.selectedTrackIds.includes(track.id)), 'flex items-center gap-1.5 text-left')}>
                      <Icon size={12} aria-hidden />
                      <span className="flex-1">{track.name}</span>
                      <span className="text-text-muted">{`${track.clipCount}${track.clipCount === 1 ? ' clip' : ' clips'}`}</span>
                    </button>
                  );
                })}
              </div>
            )}
          </div>
          {clipsToSync.length > 0 && <p>{`${clipsToSync.length} clips will be synced to ${analysis.beats.length} beats`}</p>}
          <button type="button" onClick={() => setSettingsOpen(!settingsOpen)} aria-expanded={settingsOpen} className="font-semibold">
            Sync Settings
          </button>
          {settingsOpen && (
            <div className="space-y-2 rounded border border-border p-2">
              <div>
                <div className="mb-1">Sync Mode</div>
                <div className="flex flex-col gap-1">
                  {SYNC_MODES.map((mode) => (
                    <button key={mode.id} type="button" onClick={() => store.updateConfig({ syncMode: mode.id })} className={mergeClassNames(choice(config.syncMode === mode.id), 'text-left')}>
                      <div>{mode.label}</div>
                      <div className="text-[10px] text-text-muted">{mode.description}</div>
                    </button>
                  ))}
                </div>
              </div>
              <div>
                <div className="mb-1">Beat Subdivision</div>
                <div className="flex gap-1">
                  {[1, 2, 4].map((s) => (
                    <button key={s} type="button" onClick={() => store.updateConfig({ beatSubdivision: s })} className={choice(config.beatSubdivision === s)}>{`1/${s}`}</button>
                  ))}
                </div>
              </div>
              <LabeledSlider label="Offset" value={config.offsetMs} min={-500} max={500} step={10} unit="ms" onChange={(offsetMs) => store.updateConfig({ offsetMs })} />
              <div>
                <div className="mb-1">Downbeats Only</div>
                <div className="flex gap-1">
                  <button type="button" onClick={() => store.updateConfig({ snapToDownbeats: false })} className={choice(!config.snapToDownbeats)}>All Beats</button>
                  <button type="button" onClick={() => store.updateConfig({ snapToDownbeats: true })} className={choice(config.snapToDownbeats)}>Downbeats</button>
                </div>
              </div>
            </div>
          )}
          {previewTimings.length > 0 && (
            <div>
              <div>Preview:</div>
              <div className="max-h-28 overflow-y-auto" data-testid="beat-sync-preview">
                {previewTimings.slice(0, 5).map((timing, i) => (
                  <div key={timing.clipId} className="flex justify-between">
                    <span>{`Clip ${i + 1}`}</span>
                    <span>{`${timing.originalStartTime.toFixed(2)}s → ${timing.newStartTime.toFixed(2)}s`}</span>
                  </div>
                ))}
                {previewTimings.length > 5 && <div className="text-text-muted">{`...and ${previewTimings.length - 5} more`}</div>}
              </div>
            </div>
          )}
          {progress?.phase === 'complete' && <p className="text-green-400">{progress.message}</p>}
          <Button className="w-full" disabled={isProcessing || previewTimings.length === 0} onClick={() => void store.applySync()}>
            {isProcessing ? (
              <>
                <Loader2 size={12} className="animate-spin" aria-hidden /> Syncing...
              </>
            ) : (
              `Sync ${previewTimings.length} Clips to Beats`
            )}
          </Button>
          <Button variant="outline" className="w-full" onClick={() => void store.analyzeBeats()}>
            Re-analyze Beats
          </Button>
        </>
      ) : isProcessing ? (
        // Shown from the press on: the sound is read before the analysis reports its first step.
        <div className="space-y-1">
          <div className="flex items-center gap-1.5">
            <Loader2 size={12} className="animate-spin" aria-hidden />
            {progress?.message ?? 'Reading the audio...'}
          </div>
          <div className="h-1 rounded bg-white/10">
            <div className="h-1 rounded bg-primary" style={{ width: `${progress?.percent ?? 0}%` }} />
          </div>
        </div>
      ) : (
        <Button className="w-full" disabled={isProcessing} onClick={() => void store.analyzeBeats()}>
          Detect Beats
        </Button>
      )}
    </div>
  );
}
