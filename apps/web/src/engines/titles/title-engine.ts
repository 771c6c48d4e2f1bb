/**
 * Title engine: holds the text clips of the timeline while a project is edited.
 * Text clips name their track by id; the project store saves them with the project.
 */
import type { TextClip, Transform } from '@/project/types';
import { timedRandomId } from '@/project/random-id';

export const DEFAULT_TEXT_STYLE: Readonly<Record<string, unknown>> = Object.freeze({
  fontFamily: 'Inter',
  fontSize: 48,
  fontWeight: 600,
  color: '#ffffff',
  textAlign: 'center',
  verticalAlign: 'middle',
  lineHeight: 1.2,
  letterSpacing: 0,
});

/** Text places itself by fractions of the frame: the centre by default. */
export const DEFAULT_TEXT_TRANSFORM: Readonly<Transform> = Object.freeze({
  position: Object.freeze({ x: 0.5, y: 0.5 }),
  scale: Object.freeze({ x: 1, y: 1 }),
  rotation: 0,
  anchor: Object.freeze({ x: 0.5, y: 0.5 }),
  opacity: 1,
});

export interface CreateTextClipOptions {
  id?: string;
  trackId: string;
  startTime: number;
  duration?: number;
  text: string;
  style?: Record<string, unknown>;
  transform?: Partial<Transform>;
  animation?: unknown;
  metadata?: TextClip['metadata'];
}

export type TextClipChanges = Partial<
  Pick<
    TextClip,
    | 'text'
    | 'startTime'
    | 'duration'
    | 'animation'
    | 'keyframes'
    | 'blendMode'
    | 'blendOpacity'
    | 'emphasisAnimation'
    | 'behindSubject'
    | 'metadata'
    | 'text3d'
  >
> & { style?: Record<string, unknown>; transform?: Partial<Transform> };

const REPLACED_FIELDS = [
  'text',
  'startTime',
  'duration',
  'animation',
  'keyframes',
  'blendMode',
  'blendOpacity',
  'emphasisAnimation',
  'behindSubject',
  'metadata',
] as const;

function defaultTransform(): Transform {
  return {
    position: { ...DEFAULT_TEXT_TRANSFORM.position },
    scale: { ...DEFAULT_TEXT_TRANSFORM.scale },
    rotation: DEFAULT_TEXT_TRANSFORM.rotation,
    anchor: { ...DEFAULT_TEXT_TRANSFORM.anchor },
    opacity: DEFAULT_TEXT_TRANSFORM.opacity,
  };
}

export class TitleEngine {
  private clips = new Map<string, TextClip>();
  private surfaceSize = { width: 1920, height: 1080 };

  /** Sizes the engine's drawing surface. */
  initialize(width = 1920, height = 1080): void {
    this.surfaceSize = { width, height };
  }

  getSurfaceSize(): { width: number; height: number } {
    return { ...this.surfaceSize };
  }

  createTextClip(options: CreateTextClipOptions): TextClip {
    const clip: TextClip = {
      id: options.id ?? timedRandomId('text-'),
      trackId: options.trackId,
      startTime: options.startTime,
      duration: options.duration ?? 5,
      text: options.text,
      style: { ...DEFAULT_TEXT_STYLE, ...(options.style ?? {}) },
      transform: { ...defaultTransform(), ...(options.transform ?? {}) },
      animation: options.animation,
      keyframes: [],
      metadata: options.metadata,
    };
    if (clip.animation === undefined) delete clip.animation;
    if (clip.metadata === undefined) delete clip.metadata;
    this.clips.set(clip.id, clip);
    return clip;
  }

  getTextClip(id: string): TextClip | undefined {
    return this.clips.get(id);
  }

  /** All text clips in creation order. */
  getAllTextClips(): TextClip[] {
    return [...this.clips.values()];
  }

  updateTextClip(id: string, changes: TextClipChanges): TextClip | undefined {
    const current = this.clips.get(id);
    if (!current) return undefined;
    const next: TextClip = { ...current };
    for (const field of REPLACED_FIELDS) {
      if (changes[field] !== undefined) (next as Record<string, unknown>)[field] = changes[field];
    }
    if (changes.style) next.style = { ...current.style, ...changes.style };
    if (changes.transform) next.transform = { ...current.transform, ...changes.transform };
    if ('text3d' in changes) {
      if (changes.text3d === undefined) delete next.text3d;
      else next.text3d = changes.text3d;
    }
    this.clips.set(id, next);
    return next;
  }

  updateText(id: string, text: string): TextClip | undefined {
    return this.updateTextClip(id, { text });
  }

  updateStyle(id: string, style: Record<string, unknown>): TextClip | undefined {
    return this.updateTextClip(id, { style });
  }

  deleteTextClip(id: string): boolean {
    return this.clips.delete(id);
  }

  /** Replaces every held text clip by the list. */
  loadTextClips(clips: TextClip[]): void {
    this.clips = new Map(clips.map((c) => [c.id, c]));
  }

  clear(): void {
    this.clips.clear();
  }
}

/** The process-wide title engine, present from page load. */
export const titleEngine = new TitleEngine();
