/** A clip's entry and exit animations and the transitions into it and out of it on its track. */
import { useEffect, useMemo, useState } from 'react';
import { ArrowDown, ArrowLeft, ArrowRight, ArrowUp, Blend, Check, Circle, Diamond, Droplet, RotateCw, Square, Star, ZoomIn, ZoomOut, type LucideIcon } from 'lucide-react';
import { LabeledSlider, mergeClassNames, Switch, toast } from '@/ui';
import { useProjectStore } from '@/state/project-store';
import { getTransitionBridge } from '@/bridges/transition-bridge';
import type { Clip, Project, Transition } from '@/project/types';
import type { TransitionValidation } from '@/engines/transitions/transition-engine';
import { animatedClipOf, writeAnimatedKeyframes } from './animated-clip';
import { TransitionPreview } from './transition-preview';
import {
  animationDuration,
  CLIP_ANIMATION_EASINGS,
  CLIP_ANIMATION_PRESETS,
  detectEntryExitAnimation,
  entryExitToast,
  withEntryExit,
  type EntryExitAnimation,
} from './entry-exit-model';

export interface NeighbourContext {
  current: Clip;
  previous?: Clip;
  next?: Clip;
  incoming?: Transition;
  outgoing?: Transition;
}

/** The clip's neighbours on the first track that holds it, by start time then id. */
export function neighbourContext(project: Project, clipId: string): NeighbourContext | null {
  for (const track of project.timeline.tracks) {
    const ordered = [...track.clips].sort((a, b) => a.startTime - b.startTime || (a.id < b.id ? -1 : a.id > b.id ? 1 : 0));
    const index = ordered.findIndex((c) => c.id === clipId);
    if (index < 0) continue;
    const current = ordered[index]!;
    const previous = ordered[index - 1];
    const next = ordered[index + 1];
    const context: NeighbourContext = { current };
    if (previous) {
      context.previous = previous;
      const incoming = track.transitions.find((t) => t.clipAId === previous.id && t.clipBId === current.id);
      if (incoming) context.incoming = incoming;
    }
    if (next) {
      context.next = next;
      const outgoing = track.transitions.find((t) => t.clipAId === current.id && t.clipBId === next.id);
      if (outgoing) context.outgoing = outgoing;
    }
    return context;
  }
  return null;
}

function bridge() {
  const b = getTransitionBridge();
  if (!b.isInitialized()) b.initialize();
  return b;
}

export function DirectionPicker({ value, onChange, options = ['left', 'right', 'up', 'down'] }: { value: string; onChange(v: string): void; options?: string[] }) {
  const icons: Record<string, typeof ArrowLeft> = { left: ArrowLeft, right: ArrowRight, up: ArrowUp, down: ArrowDown };
  return (
    <div>
      <div className="mb-1 text-[10px] text-text-secondary">Direction</div>
      <div className="grid grid-cols-4 gap-1">
        {options.map((option) => {
          const Icon = icons[option] ?? ArrowLeft;
          const title = option.charAt(0).toUpperCase() + option.slice(1);
          return (
            <button key={option} type="button" title={title} aria-pressed={value === option} onClick={() => onChange(option)} className={mergeClassNames('flex justify-center rounded border p-1', value === option ? 'border-primary bg-primary/10' : 'border-border')}>
              <Icon size={12} aria-hidden />
            </button>
          );
        })}
      </div>
    </div>
  );
}

/** A transition type to choose: its moving preview (playing while hovered or chosen), its name and what it does. */
export function TransitionTypeCard({ type, selected, onSelect }: { type: { type: string; name: string; description: string }; selected: boolean; onSelect(): void }) {
  const [hovered, setHovered] = useState(false);
  return (
    <button
      type="button"
      aria-pressed={selected}
      onClick={onSelect}
      onPointerEnter={() => setHovered(true)}
      onPointerLeave={() => setHovered(false)}
      data-testid={`transition-card-${type.type}`}
      className={mergeClassNames('rounded border p-1 text-left', selected ? 'border-primary bg-primary/10' : 'border-border')}
    >
      <TransitionPreview type={type.type} playing={hovered || selected} />
      <div className={mergeClassNames('flex items-center gap-1 font-medium', selected && 'text-primary')}>
        {type.name}
        {selected && <Check size={10} aria-hidden />}
      </div>
      <div className="text-[9px] text-text-muted">{type.description}</div>
    </button>
  );
}

