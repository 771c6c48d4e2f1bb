import { describe, expect, it } from 'vitest';
import { SourceMap, playbackDuration, sourceAtPlayback, speedRecordOf, type SpeedFields } from '@/project/speed';
import type { SpeedKeyframe } from '@/project/types';
import { SOUND_PIECE_SECONDS, renderSpeedPiece, renderSpeedSound, speedPieceSource } from './speed-sound';
import { renderSpeedStretch } from './speed-sound-stage';

const RATE = 8000;
const keys = (...points: [number, number][]): SpeedKeyframe[] => points.map(([time, speed], i) => ({ id: `k${i}`, time, speed, easing: 'linear' }));
const clip = (fields: Partial<SpeedFields> & { pitchCorrection?: boolean } = {}) => ({ inPoint: 0, outPoint: 4, speed: 1, reversed: false, ...fields });

const CLIPS = {
  'speed 2': clip({ speed: 2 }),
  'speed 0.5, reversed': clip({ speed: 0.5, reversed: true }),
  'a 2 s freeze at 1.5 s': clip({ freezeFrames: [{ id: 'f', sourceTime: 1.5, startTime: 1.5, duration: 2 }] }),
  'a ramp 0.5 → 3': clip({ speed: 7, speedKeyframes: keys([0, 0.5], [4, 3]) }),
  'a reversed ramp with a freeze': clip({ reversed: true, speedKeyframes: keys([0, 2], [2, 0.5], [4, 1]), freezeFrames: [{ id: 'f', sourceTime: 2, startTime: 1, duration: 1 }] }),
};

/** Zero crossings per sample of channel data, as ffmpeg's astats counts them. */
function crossingRate(data: Float32Array, from: number, to: number): number {
  let crossings = 0;
  for (let i = from + 1; i < to; i++) if (data[i - 1]! < 0 !== data[i]! < 0) crossings++;
  return crossings / (to - from);
}

const tone = (seconds: number, hz: number) => Float32Array.from({ length: seconds * RATE }, (_, i) => 0.5 * Math.sin((2 * Math.PI * hz * i) / RATE));

