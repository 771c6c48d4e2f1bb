/**
 * One file's video decoder kept open between seeks. A seek decodes from the key frame at or before
 * the time to the frame shown then, flushes, and keeps that frame: asking for the same frame again
 * decodes nothing. The container library's one-frame call opens and configures a decoder per call,
 * which in WebKit (a GStreamer pipeline each time) costs more than the decode itself.
 *
 * A seek far from its key frame takes a run of decodes (a 2 s group of 30 fps frames: up to 60, in
 * WebKit about 11 ms each); `keyPictureAt` first gives the key frame's picture, one decode, for the
 * preview to show while the exact frame is decoded.
 */
import type * as Mediabunny from 'mediabunny';

/** The sink's decoder: the library's handling of rotation, alpha and each engine's output order. */
export interface SampleDecoder {
  decode(packet: Mediabunny.EncodedPacket): void;
  flush(): Promise<void>;
  close(): void;
}

/** What the library's sample sink offers besides its public calls (checked by the unit test). */
export interface DecoderFactory {
  _createDecoder(onSample: (sample: Mediabunny.VideoSample) => void, onError: (error: Error) => void): Promise<SampleDecoder>;
}

export type PacketSource = Pick<Mediabunny.EncodedPacketSink, 'getPacket' | 'getKeyPacket' | 'getNextPacket'>;

/** Frames after its key frame beyond which the exact frame is worth a key-frame picture first. */
export const KEY_PICTURE_RUN = 3;

export class SeekDecoder {
  private decoder: SampleDecoder | null = null;
  /** The start of the frame the running seek shows, and the best output for it so far. */
  private target = Number.POSITIVE_INFINITY;
  private shown: Mediabunny.VideoSample | null = null;
  private failure: Error | null = null;
  /** The frame last shown, by its packet's place in the stream. */
  private kept: { sequence: number; sample: Mediabunny.VideoSample } | null = null;
  private queue: Promise<unknown> = Promise.resolve();
  private closed = false;

  constructor(
    private readonly factory: DecoderFactory,
    private readonly packets: PacketSource,
  ) {}

  /**
   * The frame shown at `time` (the last in presentation order starting at or before it) as a sample
   * the caller closes, or null when the stream has none there. Seeks run one after another;
   * `fresh` decodes the frame again even where it is the one kept.
   */
  sampleAt(time: number, fresh = false): Promise<Mediabunny.VideoSample | null> {
    const run = this.queue.then(() => this.seek(time, fresh));
    this.queue = run.catch(() => undefined);
    return run;
  }

  /**
   * The picture of the key frame the frame at `time` is decoded from, as a sample the caller closes,
   * when that frame is more than `KEY_PICTURE_RUN` frames past it and the frame kept is not between
   * the two; null when the exact frame comes as quickly or the kept one is nearer (ask `sampleAt`). The exact frame's seek decodes the key frame again.
   */
  keyPictureAt(time: number): Promise<Mediabunny.VideoSample | null> {
    const run = this.queue.then(() => this.keyPicture(time));
    this.queue = run.catch(() => undefined);
    return run;
  }

  close(): void {
    this.closed = true;
    this.drop();
  }

  private async keyPicture(time: number): Promise<Mediabunny.VideoSample | null> {
    if (this.closed) return null;
    const target = await this.packets.getPacket(time);
    if (!target || this.kept?.sequence === target.sequenceNumber) return null;
    const key = await this.packets.getKeyPacket(time, { verifyKeyPackets: true });
    if (!key || target.sequenceNumber - key.sequenceNumber <= KEY_PICTURE_RUN) return null;
    // A kept frame between the key frame and the target is nearer than the key frame (a drag onwards).
    const kept = this.kept?.sample.timestamp;
    if (kept !== undefined && kept >= key.timestamp && kept <= target.timestamp) return null;
    return this.decodeRun(key, key, key.timestamp);
  }

  private async seek(time: number, fresh: boolean): Promise<Mediabunny.VideoSample | null> {
    if (this.closed) return null;
    const target = await this.packets.getPacket(time);
    if (!target) return null;
    if (!fresh && this.kept?.sequence === target.sequenceNumber) return this.kept.sample.clone();
    const key = await this.packets.getKeyPacket(time, { verifyKeyPackets: true });
    if (!key) return null;
    return this.decodeRun(key, target, target.timestamp);
  }

  /**
   * Decodes from the key packet up to the target's packet, flushes and keeps the frame shown at
   * `start` (the target's time) as the one kept for the target's packet.
   */
  private async decodeRun(key: Mediabunny.EncodedPacket, target: Mediabunny.EncodedPacket, start: number): Promise<Mediabunny.VideoSample | null> {
    let packet = key;
    const decoder = this.decoder ?? (this.decoder = await this.factory._createDecoder((s) => this.output(s), (e) => (this.failure ??= e)));
    this.target = start;
    try {
      // Decode order from the key frame up to the target's packet: every frame the target needs.
      for (;;) {
        decoder.decode(packet);
        if (packet.sequenceNumber >= target.sequenceNumber) break;
        const next: Mediabunny.EncodedPacket | null = await this.packets.getNextPacket(packet);
        if (!next) break;
        packet = next;
      }
      await decoder.flush();
      if (this.failure) throw this.failure;
      if (this.closed) {
        this.drop();
        return null;
      }
    } catch (error) {
      // A decoder that failed is closed by the engine: the next seek opens another.
      this.drop();
      throw error;
    }
    const shown = this.shown;
    this.shown = null;
    this.target = Number.POSITIVE_INFINITY;
    if (!shown) return null;
    this.kept?.sample.close();
    this.kept = { sequence: target.sequenceNumber, sample: shown };
    return shown.clone();
  }

  /**
   * Each decoded frame as it comes: only the earliest starting at or after the target's start is
   * kept (the target itself, or the next where the stream's times disagree), so a long run from the
   * key frame holds one frame, not the run.
   */
  private output(sample: Mediabunny.VideoSample): void {
    if (sample.timestamp - this.target > -1e-10 && (!this.shown || sample.timestamp < this.shown.timestamp)) {
      this.shown?.close();
      this.shown = sample;
    } else {
      sample.close();
    }
  }

  private drop(): void {
    this.shown?.close();
    this.shown = null;
    this.target = Number.POSITIVE_INFINITY;
    this.kept?.sample.close();
    this.kept = null;
    try {
      this.decoder?.close();
    } catch {
      // Already closed by its own failure.
    }
    this.decoder = null;
    this.failure = null;
  }
}
