/** Reverb impulse responses: decaying stereo noise shaped by room size and damping, cached per key. */

export function impulseResponseKey(roomSize: number, damping: number, sampleRate?: number): string {
  const key = `${roomSize.toFixed(2)}_${damping.toFixed(2)}`;
  return sampleRate === undefined ? key : `${key}_${sampleRate}`;
}

export function createImpulseResponse(context: BaseAudioContext, roomSize: number, damping: number): AudioBuffer {
  const seconds = 0.5 + 3.5 * roomSize;
  const frames = Math.max(1, Math.floor(context.sampleRate * seconds));
  const buffer = context.createBuffer(2, frames, context.sampleRate);
  for (let c = 0; c < 2; c++) {
    const data = buffer.getChannelData(c);
    for (let i = 0; i < frames; i++) {
      const t = i / context.sampleRate;
      data[i] = (Math.random() * 2 - 1) * Math.exp((-3 * t) / seconds) * (1 - (damping * t) / seconds);
    }
  }
  return buffer;
}

/** Responses generated once per room size, damping and sample rate (a convolver takes only its own rate). */
export class ImpulseResponseCache {
  private readonly cache = new Map<string, AudioBuffer>();

  get(context: BaseAudioContext, roomSize: number, damping: number): AudioBuffer {
    const key = impulseResponseKey(roomSize, damping, context.sampleRate);
    let buffer = this.cache.get(key);
    if (!buffer) {
      buffer = createImpulseResponse(context, roomSize, damping);
      this.cache.set(key, buffer);
    }
    return buffer;
  }

  clear(): void {
    this.cache.clear();
  }

  get size(): number {
    return this.cache.size;
  }
}
