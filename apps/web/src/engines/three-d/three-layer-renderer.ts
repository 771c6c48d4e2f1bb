/**
 * 3D layer renderer: draws one layer of the frame with Three.js when the 2D canvas cannot
 * (extruded text, mesh primitives, rotations about X and Y seen in perspective, blend modes): a
 * text or graphic clip, or the picture of a video or image clip. Its output is a transparent
 * canvas of the output size that the caller draws over the frame at (0, 0). Per layer the caller
 * clears, builds the layer object, adds it to the scene, renders and draws the returned canvas.
 *
 * The camera looks at the frame's centre from the layer's perspective distance, with a field of
 * view that shows the plane z = 0 exactly as the frame: an unturned layer lands where the 2D
 * drawers put it, and a turned one is foreshortened, its near side larger, the more so the
 * closer the camera.
 */
import * as THREE from 'three';
import { FontLoader, type Font } from 'three/addons/loaders/FontLoader.js';
import { TextGeometry } from 'three/addons/geometries/TextGeometry.js';
import regularTypefaceUrl from 'three/examples/fonts/helvetiker_regular.typeface.json?url';
import boldTypefaceUrl from 'three/examples/fonts/helvetiker_bold.typeface.json?url';
import type { ShapeClip, StickerClip, SVGClip, TextClip, Transform } from '@/project/types';
import { isLoadableDocumentUrl } from '@/engines/graphics/document-url';
import { textStyleFont } from '@/engines/titles/title-engine';
import { drawTextLine, lineWidth, underlined } from '@/engines/compositing/text-lines';
import { castDropShadow, textShadow } from '@/engines/compositing/drop-shadow';

const TAG = '[ThreeJSLayerRenderer]';

/** The typefaces, served from the bundled three package. */
export const TYPEFACE_URLS = Object.freeze({ regular: regularTypefaceUrl, bold: boldTypefaceUrl });

/** Where the camera sits when a layer names no perspective distance (or one that is not above 0). */
export const DEFAULT_CAMERA_DISTANCE = 1000;

/** Where a video or image clip's picture is laid, in output pixels (y down, as on the 2D canvas). */
export interface MediaPlacement {
  /** The placed anchor point, from the frame's centre. */
  position: { x: number; y: number };
  scale: { x: number; y: number };
  /** Degrees clockwise on screen, the turn about Z included. */
  rotation: number;
  /** Degrees about X and Y. */
  rotateX: number;
  rotateY: number;
  /** The camera's distance from the frame, in output pixels. */
  perspective: number;
  /** The picture's rectangle around the anchor before scaling (as `mediaFrameRect` gives it). */
  rect: { x: number; y: number; width: number; height: number };
  /** The part of the media canvas that holds the picture, from its top-left corner, in pixels. */
  picture: { width: number; height: number };
}

export interface Text3DSettings {
  enabled?: boolean;
  depth?: number;
  bevelThickness?: number;
  bevelSize?: number;
  bevelSegments?: number;
  frontColor?: string;
  sideColor?: string;
  material?: string;
  metalness?: number;
  roughness?: number;
}

type Transform3D = Transform & { rotate3d?: { x?: number; y?: number; z?: number }; perspective?: number };

const num = (value: unknown, fallback: number): number => (typeof value === 'number' && Number.isFinite(value) ? value : fallback);
const str = (value: unknown): string | undefined => (typeof value === 'string' && value !== '' ? value : undefined);

const BLENDING: Readonly<Record<string, THREE.Blending>> = {
  multiply: THREE.MultiplyBlending,
  'color-burn': THREE.MultiplyBlending,
  screen: THREE.AdditiveBlending,
  lighten: THREE.AdditiveBlending,
  'color-dodge': THREE.AdditiveBlending,
  difference: THREE.SubtractiveBlending,
  exclusion: THREE.SubtractiveBlending,
};

/** The Three.js blending that stands in for a layer blend mode; normal for any mode without one. */
export function blendingForMode(mode: string | undefined): THREE.Blending {
  return (mode && Object.prototype.hasOwnProperty.call(BLENDING, mode) ? BLENDING[mode] : undefined) ?? THREE.NormalBlending;
}

