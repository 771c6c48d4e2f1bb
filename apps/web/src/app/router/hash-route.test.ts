import { describe, expect, it } from 'vitest';
import { buildHashRoute, parseHashRoute, parseRouteDimensions, parseRouteFps } from '@/state/hash-route';
import { resolveNewProjectRequest } from './new-project-route';
import { SOCIAL_MEDIA_PRESETS } from '@/project/factory';

describe('parseHashRoute', () => {
  it.each([
    ['', 'editor', {}],
    ['#', 'editor', {}],
    ['#/', 'editor', {}],
    ['#/nonsense', 'editor', {}],
    ['#/welcome', 'welcome', {}],
    ['#/share/abc?x=1', 'share', { x: '1', shareId: 'abc' }],
    ['#/share?shareId=q', 'share', { shareId: 'q' }],
    ['#/share/seg?shareId=q', 'share', { shareId: 'seg' }],
    ['#/share', 'share', {}],
    ['#/new?fps=1&fps=2?ignored', 'new', { fps: '2' }],
    ['#recent', 'recent', {}],
    ['#/bogus?preset=tiktok', 'editor', { preset: 'tiktok' }],
  ])('%j → %s %j', (hash, route, params) => {
    expect(parseHashRoute(hash)).toEqual({ route, params });
  });

  it('builds hashes that parse back, skipping empty values', () => {
    expect(buildHashRoute('editor')).toBe('#/editor');
    expect(buildHashRoute('new', { preset: 'tiktok', fps: 60, x: undefined, y: null })).toBe('#/new?preset=tiktok&fps=60');
    const hash = buildHashRoute('new', { name: 'a b&c=d' });
    expect(parseHashRoute(hash).params).toEqual({ name: 'a b&c=d' });
  });
});

describe('route frame size and rate', () => {
  it.each([
    [{ dimensions: '1280x720' }, { width: 1280, height: 720 }],
    [{ dimensions: '1280X720' }, { width: 1280, height: 720 }],
    [{ dimensions: 'bad', width: '800', height: '600' }, { width: 800, height: 600 }],
    [{ width: '800' }, null],
    [{ width: '', height: '600' }, null],
    [{ dimensions: '0x0' }, null],
    [{ width: 'abc', height: '1080' }, null],
    [{ width: '12.5', height: '1080' }, null],
    [{ width: '-5', height: '1080' }, null],
    [{ width: '1e3', height: '1080' }, null],
    [{ dimensions: '99999x1080' }, null],
    [{ width: '8192', height: '8192' }, { width: 8192, height: 8192 }],
  ])('%j → %j', (params, expected) => {
    expect(parseRouteDimensions(params)).toEqual(expected);
  });

  it.each([
    [undefined, 30],
    ['60', 60],
    ['120', 120],
    ['121', 30],
    ['0', 30],
    ['abc', 30],
    ['24.5', 24],
  ])('fps %s → %d', (fps, expected) => {
    expect(parseRouteFps(fps === undefined ? {} : { fps })).toBe(expected);
  });
});

describe('new-project route', () => {
  it.each([
    [{ preset: 'tiktok', fps: '60' }, { name: 'New Tiktok Project', width: 1080, height: 1920, frameRate: 30 }],
    [{ preset: 'youtube-video' }, { name: 'New Youtube video Project', width: 1920, height: 1080, frameRate: 30 }],
    [{ preset: 'nope' }, { name: 'New Project', width: 1920, height: 1080, frameRate: 30 }],
    [{ preset: 'toString' }, { name: 'New Project', width: 1920, height: 1080, frameRate: 30 }],
    [{ dimensions: '1280x720' }, { name: 'New Horizontal Video', width: 1280, height: 720, frameRate: 30 }],
    [{ dimensions: '1280x720', fps: '60' }, { name: 'New Horizontal Video', width: 1280, height: 720, frameRate: 30 }],
    [{ dimensions: '1000x1000', fps: '24' }, { name: 'New Square Video', width: 1000, height: 1000, frameRate: 24 }],
    [{ width: '800', height: '1000', fps: '200' }, { name: 'New Vertical Video', width: 800, height: 1000, frameRate: 30 }],
    [{ width: 'abc', height: '1000' }, { name: 'New Project', width: 1920, height: 1080, frameRate: 30 }],
    [{ dimensions: '0x0', fps: '25' }, { name: 'New Project', width: 1920, height: 1080, frameRate: 25 }],
  ])('%j', (params, expected) => {
    expect(resolveNewProjectRequest(params, SOCIAL_MEDIA_PRESETS)).toEqual(expected);
  });
});
