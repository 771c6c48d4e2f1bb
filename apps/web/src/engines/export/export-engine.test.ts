import { describe, expect, it, vi } from 'vitest';
import { createDefaultProject } from '@/project/factory';
import type { Project } from '@/project/types';
import { ExportEngine, type ExportEngineDeps, type ExportUpscaler, type ExportVideoEngine } from './export-engine';
import type { ExportDestination, ExportProgress, ExportResult } from './export-types';
import type { ExportRun } from './device-profile';
import { NO_ENGINE_ITEMS } from './export-plan';
import type { VideoOutputSession } from './output-session';
import { FrameDecodeError } from '@/engines/video/frame-sources';

function projectOf(seconds: number, withAudio = true): Project {
  const project = createDefaultProject('Fixture');
  if (seconds > 0) {
    const clip = { id: 'c', mediaId: 'm', trackId: 'v', startTime: 0, duration: seconds } as never;
    project.timeline.tracks = [{ id: 'v', type: 'video', name: 'Video 1', clips: [clip], transitions: [], locked: false, hidden: false, muted: !withAudio, solo: false }];
    project.mediaLibrary.items = [{ id: 'm', blob: new Blob(['x']) } as never];
  }
  return project;
}

function hidden(project: Project): Project {
  for (const track of project.timeline.tracks) track.hidden = true;
  return project;
}

function fakeBuffer(): AudioBuffer {
  const data = new Float32Array(480).fill(0.5);
  return { numberOfChannels: 2, length: 480, sampleRate: 48000, getChannelData: () => data } as unknown as AudioBuffer;
}

function harness(options: { onFrame?: (i: number, leftOut: (failure: FrameDecodeError) => void) => void; upscaler?: ExportUpscaler; undecodableSounds?: string[] } = {}) {
  const frameListeners = new Set<(failure: FrameDecodeError) => void>();
  const leftOut = (failure: FrameDecodeError) => frameListeners.forEach((listener) => listener(failure));
  let mixes = 0;
  const log: string[] = [];
  const frames: number[] = [];
  const added: unknown[] = [];
  const closed: number[] = [];
  let frameCount = 0;
  let handed = 0;
  const released = { surfaces: [] as number[], decoders: 0 };
  const video: ExportVideoEngine = {
    isInitialized: () => true,
    initialize: () => Promise.resolve(),
    prepareGPUCompositor: (w, h) => (log.push(`compositor ${w}x${h}`), { getDevice: () => null }),
    resetExportState: () => log.push('reset'),
    setExportMode: (on) => log.push(`exportMode ${on}`),
    renderFrame: (_p, t, w, h) => {
      const index = frameCount++;
      frames.push(t);
      log.push(`frame ${w}x${h}`);
      options.onFrame?.(index, leftOut);
      handed++;
      return Promise.resolve({ image: { index, close: () => closed.push(index) } as never, width: w, height: h });
    },
    clearVideoElementCache: () => undefined,
    clearCache: () => undefined,
    // How many frames were still out when the surfaces went back.
    releaseOutputSurfaces: () => void released.surfaces.push(handed - closed.length),
  };
  const audio = {
    isInitialized: () => true,
    initialize: () => Promise.resolve(),
    renderAudio: vi.fn((_p: Project, start: number, duration: number) => (mixes++, log.push(`mix ${start}+${duration}`), Promise.resolve({ buffer: fakeBuffer() }))),
    clearCache: () => log.push('audio cache cleared'),
    // What the mixes since the last call could not decode.
    takeDecodeFailures: () => (mixes > 0 ? options.undecodableSounds?.splice(0) ?? [] : []),
  };
  const session: VideoOutputSession = {
    videoCodec: 'avc',
    audio: { codec: 'opus', bitrate: 192000 },
    addFrame: (image) => (added.push(image), Promise.resolve()),
    addAudio: () => (log.push('audio added'), Promise.resolve()),
    closeAudio: async () => void log.push('audio closed'),
    closeVideo: () => log.push('video closed'),
    finalize: () => (log.push('finalize'), Promise.resolve()),
    cancel: () => (log.push('output cancelled'), Promise.resolve()),
  };
  const destination: ExportDestination = {
    seek: () => Promise.resolve(),
    write: () => Promise.resolve(),
    close: vi.fn(() => (log.push('close'), Promise.resolve())),
    abort: vi.fn(() => (log.push('abort'), Promise.resolve())),
  };
  const openVideoOutput = vi.fn(() => Promise.resolve(session));
  const recorded: ExportRun[] = [];
  const deps: ExportEngineDeps = {
    loadMediaLibrary: () => Promise.resolve({} as never),
    registerMp3Encoder: () => Promise.resolve(),
    getVideoEngine: () => video,
    getAudioEngine: () => audio,
    getDecoders: () => ({ createExportDecoder: (_id, _blob, w) => (log.push(`decoder ${w}`), Promise.resolve(null)), disposeAllExportDecoders: () => void released.decoders++, clearFrameCache: () => undefined }),
    getUpscalingEngine: () => options.upscaler ?? null,
    getEngineItems: () => NO_ENGINE_ITEMS,
    openVideoOutput: openVideoOutput as never,
    pause: () => Promise.resolve(),
    now: () => Date.now(),
    recordExportSpeed: (run) => void recorded.push(run),
    watchFrameFailures: (listener) => {
      frameListeners.add(listener);
      return () => frameListeners.delete(listener);
    },
  };
  return { engine: new ExportEngine(deps), log, frames, closed, added, destination, openVideoOutput, audio, released, recorded };
}

