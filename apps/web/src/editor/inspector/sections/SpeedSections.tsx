/**
 * The inspector's Speed tab: "Speed & Direction" (constant speed, reverse, smooth slow motion, with
 * the linked audio following) and "Speed Curves" (base speed, speed ramps, freeze frames). Both
 * write the clip's own speed data through the speed model, so the timeline length, the preview and
 * the export follow at once.
 */
import { ChevronRight, FastForward, Play, Rewind, Trash2 } from 'lucide-react';
import { useEffect, useRef, useState, type MouseEvent as ReactMouseEvent } from 'react';
import { mergeClassNames } from '@/ui';
import type { Clip, InterpolationQuality, SpeedKeyframe } from '@/project/types';
import { SPEED_MAX, SPEED_MIN, clampSpeed, speedAtSource } from '@/project/speed';
import { SPEED_CURVE_PRESETS } from '@/services/presets/speed-curve-presets';
import { useProjectStore } from '@/state/project-store';
import { useTimelineViewStore } from '@/state/timeline-view-store';
import {
  CUSTOM_SPEED_LIMITS,
  CUSTOM_SPEED_PRESETS,
  SPEED_BUTTON_PRESETS,
  editClipSpeed,
  editClipSpeedCurves,
  formatEffectiveDuration,
  linkedAudioClips,
  loadSpeedRecord,
  parseCustomSpeed,
  setSlowMotion,
} from './speed-model';

const chip = (active: boolean) =>
  mergeClassNames('rounded border px-1.5 py-1 text-[11px]', active ? 'border-primary bg-primary/20 text-primary' : 'border-border hover:bg-white/5');

function useClip(clipId: string): Clip | undefined {
  useProjectStore((state) => state.project.modifiedAt);
  return useProjectStore.getState().getClip(clipId);
}

function Toggle({ id, label, checked, onChange }: { id: string; label: string; checked: boolean; onChange(value: boolean): void }) {
  return (
    <label htmlFor={id} className="flex items-center justify-between gap-2 text-[11px]">
      <span>{label}</span>
      <input id={id} type="checkbox" role="switch" checked={checked} onChange={(e) => onChange(e.target.checked)} />
    </label>
  );
}

