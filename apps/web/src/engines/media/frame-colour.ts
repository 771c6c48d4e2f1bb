/**
 * One colour conversion for every decoded picture of the preview. A stream that names no colour
 * matrix is converted the way players and the web view's own video element convert it (BT.601
 * below 720 lines, BT.709 from 720 up), while WebCodecs calls such frames BT.709 whatever their
 * size: an untagged SD frame is handed on tagged as BT.601, its planes copied through one buffer
 * that is kept for the next frame.
 */
const SD_LINES = 720;

/** Whether frames of a stream with this colour space and height need the BT.601 tag. */
export function needsSdTag(colorSpace: VideoColorSpaceInit | null | undefined, height: number): boolean {
  return !colorSpace?.matrix && height < SD_LINES;
}

const BT601: VideoColorSpaceInit = { matrix: 'smpte170m', primaries: 'smpte170m', transfer: 'smpte170m', fullRange: false };

export class SdRetagger {
  private buffer: ArrayBuffer | null = null;

  /** A new frame of the same picture tagged BT.601 (the caller closes both), or the frame itself where it cannot be copied. */
  async retag(frame: VideoFrame): Promise<VideoFrame> {
    const format = frame.format;
    if (!format || !format.startsWith('I4') && !format.startsWith('NV')) return frame;
    const size = frame.allocationSize();
    if (!this.buffer || this.buffer.byteLength < size) this.buffer = new ArrayBuffer(size);
    const bytes = new Uint8Array(this.buffer, 0, size);
    const layout = await frame.copyTo(bytes);
    // The copy holds the visible area only.
    const rect = frame.visibleRect;
    return new VideoFrame(bytes, {
      format,
      codedWidth: rect?.width ?? frame.codedWidth,
      codedHeight: rect?.height ?? frame.codedHeight,
      displayWidth: frame.displayWidth,
      displayHeight: frame.displayHeight,
      timestamp: frame.timestamp,
      ...(frame.duration !== null ? { duration: frame.duration } : {}),
      layout,
      colorSpace: BT601,
    });
  }
}