async function drain(run: AsyncGenerator<ExportProgress, ExportResult>, onProgress?: (p: ExportProgress) => void) {
  const progress: ExportProgress[] = [];
  for (;;) {
    const step = await run.next();
    if (step.done) return { result: step.value, progress };
    progress.push(step.value);
    onProgress?.(step.value);
  }
}

describe('video export', () => {
  it('requires initialisation', async () => {
    const { engine } = harness();
    await expect(engine.exportVideo(projectOf(1), {}).next()).rejects.toThrow('ExportEngine not initialized. Call initialize() first.');
  });

  it('mixes the sound in 15 s windows and renders every frame at i / rate', async () => {
    const { engine, log, frames, closed, destination } = harness();
    await engine.initialize();
    const { result, progress } = await drain(engine.exportVideo(projectOf(31), { frameRate: 2 }, destination));
    expect(result.success).toBe(true);
    expect(log.filter((line) => line.startsWith('mix'))).toEqual(['mix 0+15', 'mix 15+15', 'mix 30+1']);
    expect(log.indexOf('audio closed')).toBeLessThan(log.indexOf('video closed'));
    expect(frames).toHaveLength(62);
    expect(frames[3]).toBe(1.5);
    expect(closed).toHaveLength(62);
    expect(log.slice(-4)).toEqual(['finalize', 'close', 'exportMode false', 'audio cache cleared']);
    expect(log).toContain('compositor 1920x1080');
    const tail = progress.slice(-3).map((p) => [p.phase, p.progress]);
    expect(tail).toEqual([
      ['rendering', 1],
      ['muxing', 0.98],
      ['complete', 1],
    ]);
    expect(result.stats.framesRendered).toBe(62);
  });

  it('mixes the sound at the sample rate the settings ask for (a 44.1 kHz preset), leaving the project as it was', async () => {
    const { engine, audio, destination } = harness();
    await engine.initialize();
    const project = projectOf(2);
    project.settings.sampleRate = 48000;
    const { result } = await drain(engine.exportVideo(project, { frameRate: 2, audioSettings: { sampleRate: 44100 } }, destination));
    expect(result.success).toBe(true);
    expect(audio.renderAudio.mock.calls.map((call) => call[0].settings.sampleRate)).toEqual([44100]);
    expect(project.settings.sampleRate).toBe(48000);
  });

  it('an empty timeline fails before anything is written, and the next export succeeds', async () => {
    const { engine, destination, openVideoOutput } = harness();
    await engine.initialize();
    const empty = await drain(engine.exportVideo(createDefaultProject(), {}, destination));
    expect(empty.result.error).toEqual({ code: 'MUXER_ERROR', message: 'Timeline is empty. Add clips before exporting.', phase: 'preparing', recoverable: false });
    expect(empty.progress).toEqual([]);
    expect(openVideoOutput).not.toHaveBeenCalled();
    const next = await drain(engine.exportVideo(projectOf(1), { frameRate: 10 }, destination));
    expect(next.result.success).toBe(true);
  });

  it('without a destination fails with MUXER_ERROR', async () => {
    const { engine } = harness();
    await engine.initialize();
    const { result } = await drain(engine.exportVideo(projectOf(1), {}, null));
    expect(result.error?.message).toBe('No writable stream provided. Export requires a file destination.');
  });

  it('a finished export tells its speed and size for the next estimates; a cancelled one tells nothing', async () => {
    const { engine, destination, recorded } = harness();
    await engine.initialize();
    const { result } = await drain(engine.exportVideo(projectOf(3), { frameRate: 10, width: 640, height: 360, codec: 'vp9', bitrate: 2000 }, destination));
    expect(result.success).toBe(true);
    expect(recorded).toEqual([{ codec: 'vp9', width: 640, height: 360, frames: 30, seconds: result.stats.duration / 1000, duration: 3, fileBytes: result.stats.fileSize, bitrateKbps: 2000 }]);
    const run = engine.exportVideo(projectOf(3), { frameRate: 10 }, destination);
    await run.next();
    engine.cancel();
    expect((await drain(run)).result.success).toBe(false);
    expect(recorded).toHaveLength(1);
  });

  it('cancelling after frame 40 returns CANCELLED in "rendering" and aborts the destination', async () => {
    const { engine, destination, frames } = harness();
    await engine.initialize();
    const { result } = await drain(engine.exportVideo(projectOf(10), {}, destination), (p) => {
      if (p.phase === 'rendering' && p.currentFrame === 40) engine.cancel();
    });
    expect(result.error).toEqual({ code: 'CANCELLED', message: 'Export cancelled by user', phase: 'rendering', recoverable: true });
    expect(frames).toHaveLength(40);
    expect(destination.abort).toHaveBeenCalled();
    expect(destination.close).not.toHaveBeenCalled();
  });

  it('a cancel before the sound is mixed stops at the first audio window', async () => {
    const { engine, destination, audio } = harness();
    await engine.initialize();
    const { result } = await drain(engine.exportVideo(projectOf(10), {}, destination), (p) => {
      if (p.phase === 'preparing') engine.cancel();
    });
    expect(result.error?.phase).toBe('encoding');
    expect(audio.renderAudio).not.toHaveBeenCalled();
  });

  it('mixes the sound while the frames render, and the video track closes only after the sound', async () => {
    // The second window's mix is done only once frame 2 has been drawn: waiting for the whole sound
    // before the first frame would never finish.
    let frameTwo!: () => void;
    const drawn = new Promise<void>((resolve) => (frameTwo = resolve));
    const { engine, destination, log, audio } = harness({ onFrame: (i) => void (i === 2 && frameTwo()) });
    audio.renderAudio.mockImplementation((_p: Project, start: number, duration: number) => {
      log.push(`mix ${start}+${duration}`);
      return (start === 0 ? Promise.resolve() : drawn).then(() => ({ buffer: fakeBuffer() }));
    });
    await engine.initialize();
    const { result } = await drain(engine.exportVideo(projectOf(20), { frameRate: 1 }, destination));
    expect(result.success).toBe(true);
    expect(log.indexOf('frame 1920x1080')).toBeLessThan(log.lastIndexOf('audio added'));
    expect(log.lastIndexOf('audio closed')).toBeLessThan(log.indexOf('video closed'));
  });

  it.each([
    ['the sound fails', 'mixer broke', undefined],
    ['a frame fails', 'decoder broke', 1],
  ])('when %s the export fails with that error, the other stops, and nothing is written after the abort', async (_case, message, failingFrame) => {
    let release!: () => void;
    const held = new Promise<void>((resolve) => (release = resolve));
    const { engine, destination, log, audio, frames } = harness({
      onFrame: (i) => {
        if (i === 2 && failingFrame === undefined) release();
        if (i === failingFrame) {
          setTimeout(release, 0);
          throw new Error(message);
        }
      },
    });
    audio.renderAudio.mockImplementation((_p: Project, start: number, duration: number) => {
      log.push(`mix ${start}+${duration}`);
      if (start === 0) return Promise.resolve({ buffer: fakeBuffer() });
      return held.then(() => {
        if (failingFrame === undefined) throw new Error(message);
        return { buffer: fakeBuffer() };
      });
    });
    await engine.initialize();
    const { result } = await drain(engine.exportVideo(projectOf(60), { frameRate: 1 }, destination));
    expect(result.error).toMatchObject({ code: 'FRAME_ENCODE_FAILED', message });
    // The sound stops at its next window (the mix of 15 s was under way); the frames at the next frame.
    expect(log.filter((l) => l.startsWith('mix'))).toEqual(['mix 0+15', 'mix 15+15']);
    expect(frames.length).toBeLessThan(failingFrame === undefined ? 6 : 3);
    expect(log.lastIndexOf('audio added')).toBeLessThan(log.indexOf('abort'));
  });

  it('a frame failure becomes FRAME_ENCODE_FAILED with its message', async () => {
    const { engine, destination, log } = harness({
      onFrame: (i) => {
        if (i === 3) throw new Error('decoder broke');
      },
    });
    await engine.initialize();
    const { result } = await drain(engine.exportVideo(projectOf(1), {}, destination));
    expect(result.error).toMatchObject({ code: 'FRAME_ENCODE_FAILED', message: 'decoder broke', phase: 'rendering' });
    expect(log).toContain('output cancelled');
    expect(log).toContain('abort');
  });

  it.each([
    ['a finished export', undefined, undefined],
    ['a frame failure', 3, undefined],
    ['a cancel', undefined, 4],
  ])('after %s the surfaces go back once, with no frame out, and the export decoders are disposed', async (_case, failAt, cancelAt) => {
    const { engine, destination, released } = harness({
      onFrame: (i) => {
        if (i === failAt) throw new Error('decoder broke');
      },
    });
    await engine.initialize();
    await drain(engine.exportVideo(projectOf(1), { frameRate: 10 }, destination), (p) => {
      if (p.phase === 'rendering' && p.currentFrame === cancelAt) engine.cancel();
    });
    expect(released.surfaces).toEqual([0]);
    expect(released.decoders).toBeGreaterThan(0);
  });

  it('a clip whose sound cannot be decoded and a clip whose pictures cannot are told with the finished file', async () => {
    const { engine, destination, frames, added } = harness({
      undecodableSounds: ['voice.wav'],
      onFrame: (i, leftOut) => {
        // The renderer leaves the clip out of frames 2 to 4 and tells why.
        if (i >= 2 && i <= 4) leftOut(new FrameDecodeError('camera.mp4', i / 10, 5 + i / 10, new Error('Video load timeout')));
      },
    });
    await engine.initialize();
    const { result } = await drain(engine.exportVideo(projectOf(1), { frameRate: 10 }, destination));
    expect(result.success).toBe(true);
    expect([frames.length, added.length]).toEqual([10, 10]);
    expect(destination.close).toHaveBeenCalled();
    expect(result.warnings).toEqual([
      'The sound of "voice.wav" could not be decoded; it is silent in the file',
      'The picture of "camera.mp4" from 0:00.20 to 0:00.40 (0:05.20 to 0:05.40 into the file) could not be decoded: Video load timeout; it is left out of those 3 frames',
    ]);
    // A later export that decodes everything says nothing.
    const again = await drain(engine.exportVideo(projectOf(1), { frameRate: 10 }, destination));
    expect(again.result).toMatchObject({ success: true });
    expect(again.result.warnings).toBeUndefined();
  });

  it('a timeline whose only sound is on a hidden track still sounds, in video and in audio export', async () => {
    const { engine, destination, log } = harness();
    await engine.initialize();
    const video = await drain(engine.exportVideo(hidden(projectOf(1)), { frameRate: 5 }, destination));
    expect(video.result.success).toBe(true);
    expect(log).toContain('audio added');
    const audio = await drain(engine.exportAudio(hidden(projectOf(1)), { format: 'wav' }));
    expect(audio.result.blob?.type).toBe('audio/wav');
  });

  it('a muted timeline adds no sound but still closes the audio source', async () => {
    const { engine, destination, log } = harness();
    await engine.initialize();
    const { result } = await drain(engine.exportVideo(projectOf(1, false), { frameRate: 5 }, destination));
    expect(result.success).toBe(true);
    expect(log).not.toContain('audio added');
    expect(log).toContain('audio closed');
  });

  it('without the container library reports UNSUPPORTED_CODEC', async () => {
    const { engine } = harness();
    (engine as unknown as { deps: ExportEngineDeps }).deps.loadMediaLibrary = () => Promise.reject(new Error('offline'));
    vi.spyOn(console, 'warn').mockImplementation(() => undefined);
    await engine.initialize();
    const { result } = await drain(engine.exportVideo(projectOf(1), {}, null));
    expect(result.error?.code).toBe('UNSUPPORTED_CODEC');
    expect(result.error?.message).toMatch(/WebCodecs|MediaBunny/);
  });
});

