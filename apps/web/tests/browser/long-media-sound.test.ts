// The sound of a long file is read in pieces around the playhead, never decoded whole: a play from
// the middle of 20 minutes of AAC (and of 30 minutes of 44.1 kHz MP3, resampled) is ready once one
// piece is decoded, that piece holds the file's sound where it belongs, and the export's mix of a
// stretch decodes nothing whole either. In the shell this is also the path that must never copy
// decoded sound into float memory (its web process dies on that).
import { describe, expect, it } from 'vitest';
import { useMediaTestPage } from '../fixtures/media-fixtures';
import { ENGINE } from './harness';

describe('sound of long files', () => {
  const media = useMediaTestPage();

  const rows: [string, string, string, number][] = [
    ['20 minutes of AAC at 48 kHz', 'long-beeps-20min.m4a', 'audio/mp4', 1200],
    // WebKitGTK has no WebCodecs decoder of MP3: there a long MP3 is decoded whole, as before (the unit cases hold that fallback).
    ...(ENGINE === 'shell' ? [] : [['30 minutes of MP3 at 44.1 kHz', 'long-30min.mp3', 'audio/mpeg', 1800] as [string, string, string, number]]),
  ];
  it.each(rows)('%s: a play from the middle decodes one piece before its first sound, and the mix of a stretch nothing whole', async (_name, file, type, duration) => {
    const result = await media.page
      .evaluate(
      async ({ file, type, duration }) => {
        const w = window as unknown as { __import(p: string): Promise<never>; fixture(n: string, t: string): Promise<File> };
        const { PreviewAudio, decodeClipAudio } = (await w.__import('/src/editor/preview/playback/preview-audio.ts')) as typeof import('@/editor/preview/playback/preview-audio');
        const { getRealtimeAudioGraph } = (await w.__import('/src/engines/audio/realtime-audio-graph.ts')) as typeof import('@/engines/audio/realtime-audio-graph');
        const { AudioEngine } = (await w.__import('/src/engines/audio/audio-engine.ts')) as typeof import('@/engines/audio/audio-engine');
        const { makeMedia, makeProject } = (await w.__import('/src/project/actions/test-fixtures.ts')) as typeof import('@/project/actions/test-fixtures');
        const blob = await w.fixture(file, type);
        const item = makeMedia('long', duration, { type: 'audio', blob, metadata: { ...makeMedia('long', duration).metadata, duration, hasAudio: true, channels: 1 } });
        const project = makeProject([{ id: 'a', type: 'audio', clips: [{ id: 'c', start: 0, duration, mediaId: 'long' }] }], [item]);
        let whole = 0;
        const audio = new PreviewAudio(
          () => ({ tracks: project.timeline.tracks, timeline: project.timeline, getMediaItem: (id: string) => project.mediaLibrary.items.find((m) => m.id === id), muted: false }),
          {
            graph: getRealtimeAudioGraph,
            decode: (context, b, index) => {
              whole++;
              return decodeClipAudio(context, b, index);
            },
            denoise: async (b) => b,
          },
        );
        const at = 600.5;
        await audio.warmUpAround(at);
        const rate = audio.graph().getAudioContext().sampleRate;
        const decodedBeforeSound = audio.pieces.decodedFrames;
        const parts = audio.clipsFrom(at);
        const piece = parts[0]?.audioBuffer.getChannelData(0);
        // The piece starts at 600 s: the AAC's beeps sound in the first 0.1 s of each second only.
        const peak = (from: number, to: number) => {
          let p = 0;
          for (let i = Math.round(from * rate); i < Math.round(to * rate); i++) p = Math.max(p, Math.abs(piece?.[i] ?? 0));
          return p;
        };
        const engine = new AudioEngine({
          decodeAudio: async () => {
            whole++;
            return null;
          },
        });
        await engine.initialize();
        const mixed = (await engine.renderAudio(project, at, 1)).buffer.getChannelData(0);
        engine.dispose();
        return {
          whole,
          piecesSeconds: decodedBeforeSound / rate,
          parts: parts.map((p) => [p.clipId, p.startTime, p.endTime, p.mediaOffset]),
          beep: peak(0.01, 0.09),
          between: peak(0.3, 0.7),
          mixPeak: Math.max(...mixed.map(Math.abs)),
        };
      },
      { file, type, duration },
    )
      .catch((error: unknown) => {
        throw new Error(`${String(error)}\n${media.logs.slice(-20).join('\n')}`);
      });
    // The page lives on (the shell's web process once died on this path).
    expect(await media.page.evaluate(() => document.readyState)).toBe('complete');
    expect(result.whole).toBe(0);
    expect(result.piecesSeconds).toBeCloseTo(10, 2);
    expect(result.parts).toEqual([['c#60', 600, 610, 0]]);
    expect(result.beep).toBeGreaterThan(0.02);
    if (file.endsWith('.m4a')) expect(result.between).toBeLessThan(0.01);
    expect(result.mixPeak).toBeGreaterThan(0.02);
  });
});
