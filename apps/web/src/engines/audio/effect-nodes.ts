/**
 * Web Audio node networks for one audio effect, shared by the realtime graph and the offline
 * effects engine. The offline engine clamps compressor parameters, honours the reverb's pre-delay
 * and knows "gain"; the realtime graph builds compressor parameters as given.
 */
import type { AudioEffect } from '@/project/types';
import { clampParam, isEqBandType } from './audio-effect';
import type { ImpulseResponseCache } from './impulse-response';
import { createNoiseReductionNodeChain } from './noise-reduction-filters';

export interface EffectNodePair {
  input: AudioNode;
  output: AudioNode;
}

export interface BuiltEffect extends EffectNodePair {
  /** Every node made, for disconnection. */
  nodes: AudioNode[];
  eqFilters?: BiquadFilterNode[];
  compressor?: DynamicsCompressorNode;
  reverb?: AudioNode[];
  delay?: AudioNode[];
  noiseReduction?: AudioNode[];
}

export type EffectBuildMode = 'realtime' | 'offline';

const num = (v: unknown, fallback: number) => (typeof v === 'number' && !Number.isNaN(v) ? v : fallback);

function gainNode(context: BaseAudioContext, value: number): GainNode {
  const gain = context.createGain();
  gain.gain.value = value;
  return gain;
}

function buildEq(context: BaseAudioContext, params: Record<string, unknown>, mode: EffectBuildMode): BuiltEffect | null {
  const bands = Array.isArray(params.bands) ? (params.bands as Array<Record<string, unknown>>) : [];
  if (bands.length === 0) return null;
  const filters = bands.map((band) => {
    const filter = context.createBiquadFilter();
    if (isEqBandType(band?.type)) filter.type = band.type;
    else if (mode === 'offline') filter.type = 'peaking';
    else {
      try {
        filter.type = band?.type as BiquadFilterType;
      } catch {
        // A type the platform does not know leaves the filter as it was made (low-pass).
      }
    }
    filter.frequency.value = clampParam(band?.frequency, 1000, 20, 20000);
    filter.gain.value = clampParam(band?.gain, 0, -24, 24);
    filter.Q.value = clampParam(band?.q, 1, 0.1, 18);
    return filter;
  });
  for (let i = 1; i < filters.length; i++) filters[i - 1]!.connect(filters[i]!);
  return { input: filters[0]!, output: filters[filters.length - 1]!, nodes: filters, eqFilters: filters };
}

function buildCompressor(context: BaseAudioContext, p: Record<string, unknown>, mode: EffectBuildMode): BuiltEffect {
  const c = context.createDynamicsCompressor();
  const value = (v: unknown, d: number, lo: number, hi: number) => (mode === 'offline' ? clampParam(v, d, lo, hi) : num(v, d));
  c.threshold.value = value(p.threshold, -24, -60, 0);
  c.ratio.value = value(p.ratio, 4, 1, 20);
  c.attack.value = value(p.attack, 0.003, 0.001, 1);
  c.release.value = value(p.release, 0.25, 0.01, 3);
  c.knee.value = value(p.knee, 30, 0, 40);
  return { input: c, output: c, nodes: [c], compressor: c };
}

function buildReverb(context: BaseAudioContext, p: Record<string, unknown>, mode: EffectBuildMode, irs: ImpulseResponseCache): BuiltEffect {
  const input = gainNode(context, 1);
  const output = gainNode(context, 1);
  const dry = gainNode(context, num(p.dryLevel, 0.7));
  const wet = gainNode(context, num(p.wetLevel, 0.5));
  const convolver = context.createConvolver();
  convolver.buffer = irs.get(context, num(p.roomSize, 0.5), num(p.damping, 0.5));
  input.connect(dry).connect(output);
  const nodes: AudioNode[] = [input, dry, convolver, wet, output];
  const preDelay = num(p.preDelay, 0);
  if (mode === 'offline' && preDelay > 0) {
    const delay = context.createDelay(0.1);
    delay.delayTime.value = Math.min(100, preDelay) / 1000;
    input.connect(delay).connect(convolver);
    nodes.push(delay);
  } else {
    input.connect(convolver);
  }
  convolver.connect(wet).connect(output);
  return { input, output, nodes, reverb: nodes };
}

function buildDelay(context: BaseAudioContext, p: Record<string, unknown>): BuiltEffect {
  const wetLevel = num(p.wetLevel, 0.5);
  const input = gainNode(context, 1);
  const output = gainNode(context, 1);
  const dry = gainNode(context, 1 - wetLevel);
  const wet = gainNode(context, wetLevel);
  const line = context.createDelay(2);
  line.delayTime.value = clampParam(p.time, 0.5, 0, 2);
  const feedback = gainNode(context, clampParam(p.feedback, 0.3, 0, 0.95));
  input.connect(dry).connect(output);
  input.connect(line).connect(wet).connect(output);
  line.connect(feedback).connect(line);
  const nodes = [input, dry, line, wet, feedback, output];
  return { input, output, nodes, delay: nodes };
}

/** The nodes of one effect, or null when the effect builds nothing (unknown type, no EQ bands). */
export function buildAudioEffectNodes(
  context: BaseAudioContext,
  effect: Pick<AudioEffect, 'type' | 'params'>,
  mode: EffectBuildMode,
  irs: ImpulseResponseCache,
): BuiltEffect | null {
  const params = effect.params ?? {};
  switch (effect.type) {
    case 'eq':
      return buildEq(context, params, mode);
    case 'compressor':
      return buildCompressor(context, params, mode);
    case 'reverb':
      return buildReverb(context, params, mode, irs);
    case 'delay':
      return buildDelay(context, params);
    case 'noiseReduction': {
      const chain = createNoiseReductionNodeChain(context, effect);
      return { ...chain, noiseReduction: chain.nodes };
    }
    case 'gain': {
      if (mode !== 'offline') return null;
      const gain = gainNode(context, clampParam(params.value, 1, 0, 4));
      return { input: gain, output: gain, nodes: [gain] };
    }
    default:
      return null;
  }
}
