// The sound of a long file is read in pieces around the playhead, never decoded whole: a play from
// the middle of 20 minutes of AAC (and of 30 minutes of 44.1 kHz MP3, resampled) is ready once one
// piece is decoded, that piece holds the file's sound where it belongs, the playback controller finds
// the pieces the preview decoded (one cache), and the export's mix of a stretch decodes nothing whole
// either. The MP3 is chosen through the file input: in the shell, whose web view decodes no MP3 for
// scripts, the shell's own decoder reads its pieces where it lies. In the shell this is also the path
// that must never copy decoded sound into float memory (its web process dies on that). Across a piece
// edge the preview's sine goes on as one decode would (no click, no gap), also with the clock at 0.5× and
// 2×, and a reverb or a delay on the clip rings on as over one clip, as the export hears it. A clip at 2×
// is mixed from pieces with the samples of its whole span rendered at once, and an MP3 the shell does not
// know is read in pieces by the page itself, where the whole decode puts its sound.
import { describe, expect, it } from 'vitest';
import path from 'node:path';
import { FIXTURES_DIR, chooseThroughFileInput, useMediaTestPage, type PickWindow } from '../fixtures/media-fixtures';
import { ENGINE } from './harness';
import { XInput, xInputUnavailable } from './x-input';

describe('sound of long files', () => {
  const media = useMediaTestPage({ shellChannel: true });
  let x: XInput | null = null;

  const rows: [string, string, string, number, boolean][] = [
    ['20 minutes of AAC at 48 kHz', 'long-beeps-20min.m4a', 'audio/mp4', 1200, false],
    ['30 minutes of MP3 at 44.1 kHz, chosen through the file input', 'long-30min.mp3', 'audio/mpeg', 1800, true],
  ];
  it.for(rows)('%s: a play from the middle decodes one piece before its first sound, shared with the controller, and the mix of a stretch nothing whole', async ([, file, type, duration, chosen], { skip }) => {
    // The shell's file chooser is answered with the real X keyboard.
    if (chosen && ENGINE === 'shell' && xInputUnavailable() !== null) skip(xInputUnavailable() ?? undefined);
    if (chosen) await chooseThroughFileInput(media.page, path.join(FIXTURES_DIR, file), async () => (x ??= await XInput.attach(media.page)));
    const result = await media.page
      .evaluate(
      async ({ file, type, duration, chosen }) => {
        const w = window as unknown as PickWindow & { __import(p: string): Promise<never>; fixture(n: string, t: string): Promise<File> };
        const { PreviewAudio, decodeClipAudio } = (await w.__import('/src/editor/preview/playback/preview-audio.ts')) as typeof import('@/editor/preview/playback/preview-audio');
        const { getRealtimeAudioGraph, RealtimeAudioGraph } = (await w.__import('/src/engines/audio/realtime-audio-graph.ts')) as typeof import('@/engines/audio/realtime-audio-graph');
        const { MasterTimelineClock } = (await w.__import('/src/engines/audio/master-clock.ts')) as typeof import('@/engines/audio/master-clock');
        const { PlaybackController } = (await w.__import('/src/engines/playback/playback-controller.ts')) as typeof import('@/engines/playback/playback-controller');
        const { AudioEngine } = (await w.__import('/src/engines/audio/audio-engine.ts')) as typeof import('@/engines/audio/audio-engine');
        const { makeMedia, makeProject } = (await w.__import('/src/project/actions/test-fixtures.ts')) as typeof import('@/project/actions/test-fixtures');
        const blob = chosen ? w.__picked![file]! : await w.fixture(file, type);
        const item = makeMedia('long', duration, { type: 'audio', blob, metadata: { ...makeMedia('long', duration).metadata, duration, hasAudio: true, channels: 1 } });
        const project = makeProject([{ id: 'a', type: 'audio', clips: [{ id: 'c', start: 0, duration, mediaId: 'long' }] }], [item]);
        let whole = 0;
        const scene = () => ({ tracks: project.timeline.tracks, timeline: project.timeline, getMediaItem: (id: string) => project.mediaLibrary.items.find((m) => m.id === id), muted: false });
        const deps = (graph: () => import('@/engines/audio/realtime-audio-graph').RealtimeAudioGraph) => ({
          graph,
          decode: (context: BaseAudioContext, b: Blob, index: number) => {
            whole++;
            return decodeClipAudio(context, b, index);
          },
          denoise: async (b: AudioBuffer) => b,
        });
        const audio = new PreviewAudio(scene, deps(getRealtimeAudioGraph));
        const at = 600.5;
        const before = audio.pieces.decodedFrames;
        await audio.warmUpAround(at);
        const context = audio.graph().getAudioContext();
        const rate = context.sampleRate;
        const decodedBeforeSound = audio.pieces.decodedFrames - before;
        const parts = audio.clipsFrom(at);
        const piece = parts[0]?.audioBuffer.getChannelData(0);
        // The piece starts at 600 s: the AAC's beeps sound in the first 0.1 s of each second only.
        const peak = (from: number, to: number) => {
          let p = 0;
          for (let i = Math.round(from * rate); i < Math.round(to * rate); i++) p = Math.max(p, Math.abs(piece?.[i] ?? 0));
          return p;
        };
        // The playback controller on the same project reads the pieces the preview decoded.
        const controller = new PlaybackController({}, { createClock: () => new MasterTimelineClock({ audioContext: context }), createGraph: (clock) => new RealtimeAudioGraph(clock) });
        controller.setProject(project);
        const sharedBefore = controller.pieces.decodedFrames;
        await controller.warmUpAround(at);
        const controllerDecoded = controller.pieces.decodedFrames - sharedBefore;
        const sameCache = controller.pieces === audio.pieces;

        // Across the edge at 610 s, the preview's scheduling of both pieces rendered offline from 608.5 s
        // (a fraction of a frame past it, as a real start falls), the first piece's end told to the graph
        // 0.1 s after it, as a playing context tells it.
        const start = 608.5 + 0.37 / rate;
        // `joined`: the two pieces as one buffer through one clip's chain instead, as the export hears the clip;
        // `clockRate`: the clock playing at another rate, from `from`.
        const acrossEdge = async (clip: (typeof project.timeline.tracks)[number]['clips'][number], { joined = false, clockRate = 1, from = start } = {}) => {
          const offline = new OfflineAudioContext(1, 3 * rate, rate);
          const clockLike = { currentTime: from, rate: clockRate, getAudioContext: () => offline } as unknown as import('@/engines/audio/master-clock').MasterTimelineClock;
          const graph = new RealtimeAudioGraph(clockLike);
          graph.createTrack({ trackId: 'a', volume: 1, pan: 0, muted: false, solo: false, effects: [] });
          const tracks = [{ ...project.timeline.tracks[0]!, clips: [clip] }];
          const rendering = new PreviewAudio(() => ({ ...scene(), tracks }), deps(() => graph));
          await rendering.warmUpAround(609.6);
          const scheduled = new Map([...rendering.clipsFrom(608.5), ...rendering.clipsFrom(609.5)].map((c) => [c.clipId, c]));
          let parts = [...scheduled.values()];
          if (joined) {
            const [first, second] = [scheduled.get('c#60')!, scheduled.get('c#61')!];
            const channels = first.audioBuffer.numberOfChannels;
            const both = offline.createBuffer(channels, first.audioBuffer.length + second.audioBuffer.length, rate);
            for (let c = 0; c < channels; c++) {
              both.copyToChannel(first.audioBuffer.getChannelData(c), c, 0);
              both.copyToChannel(second.audioBuffer.getChannelData(c), c, first.audioBuffer.length);
            }
            const { chainId: _chain, ...one } = first;
            parts = [{ ...one, clipId: 'c', audioBuffer: both, endTime: second.endTime }];
          }
          // The reverb's impulse is noise: the same noise in every rendering.
          const random = Math.random;
          let seed = 12345;
          Math.random = () => ((seed = (seed * 1103515245 + 12345) % 2147483648) / 2147483648);
          try {
            graph.scheduleClips(parts);
          } finally {
            Math.random = random;
          }
          void offline.suspend(Math.ceil(((610.1 - from) / clockRate * rate) / 128) * 128 / rate).then(async () => {
            await new Promise((resolve) => setTimeout(resolve, 50));
            await offline.resume();
          });
          return (await offline.startRendering()).getChannelData(0);
        };
        const rms = (data: Float32Array, from: number, to: number) => {
          let sum = 0;
          for (let i = Math.round(from * rate); i < Math.round(to * rate); i++) sum += data[i]! ** 2;
          return Math.sqrt(sum / (Math.round(to * rate) - Math.round(from * rate)));
        };
        // The sine's three-term residual x[n+1] + x[n−1] − 2cos(ω)x[n] at the edge against its largest
        // anywhere else; and a reverb's wet sound (no dry) after the first piece ended, against the two pieces
        // played as one.
        let seam: { atEdge: number; elsewhere: number; level: number; wet: number; wetDifference: number; echo: number; echoDifference: number; rates: Record<string, { edge: number; after: number }> } | null = null;
        if (file.endsWith('.mp3')) {
          const plain = project.timeline.tracks[0]!.clips[0]!;
          const out = await acrossEdge(plain);
          const k = 2 * Math.cos((2 * Math.PI * 440) / rate);
          const edge = Math.round((610 - start) * rate);
          let atEdge = 0;
          let elsewhere = 0;
          let level = 0;
          for (let n = Math.round(0.05 * rate); n < out.length - Math.round(0.05 * rate); n++) {
            const r = Math.abs(out[n + 1]! + out[n - 1]! - k * out[n]!);
            level = Math.max(level, Math.abs(out[n]!));
            if (Math.abs(n - edge) <= 3) atEdge = Math.max(atEdge, r);
            else elsewhere = Math.max(elsewhere, r);
          }
          // The wet sound alone of a reverb, and of a delay's echoes, after the first piece ended: its RMS, and that of what differs.
          // WebKitGTK's convolver, rendered offline across a suspend and resume, now and then (about one
          // rendering in sixteen, whatever came before) gives another output for the same input. So the
          // reference is a rendering that the next one agrees with, and the pieces may take a second
          // rendering; a chain that ends at the edge differs every time.
          const difference = (a: Float32Array, b: Float32Array) => rms(a.map((v, i) => v - b[i]!), 1.6, 2.9);
          const wetAfterEdge = async (effect: { type: string; params: Record<string, unknown> }) => {
            const clip = { ...plain, audioEffects: [{ id: effect.type, enabled: true, ...effect }] };
            let one = await acrossEdge(clip, { joined: true });
            for (let tries = 0; tries < 3; tries++) {
              const again = await acrossEdge(clip, { joined: true });
              if (difference(one, again) <= rms(one, 1.6, 2.9) * 1e-4) break;
              one = again;
            }
            let pieces = await acrossEdge(clip);
            if (difference(pieces, one) >= rms(one, 1.6, 2.9) * 0.03) pieces = await acrossEdge(clip);
            return [rms(one, 1.6, 2.9), difference(pieces, one)] as const;
          };
          const [wet, wetDifference] = await wetAfterEdge({ type: 'reverb', params: { roomSize: 0.8, damping: 0.5, dryLevel: 0, wetLevel: 1 } });
          const [echo, echoDifference] = await wetAfterEdge({ type: 'delay', params: { time: 0.3, feedback: 0.8, wetLevel: 1 } });
          // With the clock at 0.5× and 2× (the clip starting between source frames, so that the edge falls
          // between the sine's zero crossings): what differs from the joined buffer, against its level, over
          // the frames at the edge and after it.
          const between = { ...plain, inPoint: 0.1234, outPoint: plain.outPoint + 0.1234 };
          const rates: Record<string, { edge: number; after: number }> = {};
          for (const clockRate of [0.5, 2]) {
            const from = 609.7 + 0.37 / rate;
            const [pieces, one] = [await acrossEdge(between, { clockRate, from }), await acrossEdge(between, { joined: true, clockRate, from })];
            const at = Math.round(((610 - from) / clockRate) * rate);
            const relative = (a: number, b: number) => {
              let d = 0;
              let l = 0;
              for (let i = a; i < b; i++) {
                d += (pieces[i]! - one[i]!) ** 2;
                l += one[i]! ** 2;
              }
              return Math.sqrt(d / l);
            };
            rates[`${clockRate}×`] = { edge: relative(at - 2, at + 3), after: relative(at + 3, Math.min(pieces.length, at + 15000)) };
          }
          seam = { atEdge, elsewhere, level, wet, wetDifference, echo, echoDifference, rates };
        }

        const engine = new AudioEngine({
          decodeAudio: async () => {
            whole++;
            return null;
          },
        });
        await engine.initialize();
        const mixed = (await engine.renderAudio(project, at, 1)).buffer.getChannelData(0);
        // At 2× (the beeps at its pitch), the export mixes 5 s from the middle of a 15 s clip of the file from
        // its pieces' own windows of the source: the samples of the whole span decoded and rendered at once.
        let sped: { residual: number; level: number } | null = null;
        if (file.endsWith('.m4a')) {
          const { renderSpeedSound } = (await w.__import('/src/engines/audio/speed-sound.ts')) as typeof import('@/engines/audio/speed-sound');
          const { openRangeDecoder } = (await w.__import('/src/engines/audio/native-range-decoder.ts')) as typeof import('@/engines/audio/native-range-decoder');
          const fast = makeProject([{ id: 'a', type: 'audio', clips: [{ id: 'f', start: 0, duration: 15, mediaId: 'long', extra: { inPoint: 600, outPoint: 630, speed: 2 } }] }], [item]);
          const mixRate = fast.settings.sampleRate;
          const stretch = (await engine.renderAudio(fast, 5, 5)).buffer.getChannelData(0);
          const decoder = (await openRangeDecoder(blob, 0))!;
          const span = new Float32Array(30 * mixRate);
          await decoder.decodeInto(600, [span], mixRate);
          decoder.dispose();
          const [played] = renderSpeedSound([span], fast.timeline.tracks[0]!.clips[0]!, mixRate, 15 * mixRate);
          // The mix pans the mono clip to the middle: the same sound at one gain.
          let cross = 0;
          let energy = 0;
          for (let i = 0; i < stretch.length; i++) {
            cross += stretch[i]! * played![5 * mixRate + i]!;
            energy += played![5 * mixRate + i]! ** 2;
          }
          const gain = cross / energy;
          let residual = 0;
          for (let i = 0; i < stretch.length; i++) residual += (stretch[i]! - gain * played![5 * mixRate + i]!) ** 2;
          sped = { residual: Math.sqrt(residual / (gain * gain * energy)), level: Math.sqrt(energy / stretch.length) };
        }
        engine.dispose();
        controller.dispose();
        return {
          whole,
          piecesSeconds: decodedBeforeSound / rate,
          parts: parts.map((p) => [p.clipId, p.startTime, p.endTime, p.mediaOffset]),
          beep: peak(0.01, 0.09),
          between: peak(0.3, 0.7),
          controllerDecoded,
          sameCache,
          seam,
          mixPeak: Math.max(...mixed.map(Math.abs)),
          sped,
        };
      },
      { file, type, duration, chosen },
    )
      .catch((error: unknown) => {
        throw new Error(`${String(error)}\n${media.logs.slice(-20).join('\n')}`);
      });
    // The page lives on (the shell's web process once died on this path).
    expect(await media.page.evaluate(() => document.readyState)).toBe('complete');
    // Printed, not asserted beyond the bounds below.
    if (result.seam) console.log(`[piece edge] ${file}: ${JSON.stringify(result.seam)}`);
    expect(result.whole).toBe(0);
    expect(result.piecesSeconds).toBeCloseTo(10, 2);
    expect(result.parts).toEqual([['c#60', 600, 610, 0]]);
    expect(result.beep).toBeGreaterThan(0.02);
    if (file.endsWith('.m4a')) expect(result.between).toBeLessThan(0.01);
    expect(result.sameCache).toBe(true);
    expect(result.controllerDecoded).toBe(0);
    if (result.seam) {
      // The sine sounds at its level, and the edge is no rougher than any other instant of it.
      expect(result.seam.level).toBeGreaterThan(0.05);
      expect(result.seam.atEdge).toBeLessThanOrEqual(2 * result.seam.elsewhere);
      // A delay's echoes go on over the edge as over one clip (the export's), and so does a reverb: what
      // differs is 30 dB below them, in both web views.
      expect(result.seam.echo).toBeGreaterThan(0.003);
      expect(result.seam.echoDifference).toBeLessThan(result.seam.echo * 0.03);
      expect(result.seam.wet).toBeGreaterThan(0.003);
      expect(result.seam.wetDifference).toBeLessThan(result.seam.wet * 0.03);
      // At 0.5× and 2× the next piece plays on from the frame the previous one reached, also in a web view
      // that rounds a start between frames; at the edge itself, at 0.5×, the previous piece's last frame is
      // read between its end and nothing (about a thousandth of the level).
      for (const { edge, after } of Object.values(result.seam.rates)) {
        expect(after).toBeLessThan(1e-4);
        expect(edge).toBeLessThan(5e-3);
      }
    }
    expect(result.mixPeak).toBeGreaterThan(0.02);
    if (result.sped) {
      console.log(`[2× from pieces] ${file}: ${JSON.stringify(result.sped)}`);
      expect(result.sped.level).toBeGreaterThan(0.005);
      expect(result.sped.residual).toBeLessThan(1e-3);
    }
  });

  it('reads an MP3 the shell does not hand over (a file made by the page) in pieces of the page\'s own, each where the whole decode puts it', async () => {
    const result = await media.page
      .evaluate(async () => {
        const w = window as unknown as { __import(p: string): Promise<never>; fixture(n: string, t: string): Promise<File> };
        const { openSegmentedDecoder } = (await w.__import('/src/engines/audio/segmented-audio-decoder.ts')) as typeof import('@/engines/audio/segmented-audio-decoder');
        const { openRangeDecoder } = (await w.__import('/src/engines/audio/native-range-decoder.ts')) as typeof import('@/engines/audio/native-range-decoder');
        const { decodeClipAudio } = (await w.__import('/src/editor/preview/playback/preview-audio.ts')) as typeof import('@/editor/preview/playback/preview-audio');
        const rate = 48000;
        // Two seconds of a 440 Hz sine: a stretch from the middle against the same stretch of the whole decode.
        const tone = await w.fixture('tone.mp3', 'audio/mpeg');
        const whole = (await decodeClipAudio(new OfflineAudioContext(2, 1, rate), tone, 0))!.getChannelData(0);
        const decoder = (await openSegmentedDecoder(tone, 0))!;
        const stretch = (await decoder.decodeRange(0.5, rate, rate))![0]!;
        decoder.dispose();
        let residual = 0;
        let level = 0;
        for (let i = 0; i < rate; i++) {
          residual += (stretch[i]! - whole[Math.round(0.5 * rate) + i]!) ** 2;
          level += whole[Math.round(0.5 * rate) + i]! ** 2;
        }
        // Thirty minutes made by the page: the shell does not know the file, the page's own decoder reads its pieces.
        const chosen = await w.fixture('long-30min.mp3', 'audio/mpeg');
        // Cut short by a few frames: another file than the one chosen through the file input before.
        const long = new File([chosen.slice(0, chosen.size - 4096)], 'made-by-the-page.mp3', { type: 'audio/mpeg' });
        const range = await openRangeDecoder(long, 0);
        const piece = range ? new Float32Array(rate) : null;
        const read = piece ? await range!.decodeInto(1200, [piece], rate) : false;
        range?.dispose();
        return { residual: Math.sqrt(residual / level), level: Math.sqrt(level / rate), read, peak: piece ? Math.max(...piece.map(Math.abs)) : 0, kind: range?.constructor.name };
      })
      .catch((error: unknown) => {
        throw new Error(`${String(error)}\n${media.logs.slice(-20).join('\n')}`);
      });
    console.log(`[mp3 in pieces] ${JSON.stringify(result)}`);
    expect(result.level).toBeGreaterThan(0.05);
    // The stretch is the whole decode's sound there, to within the two resamplings: a lead left on (25 ms) would leave a residual near 1.
    expect(result.residual).toBeLessThan(0.05);
    expect(result.kind).toBe('SegmentedAudioDecoder');
    expect(result.read).toBe(true);
    expect(result.peak).toBeGreaterThan(0.05);
  });

});