describe('the sound along a clip\'s speed record', () => {
  it.each(Object.entries(CLIPS))('reads the picture\'s source offsets, sample by sample (%s)', (_name, fields) => {
    const record = speedRecordOf(fields);
    const map = new SourceMap(record);
    const length = playbackDuration(fields);
    for (let tau = 0; tau < length; tau += length / 97) expect(Math.abs(map.at(tau) - sourceAtPlayback(record, tau))).toBeLessThan(0.002);
  });

  it.each(Object.entries(CLIPS))('plays the source at the mapped offset, silent in a freeze and nothing past the out point (%s)', (_name, fields) => {
    // A source whose every sample says where it is: 0 at the in point, 1 at the out point, loud past it.
    const span = Float32Array.from({ length: 5 * RATE }, (_, i) => (i < 4 * RATE ? i / (4 * RATE) : 10));
    const length = Math.round(playbackDuration(fields) * RATE);
    const [out] = renderSpeedSound([span], { ...fields, pitchCorrection: false }, RATE, length);
    const record = speedRecordOf(fields);
    const map = new SourceMap(record);
    for (let k = 0; k < length; k += 37) {
      const tau = k / RATE;
      const frozen = map.frozenAt(tau) !== undefined;
      if (frozen) expect(out![k]).toBe(0);
      else expect(Math.abs(out![k]! - sourceAtPlayback(record, tau) / 4)).toBeLessThan(0.002);
    }
    expect(Math.max(...out!)).toBeLessThanOrEqual(1);
  });

  it.each([
    { name: '2× with pitch correction keeps 1 kHz', fields: clip({ outPoint: 2, speed: 2 }), pitch: true, hz: 1000 },
    { name: '2× without it doubles the pitch', fields: clip({ outPoint: 2, speed: 2 }), pitch: false, hz: 2000 },
    { name: '0.5× with pitch correction keeps 1 kHz', fields: clip({ outPoint: 2, speed: 0.5 }), pitch: true, hz: 1000 },
    { name: 'a ramp with pitch correction keeps 1 kHz in every quarter second', fields: clip({ outPoint: 2, speedKeyframes: keys([0, 0.5], [1, 3], [2, 1]) }), pitch: true, hz: 1000 },
    { name: 'reversed at 2× with pitch correction keeps 1 kHz', fields: clip({ outPoint: 2, speed: 2, reversed: true }), pitch: true, hz: 1000 },
  ])('$name', ({ fields, pitch, hz }) => {
    const length = Math.round(playbackDuration(fields) * RATE);
    const [out] = renderSpeedSound([tone(2, 1000)], { ...fields, pitchCorrection: pitch }, RATE, length);
    const window = RATE / 4;
    for (let at = 0; at + window <= length; at += window) {
      // Two crossings a period.
      expect(crossingRate(out!, at, at + window) / ((2 * hz) / RATE), `window at ${at / RATE} s`).toBeCloseTo(1, 1);
    }
    // The stretch keeps the level: within 1.5 dB of the tone's own RMS.
    let sum = 0;
    for (let i = RATE / 8; i < length - RATE / 8; i++) sum += out![i]! ** 2;
    const rmsDb = 10 * Math.log10(sum / (length - RATE / 4));
    expect(Math.abs(rmsDb - 20 * Math.log10(0.5 / Math.SQRT2))).toBeLessThan(1.5);
  });

  it('holds silence through a freeze with pitch correction, and plays on after it from the frozen place', () => {
    // A click at every source second.
    const span = Float32Array.from({ length: 4 * RATE }, (_, i) => (i % RATE < 40 ? 0.8 : 0));
    const fields = clip({ speed: 1, speedKeyframes: keys([0, 1], [4, 1]), freezeFrames: [{ id: 'f', sourceTime: 1.5, startTime: 1.5, duration: 2 }], pitchCorrection: true });
    const length = Math.round(playbackDuration(fields) * RATE);
    const [out] = renderSpeedSound([span], fields, RATE, length);
    const onsets: number[] = [];
    for (let k = 0, quiet = 0; k < length; k++) {
      if (Math.abs(out![k]!) > 0.3 && k >= quiet) {
        onsets.push(k / RATE);
        quiet = k + RATE / 4;
      }
    }
    // Source seconds 0, 1 before the freeze; 2 and 3 two seconds later.
    expect(onsets.map((t) => Math.round(t * 100) / 100)).toEqual([0, 1, 4, 5]);
    expect(out!.subarray(1.5 * RATE, 3.5 * RATE).every((v) => v === 0)).toBe(true);
  });

  describe('piece by piece', () => {
    // 25 s of source: a chirp, so that every source frame differs from its neighbours.
    const source = Float32Array.from({ length: 25 * RATE }, (_, i) => 0.5 * Math.sin(2 * Math.PI * (200 + (i / RATE) * 20) * (i / RATE)));
    const long = (fields: Partial<SpeedFields> & { pitchCorrection?: boolean }) => ({ inPoint: 0, outPoint: 25, speed: 1, reversed: false, ...fields });
    const PIECES = {
      '2×': long({ speed: 2, pitchCorrection: false }),
      '2× at its pitch': long({ speed: 2 }),
      '0.5×': long({ speed: 0.5, pitchCorrection: false }),
      '0.5× at its pitch': long({ speed: 0.5 }),
      'a ramp 0.5 → 3 at its pitch': long({ speedKeyframes: keys([0, 0.5], [12, 3], [25, 1]) }),
      'reversed at 1.5× with a freeze across a piece edge': long({ speed: 1.5, reversed: true, freezeFrames: [{ id: 'f', sourceTime: 10, startTime: 9, duration: 2 }] }),
      'a reversed ramp, resampled': long({ reversed: true, speedKeyframes: keys([0, 2], [25, 0.7]), pitchCorrection: false }),
    };

    it.each(Object.entries(PIECES))('gives the whole rendering\'s samples from each piece\'s own window of the source (%s)', (_name, fields) => {
      const length = Math.round(playbackDuration(fields) * RATE);
      const [whole] = renderSpeedSound([source], fields, RATE, length);
      const piece = SOUND_PIECE_SECONDS * RATE;
      // Aligned pieces, and a stretch that starts and ends between edges.
      const stretches: [number, number][] = [];
      for (let from = 0; from < length; from += piece) stretches.push([from, Math.min(length, from + piece)]);
      stretches.push([Math.round(length * 0.37), Math.round(length * 0.61)]);
      for (const [from, to] of stretches) {
        const { first, frames } = speedPieceSource(fields, RATE, length, from, to);
        // The piece sees only its window: frames outside it are not there to read.
        const [part] = renderSpeedPiece({ channels: [source.slice(first, first + frames)], first }, fields, RATE, length, from, to);
        expect(frames, `window of ${from}…${to}`).toBeLessThan(length > 0 ? source.length : 1);
        let differing = 0;
        for (let k = from; k < to; k++) if (part![k - from] !== whole![k]) differing++;
        expect(differing, `frames ${from}…${to}`).toBe(0);
      }
    });

    it.each([
      ['0.5× at its pitch, a stretch across two piece edges', long({ speed: 0.5 }), 7.3, 23.1],
      ['2×, resampled, a stretch inside a piece', long({ speed: 2, pitchCorrection: false }), 1.25, 8],
    ] as const)('mixes a stretch from pieces the source is read in, each a piece long (%s)', async (_name, fields, fromSeconds, toSeconds) => {
      const length = Math.round(playbackDuration(fields) * RATE);
      const [whole] = renderSpeedSound([source], fields, RATE, length);
      const reads: [number, number][] = [];
      const read = async (first: number, frames: number) => {
        reads.push([first, frames]);
        return [source.slice(first, first + frames)];
      };
      const [from, to] = [Math.round(fromSeconds * RATE), Math.round(toSeconds * RATE)];
      const [out] = (await renderSpeedStretch(read, fields, RATE, length, from, to))!;
      expect(out!.length).toBe(to - from);
      expect(out!.every((v, i) => v === whole![from + i])).toBe(true);
      // One read per piece the stretch touches, each the source a piece plays and a grain or two more.
      const piece = SOUND_PIECE_SECONDS * RATE;
      expect(reads.length).toBe(Math.floor((to - 1) / piece) - Math.floor(from / piece) + 1);
      for (const [, frames] of reads) expect(frames).toBeLessThan(piece * fields.speed + 0.2 * RATE);
    });
  });
});

