/**
 * Offline rendering of volume keyframes and fades with shaped curves (linear, exponential,
 * logarithmic, s-curve, bezier), and the volume a keyframe list gives at a time. The editor's own
 * playback and export ramp volume keyframes linearly through clip-audio; this renderer is for
 * offline processing such as ducking a buffer.
 */
import { clampVolume, type VolumeCurve, type VolumeKeyframe } from './clip-audio';
import { decodingContext } from './quiet-context';

export interface VolumeFade {
  duration: number;
  curve: VolumeCurve;
  bezierControls?: VolumeKeyframe['bezierControls'];
}

export interface AutomationResult {
  buffer: AudioBuffer;
  keyframesApplied: number;
}

const CURVE_POINTS = 128;

function bezierShape(x: number, controls?: VolumeKeyframe['bezierControls']): number {
  const c1 = controls?.cp1y ?? 0.1;
  const c2 = controls?.cp2y ?? 0.9;
  const v = 1 - x;
  return 3 * v * v * x * c1 + 3 * v * x * x * c2 + x * x * x;
}

/** The shape of a rendered curve segment (0..1 over the segment), or null for a plain ramp. */
function renderedShape(curve: string | undefined, controls?: VolumeKeyframe['bezierControls']): ((x: number) => number) | null {
  switch (curve) {
    case 'logarithmic':
      return (x) => Math.log10(1 + 9 * x);
    case 's-curve':
      return (x) => x * x * (3 - 2 * x);
    case 'bezier':
      return (x) => bezierShape(x, controls);
    default:
      return null;
  }
}

/** Schedules one segment from `from` at `start` to `to` at `end` on the gain with the curve. */
export function scheduleSegment(gain: AudioParam, from: number, to: number, start: number, end: number, curve: string | undefined, controls?: VolumeKeyframe['bezierControls']): void {
  if (curve === 'exponential') {
    gain.setValueAtTime(Math.max(0.0001, from), start);
    gain.exponentialRampToValueAtTime(Math.max(0.0001, to), end);
    return;
  }
  const shape = renderedShape(curve, controls);
  if (!shape || end <= start) {
    gain.linearRampToValueAtTime(to, end);
    return;
  }
  const values = new Float32Array(CURVE_POINTS);
  for (let i = 0; i < CURVE_POINTS; i++) values[i] = from + (to - from) * shape(i / (CURVE_POINTS - 1));
  gain.setValueCurveAtTime(values, start, end - start);
}

/** The volume at a time: the first keyframe's value before it, the last's after it, shaped between. */
export function getVolumeAtTime(time: number, keyframes: readonly VolumeKeyframe[], baseVolume = 1): number {
  if (keyframes.length === 0) return clampVolume(baseVolume);
  const sorted = [...keyframes].sort((a, b) => a.time - b.time);
  const first = sorted[0]!;
  const last = sorted[sorted.length - 1]!;
  if (time <= first.time) return clampVolume(first.value);
  if (time >= last.time) return clampVolume(last.value);
  const i = sorted.findIndex((k) => k.time > time);
  const a = sorted[i - 1]!;
  const b = sorted[i]!;
  const x = (time - a.time) / (b.time - a.time);
  let shape: number;
  switch (b.curve) {
    case 'exponential':
      shape = x * x;
      break;
    default:
      shape = renderedShape(b.curve, b.bezierControls)?.(x) ?? x;
  }
  return clampVolume(a.value + (b.value - a.value) * shape);
}

type ContextFactory = () => BaseAudioContext;

/** Adopts a given context or makes one on `initialize()`; the offline operations need it. */
export class AudioContextHolder {
  protected context: BaseAudioContext | null = null;

  constructor(private readonly notInitialized: string) {}

  initialize(context?: BaseAudioContext, make: ContextFactory = () => decodingContext({ sampleRate: 48000, latencyHint: 'interactive' })): void {
    this.context = context ?? make();
  }

  isInitialized(): boolean {
    return this.context !== null;
  }

  protected require(): BaseAudioContext {
    if (!this.context) throw new Error(this.notInitialized);
    return this.context;
  }

  dispose(): void {
    const context = this.context as AudioContext | null;
    this.context = null;
    if (context && typeof context.close === 'function' && context.state !== 'closed') void context.close().catch(() => {});
  }
}

export class VolumeAutomation extends AudioContextHolder {
  constructor() {
    super('VolumeAutomation not initialized. Call initialize() first.');
  }

  /** Renders the buffer offline through a gain the callback automates. */
  private async render(buffer: AudioBuffer, automate: (gain: AudioParam) => void): Promise<AudioBuffer> {
    this.require();
    const offline = new OfflineAudioContext(buffer.numberOfChannels, buffer.length, buffer.sampleRate);
    const source = offline.createBufferSource();
    source.buffer = buffer;
    const gain = offline.createGain();
    automate(gain.gain);
    source.connect(gain).connect(offline.destination);
    source.start(0);
    return offline.startRendering();
  }

  async applyVolumeAutomation(buffer: AudioBuffer, keyframes: readonly VolumeKeyframe[], baseVolume = 1): Promise<AutomationResult> {
    this.require();
    const sorted = [...keyframes].sort((a, b) => a.time - b.time);
    const base = clampVolume(baseVolume);
    const rendered = await this.render(buffer, (gain) => {
      const startsAtZero = sorted[0]?.time === 0;
      gain.setValueAtTime(startsAtZero ? clampVolume(sorted[0]!.value) : base, 0);
      let previous = { time: 0, value: base };
      for (const k of sorted) {
        const value = clampVolume(k.value);
        if (k.time === 0) gain.setValueAtTime(value, 0);
        else scheduleSegment(gain, previous.value, value, previous.time, k.time, k.curve, k.bezierControls);
        previous = { time: k.time, value };
      }
      // After the last keyframe the gain holds its value.
    });
    return { buffer: rendered, keyframesApplied: sorted.length };
  }

  applyFadeIn(buffer: AudioBuffer, fade: VolumeFade, targetVolume = 1): Promise<AudioBuffer> {
    const length = Math.min(fade.duration, buffer.duration);
    return this.render(buffer, (gain) => {
      gain.setValueAtTime(0, 0);
      scheduleSegment(gain, 0, targetVolume, 0, length, fade.curve, fade.bezierControls);
    });
  }

  applyFadeOut(buffer: AudioBuffer, fade: VolumeFade, startVolume = 1): Promise<AudioBuffer> {
    const length = Math.min(fade.duration, buffer.duration);
    const start = buffer.duration - length;
    return this.render(buffer, (gain) => {
      gain.setValueAtTime(startVolume, 0);
      if (start > 0) gain.linearRampToValueAtTime(startVolume, start);
      scheduleSegment(gain, startVolume, 0, start, buffer.duration, fade.curve, fade.bezierControls);
    });
  }

  applyFades(buffer: AudioBuffer, fadeIn: VolumeFade, fadeOut: VolumeFade, level = 1): Promise<AudioBuffer> {
    const half = buffer.duration / 2;
    const inLength = Math.min(fadeIn.duration, half);
    const outLength = Math.min(fadeOut.duration, half);
    const outStart = buffer.duration - outLength;
    return this.render(buffer, (gain) => {
      gain.setValueAtTime(0, 0);
      scheduleSegment(gain, 0, level, 0, inLength, fadeIn.curve, fadeIn.bezierControls);
      if (outStart > inLength) gain.linearRampToValueAtTime(level, outStart);
      scheduleSegment(gain, level, 0, outStart, buffer.duration, fadeOut.curve, fadeOut.bezierControls);
    });
  }
}
