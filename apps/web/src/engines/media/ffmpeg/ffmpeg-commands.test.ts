import { describe, expect, it } from 'vitest';
import { spawnSync } from 'node:child_process';
import { existsSync } from 'node:fs';
import {
  DEFAULT_TRANSCODE_OPTIONS,
  MP4_TRANSCODE_OPTIONS,
  PROXY_PRESETS,
  buildAtempoChain,
  buildDirectExportArgs,
  buildExtractAudioArgs,
  buildFrameSequenceArgs,
  buildProxyArgs,
  buildProxyFilter,
  buildTranscodeArgs,
  doubleRateText,
  encodeAudioBufferToWav,
  getRecommendedProxyPreset,
  parseAudioStreams,
  resolveProxySettings,
  shouldUseProxy,
  type DirectExportArgsOptions,
} from './ffmpeg-commands';

const FFMPEG = '/usr/bin/ffmpeg';

describe('transcode and extraction arguments', () => {
  it('uses VP9 with row multithreading and Opus by default, and no -row-mt for the MP4 settings', () => {
    expect(buildTranscodeArgs(DEFAULT_TRANSCODE_OPTIONS, 'input', 'output.webm')).toEqual([
      '-i', 'input', '-c:v', 'libvpx-vp9', '-b:v', '2M', '-row-mt', '1', '-c:a', 'libopus', '-b:a', '128k', 'output.webm',
    ]);
    const mp4 = buildTranscodeArgs({ ...DEFAULT_TRANSCODE_OPTIONS, ...MP4_TRANSCODE_OPTIONS }, 'input', 'output.mp4');
    expect(mp4).toEqual(['-i', 'input', '-c:v', 'libx264', '-b:v', '5M', '-c:a', 'aac', '-b:a', '192k', 'output.mp4']);
  });

  it('maps the n-th audio stream when a track index is given', () => {
    expect(buildExtractAudioArgs('input', 'output.wav', 1)).toEqual([
      '-i', 'input', '-map', '0:a:1', '-acodec', 'pcm_f32le', '-ar', '48000', '-ac', '2', 'output.wav',
    ]);
    expect(buildExtractAudioArgs('input', 'output.wav', 0)).toContain('0:a:0');
    expect(buildExtractAudioArgs('input', 'output.wav')).toContain('-vn');
  });
});

describe('proxies', () => {
  it.each([
    [{ width: 3840, height: 2160, duration: 30 }, true, 'medium'],
    [{ width: 1920, height: 1080, duration: 600 }, true, 'high'],
    [{ width: 7680, height: 4320, duration: 5 }, true, 'low'],
    [{ width: 1280, height: 720, duration: 60, fileSize: 524288000 }, true, 'high'],
    [{ width: 1280, height: 720, duration: 60, fileSize: 524287999 }, false, 'high'],
    [{ width: 1920, height: 1080, duration: 599.9 }, false, 'high'],
  ])('%o needs a proxy: %s, preset %s', (m, needed, preset) => {
    expect(shouldUseProxy(m)).toBe(needed);
    expect(getRecommendedProxyPreset(m)).toBe(preset);
  });

  it('builds the bounded scale filter with even padding', () => {
    expect(buildProxyFilter(resolveProxySettings())).toBe(
      "scale='min(1280,iw*0.5)':'min(720,ih*0.5)':force_original_aspect_ratio=decrease,pad=ceil(iw/2)*2:ceil(ih/2)*2",
    );
    expect(buildProxyFilter({ scale: 0.5, preset: 'fast', crf: 28, audioBitrate: 128 })).toBe(
      'scale=iw*0.5:ih*0.5,pad=ceil(iw/2)*2:ceil(ih/2)*2',
    );
    expect(buildProxyArgs(PROXY_PRESETS.low, 'input', 'proxy.mp4')).toEqual(expect.arrayContaining(['-preset', 'ultrafast', '-crf', '32', '-b:a', '96k']));
  });

  // The filter text is evaluated by a real FFmpeg, so the sizes below are what a proxy really gets.
  it.skipIf(!existsSync(FFMPEG)).each([
    [1920, 1080, '960x540'],
    [1002, 602, '502x302'],
  ])('a %ix%i source gets a medium proxy of %s', (w, h, expected) => {
    const filter = buildProxyFilter(resolveProxySettings());
    const run = spawnSync(FFMPEG, [
      '-hide_banner', '-f', 'lavfi', '-i', `color=size=${w}x${h}:duration=0.04`,
      '-vf', `${filter},showinfo`, '-frames:v', '1', '-f', 'null', '-',
    ], { encoding: 'utf8' });
    expect(run.status).toBe(0);
    expect(/ s:(\d+x\d+) /.exec(run.stderr)?.[1]).toBe(expected);
  });
});

describe('audio stream probe log', () => {
  it('reads index, codec, rate and layout of every audio stream', () => {
    const probe = parseAudioStreams([
      'Input #0, matroska,webm, from \'probe_1\':',
      '  Stream #0:0(eng): Video: h264 (High), yuv420p, 1920x1080, 30 fps',
      '  Stream #0:1(eng): Audio: aac (LC), 48000 Hz, 5.1, fltp',
      '  Stream #0:2(eng): Audio: ac3, 48000 Hz, stereo',
      '  Stream #0:3: Audio: pcm_s16le',
      '  Stream #0:4: Audio: flac, 44100 Hz, 4 channels, s16',
    ]);
    expect(probe.audioStreamCount).toBe(4);
    expect(probe.streams).toEqual([
      { index: 1, codec: 'aac', sampleRate: 48000, channels: 6, channelLayout: '5.1' },
      { index: 2, codec: 'ac3', sampleRate: 48000, channels: 2, channelLayout: 'stereo' },
      { index: 3, codec: 'pcm_s16le', sampleRate: 0, channels: 2, channelLayout: 'stereo' },
      { index: 4, codec: 'flac', sampleRate: 44100, channels: 4, channelLayout: '4 channels' },
    ]);
  });
});

