/**
 * The audio mixer above the timeline: one strip per audio or video track (meter, pan, fader, mute
 * and solo) and the master strip. Faders, pan and the master are project data (each track's
 * `volume` and `pan`, the timeline's `masterVolume`), changed through the store's actions, so they
 * are saved, undoable and exported; the realtime audio graph takes a change at once, and the preview
 * takes the project's values at each start and look-ahead. One drag of a control is one undo step.
 */
import { useEffect, useMemo, useRef, useState } from 'react';
import { mergeClassNames } from '@/ui';
import { useProjectStore } from '@/state/project-store';
import { getRealtimeAudioGraph, type RealtimeAudioGraph } from '@/engines/audio/realtime-audio-graph';
import { formatDb, formatPan, gainToDb, isSilent, isSoloActive, masterMeter, meterFill, stripMeters, type MeterLevels } from './mixer-model';

export interface MixerChannel {
  trackId: string;
  trackName: string;
  trackType: 'audio' | 'video';
  volume: number;
  pan: number;
  muted: boolean;
  solo: boolean;
  peakLevel: number;
  rmsLevel: number;
}

const METER_INTERVAL_MS = 100;
const BAR_COLOR = { green: 'bg-green-500', yellow: 'bg-yellow-400', red: 'bg-red-500' } as const;

export function LevelMeter({ level, peak }: { level: number; peak: number }) {
  const fill = meterFill(level);
  const peakPercent = meterFill(peak).percent;
  const bar = (
    <div className="relative h-full w-1.5 overflow-hidden rounded-sm bg-black/40">
      <div className={mergeClassNames('absolute inset-x-0 bottom-0 transition-[height] duration-75', BAR_COLOR[fill.color])} style={{ height: `${fill.percent}%` }} />
      <div className="absolute inset-x-0 h-px bg-white" style={{ bottom: `${peakPercent}%` }} />
    </div>
  );
  return (
    <div className="flex h-24 gap-0.5" data-testid="level-meter" data-level={fill.percent} data-color={fill.color}>
      {bar}
      {bar}
    </div>
  );
}

interface RangeProps {
  value: number;
  onChange(value: number): void;
  disabled?: boolean;
  /** A pointer went down on the control: the changes until it is released make one step. */
  onGestureStart?: () => void;
}

/** The fader's range (gain 0 to 4, +12 dB) and its knob's height in pixels. */
const FADER_MAX = 4;
const FADER_STEP = 0.01;
const KNOB_PX = 12;

/** The gain at a point of the fader's travel: 0 at the bottom, `FADER_MAX` at the top. */
export function faderGainAt(fromBottom: number, travel: number): number {
  const fraction = travel > 0 ? Math.min(1, Math.max(0, fromBottom / travel)) : 0;
  return Math.round((fraction * FADER_MAX) / FADER_STEP) / Math.round(1 / FADER_STEP);
}

/**
 * A vertical fader whose knob is drawn from the value, so it stands where the readout says in every
 * engine. The pointer drags the knob (grabbed where it was taken, or centred on a press beside it);
 * the range input underneath, hidden, keeps the keyboard and assistive tools.
 */
export function VolumeFader({ value, onChange, disabled, label = 'Volume fader', onGestureStart }: RangeProps & { label?: string }) {
  const trackRef = useRef<HTMLDivElement>(null);
  const inputRef = useRef<HTMLInputElement>(null);
  /** While dragging: how far the pointer is from the knob's centre, in pixels. */
  const grab = useRef<number | null>(null);
  const fraction = Math.min(1, Math.max(0, value / FADER_MAX));
  const geometry = () => {
    const box = trackRef.current!.getBoundingClientRect();
    return { bottom: box.bottom - KNOB_PX / 2, travel: box.height - KNOB_PX };
  };
  const follow = (clientY: number) => {
    const { bottom, travel } = geometry();
    onChange(faderGainAt(bottom - (clientY - (grab.current ?? 0)), travel));
  };
  const release = () => {
    grab.current = null;
  };
  return (
    <div className="flex flex-col items-center gap-1">
      <span className="font-mono text-[10px]" data-testid="db-readout">
        {formatDb(gainToDb(value))} dB
      </span>
      <div
        ref={trackRef}
        data-testid="fader-track"
        className={mergeClassNames('relative h-24 w-4 touch-none rounded has-focus-visible:ring-1 has-focus-visible:ring-ring', disabled ? 'opacity-40' : 'cursor-ns-resize')}
        onPointerDown={(event) => {
          if (disabled || event.button !== 0 || event.target === inputRef.current) return;
          event.preventDefault();
          onGestureStart?.();
          event.currentTarget.setPointerCapture?.(event.pointerId);
          const { bottom, travel } = geometry();
          const offset = event.clientY - (bottom - fraction * travel);
          grab.current = Math.abs(offset) <= KNOB_PX / 2 ? offset : 0;
          inputRef.current?.focus({ preventScroll: true });
          follow(event.clientY);
        }}
        onPointerMove={(event) => {
          if (grab.current !== null) follow(event.clientY);
        }}
        onPointerUp={release}
        onPointerCancel={release}
        onLostPointerCapture={release}
      >
        <div className="pointer-events-none absolute inset-x-[6px] rounded-full bg-black/40" style={{ top: KNOB_PX / 2, bottom: KNOB_PX / 2 }} />
        <div
          data-testid="fader-knob"
          className="pointer-events-none absolute inset-x-0 rounded-sm border border-white/40 bg-text-primary shadow"
          style={{ height: KNOB_PX, bottom: `calc(${fraction} * (100% - ${KNOB_PX}px))` }}
        />
        <input
          ref={inputRef}
          type="range"
          min={0}
          max={FADER_MAX}
          step={FADER_STEP}
          value={value}
          disabled={disabled}
          aria-label={label}
          aria-orientation="vertical"
          onPointerDown={onGestureStart}
          onChange={(event) => onChange(Number(event.target.value))}
          className="sr-only"
        />
      </div>
    </div>
  );
}

