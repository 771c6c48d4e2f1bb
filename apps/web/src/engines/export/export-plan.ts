/**
 * What a video export will produce before anything runs: the settings merged over the defaults,
 * then held to what this engine can write (its encoder capabilities): the codec asked for where the
 * container carries it and the engine encodes it, else the one that will be written, said in words;
 * the picture within the largest the codec encodes here; the sound format the container carries; a
 * bit rate from Quality where none is asked. Also the export's length and its frame count.
 *
 * Departures kept on purpose: the chosen codec is encoded (not the container's first encodable
 * one), H.265, VP9 and AV1 are not held to 1920 × 1080 and an export longer than 120 s keeps its
 * size and rate (the file is streamed, so its length costs no memory); ProRes where the engine has
 * no ProRes encoder is H.264 at 25,000 kbit/s in the container asked for (MOV carries H.264, so the
 * file's name and type stay true); Quality reaches the encoder as the bit rate when none is asked.
 */
import type { Project } from '@/project/types';
import { calculateTimelineDuration } from '@/project/factory';
import { DEFAULT_VIDEO_SETTINGS, type AudioFileFormat, type ExportSettings, type ExportSettingsInput, type VideoCodecChoice, type VideoContainerFormat } from './export-types';
import { knownEncoderCapabilities, soundsWith, writesPair, type EncoderCapabilities, type WrittenPair } from './capabilities';

/** Items that the title and graphics engines hold beside the timeline; each has a start and a length. */
export interface EngineHeldItems {
  textClips: readonly TimedItem[];
  shapeClips: readonly TimedItem[];
  svgClips: readonly TimedItem[];
  stickerClips: readonly TimedItem[];
}

interface TimedItem {
  startTime: number;
  duration: number;
}

export const NO_ENGINE_ITEMS: EngineHeldItems = Object.freeze({ textClips: [], shapeClips: [], svgClips: [], stickerClips: [] });

export function mergeVideoSettings(settings: ExportSettingsInput = {}): ExportSettings {
  const defined = Object.fromEntries(Object.entries(settings).filter(([, value]) => value !== undefined)) as Partial<ExportSettings>;
  const audio = Object.fromEntries(Object.entries(settings.audioSettings ?? {}).filter(([, value]) => value !== undefined));
  return { ...DEFAULT_VIDEO_SETTINGS, ...defined, audioSettings: { ...DEFAULT_VIDEO_SETTINGS.audioSettings, ...audio } };
}

/**
 * The latest end over every clip of every track (of any type, muted and hidden ones too), every
 * engine-held text and graphics item and every subtitle; 0 when there is nothing.
 */
export function calculateExportDuration(project: Pick<Project, 'timeline' | 'compoundInstances'>, items: EngineHeldItems = NO_ENGINE_ITEMS): number {
  let end = 0;
  const consider = (value: number) => {
    if (Number.isFinite(value) && value > end) end = value;
  };
  consider(calculateTimelineDuration(project));
  for (const list of [items.textClips, items.shapeClips, items.svgClips, items.stickerClips])
    for (const item of list) consider(item.startTime + item.duration);
  for (const subtitle of project.timeline?.subtitles ?? []) consider(subtitle.endTime);
  return end;
}

/**
 * Every frame of the export: ceil(length × rate). The product is taken less a millionth of a frame,
 * so that a length like 8.3 s at 30 fps (249.00000000000003 in binary floating point) is 249 frames.
 */
export function totalFrameCount(duration: number, frameRate: number): number {
  return Math.max(0, Math.ceil(duration * frameRate - 1e-6));
}

/**
 * The size an upscaled export draws its frames at before they are enlarged: the output's shape, as
 * large as fits within the project's frame (the project's own size when the shapes agree).
 */
export function upscaleSourceSize(project: { width: number; height: number }, width: number, height: number): { width: number; height: number } {
  const f = Math.min(1, project.width / width, project.height / height);
  return { width: Math.max(1, Math.round(width * f)), height: Math.max(1, Math.round(height * f)) };
}

