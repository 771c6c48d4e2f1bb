// @vitest-environment happy-dom
import { describe, expect, it, vi } from 'vitest';
import type { StickerClip, TextClip, Track } from '@/project/types';
import { getBuiltInEditingTemplate, resolveEditingTemplate } from '@/services/templates/editing-resolver';
import { contentEnd } from './layer-composition';
import { drawStickerClip, drawTextClip, isAllowedDocumentAddress, layerBlendOpacity, traceShape } from './layer-drawing';
import { drawSubtitle, filterActiveSubtitles } from './subtitle-layer';
import { drawSVGClip, padSvgForRaster, svgRasterKeys, svgRasterSize } from './svg-layer';
import { svgMotionState } from '@/engines/animation/svg-motion';
import type { SVGClip } from '@/project/types';

const track = (id: string, type: Track['type'], hidden = false): Track => ({ id, type, name: id, clips: [], transitions: [], locked: false, hidden, muted: false, solo: false });

/** A 2D context that records what is drawn and the alpha it is drawn at. */
function recordingContext() {
  const calls: Array<{ op: string; text?: string; alpha: number; x?: number; y?: number }> = [];
  const ctx = {
    globalAlpha: 1,
    font: '',
    fillStyle: '',
    strokeStyle: '',
    lineWidth: 1,
    textAlign: 'start',
    textBaseline: 'alphabetic',
    save: vi.fn(),
    restore: vi.fn(),
    translate: vi.fn(),
    rotate: vi.fn(),
    scale: vi.fn(),
    beginPath: vi.fn(),
    closePath: vi.fn(),
    rect: vi.fn(),
    roundRect: vi.fn(),
    arc: vi.fn(),
    moveTo: vi.fn(),
    lineTo: vi.fn(),
    fill: vi.fn(),
    stroke: vi.fn(),
    setLineDash: vi.fn(),
    drawImage: vi.fn(),
    measureText: (text: string) => ({ width: text.length * 10 }),
    fillRect(x: number, y: number) {
      calls.push({ op: 'rect', alpha: ctx.globalAlpha, x, y });
    },
    fillText(text: string, x: number, y: number) {
      calls.push({ op: 'text', text, alpha: ctx.globalAlpha, x, y });
    },
    strokeText: vi.fn(),
  };
  return { ctx: ctx as unknown as CanvasRenderingContext2D, calls };
}

const text = (id: string, trackId: string, extra: Partial<TextClip> = {}): TextClip => ({
  id,
  trackId,
  startTime: 0,
  duration: 5,
  text: id,
  style: { fontSize: 40, fontFamily: 'Inter', color: '#fff', lineHeight: 1.2 },
  transform: { position: { x: 0.5, y: 0.5 }, scale: { x: 1, y: 1 }, rotation: 0, anchor: { x: 0.5, y: 0.5 }, opacity: 1 },
  keyframes: [],
  ...extra,
});

describe('content end', () => {
  it('runs the content end to the latest item of any kind', () => {
    const media = { ...track('v', 'video'), clips: [{ startTime: 0, duration: 8 } as never] };
    expect(contentEnd([media], [{ startTime: 2, duration: 10 }])).toBe(12);
    expect(contentEnd([], [])).toBe(0);
  });
});

describe('blend opacity of clips and template overlays', () => {
  it('draws an overlay from a recipe at the opacity the recipe asks for', () => {
    const resolved = resolveEditingTemplate(getBuiltInEditingTemplate('branding-watermark-drift')!, { clip: { id: 'c', startTime: 0, duration: 10 } }, { watermarkOpacity: 0.45 });
    const overlay = resolved.overlays[0]!;
    expect(overlay.blendOpacity).toBe(0.45);
    const clip = text('wm', 't', { blendOpacity: overlay.blendOpacity, metadata: { templateSource: { applicationId: 'a' } as never }, transform: overlay.transform });
    const { ctx, calls } = recordingContext();
    drawTextClip(ctx, clip, 1920, 1080, 1);
    expect(calls.find((c) => c.op === 'text')!.alpha).toBeCloseTo(0.45);
  });

  it.each([
    [{ blendOpacity: 80 }, 0.8],
    [{}, 1],
    [{ blendOpacity: 0.8, metadata: { templateSource: {} } }, 0.8],
    [{ blendOpacity: 60, metadata: { templateSource: {} } }, 0.6],
    [{ blendOpacity: 150 }, 1],
  ])('%j reads as %d', (item, expected) => {
    expect(layerBlendOpacity(item)).toBeCloseTo(expected);
  });
});

