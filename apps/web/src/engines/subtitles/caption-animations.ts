/**
 * Caption word animations: for a cue with word timings and a time, which words show and how
 * (style, opacity, scale, vertical offset, colour). The subtitle drawer lays the segments out
 * on one line.
 */
import { bounceOut, clamp01 } from '@/engines/animation/easing';
import type { CaptionSubtitle, WordTiming } from './subtitle-engine';

export const CAPTION_ANIMATION_STYLES = ['none', 'word-highlight', 'word-by-word', 'karaoke', 'bounce', 'typewriter'] as const;
export type CaptionAnimationStyle = (typeof CAPTION_ANIMATION_STYLES)[number];

const DISPLAY_NAMES: Readonly<Record<CaptionAnimationStyle, string>> = {
  none: 'Static',
  'word-highlight': 'Word Highlight',
  'word-by-word': 'Word by Word',
  karaoke: 'Karaoke',
  bounce: 'Bounce',
  typewriter: 'Typewriter',
};

export function getAnimationStyleDisplayName(style: string): string | undefined {
  return (CAPTION_ANIMATION_STYLES as readonly string[]).includes(style) ? DISPLAY_NAMES[style as CaptionAnimationStyle] : undefined;
}

export interface CaptionSegment {
  text: string;
  style: 'normal' | 'highlighted' | 'active' | 'hidden';
  opacity: number;
  scale: number;
  offsetY: number;
  /** A colour or a CSS gradient description. */
  color?: string;
}

export interface CaptionState {
  segments: CaptionSegment[];
  visible: boolean;
}

const DEFAULT_HIGHLIGHT = '#ffff00';
const KARAOKE_UPCOMING = 'rgba(255, 255, 255, 0.5)';

const segment = (text: string, style: CaptionSegment['style'] = 'normal', extra: Partial<CaptionSegment> = {}): CaptionSegment => ({
  text,
  style,
  opacity: 1,
  scale: 1,
  offsetY: 0,
  ...extra,
});

const shown = (segments: CaptionSegment[]): CaptionState => ({ segments, visible: segments.length > 0 });

type Phase = 'upcoming' | 'active' | 'spoken';
const phaseOf = (w: WordTiming, t: number): Phase => (t < w.startTime ? 'upcoming' : t < w.endTime ? 'active' : 'spoken');
const styleColor = (cue: CaptionSubtitle, key: string): string | undefined => {
  const value = cue.style?.[key];
  return typeof value === 'string' && value ? value : undefined;
};

/** The caption of `subtitle` at timeline time `time`; the end time itself still counts as inside. */
export function renderAnimatedCaption(subtitle: CaptionSubtitle, time: number): CaptionState {
  if (time < subtitle.startTime || time > subtitle.endTime) return { segments: [], visible: false };
  const words = subtitle.words ?? [];
  const style = subtitle.animationStyle ?? 'none';
  if (style === 'none' || words.length === 0 || !(CAPTION_ANIMATION_STYLES as readonly string[]).includes(style)) {
    return shown([segment(subtitle.text)]);
  }
  const highlight = styleColor(subtitle, 'highlightColor') ?? DEFAULT_HIGHLIGHT;
  const upcomingColor = styleColor(subtitle, 'upcomingColor');

  switch (style as CaptionAnimationStyle) {
    case 'word-highlight':
      return shown(
        words.map((w) => {
          const phase = phaseOf(w, time);
          if (phase === 'active') return segment(w.text, 'highlighted', { scale: 1.15, offsetY: -2, color: highlight });
          return segment(w.text, 'normal', phase === 'upcoming' && upcomingColor ? { color: upcomingColor } : {});
        }),
      );
    case 'word-by-word': {
      const active = words.find((w) => phaseOf(w, time) === 'active');
      if (active) return shown([segment(active.text, 'active')]);
      const last = words[words.length - 1]!;
      return shown(time >= last.endTime ? [segment(last.text)] : []);
    }
    case 'karaoke': {
      const upcoming = upcomingColor ?? KARAOKE_UPCOMING;
      return shown(
        words.map((w) => {
          const phase = phaseOf(w, time);
          if (phase === 'upcoming') return segment(w.text, 'normal', { color: upcoming });
          if (phase === 'spoken') return segment(w.text, 'highlighted', { color: highlight });
          const p = 100 * clamp01((time - w.startTime) / (w.endTime - w.startTime));
          return segment(w.text, 'active', { scale: 1.05, color: `linear-gradient(90deg, ${highlight} ${p}%, ${upcoming} ${p}%)` });
        }),
      );
    }
    case 'bounce':
      return shown(
        words.map((w) => {
          const phase = phaseOf(w, time);
          if (phase === 'upcoming') return segment(w.text, 'hidden', { opacity: 0, scale: 0, offsetY: 20 });
          const e = bounceOut(clamp01((time - w.startTime) / 0.3));
          return segment(w.text, phase === 'active' ? 'active' : 'normal', { opacity: e, scale: 0.5 + 0.5 * e, offsetY: 20 * (1 - e) });
        }),
      );
    case 'typewriter': {
      const started = words.filter((w) => time >= w.startTime);
      return shown(
        started.map((w, i) => segment(w.text, 'normal', i === started.length - 1 ? { opacity: clamp01((time - w.startTime) / 0.1) } : {})),
      );
    }
    default:
      return shown([segment(subtitle.text)]);
  }
}
