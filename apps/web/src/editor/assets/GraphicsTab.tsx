/**
 * The assets panel's graphics tab: procedural backgrounds by category, flat shapes, 3D objects, an
 * SVG file import and emoji stickers. The category filter and the background being drawn belong to
 * the panel, so they outlast a switch of tabs.
 */
import { useRef, type ReactNode } from 'react';
import { ArrowRight, Circle, Hexagon, Loader2, Palette, Plus, Square, Star, Triangle, Upload, type LucideIcon } from 'lucide-react';
import { mergeClassNames } from '@/ui';
import { BACKGROUND_FILTERS, backgroundsIn, type BackgroundCategory, type BackgroundPreset } from './background-presets';
import { add3DObject, addEmojiSticker, addShape, addSVG, EMOJI_STICKERS, importBackground, OBJECT_ITEMS, SHAPE_ITEMS } from './graphics-items';

export type BackgroundFilter = 'all' | BackgroundCategory;

export interface GraphicsTabState {
  filter: BackgroundFilter;
  setFilter(filter: BackgroundFilter): void;
  generatingId: string | null;
  setGeneratingId(id: string | null): void;
}

const SHAPE_ICONS: Record<string, LucideIcon> = { rectangle: Square, circle: Circle, triangle: Triangle, star: Star, arrow: ArrowRight, polygon: Hexagon };

const capitalised = (value: string) => value.charAt(0).toUpperCase() + value.slice(1);

function Section({ title, icon, children }: { title: string; icon?: ReactNode; children: ReactNode }) {
  return (
    <section>
      <h3 className="mb-1.5 flex items-center gap-1 text-[10px] font-semibold uppercase tracking-wide text-text-muted">
        {icon}
        {title}
      </h3>
      {children}
    </section>
  );
}

const tile = 'flex flex-col items-center justify-center gap-1 rounded border border-border bg-background-tertiary p-2 text-[10px] hover:border-primary hover:bg-primary/10';

export function GraphicsTab({ state }: { state: GraphicsTabState }) {
  const svgInput = useRef<HTMLInputElement>(null);
  const { filter, setFilter, generatingId, setGeneratingId } = state;

  const generate = async (preset: BackgroundPreset) => {
    setGeneratingId(preset.id);
    try {
      await importBackground(preset);
    } finally {
      setGeneratingId(null);
    }
  };

  return (
    <div className="flex h-full flex-col gap-4 overflow-y-auto p-3" data-testid="graphics-tab">
      <Section title="Backgrounds" icon={<Palette size={11} aria-hidden />}>
        <div className="mb-2 flex flex-wrap gap-1">
          {BACKGROUND_FILTERS.map((value) => (
            <button
              key={value}
              type="button"
              aria-pressed={filter === value}
              onClick={() => setFilter(value)}
              className={mergeClassNames('rounded-full border px-2 py-0.5 text-[10px]', filter === value ? 'border-primary bg-primary/20 text-primary' : 'border-border text-text-secondary')}
            >
              {capitalised(value)}
            </button>
          ))}
        </div>
        <div className="grid grid-cols-4 gap-1.5">
          {backgroundsIn(filter).map((preset) => (
            <button
              key={preset.id}
              type="button"
              title={preset.name}
              data-testid={`background-${preset.id}`}
              disabled={generatingId !== null}
              onClick={() => void generate(preset)}
              className="group relative aspect-square overflow-hidden rounded border border-border disabled:opacity-60"
              style={{ background: preset.thumbnail }}
            >
              {generatingId === preset.id ? (
                <Loader2 size={16} aria-label="Generating" className="absolute inset-0 m-auto animate-spin text-white" />
              ) : (
                <Plus size={16} aria-hidden className="absolute inset-0 m-auto hidden text-white drop-shadow group-hover:block" />
              )}
              <span className="absolute inset-x-0 bottom-0 truncate bg-black/50 px-0.5 text-[9px] text-white">{preset.name}</span>
            </button>
          ))}
        </div>
      </Section>

      <Section title="Shapes">
        <div className="grid grid-cols-4 gap-1.5">
          {SHAPE_ITEMS.map(({ label, type }) => {
            const Icon = SHAPE_ICONS[type] ?? Square;
            return (
              <button key={type} type="button" data-testid={`shape-${type}`} onClick={() => void addShape(type)} className={tile}>
                <Icon size={16} aria-hidden />
                {label}
              </button>
            );
          })}
        </div>
      </Section>

      <Section title="3D Objects">
        <div className="grid grid-cols-3 gap-1.5">
          {OBJECT_ITEMS.map(({ label, type, glyph }) => (
            <button key={type} type="button" data-testid={`object-${type}`} onClick={() => void add3DObject(type)} className={tile}>
              <span className="text-base leading-none" aria-hidden>
                {glyph}
              </span>
              {label}
            </button>
          ))}
        </div>
      </Section>

      <Section title="SVG Import">
        <button type="button" data-testid="import-svg" onClick={() => svgInput.current?.click()} className={mergeClassNames(tile, 'w-full flex-row')}>
          <Upload size={14} aria-hidden /> Import SVG File
        </button>
        <input
          ref={svgInput}
          type="file"
          accept=".svg"
          className="hidden"
          data-testid="svg-file-input"
          onChange={(event) => {
            const file = event.target.files?.[0];
            event.target.value = '';
            if (file) void file.text().then(addSVG);
          }}
        />
      </Section>

      <Section title="Stickers & Emojis">
        <div className="grid grid-cols-4 gap-1.5">
          {EMOJI_STICKERS.map((emoji, index) => (
            <button key={emoji} type="button" data-testid={`emoji-sticker-${index}`} onClick={() => void addEmojiSticker(index)} className={mergeClassNames(tile, 'text-xl')}>
              {emoji}
            </button>
          ))}
        </div>
      </Section>
    </div>
  );
}
