/**
 * Particle effects drawn live over the stage: transparent WebGL canvases above the stage canvas,
 * one Three.js point cloud of round points each, one canvas per blend mode in use that the page
 * blends with the stage by that mode (painted over, added, multiplied, screened). The overlay
 * keeps the particle engine in step with the effect list and the playhead (by the wall clock while
 * playing, one 1/30 s step per paused move) and draws the engine's particles.
 */
import { useEffect, useMemo, useRef, useSyncExternalStore } from 'react';
import * as THREE from 'three';
import { getParticleEngine, type Particle, type ParticleEffect } from '@/engines/particles/particle-engine';
import { MAX_DRAWN_PARTICLES, parseParticleColor } from './particle-points';
import type { ParticleBlendMode } from '@/services/presets/particle-presets';

export interface ParticleOverlayProps {
  effects: readonly ParticleEffect[];
  /** Output pixels. */
  width: number;
  height: number;
  /** Timeline seconds. */
  currentTime: number;
  playing: boolean;
}

const PAUSED_STEP = 1 / 30;

const MODES: readonly ParticleBlendMode[] = ['normal', 'add', 'multiply', 'screen'];

/**
 * How a layer of one blend mode meets the stage under it (the page composites the layer's canvas
 * by this) and how its own particles meet one another in its buffer, which holds premultiplied
 * colour: over, added, screened; a multiplied layer lays its particles over one another and the
 * page multiplies the whole layer with the stage.
 */
const LAYER_BLEND: Record<ParticleBlendMode, { css: string; src: THREE.BlendingDstFactor; dst: THREE.BlendingDstFactor; srcAlpha: THREE.BlendingDstFactor; dstAlpha: THREE.BlendingDstFactor }> = {
  normal: { css: 'normal', src: THREE.OneFactor, dst: THREE.OneMinusSrcAlphaFactor, srcAlpha: THREE.OneFactor, dstAlpha: THREE.OneMinusSrcAlphaFactor },
  add: { css: 'plus-lighter', src: THREE.OneFactor, dst: THREE.OneFactor, srcAlpha: THREE.OneFactor, dstAlpha: THREE.OneFactor },
  multiply: { css: 'multiply', src: THREE.OneFactor, dst: THREE.OneMinusSrcAlphaFactor, srcAlpha: THREE.OneFactor, dstAlpha: THREE.OneMinusSrcAlphaFactor },
  screen: { css: 'screen', src: THREE.OneFactor, dst: THREE.OneMinusSrcColorFactor, srcAlpha: THREE.OneFactor, dstAlpha: THREE.OneMinusSrcAlphaFactor },
};

function modeOf(effect: Pick<ParticleEffect, 'config'> | undefined): ParticleBlendMode {
  const mode = effect?.config.blendMode;
  return MODES.includes(mode as ParticleBlendMode) ? (mode as ParticleBlendMode) : 'normal';
}

// Round points of the particle's size in output pixels, in premultiplied colour at its opacity.
const VERTEX = `
attribute vec4 tint;
attribute float size;
uniform float scale;
varying vec4 vTint;
void main() {
  vTint = tint;
  gl_PointSize = max(1.0, size * scale);
  gl_Position = projectionMatrix * modelViewMatrix * vec4(position, 1.0);
}`;
const FRAGMENT = `
varying vec4 vTint;
void main() {
  if (length(gl_PointCoord - vec2(0.5)) > 0.5) discard;
  gl_FragColor = vec4(vTint.rgb * vTint.a, vTint.a);
}`;

/** One layer's point buffer: x, y, z; r, g, b, opacity; size, per point. */
interface LayerBuffers {
  positions: Float32Array;
  tints: Float32Array;
  sizes: Float32Array;
}

interface Scene {
  mode: ParticleBlendMode;
  renderer: THREE.WebGLRenderer;
  scene: THREE.Scene;
  camera: THREE.OrthographicCamera;
  geometry: THREE.BufferGeometry;
  material: THREE.ShaderMaterial;
  buffers: LayerBuffers;
  attributes: THREE.BufferAttribute[];
}

