import { Hash, Image, Layers, Music, Palette, Play, SlidersVertical, ToggleLeft, Type, type LucideIcon } from 'lucide-react';
import { Input, Slider, Switch } from '@/ui';
import type { WelcomePlaceholder } from './welcome-templates-model';

const TYPE_ICONS: Record<string, LucideIcon> = {
  text: Type,
  subtitle: Type,
  font: Type,
  media: Image,
  shape: Layers,
  effect: SlidersVertical,
  transform: SlidersVertical,
  keyframe: SlidersVertical,
  color: Palette,
  style: Palette,
  number: Hash,
  boolean: ToggleLeft,
  audio: Music,
  animation: Play,
};

export interface TemplatePlaceholderFieldProps {
  placeholder: WelcomePlaceholder;
  value: unknown;
  onChange: (value: unknown) => void;
}

function shownValue(value: unknown, placeholder: WelcomePlaceholder): unknown {
  if (value !== undefined) return value;
  if (placeholder.defaultValue !== undefined) return placeholder.defaultValue;
  return '';
}

function FieldEditor({ placeholder, value, onChange }: TemplatePlaceholderFieldProps) {
  const current = shownValue(value, placeholder);
  const constraints = placeholder.constraints ?? {};
  const defaultText = placeholder.defaultValue === undefined ? undefined : String(placeholder.defaultValue);
  switch (placeholder.type) {
    case 'text':
    case 'subtitle': {
      const limit = constraints.maxLength;
      const text = String(current ?? '');
      return (
        <div>
          <textarea
            rows={2}
            value={text}
            maxLength={limit}
            placeholder={defaultText}
            onChange={(event) => onChange(event.target.value)}
            className="w-full resize-none rounded-md border border-input bg-background px-3 py-2 text-sm text-text-primary placeholder:text-text-muted"
          />
          {limit !== undefined && (
            <div className="text-right text-[10px] text-text-muted">
              {text.length}/{limit}
            </div>
          )}
        </div>
      );
    }
    case 'number': {
      const min = constraints.min ?? 0;
      const max = constraints.max ?? 100;
      const step = constraints.step || 1;
      const number = typeof current === 'number' ? current : Number(current) || 0;
      if (placeholder.uiHints?.inputType === 'slider') {
        return (
          <div className="flex items-center gap-3">
            <Slider className="flex-1" min={min} max={max} step={step} value={[number]} onValueChange={(values) => onChange(values[0] ?? min)} />
            <span className="w-12 text-right font-mono text-xs text-text-secondary">{number.toFixed(step < 1 ? 1 : 0)}</span>
          </div>
        );
      }
      return <Input type="number" min={min} max={max} step={step} value={number} onChange={(event) => onChange(event.target.value === '' ? 0 : Number(event.target.value))} />;
    }
    case 'boolean':
      return (
        <label className="inline-flex items-center gap-2 text-sm text-text-secondary">
          <Switch checked={current === true} onCheckedChange={(checked) => onChange(checked)} />
          {placeholder.description || 'Enabled'}
        </label>
      );
    case 'color': {
      const colour = typeof current === 'string' && current ? current : '#000000';
      return (
        <div className="flex items-center gap-2">
          <input type="color" className="h-10 w-10 shrink-0 cursor-pointer rounded border border-border bg-transparent" value={colour} onChange={(event) => onChange(event.target.value)} />
          <Input className="font-mono" placeholder="#000000" value={colour} onChange={(event) => onChange(event.target.value)} />
        </div>
      );
    }
    default:
      return <Input value={String(current ?? '')} placeholder={defaultText} onChange={(event) => onChange(event.target.value)} />;
  }
}

export function TemplatePlaceholderField(props: TemplatePlaceholderFieldProps) {
  const { placeholder } = props;
  const Icon = TYPE_ICONS[placeholder.type] ?? Type;
  return (
    <div className="flex flex-col gap-1.5">
      <div className="flex items-center gap-1.5">
        <Icon size={14} className="text-text-muted" />
        <span className="text-sm font-medium text-text-primary">{placeholder.label}</span>
        {placeholder.required && <span className="text-xs text-[#f87171]">*</span>}
      </div>
      {placeholder.description && placeholder.type !== 'boolean' && <p className="text-xs text-text-muted">{placeholder.description}</p>}
      <FieldEditor {...props} />
    </div>
  );
}
