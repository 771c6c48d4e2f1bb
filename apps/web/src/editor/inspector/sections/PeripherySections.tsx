/**
 * The Effects tab's periphery sections: motion tracking (a region, a job, and what it found), the
 * compound-clip library (placed on the timeline at the playhead), and adjustment layers on the clip's
 * track. The library and the layers are the document's: they are saved and reloaded with the project.
 */
import { useEffect, useState } from 'react';
import { Check, ChevronRight, Copy, Eye, EyeOff, Layers, Pencil, SquarePlus, Trash2, X } from 'lucide-react';
import { Button, LabeledSlider, mergeClassNames } from '@/ui';
import { getMotionTrackingBridge, type MotionTrackingState } from '@/bridges/motion-tracking-bridge';
import { TRACKER_READS_PICTURE } from '@/engines/motion-tracking/motion-tracking-engine';
import { BLEND_MODES, type BlendModeId } from '@/engines/blend/blend-modes';
import type { AdjustmentLayer, AdjustmentLayerEngine } from '@/engines/effects/adjustment-layer-engine';
import type { NestedSequenceEngine } from '@/project/compound-clips';
import { useEngineStore } from '@/state/engine-store';
import { useProjectStore } from '@/state/project-store';
import { useUIStore } from '@/state/ui-store';
import { useTimelineViewStore } from '@/state/timeline-view-store';
import { publishAdjustmentLayers, publishCompoundLibrary, syncAdjustmentEngine, syncCompoundEngine } from '@/state/slices/compounds';
import { EffectSliders } from './VideoEffectsSection';
import { animatedClipOf, writeAnimatedKeyframes } from './animated-clip';
import { isTrackedKeyframe, trackedKeyframes, withoutTracking, withTracking, type TrackingApplication } from './motion-tracking-model';

const input = 'h-7 w-full rounded border border-border bg-background px-1 text-xs';


function useEngine<T>(get: () => Promise<T>): T | null {
  const [engine, setEngine] = useState<T | null>(null);
  useEffect(() => {
    let live = true;
    void get().then((e) => live && setEngine(e));
    return () => {
      live = false;
    };
  }, [get]);
  return engine;
}

export const TRACKING_ALGORITHMS = [
  { id: 'correlation', name: 'Correlation', description: 'Best for high-contrast objects' },
  { id: 'optical-flow', name: 'Optical Flow', description: 'Good for smooth motion' },
  { id: 'feature', name: 'Feature Match', description: 'Works with complex textures' },
] as const;

