/**
 * The inspector's masks of a clip: shape masks, outlines drawn freehand on the stage and duplicates
 * as drawn masks, and track mattes (whose region the compositor takes from their source clip at each
 * frame; a copy is a track matte of the same source). The clip keeps its masks; the mask engine edits
 * them, loaded from the clip, and each change is written back to the clip as one undo step.
 */
import { useEffect, useRef, useState } from 'react';
import { ChevronDown, ChevronRight, Circle, Copy, FlipHorizontal, Hexagon, Layers, PenTool, Square, Trash2 } from 'lucide-react';
import { mergeClassNames } from '@/ui';
import { useEngineStore } from '@/state/engine-store';
import { useProjectStore } from '@/state/project-store';
import type { Mask, MaskEngine } from '@/engines/effects/mask-engine';
import { findClip } from '@/project/actions/lookups';
import { useStageTool, useStageToolActive, type StageTool } from '@/editor/preview/StageMaskTools';
import { MASK_SHAPE_DEFAULTS, matteSourceOptions, stagePointsToClip, type MatteSourceOption } from './masking-model';
import { SectionHeader, useResolvedEngine } from './section-kit';

const MATTE_CHANNELS = ['bounds', 'alpha', 'luminance'] as const;

function textClipsOf() {
  try {
    return useProjectStore.getState().getAllTextClips();
  } catch {
    return [];
  }
}

function Range({ label, shown, min, max, value, onChange }: { label: string; shown: string; min: number; max: number; value: number; onChange(value: number): void }) {
  return (
    <label className="flex flex-col gap-0.5 text-[10px]">
      <span className="flex justify-between">
        <span className="text-text-secondary">{label}</span>
        <span className="font-mono">{shown}</span>
      </span>
      <input type="range" aria-label={label} min={min} max={max} step={1} value={value} onChange={(event) => onChange(Number(event.target.value))} />
    </label>
  );
}

interface MaskCardProps {
  mask: Mask;
  selected: boolean;
  expanded: boolean;
  options: MatteSourceOption[];
  clipId: string;
  engine: MaskEngine;
  onSelect(): void;
  onToggleExpanded(): void;
  onDuplicate(): void;
  onDelete(): void;
  changed(): void;
}

function MaskCard({ mask, selected, expanded, options, clipId, engine, onSelect, onToggleExpanded, onDuplicate, onDelete, changed }: MaskCardProps) {
  const name = mask.type === 'track-matte' ? 'Track Matte' : mask.type === 'drawn' ? 'Drawn Mask' : 'Shape Mask';
  const Icon = mask.type === 'track-matte' ? Layers : mask.type === 'drawn' ? PenTool : Square;
  const invert = () => {
    engine.setInverted(mask.id, !mask.inverted);
    changed();
  };
  const channel = mask.matteSource ?? 'bounds';
  const sources = options.filter((option) => option.id !== clipId);
  const stop = (run: () => void) => (event: { stopPropagation(): void }) => {
    event.stopPropagation();
    run();
  };
  return (
    <div className={mergeClassNames('rounded border bg-background-tertiary', selected ? 'border-primary' : 'border-border')} data-testid="mask-card">
      <div className="flex cursor-pointer items-center gap-1 px-1.5 py-1 text-[11px]" onClick={onSelect}>
        <button type="button" aria-label={expanded ? 'Collapse' : 'Expand'} onClick={stop(onToggleExpanded)}>
          {expanded ? <ChevronDown size={12} aria-hidden /> : <ChevronRight size={12} aria-hidden />}
        </button>
        <Icon size={12} aria-hidden />
        <span className="flex-1">{name}</span>
        <button type="button" title={mask.inverted ? 'Mask Inverted' : 'Mask Normal'} onClick={stop(invert)} className={mask.inverted ? 'text-amber-400' : ''}>
          <FlipHorizontal size={12} aria-hidden />
        </button>
        <button type="button" title="Duplicate Mask" onClick={stop(onDuplicate)}>
          <Copy size={12} aria-hidden />
        </button>
        <button type="button" title="Delete Mask" onClick={stop(onDelete)}>
          <Trash2 size={12} aria-hidden />
        </button>
      </div>
      {expanded && (
        <div className="flex flex-col gap-2 px-2 pb-2">
          {mask.type === 'track-matte' && (
            <div className="flex flex-col gap-1 text-[10px]">
              <span className="text-text-secondary">Matte source</span>
              {sources.length === 0 ? (
                <span className="text-text-muted">No other clips available</span>
              ) : (
                <select
                  aria-label="Matte source"
                  value={mask.sourceClipId ?? ''}
                  onChange={(event) => {
                    engine.setMatteSource(mask.id, event.target.value, channel);
                    changed();
                  }}
                  className="rounded border border-border bg-background-secondary px-1 py-0.5"
                >
                  <option value="" disabled>
                    Pick a clip…
                  </option>
                  {sources.map((option) => (
                    <option key={option.id} value={option.id}>
                      {option.label}
                    </option>
                  ))}
                </select>
              )}
              <span className="text-text-secondary">Channel</span>
              <div className="flex gap-1">
                {MATTE_CHANNELS.map((name) => (
                  <button
                    key={name}
                    type="button"
                    disabled={!mask.sourceClipId}
                    onClick={() => {
                      engine.setMatteSource(mask.id, mask.sourceClipId ?? '', name);
                      changed();
                    }}
                    className={mergeClassNames('flex-1 rounded border px-1 disabled:opacity-40', channel === name ? 'border-primary bg-primary/20' : 'border-border')}
                  >
                    {name}
                  </button>
                ))}
              </div>
              <p className="text-text-muted">{`The chosen clip's ${channel} drive the visible region of this clip. Animate the source clip's transform to animate the mask.`}</p>
            </div>
          )}
          <Range label="Feathering" shown={`${mask.feathering}px`} min={0} max={100} value={mask.feathering} onChange={(v) => (engine.setFeathering(mask.id, v), changed())} />
          <Range label="Expansion" shown={`${mask.expansion}px`} min={-100} max={100} value={mask.expansion} onChange={(v) => (engine.setExpansion(mask.id, v), changed())} />
          <Range label="Opacity" shown={`${Math.round(mask.opacity * 100)}%`} min={0} max={100} value={Math.round(mask.opacity * 100)} onChange={(v) => (engine.setOpacity(mask.id, v / 100), changed())} />
          <div className="flex items-center justify-between text-[10px]">
            <button type="button" onClick={invert} className={mergeClassNames('rounded border px-1.5', mask.inverted ? 'border-amber-400 text-amber-400' : 'border-border')}>
              {mask.inverted ? 'Inverted' : 'Invert'}
            </button>
            <span className="text-text-muted">{mask.keyframes.length > 0 ? `${mask.keyframes.length} keyframes` : 'No keyframes'}</span>
          </div>
        </div>
      )}
    </div>
  );
}

