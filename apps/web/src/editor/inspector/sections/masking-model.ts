/** New mask shapes, matte source choices and where a stroke on the stage falls on the clip. */
import type { MaskPath, MaskShape } from '@/engines/effects/mask-engine';
import type { Point2 } from '@/engines/effects/mask-paths';
import type { Project, TextClip, Transform } from '@/project/types';

export const MASK_SHAPE_DEFAULTS: Readonly<Record<'rectangle' | 'ellipse' | 'polygon', MaskShape>> = {
  rectangle: { type: 'rectangle', x: 0.25, y: 0.25, width: 0.5, height: 0.5 },
  ellipse: { type: 'ellipse', cx: 0.5, cy: 0.5, rx: 0.25, ry: 0.25 },
  polygon: {
    type: 'polygon',
    points: [
      { x: 0.5, y: 0.2 },
      { x: 0.8, y: 0.5 },
      { x: 0.5, y: 0.8 },
      { x: 0.2, y: 0.5 },
    ],
  },
};

export interface MatteSourceOption {
  id: string;
  label: string;
}

/** Every media clip in track order, then every text clip, as matte sources. */
export function matteSourceOptions(project: Project, textClips: readonly Pick<TextClip, 'id' | 'text'>[]): MatteSourceOption[] {
  const options: MatteSourceOption[] = [];
  for (const track of project.timeline.tracks) {
    for (const clip of track.clips) {
      const media = project.mediaLibrary.items.find((item) => item.id === clip.mediaId);
      options.push({ id: clip.id, label: `${track.name} • ${media?.name ?? clip.mediaId.slice(0, 8)}` });
    }
  }
  for (const text of textClips) {
    const shown = text.text.length > 20 ? `${text.text.slice(0, 20)}…` : text.text;
    options.push({ id: text.id, label: `Text • "${shown}"` });
  }
  return options;
}

/**
 * Points drawn on the stage (fractions of the frame) as fractions of the clip's own picture, which
 * its transform places: its position (pixels from the frame's centre), rotation (degrees) and scale
 * undone about the frame's centre, the picture taken as filling the frame.
 */
export function stagePointsToClip(points: readonly Point2[], transform: Pick<Transform, 'position' | 'scale' | 'rotation'>, frame: { width: number; height: number }): MaskPath {
  const { width: W, height: H } = frame;
  const turn = (-(transform.rotation ?? 0) * Math.PI) / 180;
  const cos = Math.cos(turn);
  const sin = Math.sin(turn);
  const sx = Math.abs(transform.scale.x) < 1e-6 ? 1e-6 : transform.scale.x;
  const sy = Math.abs(transform.scale.y) < 1e-6 ? 1e-6 : transform.scale.y;
  return {
    points: points.map((p) => {
      const dx = (p.x - 0.5) * W - transform.position.x;
      const dy = (p.y - 0.5) * H - transform.position.y;
      return { x: 0.5 + (dx * cos - dy * sin) / sx / W, y: 0.5 + (dx * sin + dy * cos) / sy / H };
    }),
    closed: true,
  };
}
