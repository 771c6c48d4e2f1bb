/**
 * The Style tab's text properties: content, font (with uploaded fonts), size and style, alignment,
 * colours, outline, shadow, spacing, placement on the canvas and the optional 3D extrusion.
 */
import { useMemo, useRef } from 'react';
import { AlignCenter, AlignLeft, AlignRight, Bold, Italic, Type, Underline, Upload, type LucideIcon } from 'lucide-react';
import { ColorPicker, mergeClassNames, toast } from '@/ui';
import { useProjectStore } from '@/state/project-store';
import { drawnFontCategories } from '@/services/fonts/font-catalogue';
import { useCustomFonts } from '@/editor/fonts/use-custom-fonts';
import { uploadCustomFont } from '@/services/fonts/custom-font-registry';
import type { TextClip } from '@/project/types';

export const TEXT_3D_DEFAULTS = { enabled: true, depth: 12, bevelThickness: 1.5, bevelSize: 0.8, bevelSegments: 3, material: 'physical', metalness: 0.4, roughness: 0.45 } as const;
type Text3D = { enabled: boolean; depth: number; bevelThickness: number; bevelSize: number; bevelSegments: number; material: string; metalness: number; roughness: number };

const STYLE_FALLBACK = {
  fontFamily: 'Inter',
  fontSize: 48,
  fontWeight: 'normal',
  fontStyle: 'normal',
  textDecoration: 'none',
  textAlign: 'center',
  color: '#ffffff',
  backgroundColor: 'transparent',
  strokeColor: '#000000',
  strokeWidth: 0,
  shadowColor: '#000000',
  shadowOffsetX: 0,
  shadowOffsetY: 0,
  shadowBlur: 0,
  lineHeight: 1.2,
  letterSpacing: 0,
};

/** A number field that sends every edit; text that is no number sends 0. */
export function NumberField({ label, value, onChange, min = 0, max = 1000, step = 1, unit }: { label: string; value: number; onChange(value: number): void; min?: number; max?: number; step?: number; unit?: string }) {
  return (
    <label className="flex items-center gap-1 text-[10px]">
      <span className="flex-1 text-text-secondary">{label}</span>
      <input
        type="number"
        aria-label={label}
        min={min}
        max={max}
        step={step}
        value={value}
        onChange={(event) => {
          const n = Number(event.target.value);
          onChange(event.target.value.trim() === '' || !Number.isFinite(n) ? 0 : n);
        }}
        className="w-16 rounded border border-border bg-background-tertiary px-1 text-right"
      />
      {unit && <span className="text-text-muted">{unit}</span>}
    </label>
  );
}

export function ColorRow({ label, value, onChange, alpha = false, transparent = false }: { label: string; value: string; onChange(value: string): void; alpha?: boolean; transparent?: boolean }) {
  return (
    <div className="flex items-center gap-2 text-[10px]">
      <span className="flex-1 text-text-secondary">{label}</span>
      <ColorPicker aria-label={label} value={value} onChange={onChange} showAlpha={alpha} allowTransparent={transparent} />
    </div>
  );
}

function IconToggleGroup<T extends string>({ options, value, onChange }: { options: readonly { value: T; icon: LucideIcon; label: string }[]; value: T; onChange(value: T): void }) {
  return (
    <div className="flex gap-1">
      {options.map(({ value: option, icon: Icon, label }) => (
        <button key={option} type="button" title={label} aria-pressed={value === option} onClick={() => onChange(option)} className={mergeClassNames('rounded border p-1', value === option ? 'border-primary bg-primary/20' : 'border-border')}>
          <Icon size={12} aria-hidden />
        </button>
      ))}
    </div>
  );
}

/**
 * The font select: the catalogue's families this machine draws (a family it has no face for would
 * draw as the fallback, looking like any other), then the uploaded ones. A current family outside
 * both still shows as the value.
 */
