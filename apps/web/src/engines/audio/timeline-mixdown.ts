/**
 * Offline mixdown of a stretch of the timeline. Each sounding clip is prepared over its whole span
 * once (decoded, its effect chain run, played at its speed or backwards) and kept; a stretch then
 * takes its samples from that by the clip-local sample index, with volume, volume keyframes,
 * fades and pan worked out per sample, then the mixer's stage: the track's fader and pan and the
 * master fader, as the preview's graph runs each clip into its track's gain and panner and those into
 * the master gain. So a stretch never depends on where it begins: two 15 s stretches join into
 * exactly the samples of one 30 s mix, effect tails and fades included.
 */
import type { AudioEffect, Clip, Project, Track } from '@/project/types';
import { clipMediaTime } from '@/project/speed';
import { shownClips } from '@/project/compound-clips';
import {
  clampVolume,
  clipPanCurve,
  getVolumeAutomationPointsForRange,
  resolveClipAudioEffects,
  resolveClipPan,
  resolveClipVolumeAutomation,
  type GainPoint,
  type VolumeKeyframe,
} from './clip-audio';

/** One clip's part in the stretch [s, s + d). */
export interface ClipRenderInfo {
  clipId: string;
  mediaId: string;
  /** Source position at the part's start: the media time the clip's speed record maps its start to. */
  sourceTime: number;
  /** How far into the clip the part begins (timeline seconds). */
  clipOffset: number;
  timelineStartTime: number;
  duration: number;
  volume: number;
  volumeAutomation: VolumeKeyframe[];
  pan: number;
  /** The clip's pan over clip-local time when keyframed (overrides `pan`). */
  panAt?: (localTime: number) => number;
  effects: AudioEffect[];
  fadeIn?: number;
  fadeOut?: number;
  speed: number;
  reversed: boolean;
  audioTrackIndex: number;
  /** The mixer's gain after the clip: its track's fader times the master fader (1 when absent). */
  busGain?: number;
  /** The mixer's pan of the clip's track, after the clip's own pan (0 when absent). */
  busPan?: number;
}

export interface MixTrack {
  track: Track;
  clips: Array<{ clip: Clip; info: ClipRenderInfo }>;
}

const EXCLUDED_FROM_CHAIN = new Set(['pan', 'fadeIn', 'fadeOut']);

/** Effects run on a clip's samples: the enabled ones other than pan and the fades. */
export function chainEffects(effects: readonly AudioEffect[]): AudioEffect[] {
  return effects.filter((e) => e.enabled && !EXCLUDED_FROM_CHAIN.has(e.type));
}

export function clipRenderInfo(clip: Clip, project: Project, s: number, d: number): ClipRenderInfo {
  const timeline = project.timeline;
  const speed = clip.speed && clip.speed > 0 ? clip.speed : 1;
  const timelineStartTime = Math.max(clip.startTime, s);
  const clipOffset = timelineStartTime - clip.startTime;
  const end = Math.min(clip.startTime + clip.duration, s + d);
  const effects = resolveClipAudioEffects(clip, timeline);
  const info: ClipRenderInfo = {
    clipId: clip.id,
    mediaId: clip.mediaId,
    sourceTime: clipMediaTime(clip, timelineStartTime),
    clipOffset,
    timelineStartTime,
    duration: Math.max(0, end - timelineStartTime),
    volume: clip.volume ?? 1,
    volumeAutomation: resolveClipVolumeAutomation(clip, timeline),
    pan: resolveClipPan(clip, timeline),
    effects,
    speed,
    reversed: clip.reversed ?? false,
    audioTrackIndex: clip.audioTrackIndex ?? 0,
  };
  const panAt = clipPanCurve(clip);
  if (panAt) info.panAt = panAt;
  if (clip.fade) {
    info.fadeIn = clip.fade.fadeIn;
    info.fadeOut = clip.fade.fadeOut;
  }
  return info;
}

/**
 * The tracks that sound in the stretch, in timeline order, with their overlapping clips. Solo is
 * decided over every audio and video track; muted tracks are silent. Hidden tracks sound: hiding a
 * track takes its picture out, muting takes its sound out, in the export and the preview alike.
 */
export function collectMixTracks(project: Project, s: number, d: number): MixTrack[] {
  const tracks = project.timeline.tracks.filter((t) => t.type === 'audio' || t.type === 'video');
  const anySolo = tracks.some((t) => t.solo);
  const master = mixerGain(project.timeline.masterVolume);
  const out: MixTrack[] = [];
  for (const track of tracks) {
    if (track.muted || (anySolo && !track.solo)) continue;
    const bus = { busGain: mixerGain(track.volume) * master, busPan: mixerPan(track.pan) };
    const clips = [...track.clips, ...placedCompoundSound(project, track.id)]
      .filter((c) => c.startTime < s + d && c.startTime + c.duration > s)
      .map((clip) => ({ clip, info: { ...clipRenderInfo(clip, project, s, d), ...bus } }));
    if (clips.length > 0) out.push({ track, clips });
  }
  return out;
}

