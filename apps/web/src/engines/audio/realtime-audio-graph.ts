/**
 * The timeline's sound during preview: one signal chain per track on the master clock's context,
 * a master gain, and a look-ahead scheduler that starts clip sources 0.2 s ahead, every 100 ms.
 * Each clip source runs through a chain of its own (its effects, then its pan), as the export mixes
 * every clip through its own effects and pan: at a cut the next clip never sounds through the
 * previous clip's effects.
 */
import type { AudioEffect } from '@/project/types';
import { scheduleVolumeAutomationOnGain, type VolumeKeyframe } from './clip-audio';
import { buildAudioEffectNodes } from './effect-nodes';
import { ImpulseResponseCache } from './impulse-response';
import { getMasterClock, type MasterTimelineClock } from './master-clock';
import { chainEffects, fadeGainAt } from './timeline-mixdown';

export interface AudioTrackConfig {
  trackId: string;
  volume: number;
  pan: number;
  muted: boolean;
  solo: boolean;
  effects: AudioEffect[];
}

export interface ScheduledAudioClip {
  clipId: string;
  trackId: string;
  audioBuffer: AudioBuffer;
  startTime: number;
  endTime: number;
  mediaOffset: number;
  volume: number;
  volumeAutomation: VolumeKeyframe[];
  pan: number;
  /** The clip's pan over clip-local time, when it is keyframed (overrides `pan`). */
  panAt?: (localTime: number) => number;
  /** The clip's effects: run on this clip alone. */
  effects: AudioEffect[];
  speed: number;
  /** Plays the clip's source span backwards, from its end to `mediaOffset`, as the mixdown does. */
  reversed?: boolean;
  /** Seconds of the clip's fade in from its start and fade out to its end, as the mixdown applies them. */
  fadeIn?: number;
  fadeOut?: number;
  /**
   * When this is one part of a longer clip (a piece of a long file): the part's start in clip-local
   * seconds and the whole clip's length, so that its volume, fades and pan follow the whole clip's.
   */
  clipOffset?: number;
  clipLength?: number;
  /**
   * The parts of one clip (pieces of a long file) carry the clip's id here: they play through one
   * chain of its effects and pan, so an effect's state (a reverb's tail, a delay's echoes) runs on
   * across the parts' edges, as it does over the whole clip in the export.
   */
  chainId?: string;
}

export type ClipProvider = (time: number) => ScheduledAudioClip[];

interface AudioTrackNodes {
  inputGain: GainNode;
  effectChainInput: AudioNode;
  effectChainOutput: AudioNode;
  panNode: StereoPannerNode;
  outputGain: GainNode;
  compressor?: DynamicsCompressorNode;
  eqFilters: BiquadFilterNode[];
  noiseReductionNodes: AudioNode[];
  reverbNodes?: AudioNode[];
  delayNodes?: AudioNode[];
  /** Every node of the chain, for disconnection. */
  allNodes: AudioNode[];
}

interface ScheduledSource {
  clipId: string;
  source: AudioBufferSourceNode;
  gain: GainNode;
  /** The clip's own chain after its gain: effect nodes and its panner. */
  chain: AudioNode[];
  /** Where the clip's chain ends (its panner), joined to the track's input. */
  output: AudioNode;
  startedAt: number;
  duration: number;
  /** The chain of effects this part shares with the other parts of its clip (see `chainId`). */
  shared?: SharedChain;
}

/** One clip's chain of effects and pan that its parts play through; released when the last part using it ends. */
interface SharedChain {
  key: string;
  /** Where the parts' gains join. */
  input: GainNode;
  chain: AudioNode[];
  panner: StereoPannerNode;
  users: number;
}

/**
 * What the graph needs of the editor's transport (the timeline view store can satisfy it): the
 * playhead, whether the timeline plays, and change notices.
 */
export interface PlaybackTransport {
  getPlayhead(): number;
  isPlaying(): boolean;
  subscribe(listener: () => void): () => void;
}

const SCHEDULE_AHEAD = 0.2;
const TICK_MS = 100;
const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));

/** Seconds a mixer change (fader, pan, mute, solo, master) takes to arrive: short enough to be at once, long enough not to click. */
export const MIX_GLIDE = 0.012;

/** Moves a parameter from where it is now to `value` over `MIX_GLIDE`, from context time `now`. */
function glide(param: AudioParam, value: number, now: number): void {
  param.cancelScheduledValues(now);
  param.setValueAtTime(param.value, now);
  param.linearRampToValueAtTime(value, now + MIX_GLIDE);
}

