/** Which component fills each inspector section, by section id. */
import type { ReactNode } from 'react';
import type { Clip } from '@/project/types';
import type { InspectorClip, InspectorClipType } from '../inspector-model';
import { VideoEffectsSection } from './VideoEffectsSection';
import { ColorGradingPanel } from './ColorGradingPanel';

export interface SectionContext {
  clip: InspectorClip;
  type: InspectorClipType;
  timelineClip: Clip | undefined;
}

export const SECTION_CONTENT: Readonly<Record<string, (context: SectionContext) => ReactNode>> = {
  'video-effects': ({ clip }) => <VideoEffectsSection clipId={clip.id} />,
  'color-grading': ({ clip }) => <ColorGradingPanel clipId={clip.id} />,
};

export function sectionContent(sectionId: string | undefined, context: SectionContext): ReactNode | null {
  const render = sectionId && Object.hasOwn(SECTION_CONTENT, sectionId) ? SECTION_CONTENT[sectionId]! : null;
  return render ? render(context) : null;
}
