/** A picture the image engines take (a decoded frame, a bitmap, a canvas, an element or bytes), and its size. */
export type FrameSource = ImageBitmap | HTMLCanvasElement | OffscreenCanvas | HTMLImageElement | HTMLVideoElement | ImageData | VideoFrame;

export function frameSize(image: FrameSource): { width: number; height: number } {
  if (typeof HTMLVideoElement !== 'undefined' && image instanceof HTMLVideoElement) return { width: image.videoWidth, height: image.videoHeight };
  if (typeof VideoFrame !== 'undefined' && image instanceof VideoFrame) return { width: image.displayWidth, height: image.displayHeight };
  return { width: (image as ImageBitmap).width, height: (image as ImageBitmap).height };
}
