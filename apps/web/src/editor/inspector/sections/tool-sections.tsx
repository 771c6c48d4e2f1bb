/**
 * The bodies of the inspector's assisted-tool sections, keyed by section id (or title where the
 * section has none). The inspector mounts the body when its section opens, and offers a section
 * only where the project holds what it works on.
 */
import type { ComponentType } from 'react';
import type { Project } from '@/project/types';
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

/** What a tool section needs in the project to have anything to set; without it the section is not offered. */
const NEEDS: Record<string, (project: Project) => boolean> = {
  // The cuts follow the beats of an audio clip, chosen among the project's.
  'auto-edit': (project) => project.timeline.tracks.some((track) => track.type === 'audio' && track.clips.length > 0),
};

/** The body of a tool section, or undefined where the section is not one or has nothing to work on in this project. */
export function toolSectionBody(key: string, project: Project): ComponentType<ToolSectionProps> | undefined {
  const needs = NEEDS[key];
  return needs && !needs(project) ? undefined : BODIES[key];
}