/** The mixer's settings of one track as the project keeps them. */
export interface TrackMix {
  id: string;
  volume?: number;
  pan?: number;
  muted?: boolean;
  solo?: boolean;
}

/**
 * The clip's fades on `param` from clip-local time `from`, heard from context time `at`: the fade
 * curve is linear between its corners, so ramps through them give it exactly.
 */
function scheduleFades(param: AudioParam, fadeIn: number, fadeOut: number, length: number, from: number, at: number, rate: number): void {
  const gain = (local: number) => fadeGainAt(local, length, fadeIn, fadeOut);
  const corners = [fadeIn, length - fadeOut, length];
  if (fadeIn > 0 && fadeOut > 0 && fadeIn + fadeOut > length) corners.push((length * fadeIn) / (fadeIn + fadeOut));
  param.setValueAtTime(gain(from), at);
  for (const local of [...new Set(corners)].filter((c) => c > from && c <= length).sort((a, b) => a - b)) {
    param.linearRampToValueAtTime(gain(local), at + (local - from) / rate);
  }
}

const PAN_STEP = 0.02;

/** The clip's pan on `param` from clip-local `from`, heard from context time `at`: ramps every 20 ms when keyframed. */
function schedulePan(param: AudioParam, clip: Pick<ScheduledAudioClip, 'pan' | 'panAt'>, from: number, length: number, at: number, rate: number): void {
  const panAt = clip.panAt;
  if (!panAt) {
    param.setValueAtTime(clamp(clip.pan, -1, 1), at);
    return;
  }
  param.setValueAtTime(clamp(panAt(from), -1, 1), at);
  for (let local = from + PAN_STEP; local < length + PAN_STEP; local += PAN_STEP) {
    const t = Math.min(local, length);
    param.linearRampToValueAtTime(clamp(panAt(t), -1, 1), at + (t - from) / rate);
  }
}

function quietly(action: () => void): void {
  try {
    action();
  } catch {
    // Stopping a source that never started or already ended throws; nothing is lost.
  }
}

export class RealtimeAudioGraph {
  private readonly context: AudioContext;
  private readonly masterGain: GainNode;
  private readonly tracks = new Map<string, AudioTrackNodes>();
  private readonly configs = new Map<string, AudioTrackConfig>();
  private readonly sources = new Map<string, ScheduledSource[]>();
  private readonly sharedChains = new Map<string, SharedChain>();
  private readonly impulseResponses = new ImpulseResponseCache();
  private readonly reversedCopies = new WeakMap<AudioBuffer, AudioBuffer>();
  private hasSoloTracks = false;
  private isPlaying = false;
  private lastScheduledTime = 0;
  private seekPending = false;
  private readonly scheduleAheadTime = SCHEDULE_AHEAD;
  private schedulerId: ReturnType<typeof setInterval> | null = null;
  /** The running scheduler's turn: a seek while playing takes one at once. */
  private schedulerTick: (() => void) | null = null;
  private masterVolume = 1;
  private previewMuted = false;
  /** The project's mix of tracks the graph has not made yet: a track made for a scheduled clip starts with it. */
  private readonly pendingMix = new Map<string, TrackMix>();

  constructor(private readonly clock: MasterTimelineClock) {
    this.context = clock.getAudioContext();
    this.masterGain = this.context.createGain();
    this.masterGain.connect(this.context.destination);
  }

  getAudioContext(): AudioContext {
    return this.context;
  }

  getMasterGain(): GainNode {
    return this.masterGain;
  }

  setMasterVolume(volume: number): void {
    const v = clamp(volume, 0, 4);
    if (v === this.masterVolume) return;
    this.masterVolume = v;
    this.applyMasterGain();
  }

  getMasterVolume(): number {
    return this.masterVolume;
  }

  setPreviewMuted(muted: boolean): void {
    this.previewMuted = muted;
    this.applyMasterGain();
  }

  applyMasterGain(): void {
    glide(this.masterGain.gain, this.previewMuted ? 0 : this.masterVolume, this.context.currentTime);
  }

