// Exports the page's open project through the app's export engine into a file of this machine:
// H.264 in MP4 where the engine encodes it, else VP9 in WebM, or its sound alone as WAV; the file is
// written under `dir`. With the measures a user's tools take of such a file (Debian's ffmpeg).
import { execFileSync, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import type { AppPage } from './harness';

type ImportWindow = Window & { __import(path: string): Promise<unknown> };

export async function exportProjectInPage(
  page: AppPage,
  size: { width: number; height: number },
  dir: string,
  name: string,
  /** Further export settings (upscaling, …). */
  extra: Record<string, unknown> = {},
): Promise<string> {
  const exported = await page.evaluate(async ({ width, height, extra }) => {
    const load = (window as unknown as ImportWindow).__import;
    const { useProjectStore } = (await load('/src/state/project-store.ts')) as typeof import('@/state/project-store');
    const { useEngineStore } = (await load('/src/state/engine-store.ts')) as typeof import('@/state/engine-store');
    const engine = useEngineStore.getState().getExportEngine();
    if (!engine) throw new Error('no export engine');
    if (!engine.isInitialized()) await engine.initialize();
    const memory = (await load('/tests/fixtures/export-in-memory.ts')) as typeof import('../fixtures/export-in-memory');
    const settings = await memory.webVideoSettings(width, height);
    const destination = memory.memoryDestination();
    type Run = AsyncGenerator<unknown, { success: boolean; blob?: Blob; error?: { message?: string } }>;
    const exporter = engine as unknown as { exportVideo(p: unknown, s: unknown, d: unknown): Run };
    const result = await memory.finished(exporter.exportVideo(useProjectStore.getState().project, { ...settings, width, height, frameRate: 30, ...extra }, destination));
    if (!result.success) throw new Error(`export failed: ${result.error?.message ?? 'unknown'}`);
    return { base64: memory.base64Of(await memory.exportedBytes(result, destination)), extension: settings.format };
  }, { ...size, extra });
  const file = path.join(dir, `${name}.${exported.extension}`);
  fs.writeFileSync(file, Buffer.from(exported.base64, 'base64'));
  return file;
}

/**
 * The page's open project's sound exported as WAV through the app's export engine, written under
 * `dir`. The sound is decoded by the web view's decoder, or with `appDecoders` by the app's own
 * decoding (FFmpeg's extraction first), as a user's export decodes it.
 */
export async function exportWavInPage(page: AppPage, dir: string, name: string, { appDecoders = false } = {}): Promise<string> {
  const base64 = await page.evaluate(async (appDecoders) => {
    const load = (window as unknown as ImportWindow).__import;
    const { useProjectStore } = (await load('/src/state/project-store.ts')) as typeof import('@/state/project-store');
    const audio = (await load('/src/engines/audio/audio-engine.ts')) as typeof import('@/engines/audio/audio-engine');
    const exporting = (await load('/src/engines/export/export-engine.ts')) as typeof import('@/engines/export/export-engine');
    const audioEngine = appDecoders
      ? new audio.AudioEngine()
      : new audio.AudioEngine({ decodeAudio: async (item, stream, context) => (stream === 0 && item.blob ? context.decodeAudioData(await item.blob.arrayBuffer()) : null) });
    const engine = new exporting.ExportEngine({ ...exporting.DEFAULT_EXPORT_DEPS, getAudioEngine: () => audioEngine });
    await engine.initialize();
    const memory = (await load('/tests/fixtures/export-in-memory.ts')) as typeof import('../fixtures/export-in-memory');
    const result = await memory.finished(engine.exportAudio(useProjectStore.getState().project, { format: 'wav' }));
    return memory.base64Of(new Uint8Array(await result.blob!.arrayBuffer()));
  }, appDecoders);
  const file = path.join(dir, `${name}.wav`);
  fs.writeFileSync(file, Buffer.from(base64, 'base64'));
  return file;
}

/** What ffmpeg reports on stderr (its filters' statistics) for the arguments. */
export function ffmpegReport(args: string[]): string {
  return spawnSync('ffmpeg', ['-hide_banner', '-nostats', '-v', 'info', ...args, '-f', 'null', '-'], { encoding: 'utf8' }).stderr;
}

/** RMS level in dB of [from, to) s of a file's first channel, by ffmpeg's astats. */
export function levelDbOf(file: string, from: number, to: number): number {
  const report = ffmpegReport(['-ss', String(from), '-t', String(to - from), '-i', file, '-af', 'pan=mono|c0=c0,astats']);
  const match = /Overall[\s\S]*?RMS level dB:\s*(-?[\d.]+|-inf)/.exec(report) ?? /RMS level dB:\s*(-?[\d.]+|-inf)/.exec(report);
  return match && match[1] !== '-inf' ? Number(match[1]) : -Infinity;
}

/** The mean brightness (Rec. 601 luma, 0..255) of every frame of a video file, decoded by ffmpeg at 32x18. */
export function frameLumas(file: string): number[] {
  const raw = execFileSync('/usr/bin/ffmpeg', ['-v', 'error', '-i', file, '-vf', 'scale=32:18:flags=area,format=rgb24', '-f', 'rawvideo', '-'], { maxBuffer: 1 << 26 });
  const size = 32 * 18 * 3;
  const lumas: number[] = [];
  for (let at = 0; at + size <= raw.length; at += size) {
    let sum = 0;
    for (let i = at; i < at + size; i += 3) sum += 0.299 * raw[i]! + 0.587 * raw[i + 1]! + 0.114 * raw[i + 2]!;
    lumas.push(sum / (size / 3));
  }
  return lumas;
}
