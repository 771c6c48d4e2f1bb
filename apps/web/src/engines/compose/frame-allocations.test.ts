// @vitest-environment happy-dom
// The paths that run once per frame make nothing frame-sized afresh once a first frame at a size has
// set them up: every canvas, ImageData, bitmap, pixel read-back and frame-sized typed array is
// counted over two further frames.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { MediaItem, Project, SVGClip, TextClip } from '@/project/types';
import { makeMedia, makeProject } from '@/project/actions/test-fixtures';
import { setSubjectMasker } from '@/engines/compositing/layer-composition';
import { setLayerRenderer3DFactoryForTesting } from '@/engines/compositing/layer-3d';
import { MaskEngine } from '@/engines/effects/mask-engine';
import { loadMaskModule } from '@/engines/effects/mask-matte';
import { dropShadow, gaussianBlur } from '@/engines/effects/pixel-passes';
import { FrameInterpolationEngine } from '@/engines/motion/frame-interpolation';
import type { FlowRunner } from '@/engines/motion/flow-runner';
import { setClipMasker } from './clip-matting';
import { FrameSources } from '@/engines/video/frame-sources';
import { TimelineFrameRenderer } from '@/engines/video/timeline-frame';
import { ComposeState } from './compose-frame';
import { OUTPUT_POOL_DEPTH } from './output-surfaces';

const made = { canvases: 0, imageData: 0, bitmaps: 0, readBacks: 0, typedArrays: 0 };

/** The array or buffer constructor, counting what is made afresh of at least a pixel's worth of the 64 × 36 frame. */
function counted<T extends Float32ArrayConstructor | Uint8ArrayConstructor | Uint16ArrayConstructor>(type: T): T {
  return new Proxy(type, {
    construct(target, args: unknown[]) {
      // A view of a buffer is no fresh memory.
      const length = typeof args[0] === 'number' ? args[0] : args[0] instanceof ArrayBuffer ? 0 : ((args[0] as ArrayLike<number> | undefined)?.length ?? 0);
      if (length >= 64 * 36) made.typedArrays += 1;
      return Reflect.construct(target, args) as object;
    },
  });
}

class FakeImageData {
  readonly data: Uint8ClampedArray;
  constructor(
    dataOrWidth: Uint8ClampedArray | number,
    readonly width: number,
    readonly height: number = typeof dataOrWidth === 'number' ? width : (dataOrWidth.length / 4 / width),
  ) {
    if (typeof dataOrWidth === 'number') {
      // An ImageData over pixels that exist is no fresh memory.
      made.imageData += 1;
      this.width = dataOrWidth;
      this.height = width;
      this.data = new Uint8ClampedArray(dataOrWidth * width * 4);
    } else this.data = dataOrWidth;
  }
}

/** A picture that has loaded at once (the SVG rasters). */
class FakeImage {
  complete = true;
  naturalWidth = 64;
  naturalHeight = 64;
  src = '';
  onload: (() => void) | null = null;
  addEventListener(): void {}
}

/** An SVG over the frame, tinted or half-way through its "draw" entry. */
function svgClip(kind: 'tinted' | 'drawing'): SVGClip {
  return {
    id: `svg-${kind}`,
    type: 'svg',
    trackId: 'graphics',
    startTime: 0,
    duration: 10,
    svgContent: '<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 10 10"><rect width="10" height="10"/></svg>',
    viewBox: { minX: 0, minY: 0, width: 10, height: 10 },
    transform: { position: { x: 0.5, y: 0.5 }, scale: { x: 1, y: 1 }, rotation: 0, anchor: { x: 0.5, y: 0.5 }, opacity: 1 },
    keyframes: [],
    colorStyle: kind === 'tinted' ? { colorMode: 'tint', tintColor: '#ff0000', tintOpacity: 0.5 } : { colorMode: 'none' },
    entryAnimation: kind === 'drawing' ? { type: 'draw', duration: 4, easing: 'linear' } : { type: 'none', duration: 0.5, easing: 'ease-out' },
    exitAnimation: { type: 'none', duration: 0.5, easing: 'ease-in' },
  } as unknown as SVGClip;
}

