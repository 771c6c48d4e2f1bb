// @vitest-environment happy-dom
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import * as THREE from 'three';
import { FontLoader } from 'three/addons/loaders/FontLoader.js';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { ShapeClip, StickerClip, TextClip } from '@/project/types';
import {
  DEFAULT_CAMERA_DISTANCE,
  TYPEFACE_URLS,
  ThreeJSLayerRenderer,
  blendingForMode,
  darkenColor,
  setTypefaceForTesting,
  typefaceForWeight,
} from './three-layer-renderer';
import { mediaFrameRect, mergePreviewTransform, pictureToOutput, type MediaFrameTransform } from '@/engines/compositing/media-frame';

const fakeRenderer = () => ({ setSize: vi.fn(), setClearColor: vi.fn(), render: vi.fn(), clear: vi.fn(), dispose: vi.fn() });
const make = () => new ThreeJSLayerRenderer(1920, 1080, { createRenderer: fakeRenderer });
const transform = (extra: Record<string, unknown> = {}) => ({
  position: { x: 0.5, y: 0.5 },
  scale: { x: 1, y: 1 },
  rotation: 0,
  anchor: { x: 0.5, y: 0.5 },
  opacity: 1,
  ...extra,
});
const textClip = (extra: Partial<TextClip> = {}): TextClip => ({
  id: 't',
  trackId: 'x',
  startTime: 0,
  duration: 5,
  text: 'Hi\nthere',
  style: { fontSize: 48, fontWeight: 600, color: '#abc', textAlign: 'center', lineHeight: 1.2 },
  transform: transform(),
  keyframes: [],
  ...extra,
});
const boldFont = () => {
  const path = createRequire(import.meta.url).resolve('three/examples/fonts/helvetiker_bold.typeface.json');
  return new FontLoader().parse(JSON.parse(readFileSync(path, 'utf8')));
};

