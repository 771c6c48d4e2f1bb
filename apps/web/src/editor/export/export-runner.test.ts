import { afterEach, describe, expect, it, vi } from 'vitest';
import { createDefaultProject } from '@/project/factory';
import type { ExportEngine } from '@/engines/export/export-engine';
import type { ExportProgress, ExportResult } from '@/engines/export/export-types';
import type { EncoderCapabilities } from '@/engines/export/capabilities';
import { ExportRunner, quickExportEstimates, quickExportNotes, quickExportOptions, quickExportSettings, type ExportRunnerDeps } from './export-runner';
import { createMemoryTarget, exportFileName, type SaveTarget } from './save-target';
import { HIGH_DEVICE_PROFILE } from './high-device-profile.test-data';

const progress = (phase: ExportProgress['phase'], value: number): ExportProgress => ({
  phase,
  progress: value,
  estimatedTimeRemaining: 0,
  currentFrame: 0,
  totalFrames: 1,
  bytesWritten: 0,
  currentBitrate: 0,
});
const stats = { duration: 1, framesRendered: 1, averageSpeed: 1, fileSize: 1, averageBitrate: 1 };

async function* run(records: ExportProgress[], result: ExportResult, between?: () => void): AsyncGenerator<ExportProgress, ExportResult> {
  for (const record of records) {
    yield record;
    between?.();
  }
  return result;
}

/** What a web view without AAC and HEVC encoders writes (headless Chromium here). */
const NO_AAC: EncoderCapabilities = {
  engine: 'webview',
  video: { mp4: ['h264', 'vp9'], mov: ['h264', 'vp9'], webm: ['vp9'] },
  audio: { mp4: ['mp3', 'wav', 'opus'], mov: ['mp3', 'wav', 'opus'], webm: ['opus'] },
};

function setup(
  engineParts: Partial<ExportEngine>,
  targetKind: SaveTarget['kind'] = 'memory',
  track?: (eventName: string, properties: object) => void,
  extra: Partial<ExportRunnerDeps> = {},
) {
  const project = { ...createDefaultProject('My/Project'), settings: { ...createDefaultProject().settings, width: 1280, height: 720, frameRate: 24 } };
  const downloads: { blob: Blob; name: string }[] = [];
  const target = { ...createMemoryTarget('x', 'video/mp4', (blob, name) => downloads.push({ blob, name })), kind: targetKind };
  vi.spyOn(target, 'abort');
  const createSaveTarget = vi.fn((name: string, _extension: string) => {
    target.close = target.close.bind(target);
    downloads.length = 0;
    return Promise.resolve({ ...target, saveBlob: (blob: Blob) => (downloads.push({ blob, name }), Promise.resolve()) });
  });
  const mirror = vi.fn();
  const engine = { initialize: () => Promise.resolve(), cancel: vi.fn(), calculateTimelineDuration: () => 10, ...engineParts } as unknown as ExportEngine;
  const runner = new ExportRunner({ getEngine: () => engine, getProject: () => project, createSaveTarget, mirror, resetDelayMs: 10, ...(track ? { track } : {}), ...extra });
  return { runner, createSaveTarget, mirror, downloads, target, engine };
}

afterEach(() => vi.useRealTimers());