/** A 2D context that draws nothing: every call is taken, the pixels read back are transparent. */
function fakeContext(canvas: FakeCanvas): unknown {
  const props: Record<string | symbol, unknown> = { canvas, filter: 'none', globalAlpha: 1, globalCompositeOperation: 'source-over' };
  const methods: Record<string, (...args: never[]) => unknown> = {
    getImageData: (_x: number, _y: number, w: number, h: number) => {
      made.readBacks += 1;
      return new FakeImageData(w, h);
    },
    measureText: (text: string) => ({ width: String(text).length * 10, actualBoundingBoxAscent: 10, actualBoundingBoxDescent: 2 }),
    createLinearGradient: () => ({ addColorStop: () => undefined }),
    createRadialGradient: () => ({ addColorStop: () => undefined }),
    getTransform: () => ({ a: 1, b: 0, c: 0, d: 1, e: 0, f: 0 }),
  };
  return new Proxy(props, {
    get: (target, key) => (key in target ? target[key] : typeof key === 'string' && key in methods ? methods[key] : () => undefined),
    set: (target, key, value) => {
      // This context has no working filter, as WebKitGTK's: it keeps `none`.
      if (key !== 'filter') target[key] = value;
      return true;
    },
  });
}

class FakeCanvas {
  private ctx: unknown = null;
  constructor(
    public width: number,
    public height: number,
  ) {
    made.canvases += 1;
  }
  getContext() {
    this.ctx ??= fakeContext(this);
    return this.ctx;
  }
}

class FakeVideoFrame {
  readonly displayWidth: number;
  readonly displayHeight: number;
  constructor(source: { width: number; height: number }) {
    this.displayWidth = source.width;
    this.displayHeight = source.height;
  }
  async copyTo(): Promise<unknown[]> {
    return [];
  }
  close(): void {}
}

const picture = (id: string): MediaItem => makeMedia(id, 10, { type: 'image', blob: new Blob(['png'], { type: 'image/png' }), metadata: { duration: 10, width: 64, height: 36, frameRate: 30, codec: '', sampleRate: 0, channels: 0, fileSize: 3 } });

function titleClip(trackId: string, extra: Partial<TextClip>): TextClip {
  return {
    id: `title-${trackId}`,
    trackId,
    startTime: 0,
    duration: 10,
    text: 'Title',
    style: { fontSize: 20, fontFamily: 'Inter', color: '#ffffff', lineHeight: 1.2 },
    transform: { position: { x: 0.5, y: 0.5 }, scale: { x: 1, y: 1 }, rotation: 0, anchor: { x: 0.5, y: 0.5 }, opacity: 1 },
    keyframes: [],
    ...extra,
  } as TextClip;
}

/** A 64 × 36 project: a picture on a media track under a text track, with the given title, over a graphics track. */
function scene(title: Partial<TextClip> | null, transition = false): { project: Project; texts: TextClip[] } {
  const project = makeProject(
    [
      { id: 'text', type: 'text' },
      { id: 'media', type: 'image', clips: [{ id: 'a', start: 0, duration: 5, mediaId: 'p1' }, { id: 'b', start: 5, duration: 5, mediaId: 'p2' }] },
      { id: 'graphics', type: 'graphics' },
    ],
    [picture('p1'), picture('p2')],
  );
  project.settings.width = 64;
  project.settings.height = 36;
  const media = project.timeline.tracks[1]!;
  if (transition) media.transitions = [{ id: 'x', clipAId: 'a', clipBId: 'b', type: 'crossfade', duration: 2, params: {} }];
  return { project, texts: title ? [titleClip('text', title)] : [] };
}

