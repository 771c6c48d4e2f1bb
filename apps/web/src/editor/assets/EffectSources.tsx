/**
 * The assets panel's effects and transitions tabs: searchable catalogues of cards that preview
 * their look while hovered, carry their type when dragged onto the timeline, and (effects) apply to
 * the selected clips on a double-click.
 */
import { useEffect, useRef, useState, type CSSProperties, type ReactNode } from 'react';
import { Search } from 'lucide-react';
import { toast } from '@/ui';
import { useProjectStore } from '@/state/project-store';
import { useUIStore } from '@/state/ui-store';
import { startPointerDrag } from '../media/pointer-drag-source';
import {
  applyEffectToClips,
  EFFECT_CARD_GRADIENT,
  effectSections,
  hoverIntensity,
  hoverProgress,
  matchingTransitions,
  previewThumbnail,
  TRANSITION_LAYER_GRADIENTS,
  writeEffectDrag,
  writeTransitionDrag,
  type EffectSourceDef,
  type TransitionSourceDef,
} from './effect-sources-model';

/** The thumbnail the previews show, recomputed whenever the project changes. */
export function usePreviewThumbnail(): string | null {
  const project = useProjectStore((state) => state.project);
  const [thumb, setThumb] = useState<string | null>(null);
  useEffect(() => {
    setThumb(previewThumbnail(project, useUIStore.getState().getSelectedClipIds()));
  }, [project]);
  return thumb;
}

/** While hovered, the time since the hover began mapped through `wave` each frame; 0 at rest. */
function useHoverValue(wave: (elapsedMs: number) => number) {
  const [value, setValue] = useState(0);
  const frame = useRef<number | null>(null);
  const stop = () => {
    if (frame.current !== null) cancelAnimationFrame(frame.current);
    frame.current = null;
    setValue(0);
  };
  const start = () => {
    const began = performance.now();
    const tick = () => {
      setValue(wave(performance.now() - began));
      frame.current = requestAnimationFrame(tick);
    };
    frame.current = requestAnimationFrame(tick);
  };
  useEffect(() => () => {
    if (frame.current !== null) cancelAnimationFrame(frame.current);
  }, []);
  return { value, start, stop };
}

function SearchField({ value, onChange, placeholder }: { value: string; onChange(value: string): void; placeholder: string }) {
  return (
    <label className="flex items-center gap-1.5 rounded border border-border bg-background-tertiary px-2 py-1">
      <Search size={12} aria-hidden className="text-text-muted" />
      <input value={value} onChange={(event) => onChange(event.target.value)} placeholder={placeholder} className="min-w-0 flex-1 bg-transparent text-xs outline-none" />
    </label>
  );
}

/** The footage thumbnail (never dragged itself by the web view, so the card carries the payload), or the gradient without one. */
function PreviewPicture({ thumbUrl, style, gradient = EFFECT_CARD_GRADIENT }: { thumbUrl: string | null; style: CSSProperties; gradient?: string }) {
  if (thumbUrl) return <img src={thumbUrl} alt="" draggable={false} className="absolute inset-0 h-full w-full object-cover" style={style} />;
  return <div className="absolute inset-0" style={{ background: gradient, ...style }} />;
}

interface SourceCardProps {
  testId: string;
  title: string;
  label: string;
  description: string;
  hover: { start(): void; stop(): void };
  onDragStart(data: DataTransfer): void;
  onDoubleClick?(): void;
  children: ReactNode;
}

/**
 * A draggable catalogue card: a 16:9 preview over the label and a one-line description. It is dragged
 * with the pointer, as media cards are, and its "dragstart" fills the drag's data: the web view's own
 * drag and drop loses the drop in the desktop shell when the release comes on the move that enters the
 * clip (that move gets only "dragenter"), and loses a drag made in one quick move altogether.
 */
function SourceCard({ testId, title, label, description, hover, onDragStart, onDoubleClick, children }: SourceCardProps) {
  return (
    <button
      type="button"
      title={title}
      data-testid={testId}
      onPointerDown={(event) => startPointerDrag(event, { label })}
      onDragStart={(event) => onDragStart(event.dataTransfer)}
      onDoubleClick={onDoubleClick}
      onMouseEnter={hover.start}
      onMouseLeave={hover.stop}
      className="flex flex-col overflow-hidden rounded border border-border bg-background-tertiary text-left hover:border-primary"
    >
      <div className="relative aspect-video w-full overflow-hidden">{children}</div>
      <div className="px-1.5 py-1">
        <div className="truncate text-[11px] font-medium">{label}</div>
        <div className="truncate text-[10px] text-text-muted">{description}</div>
      </div>
    </button>
  );
}

