/**
 * The container side of a video export, on the media container library: the output streamed to the
 * caller's destination in 4 MiB chunks (each one a seek to its absolute position, then a write of a
 * copy of its bytes, strictly one after the other), the codec choices, and the two sources that
 * frames and mixed sound are added to. AAC and Opus sound is encoded here packet by packet, each
 * packet timed from its first sample; an MP4 or MOV file's header gets an edit list that leaves the
 * AAC encoder's priming unheard.
 *
 * In the desktop shell, where its media worker can write the chosen codecs in the chosen container,
 * the output is the shell's native encoder instead (see native-export.ts); the frames are still
 * composed here.
 */
import type * as Mediabunny from 'mediabunny';
import { findSupportedAudioCodec, type AudioCodecChoice } from './audio-codec';
import { AudioPacketEncoder, measureAacDelay, timesOwnPackets } from './audio-packets';
import { exportError, type ExportDestination } from './export-types';
import { FrameWrapper } from './frame-wrapper';
import { I420Frames } from './i420-frames';
import { chosenVideoCodecFirst, webViewWrites } from './capabilities';
import { nativeExportAvailable, openNativeVideoOutput } from './native-export';
import { withSoundEditList } from './sound-edit-list';

export type MediaLibrary = typeof Mediabunny;

export const OUTPUT_CHUNK_BYTES = 4 * 1024 * 1024;

/** What the export loop needs of an opened output. */
export type { OpenOutputOptions, VideoOutputSession } from './video-output';
import type { OpenOutputOptions, VideoOutputSession } from './video-output';

/** An AAC encoder's priming where it cannot be measured: one packet, as FFmpeg's and most others have. */
export const AAC_PRIMING_SAMPLES = 1024;

/** Where the file's header lies and what replaces it: set while the library writes the header. */
interface HeaderEdit {
  start: number;
  replacement: Uint8Array;
}

function containerFormat(lib: MediaLibrary, format: string, onHeader: (moov: Uint8Array, start: number) => void): Mediabunny.OutputFormat {
  if (format === 'webm') return new lib.WebMOutputFormat();
  if (format === 'mov') return new lib.MovOutputFormat({ fastStart: false, onMoov: onHeader });
  return new lib.Mp4OutputFormat({ fastStart: false, onMoov: onHeader });
}

/**
 * A writable stream that hands each chunk to the destination as a seek and a write. Bytes from
 * where an edited header starts are held back; the edited header is written when the stream closes
 * (the header comes last, so nothing follows it).
 */