describe('export runner', () => {
  it('a quick 4K export of a 1280×720 24 fps project asks for 3840×2160 at 30 fps into a file named after the project', async () => {
    const exportVideo = vi.fn(() => run([progress('rendering', 0.5), progress('complete', 1)], { success: true, stats }));
    const { runner, createSaveTarget, mirror } = setup({ exportVideo } as never);
    await runner.quickExport('4k');
    expect(exportVideo).toHaveBeenCalledWith(expect.anything(), expect.objectContaining({ width: 3840, height: 2160, frameRate: 30, bitrate: 50000, quality: 90, format: 'mp4' }), expect.anything());
    expect(createSaveTarget).toHaveBeenCalledWith('MyProject.mp4', 'mp4');
    expect(mirror.mock.calls.map(([state]) => state.phase)).toEqual(['Initializing...', 'rendering...', 'Complete!', 'Saved!']);
    expect(runner.getStatus()).toMatchObject({ complete: true, phase: 'Saved!', isExporting: false });
    await new Promise((resolve) => setTimeout(resolve, 20));
    expect(runner.getStatus()).toEqual({ isExporting: false, progress: 0, phase: '', error: null, complete: false, notices: [] });
  });

  it.each(['mp4', 'wav'])('a %s export of an empty timeline says so before the save picker opens', async (key) => {
    const exportVideo = vi.fn();
    const { runner, createSaveTarget } = setup({ exportVideo, calculateTimelineDuration: () => 0 } as never);
    await runner.quickExport(key);
    expect(createSaveTarget).not.toHaveBeenCalled();
    expect(exportVideo).not.toHaveBeenCalled();
    expect(runner.getStatus()).toMatchObject({ isExporting: false, error: 'Timeline is empty. Add clips before exporting.' });
  });

  it('a video export that fails before the engine opens its output gives up the chosen file', async () => {
    const exportVideo = () => run([], { success: false, stats, error: { code: 'UNSUPPORTED_CODEC', message: 'MediaBunny library failed to load. Please refresh the page and try again.', phase: 'preparing', recoverable: false } });
    const { runner, target } = setup({ exportVideo } as never, 'file');
    await runner.quickExport('mp4');
    expect(target.abort).toHaveBeenCalled();
    expect(runner.getStatus().error).toBe('MediaBunny library failed to load. Please refresh the page and try again.');
  });

  it.each([
    ['a quick export', (runner: ExportRunner) => runner.quickExport('mp4')],
    ['a custom export', (runner: ExportRunner) => runner.customExport({ format: 'webm', codec: 'vp9', width: 1280, height: 720 })],
    ['a WAV export', (runner: ExportRunner) => runner.quickExport('wav')],
  ])('dismissing the save picker for %s ends silently, the status as it was', async (_case, start) => {
    const exportVideo = vi.fn();
    const exportAudio = vi.fn();
    const track = vi.fn();
    const { runner, createSaveTarget, mirror } = setup({ exportVideo, exportAudio } as never, 'file', track);
    const before = runner.getStatus();
    const seen: unknown[] = [];
    runner.subscribe((status) => seen.push([status, runner.isChoosingTarget()]));
    createSaveTarget.mockRejectedValueOnce(Object.assign(new Error('The user aborted a request.'), { name: 'AbortError' }));
    await start(runner);
    expect(runner.getStatus()).toBe(before);
    // Only the open dialog is told, and that it was answered.
    expect(seen).toEqual([
      [before, true],
      [before, false],
    ]);
    expect(mirror).not.toHaveBeenCalled();
    expect(exportVideo).not.toHaveBeenCalled();
    expect(exportAudio).not.toHaveBeenCalled();
    expect(track).not.toHaveBeenCalled();
  });

  it('reports "project_exported" once per written file, with what was written', async () => {
    const track = vi.fn();
    const exportVideo = vi.fn(() => run([progress('complete', 1)], { success: true, stats }));
    const blob = new Blob(['RIFF'], { type: 'audio/wav' });
    const exportAudio = vi.fn(() => run([], { success: true, blob, stats }));
    const { runner } = setup({ exportVideo, exportAudio } as never, 'memory', track);
    await runner.quickExport('1080p-60');
    await runner.customExport({ format: 'webm', codec: 'vp9', upscaling: { enabled: true, quality: 'fast', sharpening: 0 } });
    await runner.quickExport('wav');
    expect(track.mock.calls).toEqual([
      ['project_exported', { format: 'mp4', codec: 'h264', width: 1920, height: 1080, frameRate: 60, duration: 10 }],
      // the project's size and rate where the settings give none
      ['project_exported', { format: 'webm', codec: 'vp9', width: 1280, height: 720, frameRate: 24, duration: 10, exportType: 'custom', upscaling: true }],
      ['project_exported', { format: 'wav', duration: 10 }],
    ]);
  });

  it.each([
    ['a failed video export', { exportVideo: () => run([], { success: false, stats, error: { code: 'MUXER_ERROR', message: 'x', phase: 'encoding', recoverable: false } }) }, 'mp4'],
    ['a cancelled WAV export', { exportAudio: () => run([], { success: false, stats, error: { code: 'CANCELLED', message: 'Export cancelled by user', phase: 'encoding', recoverable: true } }) }, 'wav'],
    ['an export of an empty timeline', { exportVideo: vi.fn(), calculateTimelineDuration: () => 0 }, 'mp4'],
    ['a file the shell could not write', { exportAudio: () => run([], { success: true, blob: new Blob(['RIFF']), stats }) }, 'wav'],
  ])('reports nothing for %s', async (_case, engine, key) => {
    const track = vi.fn();
    const { runner, createSaveTarget, target } = setup(engine as never, 'memory', track);
    createSaveTarget.mockResolvedValueOnce({ ...target, saveBlob: () => Promise.reject(new Error('Export not saved: No space left on device')) });
    await runner.quickExport(key);
    expect(runner.getStatus().error).not.toBeNull();
    expect(track).not.toHaveBeenCalled();
  });

  it('keeps what a finished export left out past its return to idle, until dismissed or the next export', async () => {
    const warnings = ['The sound of "voice.wav" could not be decoded; it is silent in the file'];
    const exportVideo = vi.fn().mockImplementationOnce(() => run([], { success: true, stats, warnings })).mockImplementation(() => run([], { success: true, stats }));
    const { runner } = setup({ exportVideo } as never);
    await runner.quickExport('mp4');
    expect(runner.getStatus()).toMatchObject({ complete: true, notices: warnings });
    await vi.waitFor(() => expect(runner.getStatus().complete).toBe(false));
    expect(runner.getStatus()).toMatchObject({ isExporting: false, phase: '', notices: warnings });
    runner.dismissNotices();
    expect(runner.getStatus().notices).toEqual([]);
    await runner.quickExport('mp4');
    expect(runner.getStatus().notices).toEqual([]);
  });

  it('says "Saved to <name>" with the chosen file\'s name, and nothing of the kind when writing it fails', async () => {
    const exportVideo = () => run([progress('complete', 1)], { success: true, stats });
    const { runner, createSaveTarget, target } = setup({ exportVideo } as never);
    createSaveTarget.mockResolvedValueOnce({ ...target, savedName: 'Final cut.mp4' });
    await runner.quickExport('mp4');
    expect(runner.getStatus()).toMatchObject({ complete: true, phase: 'Saved to Final cut.mp4', error: null });

    const blob = new Blob(['RIFF'], { type: 'audio/wav' });
    const exportAudio = () => run([], { success: true, blob, stats });
    const failing = setup({ exportAudio } as never);
    failing.createSaveTarget.mockResolvedValueOnce({ ...failing.target, savedName: 'a.wav', saveBlob: () => Promise.reject(new Error('Export not saved: No space left on device')) });
    await failing.runner.quickExport('wav');
    expect(failing.runner.getStatus()).toMatchObject({ complete: false, error: 'Export not saved: No space left on device' });
    expect(failing.mirror.mock.calls.map(([state]) => state.phase).some((phase) => phase.startsWith('Saved'))).toBe(false);
  });

  it('a cancel resets at once and then shows the engine\'s cancellation', async () => {
    const holder: { runner?: ExportRunner } = {};
    const exportVideo = () =>
      run([progress('rendering', 0.1), progress('rendering', 0.2)], { success: false, stats, error: { code: 'CANCELLED', message: 'Export cancelled by user', phase: 'rendering', recoverable: true } }, () => {
        if (holder.runner?.getStatus().isExporting) holder.runner.cancel();
      });
    const setupResult = setup({ exportVideo } as never);
    const runner = setupResult.runner;
    holder.runner = runner;
    await runner.quickExport('mp4');
    expect(setupResult.engine.cancel).toHaveBeenCalled();
    expect(runner.getStatus()).toMatchObject({ isExporting: false, error: 'Export cancelled by user', complete: false });
  });

  it('an export started while a cancelled one winds down waits for it and keeps its own status', async () => {
    let release = () => {};
    const windingDown = new Promise<void>((resolve) => (release = resolve));
    const cancelled: ExportResult = { success: false, stats, error: { code: 'CANCELLED', message: 'Export cancelled by user', phase: 'rendering', recoverable: true } };
    async function* stopping(): AsyncGenerator<ExportProgress, ExportResult> {
      yield progress('rendering', 0.3);
      await windingDown;
      return cancelled;
    }
    const exportVideo = vi.fn().mockImplementationOnce(stopping).mockImplementationOnce(() => run([progress('rendering', 0.5)], { success: true, stats }));
    const { runner } = setup({ exportVideo } as never);
    const first = runner.quickExport('mp4');
    await vi.waitFor(() => expect(runner.getStatus().progress).toBe(30));
    runner.cancel();
    const second = runner.quickExport('mp4');
    await new Promise((resolve) => setTimeout(resolve, 10));
    // The engine is still busy with the first run: the second has not been handed to it.
    expect(exportVideo).toHaveBeenCalledTimes(1);
    release();
    await first;
    await second;
    expect(exportVideo).toHaveBeenCalledTimes(2);
    expect(runner.getStatus()).toMatchObject({ complete: true, phase: 'Saved!', error: null });
  });

  it('a cancelled WAV export writes nothing and never says "Saved!"', async () => {
    const exportAudio = () => run([progress('preparing', 0)], { success: false, stats, error: { code: 'CANCELLED', message: 'Export cancelled by user', phase: 'encoding', recoverable: true } });
    const { runner, downloads, mirror } = setup({ exportAudio } as never);
    await runner.quickExport('wav');
    expect(downloads).toEqual([]);
    expect(mirror.mock.calls.map(([state]) => state.phase)).not.toContain('Saved!');
    expect(runner.getStatus().error).toBe('Export cancelled by user');
  });

  it('a WAV export saves the blob under the project name', async () => {
    const blob = new Blob(['RIFF'], { type: 'audio/wav' });
    const exportAudio = vi.fn(() => run([progress('complete', 1)], { success: true, blob, stats }));
    const { runner, downloads } = setup({ exportAudio } as never);
    await runner.quickExport('wav');
    expect(exportAudio).toHaveBeenCalledWith(expect.anything(), { format: 'wav', sampleRate: 48000, channels: 2, bitDepth: 24 });
    expect(downloads).toEqual([{ blob, name: 'MyProject.wav' }]);
    expect(runner.getStatus().phase).toBe('Saved!');
  });

  it('custom export keeps upscaling only when the output is larger than the project', async () => {
    const exportVideo = vi.fn(() => run([], { success: true, stats }));
    const { runner, createSaveTarget } = setup({ exportVideo } as never);
    const upscaling = { enabled: true, quality: 'balanced' as const, sharpening: 0.3 };
    await runner.customExport({ width: 3840, height: 2160, format: 'mov', upscaling });
    await runner.customExport({ width: 1280, height: 720, format: 'webm', upscaling });
    const calls = exportVideo.mock.calls as unknown as [unknown, { upscaling?: unknown }][];
    expect(calls[0]![1].upscaling).toEqual(upscaling);
    expect(calls[1]![1]).not.toHaveProperty('upscaling');
    expect(createSaveTarget.mock.calls.map(([, ext]) => ext)).toEqual(['mov', 'webm']);
  });

  it('an engine failure and an exception both become the error text', async () => {
    const failing = setup({ exportVideo: () => run([], { success: false, stats, error: { code: 'MUXER_ERROR', message: 'Timeline is empty. Add clips before exporting.', phase: 'preparing', recoverable: false } }) } as never);
    await failing.runner.quickExport('mp4');
    expect(failing.runner.getStatus().error).toBe('Timeline is empty. Add clips before exporting.');
    failing.runner.dismissError();
    expect(failing.runner.getStatus().error).toBeNull();
    const throwing = setup({ initialize: () => Promise.reject(new Error('ExportEngine initialization failed: x')) } as never);
    await throwing.runner.quickExport('1080p-60');
    expect(throwing.runner.getStatus()).toMatchObject({ isExporting: false, error: 'ExportEngine initialization failed: x' });
  });
});

