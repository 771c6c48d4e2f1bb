/**
 * One file's video decoders kept open between seeks, and the frames they decoded. A seek decodes
 * from the key frame at or before the time to the frame shown then and flushes; every frame of that
 * run is kept (a bounded set, the farthest from the playhead let go first), so a later seek to any
 * of them decodes nothing. The container library's one-frame call opens and configures a decoder
 * per call, which in WebKit (a GStreamer pipeline each time) costs more than the decode itself.
 *
 * A seek far from its key frame takes a run of decodes (a 2 s group of 30 fps frames: up to 60, in
 * WebKit about 11 ms each); `keyPictureAt` first gives the key frame's picture, one decode, for the
 * preview to show while the exact frame is decoded.
 *
 * A drag onwards (seeks a little later each time) starts a second decoder that decodes the rest of
 * the group the drag is in without a stop, and the groups after it while the drag goes on: each
 * packet once, its frames kept as they come. An engine whose decoder gives its frames as it goes
 * (Chromium's) has the seeks that follow served as soon as their frames are out; one that gives them
 * only on a flush (WebKit's, after which it needs a key frame again) has them at the group's end,
 * and a seek that would wait longer for it than its own run takes decodes its own.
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

/** What the kept frames may hold, counted as 4:2:0 pictures of their size: about 40 frames of 1080p. */
export const KEPT_BYTES = 128 * 1024 * 1024;

/** A seek later than the one before by at most this (seconds) is a drag onwards: the decoder runs ahead. */
export const DRAG_STEP = 2.5;

const sameTime = (a: number, b: number) => Math.abs(a - b) < 1e-6;

/**
 * Decoded frames by their start, at most `limit` of them (set from the first frame's size unless
 * given): the one farthest from the playhead goes first, a frame behind it counting twice as far
 * as one ahead (scrubbing onwards is the common case).
 */
export class KeptFrames {
  private readonly frames: Mediabunny.VideoSample[] = [];
  /** The start of the frame last asked for. */
  position = 0;

  constructor(private limit: number | null = null) {}

  get size(): number {
    return this.frames.length;
  }

  get(timestamp: number): Mediabunny.VideoSample | null {
    return this.frames.find((f) => sameTime(f.timestamp, timestamp)) ?? null;
  }

  /** Whether a frame starting in [from, to] is kept. */
  anyBetween(from: number, to: number): boolean {
    return this.frames.some((f) => f.timestamp > from - 1e-6 && f.timestamp < to + 1e-6);
  }

  /** Keeps the sample (it is closed once let go). */
  put(sample: Mediabunny.VideoSample): void {
    if (this.limit === null) {
      const bytes = Math.max(1, (sample.displayWidth || 1) * (sample.displayHeight || 1) * 1.5);
      this.limit = Math.max(8, Math.floor(KEPT_BYTES / bytes));
    }
    const same = this.frames.findIndex((f) => sameTime(f.timestamp, sample.timestamp));
    if (same >= 0) this.frames.splice(same, 1)[0]!.close();
    this.frames.push(sample);
    while (this.frames.length > this.limit) {
      let farthest = 0;
      for (let i = 1; i < this.frames.length; i++) if (this.distance(this.frames[i]!) > this.distance(this.frames[farthest]!)) farthest = i;
      this.frames.splice(farthest, 1)[0]!.close();
    }
  }

  delete(timestamp: number): void {
    const at = this.frames.findIndex((f) => sameTime(f.timestamp, timestamp));
    if (at >= 0) this.frames.splice(at, 1)[0]!.close();
  }

  clear(): void {
    for (const f of this.frames.splice(0)) f.close();
  }

  private distance(frame: Mediabunny.VideoSample): number {
    const d = frame.timestamp - this.position;
    return d < 0 ? -2 * d : d;
  }
}