export function FontPicker({ value, onChange }: { value: string; onChange(family: string): void }) {
  const custom = useCustomFonts();
  const categories = useMemo(() => drawnFontCategories(), []);
  const listed = custom.includes(value) || categories.some((category) => category.fonts.includes(value));
  return (
    <label className="flex items-center gap-2 text-[10px]">
      <span className="text-text-secondary">Font</span>
      <select aria-label="Font" value={value} onChange={(event) => onChange(event.target.value)} className="min-w-0 flex-1 rounded border border-border bg-background-tertiary px-1 py-0.5 text-[11px]">
        {!listed && (
          <option value={value} style={{ fontFamily: value }}>
            {value}
          </option>
        )}
        {categories.map((category) => (
          <optgroup key={category.name} label={category.name}>
            {category.fonts.map((family) => (
              <option key={family} value={family} style={{ fontFamily: family }}>
                {family}
              </option>
            ))}
          </optgroup>
        ))}
        {custom.length > 0 && (
          <optgroup label="Custom Uploads">
            {custom.map((family) => (
              <option key={family} value={family} style={{ fontFamily: family }}>
                {family}
              </option>
            ))}
          </optgroup>
        )}
      </select>
    </label>
  );
}

/** Loads the family at the clip's size first (a failure only means the browser falls back), then stores the change. */
export async function applyTextStyle(clipId: string, change: Record<string, unknown>, fontSize: number): Promise<void> {
  if (typeof change.fontFamily === 'string') {
    try {
      await document.fonts.load(`${fontSize}px "${change.fontFamily}"`);
    } catch {
      // The font is applied all the same.
    }
  }
  useProjectStore.getState().updateTextStyle(clipId, change);
}

export function Text3DControls({ clip }: { clip: TextClip }) {
  const current = (clip.text3d as Text3D | undefined) ?? undefined;
  const settings: Text3D = { ...TEXT_3D_DEFAULTS, ...(current ?? {}) };
  const enabled = current?.enabled ?? false;
  const send = (next: Text3D) => useProjectStore.getState().updateText3D(clip.id, next);
  const set = (field: keyof Text3D, value: number | string) => send({ ...settings, [field]: value });
  const toggle = () => {
    if (enabled) {
      send({ ...settings, enabled: false });
      return;
    }
    // The 3D settings and the turn that shows them are one undo step.
    const store = useProjectStore.getState();
    const group = !store.actionHistory.isGroupOpen();
    if (group) store.beginHistoryGroup('3D text');
    try {
      send({ ...TEXT_3D_DEFAULTS });
      const turn = (clip.transform as { rotate3d?: { x?: number; y?: number } }).rotate3d;
      if (!turn || ((turn.x ?? 0) === 0 && (turn.y ?? 0) === 0)) store.updateClipRotate3D(clip.id, { x: -10, y: 18, z: 0 });
    } finally {
      if (group) store.endHistoryGroup();
    }
  };
  const unit = (v: number) => Math.min(1, Math.max(0, v));
  return (
    <div className="flex flex-col gap-1.5 rounded border border-border p-2">
      <div className="flex items-center justify-between text-[11px] font-semibold">
        3D Text
        <button type="button" onClick={toggle} className={mergeClassNames('rounded px-2 text-[10px]', enabled ? 'bg-primary text-white' : 'border border-border')}>
          {enabled ? 'On' : 'Off'}
        </button>
      </div>
      {enabled && (
        <>
          <NumberField label="Depth" min={1} max={120} unit="px" value={settings.depth} onChange={(v) => set('depth', v)} />
          <NumberField label="Bevel Thickness" min={0} max={20} step={0.1} value={settings.bevelThickness} onChange={(v) => set('bevelThickness', v)} />
          <NumberField label="Bevel Size" min={0} max={10} step={0.1} value={settings.bevelSize} onChange={(v) => set('bevelSize', v)} />
          <NumberField label="Bevel Segments" min={1} max={8} value={settings.bevelSegments} onChange={(v) => set('bevelSegments', Math.max(1, Math.round(v)))} />
          <div className="flex items-center gap-1 text-[10px]">
            <span className="flex-1 text-text-secondary">Material</span>
            {(['basic', 'physical'] as const).map((m) => (
              <button key={m} type="button" onClick={() => set('material', m)} className={mergeClassNames('rounded border px-1.5', settings.material === m ? 'border-primary bg-primary/20' : 'border-border')}>
                {m}
              </button>
            ))}
          </div>
          {settings.material === 'physical' && (
            <>
              <NumberField label="Metalness" min={0} max={1} step={0.05} value={settings.metalness} onChange={(v) => set('metalness', unit(v))} />
              <NumberField label="Roughness" min={0} max={1} step={0.05} value={settings.roughness} onChange={(v) => set('roughness', unit(v))} />
            </>
          )}
        </>
      )}
    </div>
  );
}