export function SpeedDirectionSection({ clipId }: { clipId: string }) {
  const clip = useClip(clipId);
  const speed = clip ? loadSpeedRecord(clip).baseSpeed : 1;
  const reversed = clip?.reversed === true;
  const [text, setText] = useState(String(speed));
  const [affectAudio, setAffectAudio] = useState(true);
  useEffect(() => setText(String(speed)), [speed, clipId]);
  if (!clip) return null;
  const hasLinked = linkedAudioClips(clip).length > 0;
  const withAudio = affectAudio && hasLinked;

  // A constant speed replaces a speed curve (the curve would govern the picture and the length while it is there).
  const applySpeed = (g: number) =>
    editClipSpeed(
      clipId,
      (engine, target) => {
        engine.setClipSpeed(target.id, g, target.outPoint - target.inPoint);
        for (const k of engine.getClipSpeedData(target.id)?.keyframes.slice() ?? []) engine.removeSpeedKeyframe(target.id, k.id);
      },
      withAudio,
    );
  const commitCustom = () => {
    const value = parseCustomSpeed(text);
    if (value !== null) applySpeed(value);
  };
  const toggleReverse = () => editClipSpeed(clipId, (engine, target) => engine.setReverse(target.id, !reversed, target.outPoint - target.inPoint), withAudio);
  const smooth = clip.smoothSlowMo === true;

  return (
    <div className="flex flex-col gap-2">
      <div className="grid grid-cols-3 gap-1">
        {CUSTOM_SPEED_PRESETS.map((p) => (
          <button key={p.label} type="button" aria-pressed={p.value === speed} className={chip(p.value === speed)} onClick={() => applySpeed(p.value)}>
            {p.label}
          </button>
        ))}
      </div>
      <label className="flex flex-col gap-1 text-[11px]">
        <span>Custom Speed</span>
        <span className="flex items-center gap-1">
          <input
            type="number"
            aria-label="Custom Speed"
            min={CUSTOM_SPEED_LIMITS.min}
            max={CUSTOM_SPEED_LIMITS.max}
            step={0.1}
            placeholder="1.0"
            value={text}
            onChange={(e) => setText(e.target.value)}
            onBlur={commitCustom}
            onKeyDown={(e) => e.key === 'Enter' && commitCustom()}
            className="w-20 rounded border border-border bg-background-tertiary px-1 py-0.5"
          />
          ×
        </span>
        <span className="text-[10px] text-text-muted">{`Range: ${SPEED_MIN}× (slowest) to ${SPEED_MAX}× (fastest)`}</span>
      </label>
      {hasLinked && <Toggle id="affect-audio" label="Apply speed to audio" checked={affectAudio} onChange={setAffectAudio} />}
      <button type="button" aria-pressed={reversed} className={mergeClassNames(chip(reversed), 'w-full')} onClick={toggleReverse}>
        {reversed ? 'Reversed' : 'Reverse Clip'}
      </button>
      {speed < 1 && (
        <div className="flex flex-col gap-1 rounded border border-border p-2">
          <Toggle id="smooth-slowmo" label="Smooth Slow Motion" checked={smooth} onChange={(v) => setSlowMotion(clipId, { smoothSlowMo: v })} />
          {smooth && (
            <>
              <label className="flex items-center justify-between text-[11px]">
                <span>Quality</span>
                <select
                  aria-label="Quality"
                  value={clip.interpolationQuality ?? 'medium'}
                  onChange={(e) => setSlowMotion(clipId, { interpolationQuality: e.target.value as InterpolationQuality })}
                  className="rounded border border-border bg-background-tertiary px-1 py-0.5"
                >
                  <option value="low">Low (faster)</option>
                  <option value="medium">Medium</option>
                  <option value="high">High (slower)</option>
                </select>
              </label>
              <span className="text-[10px] text-text-muted">Uses optical flow to generate smooth in-between frames</span>
            </>
          )}
        </div>
      )}
      {(speed !== 1 || reversed) && (
        <div className="rounded bg-white/5 p-2 text-[11px]" data-testid="speed-current-settings">
          <div className="font-semibold">Current Settings</div>
          {`Speed: ${speed}× `}
          {reversed && '• Reversed'}
          {smooth && ' • Smooth'}
        </div>
      )}
    </div>
  );
}

// ---- speed curves -------------------------------------------------------------------------------

const BUFFER_W = 280;
const BUFFER_H = 120;
const P = 20;
const W = BUFFER_W - 2 * P;
const H = BUFFER_H - 2 * P;
const LOG_MIN = Math.log(SPEED_MIN);
const LOG_MAX = Math.log(SPEED_MAX);

export const curveGeometry = {
  x: (t: number, duration: number) => P + (t / duration) * W,
  y: (s: number) => P + H * (1 - (Math.log(s) - LOG_MIN) / (LOG_MAX - LOG_MIN)),
  time: (x: number, duration: number) => ((x - P) / W) * duration,
  speed: (y: number) => clampSpeed(Math.exp(LOG_MAX - ((y - P) / H) * (LOG_MAX - LOG_MIN))),
  hit: (keys: readonly SpeedKeyframe[], duration: number, x: number, y: number) =>
    keys.find((k) => Math.abs(curveGeometry.x(k.time, duration) - x) <= 10 && Math.abs(curveGeometry.y(k.speed) - y) <= 10),
  inPlot: (x: number, y: number) => x >= P && x <= BUFFER_W - P && y >= P && y <= BUFFER_H - P,
};

interface CurveEditorProps {
  keyframes: readonly SpeedKeyframe[];
  duration: number;
  baseSpeed: number;
  onAddKeyframe(time: number, speed: number): void;
  onRemoveKeyframe(id: string): void;
  onMoveKeyframe(id: string, time: number, speed: number): void;
}