/** The decoder running ahead of a drag through one group of frames (a key frame and those up to the next). */
interface AheadRun {
  /** The group's key packet. */
  key: Mediabunny.EncodedPacket;
  /** The earliest time of the drag it serves: its group's, or the group's before where it went on from that. */
  from: number;
  /** The sequence number of the last packet given to the decoder so far. */
  fed: number;
  /** Packets in the group, once all are given. */
  length: number | null;
  /** Frames it has given so far, and when it began. */
  out: number;
  /** Set once all its packets are given and the flush asked for. */
  flushing: boolean;
  began: number;
  /** Set when the drag has left the group: no more packets are given. */
  stop: boolean;
  done: boolean;
  /** Seeks waiting on a frame of the group, by its start. */
  waiting: Array<{ timestamp: number; resolve: (sample: Mediabunny.VideoSample | null) => void }>;
}

export class SeekDecoder {
  private decoder: SampleDecoder | null = null;
  /** The start of the frame the running seek shows, and the best output for it so far. */
  private target = Number.POSITIVE_INFINITY;
  private shown: Mediabunny.VideoSample | null = null;
  private failure: Error | null = null;
  private readonly kept: KeptFrames;
  private queue: Promise<unknown> = Promise.resolve();
  private closed = false;
  /** The decoder running ahead of a drag, its current group, and the line its groups are decoded in. */
  private aheadDecoder: SampleDecoder | null = null;
  private aheadFailure: Error | null = null;
  private run: AheadRun | null = null;
  private aheadQueue: Promise<unknown> = Promise.resolve();
  /** The key packet of the last group decoded to its end (its frames are kept). */
  private lastRunKey = -1;
  /** Packets in a group, from the last one decoded to its end. */
  private groupLength: number | null = null;
  /**
   * Whether the engine gives frames before a flush (seen once a frame came while packets were still
   * being given), and whether it gives them one by one during a flush rather than all at its end
   * (seen once a frame came while the flush of a run ahead was on and it had not given them all).
   */
  private progressive = false;
  private streams = false;
  /** Whether packets are being given to the seek's decoder, to the one running ahead. */
  private feeding = false;
  private aheadFeeding = false;
  /** The run the decoder running ahead is on (a stopped one still gives the frames of what it was given). */
  private aheadRun: AheadRun | null = null;
  /** What one decode has taken of late, ms: how soon a run ahead that gives its frames on the flush ends. */
  private decodeMs: number | null = null;
  private lastTime: number | null = null;

  constructor(
    private readonly factory: DecoderFactory,
    private readonly packets: PacketSource,
    options: { keptFrames?: number } = {},
  ) {
    this.kept = new KeptFrames(options.keptFrames ?? null);
  }

  /**
   * The frame shown at `time` (the last in presentation order starting at or before it) as a sample
   * the caller closes, or null when the stream has none there. Seeks run one after another;
   * `fresh` decodes the frame again even where it is kept.
   */
  sampleAt(time: number, fresh = false): Promise<Mediabunny.VideoSample | null> {
    const run = this.queue.then(() => this.seek(time, fresh));
    this.queue = run.catch(() => undefined);
    return run;
  }

  /**
   * The picture of the key frame the frame at `time` is decoded from, as a sample the caller closes,
   * when that frame is more than `KEY_PICTURE_RUN` frames past it and no kept frame lies between the
   * two (both included); null when the exact frame comes as quickly or a kept one is
   * nearer (ask `sampleAt`). The exact frame's seek decodes from the key frame again.
   */
  keyPictureAt(time: number): Promise<Mediabunny.VideoSample | null> {
    const run = this.queue.then(() => this.keyPicture(time));
    this.queue = run.catch(() => undefined);
    return run;
  }

  /** Resolves once no decoder runs ahead (a run chained on from another included). */
  async aheadSettled(): Promise<void> {
    for (;;) {
      const line = this.aheadQueue;
      await line;
      if (line === this.aheadQueue) return;
    }
  }

  close(): void {
    this.closed = true;
    this.stopAhead();
    this.drop();
    this.dropAhead();
    this.kept.clear();
  }

  private async keyPicture(time: number): Promise<Mediabunny.VideoSample | null> {
    if (this.closed) return null;
    const target = await this.packets.getPacket(time);
    if (!target) return null;
    const key = await this.packets.getKeyPacket(time, { verifyKeyPackets: true });
    if (!key || target.sequenceNumber - key.sequenceNumber <= KEY_PICTURE_RUN) return null;
    // A kept frame between the key frame and the target is nearer than the key frame (a drag onwards),
    // and a kept key frame is likely the picture shown already.
    if (this.kept.anyBetween(key.timestamp, target.timestamp)) return null;
    return this.decodeRun(key, key, key.timestamp);
  }