  createTrack(config: AudioTrackConfig): void {
    this.removeTrack(config.trackId);
    config.volume = clamp(config.volume, 0, 4);
    config.pan = clamp(config.pan, -1, 1);
    this.configs.set(config.trackId, config);

    const inputGain = this.context.createGain();
    const panNode = this.context.createStereoPanner();
    panNode.pan.value = clamp(config.pan, -1, 1);
    const outputGain = this.context.createGain();
    outputGain.gain.value = config.volume;
    const entry = this.context.createGain();
    const nodes: AudioTrackNodes = {
      inputGain,
      effectChainInput: entry,
      effectChainOutput: entry,
      panNode,
      outputGain,
      eqFilters: [],
      noiseReductionNodes: [],
      allNodes: [inputGain, entry, panNode, outputGain],
    };
    let last: AudioNode = entry;
    for (const effect of config.effects) {
      if (!effect.enabled) continue;
      const built = buildAudioEffectNodes(this.context, effect, 'realtime', this.impulseResponses);
      if (!built) continue;
      last.connect(built.input);
      last = built.output;
      nodes.allNodes.push(...built.nodes);
      if (built.compressor) nodes.compressor = built.compressor;
      if (built.eqFilters) nodes.eqFilters.push(...built.eqFilters);
      if (built.noiseReduction) nodes.noiseReductionNodes.push(...built.noiseReduction);
      if (built.reverb) nodes.reverbNodes = built.reverb;
      if (built.delay) nodes.delayNodes = built.delay;
    }
    nodes.effectChainOutput = last;
    inputGain.connect(entry);
    last.connect(panNode);
    panNode.connect(outputGain);
    outputGain.connect(this.masterGain);
    this.tracks.set(config.trackId, nodes);
    this.sources.set(config.trackId, []);
    this.applyAudibility(config.trackId);
    this.updateSolo();
  }

  removeTrack(trackId: string): void {
    const nodes = this.tracks.get(trackId);
    for (const s of this.sources.get(trackId) ?? []) this.silence(s);
    this.sources.delete(trackId);
    if (nodes) for (const node of nodes.allNodes) quietly(() => node.disconnect());
    this.tracks.delete(trackId);
    const hadConfig = this.configs.delete(trackId);
    if (nodes || hadConfig) this.updateSolo();
  }

  /** A track's fader (clamped 0 … 4); a track the graph has not made takes its value when it is made. */
  updateTrackVolume(trackId: string, volume: number): void {
    const v = clamp(volume, 0, 4);
    const config = this.configs.get(trackId);
    if (!config || config.volume === v) return;
    config.volume = v;
    this.applyAudibility(trackId);
  }

  /** A track's pan (clamped −1 … 1). */
  updateTrackPan(trackId: string, pan: number): void {
    const p = clamp(pan, -1, 1);
    const nodes = this.tracks.get(trackId);
    const config = this.configs.get(trackId);
    if (!nodes || !config || config.pan === p) return;
    glide(nodes.panNode.pan, p, this.context.currentTime);
    config.pan = p;
  }

  /**
   * The project's mix on the graph: each track's fader, pan, mute and solo, and the master fader
   * (absent values are 1, 0, off, off and 1). Values that did not change are left alone; a track
   * the graph has not made yet takes its values when it is made. Each change glides in over
   * `MIX_GLIDE`: heard at once, without a click.
   */
  followMix(tracks: Iterable<TrackMix>, masterVolume: number | undefined): void {
    this.pendingMix.clear();
    let soloChanged = false;
    for (const track of tracks) {
      const config = this.configs.get(track.id);
      if (!config) {
        this.pendingMix.set(track.id, track);
        continue;
      }
      this.updateTrackVolume(track.id, track.volume ?? 1);
      this.updateTrackPan(track.id, track.pan ?? 0);
      if (config.muted !== (track.muted ?? false)) {
        config.muted = track.muted ?? false;
        this.applyAudibility(track.id);
      }
      if (config.solo !== (track.solo ?? false)) {
        config.solo = track.solo ?? false;
        soloChanged = true;
      }
    }
    if (soloChanged) this.updateSolo();
    this.setMasterVolume(masterVolume ?? 1);
  }

  getTrackVolume(trackId: string): number {
    return this.configs.get(trackId)?.volume ?? 1;
  }

  getTrackPan(trackId: string): number {
    return this.configs.get(trackId)?.pan ?? 0;
  }

  setTrackMuted(trackId: string, muted: boolean): void {
    const config = this.configs.get(trackId);
    if (!config) return;
    config.muted = muted;
    this.applyAudibility(trackId);
  }

  setTrackSolo(trackId: string, solo: boolean): void {
    const config = this.configs.get(trackId);
    if (!config) return;
    config.solo = solo;
    this.updateSolo();
  }

