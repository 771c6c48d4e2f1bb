/**
 * Composed frames handed to the encoder as I420 planes converted here, where that is faster: an
 * encoder given an RGB frame converts it itself, and in WebKitGTK (GStreamer behind WebCodecs) that
 * conversion is most of the encoder's time. Each frame's bytes are copied into a kept buffer (its
 * surface is free again at once), converted into kept planes (in the module's memory where it
 * loads, else by the script version) and wrapped as an I420 frame tagged with their colour space;
 * the frame copies the planes, so the next frame reuses them. Nothing is allocated per frame.
 *
 * Whether to is measured when an export opens, on pictures of its size and its codec, and decided
 * at its first frame (see `worthIt`); the measurement's I420 frames are decoded back, and an encoder
 * that does not encode them as given (WebKitGTK's) is never given any. Where the encoder leaves out
 * the first I420 frame it is given, the same measurement sees it, and the first frame is then given
 * twice.
 */
import { canvasCopyLayout } from '@/engines/effects/frame-bytes';
import { i420Bytes, loadI420Kernel, type I420Kernel } from '@/engines/media/yuv-kernel';
import { I420_COLOUR_SPACE, rgbaToI420 } from './rgba-to-i420';

/** Frames each encoder run of the measurement encodes. */
const MEASURED_FRAMES = 6;

/** Frames an encoder run leaves to start up before its pace is timed. */
const WARM_UP = 2;

/** What the measurement found (for the benchmark too). */
export interface I420Choice {
  /**
   * Milliseconds a frame: the page's time on a conversion (copying the bytes, converting, making
   * the frame), the pace of the encoder fed that way, its pace on RGB frames, and the time the
   * export's first frame took to render (null until it came).
   */
  convertMs: number;
  planesMs: number;
  rgbMs: number;
  renderMs: number | null;
  /** Whether the encoder leaves out the first I420 frame it is given. */
  dropsFirst: boolean;
  used: boolean;
}

/** The measurements so far, by size and codec: each is made once for the page. */
const measured = new Map<string, Promise<I420Choice | string>>();

/** The last export's measurement (null until one opened), or why it converted nothing. */
export let lastI420Choice: I420Choice | null = null;
export let lastI420Refusal: string | null = null;

/** The full codec string of a short codec name, for the measurement's encoders. */
function codecString(codec: string, width: number, height: number): string | null {
  const big = width * height > 2048 * 1088;
  switch (codec) {
    case 'avc':
      return big ? 'avc1.640033' : 'avc1.640028';
    case 'hevc':
      return 'hev1.1.6.L123.B0';
    case 'vp8':
      return 'vp8';
    case 'vp9':
      return big ? 'vp09.00.51.08' : 'vp09.00.40.08';
    case 'av1':
      return big ? 'av01.0.12M.08' : 'av01.0.08M.08';
    default:
      return null;
  }
}

function isCanvasLike(image: unknown): image is OffscreenCanvas | HTMLCanvasElement | ImageBitmap {
  return (
    (typeof OffscreenCanvas !== 'undefined' && image instanceof OffscreenCanvas) ||
    (typeof HTMLCanvasElement !== 'undefined' && image instanceof HTMLCanvasElement) ||
    (typeof ImageBitmap !== 'undefined' && image instanceof ImageBitmap)
  );
}

/** A frame's bytes and planes, in the module's memory or in script buffers, with the conversion between them. */
interface FrameBuffers {
  rgba: Uint8Array;
  i420: Uint8Array;
  convert(blueFirst: boolean): void;
}

function buffersOf(kernel: I420Kernel | null, width: number, height: number): FrameBuffers {
  if (kernel) {
    const { rgba, i420 } = kernel.reserve(width, height);
    return { rgba, i420, convert: (blueFirst) => kernel.convert(blueFirst) };
  }
  const rgba = new Uint8Array(width * height * 4);
  const i420 = new Uint8Array(i420Bytes(width, height));
  return { rgba, i420, convert: (blueFirst) => rgbaToI420(rgba, blueFirst, width, height, i420) };
}

/**
 * The encoder configured as `config` on `count` frames that `make` makes one after another, as the
 * export hands them: its pace (milliseconds between its outputs once started) and how many it put out.
 */
