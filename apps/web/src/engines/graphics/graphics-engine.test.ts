// @vitest-environment happy-dom
import { afterEach, describe, expect, it, vi } from 'vitest';
import { GraphicsEngine } from './graphics-engine';
import { isLoadableDocumentUrl } from './document-url';
import { SVGRasterCache, padSvgForRaster, svgRasterSize } from './svg-raster';
import { StickerLibrary } from './sticker-library';

afterEach(() => {
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

describe('graphics clips', () => {
  it('overlays a partial shape style on the defaults', () => {
    const shape = new GraphicsEngine().createShape({ shapeType: 'circle', width: 1, height: 1, style: { fill: { color: '#ff0000' } } }, 'g', 0, 5);
    expect(shape.style).toEqual({ fill: { type: 'solid', color: '#ff0000', opacity: 1 }, stroke: { color: '#1d4ed8', width: 2, opacity: 1 } });
    expect(shape.id).toMatch(/^graphic_\d+_[0-9a-z]{9}$/);
    const engine = new GraphicsEngine();
    const made = [engine.createRectangle('g', 0, 1, 10, 5), engine.createCircle('g', 0, 1, 4), engine.createArrow('g', 0, 1, 10, 5, { head: 2 })];
    expect(made.map((c) => c.shapeType)).toEqual(['rectangle', 'circle', 'arrow']);
    expect(engine.getShapeClipsForTrack('g')).toHaveLength(3);
  });

  it.each([
    ['<svg viewBox="0,0,64,32"/>', { minX: 0, minY: 0, width: 64, height: 32 }],
    ['<svg xmlns="http://www.w3.org/2000/svg" viewBox=" -5 2  40 20 "><rect/></svg>', { minX: -5, minY: 2, width: 40, height: 20 }],
    ['<svg viewBox="0 0 64"/>', { minX: 0, minY: 0, width: 100, height: 100 }],
    ['<svg width="48px"/>', { minX: 0, minY: 0, width: 48, height: 100 }],
    ['<?xml version="1.0"?>\n<!-- logo -->\n<svg height="12" width="30"></svg>', { minX: 0, minY: 0, width: 30, height: 12 }],
  ])('reads the viewBox of %s', (svg, viewBox) => {
    const clip = new GraphicsEngine().importSVG(svg, 'g', 0, 5);
    expect(clip.viewBox).toEqual(viewBox);
    expect(clip.svgContent).toBe(svg);
    expect(clip).toMatchObject({
      colorStyle: { colorMode: 'none', tintColor: '#ffffff', tintOpacity: 1 },
      entryAnimation: { type: 'none', duration: 0.5, easing: 'ease-out' },
      exitAnimation: { type: 'none', duration: 0.5, easing: 'ease-in' },
    });
  });

  it('rejects text without an svg element and stores nothing', () => {
    const engine = new GraphicsEngine();
    expect(() => engine.importSVG('<div>svg</div>', 'g', 0, 5)).toThrow('Invalid SVG content: no svg element found');
    expect(engine.getAllSVGClips()).toEqual([]);
  });

  it('returns transform and keyframe edits unstored, merges sticker positions and clears only graphics', () => {
    const engine = new GraphicsEngine();
    const shape = engine.createShape({ shapeType: 'rectangle', width: 1, height: 1 }, 'g', 0, 5);
    const moved = engine.updateTransform(shape, { rotation: 45 });
    const keyed = engine.addKeyframe(shape, { id: 'k', time: 1, property: 'opacity', value: 0, easing: 'linear' });
    expect([moved.transform.rotation, keyed.keyframes.length]).toEqual([45, 1]);
    expect(engine.getShapeClip(shape.id)).toBe(shape);
    engine.addStickerClip({ ...shape, id: 's', type: 'sticker', imageUrl: 'data:,', name: 'S' } as never);
    const sticker = engine.updateStickerClip('s', { transform: { position: { x: 0.2, y: 0.8 } } })!;
    expect(sticker.transform).toEqual({ ...shape.transform, position: { x: 0.2, y: 0.8 } });
    expect(engine.getStickerClipsForTrack('g')).toHaveLength(1);
    engine.clearCache();
    expect([engine.getAllShapeClips(), engine.getAllStickerClips(), engine.getAllSVGClips()]).toEqual([[], [], []]);
  });
});

describe('addresses from documents', () => {
  it.each([
    ['data:image/png;base64,AAAA', true],
    ['blob:http://app.test/1234', true],
    ['/stickers/star.png', true],
    ['http://app.test/stickers/star.png', true],
    ['https://example.com/star.png', false],
    ['http://192.168.1.1/admin.png', false],
    ['//evil.test/x.png', false],
    ['file:///etc/passwd', false],
    ['javascript:alert(1)', false],
    ['', false],
  ])('%s loads: %s', (url, allowed) => {
    expect(isLoadableDocumentUrl(url, 'http://app.test')).toBe(allowed);
  });

  it('shows a remote sticker picture as missing without requesting it', async () => {
    const made = vi.fn();
    vi.stubGlobal('Image', class {
      constructor() {
        made();
      }
    });
    await expect(new GraphicsEngine().loadImage('https://example.com/star.png')).rejects.toThrow('Failed to load image: https://example.com/star.png');
    expect(made).not.toHaveBeenCalled();
  });
});

describe('SVG rasters', () => {
  it.each([
    [{ width: 400, height: 100 }, 1, { width: 1920, height: 480, factor: 1 }],
    [{ width: 200, height: 100 }, 1.2, { width: 2880, height: 1440, factor: 1.5 }],
    [{ width: 100, height: 200 }, 1, { width: 540, height: 1080, factor: 1 }],
    [{ width: 100, height: 100 }, 2.6, { width: 3240, height: 3240, factor: 3 }],
    [undefined, 0.5, { width: 1080, height: 1080, factor: 1 }],
  ])('sizes viewBox %j at scale %s', (viewBox, scale, size) => {
    expect(svgRasterSize(viewBox, 1920, 1080, scale, scale)).toEqual(size);
  });

  it('pads the SVG in its own units and leaves text without an svg root alone', () => {
    const padded = padSvgForRaster('<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 400 100"><rect width="400" height="100"/></svg>', 1920, 480, 16, {
      minX: 0,
      minY: 0,
      width: 400,
      height: 100,
    });
    const root = new DOMParser().parseFromString(padded, 'image/svg+xml').documentElement;
    expect(['width', 'height', 'viewBox', 'overflow'].map((a) => root.getAttribute(a))).toEqual([
      '1952',
      '512',
      `${-16 / 4.8} ${-16 / 4.8} ${400 + 32 / 4.8} ${100 + 32 / 4.8}`,
      'visible',
    ]);
    expect(padSvgForRaster('<div/>', 10, 10, 16)).toBe('<div/>');
  });

  it('keeps 50 rasters and revokes the oldest URL when a 51st is made', () => {
    let n = 0;
    const revoked: string[] = [];
    vi.spyOn(URL, 'createObjectURL').mockImplementation(() => `blob:raster-${++n}`);
    vi.spyOn(URL, 'revokeObjectURL').mockImplementation((url) => void revoked.push(url));
    const cache = new SVGRasterCache();
    const svg = '<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 10 10"/>';
    for (let i = 0; i < 50; i++) cache.get(`clip-${i}`, svg, null, 100, 100);
    expect(cache.get('clip-0', svg, null, 100, 100).url).toBe('blob:raster-1');
    expect(revoked).toEqual([]);
    cache.get('clip-0', svg, null, 200, 200);
    expect(revoked).toEqual(['blob:raster-1']);
    expect(cache.size).toBe(50);
  });
});

describe('sticker library', () => {
  it('finds emoji and stickers by name and tag', () => {
    const library = new StickerLibrary();
    expect(library.searchEmojis('face').map((e) => e.id)).toEqual(['grinning', 'joy', 'heart_eyes', 'thinking', 'sunglasses', 'wink']);
    expect(library.getAllEmojis()).toHaveLength(49);
    expect(library.getEmojisByCategory('food')).toEqual([]);
    expect(library.getCategories().map((c) => c.id)).toEqual(['arrows', 'badges', 'banners', 'callouts', 'social', 'custom']);
    library.addSticker({ id: 'a', name: 'Pointer', category: 'arrows', imageUrl: 'data:,', tags: ['arrow'] });
    library.addSticker({ id: 'b', name: 'Mine', category: 'custom', imageUrl: 'data:,' });
    expect(library.searchStickers('Arrow').map((s) => s.id)).toEqual(['a']);
    library.clearCustomStickers();
    expect(library.getAllStickers().map((s) => s.id)).toEqual(['a']);
  });

  it('makes sticker and emoji clips with fresh transforms', async () => {
    const library = new StickerLibrary();
    const clip = library.createStickerClip({ id: 'a', name: 'A', category: 'arrows', imageUrl: 'data:,x' }, 'g', 1, 3);
    expect(clip).toMatchObject({ type: 'sticker', imageUrl: 'data:,x', category: 'arrows', name: 'A', keyframes: [], transform: { position: { x: 0.5, y: 0.5 } } });
    expect(clip.id).toMatch(/^sticker_\d+_[0-9a-z]{9}$/);
    const emoji = library.createEmojiClip(library.getEmoji('heart')!, 'g', 0, 3);
    expect(emoji).toMatchObject({ type: 'emoji', category: 'smileys', name: 'Red Heart' });
    expect(emoji.id).toMatch(/^emoji_/);
    const sticker = await library.importSticker(new Blob(['hi'], { type: 'text/plain' }), 'Mine', undefined, ['x']);
    expect(sticker).toMatchObject({ name: 'Mine', category: 'custom', tags: ['x'] });
    expect(sticker.imageUrl).toMatch(/^data:text\/plain/);
  });
});