  updateTrackEffects(trackId: string, effects: AudioEffect[]): void {
    const config = this.configs.get(trackId);
    if (!config || JSON.stringify(config.effects) === JSON.stringify(effects)) return;
    // The sounding clips go on into the new chain: stopping them would cut a clip's end when the
    // next clip of its track brings other effects, and restart clips that overlap over and over.
    const sounding = this.sources.get(trackId) ?? [];
    this.sources.set(trackId, []);
    this.createTrack({ ...config, effects });
    const track = this.tracks.get(trackId);
    if (!track) return;
    for (const s of sounding) {
      quietly(() => s.output.disconnect());
      s.output.connect(track.inputGain);
    }
    this.sources.set(trackId, sounding);
  }

  scheduleClips(clips: readonly ScheduledAudioClip[]): void {
    for (const clip of clips) this.scheduleClip(clip);
  }

  scheduleClip(clip: ScheduledAudioClip): void {
    if (!this.configs.has(clip.trackId)) {
      const mix = this.pendingMix.get(clip.trackId);
      this.createTrack({ trackId: clip.trackId, volume: mix?.volume ?? 1, pan: mix?.pan ?? 0, muted: mix?.muted ?? false, solo: mix?.solo ?? false, effects: [] });
    }
    const track = this.tracks.get(clip.trackId);
    if (!track) return;
    const c = this.clock.currentTime;
    // A clock started a little ahead holds its time until its start: sound is placed from there.
    const now = Math.max(this.context.currentTime, this.clock.contextStartTime ?? -Infinity);
    // Timeline seconds run `rate` times faster than the context's: starts, lengths and the
    // sources' own rates follow the clock's rate, so the sound stays with the picture.
    const rate = this.clock.rate;
    const length = clip.endTime - clip.startTime;
    const audioBuffer = clip.reversed ? this.reversedBuffer(clip.audioBuffer) : clip.audioBuffer;
    // In the reversed copy, the span that ends at the source's mediaOffset + length × speed starts here.
    const mediaOffset = clip.reversed ? Math.max(0, clip.audioBuffer.duration - clip.mediaOffset - length * clip.speed) : clip.mediaOffset;
    const source = this.context.createBufferSource();
    source.buffer = audioBuffer;
    source.playbackRate.value = clip.speed * rate;
    const gain = this.context.createGain();
    const fadeIn = Math.max(0, clip.fadeIn ?? 0);
    const fadeOut = Math.max(0, clip.fadeOut ?? 0);
    const fade = fadeIn > 0 || fadeOut > 0 ? this.context.createGain() : null;
    if (fade) source.connect(fade).connect(gain);
    else source.connect(gain);
    const shared = clip.chainId !== undefined ? this.sharedChain(clip, track.inputGain) : undefined;
    let chain: AudioNode[];
    let panner: StereoPannerNode;
    if (shared) {
      gain.connect(shared.input);
      chain = [];
      panner = shared.panner;
    } else {
      ({ chain, panner } = this.buildClipChain(gain, clip.effects));
      panner.connect(track.inputGain);
    }
    if (fade) chain.push(fade);
    // The parts of one clip (pieces) meet on a frame of the context: each starts on one, and a part
    // joined midway plays from a whole frame of its buffer, so one part ends on the very frame the
    // next starts (a start between frames would be interpolated against the other's end: a click).
    const sampleRate = this.context.sampleRate;
    const onFrames = clip.chainId !== undefined && rate === 1 && clip.speed === 1 && !clip.reversed && audioBuffer.sampleRate === sampleRate;
    const onFrame = (t: number) => (onFrames ? Math.round(t * sampleRate) / sampleRate : t);
    // At another rate, a part that starts ahead starts on the next frame, from as far into its buffer as
    // the clock runs meanwhile: it goes on from the previous part's last frame as one buffer would (a
    // start between frames is rounded by some web views, which would move the whole part).
    const exactWhen = now + (clip.startTime - c) / rate;
    const aligned = clip.chainId !== undefined && !onFrames && !clip.reversed && audioBuffer.sampleRate === sampleRate && exactWhen > now;
    const when = aligned ? Math.ceil(exactWhen * sampleRate - 1e-6) / sampleRate : onFrame(exactWhen);
    const lead = aligned ? Math.max(0, when - exactWhen) * rate * clip.speed : 0;
    const base = clip.clipOffset ?? 0;
    const whole = clip.clipLength ?? length;
    let duration = length;
    let from = 0;
    if (when > now) {
      scheduleVolumeAutomationOnGain(gain, clip.volumeAutomation, clip.volume, base, length, when, rate);
      if (fade) scheduleFades(fade.gain, fadeIn, fadeOut, whole, base, when, rate);
      source.start(when, mediaOffset + lead, length * clip.speed - lead);
    } else {
      const exact = mediaOffset + (c - clip.startTime) * clip.speed;
      const position = onFrame(exact);
      const elapsed = c - clip.startTime + (position - exact);
      const remaining = length - elapsed;
      if (!(remaining > 0 && position < audioBuffer.duration)) {
        quietly(() => source.disconnect());
        quietly(() => gain.disconnect());
        for (const node of chain) quietly(() => node.disconnect());
        if (shared && shared.users === 0) this.releaseShared(shared);
        return;
      }
      scheduleVolumeAutomationOnGain(gain, clip.volumeAutomation, clip.volume, base + elapsed, remaining, now, rate);
      if (fade) scheduleFades(fade.gain, fadeIn, fadeOut, whole, base + elapsed, now, rate);
      source.start(now, position, remaining * clip.speed);
      duration = remaining;
      from = elapsed;
    }
    schedulePan(panner.pan, clip, base + from, base + length, Math.max(when, now), rate);
    const entry: ScheduledSource = { clipId: clip.clipId, source, gain, chain, output: panner, startedAt: clip.startTime, duration, ...(shared ? { shared } : {}) };
    if (shared) shared.users++;
    this.sources.get(clip.trackId)?.push(entry);
    source.onended = () => {
      const list = this.sources.get(clip.trackId);
      const index = list?.indexOf(entry) ?? -1;
      if (list && index >= 0) list.splice(index, 1);
      this.release(entry);
    };
  }

