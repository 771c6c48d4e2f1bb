/**
 * What this engine can write: per container, the video and audio codecs it encodes and carries, in
 * the ids the export settings use ('h264', 'h265', 'vp9', 'av1', 'prores'; 'aac', 'mp3', 'wav',
 * 'opus'). The dialog, the quick menu and the export plan decide "can this be written" from it alone.
 *
 * In the web view the answer comes from the page's own encoders (asked through the media container
 * library, which also knows what each container carries and encodes PCM and MP3 itself); in the
 * desktop shell its own encoders (FFmpeg's) add what the web view lacks, and write every pair they have.
 */
import { nativeAudioFormat, nativeEncoderCapabilities } from './native-capabilities';
import type { ExportSettings } from './export-types';

export type ExportContainer = 'mp4' | 'mov' | 'webm';
export type VideoCodecId = 'h264' | 'h265' | 'vp9' | 'av1' | 'prores';
export type AudioCodecId = 'aac' | 'mp3' | 'wav' | 'opus';

export interface EncoderCapabilities {
  engine: 'native' | 'webview';
  video: Record<ExportContainer, string[]>;
  audio: Record<ExportContainer, string[]>;
  /**
   * The largest picture each video codec was found to encode (3840 × 2160 or 1920 × 1080), where
   * that is less than any size; absent for a codec without such a limit.
   */
  largest?: Partial<Record<string, { width: number; height: number }>>;
  /** In the shell: what its own encoders (FFmpeg's) write, which write a pair they have in preference to the web view's. */
  native?: Pick<EncoderCapabilities, 'video' | 'audio'>;
  /** In the shell: what its web view's encoders write. One of the two writes the whole file. */
  webview?: Pick<EncoderCapabilities, 'video' | 'audio'>;
}

export const EXPORT_CONTAINERS: readonly ExportContainer[] = ['mp4', 'mov', 'webm'];
/** In the order the dialog lists them. */
export const VIDEO_CODEC_IDS: readonly VideoCodecId[] = ['h264', 'h265', 'prores', 'vp9', 'av1'];
export const AUDIO_CODEC_IDS: readonly AudioCodecId[] = ['aac', 'mp3', 'wav', 'opus'];

/** The container library's names for the settings' codec ids (ProRes it has none for). */
export const LIBRARY_VIDEO_CODECS: Readonly<Record<VideoCodecId, string | null>> = Object.freeze({ h264: 'avc', h265: 'hevc', vp9: 'vp9', av1: 'av1', prores: null });
export const LIBRARY_AUDIO_CODECS: Readonly<Record<AudioCodecId, string>> = Object.freeze({ aac: 'aac', mp3: 'mp3', wav: 'pcm-s16', opus: 'opus' });

/** The pictures a codec is tried at, largest first. */
const PROBE_SIZES = [
  { width: 3840, height: 2160 },
  { width: 1920, height: 1080 },
] as const;

type Library = typeof import('mediabunny');

export interface ProbeDependencies {
  loadLibrary(): Promise<Library>;
  /** Makes the library's own MP3 encoder available (the page may have none). */
  registerMp3Encoder(): Promise<void>;
}

let mp3Registration: Promise<void> | null = null;

const DEFAULT_PROBE: ProbeDependencies = {
  loadLibrary: () => import('mediabunny'),
  registerMp3Encoder() {
    mp3Registration ??= import('@mediabunny/mp3-encoder').then(({ registerMp3Encoder }) => registerMp3Encoder());
    return mp3Registration;
  },
};

function containerOf(lib: Library, container: ExportContainer) {
  if (container === 'webm') return new lib.WebMOutputFormat();
  if (container === 'mov') return new lib.MovOutputFormat();
  return new lib.Mp4OutputFormat();
}

/** The web view's answer: every codec the page encodes at some size, in each container that carries it. */
export async function probeWebViewCapabilities(deps: ProbeDependencies = DEFAULT_PROBE): Promise<EncoderCapabilities> {
  const lib = await deps.loadLibrary();
  // WebKitGTK starts its media stack on first use; started from an encoder query (off the page's
  // thread) it aborts the page. A media query starts it here first.
  if (typeof document !== 'undefined') document.createElement('video').canPlayType('video/mp4; codecs="avc1.42E01E"');
  await deps.registerMp3Encoder().catch(() => undefined);
  const largest: Partial<Record<string, { width: number; height: number }>> = {};
  const encodable = new Set<VideoCodecId>();
  const unusable = unusableVideoCodecs();
  for (const id of VIDEO_CODEC_IDS) {
    const codec = LIBRARY_VIDEO_CODECS[id];
    if (!codec || unusable.has(id)) continue;
    for (const size of PROBE_SIZES) {
      const ok = await lib.canEncodeVideo(codec as Parameters<Library['canEncodeVideo']>[0], { ...size, bitrate: 8_000_000 }).catch(() => false);
      if (!ok) continue;
      encodable.add(id);
      if (size !== PROBE_SIZES[0]) largest[id] = { ...size };
      break;
    }
  }
  const sound = new Set<AudioCodecId>();
  for (const id of AUDIO_CODEC_IDS) {
    const ok = await lib
      .canEncodeAudio(LIBRARY_AUDIO_CODECS[id] as Parameters<Library['canEncodeAudio']>[0], { numberOfChannels: 2, sampleRate: 48000, bitrate: 192_000 })
      .catch(() => false);
    if (ok) sound.add(id);
  }
  const video = {} as Record<ExportContainer, string[]>;
  const audio = {} as Record<ExportContainer, string[]>;
  for (const container of EXPORT_CONTAINERS) {
    const format = containerOf(lib, container);
    const carriedVideo = new Set<string>(format.getSupportedVideoCodecs());
    const carriedAudio = new Set<string>(format.getSupportedAudioCodecs());
    video[container] = VIDEO_CODEC_IDS.filter((id) => encodable.has(id) && carriedVideo.has(LIBRARY_VIDEO_CODECS[id]!));
    audio[container] = AUDIO_CODEC_IDS.filter((id) => sound.has(id) && carriedAudio.has(LIBRARY_AUDIO_CODECS[id]));
  }
  return { engine: 'webview', video, audio, largest };
}

