/** Lowers the selected clip's volume wherever the chosen trigger track sounds. */
import { useEffect, useMemo, useState } from 'react';
import { Check, Loader2 } from 'lucide-react';
import { LabeledSlider, mergeClassNames, Switch } from '@/ui';
import { useProjectStore } from '@/state/project-store';
import type { AudioDuckingSettings, Clip, Project, Track } from '@/project/types';
import {
  applyDucking,
  candidateTriggerTracks,
  DUCKING_MESSAGES,
  DUCKING_PRESETS,
  duckedClipOf,
  editedDuckingSettings,
  isDuckingApplied,
  mixTriggerAudio,
  NO_TRIGGER_TRACK_HINT,
  triggerTrackLabel,
} from './audio-ducking-model';

function mixWithPlatform(project: Project, ducked: Clip, trigger: Track): Promise<AudioBuffer> {
  const context = new AudioContext();
  return mixTriggerAudio(project, ducked, trigger, {
    getMediaItem: (id) => project.mediaLibrary.items.find((item) => item.id === id),
    decode: async (blob) => context.decodeAudioData(await blob.arrayBuffer()),
    createOffline: (channels, frames, rate) => new OfflineAudioContext(channels, frames, rate),
  }).finally(() => void context.close().catch(() => undefined));
}

/** Attack, Release and Hold Time read to the hundredth of a second. */
const twoDecimals = (value: number) => value.toFixed(2);

const message = (error: unknown, fallback: string) => (error instanceof Error && error.message ? error.message : fallback);

