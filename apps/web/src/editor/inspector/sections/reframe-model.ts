/**
 * Auto reframe's moving crop, as the clip's own keyframes: the subject found in sampled frames of
 * the clip gives a crop of the new frame's shape at each sample (steered by the tracking speed, the
 * centre bias and "Follow Subject", then smoothed), and each crop becomes the clip's place and size
 * in the new frame, so the crop fills it. The subjects found are kept, so a changed setting re-steers
 * the crop without reading the frames again.
 */
import { computeCrop, detectSubjects, smoothKeyframes, type CropKeyframe, type SubjectCandidate } from '@/engines/reframe/auto-reframe-engine';
import { fitSize } from '@/engines/compositing/media-frame';
import type { ReframeSettings } from '@/services/presets/reframe-presets';
import type { Keyframe, Transform } from '@/project/types';

export const REFRAME_KEYFRAME_PREFIX = 'reframe-';
const REFRAMED_PROPERTIES = ['position.x', 'position.y', 'scale.x', 'scale.y'];

/** The subjects found in the clip's sampled frames, at clip-local times, on frames of the given size. */
export interface SubjectSamples {
  width: number;
  height: number;
  samples: { time: number; candidates: SubjectCandidate[] }[];
}

/** A frame's pixels as the analysis reads them. */
export type SampleFrame = { data: Uint8Array | Uint8ClampedArray; width: number; height: number } | null;

/** Local times of the samples: every `interval` seconds over the clip, its last moment included, at most `limit`. */
export function sampleTimes(duration: number, interval = 0.2, limit = 150): number[] {
  if (!(duration > 0)) return [0];
  const step = Math.max(interval, duration / (limit - 1));
  const times: number[] = [];
  for (let t = 0; t < duration - 1e-6; t += step) times.push(Number(t.toFixed(6)));
  times.push(duration);
  return times;
}

/** Reads the subjects at each local time through `frameAt` (null frames are skipped). */
export async function findSubjects(times: readonly number[], frameAt: (localTime: number) => Promise<SampleFrame>, onProgress?: (fraction: number) => void): Promise<SubjectSamples | null> {
  const out: SubjectSamples = { width: 0, height: 0, samples: [] };
  for (const [i, time] of times.entries()) {
    const frame = await frameAt(time);
    onProgress?.((i + 1) / times.length);
    if (!frame) continue;
    [out.width, out.height] = [frame.width, frame.height];
    out.samples.push({ time, candidates: detectSubjects(frame.data as Uint8ClampedArray, frame.width, frame.height) });
  }
  return out.samples.length > 0 ? out : null;
}

export type SteeringSettings = Pick<ReframeSettings, 'trackingSpeed' | 'smoothing' | 'centerBias' | 'followSubject'>;

/** The crops over the samples for a target ratio (width / height). */
export function cropPath(subjects: SubjectSamples, ratio: number, settings: SteeringSettings): CropKeyframe[] {
  let previous = { x: 0, y: 0 };
  const crops = subjects.samples.map(({ time, candidates }) => {
    const crop = computeCrop(subjects.width, subjects.height, ratio, candidates, settings, previous);
    previous = { x: crop.cropX, y: crop.cropY };
    return { time, ...crop, scale: 1 };
  });
  return smoothKeyframes(crops, settings.smoothing);
}

/**
 * The clip's keyframes that make each crop fill an output of W × H: the clip is scaled so the crop's
 * height is the output's and moved so the crop's centre is the output's centre (anchor at the middle).
 */
export function reframeKeyframes(crops: readonly CropKeyframe[], subjects: Pick<SubjectSamples, 'width' | 'height'>, transform: Pick<Transform, 'fitMode' | 'anchor'>, output: { width: number; height: number }): Keyframe[] {
  const fitted = fitSize(transform.fitMode, subjects.width / subjects.height, output.width, output.height);
  // Output pixels per analysed pixel at scale 1.
  const unit = fitted.width / subjects.width;
  const out: Keyframe[] = [];
  for (const crop of crops) {
    const scale = output.height / (crop.cropHeight * unit);
    const cx = crop.cropX + crop.cropWidth / 2;
    const cy = crop.cropY + crop.cropHeight / 2;
    const values: Record<string, number> = {
      'position.x': -scale * unit * (cx - subjects.width * transform.anchor.x),
      'position.y': -scale * unit * (cy - subjects.height * transform.anchor.y),
      'scale.x': scale,
      'scale.y': scale,
    };
    for (const property of REFRAMED_PROPERTIES) out.push({ id: `${REFRAME_KEYFRAME_PREFIX}${property}-${Math.round(crop.time * 1000)}`, property, time: crop.time, value: values[property]!, easing: 'linear' });
  }
  return out;
}

/** The clip's keyframes with the reframe's: earlier reframe keyframes and other keyframes of its properties give way. */
export function withReframe(keyframes: readonly Keyframe[], reframed: readonly Keyframe[]): Keyframe[] {
  return [...keyframes.filter((k) => !k.id.startsWith(REFRAME_KEYFRAME_PREFIX) && !REFRAMED_PROPERTIES.includes(k.property)), ...reframed];
}
