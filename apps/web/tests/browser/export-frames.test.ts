// Every exported picture is the source's frame at the clip's time: an H.264 camera file (1280x720,
// 29.97 fps, High profile) is exported through the export engine into memory, and Debian's ffmpeg
// compares the file frame by frame with the source at the same times. How long decoding takes must
// not matter, so the comparison has no allowance for a missing or black frame. A source whose
// pictures cannot be decoded is left out of those frames: the export finishes every frame and names
// the clip and the times.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { openModulePage, type ModulePage } from './module-page';
import { ensureMediaFixtures, FIXTURES_DIR } from '../fixtures/media-fixtures';

type W = Window &
  typeof globalThis & {
    exporting: typeof import('@/engines/export/export-engine');
    scene: typeof import('../fixtures/render-scene');
    memory: typeof import('../fixtures/export-in-memory');
    /** Exports `seconds` of the fixture `name` (video track muted) at 30 fps, the clip as `extra` sets it; the file as base64 with what the export left out, or the error. */
    exportClip(name: string, seconds: number, extra?: Record<string, unknown>): Promise<{ file: string | null; error: string | null; warnings: string[] }>;
  };

const GRID = { width: 16, height: 9 };
const CELLS = GRID.width * GRID.height;
const SOURCE = 'h264-720p-2997-5.1-3s.mp4';

/** Each frame of the file at 30 fps (the frame shown at each 1/30 s) as a 16x9 grey grid. */
function lumaGrids(file: string): Uint8Array[] {
  const raw = execFileSync(
    'ffmpeg',
    ['-v', 'error', '-i', file, '-an', '-vf', `fps=30:round=down,scale=${GRID.width}:${GRID.height}:flags=area,format=gray`, '-f', 'rawvideo', '-'],
    { maxBuffer: 1 << 26 },
  );
  return Array.from({ length: raw.length / CELLS }, (_, i) => raw.subarray(i * CELLS, (i + 1) * CELLS));
}

const mean = (grid: Uint8Array) => grid.reduce((sum, v) => sum + v, 0) / grid.length;
const difference = (a: Uint8Array, b: Uint8Array) => a.reduce((sum, v, i) => sum + Math.abs(v - b[i]!), 0) / a.length;

describe('exported pictures', () => {
  let page: ModulePage;
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'vexmoor-frames-'));

  beforeAll(async () => {
    ensureMediaFixtures();
    page = await openModulePage({ exporting: '/src/engines/export/export-engine.ts', scene: '/tests/fixtures/render-scene.ts', memory: '/tests/fixtures/export-in-memory.ts' }, () => {
      const w = window as unknown as W;
      w.exportClip = async (name, seconds, extra) => {
        const blob = await (await fetch(`/tests/fixtures/generated/${name}`)).blob();
        const media = w.scene.mediaItem('video', blob, 1280, 720, seconds);
        media.name = name;
        const project = w.scene.project(1280, 720, [w.scene.track('video', [w.scene.clip(media, 0, seconds, extra)], { muted: true })], [media]);
        const destination = w.memory.memoryDestination();
        const engine = new w.exporting.ExportEngine();
        await engine.initialize();
        const result = await w.memory.finished(engine.exportVideo(project, { format: 'mp4', codec: 'h264', width: 1280, height: 720, frameRate: 30, bitrate: 2000 }, destination));
        if (!result.success) return { file: null, error: result.error?.message ?? 'failed without a message', warnings: [] };
        return { file: w.memory.base64Of(destination.bytes()), error: null, warnings: result.warnings ?? [] };
      };
    });
  });
  afterAll(async () => {
    await page?.close();
    fs.rmSync(dir, { recursive: true, force: true });
  });

  const exportClip = (name: string, seconds: number, extra?: Record<string, unknown>) =>
    page.page.evaluate(([n, s, e]) => (window as W).exportClip(n as string, s as number, e as Record<string, unknown> | undefined), [name, seconds, extra] as const);

  it('writes every frame of an H.264 clip as the source shows it at that time, none black', async () => {
    const result = await exportClip(SOURCE, 3);
    expect(result.error).toBeNull();
    const file = path.join(dir, 'export.mp4');
    fs.writeFileSync(file, Buffer.from(result.file!, 'base64'));
    const exported = lumaGrids(file);
    const source = lumaGrids(path.join(FIXTURES_DIR, SOURCE));
    expect(exported).toHaveLength(90);
    const black = exported.flatMap((grid, i) => (mean(grid) < 20 && mean(source[i]!) >= 20 ? [i] : []));
    expect(black, 'frames black where the source is not').toEqual([]);
    // The grids of the same instant differ by the encoders' loss only; a frame off by seconds or
    // missing differs many times more.
    const off = exported.flatMap((grid, i) => (difference(grid, source[i]!) > 12 ? [[i, Math.round(difference(grid, source[i]!))]] : []));
    expect(off, 'frames unlike the source at their time: [frame, mean difference]').toEqual([]);
  }, 240_000);

  it('writes the in-between frames of a clip at half speed in smooth slow motion, each pair of source frames apart', async () => {
    // One second of red, then lime: at half speed, timeline frame 58 shows source frame 29 (red),
    // 60 source frame 30 (lime), and 59 the frame halfway between them, whatever their motion.
    const result = await exportClip('colour-steps-4s.webm', 2.2, { speed: 0.5, smoothSlowMo: true, interpolationQuality: 'low' });
    expect(result.error).toBeNull();
    const file = path.join(dir, 'slow.mp4');
    fs.writeFileSync(file, Buffer.from(result.file!, 'base64'));
    const raw = execFileSync('ffmpeg', ['-v', 'error', '-i', file, '-vf', 'select=between(n\\,57\\,61),scale=1:1:flags=area', '-fps_mode', 'passthrough', '-f', 'rawvideo', '-pix_fmt', 'rgb24', '-']);
    const colours = Array.from({ length: raw.length / 3 }, (_, i) => [...raw.subarray(i * 3, i * 3 + 3)]);
    expect(colours).toHaveLength(5);
    const near = (c: number[], want: number[]) => c.every((v, i) => Math.abs(v - want[i]!) <= 40);
    expect(colours.map((c) => (near(c, [255, 0, 0]) ? 'red' : near(c, [0, 255, 0]) ? 'lime' : near(c, [128, 128, 0]) ? 'between' : c.join(',')))).toEqual(['red', 'red', 'between', 'lime', 'lime']);
  }, 240_000);

  it.each([
    ['whose media data end halfway', 'truncated-data.mp4', 2, /^The picture of "truncated-data\.mp4" (at|from) 0:0[01]\.\d\d .*could not be decoded.*; it is left out of th/],
    ['that holds no video at all', 'text.mp4', 1, /^The picture of "text\.mp4" from 0:00\.00 to 0:00\.97 .*could not be decoded.*; it is left out of those 30 frames$/],
  ])('finishes the export of a clip %s, every frame written, and names the clip and the times it left out', async (_case, name, seconds, message) => {
    const result = await exportClip(name, seconds);
    expect(result.error).toBeNull();
    expect(result.warnings).toEqual([expect.stringMatching(message)]);
    const file = path.join(dir, `left-out-${name}`);
    fs.writeFileSync(file, Buffer.from(result.file!, 'base64'));
    const counted = execFileSync('ffprobe', ['-v', 'error', '-count_frames', '-select_streams', 'v:0', '-show_entries', 'stream=nb_read_frames', '-of', 'csv=p=0', file]).toString().trim();
    expect(Number(counted)).toBe(Math.ceil(seconds * 30));
  }, 120_000);
});