export function TextPropertiesSection({ clipId }: { clipId: string }) {
  useProjectStore((state) => state.project.modifiedAt);
  const upload = useRef<HTMLInputElement>(null);
  const clip = useProjectStore.getState().getTextClip(clipId);
  if (!clip) {
    return (
      <div className="flex flex-col items-center gap-1 py-3 text-[11px] text-text-muted">
        <Type size={20} aria-hidden /> No text clip selected
      </div>
    );
  }
  const style = { ...STYLE_FALLBACK, ...(clip.style as Partial<typeof STYLE_FALLBACK>) };
  const apply = (change: Record<string, unknown>) => void applyTextStyle(clipId, change, style.fontSize || 48);
  // A stroke or shadow is drawn only with a colour: each change of one names the colour shown (the
  // clip's, or the one it takes when it holds none), so the digits typed into one field are one step.
  const applyWithColour = (change: Record<string, unknown>, colour: 'strokeColor' | 'shadowColor') => apply({ ...change, [colour]: style[colour] });
  const position = clip.transform?.position ?? { x: 0.5, y: 0.5 };
  const place = (next: { x: number; y: number }) => useProjectStore.getState().updateTextTransform(clipId, { position: next });

  const onFont = async (file: File | undefined, input: HTMLInputElement) => {
    if (!file) return;
    const result = await uploadCustomFont(file);
    input.value = '';
    if (result.success) {
      apply({ fontFamily: result.fontFamily });
      toast.success('Custom font uploaded', `${result.fontFamily} is ready to use.`);
    } else {
      toast.error('Font upload failed', result.error || 'Unknown error.');
    }
  };

  const box = 'flex flex-col gap-1.5 rounded border border-border p-2';
  return (
    <div className="flex flex-col gap-2" data-testid="text-properties">
      <label className="flex flex-col gap-1 text-[10px]">
        <span className="text-text-secondary">Text Content</span>
        <textarea
          aria-label="Text Content"
          placeholder="Enter text..."
          value={clip.text}
          onChange={(event) => useProjectStore.getState().updateTextContent(clipId, event.target.value)}
          className="min-h-[48px] rounded border border-border bg-background-tertiary p-1 text-[12px]"
          style={{ fontFamily: style.fontFamily }}
        />
      </label>
      <div className={box}>
        <FontPicker value={style.fontFamily} onChange={(fontFamily) => apply({ fontFamily })} />
        <button type="button" onClick={() => upload.current?.click()} className="flex items-center justify-center gap-1 rounded border border-dashed border-border py-0.5 text-[10px]">
          <Upload size={11} aria-hidden /> Upload Custom Font
        </button>
        <input ref={upload} type="file" accept=".ttf,.otf,.woff,.woff2" className="hidden" data-testid="font-file-input" onChange={(event) => void onFont(event.target.files?.[0], event.currentTarget)} />
        <NumberField label="Size" min={8} max={500} unit="px" value={style.fontSize} onChange={(fontSize) => apply({ fontSize })} />
        <div className="flex items-center gap-1 text-[10px]">
          <span className="flex-1 text-text-secondary">Style</span>
          {(
            [
              ['Bold', Bold, 'fontWeight', 'bold'],
              ['Italic', Italic, 'fontStyle', 'italic'],
              ['Underline', Underline, 'textDecoration', 'underline'],
            ] as const
          ).map(([label, Icon, field, on]) => (
            <button
              key={label}
              type="button"
              title={label}
              aria-pressed={style[field] === on}
              onClick={() => apply({ [field]: style[field] === on ? STYLE_FALLBACK[field] : on })}
              className={mergeClassNames('rounded border p-1', style[field] === on ? 'border-primary bg-primary/20' : 'border-border')}
            >
              <Icon size={12} aria-hidden />
            </button>
          ))}
        </div>
      </div>
      <div className="flex items-center gap-2 text-[10px]">
        <span className="flex-1 text-text-secondary">Text Align</span>
        <IconToggleGroup
          options={[
            { value: 'left', icon: AlignLeft, label: 'Left' },
            { value: 'center', icon: AlignCenter, label: 'Center' },
            { value: 'right', icon: AlignRight, label: 'Right' },
          ]}
          value={style.textAlign as 'left' | 'center' | 'right'}
          onChange={(textAlign) => apply({ textAlign })}
        />
      </div>
      <div className={box}>
        <span className="text-[10px] font-semibold">Position on Canvas</span>
        <span className="text-[10px] text-text-secondary">Align to Canvas</span>
        <div className="flex gap-1 text-[10px]">
          <button type="button" onClick={() => place({ x: 0.5, y: position.y ?? 0.5 })} className="flex-1 rounded border border-border">
            Center Horizontally
          </button>
          <button type="button" onClick={() => place({ x: position.x ?? 0.5, y: 0.5 })} className="flex-1 rounded border border-border">
            Center Vertically
          </button>
          <button type="button" onClick={() => place({ x: 0.5, y: 0.5 })} className="flex-1 rounded border border-border">
            Center Both
          </button>
        </div>
      </div>
      <div className={box}>
        <ColorRow label="Text Color" value={style.color} onChange={(color) => apply({ color })} />
        <ColorRow label="Background" value={style.backgroundColor} alpha transparent onChange={(backgroundColor) => apply({ backgroundColor })} />
      </div>
      <div className={box}>
        <span className="text-[10px] font-semibold">Stroke</span>
        <ColorRow label="Color" value={style.strokeColor} onChange={(strokeColor) => apply({ strokeColor })} />
        <NumberField label="Width" min={0} max={20} unit="px" value={style.strokeWidth} onChange={(strokeWidth) => applyWithColour({ strokeWidth }, 'strokeColor')} />
      </div>
      <div className={box}>
        <span className="text-[10px] font-semibold">Shadow</span>
        <ColorRow label="Color" value={style.shadowColor} alpha onChange={(shadowColor) => apply({ shadowColor })} />
        <NumberField label="Offset X" min={-50} max={50} unit="px" value={style.shadowOffsetX} onChange={(shadowOffsetX) => applyWithColour({ shadowOffsetX }, 'shadowColor')} />
        <NumberField label="Offset Y" min={-50} max={50} unit="px" value={style.shadowOffsetY} onChange={(shadowOffsetY) => applyWithColour({ shadowOffsetY }, 'shadowColor')} />
        <NumberField label="Blur" min={0} max={50} unit="px" value={style.shadowBlur} onChange={(shadowBlur) => applyWithColour({ shadowBlur }, 'shadowColor')} />
      </div>
      <div className={box}>
        <NumberField label="Line Height" min={0.5} max={3} step={0.1} value={style.lineHeight || 1.2} onChange={(lineHeight) => apply({ lineHeight })} />
        <NumberField label="Letter Spacing" min={-10} max={50} unit="px" value={style.letterSpacing} onChange={(letterSpacing) => apply({ letterSpacing })} />
      </div>
      <Text3DControls clip={clip} />
    </div>
  );
}