describe('addresses held in a project', () => {
  it.each([
    ['data:image/png;base64,AAAA', true],
    ['blob:http://localhost:3000/1234', true],
    ['/stickers/star.png', true],
    [`${location.origin}/a.png`, true],
    ['https://example.com/a.png', false],
    ['http://192.168.1.10/a.png', false],
    ['file:///etc/passwd', false],
    ['', false],
  ])('%s allowed: %s', (address, allowed) => {
    expect(isAllowedDocumentAddress(address)).toBe(allowed);
  });

  it('draws a remote sticker as missing without making a request', () => {
    const created = vi.spyOn(globalThis, 'Image');
    const sticker = { id: 's', trackId: 'g', startTime: 0, duration: 5, type: 'sticker', name: 's', imageUrl: 'https://example.com/x.png', keyframes: [], transform: text('x', 'x').transform } as StickerClip;
    const { ctx } = recordingContext();
    drawStickerClip(ctx, sticker, 1920, 1080);
    expect(created).not.toHaveBeenCalled();
    expect(ctx.drawImage).not.toHaveBeenCalled();
    created.mockRestore();
  });
});

describe('text, shapes, SVG sizes and subtitles', () => {
  it('centres a two-line block on the anchor, or starts it there for "top"', () => {
    const { ctx, calls } = recordingContext();
    drawTextClip(ctx, text('a\nb', 't', { text: 'a\nb' }), 100, 100, 0);
    expect(calls.map((c) => c.y)).toEqual([-24, 24]);
    const top = recordingContext();
    drawTextClip(top.ctx, text('a\nb', 't', { text: 'a\nb', style: { fontSize: 40, lineHeight: 1.2, verticalAlign: 'top' } }), 100, 100, 0);
    expect(top.calls.map((c) => c.y)).toEqual([0, 48]);
  });

  it('draws each character on its own for a per-character preset, without a background box', () => {
    const { ctx, calls } = recordingContext();
    const clip = text('wave', 't', { text: 'ab\ncd', animation: { preset: 'wave', params: { waveAmplitude: 0, waveFrequency: 1, easing: 'linear' }, inDuration: 0, outDuration: 0 } });
    drawTextClip(ctx, clip, 100, 100, 1);
    expect(calls.filter((c) => c.op === 'text').map((c) => c.text)).toEqual(['a', 'b', 'c', 'd']);
    expect(calls.filter((c) => c.op === 'rect')).toEqual([]);
  });

  it('moves a text along its motion path and blurs it by its keyframed blur, as media clips are', () => {
    const path = { enabled: true, pathType: 'linear' as const, points: [{ x: 0, y: 0, time: 0 }, { x: 200, y: 100, time: 1 }], showPath: true, autoOrient: false, alignOrigin: [0.5, 0.5] as [number, number] };
    const blur = [
      { id: 'b0', property: 'effect.blur', time: 0, value: 0, easing: 'linear' },
      { id: 'b1', property: 'effect.blur', time: 5, value: 8, easing: 'linear' },
    ];
    const { ctx } = recordingContext();
    const filters: string[] = [];
    Object.defineProperty(ctx, 'filter', { set: (v: string) => void filters.push(v), get: () => filters[filters.length - 1] ?? 'none' });
    drawTextClip(ctx, text('m', 't', { motionPath: path, keyframes: blur }), 400, 200, 2.5);
    // Half way through the 5 s clip and along the path: 100 px right and 50 px down of the clip's own centre.
    expect(ctx.translate).toHaveBeenCalledWith(300, 150);
    expect(filters).toEqual(['blur(4px)']);
  });

  it('draws nothing for a text whose animation state is transparent', () => {
    const { calls, ctx } = recordingContext();
    drawTextClip(ctx, text('x', 't', { transform: { ...text('x', 't').transform, opacity: 0 } }), 100, 100, 0);
    expect(calls).toEqual([]);
  });

  it('draws an unknown shape type as a square and a polygon as a hexagon with a point at the top', () => {
    const { ctx } = recordingContext();
    traceShape(ctx, 'blob', 10, {});
    expect(ctx.rect).toHaveBeenCalledWith(-10, -10, 20, 20);
    const hexagon = { moveTo: vi.fn(), lineTo: vi.fn(), beginPath: vi.fn(), closePath: vi.fn() };
    traceShape(hexagon as never, 'polygon', 10, {});
    expect(hexagon.moveTo).toHaveBeenCalledWith(expect.closeTo(0), -10);
    expect(hexagon.lineTo).toHaveBeenCalledTimes(5);
    expect(hexagon.closePath).toHaveBeenCalled();
  });

  it.each([
    [1, 1, 1920, 480],
    [1.2, 1.5, 2880, 720],
    [2.6, 3, 5760, 1440],
  ])('a 400×100 SVG at scale %d rasterises at factor %d (%d×%d)', (scale, factor, width, height) => {
    expect(svgRasterSize({ minX: 0, minY: 0, width: 400, height: 100 }, scale, scale, 1920, 1080)).toEqual({ factor, width, height });
  });

  it('puts a two-line bottom subtitle 48 px above the bottom edge and leaves an empty line boxless', () => {
    const { ctx, calls } = recordingContext();
    drawSubtitle(ctx, { id: 's', text: 'one\n\nthree', startTime: 0, endTime: 1 }, 1920, 1080);
    const rects = calls.filter((c) => c.op === 'rect');
    expect(rects).toHaveLength(2);
    const lineHeight = 24 * 1.3;
    expect(rects[1]!.y! + lineHeight).toBeCloseTo(1080 - 48);
    expect(filterActiveSubtitles([{ startTime: 0, endTime: 1 }], 1)).toEqual([]);
  });
});