export function MaskingSection({ clipId }: { clipId: string }) {
  const engine = useResolvedEngine(() => useEngineStore.getState().getMaskEngine());
  const project = useProjectStore((state) => state.project);
  const [version, setVersion] = useState(0);
  const [selected, setSelected] = useState<string | null>(null);
  const [expanded, setExpanded] = useState<ReadonlySet<string>>(new Set());
  const drawing = useStageToolActive('freehand', clipId);
  // The engine holds the clip's masks as the document has them (again after an undo or a load).
  const stored = findClip(project, clipId)?.masks;
  const loaded = useRef<{ engine: MaskEngine; clipId: string; masks: Mask[] | undefined } | null>(null);
  if (engine && (loaded.current?.engine !== engine || loaded.current.clipId !== clipId || loaded.current.masks !== stored)) {
    engine.loadMasksForClip(clipId, stored ?? []);
    loaded.current = { engine, clipId, masks: stored };
  }
  const masks = engine ? engine.getMasksForClip(clipId) : [];
  const textClips = textClipsOf();
  const options = matteSourceOptions(project, textClips);

  /** Writes the engine's masks of the clip into the clip: one undo step. */
  const changed = (held: MaskEngine | null = engine) => {
    setVersion((v) => v + 1);
    if (!held) return;
    useProjectStore.getState().setClipMasks(clipId, held.getMasksForClip(clipId));
    window.dispatchEvent(new Event('vexmoor:preview-invalidate'));
  };
  /**
   * Runs an edit with the engine: at once once it has loaded, else when it has (a press made as the
   * section opens still adds its mask), the clip's masks loaded into it first.
   */
  const withEngine = (run: (engine: MaskEngine) => void) => {
    if (engine) return run(engine);
    void useEngineStore
      .getState()
      .getMaskEngine()
      .then((resolved) => {
        const now = findClip(useProjectStore.getState().project, clipId);
        if (!now) return;
        resolved.loadMasksForClip(clipId, now.masks ?? []);
        run(resolved);
      }, (error: unknown) => console.error('[Inspector] engine unavailable:', error));
  };
  const focus = (mask: Mask, open = true) => {
    setSelected(mask.id);
    if (open) setExpanded((set) => new Set(set).add(mask.id));
  };

  const addShape = (shape: keyof typeof MASK_SHAPE_DEFAULTS) =>
    withEngine((held) => {
      focus(held.createShapeMask(clipId, MASK_SHAPE_DEFAULTS[shape]));
      changed(held);
    });
  // Freehand: an outline drawn on the stage becomes a drawn mask of the clip, where it was drawn.
  const freehand = () => {
    const tools = useStageTool.getState();
    if (drawing) return tools.end();
    const tool: StageTool = {
      kind: 'freehand',
      clipId,
      drawn: (points) =>
        withEngine((held) => {
          const { project: now } = useProjectStore.getState();
          const clip = findClip(now, clipId);
          if (!clip) return;
          focus(held.createDrawnMask(clipId, stagePointsToClip(points, clip.transform, now.settings)));
          changed(held);
        }),
    };
    tools.start(tool);
  };
  // A drawing started here ends with the section.
  useEffect(() => () => {
    const { tool, end } = useStageTool.getState();
    if (tool?.kind === 'freehand' && tool.clipId === clipId) end(tool);
  }, [clipId]);

  const addMatte = () =>
    withEngine((held) => {
      focus(held.createTrackMatteMask(clipId, options.find((option) => option.id !== clipId)?.id ?? '', 'bounds'));
      changed(held);
    });
  const duplicate = (mask: Mask) => {
    if (!engine) return;
    // A track matte's copy takes its region from the same source; an outline's is drawn where it is.
    const copy = mask.type === 'track-matte' ? engine.createTrackMatteMask(clipId, mask.sourceClipId ?? '', mask.matteSource) : engine.createDrawnMask(clipId, structuredClone(mask.path));
    engine.setFeathering(copy.id, mask.feathering);
    engine.setExpansion(copy.id, mask.expansion);
    engine.setInverted(copy.id, mask.inverted);
    focus(copy, false);
    changed();
  };
  const remove = (maskId: string) => {
    engine?.deleteMask(maskId);
    if (selected === maskId) setSelected(null);
    setExpanded((set) => {
      const next = new Set(set);
      next.delete(maskId);
      return next;
    });
    changed();
  };

  const shapes = [
    ['Rectangle', Square, () => addShape('rectangle'), 'Rectangle'],
    ['Ellipse', Circle, () => addShape('ellipse'), 'Ellipse'],
    ['Polygon', Hexagon, () => addShape('polygon'), 'Polygon'],
    ['Freehand', PenTool, freehand, 'Draw Freehand'],
    ['Track Matte', Layers, addMatte, 'Use another clip as a track matte for object masking'],
  ] as const;

  return (
    <div data-testid="masking-section" data-version={version} data-ready={engine ? "true" : "false"}>
      <SectionHeader icon={<Square size={14} />} title="Masking" subtitle="Control visible regions of clip" />
      <div className="mb-1 text-[10px] text-text-secondary">Add Mask Shape</div>
      <div className="mb-2 grid grid-cols-5 gap-1">
        {shapes.map(([label, Icon, run, tip]) => (
          <button
            key={label}
            type="button"
            title={tip}
            onClick={run}
            aria-pressed={label === 'Freehand' ? drawing : undefined}
            className={mergeClassNames('flex flex-col items-center gap-0.5 rounded border py-1 text-[9px] hover:border-primary', label === 'Freehand' && drawing ? 'border-primary bg-primary/20' : 'border-border')}
          >
            <Icon size={14} aria-hidden />
            {label}
          </button>
        ))}
      </div>
      {drawing && <p className="mb-2 text-[10px] text-text-muted">Draw an outline on the video preview</p>}
      {masks.length > 0 ? (
        <div className="flex flex-col gap-1.5">
          <div className="flex items-center justify-between text-[10px]">
            <span>{`Masks (${masks.length})`}</span>
            <button
              type="button"
              onClick={() => {
                for (const mask of masks) engine?.deleteMask(mask.id);
                setSelected(null);
                setExpanded(new Set());
                changed();
              }}
              className="text-text-muted hover:text-text-primary"
            >
              Clear All
            </button>
          </div>
          {engine &&
            masks.map((mask) => (
              <MaskCard
                key={mask.id}
                mask={mask}
                selected={selected === mask.id}
                expanded={expanded.has(mask.id)}
                options={options}
                clipId={clipId}
                engine={engine}
                onSelect={() => setSelected(mask.id)}
                onToggleExpanded={() =>
                  setExpanded((set) => {
                    const next = new Set(set);
                    if (next.has(mask.id)) next.delete(mask.id);
                    else next.add(mask.id);
                    return next;
                  })
                }
                onDuplicate={() => duplicate(mask)}
                onDelete={() => remove(mask.id)}
                changed={changed}
              />
            ))}
        </div>
      ) : (
        <div className="flex flex-col items-center gap-1 py-3 text-center">
          <Square size={28} aria-hidden className="text-text-muted/40" />
          <span className="text-[11px]">No masks on this clip</span>
          <span className="text-[10px] text-text-muted">Click a shape above to add a mask</span>
        </div>
      )}
      <p className="mt-2 text-[10px] text-text-muted">Masks control which parts of the clip are visible</p>
    </div>
  );
}