describe('quick export menu', () => {
  it('leaves out 4K for vertical projects', () => {
    expect(quickExportOptions(1080, 1920).map((o) => o.key)).toEqual(['mp4', '1080p-high', '1080p-60', 'wav']);
    expect(quickExportOptions(1080, 1080).map((o) => o.key)).toContain('4k');
    expect(quickExportOptions(1280, 720)[0]!.description).toBe('1280×720 H.264 - Web & social');
  });

  it('an unknown key uses the MP4 row with the project\'s size', () => {
    const project = createDefaultProject('x', { width: 1000, height: 500, frameRate: 25 });
    expect(quickExportSettings('bogus', project)).toEqual({ width: 1000, height: 500, frameRate: 25, format: 'mp4', codec: 'h264', bitrate: 12000, quality: 85 });
  });

  it('shows estimates from the speed table, then from a measurement of this machine, and only with a timeline', () => {
    const project = createDefaultProject();
    const profile = HIGH_DEVICE_PROFILE;
    // Hardware H.264 on a "high" device: 120 frames a second at 1080p, a quarter of that at 4K.
    expect(quickExportEstimates(profile, project, 60)).toEqual({ mp4: 'Est. ~15 seconds', '4k': 'Est. ~1 minute', '1080p-high': 'Est. ~15 seconds', '1080p-60': 'Est. ~30 seconds' });
    const measured = { ...profile, benchmark: { framesPerSecond: 60, codec: 'h264', resolution: { width: 1920, height: 1080 }, testedAt: Date.now() } } as const;
    expect(quickExportEstimates(measured, project, 60)).toMatchObject({ mp4: 'Est. ~30 seconds', '1080p-60': 'Est. ~1 minute' });
    expect(quickExportEstimates(measured, project, 0)).toEqual({});
    expect(quickExportEstimates(null, project, 60)).toEqual({});
  });
});

