/**
 * The particle overlay's point buffer: one preallocated set of positions, colours and sizes for
 * at most `MAX_DRAWN_PARTICLES` points, rewritten in place from the engine's particles.
 */
import type { Particle } from '@/engines/particles/particle-engine';

export const MAX_DRAWN_PARTICLES = 10_000;

export interface PointBuffers {
  /** x, y, z per point. */
  positions: Float32Array;
  /** r, g, b per point, 0..1. */
  colors: Float32Array;
  sizes: Float32Array;
}

export function createPointBuffers(capacity = MAX_DRAWN_PARTICLES): PointBuffers {
  return { positions: new Float32Array(capacity * 3), colors: new Float32Array(capacity * 3), sizes: new Float32Array(capacity) };
}

const HEX6 = /^#?([0-9a-f]{6})$/i;
const RGB = /^rgb\(\s*(\d+(?:\.\d+)?)\s*,\s*(\d+(?:\.\d+)?)\s*,\s*(\d+(?:\.\d+)?)\s*\)$/i;

// Effects use a handful of colours: each is parsed once.
const parsed = new Map<string, [number, number, number]>();

function cachedColor(text: string): [number, number, number] {
  let rgb = parsed.get(text);
  if (!rgb) {
    if (parsed.size >= 1024) parsed.clear();
    rgb = parseParticleColor(text);
    parsed.set(text, rgb);
  }
  return rgb;
}

/** Six hexadecimal digits (with or without "#") or rgb() with three decimal parts; white otherwise. */
export function parseParticleColor(text: string): [number, number, number] {
  const hex = HEX6.exec(text.trim());
  if (hex) {
    const n = parseInt(hex[1]!, 16);
    return [((n >> 16) & 255) / 255, ((n >> 8) & 255) / 255, (n & 255) / 255];
  }
  const rgb = RGB.exec(text.trim());
  if (rgb) return [1, 2, 3].map((k) => Math.min(255, Number(rgb[k])) / 255) as [number, number, number];
  return [1, 1, 1];
}

/**
 * Writes the first particles into the buffers, flipped to y up for a frame `height` tall, their
 * colours scaled by opacity; the rest of the slots go out of sight. Gives the number drawn.
 */
export function writeParticles(buffers: PointBuffers, particles: readonly Particle[], height: number): number {
  const capacity = buffers.sizes.length;
  const count = Math.min(particles.length, capacity);
  const { positions, colors, sizes } = buffers;
  for (let i = 0; i < count; i++) {
    const p = particles[i]!;
    positions[i * 3] = p.position.x;
    positions[i * 3 + 1] = height - p.position.y;
    positions[i * 3 + 2] = p.position.z;
    const [r, g, b] = cachedColor(p.color);
    colors[i * 3] = r * p.opacity;
    colors[i * 3 + 1] = g * p.opacity;
    colors[i * 3 + 2] = b * p.opacity;
    sizes[i] = p.size;
  }
  for (let i = count; i < capacity; i++) {
    positions[i * 3 + 2] = -1000;
    sizes[i] = 0;
  }
  return count;
}