/** Bold for "bold" or a numeric weight of 600 or more; regular otherwise. */
export function typefaceForWeight(weight: unknown): 'bold' | 'regular' {
  if (weight === 'bold') return 'bold';
  const n = typeof weight === 'number' ? weight : typeof weight === 'string' && /^\d+$/.test(weight) ? Number(weight) : NaN;
  return n >= 600 ? 'bold' : 'regular';
}

/** Each channel × 0.4, rounded; three hex digits are expanded first; other colours come back unchanged. */
export function darkenColor(color: string): string {
  let hex = color.trim().replace(/^#/, '');
  if (/^[0-9a-f]{3}$/i.test(hex)) hex = [...hex].map((c) => c + c).join('');
  if (!/^[0-9a-f]{6}$/i.test(hex)) return color;
  const channel = (i: number) => Math.round(parseInt(hex.slice(i, i + 2), 16) * 0.4).toString(16).padStart(2, '0');
  return `#${channel(0)}${channel(2)}${channel(4)}`;
}

// Typefaces load once per page; a failed load is forgotten so the next request retries.
const typefaces = new Map<string, Font>();
const typefaceLoads = new Map<string, Promise<Font | undefined>>();

function requestTypeface(url: string, onReady: () => void): Font | undefined {
  const font = typefaces.get(url);
  if (font) return font;
  if (!typefaceLoads.has(url)) {
    const load = new FontLoader()
      .loadAsync(url)
      .then((loaded) => {
        typefaces.set(url, loaded);
        typefaceLoads.delete(url);
        onReady();
        return loaded;
      })
      .catch(() => {
        typefaceLoads.delete(url);
        return undefined;
      });
    typefaceLoads.set(url, load);
  }
  return undefined;
}

/** For tests: forget loaded typefaces, or seed one. */
export function setTypefaceForTesting(url: string, font: Font | undefined): void {
  if (font) typefaces.set(url, font);
  else typefaces.delete(url);
}

// Pictures of stickers, decoded once per address.
const images = new Map<string, HTMLImageElement>();
const imageLoads = new Set<string>();

function requestImage(url: string, onReady: () => void): HTMLImageElement | undefined {
  const cached = images.get(url);
  if (cached) return cached;
  if (!isLoadableDocumentUrl(url) || imageLoads.has(url) || typeof Image === 'undefined') return undefined;
  imageLoads.add(url);
  const image = new Image();
  image.crossOrigin = 'anonymous';
  image.onload = () => {
    imageLoads.delete(url);
    images.set(url, image);
    onReady();
  };
  image.onerror = () => imageLoads.delete(url);
  image.src = url;
  return undefined;
}

type Canvas2D = CanvasRenderingContext2D;

/** Releases the geometries, materials and textures of an object and everything under it. */
function release(object: THREE.Object3D): void {
  object.traverse((node) => {
    const mesh = node as THREE.Mesh;
    mesh.geometry?.dispose();
    const materials = mesh.material ? (Array.isArray(mesh.material) ? mesh.material : [mesh.material]) : [];
    for (const material of materials) {
      (material as THREE.MeshBasicMaterial).map?.dispose();
      material.dispose();
    }
  });
}

/**
 * Layer objects built from a clip's look (extruded lines, mesh primitives), kept by what they were
 * built from so that the next frame of the same look reuses them; past `bound` looks the least
 * recently used is released.
 */
class BuiltLooks {
  private readonly looks = new Map<string, THREE.Object3D>();
  private readonly kept = new WeakSet<THREE.Object3D>();

  constructor(private readonly bound: number) {}

  get(key: string): THREE.Object3D | undefined {
    const object = this.looks.get(key);
    if (object) {
      this.looks.delete(key);
      this.looks.set(key, object);
    }
    return object;
  }

  set(key: string, object: THREE.Object3D): void {
    this.looks.set(key, object);
    this.kept.add(object);
    for (const [oldest, built] of this.looks) {
      if (this.looks.size <= this.bound) break;
      this.looks.delete(oldest);
      this.kept.delete(built);
      built.removeFromParent();
      release(built);
    }
  }

  holds(object: THREE.Object3D): boolean {
    return this.kept.has(object);
  }

  releaseAll(): void {
    for (const built of this.looks.values()) release(built);
    this.looks.clear();
  }
}

/** How many looks of extruded text and of mesh primitives are kept at most. */
const KEPT_LOOKS = 16;

/** The frame-sized canvas that flat layers (text, shapes, SVG, stickers) are drawn on, with its texture and plane, kept. */
interface FlatLayer {
  canvas: HTMLCanvasElement;
  ctx: Canvas2D | null;
  texture: THREE.CanvasTexture;
  material: THREE.MeshBasicMaterial;
  mesh: THREE.Mesh;
  width: number;
  height: number;
}

export interface ThreeLayerRendererOptions {
  /** Makes the WebGL renderer for the output canvas (tests give their own). */
  createRenderer?: (canvas: HTMLCanvasElement) => Pick<THREE.WebGLRenderer, 'setSize' | 'setClearColor' | 'render' | 'clear' | 'dispose'>;
  /** The output canvas (tests give their own). */
  canvas?: HTMLCanvasElement;
}

export class ThreeJSLayerRenderer {
  readonly canvas: HTMLCanvasElement;
  private readonly renderer: NonNullable<ReturnType<NonNullable<ThreeLayerRendererOptions['createRenderer']>>>;
  private readonly scene = new THREE.Scene();
  readonly camera: THREE.PerspectiveCamera;
  private readonly lights: THREE.Object3D[];
  /** The flat layers' canvas and plane, made once per output size and kept. */
  private flat: FlatLayer | null = null;
  /** Extruded text and mesh primitives by their look. */
  private readonly looks = new BuiltLooks(KEPT_LOOKS);
  /** The media plane's objects, made once and kept: `clear` takes them out of the scene without releasing them. */
  private media: { canvas: HTMLCanvasElement; ctx: Canvas2D; texture: THREE.CanvasTexture; material: THREE.MeshBasicMaterial; mesh: THREE.Mesh; group: THREE.Group } | null = null;
  private width: number;
  private height: number;
  private fontReady: (() => void) | null = null;
  private redraw: (() => void) | null = null;

  constructor(width: number, height: number, options: ThreeLayerRendererOptions = {}) {
    this.width = width;
    this.height = height;
    this.canvas = options.canvas ?? document.createElement('canvas');
    this.renderer = (options.createRenderer ?? ((canvas) => new THREE.WebGLRenderer({ canvas, alpha: true, antialias: true, preserveDrawingBuffer: true })))(
      this.canvas,
    );
    this.renderer.setClearColor(0x000000, 0);
    this.renderer.setSize(width, height, false);
    this.camera = new THREE.PerspectiveCamera();
    this.resetCamera();
    const ambient = new THREE.AmbientLight(0xffffff, 0.7);
    const directional = new THREE.DirectionalLight(0xffffff, 0.6);
    directional.position.set(0.5, 1, 1).normalize().multiplyScalar(500);
    this.lights = [ambient, directional];
    this.scene.add(...this.lights);
  }

  setFontReadyCallback(callback: (() => void) | null): void {
    this.fontReady = callback;
  }

  /** Called when a picture or SVG a layer uses finishes loading. */
  setRedrawCallback(callback: (() => void) | null): void {
    this.redraw = callback;
  }

  resize(width: number, height: number): void {
    this.width = width;
    this.height = height;
    this.renderer.setSize(width, height, false);
    this.resetCamera();
  }

  getScene(): THREE.Scene {
    return this.scene;
  }

  /**
   * Puts the camera `distance` pixels in front of the frame's centre, with the field of view that
   * shows the plane z = 0 as the whole frame. Whatever of a turned layer comes nearer than the
   * camera is behind the viewer and not drawn; the far plane holds anything the frame can show.
   */
  private resetCamera(distance = DEFAULT_CAMERA_DISTANCE): void {
    const d = Number.isFinite(distance) && distance > 0 ? distance : DEFAULT_CAMERA_DISTANCE;
    const camera = this.camera;
    camera.position.set(0, 0, d);
    camera.fov = THREE.MathUtils.radToDeg(2 * Math.atan(Math.max(1, this.height) / 2 / d));
    camera.aspect = Math.max(1, this.width) / Math.max(1, this.height);
    camera.near = Math.min(1, d / 10);
    camera.far = d + 4 * Math.max(this.width, this.height, 1);
    camera.updateProjectionMatrix();
  }

  /**
   * Places an object: its anchor at `x`, `y` pixels from the frame's centre (y down), scaled, turned
   * about X and Y and clockwise on screen, seen from `perspective` pixels away (for this layer alone).
   */
  private place(object: THREE.Object3D, x: number, y: number, scale: { x: number; y: number }, rotation: number, rotateX: number, rotateY: number, perspective: number | undefined): void {
    object.position.set(x, -y, 0);
    object.scale.set(scale.x, scale.y, 1);
    const deg = THREE.MathUtils.degToRad;
    // Screen y points down and scene y up: a clockwise turn on screen is a negative turn about z.
    object.rotation.set(deg(rotateX), deg(rotateY), -deg(rotation), 'XYZ');
    this.resetCamera(num(perspective, DEFAULT_CAMERA_DISTANCE));
  }

  /**
   * Places an object by a text or graphic transform (positions are fractions of the frame); the
   * turn about Z adds to the in-plane rotation, and the perspective distance is in output pixels.
   */
  applyTransform(object: THREE.Object3D, transform: Transform3D, width = this.width, height = this.height): void {
    const r3 = transform.rotate3d;
    this.place(
      object,
      (transform.position.x - 0.5) * width,
      (transform.position.y - 0.5) * height,
      transform.scale,
      num(transform.rotation, 0) + num(r3?.z, 0),
      num(r3?.x, 0),
      num(r3?.y, 0),
      transform.perspective,
    );
  }

  /**
   * The kept canvas that a video or image picture is drawn on before `renderMediaPlane` lays it in
   * the scene: at least the output's size, cleared, its transform reset. Null without a 2D context.
   */
  mediaPictureContext(): Canvas2D | null {
    const w = Math.max(1, Math.ceil(this.width));
    const h = Math.max(1, Math.ceil(this.height));
    let media = this.media;
    if (!media || media.canvas.width < w || media.canvas.height < h) {
      const canvas = media?.canvas ?? document.createElement('canvas');
      canvas.width = Math.max(w, media?.canvas.width ?? 0);
      canvas.height = Math.max(h, media?.canvas.height ?? 0);
      const ctx = canvas.getContext('2d');
      if (!ctx) return null;
      // A texture keeps the size it was first uploaded at: a larger canvas takes a new one.
      media?.texture.dispose();
      const texture = this.createCanvasTexture(canvas) as THREE.CanvasTexture;
      if (media) {
        media.material.map = texture;
        media.material.needsUpdate = true;
        media = Object.assign(media, { ctx, texture });
      } else {
        const material = new THREE.MeshBasicMaterial({ map: texture, side: THREE.DoubleSide, transparent: true });
        const mesh = new THREE.Mesh(new THREE.PlaneGeometry(1, 1), material);
        const group = new THREE.Group();
        group.add(mesh);
        media = { canvas, ctx, texture, material, mesh, group };
      }
      this.media = media;
    }
    const ctx = media.ctx;
    ctx.setTransform(1, 0, 0, 1, 0, 0);
    ctx.globalAlpha = 1;
    ctx.globalCompositeOperation = 'source-over';
    ctx.clearRect(0, 0, media.canvas.width, media.canvas.height);
    return ctx;
  }

  /**
   * The picture drawn on the media canvas as a plane placed in the scene: the same objects every
   * time, the texture uploaded afresh. Drawn at full opacity with normal blending: the caller lays
   * the output over the frame with the layer's opacity and blend mode.
   */
  renderMediaPlane(placement: MediaPlacement): THREE.Object3D | null {
    const media = this.media;
    if (!media) return null;
    const { rect, picture } = placement;
    const texture = media.texture;
    const u = Math.min(1, picture.width / media.canvas.width);
    const v = Math.min(1, picture.height / media.canvas.height);
    // The picture fills the canvas's top-left corner; the texture's v runs upwards.
    texture.repeat.set(u, v);
    texture.offset.set(0, 1 - v);
    texture.needsUpdate = true;
    media.mesh.scale.set(rect.width, rect.height, 1);
    media.mesh.position.set(rect.x + rect.width / 2, -(rect.y + rect.height / 2), 0);
    const p = placement;
    this.place(media.group, p.position.x, p.position.y, p.scale, p.rotation, p.rotateX, p.rotateY, p.perspective);
    return media.group;
  }

  /** Blending from the blend mode; opacity = layer opacity × blendOpacity / 100. */
  applyBlendMode(material: THREE.Material, blendMode: string | undefined, opacity: number, blendOpacity?: number): void {
    material.blending = blendingForMode(blendMode);
    material.transparent = true;
    material.opacity = opacity * (num(blendOpacity, 100) / 100);
  }

  renderTextClip(clip: TextClip, width = this.width, height = this.height): THREE.Object3D {
    const settings = (clip.text3d ?? undefined) as Text3DSettings | undefined;
    if (settings?.enabled) {
      const url = TYPEFACE_URLS[typefaceForWeight(clip.style.fontWeight)];
      const font = requestTypeface(url, () => this.fontReady?.());
      const group = font ? this.buildText3DMesh(clip, font, width, height) : null;
      if (group) return group;
    }
    this.createTextTexture(clip, width, height);
    return this.flatPlane(clip, width, height);
  }

  /** The lines extruded in the typeface, centred on the group's origin; null when the build fails. */
  buildText3DMesh(clip: TextClip, font: Font, width = this.width, height = this.height): THREE.Group | null {
    try {
      const style = clip.style;
      const settings = (clip.text3d ?? {}) as Text3DSettings;
      const fontSize = num(style.fontSize, 48);
      const lineStep = fontSize * num(style.lineHeight, 1.2);
      const depth = Math.max(1, num(settings.depth, 12));
      const bevelThickness = num(settings.bevelThickness, 0);
      const bevelSize = num(settings.bevelSize, 0);
      const front = str(settings.frontColor) ?? str(style.color) ?? '#ffffff';
      const side = str(settings.sideColor) ?? darkenColor(front);
      const opacity = num(clip.transform.opacity, 1);
      const align = str(style.textAlign) ?? 'center';
      const underline = underlined(style as Record<string, unknown>);
      const physical = settings.material === 'physical';
      const look = JSON.stringify([
        'text',
        font.data.familyName,
        (font.data as { resolution?: number }).resolution,
        clip.text,
        fontSize,
        lineStep,
        depth,
        bevelThickness,
        bevelSize,
        settings.bevelSegments,
        front,
        side,
        physical,
        physical ? [settings.metalness, settings.roughness] : null,
        align,
        underline,
      ]);
      const kept = this.looks.get(look) as THREE.Group | undefined;
      if (kept) {
        kept.traverse((node) => {
          const m = (node as THREE.Mesh).material;
          for (const material of m ? (Array.isArray(m) ? m : [m]) : []) material.opacity = opacity;
        });
        this.applyTransform(kept, clip.transform as Transform3D, width, height);
        return kept;
      }
      const materials: THREE.Material[] =
        settings.material === 'physical'
          ? [front, side].map(
              (color) => new THREE.MeshStandardMaterial({ color, metalness: num(settings.metalness, 0.4), roughness: num(settings.roughness, 0.45) }),
            )
          : [front, side].map((color) => new THREE.MeshBasicMaterial({ color }));
      for (const m of materials) Object.assign(m, { transparent: true, opacity });
      const group = new THREE.Group();
      const lines = clip.text.split('\n');
      const n = lines.length;
      lines.forEach((line, i) => {
        if (line === '') return;
        const geometry = new TextGeometry(line, {
          font,
          size: fontSize,
          depth,
          curveSegments: 4,
          bevelEnabled: bevelThickness > 0 || bevelSize > 0,
          bevelThickness,
          bevelSize,
          bevelSegments: Math.max(1, num(settings.bevelSegments, 3)),
          bevelOffset: 0,
        });
        geometry.computeBoundingBox();
        const box = geometry.boundingBox!;
        const w = box.max.x - box.min.x;
        const shift = align === 'center' ? -w / 2 : align === 'right' ? -w : 0;
        const baseline = -i * lineStep + ((n - 1) * lineStep) / 2;
        geometry.translate(shift, baseline, -depth / 2);
        group.add(new THREE.Mesh(geometry, materials));
        if (underline) {
          // A bar under the line, as deep as the letters, just below their baseline.
          const thickness = Math.max(1, fontSize / 16);
          const bar = new THREE.BoxGeometry(w, thickness, depth);
          bar.translate(shift + box.min.x + w / 2, baseline - Math.max(1, fontSize * 0.06) - thickness / 2, 0);
          group.add(new THREE.Mesh(bar, materials[0]));
        }
      });
      this.applyTransform(group, clip.transform as Transform3D, width, height);
      this.looks.set(look, group);
      return group;
    } catch (error) {
      console.error(`${TAG} 3D text build failed:`, error);
      return null;
    }
  }

  /** The flat layers' canvas with the text drawn on it, as a texture. */
  createTextTexture(clip: TextClip, width = this.width, height = this.height): THREE.Texture {
    return this.drawFlat(width, height, (ctx) => {
      const style = clip.style;
      ctx.font = textStyleFont(style);
      ctx.fillStyle = str(style.color) ?? '#ffffff';
      ctx.textAlign = (str(style.textAlign) ?? 'center') as CanvasTextAlign;
      ctx.textBaseline = 'middle';
      castDropShadow(ctx, textShadow(style));
      const stroke = !!str(style.strokeColor) && num(style.strokeWidth, 0) !== 0;
      const lines = clip.text.split('\n');
      const step = num(style.fontSize, 48) * num(style.lineHeight, 1.2);
      const background = str(style.backgroundColor);
      const radius = Math.max(0, num((clip.transform as Transform3D).borderRadius, 0));
      lines.forEach((line, i) => {
        const y = height / 2 + (i - (lines.length - 1) / 2) * step;
        if (background) {
          // The box behind the line, as the 2D drawer makes it: the line's width and 20 px, one line tall, centred on the anchor.
          const w = lineWidth(ctx, line, style as Record<string, unknown>) + 20;
          ctx.save();
          ctx.fillStyle = background;
          ctx.beginPath();
          if (radius > 0 && typeof ctx.roundRect === 'function') ctx.roundRect(width / 2 - w / 2, y - step / 2, w, step, Math.min(radius, w / 2, step / 2));
          else ctx.rect(width / 2 - w / 2, y - step / 2, w, step);
          ctx.fill();
          ctx.restore();
        }
        drawTextLine(ctx, line, width / 2, y, style as Record<string, unknown>, stroke);
      });
    });
  }

  createCanvasTexture(canvas: HTMLCanvasElement): THREE.Texture {
    const texture = new THREE.CanvasTexture(canvas);
    texture.colorSpace = THREE.SRGBColorSpace;
    texture.needsUpdate = true;
    return texture;
  }

  /**
   * The flat layers' canvas of the size, cleared, its texture and plane with it: made on first need
   * and again only when the size changes.
   */
  private flatLayer(width: number, height: number): FlatLayer {
    let flat = this.flat;
    if (!flat || flat.width !== width || flat.height !== height) {
      const canvas = flat?.canvas ?? document.createElement('canvas');
      canvas.width = Math.max(1, Math.round(width));
      canvas.height = Math.max(1, Math.round(height));
      // A texture and a plane keep their size: a new size takes new ones.
      flat?.texture.dispose();
      flat?.mesh.geometry.dispose();
      const texture = this.createCanvasTexture(canvas) as THREE.CanvasTexture;
      const geometry = new THREE.PlaneGeometry(width, height);
      const material = flat?.material ?? new THREE.MeshBasicMaterial({ side: THREE.DoubleSide });
      material.map = texture;
      material.needsUpdate = true;
      const mesh = flat?.mesh ?? new THREE.Mesh(geometry, material);
      mesh.geometry = geometry;
      flat = { canvas, ctx: canvas.getContext('2d'), texture, material, mesh, width, height };
      this.flat = flat;
    }
    const ctx = flat.ctx;
    if (ctx) {
      ctx.setTransform(1, 0, 0, 1, 0, 0);
      ctx.clearRect(0, 0, flat.canvas.width, flat.canvas.height);
    }
    return flat;
  }

  /** Draws on the flat layers' canvas (its state restored after) and returns its texture, marked for upload. */
  private drawFlat(width: number, height: number, draw: (ctx: Canvas2D) => void): THREE.Texture {
    const flat = this.flatLayer(width, height);
    const ctx = flat.ctx;
    if (ctx) {
      ctx.save();
      try {
        draw(ctx);
      } finally {
        ctx.restore();
      }
    }
    flat.texture.needsUpdate = true;
    return flat.texture;
  }

  /** The flat layers' plane with what was last drawn on their canvas, blended and placed by the clip. */
  private flatPlane(clip: { transform: Transform; blendMode?: string; blendOpacity?: number }, width: number, height: number): THREE.Mesh {
    const flat = this.flat ?? this.flatLayer(width, height);
    this.applyBlendMode(flat.material, clip.blendMode, num(clip.transform.opacity, 1), clip.blendOpacity);
    this.applyTransform(flat.mesh, clip.transform as Transform3D, width, height);
    return flat.mesh;
  }

  /**
   * A mesh primitive for a "mesh-" type (null for one outside the table), else a flat shape plane:
   * drawn on its canvas by `draw` when given (the 2D shape drawer, centred and at rest, so the
   * outline, fill, stroke and shadow are the 2D ones), else by the plane's own drawing.
   */
  renderShapeClip(clip: ShapeClip, width = this.width, height = this.height, draw?: (ctx: Canvas2D, width: number, height: number) => void): THREE.Object3D | null {
    if (clip.shapeType.startsWith('mesh-')) return this.buildShape3DMesh(clip, width, height);
    this.drawFlat(width, height, (ctx) => (draw ? draw(ctx, width, height) : drawFlatShape(ctx, clip, width, height)));
    return this.flatPlane(clip, width, height);
  }

  buildShape3DMesh(clip: ShapeClip, width = this.width, height = this.height): THREE.Mesh | null {
    const s = 0.15 * Math.min(width, height);
    const style = clip.style as { fill?: { color?: string }; material3d?: { kind?: string; metalness?: number; roughness?: number } };
    const color = str(style.fill?.color) ?? '#3b82f6';
    const m3 = style.material3d ?? {};
    const physical = (m3.kind ?? 'physical') === 'physical';
    const look = JSON.stringify(['mesh', clip.shapeType, s, color, physical, physical ? [m3.metalness, m3.roughness] : null]);
    const kept = this.looks.get(look) as THREE.Mesh | undefined;
    if (kept) {
      (kept.material as THREE.Material).opacity = num(clip.transform.opacity, 1);
      this.applyTransform(kept, clip.transform as Transform3D, width, height);
      return kept;
    }
    const geometry = meshGeometry(clip.shapeType, s);
    if (!geometry) return null;
    const material =
      physical
        ? new THREE.MeshStandardMaterial({ color, metalness: num(m3.metalness, 0.3), roughness: num(m3.roughness, 0.5) })
        : new THREE.MeshBasicMaterial({ color });
    Object.assign(material, { transparent: true, opacity: num(clip.transform.opacity, 1) });
    const mesh = new THREE.Mesh(geometry, material);
    this.applyTransform(mesh, clip.transform as Transform3D, width, height);
    this.looks.set(look, mesh);
    return mesh;
  }

  /**
   * The SVG on the flat layers' plane: `draw` draws it on the plane's canvas centred and at rest (the
   * 2D SVG drawer, with its raster, colours and entry or exit motion; its rasters are its own).
   */
  renderSVGClip(clip: SVGClip, width: number, height: number, draw: (ctx: Canvas2D, width: number, height: number) => void): THREE.Mesh {
    this.drawFlat(width, height, (ctx) => draw(ctx, width, height));
    return this.flatPlane(clip, width, height);
  }

  /** The picture at its natural size, centred; empty while loading or when its address may not be loaded. */
  renderStickerClip(clip: StickerClip, width = this.width, height = this.height): THREE.Mesh {
    const image = requestImage(clip.imageUrl, () => this.redraw?.());
    this.drawFlat(width, height, (ctx) => {
      if (!image || image.naturalWidth <= 0) return;
      roundedClip(ctx, (width - image.naturalWidth) / 2, (height - image.naturalHeight) / 2, image.naturalWidth, image.naturalHeight, num((clip.transform as Transform3D).borderRadius, 0));
      ctx.drawImage(image, (width - image.naturalWidth) / 2, (height - image.naturalHeight) / 2);
    });
    return this.flatPlane(clip, width, height);
  }

  render(): HTMLCanvasElement {
    this.renderer.render(this.scene, this.camera);
    return this.canvas;
  }

  /**
   * Removes the layer objects and releases what they hold, but for what the renderer keeps for the
   * next frames (the flat and media planes, built looks); lights stay and the camera is reset.
   */
  clear(): void {
    for (const child of [...this.scene.children]) {
      if (this.lights.includes(child)) continue;
      this.scene.remove(child);
      if (child === this.media?.group || child === this.flat?.mesh || this.looks.holds(child)) continue;
      release(child);
    }
    this.resetCamera();
    this.renderer.clear();
  }

  dispose(): void {
    this.clear();
    this.looks.releaseAll();
    if (this.flat) {
      release(this.flat.mesh);
      this.flat = null;
    }
    if (this.media) {
      this.media.mesh.geometry.dispose();
      this.media.material.dispose();
      this.media.texture.dispose();
      this.media = null;
    }
    this.renderer.dispose();
  }
}

function meshGeometry(shapeType: string, s: number): THREE.BufferGeometry | null {
  switch (shapeType) {
    case 'mesh-cube':
      return new THREE.BoxGeometry(s, s, s);
    case 'mesh-sphere':
      return new THREE.SphereGeometry(s / 2, 32, 32);
    case 'mesh-torus':
      return new THREE.TorusGeometry(s / 2, s / 6, 16, 48);
    case 'mesh-cone':
      return new THREE.ConeGeometry(s / 2, s, 32);
    case 'mesh-cylinder':
      return new THREE.CylinderGeometry(s / 2, s / 2, s, 32);
    case 'mesh-icosahedron':
      return new THREE.IcosahedronGeometry(s / 2, 0);
    default:
      return null;
  }
}

/** Cuts the context to a rectangle with corners rounded by `radius` (nothing when it is 0). */
function roundedClip(ctx: Canvas2D, x: number, y: number, w: number, h: number, radius: number): void {
  if (!(radius > 0) || typeof ctx.roundRect !== 'function') return;
  ctx.beginPath();
  ctx.roundRect(x, y, w, h, Math.min(radius, w / 2, h / 2));
  ctx.clip();
}

/** A flat shape drawn unscaled at the canvas centre; its plane carries position, scale and rotation. */
function drawFlatShape(ctx: Canvas2D, clip: ShapeClip, width: number, height: number): void {
  const style = clip.style as {
    fill?: { color?: string };
    stroke?: { color?: string; width?: number; dashArray?: number[] };
    shadow?: { color?: string; blur?: number; offsetX?: number; offsetY?: number };
    cornerRadius?: number;
  };
  const c = 0.15 * Math.min(width, height);
  const h = c / 2;
  ctx.save();
  ctx.translate(width / 2, height / 2);
  castDropShadow(ctx, style.shadow ?? {}, 1, '#000000');
  ctx.beginPath();
  const polygon = (points: Array<[number, number]>) => {
    points.forEach(([x, y], i) => (i === 0 ? ctx.moveTo(x, y) : ctx.lineTo(x, y)));
    ctx.closePath();
  };
  let drawn = true;
  switch (clip.shapeType) {
    case 'rectangle': {
      // The border radius is in pixels of a 1080-line frame, as the shape's size follows the output's.
      const border = (num(clip.transform.borderRadius, 0) * Math.min(width, height)) / 1080;
      const r = Math.min(Math.max(num(style.cornerRadius, 0), border), h);
      if (r > 0 && typeof ctx.roundRect === 'function') ctx.roundRect(-h, -h, c, c, r);
      else ctx.rect(-h, -h, c, c);
      break;
    }
    case 'circle':
    case 'ellipse':
      ctx.arc(0, 0, h, 0, 2 * Math.PI);
      break;
    case 'triangle':
      polygon([[0, -h], [h, h], [-h, h]]);
      break;
    case 'line':
      ctx.moveTo(-h, 0);
      ctx.lineTo(h, 0);
      break;
    case 'star':
      polygon(Array.from({ length: 10 }, (_, i) => {
        const radius = i % 2 === 0 ? h : 0.4 * h;
        const angle = -Math.PI / 2 + (i * Math.PI) / 5;
        return [radius * Math.cos(angle), radius * Math.sin(angle)] as [number, number];
      }));
      break;
    case 'polygon':
      polygon(Array.from({ length: 6 }, (_, i) => {
        const angle = -Math.PI / 2 + (i * Math.PI) / 3;
        return [h * Math.cos(angle), h * Math.sin(angle)] as [number, number];
      }));
      break;
    default:
      drawn = false;
  }
  if (drawn) {
    if (style.fill?.color && clip.shapeType !== 'line') {
      ctx.fillStyle = style.fill.color;
      ctx.fill();
    }
    if (num(style.stroke?.width, 0) > 0) {
      ctx.strokeStyle = style.stroke?.color ?? '#000000';
      ctx.lineWidth = num(style.stroke?.width, 0);
      if (Array.isArray(style.stroke?.dashArray)) ctx.setLineDash(style.stroke.dashArray);
      ctx.stroke();
    }
  }
  ctx.restore();
}