function createScene(width: number, height: number, mode: ParticleBlendMode): Scene {
  const renderer = new THREE.WebGLRenderer({ alpha: true, antialias: true, premultipliedAlpha: true });
  renderer.setClearColor(0x000000, 0);
  const ratio = Math.min(window.devicePixelRatio || 1, 2);
  renderer.setPixelRatio(ratio);
  renderer.setSize(width, height, false);
  const canvas = renderer.domElement;
  const blend = LAYER_BLEND[mode];
  canvas.style.cssText = `position:absolute;inset:0;width:100%;height:100%;object-fit:contain;pointer-events:none;z-index:50;mix-blend-mode:${blend.css}`;
  canvas.dataset.testid = 'particle-overlay';
  canvas.dataset.blend = mode;
  const camera = new THREE.OrthographicCamera(0, width, height, 0, 0.1, 1000);
  camera.position.z = 100;
  const buffers: LayerBuffers = { positions: new Float32Array(MAX_DRAWN_PARTICLES * 3), tints: new Float32Array(MAX_DRAWN_PARTICLES * 4), sizes: new Float32Array(MAX_DRAWN_PARTICLES) };
  const geometry = new THREE.BufferGeometry();
  const attributes = [
    new THREE.BufferAttribute(buffers.positions, 3).setUsage(THREE.DynamicDrawUsage),
    new THREE.BufferAttribute(buffers.tints, 4).setUsage(THREE.DynamicDrawUsage),
    new THREE.BufferAttribute(buffers.sizes, 1).setUsage(THREE.DynamicDrawUsage),
  ];
  geometry.setAttribute('position', attributes[0]!);
  geometry.setAttribute('tint', attributes[1]!);
  geometry.setAttribute('size', attributes[2]!);
  geometry.setDrawRange(0, 0);
  const material = new THREE.ShaderMaterial({
    vertexShader: VERTEX,
    fragmentShader: FRAGMENT,
    // canvas pixels per output pixel
    uniforms: { scale: { value: ratio } },
    transparent: true,
    depthTest: false,
    depthWrite: false,
    blending: THREE.CustomBlending,
    blendEquation: THREE.AddEquation,
    blendSrc: blend.src as THREE.BlendingSrcFactor,
    blendDst: blend.dst,
    blendSrcAlpha: blend.srcAlpha as THREE.BlendingSrcFactor,
    blendDstAlpha: blend.dstAlpha,
  });
  const points = new THREE.Points(geometry, material);
  points.frustumCulled = false;
  const scene = new THREE.Scene();
  scene.add(points);
  return { mode, renderer, scene, camera, geometry, material, buffers, attributes };
}

function releaseScene(s: Scene): void {
  s.geometry.dispose();
  s.material.dispose();
  s.renderer.dispose();
  s.renderer.domElement.remove();
}

// Effects use a handful of colours: each is parsed once.
const colours = new Map<string, [number, number, number]>();

function colourOf(text: string): [number, number, number] {
  let rgb = colours.get(text);
  if (!rgb) {
    if (colours.size >= 1024) colours.clear();
    rgb = parseParticleColor(text);
    colours.set(text, rgb);
  }
  return rgb;
}

/**
 * Writes the live particles of the layer's effects into its buffer from slot `from`, flipped to y
 * up for a frame `height` tall; gives the slot after the last written.
 */
function writeLayer(b: LayerBuffers, particles: readonly Particle[], from: number, height: number): number {
  let at = from;
  for (let i = 0; i < particles.length && at < MAX_DRAWN_PARTICLES; i++) {
    const p = particles[i]!;
    const [r, g, bl] = colourOf(p.color);
    b.positions[at * 3] = p.position.x;
    b.positions[at * 3 + 1] = height - p.position.y;
    b.positions[at * 3 + 2] = p.position.z;
    const alpha = p.active ? Math.min(1, Math.max(0, p.opacity)) : 0;
    b.tints[at * 4] = r;
    b.tints[at * 4 + 1] = g;
    b.tints[at * 4 + 2] = bl;
    b.tints[at * 4 + 3] = alpha;
    b.sizes[at] = Math.max(0, p.size);
    at++;
  }
  return at;
}

/** The overlay's layers, one per blend mode in use, made on first need at the overlay's size. */
interface Layers {
  host: HTMLElement;
  width: number;
  height: number;
  scenes: Map<ParticleBlendMode, Scene>;
  /** The next free slot of each layer while a frame is written. */
  counts: Map<ParticleBlendMode, number>;
  failed: boolean;
}

