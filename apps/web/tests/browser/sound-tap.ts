// The preview's sound as a file: a tap (an AudioWorklet) on the realtime graph's master gain records
// both channels while the timeline plays a stretch, each block with its context frame, and the
// recording is written as a float WAV laid on the timeline, so ffmpeg and the sample measures below
// read the preview exactly as they read an export.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import type { AppPage } from './harness';

type ImportWindow = Window & { __import(path: string): Promise<unknown> };

/** What a recording gives: both channels from its first context frame, and where that frame lies. */
export interface TapRecording {
  rate: number;
  /** Context frame of the first sample. */
  startFrame: number;
  /** Timeline seconds minus context seconds while the clock ran on the context's time. */
  offset: number;
  left: Float32Array;
  right: Float32Array;
  /** Context frames of the marks `__tapHook` returned (what the caller did while playing). */
  marks: number[];
  /** Context frames at which the graph scheduled a source while recording. */
  scheduled: number[];
}

/** What a test may set on the page before `tapPreview`: called on each animation frame while playing, it may act on the editor and returns context frames to mark. */
export type TapHookWindow = Window & { __tapHook?: (playhead: number) => Promise<number[] | void> | number[] | void };

/**
 * Plays the timeline from `from` until the playhead reaches `to` (and `afterMarks` seconds past the
 * latest mark, a busy page's hook acting late) and records the master output, calling the page's
 * `__tapHook` (if set) on each animation frame while playing.
 */
export async function tapPreview(page: AppPage, from: number, to: number, afterMarks = 0): Promise<TapRecording> {
  const raw = await page.evaluate(
    async ({ from, to, afterMarks }) => {
      const load = (window as unknown as ImportWindow).__import;
      const graphModule = (await load('/src/engines/audio/realtime-audio-graph.ts')) as typeof import('@/engines/audio/realtime-audio-graph');
      const clockModule = (await load('/src/engines/audio/master-clock.ts')) as typeof import('@/engines/audio/master-clock');
      const { useTimelineViewStore: view } = (await load('/src/state/timeline-view-store.ts')) as typeof import('@/state/timeline-view-store');
      const graph = graphModule.getRealtimeAudioGraph();
      const clock = clockModule.getMasterClock();
      const context = graph.getAudioContext();
      if (context.state !== 'running') await context.resume();
      const w = window as unknown as { __stereoTapReady?: Promise<void> };
      w.__stereoTapReady ??= context.audioWorklet.addModule(
        URL.createObjectURL(
          new Blob(
            [
              `registerProcessor('stereo-tap', class extends AudioWorkletProcessor {
                constructor() { super(); this.fresh(); }
                fresh() { this.l = new Float32Array(4096); this.r = new Float32Array(4096); this.filled = 0; }
                process(inputs) {
                  const input = inputs[0] || [];
                  if (this.filled === 0) this.start = currentFrame;
                  const l = input[0], r = input[1] || input[0];
                  if (l) { this.l.set(l, this.filled); this.r.set(r, this.filled); }
                  this.filled += 128;
                  if (this.filled === 4096) { this.port.postMessage({ start: this.start, l: this.l, r: this.r }, [this.l.buffer, this.r.buffer]); this.fresh(); }
                  return true;
                }
              });`,
            ],
            { type: 'application/javascript' },
          ),
        ),
      );
      await w.__stereoTapReady;
      const tap = new AudioWorkletNode(context, 'stereo-tap', { numberOfInputs: 1, numberOfOutputs: 1, channelCount: 2, channelCountMode: 'explicit', outputChannelCount: [1] });
      const silent = context.createGain();
      silent.gain.value = 0;
      const blocks: { start: number; l: Float32Array; r: Float32Array }[] = [];
      tap.port.onmessage = (event: MessageEvent<{ start: number; l: Float32Array; r: Float32Array }>) => void blocks.push(event.data);
      graph.getMasterGain().connect(tap);
      tap.connect(silent).connect(context.destination);
      const scheduled: number[] = [];
      const schedule = graph.scheduleClip.bind(graph);
      graph.scheduleClip = (c) => {
        scheduled.push(Math.round(context.currentTime * context.sampleRate));
        schedule(c);
      };
      const act = (window as unknown as TapHookWindow).__tapHook ?? null;
      const marks: number[] = [];
      // The clock's time once the latest mark was made: the recording goes on for `afterMarks` seconds after it.
      let markedAt = -Infinity;
      const offsets: number[] = [];
      const firstFrame = Math.floor(context.currentTime * context.sampleRate);
      view.getState().seekTo(from);
      view.getState().play();
      try {
        await new Promise<void>((resolve, reject) => {
          const tick = async () => {
            try {
              const state = view.getState();
              if (state.playbackState === 'playing' && clock.isPlaying && context.state === 'running') offsets.push(clock.currentTime - context.currentTime * clock.rate);
              if (state.playbackState !== 'playing' || state.playheadPosition >= Math.max(to, markedAt + afterMarks)) return resolve();
              if (act && state.playbackState === 'playing') {
                const made = (await act(state.playheadPosition)) ?? [];
                marks.push(...made);
                if (made.length > 0) markedAt = clock.currentTime;
              }
              requestAnimationFrame(() => void tick());
            } catch (error) {
              reject(error instanceof Error ? error : new Error(String(error)));
            }
          };
          requestAnimationFrame(() => void tick());
        });
      } finally {
        view.getState().pause();
        graph.scheduleClip = schedule;
      }
      const end = Math.ceil(context.currentTime * context.sampleRate);
      // Every block up to the pause is there: waited for, block by block.
      while (blocks.length === 0 || blocks[blocks.length - 1]!.start + 4096 < end) await new Promise((r) => setTimeout(r, 20));
      graph.getMasterGain().disconnect(tap);
      tap.disconnect();
      offsets.sort((a, b) => a - b);
      const kept = blocks.filter((b) => b.start + 4096 > firstFrame && b.start < end);
      const startFrame = kept[0]!.start;
      const frames = kept[kept.length - 1]!.start + 4096 - startFrame;
      const left = new Float32Array(frames);
      const right = new Float32Array(frames);
      for (const b of kept) {
        left.set(b.l, b.start - startFrame);
        right.set(b.r, b.start - startFrame);
      }
      const text = (data: Float32Array) => {
        const bytes = new Uint8Array(data.buffer);
        let s = '';
        for (let i = 0; i < bytes.length; i += 0x8000) s += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
        return btoa(s);
      };
      return { rate: context.sampleRate, startFrame, offset: offsets[Math.floor(offsets.length / 2)] ?? NaN, left: text(left), right: text(right), marks, scheduled };
    },
    { from, to, afterMarks },
  );
  const floats = (base64: string) => {
    const bytes = Buffer.from(base64, 'base64');
    return new Float32Array(bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.byteLength));
  };
  return { ...raw, left: floats(raw.left), right: floats(raw.right) };
}