describe('save targets', () => {
  it('grows the in-memory buffer, overwrites after a seek and downloads exactly one file', async () => {
    const downloads: Blob[] = [];
    const target = createMemoryTarget('a.mp4', 'video/mp4', (blob) => downloads.push(blob));
    await target.write(new Uint8Array(100).fill(1));
    await target.seek(0);
    await target.write(new Uint8Array([9, 9]).buffer);
    await target.seek(20 * 1024 * 1024);
    await target.write(new DataView(new Uint8Array([7]).buffer));
    await target.write('ignored' as never);
    await target.close();
    await target.close();
    expect(downloads).toHaveLength(1);
    const bytes = new Uint8Array(await downloads[0]!.arrayBuffer());
    expect(bytes.length).toBe(20 * 1024 * 1024 + 1);
    expect([bytes[0], bytes[1], bytes[2], bytes[99], bytes[100], bytes.at(-1)]).toEqual([9, 9, 1, 1, 0, 7]);
    expect(downloads[0]!.type).toBe('video/mp4');
  });

  it('an aborted in-memory target downloads nothing', async () => {
    const downloads: Blob[] = [];
    const target = createMemoryTarget('a.mp4', 'video/mp4', (blob) => downloads.push(blob));
    await target.write(new Uint8Array(10));
    await target.abort();
    await target.close();
    expect(downloads).toEqual([]);
  });

  it.each([
    ['My Project', 'My Project.mp4'],
    ['', 'export.mp4'],
    ['../../etc/passwd', 'etcpasswd.mp4'],
    ['..\\..\\Windows\\x', 'Windowsx.mp4'],
    ['.hidden', 'hidden.mp4'],
    ['a<b>c:d"e|f?g*h', 'abcdefgh.mp4'],
    ['tab\there\nnew', 'tabherenew.mp4'],
    ['CON', 'export.mp4'],
    ['...', 'export.mp4'],
    ['name. ', 'name.mp4'],
    ['Été 2026 — clip', 'Été 2026 — clip.mp4'],
  ])('names %j as %j', (name, file) => {
    expect(exportFileName(name, 'mp4')).toBe(file);
  });

  it('caps the name at 120 characters and, with its extension, at 200 bytes', () => {
    expect(exportFileName('x'.repeat(300), 'wav')).toBe('x'.repeat(120) + '.wav');
    // Three bytes a character: 65 of them and ".wav" make 199 bytes.
    const name = exportFileName('映画'.repeat(60) + ' end', 'wav');
    expect(name).toBe('映画'.repeat(32) + '映.wav');
    expect(new TextEncoder().encode(name).length).toBeLessThanOrEqual(200);
  });
});