function renderer(texts: TextClip[], svgs: SVGClip[] = []): TimelineFrameRenderer {
  return new TimelineFrameRenderer({
    sources: new FrameSources(),
    items: () => ({ texts, shapes: [], svgs, stickers: [] }),
    effectsEngine: () => Promise.reject(new Error('no effects in this frame')),
    dropEffectsEngine: () => undefined,
    particles: () => null,
    state: new ComposeState(),
  });
}

describe('per-frame paths allocate nothing afresh at one size', () => {
  beforeEach(() => {
    vi.stubGlobal('OffscreenCanvas', FakeCanvas);
    vi.stubGlobal('ImageData', FakeImageData);
    vi.stubGlobal('VideoFrame', FakeVideoFrame);
    vi.stubGlobal('Image', FakeImage);
    vi.stubGlobal('Float32Array', counted(Float32Array));
    vi.stubGlobal('Uint8Array', counted(Uint8Array));
    vi.stubGlobal('Uint16Array', counted(Uint16Array));
    vi.stubGlobal('createImageBitmap', async (source: { width?: number; height?: number }) => {
      made.bitmaps += 1;
      return { width: source.width ?? 64, height: source.height ?? 36, close: () => undefined };
    });
    // A subject mask of its own, the same object every time.
    const mask = new FakeImageData(64, 36) as unknown as ImageData;
    setSubjectMasker({ isInitialized: () => true, getPersonMask: () => mask });
  });
  afterEach(() => {
    setSubjectMasker(null);
    setClipMasker(null);
    setLayerRenderer3DFactoryForTesting(undefined);
    vi.unstubAllGlobals();
  });

  const blurred: Partial<TextClip> = {
    keyframes: [
      { id: 'b0', property: 'effect.blur', time: 0, value: 4, easing: 'linear' },
      { id: 'b1', property: 'effect.blur', time: 10, value: 4, easing: 'linear' },
    ],
  } as Partial<TextClip>;

  it.each([
    ['a frame handed to a caller that holds it (playback, scrubbing, stills)', null, false, 'held'],
    ['a frame for the encoder, once its pool has gone round', null, false, 'encoder'],
    ['text behind the subject (the picture under it copied per clip drawn)', { behindSubject: true }, false, 'held'],
    ['blurred text where the canvas has no filter', blurred, false, 'held'],
    ['a transition between two pictures', null, true, 'held'],
    ['a transition drawn for the encoder and for a scrub in turn, each with its own working surfaces', null, true, 'both'],
    ['a clip through two masks, one feathered, one inverted and grown', null, false, 'masked'],
    ['a clip through track mattes of the title: its alpha, its luminance inverted, and its bounds', {}, false, 'matted'],
    ['a clip turned about Y through the same track mattes (the title seen on its plane in perspective)', {}, false, 'turned'],
    ['a tinted SVG', null, false, 'tinted'],
    ['an SVG part way through its "draw" entry', null, false, 'drawing'],
  ] as const)('%s', async (_name, title, transition, kind) => {
    const { project, texts } = scene(title as Partial<TextClip> | null, transition);
    const svgs = kind === 'tinted' || kind === 'drawing' ? [svgClip(kind)] : [];
    const clipA = project.timeline.tracks[1]!.clips[0]!;
    if (kind === 'turned') {
      // A 3D renderer that draws nothing, with one picture canvas of its own.
      const pictureCanvas = new FakeCanvas(64, 36);
      const layers = new Proxy({ mediaPictureContext: () => pictureCanvas.getContext(), renderMediaPlane: () => null }, { get: (target, key) => (key in target ? target[key as keyof typeof target] : () => undefined) });
      setLayerRenderer3DFactoryForTesting(() => layers as never);
      clipA.transform = { ...clipA.transform, rotate3d: { x: 0, y: 60, z: 0 } } as never;
    }
    if (kind === 'matted' || kind === 'turned') {
      await loadMaskModule(() => Promise.reject(new Error('no module in this test')));
      const masks = new MaskEngine();
      const alpha = masks.createTrackMatteMask('a', 'title-text', 'alpha');
      const luminance = masks.createTrackMatteMask('a', 'title-text', 'luminance');
      masks.setInverted(luminance.id, true);
      const bounds = masks.createTrackMatteMask('a', 'title-text', 'bounds');
      clipA.masks = [alpha, luminance, bounds].map((m) => masks.getMask(m.id)!);
      setClipMasker(masks);
    }
    if (kind === 'masked') {
      // The script's growth: the module is not loaded here.
      await loadMaskModule(() => Promise.reject(new Error('no module in this test')));
      const masks = new MaskEngine();
      const soft = masks.createShapeMask('a', { type: 'ellipse', cx: 0.5, cy: 0.5, rx: 0.3, ry: 0.3 });
      masks.setFeathering(soft.id, 3);
      const grown = masks.createShapeMask('a', { type: 'rectangle', x: 0.1, y: 0.1, width: 0.5, height: 0.5 });
      masks.setInverted(grown.id, true);
      masks.setExpansion(grown.id, 2);
      clipA.masks = [masks.getMask(soft.id)!, masks.getMask(grown.id)!];
      setClipMasker(masks);
    }
    const frames = renderer(texts, svgs);
    const at = transition ? 5 : 1;
    const frame = async (t: number) => {
      if (kind === 'encoder' || kind === 'both') (await frames.renderForEncoder(project, t)).image.close?.();
      if (kind !== 'encoder') (await frames.render(project, t)).release();
    };
    // The first frames at the size make the pools, the kept buffers and the decoded stills.
    for (let i = 0; i < (kind === 'encoder' || kind === 'both' ? OUTPUT_POOL_DEPTH : 1); i++) await frame(at);
    made.canvases = made.imageData = made.bitmaps = made.readBacks = made.typedArrays = 0;
    await frame(at + 0.1);
    await frame(at + 0.2);
    expect(made).toEqual({ canvases: 0, imageData: 0, bitmaps: 0, readBacks: 0, typedArrays: 0 });
  });

  it('the script passes that stand in for the canvas filter: blur and drop shadow', () => {
    const pixels = new Uint8ClampedArray(64 * 36 * 4).fill(200);
    const passes = () => {
      gaussianBlur(pixels, 64, 36, 3);
      dropShadow(pixels, 64, 36, 2, 2, 4, [0, 0, 0, 0.5]);
    };
    passes();
    made.typedArrays = 0;
    passes();
    passes();
    expect(made.typedArrays).toBe(0);
  });

  it('an in-between frame of smooth slow motion, a new pair each frame, the flow worker handing its buffers back', async () => {
    // The buffers handed to the worker, which hands them back as the real one does.
    const handed = new Set<ArrayBuffer>();
    const runner: FlowRunner = {
      run: async (job) => {
        for (const buffer of [job.warp!.out, job.pair?.a, job.pair?.b]) if (buffer) handed.add(buffer);
        return {
          id: 0,
          out: job.warp!.out,
          ...(job.pair ? { pair: { a: job.pair.a, b: job.pair.b } } : {}),
          ...(job.field ? {} : { field: { width: 4, height: 3, vectors: new Float32Array(24) } }),
        };
      },
    };
    const engine = new FrameInterpolationEngine(runner);
    const sources = [0, 1, 2, 3].map(() => new OffscreenCanvas(64, 36));
    const into = new OffscreenCanvas(64, 36);
    const frame = async (n: number) => {
      const result = await engine.interpolate(sources[n]!, sources[n + 1]!, 0.5, 'm', n / 30, (n + 1) / 30, into);
      expect(result.method).toBe('optical-flow');
      expect(result.frame === into).toBe(true);
    };
    await frame(0);
    made.canvases = made.imageData = made.bitmaps = made.readBacks = made.typedArrays = 0;
    await frame(1);
    await frame(2);
    expect(made).toEqual({ canvases: 0, imageData: 0, bitmaps: 0, readBacks: 0, typedArrays: 0 });
    // The pair's two buffers and the output's, the same three every frame.
    expect(handed.size).toBe(3);
  });
});