export interface TransitionEditorProps {
  clipA: Clip;
  clipB: Clip;
  transition?: Transition;
  onCreate(transition: Transition): void;
  onUpdate(id: string, changes: { type?: string; duration?: number; params?: Record<string, unknown> }): void;
  onRemove(id: string): void;
}

export function TransitionEditor({ clipA, clipB, transition, onCreate, onUpdate, onRemove }: TransitionEditorProps) {
  const initial = () => ({ type: transition?.type ?? 'crossfade', duration: transition?.duration ?? 1, params: transition?.params ?? bridge().getDefaultParams('crossfade') });
  const [state, setState] = useState(initial);
  // A placed transition shows what it holds, also after an undo or redo has changed it.
  useEffect(() => setState(initial()), [clipA.id, clipB.id, transition?.id, transition?.type, transition?.duration, transition?.params]); // eslint-disable-line react-hooks/exhaustive-deps
  const validation: TransitionValidation = useMemo(() => bridge().validateTransition(clipA, clipB, state.duration), [clipA, clipB, state.duration]);
  const types = bridge().getAvailableTransitionTypes();
  const chosen = types.find((t) => t.type === state.type);

  const chooseType = (type: string) => {
    const params = bridge().getDefaultParams(type);
    setState({ ...state, type, params });
    if (transition) onUpdate(transition.id, { type, params });
  };
  const setDuration = (value: number) => {
    const duration = validation.maxDuration ? Math.min(value, validation.maxDuration) : value;
    setState({ ...state, duration });
    if (transition) onUpdate(transition.id, { duration });
  };
  const setParam = (key: string, value: unknown) => {
    setState({ ...state, params: { ...state.params, [key]: value } });
    if (transition) onUpdate(transition.id, { params: { [key]: value } });
  };
  const apply = () => {
    const result = bridge().createTransition(clipA, clipB, state.type, state.duration, state.params);
    const created = result.success && result.transitionId ? bridge().getTransition(result.transitionId) : undefined;
    if (created) {
      onCreate(created);
      toast.success('Transition Applied', `${state.type} transition added (${state.duration}s)`);
    } else {
      toast.error('Transition Failed', result.error || 'Could not apply transition');
    }
  };
  const remove = () => {
    if (!transition) return;
    bridge().removeTransition(transition.id);
    onRemove(transition.id);
    toast.success('Transition Removed');
  };

  const p = state.params as Record<string, unknown>;
  return (
    <div className="flex flex-col gap-2">
      <div className="flex items-center justify-between text-[10px]">
        <div>
          <div className="text-text-muted">From</div>
          {clipA.id.slice(0, 12)}...
        </div>
        <ArrowRight size={12} aria-hidden />
        <div>
          <div className="text-text-muted">To</div>
          {clipB.id.slice(0, 12)}...
        </div>
      </div>
      {validation.warning && <div className="rounded border border-yellow-500/40 bg-yellow-500/10 p-1 text-yellow-300">{validation.warning}</div>}
      <div className="text-[10px] text-text-secondary">Transition Type</div>
      <div className="grid grid-cols-2 gap-1">
        {types.map((t) => (
          <TransitionTypeCard key={t.type} type={t} selected={state.type === t.type} onSelect={() => chooseType(t.type)} />
        ))}
      </div>
      <LabeledSlider label="Duration" unit="s" min={0.1} max={validation.maxDuration ?? 5} step={0.1} value={state.duration} onChange={setDuration} />
      {chosen?.hasCustomParams && (
        <div className="flex flex-col gap-2">
          <div className="text-[10px] text-text-secondary">Parameters</div>
          {state.type === 'wipe' && (
            <>
              <DirectionPicker value={String(p.direction ?? 'left')} onChange={(v) => setParam('direction', v)} />
              <LabeledSlider label="Softness" unit="%" min={0} max={100} value={Math.round(Number(p.softness ?? 0) * 100)} onChange={(v) => setParam('softness', v / 100)} />
            </>
          )}
          {state.type === 'slide' && (
            <>
              <DirectionPicker value={String(p.direction ?? 'left')} onChange={(v) => setParam('direction', v)} />
              <label className="flex items-center justify-between">
                Push Out
                <Switch checked={p.pushOut === true} onCheckedChange={(on) => setParam('pushOut', on)} />
              </label>
            </>
          )}
          {state.type === 'zoom' && <LabeledSlider label="Scale" unit="x" min={1.1} max={4} step={0.1} value={Number(p.scale ?? 2)} onChange={(v) => setParam('scale', v)} />}
          {(state.type === 'dipToBlack' || state.type === 'dipToWhite') && (
            <LabeledSlider label="Hold Duration" unit="s" min={0} max={1} step={0.05} value={Number(p.holdDuration ?? 0.1)} onChange={(v) => setParam('holdDuration', v)} />
          )}
        </div>
      )}
      {transition ? (
        <button type="button" onClick={remove} className="rounded border border-border px-2 py-1">
          Remove Transition
        </button>
      ) : (
        <>
          <button type="button" disabled={!validation.valid} onClick={apply} className="rounded bg-primary px-2 py-1 text-white disabled:opacity-50">
            Apply Transition
          </button>
          {!validation.valid && validation.error && <p className="text-red-400">{validation.error}</p>}
        </>
      )}
    </div>
  );
}

