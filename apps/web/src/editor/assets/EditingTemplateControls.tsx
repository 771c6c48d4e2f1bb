import { Switch, mergeClassNames } from '@/ui';
import type { EditingTemplate, EditingTemplateControlValue, EditingTemplateControlValues } from '@/services/templates/editing-types';

export interface EditingTemplateControlsProps {
  template: EditingTemplate;
  values: EditingTemplateControlValues;
  onChange: (controlId: string, value: EditingTemplateControlValue) => void;
  disabled?: boolean;
  className?: string;
}

const INPUT = 'h-7 w-full rounded border border-input bg-background px-2 text-xs text-text-primary disabled:opacity-50';

export function EditingTemplateControls({ template, values, onChange, disabled = false, className }: EditingTemplateControlsProps) {
  const controls = template.controls ?? [];
  if (controls.length === 0) return null;
  return (
    <div className={mergeClassNames('flex flex-col gap-3', className)}>
      {controls.map((control) => {
        const current = values[control.id] ?? control.defaultValue;
        const inputId = `recipe-${template.id}-${control.id}`;
        switch (control.type) {
          case 'number': {
            const number = typeof current === 'number' ? current : Number(current) || 0;
            return (
              <div key={control.id} className="flex flex-col gap-1">
                <div className="flex items-center justify-between text-xs">
                  <label htmlFor={inputId} className="text-text-secondary">
                    {control.label}
                  </label>
                  <span className="rounded bg-background-tertiary px-1.5 py-0.5 font-mono text-[10px] text-text-primary">{number}</span>
                </div>
                <input
                  id={inputId}
                  type="range"
                  min={control.min ?? 0}
                  max={control.max ?? 100}
                  step={control.step ?? 1}
                  value={number}
                  disabled={disabled}
                  onChange={(event) => onChange(control.id, Number(event.target.value))}
                  className="w-full accent-[var(--color-primary)]"
                />
              </div>
            );
          }
          case 'toggle':
            return (
              <div key={control.id} className="flex items-center justify-between text-xs">
                <span className="text-text-secondary">{control.label}</span>
                <Switch aria-label={control.label} checked={current === true} disabled={disabled} onCheckedChange={() => onChange(control.id, !(current === true))} />
              </div>
            );
          case 'select': {
            const options = control.options ?? [];
            const shown = options.find((option) => option.value === current) ?? options[0];
            const index = shown ? options.indexOf(shown) : 0;
            return (
              <div key={control.id} className="flex flex-col gap-1 text-xs">
                <label htmlFor={inputId} className="text-text-secondary">
                  {control.label}
                </label>
                <select
                  id={inputId}
                  className={INPUT}
                  disabled={disabled}
                  value={String(index)}
                  onChange={(event) => {
                    const option = options[Number(event.target.value)];
                    if (option) onChange(control.id, option.value);
                  }}
                >
                  {options.map((option, position) => (
                    <option key={position} value={String(position)}>
                      {option.label}
                    </option>
                  ))}
                </select>
              </div>
            );
          }
          case 'color':
            return (
              <div key={control.id} className="flex flex-col gap-1 text-xs">
                <label htmlFor={inputId} className="text-text-secondary">
                  {control.label}
                </label>
                <div className="flex items-center gap-2">
                  <input
                    type="color"
                    aria-label={`${control.label} colour`}
                    disabled={disabled}
                    value={String(current)}
                    onChange={(event) => onChange(control.id, event.target.value)}
                    className="h-7 w-9 shrink-0 cursor-pointer rounded border border-border bg-transparent"
                  />
                  <input id={inputId} className={INPUT} disabled={disabled} value={String(current)} onChange={(event) => onChange(control.id, event.target.value)} />
                </div>
              </div>
            );
          default:
            return (
              <div key={control.id} className="flex flex-col gap-1 text-xs">
                <label htmlFor={inputId} className="text-text-secondary">
                  {control.label}
                </label>
                <input id={inputId} className={INPUT} disabled={disabled} value={String(current)} onChange={(event) => onChange(control.id, event.target.value)} />
              </div>
            );
        }
      })}
    </div>
  );
}