export function EffectSourceCard({ def, thumbUrl, onApply }: { def: EffectSourceDef; thumbUrl: string | null; onApply(): void }) {
  const hover = useHoverValue(hoverIntensity);
  return (
    <SourceCard
      testId={`effect-card-${def.type}`}
      title="Drag onto a clip to apply • double-click to apply to selected clip"
      label={def.label}
      description={def.description}
      hover={hover}
      onDragStart={(data) => writeEffectDrag(data, def.type)}
      onDoubleClick={onApply}
    >
      <PreviewPicture thumbUrl={thumbUrl} style={def.previewStyle(hover.value)} />
      <span className="absolute bottom-0.5 right-1 text-[9px] uppercase tracking-wide text-white/80">{def.category}</span>
    </SourceCard>
  );
}

/** Applies an effect to the selected clips and tells the user how many took it. */
export function applyEffectToSelection(effectType: string): void {
  const add = (clipId: string, type: string) => useProjectStore.getState().addVideoEffect(clipId, type);
  const outcome = applyEffectToClips(useUIStore.getState().getSelectedClipIds(), effectType, add);
  if (outcome.kind === 'applied') toast.success(outcome.title, outcome.message);
  else toast.warning(outcome.title, outcome.message);
}

export function EffectsBrowser() {
  const [query, setQuery] = useState('');
  const thumbUrl = usePreviewThumbnail();
  const sections = effectSections(query);
  return (
    <div className="flex h-full flex-col gap-2 overflow-y-auto p-3" data-testid="effects-browser">
      <SearchField value={query} onChange={setQuery} placeholder="Search effects" />
      {sections.length === 0 && <p className="text-center text-xs text-text-muted">{`No effects match "${query}".`}</p>}
      {sections.map(({ category, effects }) => (
        <section key={category}>
          <h3 className="mb-1 text-[10px] font-semibold uppercase tracking-wide text-text-muted">{category}</h3>
          <div className="grid grid-cols-2 gap-2">
            {effects.map((def) => (
              <EffectSourceCard key={def.type} def={def} thumbUrl={thumbUrl} onApply={() => applyEffectToSelection(def.type)} />
            ))}
          </div>
        </section>
      ))}
    </div>
  );
}

export function TransitionCard({ def, thumbUrl }: { def: TransitionSourceDef; thumbUrl: string | null }) {
  const hover = useHoverValue(hoverProgress);
  const preview = def.renderPreview(hover.value);
  return (
    <SourceCard
      testId={`transition-card-${def.type}`}
      title="Drag onto a clip's edge (or between two clips) to apply"
      label={def.label}
      description={def.description}
      hover={hover}
      onDragStart={(data) => writeTransitionDrag(data, def.type)}
    >
      <PreviewPicture thumbUrl={thumbUrl} gradient={TRANSITION_LAYER_GRADIENTS.a} style={preview.a} />
      <PreviewPicture thumbUrl={thumbUrl} gradient={TRANSITION_LAYER_GRADIENTS.b} style={preview.b} />
      {preview.cover && <div className="absolute inset-0" style={preview.cover} />}
    </SourceCard>
  );
}

export function TransitionsBrowser() {
  const [query, setQuery] = useState('');
  const thumbUrl = usePreviewThumbnail();
  const matches = matchingTransitions(query);
  return (
    <div className="flex h-full flex-col gap-2 overflow-y-auto p-3" data-testid="transitions-browser">
      <SearchField value={query} onChange={setQuery} placeholder="Search transitions" />
      {matches.length === 0 ? (
        <p className="text-center text-xs text-text-muted">{`No transitions match "${query}".`}</p>
      ) : (
        <div className="grid grid-cols-2 gap-2">
          {matches.map((def) => (
            <TransitionCard key={def.type} def={def} thumbUrl={thumbUrl} />
          ))}
        </div>
      )}
    </div>
  );
}
