/**
 * The export's sound through the platform's audio encoder, handed to the container packet by packet.
 * Each packet's timestamp is where its first sample lies in the stream of samples the encoder was
 * given, counted from the packets' own lengths: encoders differ in the timestamps they hand back
 * (WebKitGTK's AAC encoder gives every packet of one input the input's timestamp), so those are not
 * used. The mixed sound is fed in pieces of one reused buffer.
 */
import type * as Mediabunny from 'mediabunny';

/** Samples per piece handed to the encoder. */
const PIECE_FRAMES = 4096;
/** Samples in every AAC-LC packet. */
const AAC_PACKET_SAMPLES = 1024;
const AAC_SAMPLE_RATES = [96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050, 16000, 12000, 11025, 8000, 7350];

/** The length in seconds of an Opus packet, from its table-of-contents byte (RFC 6716, section 3.1); null for an empty one. */
export function opusPacketSeconds(packet: Uint8Array): number | null {
  if (packet.length === 0) return null;
  const toc = packet[0]!;
  const config = toc >> 3;
  let frameMs: number;
  if (config < 12) frameMs = [10, 20, 40, 60][config % 4]!;
  else if (config < 16) frameMs = config % 2 === 0 ? 10 : 20;
  else frameMs = [2.5, 5, 10, 20][config % 4]!;
  const code = toc & 3;
  const frames = code === 0 ? 1 : code < 3 ? 2 : packet.length > 1 ? packet[1]! & 0x3f : 0;
  return frames === 0 ? null : (frameMs * frames) / 1000;
}

/** The two-byte AAC-LC decoder configuration for the rate and channels (ISO/IEC 14496-3, 1.6.2.1). */
export function aacAudioSpecificConfig(sampleRate: number, numberOfChannels: number): Uint8Array {
  const index = AAC_SAMPLE_RATES.indexOf(sampleRate);
  const objectType = 2;
  if (index >= 0) return new Uint8Array([(objectType << 3) | (index >> 1), ((index & 1) << 7) | (numberOfChannels << 3)]);
  // An explicit 24-bit rate after the escape index 15.
  return new Uint8Array([
    (objectType << 3) | 0x07,
    0x80 | ((sampleRate >> 17) & 0x7f),
    (sampleRate >> 9) & 0xff,
    (sampleRate >> 1) & 0xff,
    ((sampleRate & 1) << 7) | (numberOfChannels << 3),
  ]);
}

/** Whether a decoder configuration carries a usable AAC AudioSpecificConfig (object type not 0). */
function hasAacDescription(description: AllowSharedBufferSource | undefined): boolean {
  if (!description || description.byteLength < 2) return false;
  const bytes = ArrayBuffer.isView(description) ? new Uint8Array(description.buffer, description.byteOffset, description.byteLength) : new Uint8Array(description);
  return bytes[0]! >> 3 !== 0;
}

export interface AudioPacketEncoderOptions {
  /** The container library's codec name: 'aac' or 'opus'. */
  codec: 'aac' | 'opus';
  bitrate: number;
  sampleRate: number;
  numberOfChannels: number;
}

type PacketSink = (packet: Mediabunny.EncodedPacket, meta?: EncodedAudioChunkMetadata) => Promise<void>;

/** The codecs this encoder times itself; others go through the library's own audio source. */
export function timesOwnPackets(codec: string): codec is 'aac' | 'opus' {
  return codec === 'aac' || codec === 'opus';
}

export class AudioPacketEncoder {
  private readonly encoder: AudioEncoder;
  private readonly piece: Float32Array<ArrayBuffer>;
  /** Samples given to the encoder so far, and samples of the packets handed out so far. */
  private samplesIn = 0;
  private samplesOut = 0;
  private muxing: Promise<void> = Promise.resolve();
  private failure: unknown = null;
  /** Wakes a wait for the encoder's queue when the encoder fails instead. */
  private wake: (() => void) | null = null;
  private configSent = false;