/** Each entry and exit preset's icon; "None" has none. */
const PRESET_ICONS: Readonly<Record<Exclude<(typeof CLIP_ANIMATION_PRESETS)[number]['id'], 'none'>, LucideIcon>> = {
  fade: Blend,
  'slide-left': ArrowLeft,
  'slide-right': ArrowRight,
  'slide-up': ArrowUp,
  'slide-down': ArrowDown,
  'zoom-in': ZoomIn,
  'zoom-out': ZoomOut,
  rotate: RotateCw,
  blur: Droplet,
  'iris-circle': Circle,
  'iris-rectangle': Square,
  'iris-diamond': Diamond,
  'iris-star': Star,
};

function AnimationChoice({ title, value, maxDuration, onChange }: { title: string; value: EntryExitAnimation; maxDuration: number; onChange(v: EntryExitAnimation): void }) {
  return (
    <div className="flex flex-col gap-1" data-testid={`${title === 'Entry Animation' ? 'entry' : 'exit'}-animation`}>
      <div className="text-[10px] font-semibold text-text-secondary">{title}</div>
      <div className="grid grid-cols-3 gap-1">
        {CLIP_ANIMATION_PRESETS.map((preset) => {
          const Icon = preset.id === 'none' ? undefined : PRESET_ICONS[preset.id];
          return (
            <button
              key={preset.id}
              type="button"
              aria-pressed={value.preset === preset.id}
              onClick={() => onChange({ ...value, preset: preset.id })}
              className={mergeClassNames('flex items-center justify-center gap-1 rounded border px-1 py-0.5 text-[10px]', value.preset === preset.id ? 'border-primary bg-primary/10' : 'border-border')}
            >
              {Icon && <Icon size={10} aria-hidden data-testid="preset-icon" className="shrink-0" />}
              {preset.label}
            </button>
          );
        })}
      </div>
      {value.preset !== 'none' && (
        <div className="flex items-center gap-2">
          <label className="flex items-center gap-1">
            Duration
            <input
              type="number"
              step={0.1}
              min={0.1}
              max={maxDuration}
              value={value.duration}
              onChange={(e) => onChange({ ...value, duration: animationDuration(e.target.value) })}
              className="w-14 rounded border border-border bg-background-tertiary px-1"
            />
          </label>
          <label className="flex items-center gap-1">
            Easing
            <select value={value.easing} onChange={(e) => onChange({ ...value, easing: e.target.value })} className="rounded border border-border bg-background-tertiary">
              {CLIP_ANIMATION_EASINGS.map((easing) => (
                <option key={easing.id} value={easing.id}>
                  {easing.label}
                </option>
              ))}
            </select>
          </label>
        </div>
      )}
    </div>
  );
}