  /** The chain the parts of the clip share on its track: made by the first part, found by the next while one still plays. */
  private sharedChain(clip: ScheduledAudioClip, trackInput: AudioNode): SharedChain {
    const key = `${clip.trackId}|${clip.chainId}|${JSON.stringify(clip.effects)}`;
    let shared = this.sharedChains.get(key);
    if (!shared) {
      const input = this.context.createGain();
      const { chain, panner } = this.buildClipChain(input, clip.effects);
      panner.connect(trackInput);
      shared = { key, input, chain, panner, users: 0 };
      this.sharedChains.set(key, shared);
    }
    return shared;
  }

  private releaseShared(shared: SharedChain): void {
    if (this.sharedChains.get(shared.key) === shared) this.sharedChains.delete(shared.key);
    quietly(() => shared.input.disconnect());
    for (const node of shared.chain) quietly(() => node.disconnect());
  }

  /** The clip's effects after its gain, then its panner; every node made, for disconnection. */
  private buildClipChain(gain: GainNode, effects: readonly AudioEffect[]): { chain: AudioNode[]; panner: StereoPannerNode } {
    const chain: AudioNode[] = [];
    let last: AudioNode = gain;
    for (const effect of chainEffects(effects)) {
      const built = buildAudioEffectNodes(this.context, effect, 'realtime', this.impulseResponses);
      if (!built) continue;
      last.connect(built.input);
      last = built.output;
      chain.push(...built.nodes);
    }
    const panner = this.context.createStereoPanner();
    last.connect(panner);
    chain.push(panner);
    return { chain, panner };
  }

  private release(s: ScheduledSource): void {
    quietly(() => s.source.disconnect());
    quietly(() => s.gain.disconnect());
    for (const node of s.chain) quietly(() => node.disconnect());
    const shared = s.shared;
    if (shared) {
      s.shared = undefined;
      if (--shared.users <= 0) this.releaseShared(shared);
    }
  }

  stopAllClips(): void {
    for (const [trackId, list] of this.sources) {
      for (const s of list) this.silence(s);
      this.sources.set(trackId, []);
    }
  }

  stopClip(clipId: string): void {
    for (const list of this.sources.values()) {
      const index = list.findIndex((s) => s.clipId === clipId);
      if (index >= 0) {
        this.silence(list[index]!);
        list.splice(index, 1);
        return;
      }
    }
  }

  async resume(): Promise<void> {
    if (this.context.state === 'suspended') await this.context.resume();
  }

  async suspend(): Promise<void> {
    this.stopAllClips();
    if (this.context.state === 'running') await this.context.suspend();
  }