describe('upscaled export', () => {
  /** An upscaler whose start-up succeeds or not; each enlarged frame is a new picture naming its source. */
  function upscaler(starts: boolean) {
    let ready = false;
    const calls: string[] = [];
    const engine: ExportUpscaler = {
      isInitialized: () => ready,
      initialize: async () => (ready = starts),
      upscaleFrame: async (image, w, h, settings) => {
        calls.push(`${w}x${h} ${settings.quality}`);
        return { upscaled: (image as unknown as { index: number }).index } as never;
      },
    };
    return { engine, calls };
  }
  const project = () => {
    const p = projectOf(1);
    p.settings.width = 1920;
    p.settings.height = 1080;
    return p;
  };
  const on = { enabled: true, quality: 'quality' as const, sharpening: 0.4 };

  it.each([
    { name: 'draws at the project size and enlarges to 4K', out: [3840, 2160], upscaling: on, starts: true, drawn: '1920x1080', enlarged: '3840x2160 quality' },
    { name: 'keeps the output shape when only the width grows', out: [2560, 1080], upscaling: on, starts: true, drawn: '1920x810', enlarged: '2560x1080 quality' },
    { name: 'draws at the output size when upscaling is off', out: [3840, 2160], upscaling: { ...on, enabled: false }, starts: true, drawn: '3840x2160', enlarged: null },
    { name: 'draws at the output size when the output is not larger', out: [1280, 720], upscaling: on, starts: true, drawn: '1280x720', enlarged: null },
    { name: 'draws at the output size when the upscaler cannot start', out: [3840, 2160], upscaling: on, starts: false, drawn: '3840x2160', enlarged: null },
  ])('$name', async ({ out, upscaling, starts, drawn, enlarged }) => {
    const up = upscaler(starts);
    const { engine, log, closed, added, destination } = harness({ upscaler: up.engine });
    await engine.initialize();
    const { result } = await drain(engine.exportVideo(project(), { width: out[0], height: out[1], frameRate: 3, upscaling }, destination));
    expect(result.success).toBe(true);
    const [w] = drawn.split('x').map(Number);
    expect(log.filter((l) => l.startsWith('frame ') || l.startsWith('decoder '))).toEqual([`decoder ${w}`, ...Array(3).fill(`frame ${drawn}`)]);
    expect(up.calls).toEqual(enlarged ? Array(3).fill(enlarged) : []);
    // The encoder gets the enlarged pictures; every drawn frame is closed.
    expect(added).toEqual(enlarged ? [0, 1, 2].map((i) => ({ upscaled: i })) : [0, 1, 2].map((i) => expect.objectContaining({ index: i })));
    expect(closed).toEqual([0, 1, 2]);
  });
});