/** The words the screens use for a codec or sound format. */
export const VIDEO_CODEC_NAMES: Readonly<Record<VideoCodecChoice, string>> = Object.freeze({ h264: 'H.264', h265: 'H.265 (HEVC)', prores: 'ProRes', vp9: 'VP9', av1: 'AV1' });
export const AUDIO_FORMAT_NAMES: Readonly<Record<string, string>> = Object.freeze({ aac: 'AAC', mp3: 'MP3', wav: 'WAV', opus: 'Opus', flac: 'FLAC', ogg: 'Ogg' });
export const CONTAINER_NAMES: Readonly<Record<VideoContainerFormat, string>> = Object.freeze({ mp4: 'MP4', mov: 'MOV', webm: 'WebM' });

/** The shell's encoder for each codec, as its FFmpeg libraries name it (AV1: SVT-AV1 where installed, else libaom). */
const FFMPEG_VIDEO_ENCODERS: Readonly<Record<VideoCodecChoice, string>> = Object.freeze({ h264: 'libx264', h265: 'libx265', vp9: 'libvpx-vp9', av1: 'SVT-AV1 or libaom', prores: 'prores_ks' });

/**
 * Which encoder writes these settings' picture here, in words: the shell's FFmpeg encoder where it
 * writes the pair, else the web view's own. Both encode in software (the web view's is asked for
 * software encoding).
 */
export function encoderInWords(settings: WrittenPair, capabilities: EncoderCapabilities): string {
  const name = VIDEO_CODEC_NAMES[settings.codec] ?? settings.codec;
  return writesPair(capabilities.native, settings) ? `${name} in software with FFmpeg (${FFMPEG_VIDEO_ENCODERS[settings.codec]})` : `${name} in software with the web view's encoder`;
}

/** Bit rate and quality a ProRes request is written with where the engine has no ProRes encoder. */
export const PRORES_STAND_IN = { codec: 'h264', bitrate: 25000, quality: 95 } as const;

/** The order a stand-in codec is taken in, where the asked one cannot be written. */
const STAND_IN_ORDER: readonly VideoCodecChoice[] = ['h264', 'vp9', 'h265', 'av1'];
/** What each container can hold at all, whatever the engine encodes. */
export const CONTAINER_CARRIES: Readonly<Record<VideoContainerFormat, { video: readonly string[]; audio: readonly string[] }>> = Object.freeze({
  mp4: { video: ['h264', 'h265', 'vp9', 'av1'], audio: ['aac', 'mp3', 'opus', 'wav'] },
  mov: { video: ['h264', 'h265', 'prores', 'vp9', 'av1'], audio: ['aac', 'mp3', 'opus', 'wav'] },
  webm: { video: ['vp9', 'av1'], audio: ['opus'] },
});
const SOUND_STAND_IN_ORDER = ['aac', 'opus', 'mp3', 'wav'] as const;

/** A difference between what was asked and what will be written, in the user's words. */
export interface PlanChange {
  field: 'codec' | 'format' | 'size' | 'audio';
  text: string;
}

export interface VideoExportPlan {
  /** What will be written. */
  settings: ExportSettings;
  /** What was asked, merged over the defaults. */
  asked: ExportSettings;
  changes: PlanChange[];
}

/**
 * The video bit rate (kbit/s) Quality 50–100 stands for where no rate is asked: bits per pixel of
 * each frame from 0.02 (50) doubling every 12.5 points to 0.32 (100), less for the codecs that
 * compress better, within 100–150,000 kbit/s.
 */
export function qualityBitrateKbps(quality: number, width: number, height: number, frameRate: number, codec: string): number {
  const q = Math.min(100, Math.max(50, Number.isFinite(quality) ? quality : 80));
  const bitsPerPixel = 0.02 * 2 ** ((q - 50) / 12.5);
  const codecFactor = codec === 'h265' || codec === 'av1' ? 0.6 : codec === 'vp9' ? 0.7 : 1;
  const kbps = (width * height * frameRate * bitsPerPixel * codecFactor) / 1000;
  return Math.round(Math.min(150000, Math.max(100, kbps)));
}

/** The settings' sound format as the codec id the capabilities list ('flac' and 'ogg' have none). */
export function soundCodecOf(format: AudioFileFormat): string {
  return format === 'ogg' ? 'opus' : format;
}

function fitWithin(width: number, height: number, limit: { width: number; height: number }): { width: number; height: number } {
  if (width <= limit.width && height <= limit.height) return { width, height };
  const factor = Math.min(limit.width / width, limit.height / height, 1);
  return { width: Math.round((width * factor) / 2) * 2, height: Math.round((height * factor) / 2) * 2 };
}