export function MotionTrackingSection({ clipId }: { clipId: string }) {
  const bridge = getMotionTrackingBridge();
  const [state, setState] = useState<MotionTrackingState>(bridge.getState());
  const [region, setRegion] = useState({ x: 100, y: 100, width: 200, height: 200 });
  const [algorithm, setAlgorithm] = useState('correlation');
  const [threshold, setThreshold] = useState(70);
  const [advanced, setAdvanced] = useState(false);
  const [smoothing, setSmoothing] = useState(0);
  const [offset, setOffset] = useState({ x: 0, y: 0 });
  const [applyScale, setApplyScaleOption] = useState(true);
  const [applyRotation, setApplyRotationOption] = useState(true);
  useEffect(() => bridge.subscribe(setState), [bridge]);
  // Applied: the clip carries the track's keyframes (kept with the project, undone as any edit).
  const applied = useProjectStore((s) => (s.getClip(clipId)?.keyframes ?? []).some(isTrackedKeyframe));
  // The bridge's state is one for the whole editor: show only what belongs to this clip.
  const own = state.currentJob?.clipId === clipId || state.trackingData?.clipId === clipId;
  const data = state.trackingData?.clipId === clipId ? state.trackingData : (bridge.getTrackingDataForClip(clipId).at(-1) ?? null);
  const tracking = own && state.isTracking;
  const start = () =>
    bridge
      .startTracking(clipId, region, { frameRate: 30, startFrame: 0, endFrame: 150, algorithm, confidenceThreshold: threshold / 100 })
      .catch((error: unknown) => console.error('Failed to start tracking:', error));
  /** Writes the track onto the clip as its keyframes, with these options; one undo step. */
  const bake = (options: TrackingApplication) => {
    const store = useProjectStore.getState();
    const clip = animatedClipOf(store, clipId);
    if (!clip || !data) return;
    writeAnimatedKeyframes(store, clipId, withTracking(clip.keyframes, trackedKeyframes(data, clip, options)));
  };
  const options = (): TrackingApplication => ({ offset, applyScale, applyRotation, smoothing });
  const apply = () => {
    if (!bridge.applyTrackingToClip(clipId, offset)) return;
    bridge.setApplyScale(clipId, applyScale);
    bridge.setApplyRotation(clipId, applyRotation);
    bake(options());
  };
  const remove = () => {
    bridge.removeAttachment(clipId);
    const store = useProjectStore.getState();
    const clip = animatedClipOf(store, clipId);
    if (clip) writeAnimatedKeyframes(store, clipId, withoutTracking(clip.keyframes));
  };
  const changeOffset = (next: { x: number; y: number }) => {
    setOffset(next);
    if (!applied) return;
    bridge.setTrackingOffset(clipId, next);
    bake({ ...options(), offset: next });
  };
  const changeScale = (on: boolean) => {
    setApplyScaleOption(on);
    if (!applied) return;
    bridge.setApplyScale(clipId, on);
    bake({ ...options(), applyScale: on });
  };
  const changeRotation = (on: boolean) => {
    setApplyRotationOption(on);
    if (!applied) return;
    bridge.setApplyRotation(clipId, on);
    bake({ ...options(), applyRotation: on });
  };
  const field = (key: keyof typeof region, label: string) => (
    <label className="block">
      {label}
      <input type="number" className={input} value={region[key]} onChange={(e) => setRegion({ ...region, [key]: Number(e.target.value) || 0 })} />
    </label>
  );
  return (
    <div className="space-y-2 text-xs" data-testid="motion-tracking">
      <div>
        <div className="font-semibold">Motion Tracking</div>
        <div className="text-text-muted">Track objects to attach elements</div>
      </div>
      {!TRACKER_READS_PICTURE && (
        <p className="rounded border border-yellow-500/40 bg-yellow-500/10 p-2 text-yellow-200" data-testid="tracking-simulated">
          Simulated tracking: the path is computed from the region alone, not from the clip&apos;s picture. Applying it moves the clip along that path.
        </p>
      )}
      {own && state.error && (
        <div className="rounded border border-red-500/40 bg-red-500/10 p-2 text-red-300">
          <div className="font-semibold">Tracking Failed</div>
          <div>{state.error}</div>
        </div>
      )}
      {tracking ? (
        <div className="space-y-1">
          <div className="flex items-center justify-between">
            <span className="font-semibold">Tracking in Progress</span>
            <button type="button" title="Cancel Tracking" aria-label="Cancel Tracking" onClick={() => state.currentJob && bridge.cancelTracking(state.currentJob.id)}>
              <X size={14} />
            </button>
          </div>
          <div>{`Analyzing frames... ${Math.round(state.progress)}%`}</div>
          <div className="h-1 rounded bg-white/10" role="progressbar" aria-label="Tracking progress" aria-valuemin={0} aria-valuemax={100} aria-valuenow={Math.round(state.progress)}>
            <div className="h-1 rounded bg-primary" style={{ width: `${state.progress}%` }} />
          </div>
          {state.lostFrames.length > 0 && <div className="text-yellow-300">{`Lost tracking on ${state.lostFrames.length} frame(s)`}</div>}
        </div>
      ) : data ? (
        <div className="space-y-1" data-testid="tracking-result">
          <div className="font-semibold">Tracking Complete</div>
          <div>{`${data.keyframes.length} keyframes captured${data.lostFrames.length > 0 ? ` • ${data.lostFrames.length} frames lost` : ''}`}</div>
          <div className="font-semibold">Position Offset</div>
          <div className="grid grid-cols-2 gap-1">
            <label className="block">
              X Offset
              <input type="number" className={input} value={offset.x} onChange={(e) => changeOffset({ ...offset, x: Number(e.target.value) || 0 })} />
            </label>
            <label className="block">
              Y Offset
              <input type="number" className={input} value={offset.y} onChange={(e) => changeOffset({ ...offset, y: Number(e.target.value) || 0 })} />
            </label>
          </div>
          <div className="font-semibold">Transform Options</div>
          <div className="flex gap-3">
            <label className="flex items-center gap-1">
              <input type="checkbox" checked={applyScale} onChange={(e) => changeScale(e.target.checked)} />
              Scale
            </label>
            <label className="flex items-center gap-1">
              <input type="checkbox" checked={applyRotation} onChange={(e) => changeRotation(e.target.checked)} />
              Rotation
            </label>
          </div>
          {applied ? (
            <div className="flex items-center justify-between gap-2">
              <span className="flex items-center gap-1 text-green-400" data-testid="tracking-applied">
                <Check size={12} aria-hidden /> Tracking Applied
              </span>
              <Button size="sm" variant="outline" onClick={remove}>
                Remove Tracking
              </Button>
            </div>
          ) : (
            <Button size="sm" className="w-full" onClick={apply}>
              Apply Tracking to Clip
            </Button>
          )}
          <Button size="sm" variant="outline" className="w-full" onClick={() => void start()}>
            Re-track with Different Settings
          </Button>
        </div>
      ) : (
        <div className="space-y-2">
          <div className="font-semibold">Tracking Region</div>
          <div className="grid grid-cols-2 gap-1">
            {field('x', 'X Position')}
            {field('y', 'Y Position')}
            {field('width', 'Width')}
            {field('height', 'Height')}
          </div>
          <p className="text-text-muted">Enter the region&apos;s coordinates in pixels</p>
          <button type="button" aria-expanded={advanced} onClick={() => setAdvanced(!advanced)} className="font-semibold">
            Advanced Options
          </button>
          {advanced && (
            <div className="space-y-2">
              {/* The simulated tracker makes the same path whatever the method, so there is no choice to offer. */}
              {TRACKER_READS_PICTURE && (
                <div className="space-y-2" data-testid="tracking-algorithms">
                  <div>Algorithm</div>
                  {TRACKING_ALGORITHMS.map((a) => (
                    <label key={a.id} className="flex items-start gap-1.5">
                      <input type="radio" name={`tracking-algorithm-${clipId}`} checked={algorithm === a.id} onChange={() => setAlgorithm(a.id)} />
                      <span>
                        {a.name}
                        <span className="block text-text-muted">{a.description}</span>
                      </span>
                    </label>
                  ))}
                </div>
              )}
              <LabeledSlider label="Confidence Threshold" value={threshold} min={30} max={95} step={5} unit="%" onChange={setThreshold} />
              <p className="text-text-muted">Higher = more accurate but may lose track easier</p>
              <LabeledSlider label="Path Smoothing" value={smoothing} min={0} max={10} step={1} onChange={setSmoothing} />
              <p className="text-text-muted">Reduces jitter in tracking path</p>
            </div>
          )}
          <Button size="sm" className="w-full" onClick={() => void start()}>
            Start Tracking
          </Button>
        </div>
      )}
      <p className="border-t border-border pt-2 text-center text-text-muted">Track objects to pin graphics, text, or effects</p>
    </div>
  );
}

