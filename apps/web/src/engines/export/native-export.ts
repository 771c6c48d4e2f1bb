/**
 * The desktop shell's native export: the page composes each frame (the one compositor) and the
 * shell's media worker encodes and muxes it with the system's FFmpeg libraries at the settings'
 * codec, container, size, frame rate, bit rate (the rate as the encoder's maximum, twice it as its
 * buffer) and quality (as a constant-quality figure when no rate is set); the page's mixed sound is
 * encoded there too, in the chosen sound format.
 *
 * Where the encoder takes 4:2:0 pictures, a frame crosses as I420 planes (BT.709 at limited range):
 * its pixels are copied into the conversion module's memory and converted there, half the bytes of
 * RGBA to send; the shell converts RGBA frames (ProRes, or where the module cannot load) itself.
 *
 * A frame's bytes are copied into one of three kept buffers and POSTed as the body of a request on
 * the shell's local scheme, to the job's own address (it carries a random token that only the job's
 * opening reply names); the shell reads the body straight into one of its own kept buffers and
 * answers once the frame is encoded. (This web view's message handler carries no typed array as
 * bytes, and Base64 text in the channel's JSON runs at about a tenth of the speed: see
 * bench/frame-transport.sh.) Where the shell offers no such address, the bytes go as Base64 text in
 * pieces through the channel, as before. Six frames may be on their way while the next one renders.
 *
 * Where the save dialog of the shell chose the file, the worker writes it there itself (as
 * ".<name>.part" beside it until it is whole), and nothing comes back through the page; otherwise it
 * writes it in its own folder and the page reads it back into the export's destination. A failure
 * says why in words; a cancelled export leaves nothing behind.
 */
import { shellInvoke } from '@/services/shell-channel';
import { nativeAudioFormat, nativeEncoderCapabilities } from './native-capabilities';
import { writesPair } from './capabilities';
import { canvasCopyLayout } from '@/engines/effects/frame-bytes';
import { loadI420Kernel } from '@/engines/media/yuv-kernel';
import type { AudioCodecChoice } from './audio-codec';
import { exportError, errorMessage, type ExportSettings } from './export-types';
import type { OpenOutputOptions, VideoOutputSession } from './video-output';

/** Bytes per piece of the finished file read back (the worker answers at most 8 MiB per read). */
const READ_PIECE_BYTES = 6 * 1024 * 1024;

/** Bytes of sound per upload at most (the shell takes up to 16 MiB in one). */
const UPLOAD_SOUND_BYTES = 8 * 1024 * 1024;

/**
 * Frames posted and not yet encoded while the next one renders (each from a kept buffer of its own):
 * enough that a frame the encoder is slow to take (its threads wait on one another on a busy machine)
 * does not hold the page up, within the shell's eight kept buffers, one of them left for the sound.
 */
const FRAMES_IN_FLIGHT = 6;

/** Bytes per piece sent: its Base64 text (4 MiB less room for the call) stays within one channel message. */
export const NATIVE_PIECE_BYTES = 3 * 1024 * 1024 - 3 * 1024;

function toBase64(bytes: Uint8Array): string {
  const native = (bytes as Uint8Array & { toBase64?: () => string }).toBase64;
  if (typeof native === 'function') return native.call(bytes);
  let binary = '';
  for (let i = 0; i < bytes.length; i += 0x8000) binary += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  return btoa(binary);
}

/** Whether the shell can write these settings natively (codec and sound format in that container). */
export async function nativeExportAvailable(settings: ExportSettings): Promise<boolean> {
  return writesPair(await nativeEncoderCapabilities(), settings);
}

const messageOf = (reason: unknown) => (reason instanceof Error ? reason.message : typeof reason === 'string' ? reason : errorMessage(reason));

type Picture = CanvasImageSource | VideoFrame;

/** A destination chosen in the shell's save dialog: the shell can write the file there itself. */
export interface ShellChosenDestination {
  /** The id the shell chose the path under. */
  readonly shellDestination: number;
  /** Told once the shell has written the whole file there: closing the destination then writes nothing. */
  writtenByShell(): void;
}

function shellChosen(destination: unknown): ShellChosenDestination | null {
  const candidate = destination as Partial<ShellChosenDestination> | null;
  return candidate && typeof candidate.shellDestination === 'number' && typeof candidate.writtenByShell === 'function' ? (candidate as ShellChosenDestination) : null;
}

/** Sends `body` to the shell's upload address; rejects with the shell's reason when it is refused. */
async function post(url: string, body: Uint8Array<ArrayBuffer>): Promise<void> {
  const response = await fetch(url, { method: 'POST', body, cache: 'no-store' });
  if (!response.ok) throw new Error((await response.text().catch(() => '')) || `the shell refused the upload (${response.status})`);
}

/**
 * Opens a native export of `settings`; the session writes the finished file into the destination.
 * Rejects (with why) where the shell cannot start the encoders.
 */