  private async seek(time: number, fresh: boolean): Promise<Mediabunny.VideoSample | null> {
    if (this.closed) return null;
    const target = await this.packets.getPacket(time);
    if (!target) return null;
    this.kept.position = target.timestamp;
    const onwards = this.lastTime !== null && time > this.lastTime && time - this.lastTime <= DRAG_STEP;
    this.lastTime = time;
    const key = await this.packets.getKeyPacket(time, { verifyKeyPackets: true });
    if (!key) return null;
    // The run ahead goes on while the drag has not passed its group nor gone back before it.
    if (this.run && (key.sequenceNumber > this.run.key.sequenceNumber || target.timestamp < this.run.from)) this.stopAhead();
    if (onwards && !this.run && this.lastRunKey !== key.sequenceNumber) this.startAhead(key);
    if (fresh) {
      this.kept.delete(target.timestamp);
    } else {
      const kept = this.kept.get(target.timestamp);
      if (kept) return kept.clone();
      const waited = await this.waitAhead(key, target);
      if (waited) return waited;
    }
    return this.decodeRun(key, target, target.timestamp);
  }

  /**
   * The target's frame from the decoder running ahead, where that has its group and comes no later
   * than a run of its own would; null otherwise, or when the run ended without it.
   */
  private waitAhead(key: Mediabunny.EncodedPacket, target: Mediabunny.EncodedPacket): Promise<Mediabunny.VideoSample | null> {
    const run = this.run;
    if (!run || run.done || run.stop || run.key.sequenceNumber !== key.sequenceNumber) return Promise.resolve(null);
    const own = target.sequenceNumber - key.sequenceNumber + 1;
    // Decodes still to come before the frame does: up to the frame where the engine gives frames as
    // it goes (those given so far are out), up to the group's end where it gives them on the flush
    // (those done so far reckoned from the time one takes; the choice only sets how soon, never which
    // frame is shown).
    const left = this.progressive || (this.streams && run.flushing)
      ? own - run.out
      : (run.length ?? this.groupLength ?? 2 * own) - Math.min(run.fed - key.sequenceNumber + 1, this.decodeMs ? (performance.now() - run.began) / this.decodeMs : 0);
    if (left > own) return Promise.resolve(null);
    return new Promise((resolve) => run.waiting.push({ timestamp: target.timestamp, resolve }));
  }

  private startAhead(key: Mediabunny.EncodedPacket, from = key.timestamp): void {
    const run: AheadRun = { key, from, fed: key.sequenceNumber - 1, length: null, out: 0, flushing: false, began: performance.now(), stop: false, done: false, waiting: [] };
    this.run = run;
    this.aheadQueue = this.aheadQueue.then(() => this.runAhead(run)).catch(() => undefined);
  }

  private stopAhead(): void {
    if (!this.run) return;
    this.run.stop = true;
    this.run = null;
  }