async function encodeRun(config: VideoEncoderConfig, count: number, make: (i: number) => VideoFrame | Promise<VideoFrame>): Promise<{ ms: number; chunks: EncodedVideoChunk[]; decoderConfig: VideoDecoderConfig | null }> {
  const outputs: number[] = [];
  const chunks: EncodedVideoChunk[] = [];
  let decoderConfig: VideoDecoderConfig | null = null;
  let failure: unknown = null;
  const encoder = new VideoEncoder({
    output: (chunk, meta) => {
      outputs.push(performance.now());
      chunks.push(chunk);
      if (meta?.decoderConfig) decoderConfig = meta.decoderConfig;
    },
    error: (error) => void (failure = error),
  });
  try {
    encoder.configure(config);
    for (let i = 0; i < count; i++) {
      const frame = await make(i);
      encoder.encode(frame, { keyFrame: i === 0 });
      frame.close();
    }
    await encoder.flush();
    if (failure) throw failure;
    const last = outputs.length - 1;
    return { ms: last > WARM_UP ? (outputs[last]! - outputs[WARM_UP]!) / (last - WARM_UP) : Infinity, chunks, decoderConfig };
  } finally {
    if (encoder.state !== 'closed') encoder.close();
  }
}

/** The level of each measured frame's patch (a grey, different in every frame). */
function patchLevel(i: number): number {
  return 40 + ((i * 15) % 180);
}

/** The side of the patch, in pixels, at most. */
const PATCH = 32;

/**
 * Whether the chunks decode to the pictures given, in order (the first one may be missing): the
 * patch of each within a few levels of its grey. WebKitGTK's encoder, given I420 frames, puts out
 * the first one's picture and then flat grey.
 */
async function decodesAsGiven(chunks: readonly EncodedVideoChunk[], config: VideoDecoderConfig | null, count: number, patch: number): Promise<boolean> {
  if (!config || typeof VideoDecoder === 'undefined') return false;
  const probe = new OffscreenCanvas(patch, patch).getContext('2d', { willReadFrequently: true })!;
  const levels: number[] = [];
  let failed = false;
  const decoder = new VideoDecoder({
    output: (frame) => {
      probe.drawImage(frame, 0, 0, patch, patch, 0, 0, patch, patch);
      frame.close();
      const px = probe.getImageData(patch >> 1, patch >> 1, 1, 1).data;
      levels.push((px[0]! + px[1]! + px[2]!) / 3);
    },
    error: () => void (failed = true),
  });
  try {
    decoder.configure(config);
    for (const chunk of chunks) decoder.decode(chunk);
    await decoder.flush();
  } catch {
    return false;
  } finally {
    if (decoder.state !== 'closed') decoder.close();
  }
  const skip = count - levels.length;
  if (failed || (skip !== 0 && skip !== 1)) return false;
  return levels.every((level, k) => Math.abs(level - patchLevel(k + skip)) <= 12);
}

export class I420Frames {
  /** Made at the first frame. */
  private buffers: FrameBuffers | null = null;
  private firstGiven = false;
  /** The page's time on the conversions so far, and their count. */
  private convertMs = 0;
  private converted = 0;
  private choice: I420Choice | null = null;

  private constructor(
    private readonly kernel: I420Kernel | null,
    private readonly width: number,
    private readonly height: number,
    private readonly blueFirst: boolean,
  ) {}

  /**
   * The converter for an export of the size and codec (its short name), measured once for the page
   * (see `worthIt`); null where the platform cannot convert (no canvas copy of a known layout, no I420 frames, an
   * encoder that leaves out more than the first I420 frame or does not encode them as given).
   */
  static async open(width: number, height: number, codec: string): Promise<I420Frames | null> {
    if (typeof VideoFrame === 'undefined' || typeof VideoEncoder === 'undefined' || typeof OffscreenCanvas === 'undefined') return null;
    const full = codecString(codec, width, height);
    const [layout, kernel] = await Promise.all([canvasCopyLayout(), loadI420Kernel()]);
    lastI420Choice = null;
    lastI420Refusal = !full ? `No measurement for ${codec}` : !layout ? 'No canvas copy of a known layout' : null;
    if (!full || !layout) return null;
    const blueFirst = layout.order === 'BGRA';
    const frames = new I420Frames(kernel, width, height, blueFirst);
    const key = `${width}x${height} ${full}`;
    if (!measured.has(key)) {
      // Measured at a sixteenth of the pixels and scaled up, to keep the export's start short: a
      // small frame's fixed costs are scaled up too, so the figures lean towards the encoder's own
      // conversion.
      const small = new I420Frames(kernel, Math.max(2, Math.ceil(width / 8) * 2), Math.max(2, Math.ceil(height / 8) * 2), blueFirst);
      const scale = (width * height) / (small.width * small.height);
      measured.set(key, small.measure(full, scale).catch((error: unknown) => (error instanceof Error ? error.message : String(error))));
    }
    const found = await measured.get(key)!;
    if (typeof found === 'string') {
      lastI420Refusal = found;
      return null;
    }
    // Each export decides for itself at its first frame, on the same measurement.
    frames.choice = lastI420Choice = { ...found, renderMs: null, used: false };
    return frames;
  }

