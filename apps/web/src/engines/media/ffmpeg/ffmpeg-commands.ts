/**
 * Pure parts of the FFmpeg engine: command-line builders, the log parser of the
 * audio-stream probe, the proxy decisions, rate texts and the WAV writer.
 * Nothing here needs the FFmpeg core, so all of it runs (and is tested) anywhere.
 */

export interface TranscodeOptions {
  format: 'webm' | 'mp4';
  videoCodec: string;
  audioCodec: string;
  /** FFmpeg rate text, e.g. "2M". */
  videoBitrate: string;
  audioBitrate: string;
  enableRowMt: boolean;
  /** Encoder speed preset (x264's "veryfast", …); the encoder's default when absent. */
  preset?: string;
  /** Picture format of the output ("yuv420p", which every decoder reads); the source's when absent. */
  pixelFormat?: string;
}

export const DEFAULT_TRANSCODE_OPTIONS: TranscodeOptions = {
  format: 'webm',
  videoCodec: 'libvpx-vp9',
  audioCodec: 'libopus',
  videoBitrate: '2M',
  audioBitrate: '128k',
  enableRowMt: true,
};

/**
 * Settings of an import that converts a file the editor cannot read: H.264 in 4:2:0 and AAC in MP4,
 * which every engine decodes, the sound at the source's own rate and channels (Opus would force 48 kHz).
 */
export const IMPORT_TRANSCODE_OPTIONS: Partial<TranscodeOptions> = {
  format: 'mp4',
  videoCodec: 'libx264',
  audioCodec: 'aac',
  videoBitrate: '5M',
  audioBitrate: '192k',
  preset: 'veryfast',
  pixelFormat: 'yuv420p',
};

/** Settings used when a file must become H.264/AAC MP4 (QuickTime files the player refuses, `transcodeToMp4`). */
export const MP4_TRANSCODE_OPTIONS: Partial<TranscodeOptions> = {
  format: 'mp4',
  videoCodec: 'libx264',
  audioCodec: 'aac',
  videoBitrate: '5M',
  audioBitrate: '192k',
};

export type ProxyPresetName = 'low' | 'medium' | 'high';

export interface ProxySettings {
  scale: number;
  preset: string;
  crf: number;
  /** kbit/s */
  audioBitrate: number;
  maxWidth?: number;
  maxHeight?: number;
}

export const PROXY_PRESETS: Record<ProxyPresetName, Required<ProxySettings>> = {
  low: { scale: 0.25, preset: 'ultrafast', crf: 32, audioBitrate: 96, maxWidth: 960, maxHeight: 540 },
  medium: { scale: 0.5, preset: 'fast', crf: 28, audioBitrate: 128, maxWidth: 1280, maxHeight: 720 },
  high: { scale: 0.75, preset: 'medium', crf: 23, audioBitrate: 192, maxWidth: 1920, maxHeight: 1080 },
};

export const PROXY_THRESHOLDS = {
  minPixelCount: 3840 * 2160,
  minDuration: 600,
  minFileSize: 500 * 1024 * 1024,
} as const;

export interface ProxyCandidate {
  width: number;
  height: number;
  duration: number;
  fileSize?: number;
}

export function shouldUseProxy(m: ProxyCandidate): boolean {
  if (m.width * m.height >= PROXY_THRESHOLDS.minPixelCount) return true;
  if (m.duration >= PROXY_THRESHOLDS.minDuration) return true;
  return m.fileSize !== undefined && m.fileSize >= PROXY_THRESHOLDS.minFileSize;
}

export function getRecommendedProxyPreset(m: { width: number; height: number }): ProxyPresetName {
  const pixels = m.width * m.height;
  if (pixels >= 7680 * 4320) return 'low';
  if (pixels >= 3840 * 2160) return 'medium';
  return 'high';
}

// ------------------------------------------------------------------------------------------------
// Argument lists. Every list ends with the output name.
// ------------------------------------------------------------------------------------------------

