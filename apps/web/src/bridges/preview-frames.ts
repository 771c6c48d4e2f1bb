/**
 * The preview's clip processing and transitions: a clip's frame through background removal, its
 * video effects and its colour grading, and the transition active at a time, rendered through the
 * transition bridge. Nothing here throws: failures fall back to the unprocessed frame, or to a hard
 * cut at half progress.
 */
import type { Clip, Track } from '@/project/types';
import { getBackgroundRemovalEngine } from '@/engines/segmentation/background-removal-engine';
import { frameSize, type FrameSource } from '@/engines/effects/video-effects-engine';
import { hasGrading } from '@/engines/effects/color-grading';
import type { TransitionSource } from '@/engines/transitions/transition-engine';
import { getEffectsBridge } from './effects-bridge';
import { getTransitionBridge } from './transition-bridge';

export { DEFAULT_PREVIEW_TRANSFORM, drawMediaFrame, formatTimecode } from '@/engines/compositing/media-frame';

type PreviewClip = Pick<Clip, 'id' | 'startTime' | 'duration' | 'mediaId' | 'inPoint'>;

export interface PreviewTransition {
  transitionId: string;
  clipA: PreviewClip;
  clipB: PreviewClip;
  progress: number;
}

const nonEmpty = (image: FrameSource | null | undefined): image is FrameSource => {
  if (!image) return false;
  const { width, height } = frameSize(image);
  return width > 0 && height > 0;
};

/** Background removal, then effects, then colour grading; each step's failure keeps the frame so far. */
export async function processClipFrame(clipId: string, frame: FrameSource): Promise<FrameSource> {
  try {
    let current = frame;
    const removal = getBackgroundRemovalEngine();
    if (removal.isInitialized() && removal.getSettings(clipId).enabled) {
      const { width, height } = frameSize(current);
      try {
        const removed = await removal.processFrame(clipId, current, width, height);
        if (nonEmpty(removed)) current = removed;
      } catch {
        // keep the frame
      }
    }
    const bridge = getEffectsBridge();
    if (!bridge.isInitialized()) return current;
    if (bridge.getEffects(clipId).some((e) => e.enabled)) {
      try {
        const { image } = await bridge.processEffects(clipId, current);
        if (nonEmpty(image)) current = image;
      } catch {
        // keep the frame
      }
    }
    if (hasGrading(bridge.getColorGrading(clipId))) {
      try {
        const { image } = await bridge.processColorGrading(clipId, current);
        if (nonEmpty(image)) current = image;
      } catch {
        // keep the frame
      }
    }
    return current;
  } catch {
    return frame;
  }
}

const pick = (c: Clip): PreviewClip => ({ id: c.id, startTime: c.startTime, duration: c.duration, mediaId: c.mediaId, inPoint: c.inPoint });

/** The first transition of a video or image track that is active at `time`, or null. */
export function findPreviewTransition(time: number, tracks: readonly Track[]): PreviewTransition | null {
  try {
    const bridge = getTransitionBridge();
    if (!bridge.isInitialized()) return null;
    for (const track of tracks) {
      if (track.type !== 'video' && track.type !== 'image') continue;
      for (const transition of bridge.getTransitionsForTrack(track.id)) {
        const clipA = track.clips.find((c) => c.id === transition.clipAId);
        const clipB = track.clips.find((c) => c.id === transition.clipBId);
        if (!clipA || !clipB || !bridge.isTimeInTransition(transition, clipA, time)) continue;
        return { transitionId: transition.id, clipA: pick(clipA), clipB: pick(clipB), progress: bridge.calculateProgress(transition, clipA, time) };
      }
    }
    return null;
  } catch {
    return null;
  }
}

async function render<T>(
  record: PreviewTransition,
  a: TransitionSource,
  b: TransitionSource,
  draw: (transition: NonNullable<ReturnType<ReturnType<typeof getTransitionBridge>['getTransition']>>) => Promise<T | undefined>,
): Promise<T | TransitionSource> {
  const hardCut = record.progress < 0.5 ? a : b;
  try {
    const bridge = getTransitionBridge();
    const transition = bridge.isInitialized() ? bridge.getTransition(record.transitionId) : undefined;
    if (!transition) return hardCut;
    return (await draw(transition)) ?? hardCut;
  } catch {
    return hardCut;
  }
}

/** The blended frame, or the nearer frame (A below half progress, else B) when rendering is not possible. */
export function renderPreviewTransition(record: PreviewTransition, a: TransitionSource, b: TransitionSource): Promise<ImageBitmap | TransitionSource> {
  return render(record, a, b, async (t) => (await getTransitionBridge().renderTransition(a, b, t, record.progress))?.frame);
}

/** As `renderPreviewTransition`, giving the bridge's canvas (for video-element sources). */
export function renderPreviewTransitionToCanvas(record: PreviewTransition, a: TransitionSource, b: TransitionSource): Promise<OffscreenCanvas | TransitionSource> {
  return render(record, a, b, (t) => getTransitionBridge().renderTransitionToCanvas(a, b, t, record.progress));
}
