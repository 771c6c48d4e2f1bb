/// <reference lib="webworker" />
// Renders a clip's sound along its speed record off the page's main thread (`speed-sound-stage.ts`).
import { setSpeedCurveEasing } from '@/project/speed';
import { easeByName } from '@/engines/animation/keyframe-value';
import { runSpeedSoundJob } from './speed-sound';
import type { SpeedSoundJob, SpeedSoundJobResult } from './speed-sound-stage';

// The curve's easings, as the speed engine installs them on the page: without them a curve would ease linearly here.
setSpeedCurveEasing((p, name) => easeByName(p, name));

self.onmessage = (event: MessageEvent<SpeedSoundJob>) => {
  const { id, ...job } = event.data;
  try {
    const channels = runSpeedSoundJob(job) as Float32Array<ArrayBuffer>[];
    const result: SpeedSoundJobResult = { id, channels };
    self.postMessage(result, channels.map((c) => c.buffer));
  } catch (error) {
    const result: SpeedSoundJobResult = { id, error: error instanceof Error ? error.message : String(error) };
    self.postMessage(result);
  }
};
