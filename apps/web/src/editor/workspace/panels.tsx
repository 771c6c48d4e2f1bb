/**
 * The work areas' panels as the workspace places them. The assets area hosts the template tools;
 * the stage hands its canvas to the render bridge; the other areas show their state plainly.
 */
import { useState, type ComponentType } from 'react';
import { mergeClassNames } from '@/ui';
import { Preview } from '../preview/Preview';
import { AssetsPanel } from '../assets/AssetsPanel';
import { Timeline } from '../timeline/Timeline';
import { InspectorPanel } from '../inspector/InspectorPanel';
import { KeyframeEditor, type KeyframeEditorProps } from '../timeline/keyframes';

/** The preview stage: the project-sized canvas, its transport bar and the paused still frame. */
export function StageArea() {
  return <Preview />;
}

function ClosableHeader({ title, onClose }: { title: string; onClose: () => void }) {
  return (
    <div className="flex h-8 items-center justify-between border-b border-border px-3 text-xs font-semibold">
      {title}
      <button type="button" onClick={onClose} className="text-text-muted hover:text-text-primary" aria-label={`Close ${title}`}>
        ×
      </button>
    </div>
  );
}

export function AudioMixerArea({ onClose }: { onClose: () => void }) {
  return (
    <div className="flex h-28 shrink-0 flex-col border-b border-border bg-background-secondary" data-testid="audio-mixer-panel">
      <ClosableHeader title="Audio Mixer" onClose={onClose} />
    </div>
  );
}

export type { KeyframeEditorProps };

export function KeyframeEditorArea(props: KeyframeEditorProps) {
  return <KeyframeEditor {...props} />;
}

/** The components placed in the five areas; later panels replace the plain ones here. */
export interface WorkspacePanels {
  assets: ComponentType;
  stage: ComponentType;
  inspector: ComponentType;
  timeline: ComponentType;
}

export const DEFAULT_PANELS: WorkspacePanels = {
  assets: AssetsPanel,
  stage: StageArea,
  inspector: InspectorPanel,
  timeline: Timeline,
};