const duration = (seconds: number) => `${Math.floor(seconds / 60)}:${String(Math.floor(seconds % 60)).padStart(2, '0')}`;

export function NestedSequencesSection() {
  const engine = useEngine<NestedSequenceEngine>(useEngineStore.getState().getNestedSequenceEngine);
  const project = useProjectStore((s) => s.project);
  const selectedItems = useUIStore((s) => s.selectedItems);
  const [expanded, setExpanded] = useState<string | null>(null);
  const [editing, setEditing] = useState<{ id: string; text: string } | null>(null);
  const ids = new Set(useUIStore.getState().getSelectedClipIds());
  const tracks = project.timeline.tracks;
  const selected = tracks.flatMap((t) => t.clips).filter((c) => ids.has(c.id));
  // The engine works on the document's library and placements (a reload or an undo changes them).
  if (engine) syncCompoundEngine(engine, project);
  const library = engine?.getAllCompoundClips() ?? [];
  void selectedItems;
  const changed = () => engine && publishCompoundLibrary(useProjectStore.setState, useProjectStore.getState, engine);

  const create = () => {
    if (!engine || selected.length < 2) return;
    const compound = engine.createCompoundClip(selected, tracks);
    setExpanded(compound.id);
    changed();
  };
  const rename = (id: string, text: string) => {
    engine?.renameCompoundClip(id, text.trim());
    setEditing(null);
    changed();
  };
  const place = (id: string) => void useProjectStore.getState().placeCompoundClip(id, useTimelineViewStore.getState().playheadPosition);
  return (
    <div className="space-y-2 text-xs" data-testid="nested-sequences">
      <div>
        <div className="font-semibold">Nested Sequences</div>
        <div className="text-text-muted">Create compound clips from selections</div>
      </div>
      <div className="rounded border border-border p-2">
        <div className="font-semibold">Create Compound Clip</div>
        <div className="text-text-muted">{`${selected.length} clips selected`}</div>
        <Button size="sm" className="mt-1 w-full" disabled={!engine || selected.length < 2} onClick={create}>
          Create Compound Clip
        </Button>
        {selected.length < 2 && <p className="text-text-muted">Select 2+ clips to create a compound clip</p>}
      </div>
      {library.length > 0 && (
        <div>
          <div className="mb-1 font-semibold">Compound Clips Library</div>
          {library.map((compound) => {
            const count = engine!.getInstanceCount(compound.id);
            const open = expanded === compound.id;
            return (
              <div key={compound.id} className="rounded border border-border" data-testid="compound-row">
                <div role="button" tabIndex={0} className="flex items-center gap-1.5 p-1.5" onClick={() => setExpanded(open ? null : compound.id)} onKeyDown={(e) => e.key === 'Enter' && setExpanded(open ? null : compound.id)}>
                  <ChevronRight size={12} className={mergeClassNames(open && 'rotate-90')} aria-hidden />
                  <span className="h-2.5 w-2.5 rounded-sm" style={{ background: compound.color }} />
                  {editing?.id === compound.id ? (
                    <input
                      autoFocus
                      className={input}
                      value={editing.text}
                      onClick={(e) => e.stopPropagation()}
                      onChange={(e) => setEditing({ id: compound.id, text: e.target.value })}
                      onKeyDown={(e) => {
                        e.stopPropagation();
                        if (e.key === 'Enter') rename(compound.id, editing.text);
                        if (e.key === 'Escape') setEditing(null);
                      }}
                    />
                  ) : (
                    <span className="flex-1 truncate">{compound.name}</span>
                  )}
                  <span className="text-text-muted">{`${count} ${count === 1 ? 'instance' : 'instances'}`}</span>
                </div>
                {open && (
                  <div className="flex items-center gap-1 border-t border-border p-1.5">
                    <span className="flex-1 text-text-muted">{`${compound.content.clips.length} clips • ${duration(compound.content.duration)} • ${compound.content.tracks.length} tracks`}</span>
                    {editing?.id === compound.id ? (
                      <>
                        <button type="button" title="Save name" onClick={() => rename(compound.id, editing.text)}>
                          <Check size={12} />
                        </button>
                        <button type="button" title="Cancel" onClick={() => setEditing(null)}>
                          <X size={12} />
                        </button>
                      </>
                    ) : (
                      <button type="button" title="Rename" onClick={() => setEditing({ id: compound.id, text: compound.name })}>
                        <Pencil size={12} />
                      </button>
                    )}
                    <button type="button" title="Place at Playhead" onClick={() => place(compound.id)}>
                      <SquarePlus size={12} />
                    </button>
                    <button
                      type="button"
                      title="Duplicate"
                      onClick={() => {
                        engine!.duplicateCompoundClip(compound.id);
                        changed();
                      }}
                    >
                      <Copy size={12} />
                    </button>
                    <button
                      type="button"
                      title={count > 0 ? 'Cannot delete - has instances' : 'Delete'}
                      disabled={count > 0}
                      onClick={() => {
                        if (engine!.deleteCompoundClip(compound.id) && expanded === compound.id) setExpanded(null);
                        changed();
                      }}
                    >
                      <Trash2 size={12} />
                    </button>
                  </div>
                )}
              </div>
            );
          })}
        </div>
      )}
      <p className="text-text-muted">Group clips into reusable compound clips</p>
    </div>
  );
}