export function buildTranscodeArgs(options: TranscodeOptions, input: string, output: string): string[] {
  const args = ['-i', input, '-c:v', options.videoCodec, '-b:v', options.videoBitrate];
  if (options.preset) args.push('-preset', options.preset);
  if (options.pixelFormat) args.push('-pix_fmt', options.pixelFormat);
  if (options.videoCodec === 'libvpx-vp9' && options.enableRowMt) args.push('-row-mt', '1');
  args.push('-c:a', options.audioCodec, '-b:a', options.audioBitrate, output);
  return args;
}

export function buildExtractAudioArgs(input: string, output: string, trackIndex?: number): string[] {
  const args = ['-i', input];
  if (trackIndex !== undefined && trackIndex !== null) args.push('-map', `0:a:${trackIndex}`);
  else args.push('-vn');
  args.push('-acodec', 'pcm_f32le', '-ar', '48000', '-ac', '2', output);
  return args;
}

export function resolveProxySettings(settings?: Partial<ProxySettings>): ProxySettings {
  return { ...PROXY_PRESETS.medium, ...(settings ?? {}) };
}

export function buildProxyFilter(s: ProxySettings): string {
  const scale =
    s.maxWidth && s.maxHeight
      ? `scale='min(${s.maxWidth},iw*${s.scale})':'min(${s.maxHeight},ih*${s.scale})':force_original_aspect_ratio=decrease`
      : `scale=iw*${s.scale}:ih*${s.scale}`;
  return `${scale},pad=ceil(iw/2)*2:ceil(ih/2)*2`;
}

export function buildProxyArgs(settings: ProxySettings, input: string, output: string): string[] {
  return [
    '-i', input,
    '-vf', buildProxyFilter(settings),
    '-c:v', 'libx264',
    '-preset', settings.preset,
    '-crf', String(settings.crf),
    '-c:a', 'aac',
    '-b:a', `${settings.audioBitrate}k`,
    '-movflags', '+faststart',
    output,
  ];
}

export function buildExtractRangeArgs(start: number, end: number, input: string, output: string): string[] {
  return [
    '-ss', String(start), '-i', input, '-t', String(end - start),
    '-c:v', 'libx264', '-preset', 'fast', '-c:a', 'aac', '-movflags', '+faststart', output,
  ];
}

export type AudioFormat = 'mp3' | 'wav' | 'aac' | 'ogg';

export interface ConvertAudioOptions {
  bitrate?: string;
  sampleRate?: number;
  channels?: number;
}

const AUDIO_CODEC_BY_FORMAT: Record<string, string> = {
  mp3: 'libmp3lame',
  wav: 'pcm_s16le',
  aac: 'aac',
  ogg: 'libvorbis',
};

export const AUDIO_MIME_BY_FORMAT: Record<string, string> = {
  mp3: 'audio/mpeg',
  wav: 'audio/wav',
  aac: 'audio/aac',
  ogg: 'audio/ogg',
};

export function buildConvertAudioArgs(format: string, options: ConvertAudioOptions, input: string, output: string): string[] {
  const args = ['-i', input, '-vn'];
  const codec = AUDIO_CODEC_BY_FORMAT[format];
  if (codec) args.push('-c:a', codec);
  if (options.bitrate) args.push('-b:a', options.bitrate);
  if (options.sampleRate) args.push('-ar', String(options.sampleRate));
  if (options.channels) args.push('-ac', String(options.channels));
  args.push(output);
  return args;
}

export function buildExtractFrameArgs(time: number, input: string, output: string): string[] {
  return ['-ss', String(time), '-i', input, '-vframes', '1', '-q:v', '2', output];
}

// ------------------------------------------------------------------------------------------------
// Audio stream probe
// ------------------------------------------------------------------------------------------------

export interface AudioStreamInfo {
  index: number;
  codec: string;
  sampleRate: number;
  channels: number;
  channelLayout: string;
}

export interface AudioStreamProbe {
  audioStreamCount: number;
  streams: AudioStreamInfo[];
}

const STREAM_LINE = /Stream #\d+:(\d+).*?: Audio: (\w+)/;
const LAYOUT = /\b(mono|stereo|5\.1|7\.1)\b|(\d+) channels/;
const CHANNELS_BY_LAYOUT: Record<string, number> = { mono: 1, stereo: 2, '5.1': 6, '7.1': 8 };