  /** Decodes the run's group to its end (or until the drag leaves it), then the next while the drag goes on. */
  private async runAhead(run: AheadRun): Promise<void> {
    let next: Mediabunny.EncodedPacket | null = null;
    let whole = false;
    try {
      if (run.stop || this.closed) return;
      run.began = performance.now();
      this.aheadRun = run;
      const decoder = (this.aheadDecoder ??= await this.factory._createDecoder(
        (s) => this.aheadOutput(s),
        (e) => (this.aheadFailure ??= e),
      ));
      let packet = run.key;
      this.aheadFeeding = true;
      try {
        for (;;) {
          if (run.stop || this.closed) break;
          decoder.decode(packet);
          run.fed = packet.sequenceNumber;
          next = await this.packets.getNextPacket(packet);
          if (!next || next.type === 'key') {
            whole = true;
            run.length = run.fed - run.key.sequenceNumber + 1;
            break;
          }
          packet = next;
        }
      } finally {
        this.aheadFeeding = false;
      }
      run.flushing = true;
      await decoder.flush();
      if (this.aheadFailure) throw this.aheadFailure;
      if (whole) {
        this.lastRunKey = run.key.sequenceNumber;
        this.groupLength = run.length;
        this.timed(run.began, run.length!);
      }
    } catch {
      // The exact seeks decode on their own; the next run opens another decoder.
      this.dropAhead();
    } finally {
      run.done = true;
      for (const w of run.waiting.splice(0)) w.resolve(null);
      if (this.run === run) this.run = null;
      if (this.aheadRun === run) this.aheadRun = null;
      if (this.closed) this.dropAhead();
    }
    // The drag goes on into the next group: it is decoded on from its key frame, nothing decoded twice.
    if (whole && next && !run.stop && !this.closed && !this.run && this.kept.position >= run.key.timestamp && this.kept.position < next.timestamp + DRAG_STEP) {
      this.startAhead(next, run.key.timestamp);
    }
  }

  private aheadOutput(sample: Mediabunny.VideoSample): void {
    if (this.aheadFeeding) this.progressive = true;
    const run = this.aheadRun;
    if (run) {
      run.out += 1;
      if (run.flushing && run.out < run.fed - run.key.sequenceNumber + 1) this.streams = true;
      for (let i = run.waiting.length - 1; i >= 0; i--) {
        const w = run.waiting[i]!;
        if (sameTime(w.timestamp, sample.timestamp)) {
          run.waiting.splice(i, 1);
          w.resolve(sample.clone());
        }
      }
    }
    if (this.closed) sample.close();
    else this.kept.put(sample);
  }

  /**
   * Decodes from the key packet up to the target's packet, flushes and answers the frame shown at
   * `start` (the target's time); every frame of the run is kept.
   */
  private async decodeRun(key: Mediabunny.EncodedPacket, target: Mediabunny.EncodedPacket, start: number): Promise<Mediabunny.VideoSample | null> {
    let packet = key;
    const decoder = this.decoder ?? (this.decoder = await this.factory._createDecoder((s) => this.output(s), (e) => (this.failure ??= e)));
    this.target = start;
    const began = performance.now();
    try {
      // Decode order from the key frame up to the target's packet: every frame the target needs.
      this.feeding = true;
      try {
        for (;;) {
          decoder.decode(packet);
          if (packet.sequenceNumber >= target.sequenceNumber) break;
          const next: Mediabunny.EncodedPacket | null = await this.packets.getNextPacket(packet);
          if (!next) break;
          packet = next;
        }
      } finally {
        this.feeding = false;
      }
      await decoder.flush();
      this.timed(began, packet.sequenceNumber - key.sequenceNumber + 1);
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
    return shown;
  }

  /**
   * Each decoded frame as it comes, kept; the earliest starting at or after the target's start is
   * the seek's answer (the target itself, or the next where the stream's times disagree).
   */
  private output(sample: Mediabunny.VideoSample): void {
    if (this.feeding) this.progressive = true;
    if (this.closed) {
      sample.close();
      return;
    }
    if (sample.timestamp - this.target > -1e-10 && (!this.shown || sample.timestamp < this.shown.timestamp)) {
      this.shown?.close();
      this.shown = sample.clone();
    }
    this.kept.put(sample);
  }

  /** A run of `decodes` that began at `began` has ended: the time one decode takes, averaged. */
  private timed(began: number, decodes: number): void {
    if (decodes < 4) return;
    const ms = (performance.now() - began) / decodes;
    this.decodeMs = this.decodeMs === null ? ms : 0.7 * this.decodeMs + 0.3 * ms;
  }

  private drop(): void {
    this.shown?.close();
    this.shown = null;
    this.target = Number.POSITIVE_INFINITY;
    try {
      this.decoder?.close();
    } catch {
      // Already closed by its own failure.
    }
    this.decoder = null;
    this.failure = null;
  }

  private dropAhead(): void {
    try {
      this.aheadDecoder?.close();
    } catch {
      // Already closed by its own failure.
    }
    this.aheadDecoder = null;
    this.aheadFailure = null;
  }
}