export const ADJUSTMENT_EFFECT_PRESETS = [
  { id: 'brightness', name: 'Brightness', type: 'brightness', params: { value: 0 } },
  { id: 'contrast', name: 'Contrast', type: 'contrast', params: { value: 1 } },
  { id: 'saturation', name: 'Saturation', type: 'saturation', params: { value: 1 } },
  { id: 'exposure', name: 'Exposure', type: 'exposure', params: { value: 0 } },
] as const;

function LayerRow({ layer, engine, open, onToggle, onChanged, onExpand }: { layer: AdjustmentLayer; engine: AdjustmentLayerEngine; open: boolean; onToggle(): void; onChanged(): void; onExpand(id: string | null): void }) {
  const [menu, setMenu] = useState(false);
  const change = (fn: () => unknown) => {
    fn();
    onChanged();
  };
  return (
    <div className="rounded border border-border" data-testid="adjustment-layer-row">
      <div role="button" tabIndex={0} className="flex items-center gap-1.5 p-1.5" onClick={onToggle} onKeyDown={(e) => e.key === 'Enter' && onToggle()}>
        <ChevronRight size={12} className={mergeClassNames(open && 'rotate-90')} aria-hidden />
        <Layers size={12} aria-hidden />
        <span className="flex-1 truncate">{layer.name}</span>
        <button
          type="button"
          aria-label={layer.enabled ? 'Disable layer' : 'Enable layer'}
          onClick={(e) => {
            e.stopPropagation();
            change(() => engine.setEnabled(layer.id, !layer.enabled));
          }}
        >
          {layer.enabled ? <Eye size={12} /> : <EyeOff size={12} />}
        </button>
      </div>
      {open && (
        <div className="space-y-2 border-t border-border p-1.5">
          <LabeledSlider label="Opacity" value={Math.round(layer.opacity * 100)} min={0} max={100} step={1} unit="%" onChange={(v) => change(() => engine.setOpacity(layer.id, v / 100))} />
          <div className="relative">
            <div>Blend Mode</div>
            <button type="button" className={input} onClick={() => setMenu(!menu)}>
              {BLEND_MODES.find((m) => m.id === layer.blendMode)?.name ?? 'Normal'}
            </button>
            {menu && (
              <div role="menu" className="absolute z-10 max-h-48 w-full overflow-y-auto rounded border border-border bg-background-secondary">
                {BLEND_MODES.map((m) => (
                  <button
                    key={m.id}
                    type="button"
                    role="menuitem"
                    className="block w-full px-2 py-1 text-left hover:bg-white/5"
                    onClick={() => {
                      setMenu(false);
                      change(() => engine.setBlendMode(layer.id, m.id as BlendModeId));
                    }}
                  >
                    {m.name}
                  </button>
                ))}
              </div>
            )}
          </div>
          <div>
            <div>{`Effects (${layer.effects.length})`}</div>
            {layer.effects.map((effect) => (
              <div key={effect.id} data-testid={`adjustment-effect-${effect.type}`}>
                <div className="flex items-center justify-between">
                  <span>{effect.type}</span>
                  <button type="button" aria-label={`Remove ${effect.type}`} onClick={() => change(() => engine.removeEffect(layer.id, effect.id))}>
                    <X size={12} />
                  </button>
                </div>
                <EffectSliders effect={effect} onUpdate={(id, params) => change(() => engine.updateEffect(layer.id, id, { params: { ...effect.params, ...params } }))} className="pb-1" />
              </div>
            ))}
            <div className="mt-1 flex flex-wrap gap-1">
              {ADJUSTMENT_EFFECT_PRESETS.map((preset) => (
                <button key={preset.id} type="button" className="rounded border border-border px-1.5 py-0.5" onClick={() => change(() => engine.addEffect(layer.id, { id: '', type: preset.type, params: { ...preset.params }, enabled: true }))}>
                  {`+ ${preset.name}`}
                </button>
              ))}
            </div>
          </div>
          <div className="flex gap-1">
            <Button
              size="sm"
              variant="outline"
              onClick={() => {
                const copy = engine.duplicateLayer(layer.id);
                onChanged();
                if (copy) onExpand(copy.id);
              }}
            >
              Duplicate
            </Button>
            <Button
              size="sm"
              variant="outline"
              onClick={() => {
                engine.deleteLayer(layer.id);
                onExpand(null);
                onChanged();
              }}
            >
              Delete
            </Button>
          </div>
        </div>
      )}
    </div>
  );
}