/**
 * The sounding clips of the compound clips placed on a track, where the placement puts them (cut to
 * its in and out points as the picture is), at the placement's volume times their own: the clips of
 * the content's unmuted audio and video tracks. Their ids are the placement's and the content
 * clip's, so each keeps its prepared sound while it stays put.
 */
export function placedCompoundSound(project: Pick<Project, 'compoundClips' | 'compoundInstances'>, trackId: string): Clip[] {
  const out: Clip[] = [];
  for (const instance of project.compoundInstances ?? []) {
    if (instance.trackId !== trackId) continue;
    const compound = project.compoundClips?.find((c) => c.id === instance.compoundClipId);
    if (!compound) continue;
    const sounding = new Set(compound.content.tracks.filter((t) => (t.type === 'audio' || t.type === 'video') && !t.muted).map((t) => t.id));
    const sources = new Map(compound.content.clips.map((c) => [c.id, c]));
    let next = 0;
    const { clips, ids } = shownClips(compound, instance, () => `copy-${next++}`);
    const names = new Map([...ids].map(([source, copy]) => [copy, source]));
    for (const clip of clips) {
      const source = sources.get(names.get(clip.id) ?? '');
      if (!source || !sounding.has(source.trackId)) continue;
      out.push({ ...clip, id: `${instance.id}:${source.id}`, trackId, volume: (clip.volume ?? 1) * (Number.isFinite(instance.volume) ? instance.volume : 1) });
    }
  }
  return out;
}

// ---------------------------------------------------------------------------------------------------
// Gains
// ---------------------------------------------------------------------------------------------------

/** A mixer fader's gain as the graph takes it: 0 … 4, 1 when unset or not a number. */
export function mixerGain(volume: number | undefined): number {
  return typeof volume === 'number' && Number.isFinite(volume) ? Math.min(4, Math.max(0, volume)) : 1;
}

/** A mixer pan as the graph takes it: −1 … 1, 0 when unset or not a number. */
export function mixerPan(pan: number | undefined): number {
  return typeof pan === 'number' && Number.isFinite(pan) ? Math.min(1, Math.max(-1, pan)) : 0;
}

/** The equal-power gains of a panner at `pan` (−1 … 1): mono input spread over both sides; stereo input with the far side folded in. */
export function panGains(pan: number, mono: boolean): { left: number; right: number } {
  const p = mixerPan(pan);
  const x = mono ? (p + 1) / 2 : p <= 0 ? p + 1 : p;
  return { left: Math.cos((x * Math.PI) / 2), right: Math.sin((x * Math.PI) / 2) };
}

/** The fade curve at clip-local time τ: rising over `fadeIn` from the start, falling over `fadeOut` to the end. */
export function fadeGainAt(localTime: number, clipDuration: number, fadeIn = 0, fadeOut = 0): number {
  let g = 1;
  if (fadeIn > 0) g = Math.min(g, localTime / fadeIn);
  if (fadeOut > 0) g = Math.min(g, (clipDuration - localTime) / fadeOut);
  return Math.min(1, Math.max(0, g));
}

/** Volume (with its keyframes, linear between them) at clip-local times, from the clip's whole-span points. */
export class ClipGain {
  private readonly points: GainPoint[];
  private readonly base: number;
  private cursor = 0;

  constructor(keyframes: readonly VolumeKeyframe[], volume: number, clipDuration: number) {
    this.base = clampVolume(volume);
    this.points = getVolumeAutomationPointsForRange(keyframes, 0, clipDuration, volume);
  }

  /** Gain at τ; calls with rising τ are cheapest. */
  volumeAt(localTime: number): number {
    const p = this.points;
    if (p.length === 0) return this.base;
    if (localTime <= p[0]!.time) return p[0]!.value;
    if (localTime >= p[p.length - 1]!.time) return p[p.length - 1]!.value;
    if (this.cursor >= p.length - 1 || p[this.cursor]!.time > localTime) this.cursor = 0;
    while (this.cursor < p.length - 2 && p[this.cursor + 1]!.time <= localTime) this.cursor++;
    const a = p[this.cursor]!;
    const b = p[this.cursor + 1]!;
    const span = b.time - a.time;
    return span > 0 ? a.value + ((b.value - a.value) * (localTime - a.time)) / span : b.value;
  }
}

// ---------------------------------------------------------------------------------------------------
// Mixing
// ---------------------------------------------------------------------------------------------------

