/**
 * The AI tab's "Quick Actions" box and the Effects tab's "Chroma Key (Green Screen)" section, both
 * bound to what the inspector holds itself: the running action's clip marker and its own chroma key.
 */
import { useEffect, useState } from 'react';
import { Loader2 } from 'lucide-react';
import { LabeledSlider, mergeClassNames } from '@/ui';
import { useProjectStore } from '@/state/project-store';
import { useUIStore } from '@/state/ui-store';
import type { InspectorClipType } from '../inspector-model';
import { QUICK_ACTIONS } from '../inspector-model';
import { autoColor, chromaKeyView, dialogueCleanup, inspectorChromaKey, inspectorKeySettings, removeBackground } from '../quick-actions';

const ENHANCED_FOR_MS = 2000;

export function QuickActionsBox({ clipId, type }: { clipId: string; type: InspectorClipType }) {
  const applying = useUIStore((state) => state.effectApplicationClipId !== null && state.effectApplicationClipId === clipId);
  const [enhancing, setEnhancing] = useState(false);
  const [enhanced, setEnhanced] = useState(false);
  useEffect(() => {
    if (!enhanced) return;
    const timer = setTimeout(() => setEnhanced(false), ENHANCED_FOR_MS);
    return () => clearTimeout(timer);
  }, [enhanced]);
  const actions = QUICK_ACTIONS.filter((action) => action.types.includes(type));
  if (actions.length === 0) return null;

  const cleanup = async () => {
    setEnhancing(true);
    try {
      if (await dialogueCleanup(clipId)) setEnhanced(true);
    } finally {
      setEnhancing(false);
    }
  };
  const run: Record<string, () => void> = {
    'Remove Background': () => void removeBackground(clipId),
    'Quick Dialogue Cleanup': () => void cleanup(),
    'Auto-Color': () => void autoColor(clipId),
  };
  const caption = (label: string) => {
    if (label === 'Quick Dialogue Cleanup') {
      if (enhancing) return (
        <>
          <Loader2 size={11} aria-hidden className="animate-spin" /> Cleaning up...
        </>
      );
      if (enhanced) return <span className="text-green-400">✓ Noise Reduced</span>;
    }
    if (label === 'Auto-Color' && applying) return 'Applying...';
    return label;
  };

  return (
    <div className="m-3 rounded border border-border p-2" data-testid="quick-actions">
      <div className="mb-2 text-xs font-semibold">Quick Actions</div>
      <div className="flex flex-wrap gap-1.5">
        {actions.map((action) => (
          <button
            key={action.label}
            type="button"
            data-testid={`quick-action-${action.label}`}
            disabled={applying || (action.label === 'Quick Dialogue Cleanup' && enhancing)}
            onClick={run[action.label]}
            className="flex items-center gap-1 rounded border border-border px-2 py-1 text-[11px] hover:border-primary disabled:opacity-50"
          >
            {caption(action.label)}
          </button>
        ))}
      </div>
    </div>
  );
}

export function InspectorChromaKeySection({ clipId }: { clipId: string }) {
  useProjectStore((state) => state.project.modifiedAt);
  const view = chromaKeyView(inspectorKeySettings(clipId));
  return (
    <div className="flex flex-col gap-2" data-testid="inspector-chroma-key">
      <label className="flex items-center justify-between text-[11px]">
        <span>Enable</span>
        <button
          type="button"
          role="switch"
          aria-checked={view.chromaKeyEnabled}
          aria-label="Enable"
          onClick={() => inspectorChromaKey.toggle(clipId, !view.chromaKeyEnabled)}
          className={mergeClassNames('h-4 w-7 rounded-full transition-colors', view.chromaKeyEnabled ? 'bg-primary' : 'bg-border')}
        >
          <span className={mergeClassNames('block h-3 w-3 rounded-full bg-white transition-transform', view.chromaKeyEnabled ? 'translate-x-3.5' : 'translate-x-0.5')} />
        </button>
      </label>
      {view.chromaKeyEnabled && (
        <>
          <label className="flex items-center justify-between text-[10px]">
            <span className="text-text-secondary">Key Color</span>
            <input type="color" aria-label="Key Color" value={view.keyColor} onChange={(event) => inspectorChromaKey.keyColor(clipId, event.target.value)} className="h-6 w-10 bg-transparent" />
          </label>
          <LabeledSlider label="Tolerance" min={0} max={100} unit="%" value={view.tolerance} onChange={(percent) => inspectorChromaKey.tolerance(clipId, percent)} />
        </>
      )}
    </div>
  );
}