describe('what the engine writes', () => {
  it('names the file after the container written and hands the engine the codec it has', async () => {
    const exportVideo = vi.fn(() => run([progress('complete', 1)], { success: true, stats }));
    const { runner, createSaveTarget } = setup({ exportVideo } as never, 'memory', undefined, { getCapabilities: () => Promise.resolve(NO_AAC) });
    await runner.customExport({ format: 'mov', codec: 'prores', width: 1920, height: 1080, bitrate: 220000, audioSettings: { format: 'wav', bitDepth: 24 } });
    expect(createSaveTarget).toHaveBeenCalledWith('MyProject.mov', 'mov');
    expect(exportVideo).toHaveBeenCalledWith(expect.anything(), expect.objectContaining({ format: 'mov', codec: 'h264', bitrate: 25000, audioSettings: expect.objectContaining({ format: 'wav', bitDepth: 24 }) }), expect.anything());
    await runner.customExport({ format: 'webm', codec: 'h264', width: 640, height: 360 });
    expect(createSaveTarget).toHaveBeenLastCalledWith('MyProject.webm', 'webm');
    expect(exportVideo).toHaveBeenLastCalledWith(expect.anything(), expect.objectContaining({ codec: 'vp9', audioSettings: expect.objectContaining({ format: 'opus' }) }), expect.anything());
  });

  it('"Saved to" names the size written where the engine could not write the size asked', async () => {
    const exportVideo = vi.fn(() => run([progress('complete', 1)], { success: true, stats }));
    const small = { ...NO_AAC, largest: { h264: { width: 1920, height: 1080 } } };
    const { runner } = setup({ exportVideo } as never, 'file', undefined, { getCapabilities: () => Promise.resolve(small) });
    await runner.quickExport('4k');
    expect(runner.getStatus().phase).toMatch(/ \(1920x1080\)$/);
  });

  it('the quick menu says what an entry writes where it is not what it names', () => {
    const project = createDefaultProject('x', { width: 1280, height: 720, frameRate: 24 });
    expect(quickExportNotes(NO_AAC, project)).toEqual({
      mp4: 'Written as 1280x720 H.264 with Opus sound',
      '4k': 'Written as 3840x2160 H.264 with Opus sound',
      '1080p-high': 'Written as 1920x1080 H.264 with Opus sound',
      '1080p-60': 'Written as 1920x1080 H.264 with Opus sound',
    });
    expect(quickExportNotes({ ...NO_AAC, audio: { ...NO_AAC.audio, mp4: ['aac'] } }, project)).toEqual({});
    expect(quickExportNotes(null, project)).toEqual({});
  });

  it('"AAC High Quality" is AAC in .m4a where the engine encodes AAC, else WAV', async () => {
    const wav = new Blob(['RIFF'], { type: 'audio/wav' });
    const m4a = new Blob(['ftyp'], { type: 'audio/mp4' });
    const exportAudio = vi.fn(() => run([], { success: true, blob: wav, stats }));
    const encodeM4a = vi.fn(() => Promise.resolve(m4a));
    const preset = { format: 'aac', sampleRate: 48000, bitDepth: 16, bitrate: 256, channels: 2 } as const;
    const withAac = setup({ exportAudio } as never, 'memory', undefined, { getCapabilities: () => Promise.resolve({ ...NO_AAC, audio: { ...NO_AAC.audio, mp4: ['aac'] } }), encodeM4a });
    await withAac.runner.customExport(preset);
    expect(exportAudio).toHaveBeenCalledWith(expect.anything(), expect.objectContaining({ format: 'wav', bitDepth: 16 }));
    expect(encodeM4a).toHaveBeenCalledWith(wav, expect.objectContaining({ bitrate: 256, sampleRate: 48000, channels: 2 }));
    expect(withAac.downloads).toEqual([{ blob: m4a, name: 'MyProject.m4a' }]);
    const without = setup({ exportAudio } as never, 'memory', undefined, { getCapabilities: () => Promise.resolve(NO_AAC), encodeM4a });
    await without.runner.customExport(preset);
    expect(without.downloads).toEqual([{ blob: wav, name: 'MyProject.wav' }]);
    expect(encodeM4a).toHaveBeenCalledTimes(1);
  });
});

describe('audio presets from the dialog', () => {
  it('run as an audio export with their own format', async () => {
    const blob = new Blob(['ID3'], { type: 'audio/mpeg' });
    const exportAudio = vi.fn(() => run([], { success: true, blob, stats }));
    const exportVideo = vi.fn();
    const { runner, downloads } = setup({ exportAudio, exportVideo } as never);
    await runner.customExport({ format: 'mp3', sampleRate: 48000, bitDepth: 16, bitrate: 320, channels: 2 });
    expect(exportVideo).not.toHaveBeenCalled();
    expect(downloads).toEqual([{ blob, name: 'MyProject.mp3' }]);
  });
});
