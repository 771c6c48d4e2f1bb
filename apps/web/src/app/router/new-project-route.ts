// What a "#/new?..." route asks for: the name, frame size and rate of the project to create.
import { parseRouteDimensions, parseRouteFps, type RouteParams } from '@/state/hash-route';

export interface PresetSize {
  width: number;
  height: number;
  frameRate?: number;
}

export interface NewProjectRequest {
  name: string;
  width: number;
  height: number;
  frameRate: number;
}

/** Frame-size table of the new-project route: "<width>x<height>" → output preset key. */
export const PRESET_BY_DIMENSIONS: Readonly<Record<string, string>> = {
  '1080x1920': 'tiktok',
  '1920x1080': 'youtube-video',
  '1080x1080': 'instagram-post',
  '720x1280': 'instagram-stories',
  '1280x720': 'youtube-video',
};

/** "youtube-video" → "New Youtube video Project". */
export function presetProjectName(key: string): string {
  const spaced = key.replace(/-/g, ' ');
  return `New ${spaced.charAt(0).toUpperCase()}${spaced.slice(1)} Project`;
}

export function orientationProjectName(width: number, height: number): string {
  const ratio = width / height;
  if (ratio < 1) return 'New Vertical Video';
  if (ratio > 1) return 'New Horizontal Video';
  return 'New Square Video';
}

export function resolveNewProjectRequest(
  params: RouteParams,
  presets: Readonly<Record<string, PresetSize>>,
): NewProjectRequest {
  const fps = parseRouteFps(params);
  const request: NewProjectRequest = { name: 'New Project', width: 1920, height: 1080, frameRate: fps };
  const presetKey = params.preset;
  if (presetKey !== undefined) {
    // An unknown key changes nothing; the frame size may still come from the query.
    const preset = Object.prototype.hasOwnProperty.call(presets, presetKey) ? presets[presetKey] : undefined;
    if (preset) {
      return {
        name: presetProjectName(presetKey),
        width: preset.width,
        height: preset.height,
        frameRate: preset.frameRate ?? fps,
      };
    }
  }
  const size = parseRouteDimensions(params);
  if (size) {
    const key = PRESET_BY_DIMENSIONS[`${size.width}x${size.height}`];
    const preset = key !== undefined ? presets[key] : undefined;
    return {
      name: orientationProjectName(size.width, size.height),
      width: size.width,
      height: size.height,
      frameRate: preset ? (preset.frameRate ?? fps) : fps,
    };
  }
  return request;
}