export function AudioDuckingSection({ clipId }: { clipId: string }) {
  const project = useProjectStore((state) => state.project);
  const ducked = useMemo(() => duckedClipOf(project, clipId), [project, clipId]);
  const persisted = JSON.stringify(ducked?.metadata?.audioDucking ?? null);
  const [settings, setSettings] = useState<AudioDuckingSettings>(() => editedDuckingSettings(ducked));
  const [timing, setTiming] = useState(false);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState('');
  useEffect(() => {
    setSettings(editedDuckingSettings(ducked));
    setError('');
    // Reset when the clip or its stored settings change, not on every project change.
  }, [clipId, persisted]); // eslint-disable-line react-hooks/exhaustive-deps

  const applied = isDuckingApplied(ducked);
  const active = settings.enabled || applied;
  const candidates = candidateTriggerTracks(project, clipId, ducked);
  // Every setting, the switch included, is kept with the ducked clip (saved, one undo step each),
  // the volume points as they are until Apply or Update: switched off, stored ducking holds its points
  // aside, so "Ducking Disabled" plays the clip at its own volume.
  const edit = (change: Partial<AudioDuckingSettings>) => {
    const next = { ...settings, ...change };
    setSettings(next);
    setError('');
    if (!ducked) return;
    if (!useProjectStore.getState().setClipAudioDuckingSettings(ducked.id, next)) setError(DUCKING_MESSAGES.persist);
    else if (change.enabled !== undefined) window.dispatchEvent(new Event('vexmoor:preview-invalidate'));
  };

  const apply = async () => {
    if (!ducked || !settings.sourceTrackId) return;
    setBusy(true);
    setError('');
    try {
      await applyDucking(() => useProjectStore.getState(), clipId, settings, mixWithPlatform);
      window.dispatchEvent(new Event('vexmoor:preview-invalidate'));
    } catch (caught) {
      setError(message(caught, DUCKING_MESSAGES.apply));
    } finally {
      setBusy(false);
    }
  };

  const remove = () => {
    if (!useProjectStore.getState().clearClipAudioDucking(ducked?.id ?? clipId)) {
      setError(DUCKING_MESSAGES.remove);
      return;
    }
    setSettings(editedDuckingSettings(undefined));
    setError('');
    window.dispatchEvent(new Event('vexmoor:preview-invalidate'));
  };

  return (
    <div className="flex flex-col gap-2 text-[11px]" data-testid="audio-ducking-section">
      <div>
        <div className="font-semibold">Audio Ducking</div>
        <div className="text-[10px] text-text-muted">Auto-lower music when speech plays</div>
      </div>
      <div className="flex items-center gap-2">
        <span className={mergeClassNames('h-2 w-2 rounded-full', active ? 'bg-green-500' : 'bg-gray-500')} aria-hidden />
        <span className="flex-1">{active ? 'Ducking Enabled' : 'Ducking Disabled'}</span>
        <Switch checked={settings.enabled} onCheckedChange={(on) => edit({ enabled: on })} aria-label="Ducking" />
      </div>
      {active && (
        <>
          <div className="text-[10px] text-text-secondary">Trigger Source (Voice Track)</div>
          {candidates.length === 0 ? (
            <p className="text-[10px] text-text-muted">{NO_TRIGGER_TRACK_HINT}</p>
          ) : (
            <div className="flex flex-col gap-1">
              {candidates.map((track) => (
                <button
                  key={track.id}
                  type="button"
                  data-testid={`trigger-track-${track.id}`}
                  aria-pressed={settings.sourceTrackId === track.id}
                  onClick={() => edit({ sourceTrackId: track.id })}
                  className={mergeClassNames('flex items-center justify-between rounded border px-2 py-1 text-left', settings.sourceTrackId === track.id ? 'border-primary bg-primary/10' : 'border-border')}
                >
                  {triggerTrackLabel(track)}
                  {settings.sourceTrackId === track.id && <Check size={12} aria-hidden />}
                </button>
              ))}
            </div>
          )}
          {settings.sourceTrackId && (
            <>
              <div className="text-[10px] text-text-secondary">Ducking Presets</div>
              <div className="grid grid-cols-2 gap-1">
                {DUCKING_PRESETS.map((preset) => (
                  <button key={preset.id} type="button" onClick={() => edit(preset.settings)} className="rounded border border-border px-2 py-1 hover:bg-white/5">
                    {preset.name}
                  </button>
                ))}
              </div>
              <LabeledSlider label="Detection Threshold" unit="dB" min={-50} max={-10} step={1} value={settings.threshold} onChange={(v) => edit({ threshold: v })} />
              <p className="text-[10px] text-text-muted">Voice level that triggers ducking</p>
              <LabeledSlider label="Volume Reduction" unit="%" min={0} max={100} step={5} value={Math.round(settings.reduction * 100)} onChange={(v) => edit({ reduction: v / 100 })} />
              <p className="text-[10px] text-text-muted">How much to lower background music</p>
              <button type="button" aria-expanded={timing} onClick={() => setTiming(!timing)} className="text-left text-[10px] text-primary">
                Timing Controls
              </button>
              {timing && (
                <>
                  <LabeledSlider label="Attack" unit="s" format={twoDecimals} min={0.01} max={0.5} step={0.01} value={settings.attack} onChange={(v) => edit({ attack: v })} />
                  <p className="text-[10px] text-text-muted">How fast volume drops when voice starts</p>
                  <LabeledSlider label="Release" unit="s" format={twoDecimals} min={0.1} max={1} step={0.05} value={settings.release} onChange={(v) => edit({ release: v })} />
                  <p className="text-[10px] text-text-muted">How fast volume returns after voice stops</p>
                  <LabeledSlider label="Hold Time" unit="s" format={twoDecimals} min={0} max={0.5} step={0.05} value={settings.holdTime} onChange={(v) => edit({ holdTime: v })} />
                  <p className="text-[10px] text-text-muted">Minimum time to stay ducked between words</p>
                </>
              )}
              {applied ? (
                <>
                  <div className="text-green-400">Ducking Applied</div>
                  <div className="flex gap-1">
                    <button type="button" disabled={busy} onClick={() => void apply()} className="flex-1 rounded bg-primary px-2 py-1 text-white disabled:opacity-50">
                      {busy ? (
                        <span className="inline-flex items-center gap-1">
                          <Loader2 size={12} className="animate-spin" aria-hidden />
                          Updating...
                        </span>
                      ) : (
                        'Update'
                      )}
                    </button>
                    <button type="button" disabled={busy} onClick={remove} className="flex-1 rounded border border-border px-2 py-1 disabled:opacity-50">
                      Remove
                    </button>
                  </div>
                </>
              ) : (
                <button type="button" disabled={busy} onClick={() => void apply()} className="rounded bg-primary px-2 py-1 text-white disabled:opacity-50">
                  {busy ? 'Analyzing...' : 'Apply Ducking'}
                </button>
              )}
            </>
          )}
        </>
      )}
      {error && <div className="rounded border border-red-500/40 bg-red-500/10 p-1.5 text-red-400">{error}</div>}
      <p className="text-[10px] text-text-muted">Automatically reduces music volume when voice is detected</p>
    </div>
  );
}