export function SpeedCurveEditor({ keyframes, duration, baseSpeed, onAddKeyframe, onRemoveKeyframe, onMoveKeyframe }: CurveEditorProps) {
  const canvas = useRef<HTMLCanvasElement>(null);
  const [hovered, setHovered] = useState<string | null>(null);
  const [dragged, setDragged] = useState<string | null>(null);
  const gesture = useRef<{ id: string | null; moved: boolean; x: number; y: number } | null>(null);

  useEffect(() => {
    const ctx = canvas.current?.getContext('2d');
    if (!ctx) return;
    ctx.fillStyle = '#1a1a1a';
    ctx.fillRect(0, 0, BUFFER_W, BUFFER_H);
    ctx.strokeStyle = '#333';
    ctx.lineWidth = 1;
    for (let i = 0; i <= 4; i++) {
      ctx.beginPath();
      ctx.moveTo(P, P + (H * i) / 4);
      ctx.lineTo(BUFFER_W - P, P + (H * i) / 4);
      ctx.stroke();
    }
    const one = curveGeometry.y(1);
    ctx.strokeStyle = '#444';
    ctx.setLineDash([5, 5]);
    ctx.beginPath();
    ctx.moveTo(P, one);
    ctx.lineTo(BUFFER_W - P, one);
    ctx.stroke();
    ctx.setLineDash([]);
    const record = { baseSpeed, reverse: false, keyframes, freezeFrames: [], originalDuration: duration };
    ctx.strokeStyle = '#22c55e';
    ctx.lineWidth = 2;
    ctx.beginPath();
    for (let i = 0; i <= 100; i++) {
      const t = (i / 100) * duration;
      const x = curveGeometry.x(t, duration);
      const y = curveGeometry.y(speedAtSource(record, t));
      if (i === 0) ctx.moveTo(x, y);
      else ctx.lineTo(x, y);
    }
    ctx.stroke();
    for (const k of keyframes) {
      const state = k.id === dragged ? 2 : k.id === hovered ? 1 : 0;
      ctx.beginPath();
      ctx.arc(curveGeometry.x(k.time, duration), curveGeometry.y(k.speed), [6, 7, 8][state]!, 0, Math.PI * 2);
      ctx.fillStyle = ['#22c55e', '#4ade80', '#16a34a'][state]!;
      ctx.fill();
      ctx.strokeStyle = '#ffffff';
      ctx.lineWidth = 2;
      ctx.stroke();
    }
    ctx.fillStyle = '#666';
    ctx.font = '10px sans-serif';
    ctx.textAlign = 'left';
    ctx.fillText('20x', 2, P + 4);
    ctx.fillText('1x', 2, one + 4);
    ctx.fillText('0.1x', 2, BUFFER_H - P + 4);
  }, [keyframes, duration, baseSpeed, hovered, dragged]);

  const point = (e: ReactMouseEvent<HTMLCanvasElement>) => {
    const rect = e.currentTarget.getBoundingClientRect();
    return { x: ((e.clientX - rect.left) / (rect.width || 1)) * BUFFER_W, y: ((e.clientY - rect.top) / (rect.height || 1)) * BUFFER_H };
  };
  const onDown = (e: ReactMouseEvent<HTMLCanvasElement>) => {
    const { x, y } = point(e);
    const hit = curveGeometry.hit(keyframes, duration, x, y);
    gesture.current = { id: hit?.id ?? null, moved: false, x: e.clientX, y: e.clientY };
    setDragged(hit?.id ?? null);
  };
  const onMove = (e: ReactMouseEvent<HTMLCanvasElement>) => {
    const { x, y } = point(e);
    const g = gesture.current;
    if (!g?.id) {
      setHovered(curveGeometry.hit(keyframes, duration, x, y)?.id ?? null);
      return;
    }
    if (Math.abs(e.clientX - g.x) > 3 || Math.abs(e.clientY - g.y) > 3) g.moved = true;
    onMoveKeyframe(g.id, Math.min(duration, Math.max(0, curveGeometry.time(x, duration))), curveGeometry.speed(y));
  };
  const onUp = (e: ReactMouseEvent<HTMLCanvasElement>) => {
    const g = gesture.current;
    gesture.current = null;
    setDragged(null);
    if (!g) return;
    if (g.id) {
      if (!g.moved) onRemoveKeyframe(g.id);
      return;
    }
    const { x, y } = point(e);
    const time = curveGeometry.time(x, duration);
    if (Math.abs(e.clientX - g.x) < 4 && Math.abs(e.clientY - g.y) < 4 && time >= 0 && time <= duration && curveGeometry.inPlot(x, y)) onAddKeyframe(time, curveGeometry.speed(y));
  };
  const onLeave = () => {
    gesture.current = null;
    setDragged(null);
    setHovered(null);
  };
  return (
    <div className="relative">
      <canvas
        ref={canvas}
        width={BUFFER_W}
        height={BUFFER_H}
        aria-label="Speed curve"
        className="w-full rounded"
        style={{ cursor: dragged ? 'grabbing' : hovered ? 'grab' : 'crosshair' }}
        onMouseDown={onDown}
        onMouseMove={onMove}
        onMouseUp={onUp}
        onMouseLeave={onLeave}
      />
      <span className="pointer-events-none absolute bottom-1 right-1 text-[9px] text-text-muted">Click to add • Drag to move • Click a point to remove</span>
    </div>
  );
}

