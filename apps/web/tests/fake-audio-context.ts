// A Web Audio context for unit tests: nodes record their connections and parameters record their
// automation; the clock is moved by hand. Only what the audio engines use is here.

export class FakeParam {
  events: Array<[string, number, number]> = [];
  constructor(public value = 0) {}
  setValueAtTime(value: number, time: number) {
    this.events.push(['set', value, time]);
    this.value = value;
    return this;
  }
  linearRampToValueAtTime(value: number, time: number) {
    this.events.push(['ramp', value, time]);
    this.value = value;
    return this;
  }
  cancelScheduledValues(time: number) {
    this.events.push(['cancel', 0, time]);
    return this;
  }
}

export class FakeNode {
  outputs: FakeNode[] = [];
  constructor(readonly kind: string) {}
  connect<T extends FakeNode>(node: T): T {
    this.outputs.push(node);
    return node;
  }
  disconnect() {
    this.outputs = [];
  }
}

const BIQUAD_TYPES = ['lowpass', 'highpass', 'bandpass', 'lowshelf', 'highshelf', 'peaking', 'notch', 'allpass'];

export class FakeBiquad extends FakeNode {
  private filterType = 'lowpass';
  frequency = new FakeParam(350);
  Q = new FakeParam(1);
  gain = new FakeParam(0);
  constructor() {
    super('biquad');
  }
  get type() {
    return this.filterType;
  }
  set type(value: string) {
    // As in browsers, an unknown type is ignored.
    if (BIQUAD_TYPES.includes(value)) this.filterType = value;
  }
}

export class FakeBuffer {
  readonly channels: Float32Array[];
  constructor(
    readonly numberOfChannels: number,
    readonly length: number,
    readonly sampleRate: number,
  ) {
    this.channels = Array.from({ length: numberOfChannels }, () => new Float32Array(length));
  }
  get duration() {
    return this.length / this.sampleRate;
  }
  getChannelData(c: number) {
    return this.channels[c]!;
  }
  copyToChannel(source: Float32Array, c: number) {
    this.channels[c]!.set(source.subarray(0, this.length));
  }
}

export class FakeSource extends FakeNode {
  buffer: FakeBuffer | null = null;
  playbackRate = new FakeParam(1);
  started: [number, number, number] | null = null;
  stopped = false;
  onended: (() => void) | null = null;
  constructor() {
    super('source');
  }
  start(when = 0, offset = 0, duration = Infinity) {
    if (this.started) throw new Error('already started');
    this.started = [when, offset, duration];
  }
  stop() {
    if (!this.started) throw new Error('not started');
    this.stopped = true;
  }
}

export class FakeAudioContext {
  currentTime = 0;
  state: AudioContextState = 'running';
  readonly sampleRate: number;
  readonly destination = new FakeNode('destination');
  readonly sources: FakeSource[] = [];
  readonly biquads: FakeBiquad[] = [];
  readonly gains: Array<FakeNode & { gain: FakeParam }> = [];
  readonly delays: Array<FakeNode & { delayTime: FakeParam }> = [];
  readonly compressors: Array<FakeNode & Record<'threshold' | 'ratio' | 'attack' | 'release' | 'knee', FakeParam>> = [];

  constructor(sampleRate = 48000) {
    this.sampleRate = sampleRate;
  }
  createGain() {
    const node = Object.assign(new FakeNode('gain'), { gain: new FakeParam(1) });
    this.gains.push(node);
    return node;
  }
  createStereoPanner() {
    return Object.assign(new FakeNode('panner'), { pan: new FakeParam(0) });
  }
  createBiquadFilter() {
    const node = new FakeBiquad();
    this.biquads.push(node);
    return node;
  }
  createDynamicsCompressor() {
    const p = (v: number) => new FakeParam(v);
    const node = Object.assign(new FakeNode('compressor'), { threshold: p(-24), ratio: p(12), attack: p(0.003), release: p(0.25), knee: p(30) });
    this.compressors.push(node);
    return node;
  }
  createConvolver() {
    return Object.assign(new FakeNode('convolver'), { buffer: null as FakeBuffer | null });
  }
  createDelay(maxDelayTime = 1) {
    const node = Object.assign(new FakeNode('delay'), { delayTime: new FakeParam(0), maxDelayTime });
    this.delays.push(node);
    return node;
  }
  createBuffer(channels: number, length: number, sampleRate: number) {
    return new FakeBuffer(channels, length, sampleRate);
  }
  createBufferSource() {
    const node = new FakeSource();
    this.sources.push(node);
    return node;
  }
  async resume() {
    this.state = 'running';
  }
  async suspend() {
    this.state = 'suspended';
  }
  async close() {
    this.state = 'closed';
  }
}

/** The fake as the platform type the engines take. */
export function fakeContext(sampleRate = 48000): { fake: FakeAudioContext; context: AudioContext } {
  const fake = new FakeAudioContext(sampleRate);
  return { fake, context: fake as unknown as AudioContext };
}

export function fakeBuffer(channels: Float32Array[], sampleRate = 48000): AudioBuffer {
  const buffer = new FakeBuffer(channels.length, channels[0]?.length ?? 0, sampleRate);
  channels.forEach((c, i) => buffer.copyToChannel(c, i));
  return buffer as unknown as AudioBuffer;
}
