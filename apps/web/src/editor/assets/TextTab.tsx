/**
 * The assets panel's text tab: "Add Title" and four title presets, each a 5 s title at 0 s on a new
 * text track, which the store places above the picture so that the title shows over it.
 */
import { Type } from 'lucide-react';
import { addTitle, addTitlePreset, TITLE_PRESETS } from './graphics-items';

/** "Add Title": a 5 s "New Title" in the default style on a new text track. */
export const addTitleTrack = async (): Promise<void> => void (await addTitle());

export function TextTab() {
  return (
    <div className="flex flex-col gap-3 p-3">
      <button
        type="button"
        data-testid="add-title"
        onClick={() => void addTitleTrack()}
        className="flex w-full flex-col items-center gap-1 rounded-lg border border-dashed border-border bg-background-tertiary px-3 py-4 text-text-primary hover:border-primary hover:bg-primary/10"
      >
        <Type className="h-5 w-5" />
        <span className="text-sm font-medium">Add Title</span>
        <span className="text-[11px] text-text-muted">Click to add text to timeline</span>
      </button>
      <div className="grid grid-cols-2 gap-2">
        {TITLE_PRESETS.map((preset) => (
          <button
            key={preset.name}
            type="button"
            data-testid={`title-preset-${preset.name}`}
            onClick={() => void addTitlePreset(preset)}
            className="rounded border border-border bg-background-tertiary px-2 py-3 text-xs font-medium hover:border-primary hover:bg-primary/10"
          >
            {preset.name}
          </button>
        ))}
      </div>
    </div>
  );
}