/** Samples of a clip's whole timeline span, by clip-local frame index (0 outside). */
export interface ClipSamples {
  channels: Float32Array[];
  /** Frame of `channels` that holds clip-local frame 0. */
  offset: number;
}

const PAN_BLOCK = 128;

const HALF_POWER = Math.SQRT1_2;

/**
 * A source's channels as the two the mix takes, folded down by the Web Audio speaker rules the
 * preview's graph applies: quad (L, R, SL, SR) as L = ½(L + SL), R = ½(R + SR); 5.1 (L, R, C, LFE,
 * SL, SR) as L = L + √½(C + SL), R = R + √½(C + SR), the LFE left out. One or two channels, and
 * layouts the rules do not name, are taken as they are (their first two).
 */
export function foldToStereo(channels: readonly Float32Array[]): Float32Array[] {
  if (channels.length !== 4 && channels.length !== 6) return channels.slice(0, 2);
  const n = channels[0]!.length;
  const left = new Float32Array(n);
  const right = new Float32Array(n);
  if (channels.length === 4) {
    const [l, r, sl, sr] = channels as [Float32Array, Float32Array, Float32Array, Float32Array];
    for (let i = 0; i < n; i++) {
      left[i] = 0.5 * (l[i]! + sl[i]!);
      right[i] = 0.5 * (r[i]! + sr[i]!);
    }
  } else {
    const [l, r, c, , sl, sr] = channels as Float32Array[];
    for (let i = 0; i < n; i++) {
      left[i] = l![i]! + HALF_POWER * (c![i]! + sl![i]!);
      right[i] = r![i]! + HALF_POWER * (c![i]! + sr![i]!);
    }
  }
  return [left, right];
}

/**
 * Adds clip-local frames [from, from + count) of a clip into `out` at frame `at`, through the
 * volume, fades and a stereo pan with the platform panner's equal-power law, then through the
 * mixer's stage: the track's pan (a stereo panner, as the clip's panner always gives two channels)
 * and the track and master gain.
 */
export function mixClipInto(
  out: Float32Array[],
  at: number,
  samples: ClipSamples,
  from: number,
  count: number,
  info: Pick<ClipRenderInfo, 'pan' | 'panAt' | 'fadeIn' | 'fadeOut' | 'volume' | 'volumeAutomation' | 'busGain' | 'busPan'>,
  clipDuration: number,
  rate: number,
): void {
  const busGain = mixerGain(info.busGain);
  if (busGain === 0) return;
  const busPan = mixerPan(info.busPan);
  const bus = panGains(busPan, false);
  const gain = new ClipGain(info.volumeAutomation, info.volume, clipDuration);
  const src = samples.channels;
  const mono = src.length === 1;
  const left = src[0]!;
  const right = src[1] ?? left;
  let pan = 0;
  let gl = 1;
  let gr = 0;
  // Equal-power panner gains (mono input: one source spread; stereo input: the far side folded in).
  const setPan = (value: number) => {
    pan = mixerPan(value);
    ({ left: gl, right: gr } = panGains(pan, mono));
  };
  setPan(info.panAt ? info.panAt(from / rate) : info.pan);
  const outL = out[0]!;
  const outR = out[1];
  const n = Math.min(count, outL.length - at);
  for (let i = 0; i < n; i++) {
    const k = from + i;
    // A keyframed pan moves in steps of one render quantum, as the platform's panner does.
    if (info.panAt && (k & (PAN_BLOCK - 1)) === 0) setPan(info.panAt(k / rate));
    const j = samples.offset + k;
    const inL = j >= 0 && j < left.length ? left[j]! : 0;
    const inR = j >= 0 && j < right.length ? right[j]! : 0;
    if (inL === 0 && inR === 0) continue;
    const tau = k / rate;
    const g = gain.volumeAt(tau) * fadeGainAt(tau, clipDuration, info.fadeIn, info.fadeOut) * busGain;
    let l: number;
    let r: number;
    if (pan === 0 && !mono) {
      l = inL;
      r = inR;
    } else if (mono) {
      l = inL * gl;
      r = inL * gr;
    } else if (pan <= 0) {
      l = inL + inR * gl;
      r = inR * gr;
    } else {
      l = inL * gl;
      r = inR + inL * gr;
    }
    // The track's panner.
    if (busPan < 0) {
      l += r * bus.left;
      r *= bus.right;
    } else if (busPan > 0) {
      r += l * bus.right;
      l *= bus.left;
    }
    const o = at + i;
    if (outR) {
      outL[o] = outL[o]! + l * g;
      outR[o] = outR[o]! + r * g;
    } else {
      outL[o] = outL[o]! + 0.5 * (l + r) * g;
    }
  }
}