describe('audio export', () => {
  it('writes 24-bit WAV of the whole mix', async () => {
    const { engine, audio } = harness();
    await engine.initialize();
    const { result, progress } = await drain(engine.exportAudio(projectOf(2), { format: 'wav', bitDepth: 24, sampleRate: 48000, channels: 2 }));
    expect(result.success).toBe(true);
    expect(result.blob?.type).toBe('audio/wav');
    expect(result.blob?.size).toBe(44 + 480 * 6);
    expect(audio.renderAudio).toHaveBeenCalledWith(expect.anything(), 0, 2);
    expect(progress.map((p) => p.phase)).toEqual(['preparing', 'encoding', 'complete']);
  });

  it('mixes a 44.1 kHz project at the 48 kHz its WAV says, leaving the project as it was', async () => {
    const { engine, audio } = harness();
    await engine.initialize();
    const project = projectOf(2);
    project.settings.sampleRate = 44100;
    await drain(engine.exportAudio(project, { format: 'wav', sampleRate: 48000 }));
    expect(audio.renderAudio.mock.calls[0]![0].settings.sampleRate).toBe(48000);
    expect(project.settings.sampleRate).toBe(44100);
  });

  it('a cancel during the mix returns the cancellation and no file', async () => {
    const { engine, audio } = harness();
    await engine.initialize();
    audio.renderAudio.mockImplementationOnce(() => {
      engine.cancel();
      return Promise.resolve({ buffer: fakeBuffer() });
    });
    const { result } = await drain(engine.exportAudio(projectOf(2), { format: 'wav' }));
    expect(result.success).toBe(false);
    expect(result.blob).toBeUndefined();
    expect(result.error).toMatchObject({ code: 'CANCELLED', message: 'Export cancelled by user' });
  });

  it.each([
    ['an empty timeline', createDefaultProject(), 'Timeline is empty. Add clips before exporting.', 'preparing'],
    ['only muted tracks', projectOf(2, false), 'No audio to export', 'rendering'],
  ])('%s fails', async (_, project, message, phase) => {
    const { engine } = harness();
    await engine.initialize();
    const { result } = await drain(engine.exportAudio(project, { format: 'wav' }));
    expect(result.error).toMatchObject({ code: 'AUDIO_ENCODE_FAILED', message, phase });
  });

  it('"aac" without a bit depth gives a 16-bit WAV', async () => {
    const { engine } = harness();
    await engine.initialize();
    const { result } = await drain(engine.exportAudio(projectOf(1), { format: 'aac' }));
    expect(result.blob?.type).toBe('audio/wav');
    expect(result.blob?.size).toBe(44 + 480 * 4);
  });
});
