// Video export end to end: the runner exports a small project with the save picker removed, so the
// file leaves the page as one download (in the desktop shell through its download handling, whose
// save dialog, asked before rendering, a test folder answers); Debian's ffprobe and ffmpeg then read the file. Written with the
// harness's shared functions, so it runs in both engines; the codecs are whatever the web view encodes.
// The flash-and-beep clip (a white flash and a 1 kHz beep at each second) is exported whole and with
// 2.5 s trimmed off its start, and the repository's A/V check script reads each file against it.
// The clip at speed 2 is a 4 s video of one colour and one beep a second: its picture and its sound
// must both run through the source twice as fast.
import { execFileSync, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { ENGINE, SHELL_DRIVER, installPageHelpers, launchBrowser, openApp, openShellPage, startViteServer, waitForEditor, WEB_ROOT, type AppPage, type RunningServer, type TestBrowser } from './harness';
import { openModulePage, type ModulePage } from './module-page';
import { ensureMediaFixtures, FIXTURES_DIR } from '../fixtures/media-fixtures';
import { centreOf, pagePointer, pointerUnavailable, type PagePointer } from './page-pointer';
import { frameLumas } from './export-in-page';

type Modules = {
  runner: typeof import('@/editor/export/export-runner');
  targets: typeof import('@/editor/export/save-target');
  exporting: typeof import('@/engines/export/export-engine');
  audio: typeof import('@/engines/audio/audio-engine');
  profile: typeof import('@/engines/export/device-profile');
  titles: typeof import('@/engines/titles/title-engine');
  scene: typeof import('../fixtures/render-scene');
  speed: typeof import('@/project/speed');
};
type Status = import('@/editor/export/export-runner').ExportRunStatus;
/** How a save target of the export ended: only a closed or saved one hands a file to the user. */
type TargetEnd = 'open' | 'closed' | 'saved' | 'aborted';
/**
 * A run's end: the runner's last status, the last frame it reported, the frames handed to the
 * encoder, and for a cancelled run the frame reported when it was cancelled and the frames handed
 * to the encoder by then.
 */
type ExportOutcome = { status: Status; frames: number; added: number; cancelled: { frame: number; added: number } | null; phases: string[]; targets: TargetEnd[] };
type W = Window &
  typeof globalThis &
  Modules & {
    /** Runs a quick export of the project the page built; resolves with the runner's last status and the frames it reported. */
    exportProject(build: string, cancelAfterFrame?: number): Promise<ExportOutcome>;
    projects: Record<string, () => Promise<import('@/project/types').Project>>;
    /** The clip-local times where the first clip of a project's first track reaches each whole source second (its beeps), by its speed record. */
    beepTimes(build: string): Promise<number[]>;
    /** `onFrameAdded` is told of every frame the engine hands to its encoder. */
    exportEngine(onFrameAdded?: () => void): InstanceType<Modules['exporting']['ExportEngine']>;
  };

const AV_CHECK = path.resolve(WEB_ROOT, '../../scripts/av-sync-check.py');
const FLASH_AND_BEEP = path.join(FIXTURES_DIR, 'av-sync-20s.webm');

const saveDir = fs.mkdtempSync(path.join(os.tmpdir(), 'vexmoor-export-'));
// The shell answers its save dialog with this folder (only under --automation).
process.env.VEXMOOR_AUTOMATION_SAVE_DIR = saveDir;

function probe(file: string) {
  const out = execFileSync('ffprobe', ['-v', 'error', '-count_frames', '-show_entries', 'stream=codec_type,codec_name,r_frame_rate,nb_read_frames:format=duration', '-of', 'json', file]);
  return JSON.parse(out.toString()) as { streams: { codec_type: string; codec_name: string; r_frame_rate: string; nb_read_frames?: string }[]; format: { duration: string } };
}

/** The mean colour of the file's picture at `seconds`, as [r, g, b]. */
function colourAt(file: string, seconds: number): number[] {
  return [...execFileSync('ffmpeg', ['-v', 'error', '-ss', String(seconds), '-i', file, '-frames:v', '1', '-vf', 'scale=1:1', '-f', 'rawvideo', '-pix_fmt', 'rgb24', '-'])];
}

/**
 * Where each beep (sound onset above `threshold` of full scale, 16-bit) of the file starts, in
 * seconds; with `quiet`, only sound after that many seconds below the threshold starts one.
 */
function beepsIn(file: string, threshold = 6000, quiet = 0): number[] {
  const rate = 8000;
  const pcm = execFileSync('ffmpeg', ['-v', 'error', '-i', file, '-vn', '-ac', '1', '-ar', String(rate), '-f', 's16le', '-'], { maxBuffer: 1 << 28 });
  const samples = new Int16Array(pcm.buffer, pcm.byteOffset, pcm.length / 2);
  const beeps: number[] = [];
  let quietUntil = 0;
  let lastLoud = -Infinity;
  for (let i = 0; i < samples.length; i++) {
    if (Math.abs(samples[i]!) <= threshold) continue;
    if (i >= quietUntil && i - lastLoud >= quiet * rate) {
      beeps.push(i / rate);
      quietUntil = i + rate / 4;
    }
    lastLoud = i;
  }
  return beeps;
}

/** The file's loudest sample in dB, as ffmpeg's volumedetect reads it. */
function maxVolume(file: string): number {
  const run = spawnSync('ffmpeg', ['-hide_banner', '-i', file, '-vn', '-af', 'volumedetect', '-f', 'null', '-'], { encoding: 'utf8' });
  const found = /max_volume: (-?[\d.]+|-inf) dB/.exec(run.stderr);
  if (!found) throw new Error(`volumedetect gave no max_volume: ${run.stderr.slice(-400)}`);
  return found[1] === '-inf' ? -Infinity : Number(found[1]);
}

/** The RMS level in dB of the file's sound between two times, as ffmpeg's astats reads it. */
function loudness(file: string, from: number, to: number): number {
  const run = spawnSync('ffmpeg', ['-hide_banner', '-i', file, '-vn', '-af', `atrim=${from}:${to},astats=measure_perchannel=none`, '-f', 'null', '-'], { encoding: 'utf8' });
  const found = /RMS level dB: (-?[\d.]+|-inf)/.exec(run.stderr);
  if (!found) throw new Error(`astats gave no RMS level: ${run.stderr.slice(-400)}`);
  return found[1] === '-inf' ? -Infinity : Number(found[1]);
}

const downloadsIn = () => fs.readdirSync(saveDir);
afterAll(() => fs.rmSync(saveDir, { recursive: true, force: true }));

describe('video export', () => {
  let page: ModulePage;

  beforeAll(async () => {
    ensureMediaFixtures();
    page = await openModulePage(
      {
        runner: '/src/editor/export/export-runner.ts',
        targets: '/src/editor/export/save-target.ts',
        exporting: '/src/engines/export/export-engine.ts',
        audio: '/src/engines/audio/audio-engine.ts',
        profile: '/src/engines/export/device-profile.ts',
        titles: '/src/engines/titles/title-engine.ts',
        scene: '/tests/fixtures/render-scene.ts',
        speed: '/src/project/speed.ts',
      },
      () => {
        const w = window as unknown as W;
        // The in-memory target: the file leaves the page as a download.
        delete (window as { showSaveFilePicker?: unknown }).showSaveFilePicker;
        const { scene } = w;
        const tone = (seconds: number, on: (t: number) => boolean) =>
          scene.wavBlob(seconds, 48000, 2, (t) => (on(t) ? 0.5 * Math.sin(2 * Math.PI * 1000 * t) : 0));
        w.projects = {
          async still() {
            const picture = scene.mediaItem('image', await scene.pictureBlob(640, 360, '#3070c0'), 640, 360, 2);
            const sound = scene.mediaItem('audio', tone(2, () => true), 0, 0, 2);
            return scene.project(640, 360, [scene.track('image', [scene.clip(picture, 0, 2)]), scene.track('audio', [scene.clip(sound, 0, 2)])], [picture, sound]);
          },
          async speed() {
            const blob = await (await fetch('/tests/fixtures/generated/colour-steps-4s.webm')).blob();
            const steps = scene.mediaItem('video', blob, 320, 180, 4);
            return scene.project(320, 180, [scene.track('video', [scene.clip(steps, 0, 2, { outPoint: 4, speed: 2 })])], [steps]);
          },
          async flashAndBeep() {
            const blob = await (await fetch('/tests/fixtures/generated/av-sync-20s.webm')).blob();
            const item = scene.mediaItem('video', blob, 320, 240, 20);
            return scene.project(320, 240, [scene.track('video', [scene.clip(item, 0, 20)])], [item]);
          },
          // The only sound sits on a hidden track: hiding takes out the picture, not the sound.
          async hiddenTone() {
            const picture = scene.mediaItem('image', await scene.pictureBlob(320, 180, '#3070c0'), 320, 180, 2);
            const sound = scene.mediaItem('audio', tone(2, () => true), 0, 0, 2);
            return scene.project(320, 180, [scene.track('image', [scene.clip(picture, 0, 2)]), scene.track('audio', [scene.clip(sound, 0, 2)], { hidden: true })], [picture, sound]);
          },
          // A tone for the first second, then a clip whose bytes are no sound at all.
          async undecodableSound() {
            const picture = scene.mediaItem('image', await scene.pictureBlob(320, 180, '#3070c0'), 320, 180, 2);
            const sound = scene.mediaItem('audio', tone(1, () => true), 0, 0, 1);
            sound.name = 'tone.wav';
            const broken = scene.mediaItem('audio', new Blob([new Uint8Array(4096).map((_, i) => (i * 37) % 251)], { type: 'audio/wav' }), 0, 0, 1);
            broken.name = 'broken.wav';
            return scene.project(
              320,
              180,
              [scene.track('image', [scene.clip(picture, 0, 2)]), scene.track('audio', [scene.clip(sound, 0, 1)]), scene.track('audio', [scene.clip(broken, 1, 1)])],
              [picture, sound, broken],
            );
          },
          // Source 0 … 5 s of the flash-and-beep clip with a speed record of its own.
          ...Object.fromEntries(
            (
              [
                ['beepsFrozen', { freezeFrames: [{ id: 'f', sourceTime: 2.5, startTime: 2.5, duration: 2 }] }],
                ['beepsRamped', { speedKeyframes: [{ id: 'a', time: 0, speed: 1, easing: 'easeInOutCubic' }, { id: 'b', time: 1.5, speed: 0.3, easing: 'linear' }, { id: 'c', time: 3.5, speed: 0.3, easing: 'easeInOutCubic' }, { id: 'd', time: 5, speed: 1, easing: 'linear' }] }],
                ['beepsReversed', { reversed: true, speed: 0.8 }],
              ] as const
            ).map(([name, fields]) => [
              name,
              async () => {
                const blob = await (await fetch('/tests/fixtures/generated/av-sync-20s.webm')).blob();
                const item = scene.mediaItem('video', blob, 320, 240, 20);
                const extra = { inPoint: 0, outPoint: 5, ...fields } as Partial<import('@/project/types').Clip>;
                const duration = w.speed.playbackDuration({ inPoint: 0, outPoint: 5, ...extra });
                return scene.project(320, 240, [scene.track('video', [scene.clip(item, 0, duration, extra)])], [item]);
              },
            ]),
          ),
          async flashAndBeepTrimmed() {
            const blob = await (await fetch('/tests/fixtures/generated/av-sync-20s.webm')).blob();
            const item = scene.mediaItem('video', blob, 320, 240, 20);
            return scene.project(320, 240, [scene.track('video', [scene.clip(item, 0, 17.5, { inPoint: 2.5, outPoint: 20 })])], [item]);
          },
        };
        w.beepTimes = async (build) => {
          const clip = (await w.projects[build]!()).timeline.tracks[0]!.clips[0]!;
          const times: number[] = [];
          let last = -1;
          for (let tau = 0; tau < clip.duration; tau += 0.001) {
            const media = w.speed.clipMediaTime(clip, clip.startTime + tau);
            // A beep sounds over the first 50 ms of each source second; a frozen moment is silent.
            const frozen = (clip.freezeFrames ?? []).some((f) => f.startTime <= tau && tau < f.startTime + f.duration);
            const second = Math.floor(media + 1e-6);
            if (!frozen && media < clip.outPoint - 0.001 && media - second < 0.05 && second !== last) {
              times.push(tau);
              last = second;
            }
          }
          return times;
        };
        // An export engine whose mixdown decodes the fixture's WAV with the browser's own decoder (no FFmpeg core to load per test).
        w.exportEngine = (onFrameAdded) => {
          const audioEngine = new w.audio.AudioEngine({
            decodeAudio: async (item, stream, context) => (stream === 0 && item.blob ? context.decodeAudioData(await item.blob.arrayBuffer()) : null),
          });
          const defaults = w.exporting.DEFAULT_EXPORT_DEPS;
          const openVideoOutput: typeof defaults.openVideoOutput = async (...args) => {
            const session = await defaults.openVideoOutput(...args);
            const addFrame = session.addFrame.bind(session);
            session.addFrame = (...frame) => (onFrameAdded?.(), addFrame(...frame));
            return session;
          };
          return new w.exporting.ExportEngine({ ...defaults, openVideoOutput, getAudioEngine: () => audioEngine });
        };
        w.exportProject = async (build, cancelAfterFrame) => {
          const project = await w.projects[build]!();
          let added = 0;
          let cancelled: { frame: number; added: number } | null = null;
          const engine = w.exportEngine(() => added++);
          let frames = 0;
          const phases: string[] = [];
          const targets: TargetEnd[] = [];
          const runner: InstanceType<typeof w.runner.ExportRunner> = new w.runner.ExportRunner({
            getEngine: () => engine,
            getProject: () => project,
            createSaveTarget: async (name, extension) => {
              const target = await w.targets.createSaveTarget(name, extension);
              const at = targets.push('open') - 1;
              const { close, abort, saveBlob } = target;
              target.close = () => ((targets[at] = 'closed'), close.call(target));
              target.abort = () => ((targets[at] = 'aborted'), abort.call(target));
              target.saveBlob = (blob) => ((targets[at] = 'saved'), saveBlob.call(target, blob));
              return target;
            },
            mirror: (state) => {
              phases.push(state.phase);
              const frame = Math.round((state.progress / 100) * Math.ceil(project.timeline.duration * project.settings.frameRate));
              if (state.phase === 'rendering...') frames = frame;
              if (cancelAfterFrame !== undefined && cancelled === null && state.phase === 'rendering...' && frame >= cancelAfterFrame) {
                cancelled = { frame, added };
                runner.cancel();
              }
            },
          });
          await runner.quickExport('mp4');
          for (let waited = 0; targets.includes('open') && waited < 10_000; waited += 20) await new Promise((resolve) => setTimeout(resolve, 20));
          return { status: runner.getStatus(), frames, added, cancelled, phases, targets };
        };
      },
    );
  });
  afterAll(() => page?.close());

  /** The one download the export produced: Chromium's download event, or the file the shell wrote. */
  async function runAndCollect(build: string, cancelAfterFrame?: number) {
    for (const name of downloadsIn()) fs.rmSync(path.join(saveDir, name));
    const downloads: string[] = [];
    const playwright = page.page.playwright;
    const onDownload = (download: import('playwright-core').Download) => {
      const file = path.join(saveDir, download.suggestedFilename());
      downloads.push(file);
      void download.saveAs(file);
    };
    playwright?.on('download', onDownload);
    try {
      const outcome = await page.page.evaluate<ExportOutcome, [string, number | null]>(
        ([name, cancelAt]) => (window as W).exportProject(name, cancelAt ?? undefined),
        [build, cancelAfterFrame ?? null] as [string, number | null],
      );
      // The download event reaches the test a little after the page is done. Without a closed or saved
      // target no download can start: the cases that expect none check the targets' ends.
      const file = outcome.status.complete ? await waitForFileIn(saveDir) : null;
      return { outcome, downloads, file };
    } finally {
      playwright?.off('download', onDownload);
    }
  }

  it('exports a 2 s picture with a 1 kHz tone as one file of 60 frames at 30 fps with one audio stream', async () => {
    const { outcome, downloads, file: written } = await runAndCollect('still');
    // Where the page has the shell's command channel, the shell says where once it has written the
    // file; elsewhere the download is the browser's (or the shell's download handler's) own.
    expect(outcome.status).toMatchObject({ complete: true, phase: (await hasShellChannel(page.page)) ? 'Saved to Render fixture.mp4' : 'Saved!', error: null });
    if (ENGINE === 'chromium') expect(downloads).toHaveLength(1);
    const file = written!;
    expect(path.basename(file)).toBe('Render fixture.mp4');
    const info = probe(file);
    const video = info.streams.filter((s) => s.codec_type === 'video');
    const audio = info.streams.filter((s) => s.codec_type === 'audio');
    expect(video).toHaveLength(1);
    expect(audio).toHaveLength(1);
    expect(video[0]!.nb_read_frames).toBe('60');
    expect(video[0]!.r_frame_rate).toBe('30/1');
    expect(Number(info.format.duration)).toBeGreaterThan(1.9);
    expect(Number(info.format.duration)).toBeLessThan(2.2);
    // Whatever the web view encodes: H.264 where it can; AAC in WebKitGTK, Opus in headless Chromium.
    expect(['h264', 'hevc', 'vp9', 'av1']).toContain(video[0]!.codec_name);
    expect(['aac', 'opus', 'mp3']).toContain(audio[0]!.codec_name);
    if (ENGINE === 'shell') expect([video[0]!.codec_name, audio[0]!.codec_name]).toEqual(['h264', 'aac']);
  });

  it('cancelling after frame 40 shows the cancellation and writes nothing: its save target is aborted, never closed into a download', async () => {
    const { outcome, downloads } = await runAndCollect('still', 40);
    expect(outcome.targets).toEqual(['aborted']);
    expect(outcome.status).toMatchObject({ isExporting: false, complete: false, error: 'Export cancelled by user' });
    // The cancel stops the run where it is, however fast the encoder keeps up: no frame reaches the
    // encoder after it, and no frame is reported rendered after it.
    expect(outcome.cancelled?.frame).toBeGreaterThanOrEqual(40);
    expect(outcome.added, JSON.stringify(outcome)).toBe(outcome.cancelled?.added);
    expect(outcome.frames, JSON.stringify(outcome)).toBe(outcome.cancelled?.frame);
    expect(outcome.phases.filter((phase) => phase.startsWith('Saved'))).toEqual([]);
    expect(downloads).toEqual([]);
    expect(downloadsIn()).toEqual([]);
  });

  it('writes MP3 through the library\'s encoder and stills in the asked-for format', async () => {
    const result = await page.run(async () => {
      const w = window as W;
      const project = await w.projects.still!();
      const engine = w.exportEngine();
      await engine.initialize();
      const run = engine.exportAudio(project, { format: 'mp3', bitrate: 192 });
      let step = await run.next();
      while (!step.done) step = await run.next();
      const mp3 = step.value.blob!;
      const still = await engine.exportFrame(project, 1, { format: 'webp', quality: 75, width: 320, height: 180 });
      const png = await engine.exportImage(project, { format: 'png' });
      const bitmap = await createImageBitmap(png.blob!);
      const toBase64 = async (blob: Blob) => btoa(String.fromCharCode(...new Uint8Array(await blob.arrayBuffer())));
      // What this canvas makes of a WebP request (a web view without a WebP encoder gives PNG).
      const probeCanvas = new OffscreenCanvas(1, 1);
      probeCanvas.getContext('2d');
      const webp = (await probeCanvas.convertToBlob({ type: 'image/webp' })).type;
      return { mp3: await toBase64(mp3), mp3Type: mp3.type, still: still.blob!.type, webp, png: [bitmap.width, bitmap.height] };
    });
    const file = path.join(saveDir, 'probe.mp3');
    fs.writeFileSync(file, Buffer.from(result.mp3, 'base64'));
    const info = probe(file);
    fs.rmSync(file);
    expect(result.mp3Type).toBe('audio/mpeg');
    expect(info.streams.map((s) => s.codec_name)).toEqual(['mp3']);
    expect(Number(info.format.duration)).toBeGreaterThan(1.9);
    expect(result.still).toBe(result.webp);
    expect(result.png).toEqual([640, 360]);
  });

  it('plays a clip at speed 2 through its source twice as fast, in picture and in sound', async () => {
    const { outcome, file: written } = await runAndCollect('speed');
    expect(outcome.status).toMatchObject({ complete: true, error: null });
    const file = written!;
    expect(Number(probe(file).format.duration)).toBeCloseTo(2, 1);
    // Source seconds 0 to 3 (red, green, blue, white) at 0.25, 0.75, 1.25 and 1.75 s of the export.
    const colours = [0.25, 0.75, 1.25, 1.75].map((t) => colourAt(file, t).map((v) => (v > 128 ? 1 : 0)));
    expect(colours).toEqual([
      [1, 0, 0],
      [0, 1, 0],
      [0, 0, 1],
      [1, 1, 1],
    ]);
    // One beep per source second: every 0.5 s (within two frames: the encoders' own delays differ).
    const beeps = beepsIn(file);
    expect(beeps).toHaveLength(4);
    beeps.forEach((t, k) => expect(Math.abs(t - k * 0.5)).toBeLessThan(2 / 30));
  });

  it('a tone on a hidden track sounds in the file at its own level', async () => {
    const { outcome, file: written } = await runAndCollect('hiddenTone');
    expect(outcome.status).toMatchObject({ complete: true, error: null, notices: [] });
    const file = written!;
    // A sine of amplitude 0.5 peaks at −6 dB; a silent stream reads −91 dB.
    expect(Math.abs(maxVolume(file) - -6.02)).toBeLessThan(2);
  });

  it('a clip whose sound cannot be decoded is silent in the file, the export finishes and says which clip it was', async () => {
    const { outcome, file: written } = await runAndCollect('undecodableSound');
    expect(outcome.status).toMatchObject({ complete: true, error: null, notices: ['The sound of "broken.wav" could not be decoded; it is silent in the file'] });
    const file = written!;
    const [tone, broken] = [loudness(file, 0.1, 0.9), loudness(file, 1.1, 1.9)];
    expect(tone).toBeGreaterThan(-15);
    expect(broken).toBeLessThan(-60);
  });

  it('probes H.264 at 1080p as the export encodes it and measures it with the encoder benchmark', async () => {
    const found = await page.run(async () => {
      const { profile } = window as W;
      const benchmark = await profile.runBenchmark();
      const device = await profile.getDeviceProfile(true);
      const estimate = profile.estimateExportTime(device, { width: 1920, height: 1080, frameRate: 30, duration: 10, codec: 'h264' });
      return { fps: benchmark.framesPerSecond, h264: device.encoding.h264.supported, confidence: estimate?.confidence };
    });
    expect(found).toMatchObject({ h264: true, confidence: 'measured' });
    expect(found.fps).toBeGreaterThan(0);
  });

  it('keeps a title the same size against the picture at an export size other than the project\'s', async () => {
    const boxes = await page.run(async () => {
      const { titles, scene } = window as W;
      const text = scene.track('text', []);
      const project = scene.project(320, 180, [text], []);
      titles.titleEngine.loadTextClips([]);
      titles.titleEngine.createTextClip({ trackId: text.id, startTime: 0, duration: 2, text: 'HELLO', style: { fontSize: 48, color: '#ffffff' } });
      const engine = (window as W).exportEngine();
      await engine.initialize();
      /** The lit area of the frame as fractions of its width and height: left, right, top, bottom. */
      const litBox = async (width: number, height: number) => {
        const still = await engine.exportFrame(project, 0.5, { format: 'png', width, height });
        const data = scene.pixels(await createImageBitmap(still.blob!), width, height);
        const box = [1, 0, 1, 0];
        for (let y = 0; y < height; y++)
          for (let x = 0; x < width; x++)
            if (data[(y * width + x) * 4]! > 128) box.splice(0, 4, Math.min(box[0]!, x / width), Math.max(box[1]!, x / width), Math.min(box[2]!, y / height), Math.max(box[3]!, y / height));
        return box;
      };
      const result = { project: await litBox(320, 180), larger: await litBox(1280, 720) };
      titles.titleEngine.loadTextClips([]);
      return result;
    });
    expect(boxes.project[1]! - boxes.project[0]!).toBeGreaterThan(0.3);
    boxes.larger.forEach((edge, k) => expect(Math.abs(edge - boxes.project[k]!)).toBeLessThan(0.02));
  });

  it.each([
    { build: 'flashAndBeep', sourceStart: 0, flashes: 20 },
    { build: 'flashAndBeepTrimmed', sourceStart: 2.5, flashes: 17 },
  ])('keeps every flash, every beep and their offset of the source ($build)', async ({ build, sourceStart, flashes }) => {
    const { outcome, file: written } = await runAndCollect(build);
    expect(outcome.status).toMatchObject({ complete: true, error: null });
    const file = written!;
    const checked = spawnSync('python3', [AV_CHECK, file, FLASH_AND_BEEP, '--source-start', String(sourceStart), '--json'], { encoding: 'utf8' });
    expect(checked.status, checked.stderr).not.toBe(2);
    const report = JSON.parse(checked.stdout) as { ok: boolean; problems: string[]; flashes: number[]; beeps: number[]; worst_offset_frames: number };
    console.log(`${build}: ${checked.stdout}`);
    expect(report.problems).toEqual([]);
    expect(report.flashes).toHaveLength(flashes);
    expect(report.beeps).toHaveLength(flashes);
    expect(report.ok).toBe(true);
  }, 300_000);

  /** First and last frame time of each run of bright frames (the flashes). */
  function flashesIn(file: string): { from: number; to: number }[] {
    const lumas = frameLumas(file);
    const runs: { from: number; to: number }[] = [];
    lumas.forEach((luma, i) => {
      if (luma < 128) return;
      const last = runs[runs.length - 1];
      if (last && Math.abs(last.to - (i - 1) / 30) < 1e-6) last.to = i / 30;
      else runs.push({ from: i / 30, to: i / 30 });
    });
    return runs;
  }

  it.each([
    { build: 'beepsFrozen', beeps: [0, 1, 2, 5, 6], silent: [2.1, 4.95] },
    { build: 'beepsRamped', beeps: null, silent: null },
    { build: 'beepsReversed', beeps: null, silent: null },
  ])('each beep sounds within a frame of its flash where the speed record puts it ($build)', async ({ build, beeps: known, silent }) => {
    const expected = await page.page.evaluate((name) => (window as W).beepTimes(name), build);
    if (known) expected.forEach((t, k) => expect(Math.abs(t - known[k]!)).toBeLessThan(0.01));
    const { outcome, file: written } = await runAndCollect(build);
    expect(outcome.status).toMatchObject({ complete: true, error: null });
    const file = written!;
    // The fixture's beeps peak near −20 dB, and last 50 ms of source: 170 ms at the ramp's 0.3×.
    const beeps = beepsIn(file, 1000, 0.3);
    const flashes = flashesIn(file);
    const report = JSON.stringify({ expected, beeps, flashes });
    expect(beeps, report).toHaveLength(expected.length);
    // Within a frame of where the mapping puts each beep (a reversed beep starts at its source end) …
    beeps.forEach((t, k) => expect(Math.abs(t - expected[k]!), report).toBeLessThan(1 / 30 + 0.002));
    // … and inside its flash, give or take a frame.
    for (const t of beeps) expect(flashes.some((f) => t >= f.from - 1 / 30 - 0.002 && t <= f.to + 2 / 30), `${t}: ${report}`).toBe(true);
    if (silent) expect(loudness(file, silent[0]!, silent[1]!)).toBeLessThan(-60);
  }, 300_000);
});

const noPointer = pointerUnavailable();

describe.skipIf(noPointer !== null)(`export from the top bar${noPointer ? ` (${noPointer})` : ''}`, () => {
  let browser: TestBrowser;
  let server: RunningServer;
  let app: AppPage;
  let pointer: PagePointer;

  beforeAll(async () => {
    [browser, server] = await Promise.all([launchBrowser(), startViteServer()]);
    // In the shell (its control driver) the test server's page gets the command channel, as the
    // editor's own page does: the export then takes the shell's save dialog, answered by the test folder.
    app = ENGINE === 'shell' && SHELL_DRIVER === 'control' ? await openShellPage({ ownOrigin: new URL(server.url).origin }) : await browser.newPage();
    await installPageHelpers(app);
    await openApp(app, server, '#/editor');
    await waitForEditor(app);
    pointer = await pagePointer(app);
  });
  afterAll(async () => {
    await app?.close();
    await browser?.close();
    await server?.close();
  });

  /** Runs "MP4 Standard" from the top bar's menu. */
  async function exportFromTopBar() {
    await app.evaluate(async () => {
      // The in-memory target in Chromium.
      delete (window as { showSaveFilePicker?: unknown }).showSaveFilePicker;
      const load = (window as unknown as { __import: (p: string) => Promise<unknown> }).__import;
      const scene = (await load('/tests/fixtures/render-scene.ts')) as typeof import('../fixtures/render-scene');
      const { useProjectStore } = (await load('/src/state/project-store.ts')) as typeof import('@/state/project-store');
      const picture = scene.mediaItem('image', await scene.pictureBlob(320, 180, '#40a060'), 320, 180, 1);
      const project = scene.project(320, 180, [scene.track('image', [scene.clip(picture, 0, 1)])], [picture]);
      project.name = 'Top bar export';
      useProjectStore.getState().loadProject(project);
      // Every status text shown from the click on, however briefly.
      const seen = { texts: [] as string[], savedSeen: false };
      const look = () => {
        const status = document.querySelector('[data-testid="editor-status"]')?.textContent ?? '';
        if (!seen.texts.includes(status) && status.startsWith('Exporting')) seen.texts.push(status);
        seen.savedSeen ||= document.querySelector('[data-testid="export-saved"]') !== null;
      };
      const observer = new MutationObserver(look);
      observer.observe(document.body, { subtree: true, childList: true, characterData: true });
      (window as unknown as { __exportSeen: typeof seen & { stop(): void } }).__exportSeen = Object.assign(seen, { stop: () => observer.disconnect() });
    });
    // The button is back once an earlier export's "Saved" has gone.
    await app.waitForFunction(() => document.querySelector('[data-testid="export-button"]') !== null && document.querySelector('[role="menu"]') === null, undefined, { timeout: 60_000 });
    await pointer.click(await centreOf(app, '[data-testid="export-button"]'));
    await app.waitForFunction(() => document.querySelector('[data-quick-export="mp4"]') !== null, undefined, { timeout: 60_000 });
    await pointer.click(await centreOf(app, '[data-quick-export="mp4"]'));
    await app.waitForFunction(() => document.querySelector('[data-testid="export-saved"], [data-testid="export-error"]') !== null, undefined, { timeout: 60_000 });
    return app.evaluate(() => {
      const seen = (window as unknown as { __exportSeen: { texts: string[]; savedSeen: boolean; stop(): void } }).__exportSeen;
      seen.stop();
      const error = document.querySelector('[data-testid="export-error"]');
      const result = { saved: document.querySelector('[data-testid="export-saved"]')?.textContent ?? null, error: (error?.querySelector('summary') ?? error)?.textContent ?? null, texts: seen.texts, savedSeen: seen.savedSeen || document.querySelector('[data-testid="export-saved"]') !== null };
      (error?.querySelector('button') as HTMLElement | null)?.click();
      return result;
    });
  }

  it('"MP4 Standard" saves the project as one file and says where only once it is written', async () => {
    for (const name of downloadsIn()) fs.rmSync(path.join(saveDir, name));
    const downloads: string[] = [];
    app.playwright?.on('download', (download) => {
      const file = path.join(saveDir, download.suggestedFilename());
      downloads.push(file);
      void download.saveAs(file);
    });
    const shown = await exportFromTopBar();
    // The shell has written the file when the page says so; Chromium's download is the browser's own.
    expect(shown).toMatchObject({ saved: (await hasShellChannel(app)) ? 'Saved to Top bar export.mp4' : 'Saved!', error: null });
    if (ENGINE === 'shell') expect(downloadsIn()).toEqual(['Top bar export.mp4']);
    const file = await waitForFileIn(saveDir);
    expect(path.basename(file)).toBe('Top bar export.mp4');
    if (ENGINE === 'chromium') expect(downloads).toHaveLength(1);
    expect(probe(file).streams.find((s) => s.codec_type === 'video')?.nb_read_frames).toBe('30');

    // That export measured this machine: the menu opened again gives its time from it.
    const item = () => app.evaluate(() => document.querySelector('[data-quick-export="mp4"]')?.textContent ?? null);
    // The button is back once the "Saved" status has gone.
    await app.waitForFunction(() => document.querySelector('[data-testid="export-button"]') !== null && document.querySelector('[role="menu"]') === null, undefined, { timeout: 60_000 });
    await pointer.click(await centreOf(app, '[data-testid="export-button"]'));
    await app.waitForFunction(() => document.querySelector('[data-quick-export="mp4"]')?.textContent?.includes('Est.') === true, undefined, { timeout: 60_000 });
    const text = await item();
    await pointer.press('Escape');
    await app.waitForFunction(() => document.querySelector('[data-quick-export="mp4"]') === null, undefined, { timeout: 60_000 });
    const estimate = { text, closed: (await item()) === null };
    expect(estimate).toMatchObject({ text: expect.stringMatching(/Est\. ~\d/), closed: true });
  });

  it('names the clip whose sound could not be decoded beside the saved status, and keeps saying it once the status is gone', async () => {
    for (const name of downloadsIn()) fs.rmSync(path.join(saveDir, name));
    await app.evaluate(async () => {
      delete (window as { showSaveFilePicker?: unknown }).showSaveFilePicker;
      const load = (window as unknown as { __import: (p: string) => Promise<unknown> }).__import;
      const scene = (await load('/tests/fixtures/render-scene.ts')) as typeof import('../fixtures/render-scene');
      const { useProjectStore } = (await load('/src/state/project-store.ts')) as typeof import('@/state/project-store');
      const picture = scene.mediaItem('image', await scene.pictureBlob(320, 180, '#40a060'), 320, 180, 1);
      const broken = scene.mediaItem('audio', new Blob([new Uint8Array(4096).map((_, i) => (i * 37) % 251)], { type: 'audio/wav' }), 0, 0, 1);
      broken.name = 'broken.wav';
      const project = scene.project(320, 180, [scene.track('image', [scene.clip(picture, 0, 1)]), scene.track('audio', [scene.clip(broken, 0, 1)])], [picture, broken]);
      project.name = 'Silent clip';
      useProjectStore.getState().loadProject(project);
    });
    await app.waitForFunction(() => document.querySelector('[data-testid="export-button"]') !== null && document.querySelector('[role="menu"]') === null, undefined, { timeout: 60_000 });
    await pointer.click(await centreOf(app, '[data-testid="export-button"]'));
    await app.waitForFunction(() => document.querySelector('[data-quick-export="mp4"]') !== null, undefined, { timeout: 60_000 });
    await pointer.click(await centreOf(app, '[data-quick-export="mp4"]'));
    // Shown with the saved status, and still there once the Export button is back.
    await app.waitForFunction(() => document.querySelector('[data-testid="export-notice"]') !== null && document.querySelector('[data-testid="export-saved"]') !== null, undefined, { timeout: 120_000 });
    await app.waitForFunction(() => document.querySelector('[data-testid="export-button"]') !== null, undefined, { timeout: 60_000 });
    const notice = await app.evaluate(() => document.querySelector('[data-testid="export-notice"] summary')?.textContent ?? null);
    expect(notice).toBe('The sound of "broken.wav" could not be decoded; it is silent in the file');
    expect(path.basename(await waitForFileIn(saveDir))).toBe('Silent clip.mp4');
    await pointer.click(await centreOf(app, '[data-testid="export-notice"] button'));
    await app.waitForFunction(() => document.querySelector('[data-testid="export-notice"]') === null, undefined, { timeout: 60_000 });
  });

  /**
   * Starts the quick export `key` from the top bar and dismisses its save dialog: the page's picker
   * rejects as a dismissed one does (in the shell the test folder answers "cancelled"). Resolves
   * once the dialog was answered and the page has drawn twice since, with what was shown.
   */
  async function dismissFromTopBar(key: string) {
    if (ENGINE === 'shell' && (await hasShellChannel(app))) fs.writeFileSync(path.join(saveDir, '.dismiss-next-save'), '');
    await app.evaluate(async () => {
      const w = window as unknown as { showSaveFilePicker?: unknown; __dismissed?: boolean };
      w.__dismissed = false;
      w.showSaveFilePicker = () => {
        w.__dismissed = true;
        return Promise.reject(new DOMException('The user aborted a request.', 'AbortError'));
      };
      const load = (window as unknown as { __import: (p: string) => Promise<unknown> }).__import;
      const scene = (await load('/tests/fixtures/render-scene.ts')) as typeof import('../fixtures/render-scene');
      const { useProjectStore } = (await load('/src/state/project-store.ts')) as typeof import('@/state/project-store');
      const tone = scene.wavBlob(1, 48000, 2, (t) => 0.5 * Math.sin(2 * Math.PI * 1000 * t));
      const picture = scene.mediaItem('image', await scene.pictureBlob(320, 180, '#40a060'), 320, 180, 1);
      const sound = scene.mediaItem('audio', tone, 0, 0, 1);
      const project = scene.project(320, 180, [scene.track('image', [scene.clip(picture, 0, 1)]), scene.track('audio', [scene.clip(sound, 0, 1)])], [picture, sound]);
      project.name = 'Top bar export';
      useProjectStore.getState().loadProject(project);
      const seen = { progress: false, saved: false, error: false, asked: false };
      const look = () => {
        // The button waits while the shell's save dialog is open, and is back once it was answered.
        if (document.querySelector('[data-testid="export-button"][aria-busy="true"]')) seen.asked = true;
        else if (seen.asked && document.querySelector('[data-testid="export-button"]')) w.__dismissed = true;
        seen.progress ||= document.querySelector('[data-testid="export-progress"]') !== null;
        seen.saved ||= document.querySelector('[data-testid="export-saved"]') !== null;
        seen.error ||= document.querySelector('[data-testid="export-error"]') !== null;
      };
      const observer = new MutationObserver(look);
      observer.observe(document.body, { subtree: true, childList: true, characterData: true, attributes: true, attributeFilter: ['aria-busy'] });
      (window as unknown as { __exportSeen: typeof seen & { stop(): void } }).__exportSeen = Object.assign(seen, { stop: () => observer.disconnect() });
    });
    // The menu of the last action has gone (a press while it closes would count as outside it and close the new one).
    await app.waitForFunction(() => document.querySelector('[data-testid="export-button"]') !== null && document.querySelector('[role="menu"]') === null, undefined, { timeout: 60_000 });
    await pointer.click(await centreOf(app, '[data-testid="export-button"]'));
    await app.waitForFunction((k) => document.querySelector(`[data-quick-export="${k}"]`) !== null, key, { timeout: 60_000 });
    await pointer.click(await centreOf(app, `[data-quick-export="${key}"]`));
    await app.waitForFunction(() => (window as unknown as { __dismissed?: boolean }).__dismissed === true, undefined, { timeout: 60_000 });
    // Two drawn frames after the answer: whatever the runner would show is on the page by then.
    await app.evaluate(() => new Promise<void>((resolve) => requestAnimationFrame(() => requestAnimationFrame(() => resolve()))));
    return app.evaluate(async () => {
      const seen = (window as unknown as { __exportSeen: { progress: boolean; saved: boolean; error: boolean; stop(): void } }).__exportSeen;
      seen.stop();
      const load = (window as unknown as { __import: (p: string) => Promise<unknown> }).__import;
      const { useUIStore } = (await load('/src/state/ui-store.ts')) as typeof import('@/state/ui-store');
      const button = document.querySelector<HTMLButtonElement>('[data-testid="export-button"]');
      return { progress: seen.progress, saved: seen.saved, error: seen.error, button: button !== null && !button.disabled, exportState: useUIStore.getState().exportState };
    });
  }

  it.each(['mp4', 'wav'])('dismissing the save dialog of the quick "%s" export leaves the Export button as it was: no error, no progress', async (key) => {
    for (const name of downloadsIn()) fs.rmSync(path.join(saveDir, name));
    const shown = await dismissFromTopBar(key);
    expect(shown).toEqual({ progress: false, saved: false, error: false, button: true, exportState: { isExporting: false, progress: 0, phase: '' } });
    expect(downloadsIn()).toEqual([]);
  });

  /** Opens the Export dialog from the top bar's menu. */
  async function openExportDialog() {
    await app.waitForFunction(() => document.querySelector('[data-testid="export-button"]') !== null && document.querySelector('[role="menu"]') === null, undefined, { timeout: 60_000 });
    await pointer.click(await centreOf(app, '[data-testid="export-button"]'));
    await app.waitForFunction(() => document.querySelector('[data-quick-export="custom"]') !== null, undefined, { timeout: 60_000 });
    await pointer.click(await centreOf(app, '[data-quick-export="custom"]'));
    await app.waitForFunction(() => document.querySelector('[data-testid="export-dialog"]') !== null, undefined, { timeout: 60_000 });
  }

  const estimateShown = () =>
    app.evaluate(() => {
      const estimate = document.querySelector('[data-testid="export-estimate"]');
      return {
        confidence: estimate?.getAttribute('data-confidence') ?? null,
        icon: estimate?.querySelector('[data-icon]')?.getAttribute('data-icon') ?? null,
        text: estimate?.textContent ?? null,
        button: document.querySelector('[data-testid="export-benchmark"]') !== null,
      };
    });

  it('on a machine that measured nothing the dialog estimates with the yellow icon; "Get accurate estimate" turns it green and goes', async () => {
    await app.evaluate(async () => {
      const load = (window as unknown as { __import: (p: string) => Promise<unknown> }).__import;
      const profile = (await load('/src/engines/export/device-profile.ts')) as typeof import('@/engines/export/device-profile');
      const scene = (await load('/tests/fixtures/render-scene.ts')) as typeof import('../fixtures/render-scene');
      const { useProjectStore } = (await load('/src/state/project-store.ts')) as typeof import('@/state/project-store');
      localStorage.removeItem(profile.DEVICE_PROFILE_KEY);
      await profile.getDeviceProfile(true);
      const picture = scene.mediaItem('image', await scene.pictureBlob(320, 180, '#40a060'), 320, 180, 60);
      useProjectStore.getState().loadProject(scene.project(1920, 1080, [scene.track('image', [scene.clip(picture, 0, 60)])], [picture]));
    });
    await openExportDialog();
    await app.waitForFunction(() => document.querySelector('[data-testid="export-estimate"]') !== null, undefined, { timeout: 60_000 });
    expect(await estimateShown()).toMatchObject({ confidence: 'estimated', icon: 'estimated', text: expect.stringMatching(/^Est\. time: ~\d/), button: true });
    await pointer.click(await centreOf(app, '[data-testid="export-benchmark"]'));
    await app.waitForFunction(() => document.querySelector('[data-testid="export-estimate"]')?.getAttribute('data-confidence') === 'measured', undefined, { timeout: 120_000 });
    await app.waitForFunction(() => document.querySelector('[data-testid="export-benchmark"]') === null && !document.body.textContent?.includes('Testing...'), undefined, { timeout: 60_000 });
    expect(await estimateShown()).toMatchObject({ confidence: 'measured', icon: 'measured', button: false });
    await pointer.press('Escape');
    await app.waitForFunction(() => document.querySelector('[data-testid="export-dialog"]') === null, undefined, { timeout: 60_000 });
  });

  it('"Subtitles (SRT)" saves the captions as an SRT file that reads back with their times; without captions it says so', async () => {
    for (const name of downloadsIn()) fs.rmSync(path.join(saveDir, name));
    const downloads: string[] = [];
    const onDownload = (download: import('playwright-core').Download) => {
      const file = path.join(saveDir, download.suggestedFilename());
      downloads.push(file);
      void download.saveAs(file);
    };
    app.playwright?.on('download', onDownload);
    const loadCaptions = (srt: string | null) =>
      app.evaluate(async (content) => {
        delete (window as { showSaveFilePicker?: unknown }).showSaveFilePicker;
        const load = (window as unknown as { __import: (p: string) => Promise<unknown> }).__import;
        const scene = (await load('/tests/fixtures/render-scene.ts')) as typeof import('../fixtures/render-scene');
        const { useProjectStore } = (await load('/src/state/project-store.ts')) as typeof import('@/state/project-store');
        const picture = scene.mediaItem('image', await scene.pictureBlob(320, 180, '#40a060'), 320, 180, 6);
        const project = scene.project(320, 180, [scene.track('image', [scene.clip(picture, 0, 6)])], [picture]);
        project.name = 'Captioned';
        useProjectStore.getState().loadProject(project);
        if (content) {
          const imported = await useProjectStore.getState().importSRT(content);
          if (!imported.success) throw new Error(imported.errors.join('; '));
        }
      }, srt);
    const chooseSrt = async () => {
      await app.waitForFunction(() => document.querySelector('[data-testid="export-button"]') !== null && document.querySelector('[role="menu"]') === null, undefined, { timeout: 60_000 });
      await pointer.click(await centreOf(app, '[data-testid="export-button"]'));
      await app.waitForFunction(() => document.querySelector('[data-quick-export="srt"]') !== null, undefined, { timeout: 60_000 });
      await pointer.click(await centreOf(app, '[data-quick-export="srt"]'));
    };
    try {
      await loadCaptions(null);
      await chooseSrt();
      await app.waitForFunction(() => document.body.textContent?.includes('There are no subtitles or captions to export.') === true, undefined, { timeout: 60_000 });
      expect(downloadsIn()).toEqual([]);

      await loadCaptions('1\n00:00:00,500 --> 00:00:02,000\nFirst line\n\n2\n00:00:03,250 --> 00:00:05,000\nSecond line\n');
      await chooseSrt();
      const file = await waitForFileIn(saveDir);
      expect(path.basename(file)).toBe('Captioned.srt');
      const codec = execFileSync('ffprobe', ['-v', 'error', '-show_entries', 'stream=codec_name', '-of', 'csv=p=0', file]).toString().trim();
      expect(codec).toBe('subrip');
      const readBack = execFileSync('ffmpeg', ['-v', 'error', '-i', file, '-f', 'srt', '-']).toString().replace(/\r/g, '');
      expect(readBack).toBe('1\n00:00:00,500 --> 00:00:02,000\nFirst line\n\n2\n00:00:03,250 --> 00:00:05,000\nSecond line\n\n');
      if (ENGINE === 'chromium') expect(downloads).toHaveLength(1);
    } finally {
      app.playwright?.off('download', onDownload);
    }
  });
});

async function waitForFileIn(dir: string): Promise<string> {
  const deadline = Date.now() + 30_000;
  for (;;) {
    const names = fs.readdirSync(dir).filter((name) => !name.endsWith('.crdownload') && !name.endsWith('.wkdownload'));
    if (names.length === 1) {
      const file = path.join(dir, names[0]!);
      const size = fs.statSync(file).size;
      await new Promise((resolve) => setTimeout(resolve, 300));
      if (size > 0 && fs.statSync(file).size === size) return file;
    }
    if (Date.now() > deadline) throw new Error(`no single download in ${dir}: ${fs.readdirSync(dir).join(', ')}`);
    await new Promise((resolve) => setTimeout(resolve, 200));
  }
}

/** Whether the page can call the desktop shell's commands (the shell gives its channel to its own origin only). */
function hasShellChannel(page: { evaluate<R>(fn: () => R | Promise<R>): Promise<R> }): Promise<boolean> {
  return page.evaluate(() => typeof (window as { __VEXMOOR__?: { core?: { invoke?: unknown } } }).__VEXMOOR__?.core?.invoke === 'function');
}
