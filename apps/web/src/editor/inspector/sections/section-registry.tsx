/** Which component fills each inspector section, by section id. */
import type { ReactNode } from 'react';
import type { Clip } from '@/project/types';
import type { InspectorClip, InspectorClipType } from '../inspector-model';
import { VideoEffectsSection } from './VideoEffectsSection';
import { ColorGradingPanel } from './ColorGradingPanel';
import { MaskingSection } from './MaskingSection';
import { GreenScreenSection } from './GreenScreenSection';
import { TextPropertiesSection } from './TextPropertiesSection';
import { SpeedCurvesSection, SpeedDirectionSection } from './SpeedSections';
import { AlignmentSection, BlendModeSection, CropSection, PictureInPictureSection, Transform3DSection, TransformSection } from './TransformSections';

export interface SectionContext {
  clip: InspectorClip;
  type: InspectorClipType;
  timelineClip: Clip | undefined;
}

export const SECTION_CONTENT: Readonly<Record<string, (context: SectionContext) => ReactNode>> = {
  'video-effects': ({ clip }) => <VideoEffectsSection clipId={clip.id} />,
  'color-grading': ({ clip }) => <ColorGradingPanel clipId={clip.id} />,
  'text-properties': ({ clip }) => <TextPropertiesSection clipId={clip.id} />,
  masking: ({ clip }) => <MaskingSection clipId={clip.id} />,
  'green-screen': ({ clip }) => <GreenScreenSection clipId={clip.id} />,
  transform: ({ clip, type }) => <TransformSection clipId={clip.id} type={type} />,
  alignment: ({ clip, type }) => <AlignmentSection clipId={clip.id} type={type} />,
  pip: ({ clip }) => <PictureInPictureSection clipId={clip.id} />,
  crop: ({ clip }) => <CropSection clipId={clip.id} />,
  blending: ({ clip }) => <BlendModeSection clipId={clip.id} />,
  'transform-3d': ({ clip }) => <Transform3DSection clipId={clip.id} />,
  speed: ({ clip }) => <SpeedDirectionSection clipId={clip.id} />,
  'speed-curves': ({ clip }) => <SpeedCurvesSection clipId={clip.id} />,
};

export function sectionContent(sectionId: string | undefined, context: SectionContext): ReactNode | null {
  const render = sectionId && Object.hasOwn(SECTION_CONTENT, sectionId) ? SECTION_CONTENT[sectionId]! : null;
  return render ? render(context) : null;
}
