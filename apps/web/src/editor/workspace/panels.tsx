/**
 * The work areas' panels as the workspace places them: the assets panel, the preview stage (which
 * hands its canvas to the render bridge), the inspector, the timeline, and the mixer above it.
 */
import type { ComponentType } from 'react';
import { Preview } from '../preview/Preview';
import { AssetsPanel } from '../assets/AssetsPanel';
import { Timeline } from '../timeline/Timeline';
import { InspectorPanel } from '../inspector/InspectorPanel';
import { AudioMixer } from '../mixer/AudioMixer';
import { KeyframeEditor, type KeyframeEditorProps } from '../timeline/keyframes';

/** The preview stage: the project-sized canvas, its transport bar and the paused still frame. */
export function StageArea() {
  return <Preview />;
}

/** The mixer above the timeline while the UI store shows the panel "audioMixer". */
export function AudioMixerArea({ onClose }: { onClose: () => void }) {
  return <AudioMixer onClose={onClose} />;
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