export function PanControl({ value, onChange, disabled, onGestureStart }: RangeProps) {
  return (
    <div className="flex w-full flex-col items-center gap-0.5">
      <input
        type="range"
        min={-1}
        max={1}
        step={0.01}
        value={value}
        disabled={disabled}
        aria-label="Pan control"
        onPointerDown={onGestureStart}
        onChange={(event) => onChange(Number(event.target.value))}
        className="w-full disabled:opacity-40"
      />
      <span className="font-mono text-[10px]" data-testid="pan-readout">
        {formatPan(value)}
      </span>
    </div>
  );
}

function StripToggle({ on, label, onClass, onClick, children }: { on: boolean; label: string; onClass: string; onClick(): void; children: string }) {
  return (
    <button type="button" aria-label={label} aria-pressed={on} onClick={onClick} className={mergeClassNames('h-5 w-6 rounded text-[10px] font-bold', on ? onClass : 'bg-white/10 hover:bg-white/20')}>
      {children}
    </button>
  );
}

export interface ChannelStripProps {
  channel: MixerChannel;
  onVolumeChange(trackId: string, gain: number): void;
  onPanChange(trackId: string, pan: number): void;
  onMuteToggle(trackId: string): void;
  onSoloToggle(trackId: string): void;
  hasSoloedTracks: boolean;
  onGestureStart?: () => void;
}

export function ChannelStrip({ channel, onVolumeChange, onPanChange, onMuteToggle, onSoloToggle, hasSoloedTracks, onGestureStart }: ChannelStripProps) {
  const silent = isSilent({ id: channel.trackId, muted: channel.muted, solo: channel.solo }, hasSoloedTracks);
  return (
    <div className={mergeClassNames('flex w-20 shrink-0 flex-col items-center gap-1.5 rounded border border-border p-1.5', silent && 'opacity-60')} data-testid={`channel-strip-${channel.trackId}`} data-silent={silent || undefined}>
      <div className="w-full truncate text-center text-[10px] font-medium" title={channel.trackName}>
        {channel.trackType === 'audio' ? '♪' : '🎬'} {channel.trackName}
      </div>
      <PanControl value={channel.pan} onChange={(pan) => onPanChange(channel.trackId, pan)} disabled={silent} onGestureStart={onGestureStart} />
      <div className="flex items-end gap-1">
        <LevelMeter level={channel.rmsLevel} peak={channel.peakLevel} />
        <VolumeFader value={channel.volume} onChange={(gain) => onVolumeChange(channel.trackId, gain)} disabled={channel.muted} onGestureStart={onGestureStart} />
      </div>
      <div className="flex gap-1">
        <StripToggle on={channel.muted} label={channel.muted ? 'Unmute track' : 'Mute track'} onClass="bg-red-500 text-white" onClick={() => onMuteToggle(channel.trackId)}>
          M
        </StripToggle>
        <StripToggle on={channel.solo} label={channel.solo ? 'Unsolo track' : 'Solo track'} onClass="bg-yellow-400 text-black" onClick={() => onSoloToggle(channel.trackId)}>
          S
        </StripToggle>
      </div>
    </div>
  );
}

export function MasterStrip({ volume, peakLevel, rmsLevel, onVolumeChange, onGestureStart }: { volume: number; peakLevel: number; rmsLevel: number; onVolumeChange(gain: number): void; onGestureStart?: () => void }) {
  return (
    <div className="flex w-20 shrink-0 flex-col items-center gap-1.5 rounded border border-primary/40 p-1.5" data-testid="master-strip">
      <div className="text-[10px] font-bold">MASTER</div>
      <div className="flex items-end gap-1">
        <LevelMeter level={rmsLevel} peak={peakLevel} />
        <VolumeFader value={volume} onChange={onVolumeChange} label="Master volume fader" onGestureStart={onGestureStart} />
      </div>
    </div>
  );
}

function takeGraph(): RealtimeAudioGraph | null {
  try {
    return getRealtimeAudioGraph();
  } catch {
    return null;
  }
}

export interface AudioMixerProps {
  visible?: boolean;
  onClose?: () => void;
}

const store = () => useProjectStore.getState();