function layerFor(layers: Layers, mode: ParticleBlendMode): Scene | null {
  const known = layers.scenes.get(mode);
  if (known || layers.failed) return known ?? null;
  let made: Scene;
  try {
    made = createScene(layers.width, layers.height, mode);
  } catch (error) {
    layers.failed = true;
    console.warn('[ParticleOverlay] WebGL is not available; particles are not drawn:', error);
    return null;
  }
  // layers stay in the order of the modes, whichever is made first
  const after = MODES.slice(MODES.indexOf(mode) + 1)
    .map((m) => layers.scenes.get(m)?.renderer.domElement)
    .find((c) => c);
  layers.host.insertBefore(made.renderer.domElement, after ?? null);
  layers.scenes.set(mode, made);
  return made;
}

export function ParticleOverlay({ effects, width, height, currentTime, playing }: ParticleOverlayProps) {
  const hostRef = useRef<HTMLDivElement>(null);
  const layersRef = useRef<Layers | null>(null);
  const seenRef = useRef(new Set<string>());
  const timeRef = useRef(currentTime);
  timeRef.current = currentTime;
  const engine = getParticleEngine();

  /** Each effect's particles into the layer of its blend mode, then one render of each layer. */
  const draw = () => {
    const layers = layersRef.current;
    if (!layers) return;
    for (const mode of MODES) layers.counts.set(mode, 0);
    for (const id of engine.getActiveEffectIds()) {
      const mode = modeOf(engine.getEffect(id));
      const s = layerFor(layers, mode);
      if (!s) continue;
      layers.counts.set(mode, writeLayer(s.buffers, engine.getParticles(id), layers.counts.get(mode)!, layers.height));
    }
    for (const s of layers.scenes.values()) {
      const count = layers.counts.get(s.mode)!;
      for (const a of s.attributes) a.needsUpdate = true;
      s.geometry.setDrawRange(0, count);
      s.renderer.domElement.dataset.drawn = String(count);
      s.renderer.render(s.scene, s.camera);
    }
  };
  const drawRef = useRef(draw);
  drawRef.current = draw;

  // Size: the engine's canvas, and the WebGL resources made afresh for it.
  useEffect(() => {
    engine.setCanvasSize(width, height);
    const host = hostRef.current;
    if (!host || width <= 0 || height <= 0) return;
    const layers: Layers = { host, width, height, scenes: new Map(), counts: new Map(), failed: false };
    layersRef.current = layers;
    drawRef.current();
    return () => {
      layersRef.current = null;
      for (const s of layers.scenes.values()) releaseScene(s);
    };
  }, [engine, width, height]);

  // Effect list: new ones into the engine, first-seen ones get their config, dropped ones leave.
  useEffect(() => {
    const seen = seenRef.current;
    const listed = new Set<string>();
    for (const effect of effects) {
      listed.add(effect.id);
      if (!engine.getEffect(effect.id)) engine.addEffect(effect);
      else if (!seen.has(effect.id)) engine.updateEffect(effect.id, effect.config);
      seen.add(effect.id);
    }
    for (const id of [...seen]) {
      if (listed.has(id)) continue;
      engine.removeEffect(id);
      seen.delete(id);
    }
  }, [engine, effects]);

  // Playing: the simulation follows the wall clock from the playhead at the start.
  useEffect(() => {
    if (!playing) return;
    const startTime = timeRef.current;
    const startWall = performance.now();
    let last = startWall;
    let frame = 0;
    const tick = (now: number) => {
      const delta = Math.max(0, (now - last) / 1000);
      last = now;
      engine.update(startTime + (now - startWall) / 1000, delta);
      drawRef.current();
      frame = requestAnimationFrame(tick);
    };
    frame = requestAnimationFrame(tick);
    return () => cancelAnimationFrame(frame);
  }, [engine, playing]);

  // Paused: one step at the playhead whenever it or the effect list changes.
  useEffect(() => {
    if (playing) return;
    engine.update(currentTime, PAUSED_STEP);
    drawRef.current();
  }, [engine, playing, currentTime, effects]);

  // No stacking context of its own (no z-index): the layers' blend modes reach the stage under them.
  return <div ref={hostRef} className="pointer-events-none absolute inset-0" data-testid="particle-layer" />;
}

/** The overlay as the stage shows it: while the particle engine holds at least one effect. */
export function StageParticles(props: Omit<ParticleOverlayProps, 'effects'>) {
  const engine = getParticleEngine();
  const version = useSyncExternalStore(
    (notify) => engine.onEffectsChange(notify),
    () => engine.getChangeVersion(),
  );
  // eslint-disable-next-line react-hooks/exhaustive-deps
  const effects = useMemo(() => engine.getAllEffects(), [engine, version]);
  if (effects.length === 0) return null;
  return <ParticleOverlay effects={effects} {...props} />;
}