afterEach(() => {
  setTypefaceForTesting(TYPEFACE_URLS.bold, undefined);
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

describe('3D layer settings', () => {
  it('picks typefaces, side colours and blending', () => {
    expect([600, 500, 'bold', 'normal', '700'].map(typefaceForWeight)).toEqual(['bold', 'regular', 'bold', 'regular', 'bold']);
    expect([darkenColor('#abc'), darkenColor('#ff8000'), darkenColor('red')]).toEqual(['#444b52', '#663300', 'red']);
    expect([blendingForMode('exclusion'), blendingForMode('overlay'), blendingForMode('multiply'), blendingForMode('constructor')]).toEqual([
      THREE.SubtractiveBlending,
      THREE.NormalBlending,
      THREE.MultiplyBlending,
      THREE.NormalBlending,
    ]);
  });

  it('places layers like the 2D drawers and blends opacity with blendOpacity', () => {
    const renderer = make();
    const plane = renderer.renderTextClip(textClip({ transform: transform({ position: { x: 0.75, y: 0.25 }, rotation: 30, opacity: 0.5 }), blendOpacity: 50 })) as THREE.Mesh;
    expect([plane.position.x, plane.position.y]).toEqual([480, 270]);
    // A point right of the centre turns downwards on screen (negative scene y) for a clockwise angle.
    const turned = new THREE.Vector3(1, 0, 0).applyEuler(plane.rotation);
    expect(turned.y).toBeCloseTo(-0.5);
    expect((plane.material as THREE.Material).opacity).toBeCloseTo(0.25);
  });
});

describe('3D text', () => {
  it('draws flat text until the bold typeface is there, retries a failed load, then extrudes it', async () => {
    const fetch = vi.fn(() => Promise.reject(new TypeError('offline')));
    vi.stubGlobal('fetch', fetch);
    const renderer = make();
    const clip = textClip({ text3d: { enabled: true, depth: 12, material: 'physical' } });
    const flat = renderer.renderTextClip(clip);
    expect((flat as THREE.Mesh).geometry).toBeInstanceOf(THREE.PlaneGeometry);
    renderer.renderTextClip(clip);
    await vi.waitFor(() => expect(fetch).toHaveBeenCalledTimes(1));
    await new Promise((r) => setTimeout(r, 0));
    renderer.renderTextClip(clip);
    expect(fetch).toHaveBeenCalledTimes(2);
    expect(((fetch.mock.calls[0] as unknown[])[0] as Request).url).toContain('helvetiker_bold.typeface.json');

    setTypefaceForTesting(TYPEFACE_URLS.bold, boldFont());
    const group = renderer.renderTextClip(clip) as THREE.Group;
    expect(group).toBeInstanceOf(THREE.Group);
    expect(group.children).toHaveLength(2);
    const [front, side] = (group.children[0] as THREE.Mesh).material as THREE.MeshStandardMaterial[];
    expect([front!.color.getHexString(), side!.color.getHexString()]).toEqual([
      new THREE.Color('#aabbcc').getHexString(),
      new THREE.Color('#444b52').getHexString(),
    ]);
    const box = new THREE.Box3().setFromObject(group);
    expect(box.max.z + box.min.z).toBeCloseTo(0);
  });
});

describe('3D camera', () => {
  /** Where a scene point lands on the 1920 × 1080 output, in pixels from its top-left corner. */
  const onScreen = (renderer: ThreeJSLayerRenderer, point: THREE.Vector3) => {
    renderer.camera.updateMatrixWorld(true);
    const p = point.clone().project(renderer.camera);
    return { x: ((p.x + 1) / 2) * 1920, y: ((1 - p.y) / 2) * 1080 };
  };
  /** The on-screen heights of a flat text plane's left and right edges. */
  const edges = (renderer: ThreeJSLayerRenderer, perspective: number | undefined, rotate3d: Record<string, number>) => {
    renderer.clear();
    const plane = renderer.renderTextClip(textClip({ transform: transform({ perspective, rotate3d, scale: { x: 0.25, y: 0.25 } }) }));
    plane.updateMatrixWorld(true);
    const corner = (x: number, y: number) => onScreen(renderer, new THREE.Vector3(x * 960, y * 540, 0).applyMatrix4(plane.matrixWorld));
    return { left: corner(-1, -1).y - corner(-1, 1).y, right: corner(1, -1).y - corner(1, 1).y, top: corner(-1, 1), width: corner(1, 1).x - corner(-1, 1).x };
  };

  it('shows an unturned layer exactly where the 2D drawers put it, whatever the distance', () => {
    const renderer = make();
    for (const perspective of [undefined, 0, 100, 1000, 2000]) {
      const e = edges(renderer, perspective, { x: 0, y: 0, z: 0 });
      expect([e.left, e.right, e.width, e.top.x, e.top.y].map((v) => Math.round(v * 100) / 100), String(perspective)).toEqual([270, 270, 480, 720, 405]);
      expect(renderer.camera.position.z).toBe(perspective ? perspective : DEFAULT_CAMERA_DISTANCE);
    }
    renderer.clear();
    expect(renderer.camera.position.z).toBe(DEFAULT_CAMERA_DISTANCE);
  });

  it.each([
    ['Y', { x: 0, y: 45, z: 0 }],
    ['X', { x: 45, y: 0, z: 0 }],
  ])('foreshortens a turn about %s, the nearer side the larger the closer the camera', (axis, rotate3d) => {
    const renderer = make();
    const near = edges(renderer, 200, rotate3d);
    const far = edges(renderer, 2000, rotate3d);
    if (axis === 'Y') {
      // The left edge comes towards the viewer: taller than the right, the more so at 200 px.
      expect(near.left / near.right).toBeGreaterThan(2);
      expect(far.left / far.right).toBeGreaterThan(1.05);
      expect(far.left / far.right).toBeLessThan(1.3);
      expect(far.width).toBeLessThan(480 * 0.75);
    } else {
      expect(near.width).toBeGreaterThan(far.width * 1.3);
    }
  });
});

describe('layer objects kept from frame to frame', () => {
  const shapeClip = (shapeType: string, opacity: number): ShapeClip => ({
    id: 's',
    trackId: 'g',
    startTime: 0,
    duration: 5,
    type: 'shape',
    shapeType,
    style: { fill: { color: '#ff0000' } },
    transform: transform({ opacity, rotate3d: { x: 0, y: 30, z: 0 } }),
    keyframes: [],
  });
  const extruded = (opacity: number) => textClip({ text3d: { enabled: true, depth: 12, material: 'physical' }, transform: transform({ opacity }) });

  it.each([
    ['flat text', (r: ThreeJSLayerRenderer, o: number) => r.renderTextClip(textClip({ transform: transform({ opacity: o }) }))],
    ['extruded text', (r: ThreeJSLayerRenderer, o: number) => r.renderTextClip(extruded(o))],
    ['a flat shape', (r: ThreeJSLayerRenderer, o: number) => r.renderShapeClip(shapeClip('rectangle', o))!],
    ['a mesh cube', (r: ThreeJSLayerRenderer, o: number) => r.renderShapeClip(shapeClip('mesh-cube', o))!],
  ])('%s: the same geometries, materials and textures on every frame, none released, the opacity of each', (_name, build) => {
    setTypefaceForTesting(TYPEFACE_URLS.bold, boldFont());
    const renderer = make();
    const parts = (object: THREE.Object3D) => {
      const found: Array<THREE.BufferGeometry | THREE.Material | THREE.Texture> = [];
      object.traverse((node) => {
        const mesh = node as THREE.Mesh;
        if (!mesh.geometry) return;
        const materials = Array.isArray(mesh.material) ? mesh.material : [mesh.material];
        found.push(mesh.geometry, ...materials, ...materials.flatMap((m) => ((m as THREE.MeshBasicMaterial).map ? [(m as THREE.MeshBasicMaterial).map!] : [])));
      });
      return found;
    };
    const frame = (opacity: number) => {
      renderer.clear();
      const object = build(renderer, opacity);
      renderer.getScene().add(object);
      return object;
    };
    const first = frame(1);
    const made = parts(first);
    const released = vi.fn();
    for (const part of made) part.addEventListener('dispose', released);
    frame(0.8);
    const third = frame(0.5);
    expect(third).toBe(first);
    expect(parts(third)).toEqual(made);
    renderer.clear();
    expect(released).not.toHaveBeenCalled();
    expect(made.filter((p): p is THREE.Material => p instanceof THREE.Material).every((m) => Math.abs(m.opacity - 0.5) < 1e-9)).toBe(true);
  });
});

describe('3D media plane', () => {
  /** A canvas whose 2D context takes every call and draws nothing. */
  const fakeCanvas = () => {
    const canvas = { width: 300, height: 150, getContext: () => ctx } as unknown as HTMLCanvasElement;
    const ctx = new Proxy({ canvas } as Record<string | symbol, unknown>, { get: (t, k) => (k in t ? t[k] : () => undefined), set: (t, k, v) => ((t[k] = v), true) });
    return canvas;
  };
  const placement = (scale: number, width = 400, height = 300) => ({
    position: { x: 100, y: -50 },
    scale: { x: scale, y: scale },
    rotation: 0,
    rotateX: 0,
    rotateY: 45,
    perspective: 500,
    rect: { x: -200, y: -150, width: 400, height: 300 },
    picture: { width, height },
  });

  it('lays every frame on the same canvas, texture and plane, and releases none of them on clear', () => {
    const created = vi.spyOn(document, 'createElement').mockImplementation(fakeCanvas as never);
    const renderer = make();
    const frame = () => {
      renderer.clear();
      const ctx = renderer.mediaPictureContext()!;
      const plane = renderer.renderMediaPlane(placement(1))!;
      renderer.getScene().add(plane);
      const mesh = plane.children[0] as THREE.Mesh;
      const material = mesh.material as THREE.MeshBasicMaterial;
      return { ctx, plane, mesh, geometry: mesh.geometry, material, texture: material.map! };
    };
    const first = frame();
    const disposed = vi.fn();
    for (const item of [first.geometry, first.material, first.texture]) item.addEventListener('dispose', disposed);
    const uploads = first.texture.version;
    const second = frame();
    const third = frame();
    expect([second, third].every((f) => Object.entries(f).every(([k, v]) => v === first[k as keyof typeof first]))).toBe(true);
    expect(disposed).not.toHaveBeenCalled();
    expect(first.texture.version).toBeGreaterThanOrEqual(uploads + 2);
    // One canvas for the output and one for the pictures, made once.
    expect(created.mock.calls.filter(([tag]) => tag === 'canvas')).toHaveLength(2);
    // The picture's part of the canvas only is shown, its top-left corner.
    expect([first.texture.repeat.x, first.texture.repeat.y, first.texture.offset.y].map((v) => Math.round(v * 1000) / 1000)).toEqual([
      Math.round((400 / 1920) * 1000) / 1000,
      Math.round((300 / 1080) * 1000) / 1000,
      Math.round((1 - 300 / 1080) * 1000) / 1000,
    ]);
    // A larger output takes a larger canvas and a texture of that size; the old texture is released.
    renderer.resize(2560, 1440);
    const larger = frame();
    expect(larger.texture).not.toBe(first.texture);
    expect(disposed).toHaveBeenCalledTimes(1);
    expect([larger.ctx.canvas.width, larger.ctx.canvas.height]).toEqual([2560, 1440]);
  });

  it('places the picture by its anchor, scale and turn, seen from the perspective distance', () => {
    vi.spyOn(document, 'createElement').mockImplementation(fakeCanvas as never);
    const renderer = make();
    renderer.mediaPictureContext();
    const plane = renderer.renderMediaPlane(placement(0.5))!;
    plane.updateMatrixWorld(true);
    const mesh = plane.children[0] as THREE.Mesh;
    // The anchor (the picture's centre here) sits 100 px right of and 50 px above the frame's centre.
    expect([plane.position.x, plane.position.y, renderer.camera.position.z]).toEqual([100, 50, 500]);
    const left = new THREE.Vector3(-0.5, 0, 0).applyMatrix4(mesh.matrixWorld);
    const right = new THREE.Vector3(0.5, 0, 0).applyMatrix4(mesh.matrixWorld);
    // Half of 400 px wide, turned 45° about Y: the left edge nearer the viewer.
    expect(right.x - left.x).toBeCloseTo(200 * Math.SQRT1_2);
    expect(left.z - right.z).toBeCloseTo(200 * Math.SQRT1_2);
  });
});

describe("a turned picture's points on the output", () => {
  const fakeCanvas = () => {
    const canvas = { width: 300, height: 150, getContext: () => ctx } as unknown as HTMLCanvasElement;
    const ctx = new Proxy({ canvas } as Record<string | symbol, unknown>, { get: (t, k) => (k in t ? t[k] : () => undefined), set: (t, k, v) => ((t[k] = v), true) });
    return canvas;
  };
  const [W, H] = [1920, 1080];
  const size = { width: 640, height: 360 };
  const placed = (extra: Partial<MediaFrameTransform>): MediaFrameTransform => ({ ...mergePreviewTransform(), ...extra });

  it.each([
    ['Y 60°, perspective 300', placed({ rotate3d: { y: 60 }, perspective: 300 })],
    ['X 30°, Y −20°, turned and moved at two scales', placed({ rotate3d: { x: 30, y: -20, z: 10 }, rotation: 5, position: { x: 200, y: -120 }, scale: { x: 0.5, y: 0.8 }, perspective: 2000 })],
    ['anchored at a corner, cropped, Y −45°', placed({ rotate3d: { y: -45 }, anchor: { x: 0, y: 0 }, crop: { x: 0.1, y: 0.2, width: 0.5, height: 0.6 }, perspective: 900 })],
    ['in the plane alone', placed({ rotation: 30, rotate3d: { z: 15 }, position: { x: -300, y: 40 }, scale: { x: 0.7, y: 0.7 } })],
  ])('lands where the renderer draws it: %s', (_, t) => {
    vi.spyOn(document, 'createElement').mockImplementation(fakeCanvas as never);
    const renderer = make();
    renderer.mediaPictureContext();
    const rect = mediaFrameRect(size.width, size.height, t, W, H);
    const r3 = t.rotate3d ?? {};
    const plane = renderer.renderMediaPlane({ position: t.position, scale: t.scale, rotation: t.rotation + (r3.z ?? 0), rotateX: r3.x ?? 0, rotateY: r3.y ?? 0, perspective: t.perspective ?? 0, rect, picture: rect })!;
    plane.updateMatrixWorld(true);
    renderer.camera.updateMatrixWorld(true);
    const mesh = plane.children[0] as THREE.Mesh;
    const m = pictureToOutput(size, t, W, H, (r3.x ?? 0) !== 0 || (r3.y ?? 0) !== 0)!;
    const s = rect.source;
    // The shown part's corners and centre, as the plane's (−0.5…0.5, y up) and as the picture's pixels.
    for (const [a, b] of [[0, 0], [1, 0], [1, 1], [0, 1], [0.5, 0.5], [0.2, 0.7]] as const) {
      const seen = new THREE.Vector3(a - 0.5, 0.5 - b, 0).applyMatrix4(mesh.matrixWorld).project(renderer.camera);
      const [u, v] = [s.x + a * s.width, s.y + b * s.height];
      const w = m[6] * u + m[7] * v + m[8];
      const got = [(m[0] * u + m[1] * v + m[2]) / w, (m[3] * u + m[4] * v + m[5]) / w];
      expect(got[0]).toBeCloseTo(((seen.x + 1) / 2) * W, 3);
      expect(got[1]).toBeCloseTo(((1 - seen.y) / 2) * H, 3);
    }
  });
});

describe('3D graphics', () => {
  const shape = (shapeType: string): ShapeClip => ({
    id: 's',
    trackId: 'g',
    startTime: 0,
    duration: 5,
    type: 'shape',
    shapeType,
    style: { fill: { color: '#ff0000' } },
    transform: transform(),
    keyframes: [],
  });

  it('builds mesh primitives and nothing for an unknown mesh type', () => {
    const renderer = make();
    const cube = renderer.renderShapeClip(shape('mesh-cube')) as THREE.Mesh;
    expect((cube.geometry as THREE.BoxGeometry).parameters.width).toBeCloseTo(162);
    expect(renderer.renderShapeClip(shape('mesh-pyramid'))).toBeNull();
    expect((renderer.renderShapeClip(shape('rectangle')) as THREE.Mesh).geometry).toBeInstanceOf(THREE.PlaneGeometry);
  });

  it('does not request a sticker picture from another site', () => {
    const made = vi.fn();
    vi.stubGlobal('Image', class {
      constructor() {
        made();
      }
    });
    const sticker = { id: 'k', trackId: 'g', startTime: 0, duration: 1, type: 'sticker', imageUrl: 'https://example.com/a.png', name: 'A', transform: transform(), keyframes: [] } as StickerClip;
    make().renderStickerClip(sticker);
    expect(made).not.toHaveBeenCalled();
  });
});