/**
 * The settings held to what the engine can write, with each difference said. Without capabilities
 * (not probed yet) only ProRes, which the container library cannot encode at all, is stood in for.
 */
export function planExport(input: ExportSettingsInput, capabilities: EncoderCapabilities | null = knownEncoderCapabilities()): VideoExportPlan {
  const asked = mergeVideoSettings(input);
  if (asked.format !== 'mp4' && asked.format !== 'webm' && asked.format !== 'mov') asked.format = 'mp4';
  const settings: ExportSettings = { ...asked, audioSettings: { ...asked.audioSettings } };
  const changes: PlanChange[] = [];
  const container = CONTAINER_NAMES[settings.format];

  const videoIn = (format: VideoContainerFormat): readonly string[] => (capabilities ? capabilities.video[format] : ['h264', 'h265', 'vp9', 'av1']);
  if (!videoIn(settings.format).includes(settings.codec)) {
    const standIn = STAND_IN_ORDER.find((codec) => videoIn(settings.format).includes(codec));
    if (standIn) {
      const asName = VIDEO_CODEC_NAMES[settings.codec];
      const why = CONTAINER_CARRIES[settings.format].video.includes(settings.codec) ? `${asName} cannot be encoded here` : `${container} cannot carry ${asName}`;
      if (settings.codec === 'prores') {
        Object.assign(settings, { codec: standIn, bitrate: PRORES_STAND_IN.bitrate, quality: PRORES_STAND_IN.quality });
        changes.push({ field: 'codec', text: `${why}: written as ${VIDEO_CODEC_NAMES[standIn]} at 25,000 kbit/s in ${container}` });
      } else {
        settings.codec = standIn;
        changes.push({ field: 'codec', text: `${why}: written as ${VIDEO_CODEC_NAMES[standIn]}` });
      }
    }
  }

  const largest = capabilities?.largest?.[settings.codec];
  if (largest) {
    const fitted = fitWithin(settings.width, settings.height, largest);
    if (fitted.width !== settings.width || fitted.height !== settings.height) {
      changes.push({ field: 'size', text: `${VIDEO_CODEC_NAMES[settings.codec]} is encoded here up to ${largest.width}x${largest.height}: written at ${fitted.width}x${fitted.height}` });
      Object.assign(settings, fitted);
    }
  }

  if (!(settings.bitrate > 0)) settings.bitrate = qualityBitrateKbps(settings.quality, settings.width, settings.height, settings.frameRate, settings.codec);

  if (capabilities) {
    const sound = soundsWith(capabilities, settings.format, settings.codec);
    const wanted = soundCodecOf(settings.audioSettings.format);
    if (!sound.includes(wanted)) {
      const standIn = SOUND_STAND_IN_ORDER.find((codec) => sound.includes(codec));
      if (standIn) {
        const asName = AUDIO_FORMAT_NAMES[settings.audioSettings.format] ?? settings.audioSettings.format;
        const listed = sound.map((codec) => AUDIO_FORMAT_NAMES[codec]).join(' or ');
        const why = !CONTAINER_CARRIES[settings.format].audio.includes(wanted)
          ? `${container} carries ${listed} sound`
          : capabilities.audio[settings.format].includes(wanted)
            ? `${VIDEO_CODEC_NAMES[settings.codec]} in ${container} is written here with ${listed} sound`
            : `${asName} sound cannot be encoded here`;
        changes.push({ field: 'audio', text: `${why}: the sound is written as ${AUDIO_FORMAT_NAMES[standIn]}` });
        settings.audioSettings.format = standIn;
      }
    }
  }
  // MP4's PCM (ISO/IEC 23003-5) is read as 16-bit by FFmpeg 5.1 whatever it holds; MOV's is not.
  if (settings.format === 'mp4' && settings.audioSettings.format === 'wav' && settings.audioSettings.bitDepth !== 16) {
    changes.push({ field: 'audio', text: `MP4 carries 16-bit WAV sound: written at 16 bits (MOV keeps ${settings.audioSettings.bitDepth})` });
    settings.audioSettings.bitDepth = 16;
  }
  return { settings, asked, changes };
}

/** The settings an export runs with (what the plan will write). */
export function planVideoExport(settings: ExportSettingsInput, _duration?: number): ExportSettings {
  return planExport(settings).settings;
}