  startScheduler(provider: ClipProvider): void {
    if (this.schedulerId !== null) return;
    this.isPlaying = true;
    if (!this.seekPending) this.lastScheduledTime = this.clock.currentTime;
    this.seekPending = false;
    const tick = () => {
      if (!this.isPlaying) return;
      const horizon = this.clock.currentTime + this.scheduleAheadTime * this.clock.rate;
      if (horizon <= this.lastScheduledTime) return;
      for (const clip of provider(this.lastScheduledTime)) {
        if (clip.startTime > horizon || clip.endTime <= this.lastScheduledTime) continue;
        if (this.sources.get(clip.trackId)?.some((s) => s.clipId === clip.clipId)) continue;
        this.scheduleClip(clip);
      }
      this.lastScheduledTime = horizon;
    };
    tick();
    this.schedulerTick = tick;
    this.schedulerId = setInterval(tick, TICK_MS);
  }

  stopScheduler(): void {
    this.isPlaying = false;
    if (this.schedulerId !== null) clearInterval(this.schedulerId);
    this.schedulerId = null;
    this.schedulerTick = null;
    this.stopAllClips();
  }

  seekTo(time: number): void {
    this.stopAllClips();
    this.lastScheduledTime = time;
    this.seekPending = true;
    // While playing, the sound at the new time is scheduled as soon as the caller's turn is done
    // (the clock has settled on its new base by then), not a scheduler turn later: a clip starting
    // right at the seek keeps its first moments.
    if (this.schedulerTick) queueMicrotask(() => this.schedulerTick?.());
  }

  dispose(): void {
    this.stopScheduler();
    for (const trackId of [...this.configs.keys(), ...this.tracks.keys()]) this.removeTrack(trackId);
    this.impulseResponses.clear();
    quietly(() => this.masterGain.disconnect());
  }

  /** The buffer back to front, made once per buffer. */
  private reversedBuffer(buffer: AudioBuffer): AudioBuffer {
    let copy = this.reversedCopies.get(buffer);
    if (!copy) {
      copy = this.context.createBuffer(buffer.numberOfChannels, buffer.length, buffer.sampleRate);
      for (let c = 0; c < buffer.numberOfChannels; c++) copy.copyToChannel(buffer.getChannelData(c).slice().reverse(), c);
      this.reversedCopies.set(buffer, copy);
    }
    return copy;
  }

  private silence(s: ScheduledSource): void {
    s.source.onended = null;
    quietly(() => s.source.stop());
    this.release(s);
  }

  private applyAudibility(trackId: string): void {
    const config = this.configs.get(trackId);
    const nodes = this.tracks.get(trackId);
    if (!config || !nodes) return;
    const sounds = !config.muted && (!this.hasSoloTracks || config.solo);
    glide(nodes.outputGain.gain, sounds ? config.volume : 0, this.context.currentTime);
  }

  private updateSolo(): void {
    this.hasSoloTracks = [...this.configs.values()].some((c) => c.solo);
    for (const trackId of this.configs.keys()) this.applyAudibility(trackId);
  }
}

/**
 * Keeps the scheduler in step with the editor's transport: playing starts it from the playhead,
 * anything else stops it, and a playhead moved while stopped becomes the next start.
 */
export function followTransport(graph: RealtimeAudioGraph, transport: PlaybackTransport, provider: ClipProvider): () => void {
  let playing = false;
  let playhead = transport.getPlayhead();
  const sync = () => {
    const nowPlaying = transport.isPlaying();
    const nowPlayhead = transport.getPlayhead();
    if (nowPlaying && !playing) {
      graph.seekTo(nowPlayhead);
      graph.startScheduler(provider);
    } else if (!nowPlaying && playing) {
      graph.stopScheduler();
    } else if (!nowPlaying && nowPlayhead !== playhead) {
      graph.seekTo(nowPlayhead);
    }
    playing = nowPlaying;
    playhead = nowPlayhead;
  };
  sync();
  const unsubscribe = transport.subscribe(sync);
  return () => {
    unsubscribe();
    if (playing) graph.stopScheduler();
  };
}

let realtimeGraph: RealtimeAudioGraph | null = null;

export function getRealtimeAudioGraph(): RealtimeAudioGraph {
  realtimeGraph ??= new RealtimeAudioGraph(getMasterClock());
  return realtimeGraph;
}

export function initializeRealtimeAudioGraph(clock?: MasterTimelineClock): RealtimeAudioGraph {
  realtimeGraph?.dispose();
  realtimeGraph = new RealtimeAudioGraph(clock ?? getMasterClock());
  return realtimeGraph;
}
