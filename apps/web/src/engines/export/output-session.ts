/**
 * The container side of a video export, on the media container library: the output streamed to the
 * caller's destination in 4 MiB chunks (each one a seek to its absolute position, then a write of a
 * copy of its bytes, strictly one after the other), the codec choices, and the two sources that
 * frames and mixed sound are added to.
 */
import type * as Mediabunny from 'mediabunny';
import { findSupportedAudioCodec, type AudioCodecChoice } from './audio-codec';
import { exportError, type ExportDestination, type ExportSettings } from './export-types';
import { FrameWrapper } from './frame-wrapper';

export type MediaLibrary = typeof Mediabunny;

export const OUTPUT_CHUNK_BYTES = 4 * 1024 * 1024;

/** What the export loop needs of an opened output. */
export interface VideoOutputSession {
  readonly videoCodec: string;
  readonly audio: AudioCodecChoice;
  /** Encodes one picture shown from `timestamp` for `duration` seconds; waits while the encoder is busy. */
  addFrame(image: CanvasImageSource, timestamp: number, duration: number): Promise<void>;
  addAudio(buffer: AudioBuffer): Promise<void>;
  closeAudio(): void;
  closeVideo(): void;
  /** Writes the last chunks and the index. */
  finalize(): Promise<void>;
  /** Gives up the output after a failure; never throws. */
  cancel(): Promise<void>;
}

export interface OpenOutputOptions {
  settings: ExportSettings;
  destination: ExportDestination;
  /** Called with the length of each chunk once the destination has taken it. */
  onBytesWritten(bytes: number): void;
  title: string;
}

function containerFormat(lib: MediaLibrary, format: string): Mediabunny.OutputFormat {
  if (format === 'webm') return new lib.WebMOutputFormat();
  if (format === 'mov') return new lib.MovOutputFormat({ fastStart: false });
  return new lib.Mp4OutputFormat({ fastStart: false });
}

/** A writable stream that hands each chunk to the destination as a seek and a write. */
function destinationStream(destination: ExportDestination, onBytesWritten: (bytes: number) => void): WritableStream<Mediabunny.StreamTargetChunk> {
  return new WritableStream<Mediabunny.StreamTargetChunk>({
    async write(chunk) {
      const copy = chunk.data.slice();
      await destination.seek(chunk.position);
      await destination.write(copy);
      onBytesWritten(copy.byteLength);
    },
  });
}

/** The platform's audio-encoder configuration test, or null where the platform has none. */
function audioConfigTest(): ((config: AudioEncoderConfig) => Promise<{ supported?: boolean }>) | null {
  const encoder = (globalThis as { AudioEncoder?: typeof AudioEncoder }).AudioEncoder;
  return encoder ? (config) => encoder.isConfigSupported(config) : null;
}

/** Builds the output, picks the codecs, adds the two tracks with their metadata and starts it. */
export async function openVideoOutput(lib: MediaLibrary, options: OpenOutputOptions): Promise<VideoOutputSession> {
  const { settings, destination } = options;
  const format = containerFormat(lib, settings.format);
  const output = new lib.Output({
    format,
    target: new lib.StreamTarget(destinationStream(destination, options.onBytesWritten), { chunked: true, chunkSize: OUTPUT_CHUNK_BYTES }),
  });
  const started = { value: false };
  try {
    const videoCodec = await lib.getFirstEncodableVideoCodec(format.getSupportedVideoCodecs(), { width: settings.width, height: settings.height });
    if (!videoCodec) throw exportError('UNSUPPORTED_CODEC', 'No supported video codec found', 'preparing');

    const audio = await findSupportedAudioCodec(
      {
        containerCodecs: format.getSupportedAudioCodecs(),
        firstEncodable: (codecs, query) => lib.getFirstEncodableAudioCodec(codecs as Mediabunny.AudioCodec[], query),
        isConfigSupported: audioConfigTest(),
      },
      settings.audioSettings,
    );

    const videoSource = new lib.VideoSampleSource({
      codec: videoCodec,
      bitrate: settings.bitrate > 0 ? settings.bitrate * 1000 : lib.QUALITY_MEDIUM,
      keyFrameInterval: settings.keyframeInterval / settings.frameRate,
      hardwareAcceleration: 'prefer-software',
    });
    const audioSource = new lib.AudioBufferSource({ codec: audio.codec as Mediabunny.AudioCodec, bitrate: audio.bitrate });
    output.addVideoTrack(videoSource, { frameRate: settings.frameRate });
    output.addAudioTrack(audioSource);
    output.setMetadataTags({ title: options.title, date: new Date() });
    await output.start();
    started.value = true;

    const frames = new FrameWrapper(lib, settings.width, settings.height);
    return {
      videoCodec,
      audio,
      async addFrame(image, timestamp, duration) {
        const sample = frames.wrap(image, timestamp, duration);
        try {
          await videoSource.add(sample);
        } finally {
          sample.close();
        }
      },
      addAudio: (buffer) => audioSource.add(buffer),
      closeAudio: () => audioSource.close(),
      closeVideo: () => videoSource.close(),
      finalize: () => output.finalize(),
      async cancel() {
        frames.dispose();
        if (output.state === 'canceled' || output.state === 'finalized') return;
        await output.cancel().catch(() => undefined);
      },
    };
  } catch (error) {
    if (!started.value || output.state !== 'canceled') await output.cancel().catch(() => undefined);
    throw error;
  }
}