  /**
   * Whether converting here makes the export faster, given how long its first frame took to render
   * (`renderMs`; with nothing beside it, no less than a frame takes later). The page renders a frame
   * and converts it, while the encoder works on the one before: a frame takes the longer of the
   * page's part and the encoder's pace, either way. Decided once, before the first frame is handed
   * on: the encoders answer a change between RGB and I420 frames midway by leaving a frame out.
   */
  worthIt(renderMs: number): boolean {
    const c = this.choice!;
    if (c.renderMs === null) {
      c.renderMs = renderMs;
      c.used = Math.max(renderMs + c.convertMs, c.planesMs) < Math.max(renderMs, c.rgbMs);
    }
    return c.used;
  }

  /**
   * The picture as an I420 frame at `timestamp` for `duration` (seconds); the picture, when it is a
   * video frame, is closed (and its surface freed) once its bytes are read. Null, with the picture
   * untouched, for a picture of another size or kind.
   */
  async make(image: CanvasImageSource, timestamp: number, duration: number): Promise<VideoFrame | null> {
    let source: VideoFrame;
    if (typeof VideoFrame !== 'undefined' && image instanceof VideoFrame) {
      if (image.displayWidth !== this.width || image.displayHeight !== this.height) return null;
      source = image;
    } else if (isCanvasLike(image)) {
      if (image.width !== this.width || image.height !== this.height) return null;
      source = new VideoFrame(image, { timestamp: 0 });
    } else {
      return null;
    }
    const t0 = performance.now();
    const buffers = (this.buffers ??= buffersOf(this.kernel, this.width, this.height));
    try {
      await source.copyTo(buffers.rgba, { format: 'RGBA' } as VideoFrameCopyToOptions);
    } finally {
      source.close();
    }
    buffers.convert(this.blueFirst);
    const frame = new VideoFrame(buffers.i420, {
      format: 'I420',
      codedWidth: this.width,
      codedHeight: this.height,
      timestamp: Math.round(timestamp * 1e6),
      duration: Math.round(duration * 1e6),
      colorSpace: I420_COLOUR_SPACE,
    });
    this.convertMs += performance.now() - t0;
    this.converted++;
    return frame;
  }

  /** Whether this frame is the first one made, which an encoder that leaves the first out is to be given twice. */
  takeFirst(): boolean {
    const first = !this.firstGiven;
    this.firstGiven = true;
    return first && this.choice!.dropsFirst;
  }

  /**
   * The encoder's pace on RGB frames of a picture of the size and on planes converted here, and the
   * page's time on a conversion, times `scale`.
   */
  private async measure(codec: string, scale: number): Promise<I420Choice> {
    const { width, height } = this;
    const canvas = new OffscreenCanvas(width, height);
    const ctx = canvas.getContext('2d')!;
    const gradient = ctx.createLinearGradient(0, 0, width, height);
    gradient.addColorStop(0, '#203060');
    gradient.addColorStop(1, '#c06020');
    ctx.fillStyle = gradient;
    ctx.fillRect(0, 0, width, height);
    const config: VideoEncoderConfig = { codec, width, height, bitrate: 8_000_000, framerate: 30, hardwareAcceleration: 'prefer-software' };
    const seconds = (i: number) => i / 30;
    const patch = Math.min(PATCH, width, height);
    const picture = (i: number) => {
      const level = patchLevel(i);
      ctx.fillStyle = `rgb(${level}, ${level}, ${level})`;
      ctx.fillRect(0, 0, patch, patch);
      return canvas;
    };
    const planes = await encodeRun(config, MEASURED_FRAMES, async (i) => (await this.make(picture(i), seconds(i), seconds(1)))!);
    if (!(await decodesAsGiven(planes.chunks, planes.decoderConfig, MEASURED_FRAMES, patch))) throw new Error('The encoder does not encode the I420 frames it is given');
    const rgb = await encodeRun(config, MEASURED_FRAMES, (i) => new VideoFrame(picture(i), { timestamp: Math.round(seconds(i) * 1e6), duration: Math.round(seconds(1) * 1e6) }));
    const dropsFirst = planes.chunks.length === MEASURED_FRAMES - 1 && rgb.chunks.length === MEASURED_FRAMES;
    if (planes.chunks.length !== MEASURED_FRAMES && !dropsFirst) throw new Error('The encoder leaves out I420 frames');
    const convertMs = (this.convertMs / this.converted) * scale;
    return { convertMs, planesMs: planes.ms * scale, rgbMs: rgb.ms * scale, renderMs: null, dropsFirst, used: false };
  }
}