describe('SVG rasters', () => {
  const svg = (id: string, extra: Partial<SVGClip> = {}): SVGClip =>
    ({
      id,
      trackId: 'g',
      startTime: 0,
      duration: 4,
      keyframes: [],
      svgContent: '<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 400 100"><rect width="400" height="100"/></svg>',
      viewBox: { minX: 0, minY: 0, width: 400, height: 100 },
      transform: { position: { x: 0.5, y: 0.5 }, scale: { x: 1, y: 1 }, rotation: 0, anchor: { x: 0.5, y: 0.5 }, opacity: 1 },
      ...extra,
    }) as SVGClip;

  it('pads the document by 16 px on every side in view-box units', () => {
    const out = padSvgForRaster(svg('a').svgContent, 1920, 480, 16, { minX: 0, minY: 0, width: 400, height: 100 });
    expect(out).toContain('width="1952"');
    expect(out).toContain('height="512"');
    expect(out).toContain(`viewBox="${-16 / 1920 * 400} ${-16 / 480 * 100} ${400 + 32 / 1920 * 400} ${100 + 32 / 480 * 100}"`);
    expect(padSvgForRaster('<div/>', 10, 10, 16, null)).toBe('<div/>');
  });

  it('keeps 50 rasters: the 51st revokes the address of the first', () => {
    const revoke = vi.spyOn(URL, 'revokeObjectURL');
    const made: string[] = [];
    const create = vi.spyOn(URL, 'createObjectURL').mockImplementation(() => {
      made.push(`blob:raster-${made.length}`);
      return made[made.length - 1]!;
    });
    const { ctx } = recordingContext();
    for (let i = 0; i < 51; i += 1) drawSVGClip(ctx, svg(`clip-${i}`), 1920, 1080, null);
    expect(revoke).toHaveBeenCalledTimes(1);
    expect(revoke).toHaveBeenCalledWith(made[0]);
    expect(svgRasterKeys()).toHaveLength(50);
    expect(svgRasterKeys()[0]).toBe('clip-1_1920x480');
    revoke.mockRestore();
    create.mockRestore();
  });

  it('runs entry and exit together when the clip is shorter than both', () => {
    const clip = svg('short', { duration: 1, entryAnimation: { type: 'fade', duration: 1 }, exitAnimation: { type: 'scale', duration: 1 } });
    const m = svgMotionState(clip, 0.5, 1920, 1080);
    expect(m.opacity).toBeCloseTo(0.5);
    expect(m.scale).toBeCloseTo(0.5);
    const draw = svgMotionState(svg('d', { entryAnimation: { type: 'draw', duration: 2 } }), 1, 1920, 1080);
    expect([draw.draw, draw.opacity]).toEqual([0.5, 1]);
  });
});
