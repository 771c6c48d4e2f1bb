/**
 * The bodies of the inspector's assisted-tool sections, keyed by section id (or title where the
 * section has none). The inspector mounts the body when its section opens.
 */
import type { ComponentType } from 'react';
import type { InspectorClip } from '../inspector-model';
import { BeatSyncPanel } from './BeatSyncPanel';
import { AIHighlightsPanel, AutoCaptionsSection } from './AITabSections';
import { AutoEditSection, AutoReframeSection } from './AutoEditReframeSections';
import { AdjustmentLayersSection, MotionTrackingSection, NestedSequencesSection } from './PeripherySections';

export interface ToolSectionProps {
  clip: InspectorClip;
}

const BODIES: Record<string, ComponentType<ToolSectionProps>> = {
  'beat-sync': ({ clip }) => <BeatSyncPanel clipId={clip.id} />,
  'auto-captions': ({ clip }) => <AutoCaptionsSection clipId={clip.id} />,
  'ai-highlights': ({ clip }) => <AIHighlightsPanel clipId={clip.id} />,
  'auto-edit': () => <AutoEditSection onClose={() => {}} />,
  'auto-reframe': ({ clip }) => <AutoReframeSection clipId={clip.id} />,
  'motion-tracking': ({ clip }) => <MotionTrackingSection clipId={clip.id} />,
  'Nested Sequences': () => <NestedSequencesSection />,
  'Adjustment Layers': ({ clip }) => <AdjustmentLayersSection clipId={clip.id} />,
};

export function toolSectionBody(key: string): ComponentType<ToolSectionProps> | undefined {
  return BODIES[key];
}