/** Opens one undo step for a pointer gesture on a mixer control and closes it when the pointer is released. */
function startGesture(open: { current: boolean }): void {
  if (open.current) return;
  open.current = true;
  store().beginHistoryGroup('Adjust mix');
  const end = () => {
    open.current = false;
    store().endHistoryGroup();
    window.removeEventListener('pointerup', end, true);
    window.removeEventListener('pointercancel', end, true);
  };
  window.addEventListener('pointerup', end, true);
  window.addEventListener('pointercancel', end, true);
}

export function AudioMixer({ visible = true, onClose }: AudioMixerProps) {
  const tracks = useProjectStore((state) => state.project.timeline.tracks);
  const masterVolume = useProjectStore((state) => state.project.timeline.masterVolume ?? 1);
  const { sampleRate, channels } = useProjectStore((state) => state.project.settings);
  const graph = useRef<RealtimeAudioGraph | null | undefined>(undefined);
  if (graph.current === undefined) graph.current = takeGraph();
  const gesture = useRef(false);

  const listed = useMemo(() => tracks.filter((track) => track.type === 'audio' || track.type === 'video'), [tracks]);
  const volumes = useMemo(() => new Map(listed.map((track) => [track.id, track.volume ?? 1])), [listed]);
  const [meters, setMeters] = useState<ReadonlyMap<string, MeterLevels>>(new Map());
  const [master, setMaster] = useState({ level: 0, peak: 0 });
  const soloActive = isSoloActive(listed);

  // The simulated meters, while visible.
  useEffect(() => {
    if (!visible) return;
    const tick = () => {
      const strips = stripMeters(listed, volumes);
      setMeters(strips);
      setMaster(masterMeter(strips.values(), masterVolume));
    };
    tick();
    const timer = setInterval(tick, METER_INTERVAL_MS);
    return () => clearInterval(timer);
  }, [visible, listed, soloActive, masterVolume, volumes]);

  if (!visible) return null;

  const current = (trackId: string) => listed.find((track) => track.id === trackId);
  const onVolumeChange = (trackId: string, gain: number) => {
    if ((current(trackId)?.volume ?? 1) === gain || !store().setTrackVolume(trackId, gain).success) return;
    graph.current?.updateTrackVolume(trackId, gain);
  };
  const onPanChange = (trackId: string, pan: number) => {
    if ((current(trackId)?.pan ?? 0) === pan || !store().setTrackPan(trackId, pan).success) return;
    graph.current?.updateTrackPan(trackId, pan);
  };
  const onMasterChange = (gain: number) => {
    if (masterVolume === gain || !store().setMasterVolume(gain).success) return;
    graph.current?.setMasterVolume(gain);
  };
  const onGestureStart = () => startGesture(gesture);

  return (
    <div className="flex shrink-0 flex-col border-b border-border bg-background-secondary" aria-label="Audio Mixing Console" role="region" data-testid="audio-mixer-panel">
      <div className="flex h-8 items-center justify-between border-b border-border px-3 text-xs font-semibold">
        Audio Mixer
        {onClose && (
          <button type="button" onClick={onClose} aria-label="Close mixer" className="text-text-muted hover:text-text-primary">
            ✕
          </button>
        )}
      </div>
      <div className="flex gap-2 p-2">
        <div className="flex min-w-0 flex-1 gap-2 overflow-x-auto">
          {listed.length === 0 ? (
            <p className="self-center text-xs text-text-muted">No audio tracks in timeline. Add audio or video tracks to see channel strips.</p>
          ) : (
            listed.map((track) => {
              const meter = meters.get(track.id);
              return (
                <ChannelStrip
                  key={track.id}
                  channel={{
                    trackId: track.id,
                    trackName: track.name,
                    trackType: track.type as 'audio' | 'video',
                    volume: track.volume ?? 1,
                    pan: track.pan ?? 0,
                    muted: track.muted,
                    solo: track.solo,
                    peakLevel: meter?.peak ?? 0,
                    rmsLevel: meter?.rms ?? 0,
                  }}
                  onVolumeChange={onVolumeChange}
                  onPanChange={onPanChange}
                  onMuteToggle={(id) => void store().muteTrack(id, !track.muted).then((done) => done.success && graph.current?.setTrackMuted(id, !track.muted))}
                  onSoloToggle={(id) => void store().soloTrack(id, !track.solo).then((done) => done.success && graph.current?.setTrackSolo(id, !track.solo))}
                  hasSoloedTracks={soloActive}
                  onGestureStart={onGestureStart}
                />
              );
            })
          )}
        </div>
        <div className="w-px self-stretch bg-border" />
        <MasterStrip volume={masterVolume} peakLevel={master.peak} rmsLevel={master.level} onVolumeChange={onMasterChange} onGestureStart={onGestureStart} />
      </div>
      <div className="flex justify-between border-t border-border px-3 py-1 text-[10px] text-text-muted">
        <span>
          {listed.length} channel{listed.length === 1 ? '' : 's'}
          {soloActive && ' • Solo active'}
        </span>
        <span>
          Sample Rate: {sampleRate}Hz | Channels: {channels}
        </span>
      </div>
    </div>
  );
}