  constructor(
    private readonly lib: Pick<typeof Mediabunny, 'EncodedPacket'>,
    private readonly options: AudioPacketEncoderOptions,
    private readonly sink: PacketSink,
    Encoder: typeof AudioEncoder = AudioEncoder,
  ) {
    this.piece = new Float32Array(PIECE_FRAMES * options.numberOfChannels);
    this.encoder = new Encoder({ output: (chunk, meta) => this.onPacket(chunk, meta), error: (error) => {
        this.failure ??= error;
        this.wake?.();
      },
    });
    this.encoder.configure({
      codec: options.codec === 'aac' ? 'mp4a.40.2' : 'opus',
      sampleRate: options.sampleRate,
      numberOfChannels: options.numberOfChannels,
      bitrate: options.bitrate,
    });
  }

  /** Encodes the buffer after everything added before; waits while the encoder or the container is busy. */
  async add(buffer: AudioBuffer): Promise<void> {
    const { numberOfChannels, sampleRate } = this.options;
    if (buffer.numberOfChannels !== numberOfChannels || buffer.sampleRate !== sampleRate) {
      throw new Error(`The mix has ${buffer.numberOfChannels} channels at ${buffer.sampleRate} Hz; the encoder takes ${numberOfChannels} at ${sampleRate} Hz`);
    }
    for (let offset = 0; offset < buffer.length; offset += PIECE_FRAMES) {
      this.throwFailure();
      const frames = Math.min(PIECE_FRAMES, buffer.length - offset);
      const data = frames === PIECE_FRAMES ? this.piece : this.piece.subarray(0, frames * numberOfChannels);
      for (let channel = 0; channel < numberOfChannels; channel++) buffer.copyFromChannel(data.subarray(channel * frames, (channel + 1) * frames), channel, offset);
      // The audio data takes a copy of the piece, which is reused for the next one.
      const audio = new AudioData({ format: 'f32-planar', sampleRate, numberOfFrames: frames, numberOfChannels, timestamp: Math.round((this.samplesIn / sampleRate) * 1e6), data });
      this.encoder.encode(audio);
      audio.close();
      this.samplesIn += frames;
      if (this.encoder.encodeQueueSize >= 4 && this.failure === null) {
        // A failed encoder may never empty its queue: its error ends the wait too.
        await new Promise<void>((resolve) => {
          this.wake = resolve;
          this.encoder.addEventListener('dequeue', () => resolve(), { once: true });
        });
        this.wake = null;
        this.throwFailure();
      }
      await this.muxing;
    }
  }

  /** Samples of the mix given to the encoder (the silence that drains it not counted). */
  get samplesEncoded(): number {
    return this.samplesIn;
  }

  /**
   * Encodes what the encoder still holds and waits until the container has every packet. AAC
   * encoders may keep their last packets back at a flush (WebKitGTK's does), so a piece of silence
   * follows the mix to carry its end out; the file's edit list ends the sound where the mix ends.
   */
  async flush(): Promise<void> {
    this.throwFailure();
    if (this.samplesIn > 0 && this.options.codec === 'aac') {
      const { numberOfChannels, sampleRate } = this.options;
      this.piece.fill(0);
      const tail = new AudioData({ format: 'f32-planar', sampleRate, numberOfFrames: PIECE_FRAMES, numberOfChannels, timestamp: Math.round((this.samplesIn / sampleRate) * 1e6), data: this.piece });
      this.encoder.encode(tail);
      tail.close();
    }
    await this.encoder.flush();
    await this.muxing;
    this.throwFailure();
    this.close();
  }

  close(): void {
    if (this.encoder.state !== 'closed') this.encoder.close();
  }

  private throwFailure(): void {
    if (this.failure) throw this.failure instanceof Error ? this.failure : new Error(String(this.failure));
  }

  private packetSeconds(data: Uint8Array, chunk: EncodedAudioChunk): number {
    if (this.options.codec === 'aac') return AAC_PACKET_SAMPLES / this.options.sampleRate;
    const opus = opusPacketSeconds(data);
    if (opus !== null) return opus;
    return (chunk.duration ?? 0) / 1e6;
  }