describe('frame sequences and direct export', () => {
  it.each([
    ['10M', '20M'],
    ['2.5M', '5M'],
    ['192k', '384k'],
    [' 3 G ', '6G'],
    ['fast', 'fast'],
  ])('doubles the rate text %j to %j', (input, doubled) => {
    expect(doubleRateText(input)).toBe(doubled);
  });

  it('attaches audio only when there is some', () => {
    const base = { frameRate: 30, format: 'mp4', videoBitrate: '10M', audioBitrate: '192k' };
    const silent = buildFrameSequenceArgs({ ...base, withAudio: false }, 'output.mp4');
    expect(silent.filter((a) => a === '-i')).toHaveLength(1);
    expect(silent).not.toContain('-c:a');
    expect(silent).toEqual(expect.arrayContaining(['-maxrate', '10M', '-bufsize', '20M']));
    const webm = buildFrameSequenceArgs({ ...base, format: 'webm', withAudio: true }, 'output.webm');
    expect(webm).toEqual(expect.arrayContaining(['-i', 'audio.wav', '-c:v', 'libvpx-vp9', '-row-mt', '1', '-c:a', 'libopus']));
  });

  const direct = (o: Partial<DirectExportArgsOptions>) =>
    buildDirectExportArgs(
      { startTime: 0, width: 1280, height: 720, frameRate: 30, format: 'mp4', videoBitrate: '10M', audioBitrate: '192k', speed: 1, useStreamCopy: false, hasAudio: true, ...o },
      'input_video',
      'output.mp4',
    );
  const graphOf = (args: string[]) => args[args.indexOf('-filter_complex') + 1];

  it.each([
    [2, '0.5', 'atempo=2'],
    [4, '0.25', 'atempo=2,atempo=2'],
    [0.25, '4', 'atempo=0.5,atempo=0.5'],
    [3, '0.333333', 'atempo=2,atempo=1.5'],
  ])('speed %s: picture factor %s, sound tempo chain %s', (speed, pts, tempo) => {
    const graph = graphOf(direct({ speed }));
    expect(graph).toContain(`setpts=${pts}*PTS[v]`);
    expect(graph).toContain(`[0:a]${tempo}[a]`);
  });

  it('every tempo chain multiplies out to the speed with stages inside 0.5 .. 2', () => {
    for (const speed of [0.1, 0.3, 0.5, 0.75, 1.5, 2, 5, 16]) {
      const stages = buildAtempoChain(speed).split(',').map((s) => Number(s.replace('atempo=', '')));
      expect(stages.every((s) => s >= 0.5 && s <= 2)).toBe(true);
      expect(stages.reduce((a, b) => a * b, 1)).toBeCloseTo(speed, 5);
    }
  });

  it('maps no audio for a source without sound', () => {
    const args = direct({ speed: 2, hasAudio: false });
    expect(graphOf(args)).not.toContain('[0:a]');
    expect(args.filter((a) => a === '-map')).toHaveLength(1);
    expect(args).not.toContain('-c:a');
  });

  it('copies streams at speed 1 when asked, re-encodes otherwise; -ss and -t only when meaningful', () => {
    const copy = direct({ useStreamCopy: true });
    expect(copy).toEqual(expect.arrayContaining(['-c', 'copy']));
    expect(copy).not.toContain('-vf');
    const encode = direct({ startTime: 0, endTime: 0 });
    expect(encode).toEqual(expect.arrayContaining(['-vf', 'scale=1280:720:force_original_aspect_ratio=decrease,pad=1280:720:(ow-iw)/2:(oh-ih)/2,fps=30']));
    expect(encode).not.toContain('-ss');
    expect(encode).not.toContain('-t');
    const range = direct({ startTime: 2, endTime: 5 });
    expect(range.slice(0, 4)).toEqual(['-ss', '2', '-i', 'input_video']);
    expect(range[range.indexOf('-t') + 1]).toBe('3');
  });
});

describe('WAV writer', () => {
  it('writes a 44-byte header and 16-bit samples', async () => {
    const left = new Float32Array(48000);
    const right = new Float32Array(48000);
    left[0] = 1;
    right[0] = -1;
    left[1] = 2;
    const wav = encodeAudioBufferToWav({ numberOfChannels: 2, sampleRate: 48000, length: 48000, getChannelData: (c) => (c ? right : left) });
    expect(wav.size).toBe(192044);
    expect(wav.type).toBe('audio/wav');
    const view = new DataView(await wav.arrayBuffer());
    expect(view.getUint32(24, true)).toBe(48000);
    expect(view.getUint32(28, true)).toBe(192000);
    expect(view.getUint16(32, true)).toBe(4);
    expect(view.getInt16(44, true)).toBe(32767);
    expect(view.getInt16(46, true)).toBe(-32767);
    expect(view.getInt16(48, true)).toBe(32767);
  });
});
