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
  it('keeps every layer inside the depth range whatever its perspective, and resets for the next layer', () => {
    setTypefaceForTesting(TYPEFACE_URLS.bold, boldFont());
    const renderer = make();
    for (const perspective of [0, 1, 5, 800, 2000, 2001, 100000]) {
      renderer.clear();
      const layer = renderer.renderTextClip(
        textClip({ text3d: { enabled: true, depth: 40 }, transform: transform({ perspective, rotate3d: { x: 0, y: 80, z: 0 } }) }),
      );
      renderer.getScene().add(layer);
      layer.updateMatrixWorld(true);
      const box = new THREE.Box3().setFromObject(layer);
      const z = renderer.camera.position.z;
      expect(z - renderer.camera.near).toBeGreaterThan(box.max.z);
      expect(z - renderer.camera.far).toBeLessThan(box.min.z);
    }
    renderer.clear();
    expect(renderer.camera.position.z).toBe(Math.max(DEFAULT_CAMERA_DISTANCE, 1920));
    expect(renderer.getScene().children).toHaveLength(2);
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
