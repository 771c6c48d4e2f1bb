/** The inspector for a selected timeline subtitle: its text, its times, where it stands and its size. */
import { useEffect, useState } from 'react';
import { Captions } from 'lucide-react';
import { mergeClassNames } from '@/ui';
import { useProjectStore } from '@/state/project-store';
import { DEFAULT_SUBTITLE_STYLE } from '@/engines/subtitles/subtitle-engine';
import { SUBTITLE_POSITIONS, setSubtitlePosition, updateSubtitleCue, updateSubtitleStyle } from '@/editor/preview/subtitle-edits';

const field = 'w-full rounded border border-border bg-background-tertiary px-1.5 py-1 text-xs';
const POSITION_LABELS = { top: 'Top', center: 'Center', bottom: 'Bottom' } as const;

export function SubtitleInspector({ subtitleId }: { subtitleId: string }) {
  const subtitle = useProjectStore((s) => s.project.timeline.subtitles.find((c) => c.id === subtitleId));
  const [text, setText] = useState(subtitle?.text ?? '');
  useEffect(() => setText(subtitle?.text ?? ''), [subtitle?.text, subtitleId]);
  if (!subtitle) return null;
  const position = String(subtitle.style?.position ?? DEFAULT_SUBTITLE_STYLE.position);
  const size = Number(subtitle.style?.fontSize ?? DEFAULT_SUBTITLE_STYLE.fontSize);
  // A cue ends after it starts: each field's arrows stop a step short of the other's time.
  const latestStart = Math.max(0, Number((subtitle.endTime - 0.1).toFixed(3)));
  const earliestEnd = Number((subtitle.startTime + 0.1).toFixed(3));
  const time = (key: 'startTime' | 'endTime', value: string) => {
    const t = Number(value);
    if (!Number.isFinite(t) || t < 0) return;
    const [start, end] = key === 'startTime' ? [t, subtitle.endTime] : [subtitle.startTime, t];
    if (end > start) void updateSubtitleCue(subtitleId, { [key]: t });
  };
  return (
    <div className="flex flex-col gap-3 p-3 text-xs" data-testid="subtitle-inspector">
      <div className="flex items-center gap-2 font-semibold">
        <Captions size={14} aria-hidden /> Subtitle
      </div>
      <label className="flex flex-col gap-1">
        <span className="text-text-secondary">Subtitle Text</span>
        <textarea
          aria-label="Subtitle Text"
          rows={3}
          value={text}
          className={field}
          onChange={(e) => {
            setText(e.target.value);
            if (e.target.value.trim()) void updateSubtitleCue(subtitleId, { text: e.target.value });
          }}
        />
      </label>
      <div className="grid grid-cols-2 gap-2">
        <label className="flex flex-col gap-1">
          <span className="text-text-secondary">Start (s)</span>
          <input type="number" aria-label="Start (s)" min={0} max={latestStart} step={0.1} value={subtitle.startTime} className={field} onChange={(e) => time('startTime', e.target.value)} />
        </label>
        <label className="flex flex-col gap-1">
          <span className="text-text-secondary">End (s)</span>
          <input type="number" aria-label="End (s)" min={earliestEnd} step={0.1} value={subtitle.endTime} className={field} onChange={(e) => time('endTime', e.target.value)} />
        </label>
      </div>
      <div className="flex flex-col gap-1">
        <span className="text-text-secondary">Position</span>
        <div className="grid grid-cols-3 gap-1">
          {SUBTITLE_POSITIONS.map((p) => (
            <button
              key={p}
              type="button"
              aria-pressed={position === p}
              onClick={() => void setSubtitlePosition(subtitleId, p)}
              className={mergeClassNames('rounded border px-2 py-1', position === p ? 'border-primary bg-primary/15 text-primary' : 'border-border hover:bg-white/5')}
            >
              {POSITION_LABELS[p]}
            </button>
          ))}
        </div>
      </div>
      <label className="flex flex-col gap-1">
        <span className="text-text-secondary">Font Size</span>
        <input
          type="number"
          aria-label="Font Size"
          min={8}
          max={200}
          value={size}
          className={field}
          onChange={(e) => {
            const v = Number(e.target.value);
            if (Number.isFinite(v) && v >= 8 && v <= 200) void updateSubtitleStyle(subtitleId, { fontSize: v });
          }}
        />
      </label>
    </div>
  );
}