/** Reads the audio streams out of the log lines FFmpeg prints about its input. */
export function parseAudioStreams(lines: readonly string[]): AudioStreamProbe {
  const streams: AudioStreamInfo[] = [];
  for (const line of lines) {
    const m = STREAM_LINE.exec(line);
    if (!m) continue;
    const rate = /(\d+) Hz/.exec(line);
    const layout = LAYOUT.exec(line);
    let channelLayout = 'stereo';
    let channels = 2;
    if (layout?.[1]) {
      channelLayout = layout[1];
      channels = CHANNELS_BY_LAYOUT[layout[1]] ?? 2;
    } else if (layout?.[2]) {
      channelLayout = `${layout[2]} channels`;
      channels = Number(layout[2]);
    }
    streams.push({
      index: Number(m[1]),
      codec: m[2] ?? '',
      sampleRate: rate ? Number(rate[1]) : 0,
      channels,
      channelLayout,
    });
  }
  return { audioStreamCount: streams.length, streams };
}

// ------------------------------------------------------------------------------------------------
// Frame sequences and direct export
// ------------------------------------------------------------------------------------------------

/** "10M" -> "20M", "2.5M" -> "5M", "192k" -> "384k"; anything that is not a rate stays as it is. */
export function doubleRateText(rate: string): string {
  const m = /^\s*(\d+(?:\.\d+)?)\s*([kKmMgG]?)\s*$/.exec(rate);
  if (!m) return rate;
  return `${Math.round(Number(m[1]) * 2)}${m[2] ?? ''}`;
}

export const frameFileName = (index: number): string => `frame_${String(index).padStart(6, '0')}.jpg`;

export interface FrameSequenceArgsOptions {
  frameRate: number;
  format: string;
  videoBitrate: string;
  audioBitrate: string;
  withAudio: boolean;
}

export function buildFrameSequenceArgs(o: FrameSequenceArgsOptions, output: string): string[] {
  const args = ['-framerate', String(o.frameRate), '-i', 'frame_%06d.jpg'];
  if (o.withAudio) args.push('-i', 'audio.wav');
  args.push('-threads', '4');
  if (o.format === 'mp4') {
    args.push('-c:v', 'libx264', '-preset', 'fast', '-crf', '23', '-maxrate', o.videoBitrate,
      '-bufsize', doubleRateText(o.videoBitrate), '-pix_fmt', 'yuv420p');
  } else {
    args.push(...VP9_ARGS);
  }
  if (o.withAudio) args.push('-c:a', o.format === 'mp4' ? 'aac' : 'libopus', '-b:a', o.audioBitrate);
  args.push('-movflags', '+faststart', '-y', output);
  return args;
}

const VP9_ARGS = ['-c:v', 'libvpx-vp9', '-crf', '31', '-b:v', '0', '-deadline', 'good', '-cpu-used', '4', '-row-mt', '1'];

/**
 * One atempo stage takes no factor below 0.5 and sounds best up to 2, so other factors are reached by
 * chaining stages of 2 (or 0.5) and a remainder; the stages multiply out to the factor.
 */
export function buildAtempoChain(speed: number): string {
  const stages: number[] = [];
  let rest = speed;
  while (rest > 2) {
    stages.push(2);
    rest /= 2;
  }
  while (rest < 0.5) {
    stages.push(0.5);
    rest /= 0.5;
  }
  stages.push(rest);
  return stages.map((s) => `atempo=${formatNumber(s)}`).join(',');
}

function formatNumber(n: number): string {
  return String(Math.round(n * 1e6) / 1e6);
}

export interface DirectExportArgsOptions {
  startTime: number;
  endTime?: number;
  width: number;
  height: number;
  frameRate: number;
  format: string;
  videoBitrate: string;
  audioBitrate: string;
  speed: number;
  useStreamCopy: boolean;
  /** Whether the source has an audio stream; without one no audio is mapped or encoded. */
  hasAudio: boolean;
}

