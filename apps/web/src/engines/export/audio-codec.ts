/**
 * Choosing the audio codec and bit rate of a video export: the container's own list in its order,
 * each candidate bit rate confirmed with the platform's audio encoder.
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

export async function findSupportedAudioCodec(
  query: AudioCodecQuery,
  settings: { bitrate: number; channels: number; sampleRate: number },
): Promise<AudioCodecChoice> {
  const rates = candidateBitrates(settings.bitrate);
  const { channels, sampleRate } = settings;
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
