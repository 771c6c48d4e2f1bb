/**
 * Particle effects drawn live over the stage: a transparent WebGL canvas above the stage canvas
 * with one Three.js point cloud. The overlay keeps the particle engine in step with the effect
 * list and the playhead (by the wall clock while playing, one 1/30 s step per paused move) and
 * draws the engine's particles.
 */
import { useEffect, useMemo, useRef, useSyncExternalStore } from 'react';
import * as THREE from 'three';
import { getParticleEngine, type ParticleEffect } from '@/engines/particles/particle-engine';
import { createPointBuffers, MAX_DRAWN_PARTICLES, writeParticles, type PointBuffers } from './particle-points';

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

interface Scene {
  renderer: THREE.WebGLRenderer;
  scene: THREE.Scene;
  camera: THREE.OrthographicCamera;
  geometry: THREE.BufferGeometry;
  material: THREE.PointsMaterial;
  buffers: PointBuffers;
  attributes: THREE.BufferAttribute[];
}

function createScene(width: number, height: number): Scene {
  const renderer = new THREE.WebGLRenderer({ alpha: true, antialias: true, premultipliedAlpha: false });
  renderer.setClearColor(0x000000, 0);
  renderer.setPixelRatio(Math.min(window.devicePixelRatio || 1, 2));
  renderer.setSize(width, height, false);
  const canvas = renderer.domElement;
  canvas.style.cssText = 'position:absolute;inset:0;width:100%;height:100%;object-fit:contain;pointer-events:none;z-index:50';
  canvas.dataset.testid = 'particle-overlay';
  const camera = new THREE.OrthographicCamera(0, width, height, 0, 0.1, 1000);
  camera.position.z = 100;
  const buffers = createPointBuffers(MAX_DRAWN_PARTICLES);
  const geometry = new THREE.BufferGeometry();
  const attributes = [
    new THREE.BufferAttribute(buffers.positions, 3).setUsage(THREE.DynamicDrawUsage),
    new THREE.BufferAttribute(buffers.colors, 3).setUsage(THREE.DynamicDrawUsage),
    new THREE.BufferAttribute(buffers.sizes, 1).setUsage(THREE.DynamicDrawUsage),
  ];
  geometry.setAttribute('position', attributes[0]!);
  geometry.setAttribute('color', attributes[1]!);
  geometry.setAttribute('size', attributes[2]!);
  geometry.setDrawRange(0, 0);
  const material = new THREE.PointsMaterial({
    size: 12,
    sizeAttenuation: false,
    vertexColors: true,
    transparent: true,
    opacity: 1,
    blending: THREE.AdditiveBlending,
    depthWrite: false,
  });
  const points = new THREE.Points(geometry, material);
  points.frustumCulled = false;
  const scene = new THREE.Scene();
  scene.add(points);
  return { renderer, scene, camera, geometry, material, buffers, attributes };
}

function releaseScene(s: Scene): void {
  s.geometry.dispose();
  s.material.dispose();
  s.renderer.dispose();
  s.renderer.domElement.remove();
}

export function ParticleOverlay({ effects, width, height, currentTime, playing }: ParticleOverlayProps) {
  const hostRef = useRef<HTMLDivElement>(null);
  const sceneRef = useRef<Scene | null>(null);
  const seenRef = useRef(new Set<string>());
  const sizeRef = useRef({ width, height });
  sizeRef.current = { width, height };
  const timeRef = useRef(currentTime);
  timeRef.current = currentTime;
  const engine = getParticleEngine();

  /** The engine's particles into the point buffer, then one render. */
  const draw = () => {
    const particles = engine.getParticles();
    const s = sceneRef.current;
    if (!s) return;
    const count = writeParticles(s.buffers, particles, sizeRef.current.height);
    for (const a of s.attributes) a.needsUpdate = true;
    s.geometry.setDrawRange(0, count);
    s.renderer.domElement.dataset.drawn = String(count);
    s.renderer.render(s.scene, s.camera);
  };
  const drawRef = useRef(draw);
  drawRef.current = draw;

  // Size: the engine's canvas, and the WebGL resources made afresh for it.
  useEffect(() => {
    engine.setCanvasSize(width, height);
    const host = hostRef.current;
    if (!host || width <= 0 || height <= 0) return;
    let s: Scene;
    try {
      s = createScene(width, height);
    } catch (error) {
      console.warn('[ParticleOverlay] WebGL is not available; particles are not drawn:', error);
      return;
    }
    host.appendChild(s.renderer.domElement);
    sceneRef.current = s;
    drawRef.current();
    return () => {
      sceneRef.current = null;
      releaseScene(s);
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

  return <div ref={hostRef} className="pointer-events-none absolute inset-0" style={{ zIndex: 50 }} data-testid="particle-layer" />;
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