export function EntryExitControls({ clipId }: { clipId: string }) {
  const modifiedAt = useProjectStore((state) => state.project.modifiedAt);
  const clip = useMemo(() => animatedClipOf(useProjectStore.getState(), clipId), [clipId, modifiedAt]); // eslint-disable-line react-hooks/exhaustive-deps
  const [choice, setChoice] = useState(() => (clip ? detectEntryExitAnimation(clip) : null));
  useEffect(() => setChoice(clip ? detectEntryExitAnimation(clip) : null), [clip]);
  if (!clip || !choice) return null;
  const apply = () => {
    const store = useProjectStore.getState();
    const frame = clip.kind === 'regular' ? { width: store.project.settings.width, height: store.project.settings.height } : undefined;
    writeAnimatedKeyframes(store, clipId, withEntryExit(clip, choice.entry, choice.exit, frame));
    const shown = entryExitToast(choice.entry, choice.exit);
    if (shown.kind === 'success') toast.success(shown.title, shown.message);
    else toast.info(shown.title);
  };
  return (
    <div className="flex flex-col gap-2">
      <AnimationChoice title="Entry Animation" value={choice.entry} maxDuration={clip.duration / 2} onChange={(entry) => setChoice({ ...choice, entry })} />
      <AnimationChoice title="Exit Animation" value={choice.exit} maxDuration={clip.duration / 2} onChange={(exit) => setChoice({ ...choice, exit })} />
      <button type="button" onClick={apply} className="rounded bg-primary px-2 py-1 text-white">
        Apply Entry/Exit Animations
      </button>
    </div>
  );
}

export function TransitionsSection({ clipId }: { clipId: string }) {
  const project = useProjectStore((state) => state.project);
  const known = useMemo(() => animatedClipOf(useProjectStore.getState(), clipId), [clipId, project]); // eslint-disable-line react-hooks/exhaustive-deps
  const context = useMemo(() => neighbourContext(project, clipId), [project, clipId]);
  if (!known) return null;
  const store = useProjectStore.getState;
  const handlers = {
    onCreate: (t: Transition) => store().addClipTransition(t),
    onUpdate: (id: string, changes: { type?: string; duration?: number; params?: Record<string, unknown> }) => store().updateClipTransition(id, changes),
    onRemove: (id: string) => store().removeClipTransition(id),
  };
  return (
    <div className="flex flex-col gap-3 text-[11px]" data-testid="transitions-section">
      <EntryExitControls clipId={clipId} />
      <div className="border-t border-border pt-2">
        <div className="mb-1 font-semibold">Clip-to-Clip Transitions</div>
        {!context ? (
          <p className="text-text-muted">Clip-to-clip transitions are available for timeline media clips.</p>
        ) : !context.previous && !context.next ? (
          <p className="text-text-muted">No adjacent clips are available on this track.</p>
        ) : (
          <div className="flex flex-col gap-2">
            {context.previous && (
              <div className="rounded border border-border p-2" data-testid="incoming-transition">
                <div className="font-medium">Incoming Transition</div>
                <div className="mb-1 text-[10px] text-text-muted">From the previous clip into this clip</div>
                <TransitionEditor clipA={context.previous} clipB={context.current} {...(context.incoming ? { transition: context.incoming } : {})} {...handlers} />
              </div>
            )}
            {context.next && (
              <div className="rounded border border-border p-2" data-testid="outgoing-transition">
                <div className="font-medium">Outgoing Transition</div>
                <div className="mb-1 text-[10px] text-text-muted">From this clip into the next clip</div>
                <TransitionEditor clipA={context.current} clipB={context.next} {...(context.outgoing ? { transition: context.outgoing } : {})} {...handlers} />
              </div>
            )}
          </div>
        )}
      </div>
    </div>
  );
}