export function buildDirectExportArgs(o: DirectExportArgsOptions, input: string, output: string): string[] {
  const args: string[] = [];
  if (o.startTime > 0) args.push('-ss', String(o.startTime));
  args.push('-i', input);
  if (o.endTime !== undefined && o.endTime > o.startTime) args.push('-t', String(o.endTime - o.startTime));
  args.push('-threads', '4');
  if (o.speed === 1 && o.useStreamCopy) {
    args.push('-c', 'copy');
  } else {
    const picture =
      `scale=${o.width}:${o.height}:force_original_aspect_ratio=decrease,` +
      `pad=${o.width}:${o.height}:(ow-iw)/2:(oh-ih)/2,fps=${o.frameRate}`;
    if (o.speed !== 1 && o.speed > 0) {
      let graph = `[0:v]${picture},setpts=${formatNumber(1 / o.speed)}*PTS[v]`;
      if (o.hasAudio) graph += `;[0:a]${buildAtempoChain(o.speed)}[a]`;
      args.push('-filter_complex', graph, '-map', '[v]');
      if (o.hasAudio) args.push('-map', '[a]');
    } else {
      args.push('-vf', picture);
    }
    if (o.format === 'mp4') {
      args.push('-c:v', 'libx264', '-preset', 'fast', '-crf', '23', '-maxrate', o.videoBitrate,
        '-bufsize', doubleRateText(o.videoBitrate), '-pix_fmt', 'yuv420p');
      if (o.hasAudio) args.push('-c:a', 'aac', '-b:a', o.audioBitrate);
    } else {
      args.push(...VP9_ARGS);
      if (o.hasAudio) args.push('-c:a', 'libopus', '-b:a', o.audioBitrate);
    }
  }
  args.push('-movflags', '+faststart', '-y', output);
  return args;
}

export function buildConcatList(names: readonly string[]): string {
  return names.map((n) => `file '${n}'\n`).join('');
}

// ------------------------------------------------------------------------------------------------
// WAV writer
// ------------------------------------------------------------------------------------------------

export interface PcmSource {
  numberOfChannels: number;
  sampleRate: number;
  length: number;
  getChannelData(channel: number): Float32Array;
}

/** A sample in -1..1 scaled by 32767, rounded and clamped to 16 bits. */
const roundedInt16 = (x: number) => Math.max(-32768, Math.min(32767, Math.round(x * 32767)));

/**
 * 16-bit PCM WAV with the standard 44-byte header, samples interleaved by channel; `toInt16`
 * replaces the conversion of a sample to its 16-bit value.
 */
export function encodeAudioBufferToWav(buffer: PcmSource, toInt16: (sample: number) => number = roundedInt16): Blob {
  const channels = buffer.numberOfChannels;
  const frames = buffer.length;
  const dataSize = frames * channels * 2;
  const view = new DataView(new ArrayBuffer(44 + dataSize));
  const ascii = (offset: number, text: string) => {
    for (let i = 0; i < text.length; i++) view.setUint8(offset + i, text.charCodeAt(i));
  };
  ascii(0, 'RIFF');
  view.setUint32(4, 36 + dataSize, true);
  ascii(8, 'WAVE');
  ascii(12, 'fmt ');
  view.setUint32(16, 16, true);
  view.setUint16(20, 1, true);
  view.setUint16(22, channels, true);
  view.setUint32(24, buffer.sampleRate, true);
  view.setUint32(28, buffer.sampleRate * channels * 2, true);
  view.setUint16(32, channels * 2, true);
  view.setUint16(34, 16, true);
  ascii(36, 'data');
  view.setUint32(40, dataSize, true);
  const data = Array.from({ length: channels }, (_, c) => buffer.getChannelData(c));
  let offset = 44;
  for (let i = 0; i < frames; i++) {
    for (let c = 0; c < channels; c++) {
      view.setInt16(offset, toInt16(data[c]?.[i] ?? 0), true);
      offset += 2;
    }
  }
  return new Blob([view.buffer], { type: 'audio/wav' });
}