  private onPacket(chunk: EncodedAudioChunk, meta?: EncodedAudioChunkMetadata): void {
    const data = new Uint8Array(chunk.byteLength);
    chunk.copyTo(data);
    const { sampleRate, numberOfChannels } = this.options;
    const seconds = this.packetSeconds(data, chunk);
    const packet = new this.lib.EncodedPacket(data, 'key', this.samplesOut / sampleRate, seconds);
    this.samplesOut += seconds * sampleRate;
    let config = meta;
    if (!this.configSent) {
      this.configSent = true;
      const decoderConfig = meta?.decoderConfig ?? { codec: this.options.codec === 'aac' ? 'mp4a.40.2' : 'opus', sampleRate, numberOfChannels };
      // WebKitGTK hands back an AAC configuration without a usable AudioSpecificConfig.
      if (this.options.codec === 'aac' && !hasAacDescription(decoderConfig.description)) decoderConfig.description = aacAudioSpecificConfig(sampleRate, numberOfChannels);
      config = { ...meta, decoderConfig };
    }
    const sent = config;
    this.muxing = this.muxing.then(() => (this.failure ? undefined : this.sink(packet, sent))).catch((error: unknown) => {
      this.failure ??= error;
    });
  }
}

/** Where the probe's click lies in its input. */
const PROBE_CLICK_AT = 4096;
const PROBE_FRAMES = 12288;

/**
 * The samples an AAC encoder of the platform puts before the first sample of its input (its
 * priming and any delay of its own), measured: a short click is encoded, decoded again, and found.
 * Encoders differ (FFmpeg's and most others add 1024 samples; WebKitGTK's, through GStreamer, more),
 * so the number is not assumed. Null when the platform cannot encode and decode the probe.
 */
export async function measureAacDelay(options: Omit<AudioPacketEncoderOptions, 'codec'>): Promise<number | null> {
  const { sampleRate, numberOfChannels, bitrate } = options;
  const scope = globalThis as { AudioEncoder?: typeof AudioEncoder; AudioDecoder?: typeof AudioDecoder };
  if (!scope.AudioEncoder || !scope.AudioDecoder) return null;
  const chunks: EncodedAudioChunk[] = [];
  let failure: unknown = null;
  const encoder = new scope.AudioEncoder({ output: (chunk) => chunks.push(chunk), error: (error) => (failure ??= error) });
  const decoded: number[] = [];
  const decoder = new scope.AudioDecoder({
    output: (audio) => {
      try {
        // Interleaved 16-bit: the one copy WebKitGTK's decoder output survives (a float copy ends its web process).
        const pcm = new Int16Array(audio.numberOfFrames * audio.numberOfChannels);
        audio.copyTo(pcm, { planeIndex: 0, format: 's16' });
        for (let i = 0; i < audio.numberOfFrames; i++) decoded.push(pcm[i * audio.numberOfChannels]!);
      } catch (error) {
        failure ??= error;
      } finally {
        audio.close();
      }
    },
    error: (error) => (failure ??= error),
  });
  try {
    encoder.configure({ codec: 'mp4a.40.2', sampleRate, numberOfChannels, bitrate });
    const data = new Float32Array(PROBE_FRAMES * numberOfChannels);
    for (let channel = 0; channel < numberOfChannels; channel++) data.fill(0.9, channel * PROBE_FRAMES + PROBE_CLICK_AT, channel * PROBE_FRAMES + PROBE_CLICK_AT + 4);
    const input = new AudioData({ format: 'f32-planar', sampleRate, numberOfFrames: PROBE_FRAMES, numberOfChannels, timestamp: 0, data });
    encoder.encode(input);
    input.close();
    await encoder.flush();
    decoder.configure({ codec: 'mp4a.40.2', sampleRate, numberOfChannels, description: aacAudioSpecificConfig(sampleRate, numberOfChannels) });
    for (const chunk of chunks) decoder.decode(chunk);
    await decoder.flush();
    if (failure || decoded.length === 0) return null;
    let loudest = 0;
    for (let i = 1; i < decoded.length; i++) if (Math.abs(decoded[i]!) > Math.abs(decoded[loudest]!)) loudest = i;
    const delay = loudest - PROBE_CLICK_AT;
    return Math.abs(decoded[loudest]!) > 4000 && delay >= 0 ? delay : null;
  } catch {
    return null;
  } finally {
    if (encoder.state !== 'closed') encoder.close();
    if (decoder.state !== 'closed') decoder.close();
  }
}