function Disclosure({ label, count, open, onToggle }: { label: string; count: string | null; open: boolean; onToggle(): void }) {
  return (
    <button type="button" aria-expanded={open} onClick={onToggle} className="flex w-full items-center gap-1 text-[11px] font-semibold">
      <ChevronRight size={12} aria-hidden className={mergeClassNames('transition-transform', open && 'rotate-90')} />
      <span className="flex-1 text-left">{label}</span>
      {count && <span className="font-normal text-text-muted">{count}</span>}
    </button>
  );
}

export function SpeedCurvesSection({ clipId }: { clipId: string }) {
  const clip = useClip(clipId);
  const [rampOpen, setRampOpen] = useState(false);
  const [freezeOpen, setFreezeOpen] = useState(false);
  if (!clip) return null;
  const data = loadSpeedRecord(clip);
  const span = data.originalDuration;
  const edit = (change: Parameters<typeof editClipSpeed>[1]) => editClipSpeedCurves(clipId, change);
  const setSpeed = (s: number) => edit((e) => e.setClipSpeed(clipId, s, span));
  const applyPreset = (presetId: string) => {
    const preset = SPEED_CURVE_PRESETS.find((p) => p.id === presetId)!;
    edit((e) => {
      for (const k of e.getClipSpeedData(clipId)!.keyframes.slice()) e.removeSpeedKeyframe(clipId, k.id);
      for (const k of preset.keyframes) e.addSpeedKeyframe(clipId, k.time * span, k.speed, k.easing);
    });
    setRampOpen(true);
  };
  const addFreeze = () => {
    const t = useTimelineViewStore.getState().playheadPosition - clip.startTime;
    if (t < 0 || t > clip.duration) return;
    // The frame held is the one the playhead shows.
    edit((e) => e.createFreezeFrame(clipId, e.getSourceTimeAtPlaybackTime(clipId, t), t, 2));
  };
  const reset = () =>
    edit((e) => {
      e.setClipSpeed(clipId, 1, span);
      e.setReverse(clipId, false, span);
      for (const k of data.keyframes) e.removeSpeedKeyframe(clipId, k.id);
      for (const f of data.freezeFrames) e.removeFreezeFrame(clipId, f.id);
    });

  return (
    <div className="flex flex-col gap-2">
      <div className="rounded bg-white/5 p-2 text-[11px]" data-testid="speed-effective-duration">
        {/* What the clip plays for on the timeline, its freezes included. */}
        {`Effective duration: ${formatEffectiveDuration(clip.duration)}`}
      </div>
      <label className="flex flex-col gap-1 text-[11px]">
        <span className="flex justify-between">
          <span>Playback Speed</span>
          <span className="font-mono">{`${data.baseSpeed.toFixed(2)}x`}</span>
        </span>
        <input type="range" aria-label="Playback Speed" min={LOG_MIN} max={LOG_MAX} step={0.01} value={Math.log(data.baseSpeed)} onChange={(e) => setSpeed(Math.exp(Number(e.target.value)))} />
        <span className="flex justify-between text-[10px] text-text-muted">
          <span>0.1x</span>
          <span>1x</span>
          <span>20x</span>
        </span>
      </label>
      <div className="grid grid-cols-4 gap-1">
        {SPEED_BUTTON_PRESETS.map((p) => {
          const Icon = p.value < 1 ? Rewind : p.value === 1 ? Play : FastForward;
          const active = Math.abs(p.value - data.baseSpeed) <= 0.01;
          return (
            <button key={p.label} type="button" aria-pressed={active} className={mergeClassNames(chip(active), 'flex items-center justify-center gap-0.5')} onClick={() => setSpeed(p.value)}>
              <Icon size={10} aria-hidden />
              {p.label}
            </button>
          );
        })}
      </div>
      <div className="grid grid-cols-2 gap-1">
        <button type="button" aria-pressed={data.reverse} className={chip(data.reverse)} onClick={() => edit((e) => e.setReverse(clipId, !data.reverse, span))}>
          Reverse
        </button>
        <button type="button" aria-pressed={data.pitchCorrection} className={chip(data.pitchCorrection)} onClick={() => edit((e) => e.setPitchCorrection(clipId, !data.pitchCorrection))}>
          Pitch Correct
        </button>
      </div>
      <div className="text-[11px] font-semibold">Speed Curve Presets</div>
      <div className="grid grid-cols-2 gap-1">
        {SPEED_CURVE_PRESETS.map((p) => (
          <button key={p.id} type="button" title={p.description} className={chip(false)} onClick={() => applyPreset(p.id)}>
            {p.name}
          </button>
        ))}
      </div>
      <Disclosure label="Speed Ramping" count={data.keyframes.length > 0 ? `${data.keyframes.length} keyframes` : null} open={rampOpen} onToggle={() => setRampOpen(!rampOpen)} />
      {rampOpen && (
        <>
          <SpeedCurveEditor
            keyframes={data.keyframes}
            duration={span}
            baseSpeed={data.baseSpeed}
            onAddKeyframe={(time, speed) => edit((e) => e.addSpeedKeyframe(clipId, time, speed, 'ease-in-out'))}
            onRemoveKeyframe={(id) => edit((e) => e.removeSpeedKeyframe(clipId, id))}
            onMoveKeyframe={(id, time, speed) => edit((e) => e.updateSpeedKeyframe(clipId, id, { time, speed }))}
          />
          {data.keyframes.length > 0 && (
            <ul className="max-h-24 overflow-y-auto text-[11px]">
              {data.keyframes.map((k, i) => (
                <li key={k.id} className="flex items-center gap-2">
                  <span>{`#${i + 1}`}</span>
                  <span>{`${k.time.toFixed(2)}s`}</span>
                  <span className="flex-1">{`${k.speed.toFixed(2)}x`}</span>
                  <button type="button" aria-label={`Remove keyframe ${i + 1}`} onClick={() => edit((e) => e.removeSpeedKeyframe(clipId, k.id))}>
                    <Trash2 size={11} />
                  </button>
                </li>
              ))}
            </ul>
          )}
        </>
      )}
      <Disclosure label="Freeze Frames" count={data.freezeFrames.length > 0 ? `${data.freezeFrames.length} freeze` : null} open={freezeOpen} onToggle={() => setFreezeOpen(!freezeOpen)} />
      {freezeOpen && (
        <>
          <button type="button" className={chip(false)} onClick={addFreeze}>
            Add Freeze Frame at Playhead
          </button>
          {data.freezeFrames.length > 0 && (
            <ul className="max-h-24 overflow-y-auto text-[11px]">
              {data.freezeFrames.map((f) => (
                <li key={f.id} className="flex items-center gap-2">
                  <span>{`${f.startTime.toFixed(2)}s`}</span>
                  <span>for</span>
                  <span className="flex-1">{`${f.duration.toFixed(1)}s`}</span>
                  <button type="button" aria-label="Remove freeze frame" onClick={() => edit((e) => e.removeFreezeFrame(clipId, f.id))}>
                    <Trash2 size={11} />
                  </button>
                </li>
              ))}
            </ul>
          )}
        </>
      )}
      <button type="button" className={chip(false)} onClick={reset}>
        Reset Speed &amp; Effects
      </button>
    </div>
  );
}
