/**
 * Choosing the audio codec and bit rate of a video export: the sound format the settings ask for
 * first (AAC, MP3, PCM for WAV at the settings' bit depth, Opus) where the container carries it and
 * the engine encodes it, then the container's own list in its order, each candidate bit rate
 * confirmed with the platform's audio encoder. Honouring the format departs from the rule that a
 * video export ignores it.
 */

export interface AudioCodecChoice {
  codec: string;
  /** Bits per second. */
  bitrate: number;
}

export interface AudioCodecQuery {
  /** The container's audio codecs in the library's order. */
  containerCodecs: readonly string[];
  /** The first of the given codecs the platform can encode, or null. */
  firstEncodable(codecs: string[], options: { numberOfChannels: number; sampleRate: number; bitrate: number }): Promise<string | null>;
  /** The platform's audio-encoder configuration test; null when the platform has no audio encoder. */
  isConfigSupported: ((config: AudioEncoderConfig) => Promise<{ supported?: boolean }>) | null;
}

const FALLBACK_BITRATES = [192000, 128000, 96000];

/** The settings' rate first, then 192, 128 and 96 kbit/s, without repeats; rates of 0 or less are left out (a WAV preset carries 0). */
export function candidateBitrates(settingsKbps: number): number[] {
  const all = [settingsKbps * 1000, ...FALLBACK_BITRATES].filter((rate) => Number.isFinite(rate) && rate > 0);
  return [...new Set(all)];
}

function codecString(codec: string): string {
  if (codec === 'aac' || codec.includes('mp4a')) return 'mp4a.40.2';
  return codec;
}

/** Only an explicit yes counts; a failing query is a no; a platform without an audio encoder counts as yes. */
export async function isAudioConfigSupported(
  query: Pick<AudioCodecQuery, 'isConfigSupported'>,
  codec: string,
  sampleRate: number,
  numberOfChannels: number,
  bitrate: number,
): Promise<boolean> {
  if (!query.isConfigSupported) return true;
  try {
    const answer = await query.isConfigSupported({ codec: codecString(codec), sampleRate, numberOfChannels, bitrate });
    return answer.supported === true;
  } catch {
    return false;
  }
}

/** The container library's codec for a sound format of the settings; null for one it has none for. */
export function libraryAudioCodec(format: string | undefined, bitDepth?: number): string | null {
  switch (format) {
    case 'aac':
    case 'mp3':
    case 'opus':
      return format;
    case 'ogg':
      return 'opus';
    case 'wav':
      return bitDepth === 24 ? 'pcm-s24' : bitDepth === 32 ? 'pcm-f32' : 'pcm-s16';
    default:
      return null;
  }
}

export async function findSupportedAudioCodec(
  query: AudioCodecQuery,
  settings: { bitrate: number; channels: number; sampleRate: number; format?: string; bitDepth?: number },
): Promise<AudioCodecChoice> {
  const rates = candidateBitrates(settings.bitrate);
  const { channels, sampleRate } = settings;
  // The library's own query knows the codecs it encodes itself (PCM, MP3) and asks the platform's
  // encoder for the rest at the rate, channels and sample rate.
  const wanted = libraryAudioCodec(settings.format, settings.bitDepth);
  if (wanted && query.containerCodecs.includes(wanted)) {
    for (const bitrate of wanted.startsWith('pcm-') ? rates.slice(0, 1) : rates)
      if ((await query.firstEncodable([wanted], { numberOfChannels: channels, sampleRate, bitrate })) === wanted) return { codec: wanted, bitrate };
  }
  let firstEncodable: string | null = null;
  for (const bitrate of rates) {
    const codec = await query.firstEncodable([...query.containerCodecs], { numberOfChannels: channels, sampleRate, bitrate });
    firstEncodable ??= codec;
    if (codec && (await isAudioConfigSupported(query, codec, sampleRate, channels, bitrate))) return { codec, bitrate };
  }
  for (const wanted of ['aac', 'mp3', 'opus']) {
    const listed = query.containerCodecs.find((codec) => codec === wanted || (wanted === 'aac' && codec.includes('mp4a')));
    if (!listed) continue;
    for (const bitrate of rates) if (await isAudioConfigSupported(query, listed, sampleRate, channels, bitrate)) return { codec: listed, bitrate };
  }
  return { codec: firstEncodable ?? 'aac', bitrate: 128000 };
}
