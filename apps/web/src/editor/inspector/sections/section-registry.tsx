/** Which component fills each inspector section, by section id. */
import type { ReactNode } from 'react';
import type { Clip } from '@/project/types';
import type { InspectorClip, InspectorClipType } from '../inspector-model';
import type { RecipeControls } from '../recipe-controls';
import { VideoEffectsSection } from './VideoEffectsSection';
import { ColorGradingPanel } from './ColorGradingPanel';
import { MaskingSection } from './MaskingSection';
import { GreenScreenSection } from './GreenScreenSection';
import { TextPropertiesSection } from './TextPropertiesSection';
import { StabilizationSection, stabilizesClip } from './StabilizationSection';
import { ShapePropertiesSection, SVGSection } from './ShapeSections';
import { TextAnimationSection } from './TextAnimationSection';
import { InspectorChromaKeySection } from './QuickActionSections';
import { AudioDuckingSection } from './AudioDuckingSection';
import { AutoCutSilenceSection } from './AutoCutSilenceSection';
import { NoiseReductionSection } from './NoiseReductionSection';
import { AudioEffectsSection } from './AudioEffectsSection';
import { TransitionsSection } from './TransitionsSection';
import { KeyframesSection } from './KeyframesSection';
import { MotionPresetsSection } from './MotionPresetsSection';
import { EmphasisAnimationSection } from './EmphasisAnimationSection';
import { MotionPathSection } from './MotionPathSection';
import { ParticleEffectsSection } from './ParticleEffectsSection';
import { AppliedEffectsSection } from './AppliedEffectsSection';
import { SpeedCurvesSection, SpeedDirectionSection } from './SpeedSections';
import { BackgroundRemovalSection } from './BackgroundRemovalSection';
import { TextBehindSubjectSection } from './TextBehindSubjectSection';
import { AlignmentSection, BlendModeSection, CropSection, PictureInPictureSection, Transform3DSection, TransformSection } from './TransformSections';

export interface SectionContext {
  clip: InspectorClip;
  type: InspectorClipType;
  timelineClip: Clip | undefined;
  /** The inspector's edit state and handlers for the selected clip's recipes. */
  recipes: RecipeControls;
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
  stabilization: ({ timelineClip }) => (timelineClip && stabilizesClip(timelineClip) ? <StabilizationSection clip={timelineClip} /> : null),
  'text-animation': ({ clip }) => <TextAnimationSection clipId={clip.id} />,
  'shape-properties': ({ clip }) => <ShapePropertiesSection clipId={clip.id} />,
  'svg-properties': ({ clip }) => <SVGSection clipId={clip.id} />,
  'Chroma Key (Green Screen)': ({ clip }) => <InspectorChromaKeySection clipId={clip.id} />,
  'audio-ducking': ({ clip }) => <AudioDuckingSection clipId={clip.id} />,
  'auto-cut-silence': ({ clip }) => <AutoCutSilenceSection clipId={clip.id} />,
  'background-noise-removal': ({ clip }) => <NoiseReductionSection clipId={clip.id} />,
  'audio-effects': ({ clip }) => <AudioEffectsSection clipId={clip.id} />,
  transitions: ({ clip }) => <TransitionsSection clipId={clip.id} />,
  keyframes: ({ clip }) => <KeyframesSection clipId={clip.id} />,
  'motion-presets': ({ clip }) => <MotionPresetsSection clipId={clip.id} />,
  'emphasis-animation': ({ clip }) => <EmphasisAnimationSection clipId={clip.id} />,
  'motion-path': ({ clip }) => <MotionPathSection clipId={clip.id} />,
  'particle-effects': ({ clip }) => <ParticleEffectsSection clipId={clip.id} clipStartTime={clip.startTime} clipDuration={clip.duration} />,
  'applied-effects': ({ clip, recipes }) => <AppliedEffectsSection clipId={clip.id} recipes={recipes} />,
  speed: ({ clip }) => <SpeedDirectionSection clipId={clip.id} />,
  'speed-curves': ({ clip }) => <SpeedCurvesSection clipId={clip.id} />,
  'background-removal': ({ clip }) => <BackgroundRemovalSection clipId={clip.id} />,
  'text-behind-subject': ({ clip }) => <TextBehindSubjectSection clipId={clip.id} />,
};

export function sectionContent(sectionId: string | undefined, context: SectionContext): ReactNode | null {
  const render = sectionId && Object.hasOwn(SECTION_CONTENT, sectionId) ? SECTION_CONTENT[sectionId]! : null;
  return render ? render(context) : null;
}