/** The recording laid on the timeline from 0 to `to` (silence where it did not play), as a 32-bit float stereo WAV. */
export function writeTapWav(recording: TapRecording, to: number, dir: string, name: string): string {
  const { rate, startFrame, offset, left, right } = recording;
  const frames = Math.round(to * rate);
  const data = Buffer.alloc(frames * 8);
  // Timeline frame k is context frame k − offset × rate.
  const shift = Math.round(-offset * rate) - startFrame;
  for (let k = 0; k < frames; k++) {
    const i = k + shift;
    data.writeFloatLE(i >= 0 && i < left.length ? left[i]! : 0, k * 8);
    data.writeFloatLE(i >= 0 && i < right.length ? right[i]! : 0, k * 8 + 4);
  }
  const header = Buffer.alloc(44);
  header.write('RIFF', 0);
  header.writeUInt32LE(36 + data.length, 4);
  header.write('WAVEfmt ', 8);
  header.writeUInt32LE(16, 16);
  header.writeUInt16LE(3, 20);
  header.writeUInt16LE(2, 22);
  header.writeUInt32LE(rate, 24);
  header.writeUInt32LE(rate * 8, 28);
  header.writeUInt16LE(8, 32);
  header.writeUInt16LE(32, 34);
  header.write('data', 36);
  header.writeUInt32LE(data.length, 40);
  const file = path.join(dir, `${name}.wav`);
  fs.writeFileSync(file, Buffer.concat([header, data]));
  return file;
}

/** A sound file's two channels at 48 kHz as Debian's ffmpeg decodes them. */
export function samplesOf(file: string): { left: Float32Array; right: Float32Array; rate: number } {
  const raw = execFileSync('/usr/bin/ffmpeg', ['-v', 'error', '-i', file, '-ac', '2', '-ar', '48000', '-f', 'f32le', '-'], { maxBuffer: 1 << 28 });
  const all = new Float32Array(raw.buffer.slice(raw.byteOffset, raw.byteOffset + raw.byteLength));
  const left = new Float32Array(all.length / 2);
  const right = new Float32Array(all.length / 2);
  for (let i = 0; i < left.length; i++) {
    left[i] = all[2 * i]!;
    right[i] = all[2 * i + 1]!;
  }
  return { left, right, rate: 48000 };
}

/** RMS level in dB of [from, to) s of samples at `rate`; −Infinity when silent. */
export function rmsDb(samples: Float32Array, rate: number, from: number, to: number): number {
  let sum = 0;
  const a = Math.max(0, Math.round(from * rate));
  const b = Math.min(samples.length, Math.round(to * rate));
  for (let i = a; i < b; i++) sum += samples[i]! * samples[i]!;
  return b > a && sum > 0 ? 10 * Math.log10(sum / (b - a)) : -Infinity;
}

/** Onset times (s): the first sample above `threshold` after at least `gap` s below it. */
export function onsets(samples: Float32Array, rate: number, threshold: number, gap: number): number[] {
  const found: number[] = [];
  let last = -Infinity;
  for (let i = 0; i < samples.length; i++) {
    if (Math.abs(samples[i]!) <= threshold) continue;
    const t = i / rate;
    if (t - last >= gap) found.push(t);
    last = t;
  }
  return found;
}