export function AdjustmentLayersSection({ clipId }: { clipId: string }) {
  const engine = useEngine<AdjustmentLayerEngine>(useEngineStore.getState().getAdjustmentLayerEngine);
  const project = useProjectStore((s) => s.project);
  const [expanded, setExpanded] = useState<string | null>(null);
  const tracks = project.timeline.tracks;
  const track = tracks.find((t) => t.clips.some((c) => c.id === clipId));
  const clip = track?.clips.find((c) => c.id === clipId);
  // The engine works on the document's layers (a reload changes them).
  if (engine) syncAdjustmentEngine(engine, project);
  const own = engine && track ? engine.getLayersForTrack(track.id) : [];
  const others = engine ? engine.getAllLayers().filter((l) => l.trackId !== track?.id) : [];
  const changed = () => engine && publishAdjustmentLayers(useProjectStore.setState, useProjectStore.getState, engine);
  const add = () => {
    if (!engine || !track) return;
    const layer = engine.createAdjustmentLayer(track.id, clip?.startTime ?? 0, { duration: clip?.duration ?? 5, name: `Adjustment ${engine.getAllLayers().length + 1}` });
    setExpanded(layer.id);
    changed();
  };
  const row = (layer: AdjustmentLayer) => (
    <LayerRow key={layer.id} layer={layer} engine={engine!} open={expanded === layer.id} onToggle={() => setExpanded(expanded === layer.id ? null : layer.id)} onChanged={changed} onExpand={setExpanded} />
  );
  return (
    <div className="space-y-2 text-xs" data-testid="adjustment-layers">
      <div>
        <div className="font-semibold">Adjustment Layers</div>
        <div className="text-text-muted">Non-destructive effects on clips below</div>
      </div>
      <Button size="sm" className="w-full" disabled={!engine || !track} onClick={add}>
        Add Adjustment Layer
      </Button>
      <div>
        <div className="mb-1 font-semibold">{`Track Layers (${own.length})`}</div>
        <div className="space-y-1">{own.map(row)}</div>
      </div>
      {others.length > 0 && (
        <div>
          <div className="mb-1 font-semibold">Other Layers</div>
          <div className="space-y-1">{others.map(row)}</div>
        </div>
      )}
      <p className="text-text-muted">Apply color, effects to all clips below</p>
    </div>
  );
}