export async function openNativeVideoOutput(options: OpenOutputOptions): Promise<VideoOutputSession> {
  const invoke = shellInvoke();
  if (!invoke) throw exportError('UNSUPPORTED_CODEC', 'The shell has no native export', 'preparing');
  const { settings, destination } = options;
  const [layout, kernel] = await Promise.all([canvasCopyLayout(), loadI420Kernel()]);
  const audioFormat = nativeAudioFormat(settings);
  const audio = settings.audioSettings;
  const call = async <T>(command: string, args: Record<string, unknown>): Promise<T> => {
    try {
      return (await invoke(`plugin:media|${command}`, args)) as T;
    } catch (reason) {
      const message = messageOf(reason);
      if (message === 'cancelled') throw exportError('CANCELLED', 'Export cancelled', 'encoding');
      throw exportError(command === 'export_audio' ? 'AUDIO_ENCODE_FAILED' : command === 'export_frame' ? 'FRAME_ENCODE_FAILED' : 'MUXER_ERROR', message, command === 'export_open' ? 'preparing' : 'encoding');
    }
  };
  const chosen = shellChosen(destination);
  const opened = await call<{ job: number; frameBytes: number; frameFormat?: string; upload?: string }>('export_open', {
    destination: chosen?.shellDestination ?? null,
    settings: {
      format: settings.format,
      codec: settings.codec,
      width: settings.width,
      height: settings.height,
      frameRate: settings.frameRate,
      bitrate: settings.bitrate,
      quality: settings.quality,
      keyframeInterval: settings.keyframeInterval,
      proresProfile: settings.proresProfile ?? 'hq',
      pixelOrder: layout?.order === 'BGRA' ? 'bgra' : 'rgba',
      // I420 planes where the page can convert them (a frame's copy of a known layout and the module).
      planes: Boolean(layout && kernel),
      audio: { format: audioFormat, bitrate: audio.bitrate, sampleRate: audio.sampleRate, channels: audio.channels, bitDepth: audio.bitDepth },
    },
  });
  const job = opened.job;
  const upload = typeof opened.upload === 'string' ? opened.upload : null;
  // The kept buffers: a frame's bytes for each frame that may be on its way while the next is copied,
  // the interleaved sound (grown to the longest piece), and a canvas for pictures of another size or kind.
  const frames = Array.from({ length: FRAMES_IN_FLIGHT }, () => new Uint8Array(opened.frameBytes));
  // With planes, each frame's pixels go into the module's memory and its planes into the frame's buffer.
  const planes = opened.frameFormat === 'i420' && kernel ? kernel.reserve(settings.width, settings.height) : null;
  if (planes && planes.i420.byteLength !== opened.frameBytes) throw exportError('MUXER_ERROR', `The shell takes frames of ${opened.frameBytes} bytes where I420 planes are ${planes.i420.byteLength}`, 'preparing');
  let pixels: Uint8Array = frames[0]!;
  let frameCount = 0;
  let uploads = 0;
  let samples = new Float32Array(0);
  let canvas: OffscreenCanvas | null = null;
  let context: OffscreenCanvasRenderingContext2D | null = null;
  const inFlight: Promise<unknown>[] = [];
  let closed = false;

  const copyPixels = async (image: Picture) => {
    const sized = (w: number, h: number) => w === settings.width && h === settings.height;
    if (layout && typeof VideoFrame !== 'undefined' && image instanceof VideoFrame && sized(image.displayWidth, image.displayHeight)) {
      await image.copyTo(pixels, { format: layout.order } as VideoFrameCopyToOptions);
      return;
    }
    const canvasLike =
      (typeof OffscreenCanvas !== 'undefined' && image instanceof OffscreenCanvas) ||
      (typeof HTMLCanvasElement !== 'undefined' && image instanceof HTMLCanvasElement) ||
      (typeof ImageBitmap !== 'undefined' && image instanceof ImageBitmap);
    let source: OffscreenCanvas | HTMLCanvasElement | ImageBitmap;
    if (canvasLike && sized((image as OffscreenCanvas).width, (image as OffscreenCanvas).height)) {
      source = image as OffscreenCanvas;
    } else {
      canvas ??= new OffscreenCanvas(settings.width, settings.height);
      context ??= canvas.getContext('2d', { willReadFrequently: !layout })!;
      context.drawImage(image as CanvasImageSource, 0, 0, settings.width, settings.height);
      source = canvas;
    }
    if (layout) {
      const frame = new VideoFrame(source, { timestamp: 0 });
      try {
        await frame.copyTo(pixels, { format: layout.order } as VideoFrameCopyToOptions);
      } finally {
        frame.close();
      }
      return;
    }
    // Where a frame's copy does not give the canvas's bytes: read them from the canvas itself.
    if (source !== canvas) {
      canvas ??= new OffscreenCanvas(settings.width, settings.height);
      context ??= canvas.getContext('2d', { willReadFrequently: true })!;
      context.drawImage(source, 0, 0);
    }
    pixels.set(context!.getImageData(0, 0, settings.width, settings.height).data);
  };

  // With an upload address a frame goes whole as a request's body, a piece of sound likewise; without,
  // a frame goes in pieces of Base64 text, each at its place in the frame, its last piece answering
  // once it is encoded, and sound in pieces of whole sample frames.
  const mapFailure = (command: 'export_frame' | 'export_audio') => (reason: unknown) => {
    const message = messageOf(reason);
    if (message === 'cancelled') throw exportError('CANCELLED', 'Export cancelled', 'encoding');
    throw exportError(command === 'export_audio' ? 'AUDIO_ENCODE_FAILED' : 'FRAME_ENCODE_FAILED', message, 'encoding');
  };
  const send = (command: 'export_frame' | 'export_audio', bytes: Uint8Array<ArrayBuffer>, step = NATIVE_PIECE_BYTES) => {
    const pieces: Promise<unknown>[] = [];
    if (upload && command === 'export_frame') {
      pieces.push(post(`${upload}/frame/${uploads++}`, bytes).catch(mapFailure(command)));
    } else {
      for (let at = 0; at < bytes.byteLength; at += step) {
        const piece = bytes.subarray(at, at + step);
        // Each upload names its place: the shell encodes them in the order they were sent.
        if (upload) pieces.push(post(`${upload}/audio/${uploads++}`, piece).catch(mapFailure(command)));
        else pieces.push(call(command, command === 'export_frame' ? { job, at, data: toBase64(piece) } : { job, data: toBase64(piece) }));
      }
    }
    const sent = Promise.all(pieces);
    sent.catch(() => undefined);
    inFlight.push(sent);
    return sent;
  };
  const settle = async (keep: number) => {
    while (inFlight.length > keep) await inFlight.shift();
  };

  const channels = Math.max(1, audio.channels);
  const session: VideoOutputSession = {
    videoCodec: settings.codec,
    audio: { codec: audioFormat, bitrate: audio.bitrate * 1000 } satisfies AudioCodecChoice,
    async addFrame(image) {
      const frame = frames[frameCount++ % frames.length]!;
      pixels = planes ? planes.rgba : frame;
      await copyPixels(image as Picture);
      if (planes) {
        kernel!.convert(layout!.order === 'BGRA');
        frame.set(planes.i420);
      }
      send('export_frame', frame);
      await settle(FRAMES_IN_FLIGHT - 1);
    },
    async addAudio(buffer) {
      if (buffer.sampleRate !== audio.sampleRate)
        throw exportError('AUDIO_ENCODE_FAILED', `The mix came at ${buffer.sampleRate} Hz where the export asked ${audio.sampleRate} Hz`, 'encoding');
      const frames = buffer.length;
      if (samples.length < frames * channels) samples = new Float32Array(frames * channels);
      for (let c = 0; c < channels; c++) {
        const data = buffer.getChannelData(Math.min(c, buffer.numberOfChannels - 1));
        for (let i = 0, at = c; i < frames; i++, at += channels) samples[at] = data[i]!;
      }
      const whole = channels * 4;
      await send('export_audio', new Uint8Array(samples.buffer, 0, frames * whole), Math.floor((upload ? UPLOAD_SOUND_BYTES : NATIVE_PIECE_BYTES) / whole) * whole);
    },
    async closeAudio() {
      await settle(0);
    },
    closeVideo() {
      // The encoders are flushed when the file is finished.
    },
    async finalize() {
      await settle(0);
      const { size, saved } = await call<{ size: number; mimeType: string; saved?: boolean }>('export_finish', { job });
      if (saved && chosen) {
        chosen.writtenByShell();
        options.onBytesWritten(size);
        closed = true;
        await call('release', { job }).catch(() => undefined);
        return;
      }
      for (let offset = 0; offset < size; offset += READ_PIECE_BYTES) {
        const length = Math.min(READ_PIECE_BYTES, size - offset);
        const piece = fromBase64(await call<string>('read', { job, offset, length }));
        if (piece.byteLength !== length) throw exportError('MUXER_ERROR', `The exported file was cut short at ${offset + piece.byteLength} of ${size} bytes`, 'muxing');
        await destination.seek(offset);
        await destination.write(piece);
        options.onBytesWritten(piece.byteLength);
      }
      closed = true;
      await call('release', { job }).catch(() => undefined);
    },
    async cancel() {
      if (closed) return;
      closed = true;
      await invoke('plugin:media|cancel', { job }).catch(() => undefined);
      await Promise.allSettled(inFlight.splice(0));
      await invoke('plugin:media|release', { job }).catch(() => undefined);
    },
  };
  return session;
}

function fromBase64(text: string): Uint8Array<ArrayBuffer> {
  const native = (Uint8Array as unknown as { fromBase64?: (t: string) => Uint8Array<ArrayBuffer> }).fromBase64;
  if (typeof native === 'function') return native(text);
  const binary = atob(text);
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
  return bytes;
}
