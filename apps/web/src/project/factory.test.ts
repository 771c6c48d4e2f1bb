import { describe, expect, it } from 'vitest';
import {
  PROJECT_NAME_ADJECTIVES,
  PROJECT_NAME_CITIES,
  SOCIAL_MEDIA_CATEGORY_INFO,
  calculateTimelineDuration,
  createDefaultProject,
  deserializeProject,
  generateId,
  generateProjectName,
  getClipSourceTime,
  isClipActiveAt,
  getSocialMediaPreset,
  serializeProject,
} from './factory';
import { makeProject } from './actions/test-fixtures';

describe('createDefaultProject', () => {
  it('makes independent empty documents with fresh ids', () => {
    const a = createDefaultProject();
    const b = createDefaultProject();
    expect(a.id).not.toBe(b.id);
    expect(a.id).toMatch(/^[0-9a-f-]{36}$/);
    expect(a.createdAt).toBe(a.modifiedAt);
    expect(a.timeline).toEqual({ tracks: [], subtitles: [], duration: 0, markers: [] });
    expect(a.mediaLibrary.items).not.toBe(b.mediaLibrary.items);
    expect(a.timeline.tracks).not.toBe(b.timeline.tracks);
  });

  it('lays given settings over the defaults and draws a name for an empty one', () => {
    const project = createDefaultProject('', { width: 1080, height: 1920 });
    expect(project.settings).toEqual({ width: 1080, height: 1920, frameRate: 30, sampleRate: 48000, channels: 2 });
    expect(project.name.length).toBeGreaterThan(0);
    expect(createDefaultProject('  My cut ').name).toBe('  My cut ');
  });
});

describe('factory helpers', () => {
  it('names projects from one adjective and one city', () => {
    for (let i = 0; i < 200; i++) {
      const name = generateProjectName();
      const space = name.indexOf(' ');
      expect(PROJECT_NAME_ADJECTIVES).toContain(name.slice(0, space));
      expect(PROJECT_NAME_CITIES).toContain(name.slice(space + 1));
    }
  });

  it('computes the latest clip end', () => {
    const project = makeProject([
      { id: 'a', clips: [{ id: 'x', start: 1, duration: 3 }] },
      { id: 'b', clips: [{ id: 'y', start: 4.5, duration: 5 }] },
    ]);
    expect(calculateTimelineDuration(project)).toBe(9.5);
    expect(calculateTimelineDuration(createDefaultProject())).toBe(0);
  });

  it('tells when a clip is active and which source time it shows', () => {
    const clip = { startTime: 2, duration: 3, inPoint: 1, outPoint: 4 };
    expect([2, 4.999, 5].map((t) => isClipActiveAt(clip, t))).toEqual([true, true, false]);
    expect(getClipSourceTime(clip, 3)).toBe(2);
    expect(getClipSourceTime({ ...clip, speed: 2 }, 3)).toBe(3);
    expect(getClipSourceTime({ ...clip, speed: 2 }, 4.5)).toBe(4);
  });

  it('looks up presets and lists the categories', () => {
    expect(getSocialMediaPreset('pinterest')).toMatchObject({ width: 1000, height: 1500, frameRate: 30 });
    expect(getSocialMediaPreset('toString')).toBeUndefined();
    expect(SOCIAL_MEDIA_CATEGORY_INFO).toHaveLength(16);
    expect(SOCIAL_MEDIA_CATEGORY_INFO[7]).toEqual({ id: 'twitter', name: 'Twitter/X', icon: 'at-sign', platform: 'Twitter' });
  });

  it('makes time-based ids and a JSON text form', () => {
    expect(generateId()).toMatch(/^\d+-[0-9a-z]{1,9}$/);
    const project = createDefaultProject('P');
    const text = serializeProject(project);
    expect(text).toContain('\n  "id"');
    expect(deserializeProject(text)).toEqual(project);
    expect(() => deserializeProject('{')).toThrow();
  });
});
