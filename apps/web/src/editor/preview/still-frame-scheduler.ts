/**
 * When the paused preview draws: at once when the playhead moves, 150 ms after the last edit, one
 * render at a time with only the latest request kept while one runs.
 */
export const EDIT_RENDER_DELAY_MS = 150;

export interface StillFrameInputs {
  playhead: number;
  modifiedAt: number;
  playing: boolean;
  /** An on-stage move or resize is running: its edits must not start a render. */
  dragging: boolean;
}

export interface StillFrameRenderers {
  /** Whether anything was drawn. */
  render(time: number): Promise<boolean>;
  placeholder(time: number): void;
  /** Called on a big jump of the playhead (the frame-grab cache goes). */
  releaseCache?(): void;
}

export class StillFrameScheduler {
  private busy = false;
  private pending: { time: number; placeholder: boolean } | null = null;
  private lastPlayhead: number;
  private lastModifiedAt: number;
  private previousPlayhead: number;
  private editTimer: ReturnType<typeof setTimeout> | null = null;

  constructor(
    private readonly renderers: StillFrameRenderers,
    initial: Pick<StillFrameInputs, 'playhead' | 'modifiedAt'>,
    private readonly currentPlayhead: () => number,
  ) {
    this.lastPlayhead = initial.playhead;
    this.lastModifiedAt = initial.modifiedAt;
    this.previousPlayhead = initial.playhead;
  }

  trigger(inputs: StillFrameInputs): void {
    if (inputs.playing) {
      // Playback draws the stage: once it stops, the paused frame is drawn at the playhead even where
      // playback began (its end puts the playhead back at 0, over whatever it drew last).
      this.lastPlayhead = Number.NaN;
      return;
    }
    if (inputs.dragging) {
      this.lastModifiedAt = inputs.modifiedAt;
      return;
    }
    this.cancelEditTimer();
    const playheadChanged = inputs.playhead !== this.lastPlayhead;
    const editChanged = inputs.modifiedAt !== this.lastModifiedAt;
    this.lastPlayhead = inputs.playhead;
    this.lastModifiedAt = inputs.modifiedAt;
    const step = inputs.playhead - this.previousPlayhead;
    if (Math.abs(step) > 1 || step < -0.25) {
      this.renderers.releaseCache?.();
    }
    this.previousPlayhead = inputs.playhead;
    if (playheadChanged) void this.request(inputs.playhead);
    else if (editChanged) {
      this.editTimer = setTimeout(() => {
        this.editTimer = null;
        void this.request(this.currentPlayhead());
      }, EDIT_RENDER_DELAY_MS);
    }
  }

  /**
   * Serialised render: a request made while one runs replaces the waiting one, and is rendered after
   * it even at the same time: the running render read the scene before the edit, or its picture was
   * overtaken by a release of the grab cache and it left the stage as it was.
   */
  async request(time: number, placeholder = true): Promise<void> {
    if (this.busy) {
      this.pending = { time, placeholder };
      return;
    }
    this.busy = true;
    try {
      const drawn = await this.renderers.render(time).catch(() => false);
      if (!drawn && placeholder) this.renderers.placeholder(time);
    } finally {
      this.busy = false;
    }
    const next = this.pending;
    this.pending = null;
    if (next !== null) await this.request(next.time, next.placeholder);
  }

  /**
   * A render without the placeholder (redraws, invalidation, end of a drag), in the same line as the
   * others: two renders at once would take each other's pictures, and one that read the scene before
   * an edit could finish last and leave the stage without it.
   */
  renderDirect(time: number): Promise<void> {
    return this.request(time, false);
  }

  dispose(): void {
    this.cancelEditTimer();
    this.pending = null;
  }

  private cancelEditTimer(): void {
    if (this.editTimer) clearTimeout(this.editTimer);
    this.editTimer = null;
  }
}