function destinationStream(destination: ExportDestination, onBytesWritten: (bytes: number) => void, header: () => HeaderEdit | null): WritableStream<Mediabunny.StreamTargetChunk> {
  const put = async (position: number, bytes: Uint8Array) => {
    await destination.seek(position);
    await destination.write(bytes);
    onBytesWritten(bytes.byteLength);
  };
  return new WritableStream<Mediabunny.StreamTargetChunk>({
    async write(chunk) {
      const edit = header();
      const kept = edit ? Math.max(0, Math.min(chunk.data.byteLength, edit.start - chunk.position)) : chunk.data.byteLength;
      if (kept > 0) await put(chunk.position, chunk.data.slice(0, kept));
    },
    async close() {
      const edit = header();
      if (edit) await put(edit.start, edit.replacement);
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
  // The web view's encoder where it writes the settings; the shell's own for what it does not.
  if (!(await webViewWrites(options.settings)) && (await nativeExportAvailable(options.settings))) return openNativeVideoOutput(options);
  return openWebVideoOutput(lib, options);
}

/** The web view's own encoders and the container library, whatever the shell offers (the benchmark compares the two). */
export async function openWebVideoOutput(lib: MediaLibrary, options: OpenOutputOptions): Promise<VideoOutputSession> {
  const { settings, destination } = options;
  let headerEdit: HeaderEdit | null = null;
  let sound: SoundTrack | null = null;
  const format = containerFormat(lib, settings.format, (moov, start) => {
    const replacement = sound ? withSoundEditList(moov, sound.primingSamples(), sound.lengthSamples()) : null;
    if (replacement) headerEdit = { start, replacement };
  });
  const output = new lib.Output({
    format,
    target: new lib.StreamTarget(destinationStream(destination, options.onBytesWritten, () => headerEdit), { chunked: true, chunkSize: OUTPUT_CHUNK_BYTES }),
  });
  const started = { value: false };
  try {
    const videoCodec = await lib.getFirstEncodableVideoCodec(chosenVideoCodecFirst(settings.codec, format.getSupportedVideoCodecs()), { width: settings.width, height: settings.height });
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
    const soundSource = (sound = soundTrack(lib, audio));
    output.addVideoTrack(videoSource, { frameRate: settings.frameRate });
    output.addAudioTrack(soundSource.source);
    output.setMetadataTags({ title: options.title, date: new Date() });
    await output.start();
    started.value = true;

    const frames = new FrameWrapper(lib, settings.width, settings.height);
    // The encoder is given I420 planes converted here rather than RGB pictures it would convert
    // itself, where the platform can and that measures faster (decided at the first frame).
    let planes = await I420Frames.open(settings.width, settings.height, videoCodec);
    const opened = performance.now();
    let decided = false;
    return {
      videoCodec,
      audio,
      async addFrame(image, timestamp, duration) {
        if (!decided) {
          decided = true;
          if (planes && !planes.worthIt(performance.now() - opened)) planes = null;
        }
        const planar = planes ? await planes.make(image, timestamp, duration) : null;
        // An encoder that leaves out the first I420 frame it is given gets that one twice.
        if (planar && planes?.takeFirst()) {
          const left = new lib.VideoSample(planar.clone(), { timestamp, duration });
          try {
            await videoSource.add(left);
          } finally {
            left.close();
          }
        }
        const sample = planar ? new lib.VideoSample(planar, { timestamp, duration }) : frames.wrap(image, timestamp, duration);
        try {
          await videoSource.add(sample);
        } finally {
          sample.close();
        }
      },
      addAudio: (buffer) => soundSource.add(buffer),
      closeAudio: () => soundSource.close(),
      closeVideo: () => videoSource.close(),
      finalize: () => output.finalize(),
      async cancel() {
        frames.dispose();
        soundSource.abandon();
        if (output.state === 'canceled' || output.state === 'finalized') return;
        await output.cancel().catch(() => undefined);
      },
    };
  } catch (error) {
    if (!started.value || output.state !== 'canceled') await output.cancel().catch(() => undefined);
    throw error;
  }
}

/** The sound track's source and how mixed sound reaches it. */
interface SoundTrack {
  source: Mediabunny.AudioSource;
  add(buffer: AudioBuffer): Promise<void>;
  close(): Promise<void>;
  /** Stops encoding after a failure; never throws. */
  abandon(): void;
  /** Samples of the encoder's own before the first sample of the mix, known once the track is closed. */
  primingSamples(): number;
  /** Samples of the mix in the track, where that differs from its packets' length; undefined otherwise. */
  lengthSamples(): number | undefined;
}

/**
 * AAC and Opus go through the packet encoder, which times each packet from its first sample;
 * other codecs (MP3, PCM) through the library's own source.
 */
function soundTrack(lib: MediaLibrary, audio: AudioCodecChoice): SoundTrack {
  const codec = audio.codec;
  if (!timesOwnPackets(codec) || typeof AudioEncoder === 'undefined') {
    const source = new lib.AudioBufferSource({ codec: codec as Mediabunny.AudioCodec, bitrate: audio.bitrate });
    return { source, add: (buffer) => source.add(buffer), close: async () => source.close(), abandon: () => undefined, primingSamples: () => 0, lengthSamples: () => undefined };
  }
  const source = new lib.EncodedAudioPacketSource(codec);
  let encoder: AudioPacketEncoder | null = null;
  // Opus files carry the encoder's priming in their own header; an AAC encoder's is measured.
  let measuring: Promise<number | null> | null = null;
  let priming = 0;
  const start = (buffer: AudioBuffer) => {
    const format = { bitrate: audio.bitrate, sampleRate: buffer.sampleRate, numberOfChannels: buffer.numberOfChannels };
    if (codec === 'aac') measuring ??= measureAacDelay(format);
    return (encoder ??= new AudioPacketEncoder(lib, { codec, ...format }, (packet, meta) => source.add(packet, meta)));
  };
  return {
    source,
    add: (buffer) => start(buffer).add(buffer),
    async close() {
      await encoder?.flush();
      if (measuring) priming = (await measuring) ?? AAC_PRIMING_SAMPLES;
      source.close();
    },
    abandon: () => encoder?.close(),
    primingSamples: () => priming,
    lengthSamples: () => encoder?.samplesEncoded,
  };
}
