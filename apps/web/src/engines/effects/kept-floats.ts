/**
 * Float buffers kept from call to call for the synchronous pixel passes, so a pass over a frame
 * makes no frame-sized buffer afresh: each slot grows to the largest length asked of it. A slot's
 * contents last until the next call that takes it; a pass takes distinct slots for the buffers it
 * holds at once, and no pass calls another while it holds one.
 */
const kept: Float32Array[] = [];

export function keptFloats(slot: number, length: number): Float32Array {
  let buffer = kept[slot];
  if (!buffer || buffer.length < length) kept[slot] = buffer = new Float32Array(length);
  return buffer.length === length ? buffer : buffer.subarray(0, length);
}

let keptByteBuffer = new Uint8ClampedArray(0);

/** A byte buffer kept from call to call (a pass's copy of the frame before it), `length` long. */
export function keptBytes(length: number): Uint8ClampedArray {
  if (keptByteBuffer.length < length) keptByteBuffer = new Uint8ClampedArray(length);
  return keptByteBuffer.length === length ? keptByteBuffer : keptByteBuffer.subarray(0, length);
}