/**
 * Codecs the web view says yes to but cannot encode: WebKitGTK answers every AV1 query with yes,
 * and its AV1 encoder (GStreamer's) ends the page's web process at the first frame.
 */
function unusableVideoCodecs(): Set<VideoCodecId> {
  const agent = typeof navigator === 'undefined' ? '' : navigator.userAgent;
  const webKitGtk = agent.includes('AppleWebKit') && !agent.includes('Chrome') && agent.includes('Linux');
  return new Set(webKitGtk ? ['av1'] : []);
}

let webAnswer: Promise<EncoderCapabilities> | null = null;

/** The web view's own answer, asked once. */
function webViewCapabilities(): Promise<EncoderCapabilities> {
  webAnswer ??= probeWebViewCapabilities().catch((error: unknown) => {
    webAnswer = null;
    throw error;
  });
  return webAnswer;
}

/**
 * What can be written here: the web view's pairs and, in the shell, those its own encoders write
 * (which have no size limit of their own).
 */
async function engineCapabilities(): Promise<EncoderCapabilities> {
  const [web, native] = await Promise.all([webViewCapabilities(), nativeEncoderCapabilities()]);
  if (!native) return web;
  const video = {} as Record<ExportContainer, string[]>;
  const audio = {} as Record<ExportContainer, string[]>;
  for (const container of EXPORT_CONTAINERS) {
    video[container] = VIDEO_CODEC_IDS.filter((id) => web.video[container].includes(id) || (native.video[container] ?? []).includes(id));
    audio[container] = AUDIO_CODEC_IDS.filter((id) => web.audio[container].includes(id) || (native.audio[container] ?? []).includes(id));
  }
  const largest = Object.fromEntries(Object.entries(web.largest ?? {}).filter(([id]) => !EXPORT_CONTAINERS.some((c) => (native.video[c] ?? []).includes(id))));
  return { engine: 'native', video, audio, largest, native: { video: native.video, audio: native.audio }, webview: { video: web.video, audio: web.audio } };
}

/**
 * The sound formats a file of `codec` in `container` can be written with here: in the shell those of
 * the encoders that write the codec there (the shell's FFmpeg ones carry no PCM in MP4, the web view's
 * no AV1), elsewhere every one the engine has in the container.
 */
export function soundsWith(caps: EncoderCapabilities, container: ExportContainer, codec: string): string[] {
  const writers = caps.native && caps.webview ? [caps.native, caps.webview].filter((side) => (side.video[container] ?? []).includes(codec)) : [];
  if (writers.length === 0) return caps.audio[container];
  return AUDIO_CODEC_IDS.filter((id) => writers.some((side) => (side.audio[container] ?? []).includes(id)));
}

export type WrittenPair = Pick<ExportSettings, 'format' | 'codec' | 'audioSettings'>;

/** Whether these encoders write the settings' codec and sound format in their container. */
export function writesPair(caps: Pick<EncoderCapabilities, 'video' | 'audio'> | null | undefined, settings: WrittenPair): boolean {
  const container = settings.format as ExportContainer;
  const sound = nativeAudioFormat(settings);
  return !!caps && (caps.video[container] ?? []).includes(settings.codec) && (caps.audio[container] ?? []).includes(sound);
}


/**
 * Whether the export writes these settings with the web view's own encoders (codec and sound format
 * in that container). In the shell its own encoders write every pair they have: its frames reach them
 * as request bodies at about the speed the web view's encoder takes them, and they hold the asked bit
 * rate and the colours, which the web view's do not (its H.264, H.265 and VP9 run far over the rate;
 * its H.265 darkens saturated colours). The web view's encoders write only what the shell's lack.
 */
export async function webViewWrites(settings: ExportSettings): Promise<boolean> {
  if (writesPair(await nativeEncoderCapabilities(), settings)) return false;
  return writesPair(await webViewCapabilities().catch(() => null), settings);
}

let pending: Promise<EncoderCapabilities> | null = null;
let known: EncoderCapabilities | null = null;

/** What this engine can write; asked once, then kept. */
export async function getEncoderCapabilities(): Promise<EncoderCapabilities> {
  if (known) return known;
  pending ??= engineCapabilities().then(
    (answer) => (known = answer),
    (error: unknown) => {
      pending = null;
      throw error;
    },
  );
  return pending;
}

/** The answer once one has come, without waiting; null before. */
export function knownEncoderCapabilities(): EncoderCapabilities | null {
  return known;
}

/** For tests: an answer to use as if it had been probed (null forgets it). */
export function setKnownEncoderCapabilities(answer: EncoderCapabilities | null): void {
  known = answer;
  pending = answer ? Promise.resolve(answer) : null;
}

/**
 * The container's codecs (library names) with the settings' codec first, so that the chosen codec
 * is the one encoded wherever the engine has it.
 */
export function chosenVideoCodecFirst<T extends string>(codec: string, containerCodecs: readonly T[]): T[] {
  const wanted = LIBRARY_VIDEO_CODECS[codec as VideoCodecId];
  const first = containerCodecs.filter((entry) => entry === wanted);
  return [...first, ...containerCodecs.filter((entry) => entry !== wanted)];
}
