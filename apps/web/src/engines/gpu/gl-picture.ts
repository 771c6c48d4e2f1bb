/**
 * Clip picture processing on WebGL2: one context for the page, the frame uploaded as a texture
 * (a canvas's or a bitmap's bytes copied into a kept buffer, else straight from its `VideoFrame` or
 * element), every step of a per-pixel plan run in one fragment shader, the 3D look-up table held as
 * a 3D texture and the folded per-channel tables as one small texture. The result is read back in
 * one call into the same buffer and handed out on a kept 2D canvas: drawing a WebGL canvas into a
 * 2D one costs many times that where the 2D canvas is not on the GPU.
 *
 * The shader rounds to 8 bits after every step, as the byte passes do, so its pixels stay within
 * a level or two of theirs.
 */
import type { LUTSettings } from '@/project/types';
import { chromaKeyArgs, chromaSpillArgs, grainArgs, numberParam, vignetteArgs } from '@/engines/effects/pixel-passes';
import { copyPictureBytes } from '@/engines/effects/frame-bytes';
import { hslArgs, wheelArgs, type PlanStep } from '@/engines/effects/pixel-kernels';

type GlCanvas = OffscreenCanvas | HTMLCanvasElement;
export type GlSource = TexImageSource;

const MAX_PARAMS = 128;
const MAX_TABLES = 8;

const VERTEX = `#version 300 es
void main() {
  vec2 p = vec2(float((gl_VertexID << 1) & 2), float(gl_VertexID & 2));
  gl_Position = vec4(p * 2.0 - 1.0, 0.0, 1.0);
}`;

const HEADER = `#version 300 es
precision highp float;
precision highp int;
precision highp usampler3D;
uniform sampler2D u_src;
uniform sampler2D u_tables;
uniform usampler3D u_lut;
// The parameters, four to a vector.
uniform vec4 u_p4[${MAX_PARAMS / 4}];
#define P(i) u_p4[(i) / 4][(i) % 4]
// The HSL step's hue shift (degrees), saturation and lightness offsets per hue range (one HSL step a pass).
uniform vec3 u_hsl[8];
uniform float u_height;
uniform float u_unpremultiply;
uniform float u_flip;
uniform float u_rowsUp;
out vec4 outColor;
vec3 q3(vec3 c) { return floor(clamp(c, 0.0, 1.0) * 255.0 + 0.5) / 255.0; }
float q1(float c) { return floor(clamp(c, 0.0, 1.0) * 255.0 + 0.5) / 255.0; }
float ss(float e0, float e1, float v) { float t = clamp((v - e0) / (e1 - e0), 0.0, 1.0); return t * t * (3.0 - 2.0 * t); }
// Shadow, midtone and highlight weights of a colour's luma: shadows fade out by \`low\`, highlights in from \`high\`.
vec3 toneWeights(vec3 c, float low, float high) {
  float Y = dot(c, vec3(0.299, 0.587, 0.114));
  float ws = 1.0 - ss(0.0, low, Y);
  float wh = ss(high, 1.0, Y);
  return vec3(ws, 1.0 - ws - wh, wh);
}
// The tables lie side by side in one row of texels, 256 per table.
vec3 table(vec3 c, int row) {
  ivec3 i = ivec3(c * 255.0 + 0.5) + row * 256;
  return vec3(texelFetch(u_tables, ivec2(i.r, 0), 0).r, texelFetch(u_tables, ivec2(i.g, 0), 0).g, texelFetch(u_tables, ivec2(i.b, 0), 0).b);
}
// Hue in sixths, saturation, lightness, from the bytes as the script computes them; the hue's
// range in whole numbers, as a division here need not be exact.
vec3 rgb2hsl(vec3 c, out int hueRange) {
  ivec3 b = ivec3(c * 255.0 + 0.5);
  int mx = max(b.r, max(b.g, b.b));
  int mn = min(b.r, min(b.g, b.b));
  float l = float(mx + mn) / 510.0;
  hueRange = 0;
  if (mx == mn) return vec3(0.0, 0.0, l);
  int span = mx - mn;
  float s = l > 0.5 ? float(span) / float(510 - mx - mn) : float(span) / float(mx + mn);
  int whole = 4;
  int part = b.r - b.g;
  if (mx == b.r) { whole = b.g < b.b ? 6 : 0; part = b.g - b.b; }
  else if (mx == b.g) { whole = 2; part = b.b - b.r; }
  hueRange = (4 * (whole * span + part)) / (3 * span) % 8;
  return vec3(float(whole) + float(part) / float(span), s, l);
}
// The three channels' hue to colour at once (red a third ahead, blue a third behind), piece by piece
// as the script computes each.
vec3 hsl2rgb(vec3 hsl) {
  if (hsl.y == 0.0) return vec3(hsl.z);
  float q = hsl.z < 0.5 ? hsl.z * (1.0 + hsl.y) : hsl.z + hsl.y - hsl.z * hsl.y;
  float p = 2.0 * hsl.z - q;
  vec3 t = hsl.x + vec3(1.0 / 3.0, 0.0, -1.0 / 3.0);
  t += vec3(lessThan(t, vec3(0.0)));
  t -= vec3(greaterThan(t, vec3(1.0)));
  vec3 rising = p + (q - p) * 6.0 * t;
  vec3 falling = p + (q - p) * (2.0 / 3.0 - t) * 6.0;
  vec3 v = mix(vec3(p), falling, lessThan(t, vec3(2.0 / 3.0)));
  v = mix(v, vec3(q), lessThan(t, vec3(0.5)));
  return mix(v, rising, lessThan(t, vec3(1.0 / 6.0)));
}
// Trilinear between the table's eight entries around the colour, in levels, weighed along red, then
// green, then blue, as the byte pass does. The table is an integer texture: a texture unit's own
// filtering and its conversion of 8-bit values to fractions may both be coarser than full precision
// (Mesa's software rasteriser weighs in 8 bits), which moves a level wherever neighbouring entries
// lie far apart or the value lies near a rounding edge. Each texel holds, per channel, the entries
// at (r, g), (r + 1, g), (r, g + 1) and (r + 1, g + 1) a byte each, so two fetches give all eight.
vec3 lut(vec3 c, int n, float intensity) {
  vec3 v = vec3(ivec3(c * 255.0 + 0.5));
  vec3 pos = v * (float(n - 1) / 255.0);
  ivec3 i0 = min(ivec3(floor(pos)), ivec3(n - 1));
  vec3 f = pos - vec3(i0);
  uvec3 lo = texelFetch(u_lut, i0, 0).rgb;
  uvec3 hi = texelFetch(u_lut, ivec3(i0.xy, min(i0.z + 1, n - 1)), 0).rgb;
  vec3 c00 = mix(vec3(lo & 255u), vec3((lo >> 8u) & 255u), f.x);
  vec3 c10 = mix(vec3((lo >> 16u) & 255u), vec3(lo >> 24u), f.x);
  vec3 c01 = mix(vec3(hi & 255u), vec3((hi >> 8u) & 255u), f.x);
  vec3 c11 = mix(vec3((hi >> 16u) & 255u), vec3(hi >> 24u), f.x);
  vec3 m = mix(mix(c00, c10, f.y), mix(c01, c11, f.y), f.z);
  return floor(clamp(v * (1.0 - intensity) + m * intensity, 0.0, 255.0) + 0.5) / 255.0;
}
float hash(vec2 p, float seed) {
  vec3 p3 = fract(vec3(p.xyx + seed) * 0.1031);
  p3 += dot(p3, p3.yzx + 33.33);
  return fract((p3.x + p3.y) * p3.z);
}
`;

/**
 * A look-up table (bytes, red fastest) as the shader reads it: four words an entry, one per channel
 * (the fourth unused), each holding that channel's entries at (r, g), (r + 1, g), (r, g + 1) and
 * (r + 1, g + 1) from its low byte up, a neighbour past the last entry being the last entry.
 */
function packedLut(data: ArrayLike<number>, n: number): Uint32Array {
  const out = new Uint32Array(n * n * n * 4);
  const at = (r: number, g: number, b: number, ch: number) => data[((b * n + g) * n + r) * 3 + ch]! & 255;
  for (let b = 0; b < n; b++)
    for (let g = 0; g < n; g++)
      for (let r = 0; r < n; r++) {
        const r1 = Math.min(r + 1, n - 1);
        const g1 = Math.min(g + 1, n - 1);
        const o = ((b * n + g) * n + r) * 4;
        for (let ch = 0; ch < 3; ch++) out[o + ch] = (at(r, g, b, ch) | (at(r1, g, b, ch) << 8) | (at(r, g1, b, ch) << 16) | (at(r1, g1, b, ch) << 24)) >>> 0;
      }
  return out;
}

/** GLSL of one step reading its parameters from u_p[at ...]; returns the code and the count it used. */
function stepCode(step: PlanStep, at: number, tableRow: number): { code: string; count: number } {
  const p = (k: number) => `P(${at + k})`;
  switch (step.kind) {
    case 'table':
      return { code: `c.rgb = table(c.rgb, ${tableRow});`, count: 0 };
    case 'matrix':
      return {
        // in levels, stored as a clamped byte store rounds (ties to even)
        code: `c.rgb = roundEven(clamp(mat3(${p(0)}, ${p(3)}, ${p(6)}, ${p(1)}, ${p(4)}, ${p(7)}, ${p(2)}, ${p(5)}, ${p(8)}) * floor(c.rgb * 255.0 + 0.5) + vec3(${p(9)}, ${p(10)}, ${p(11)}) * 255.0, 0.0, 255.0)) / 255.0;`,
        count: 12,
      };
    case 'wheels':
      return {
        code: `{
  vec3 w = toneWeights(c.rgb, 0.5, 0.5);
  vec3 v = c.rgb + vec3(${p(0)}, ${p(1)}, ${p(2)}) * w.x + vec3(${p(3)}, ${p(4)}, ${p(5)}) * w.y + vec3(${p(6)}, ${p(7)}, ${p(8)}) * w.z + ${p(9)} * w.x;
  c.rgb = q3(pow(max(v, vec3(0.0)), vec3(${p(10)})) * (1.0 + ${p(11)} * w.z));
}`,
        count: 12,
      };
    case 'lut':
      return { code: `c.rgb = q3(lut(c.rgb, int(${p(0)}), ${p(1)}));`, count: 2 };
    case 'hsl':
      return {
        code: `{
  int k;
  vec3 hsl = rgb2hsl(c.rgb, k);
  vec3 shift = u_hsl[k];
  hsl.x = mod(hsl.x / 6.0 + shift.x / 360.0 + 1.0, 1.0);
  hsl.y = clamp(hsl.y + shift.y, 0.0, 1.0);
  hsl.z = clamp(hsl.z + shift.z, 0.0, 1.0);
  c.rgb = q3(hsl2rgb(hsl));
}`,
        count: 0,
      };
    case 'effect':
      return effectCode(step.type, p);
  }
}

function effectCode(type: string, p: (k: number) => string): { code: string; count: number } {
  switch (type) {
    case 'vignette':
      // s, m, f, then the frame's centre
      return {
        code: `{
  vec2 d = (px - vec2(${p(3)}, ${p(4)})) / vec2(${p(3)}, ${p(4)});
  float g = 1.0 - ss(${p(1)} - ${p(2)}, ${p(1)} + ${p(2)}, length(d) / sqrt(2.0)) * ${p(0)};
  c.rgb = q3(c.rgb * g);
}`,
        count: 5,
      };
    case 'grain':
      // the spread, the seed and the grains' size: random values on a lattice that many pixels
      // apart, blended bilinearly and scaled back to the spread (a grain per pixel at size 1 and
      // below, weaker below), as the byte pass does
      return {
        code: `{
  float size = ${p(2)};
  float u;
  if (size <= 1.0) u = (hash(px, ${p(1)}) - 0.5) * ${p(0)} * size;
  else {
    vec2 q = px / size;
    vec2 i = floor(q);
    vec2 t = q - i;
    float a = mix(hash(i, ${p(1)}), hash(i + vec2(1.0, 0.0), ${p(1)}), t.x);
    float b = mix(hash(i + vec2(0.0, 1.0), ${p(1)}), hash(i + vec2(1.0, 1.0), ${p(1)}), t.x);
    vec2 spread = (1.0 - t) * (1.0 - t) + t * t;
    u = (mix(a, b, t.y) - 0.5) * ${p(0)} / sqrt(spread.x * spread.y);
  }
  c.rgb = q3(c.rgb + u / 255.0);
}`,
        count: 3,
      };
    case 'chromaKey':
      // the key colour, its ramp's centre and half width, then the spill removal and the dominant channel
      return {
        code: `{
  vec3 v = floor(c.rgb * 255.0 + 0.5);
  float f = ss(${p(3)} - ${p(4)}, ${p(3)} + ${p(4)}, length(v - vec3(${p(0)}, ${p(1)}, ${p(2)})));
  c.a = q1(c.a * f);
  if (${p(5)} > 0.0 && f > 0.0 && f < 1.0) {
    vec3 m = vec3(equal(ivec3(0, 1, 2), ivec3(int(${p(6)}))));
    float dv = dot(v, m);
    float excess = dv - (v.r + v.g + v.b - dv) / 2.0;
    if (excess > 0.0) c.rgb = mix(v, vec3(floor(dv - excess * ${p(5)} * (1.0 - f) + 0.5)), m) / 255.0;
  }
}`,
        count: 7,
      };
    case 'tonal':
      return {
        // the shadow and highlight ranges do not meet, so the midtone weight is never below 0
        code: `{
  vec3 w = toneWeights(c.rgb, 0.33, 0.66);
  c.rgb = q3(c.rgb + 0.3 * dot(vec3(${p(0)}, ${p(1)}, ${p(2)}), w));
}`,
        count: 3,
      };
    default:
      return { code: '', count: 0 };
  }
}

/** Writes a step's parameters at `at`; returns the count written. */
function stepParams(step: PlanStep, out: Float32Array, at: number, width: number, height: number): number {
  switch (step.kind) {
    case 'table':
      return 0;
    case 'matrix':
      out.set(step.m, at);
      return 12;
    case 'wheels':
      wheelArgs(step.wheels, out, at);
      return 12;
    case 'lut':
      out[at] = step.lut.size;
      out[at + 1] = step.lut.intensity;
      return 2;
    case 'hsl':
      // in their own uniform (see hslUniform)
      return 0;
    case 'effect': {
      const params = step.params;
      switch (step.type) {
        case 'vignette': {
          const [s, m, f] = vignetteArgs(params);
          out.set([s, m, f, width / 2, height / 2], at);
          return 5;
        }
        case 'grain': {
          const [amount, size] = grainArgs(params);
          out[at] = (amount / 100) * 50;
          out[at + 1] = Math.random() * 1000;
          out[at + 2] = size;
          return 3;
        }
        case 'chromaKey':
          out.set([...chromaKeyArgs(params), ...chromaSpillArgs(params)], at);
          return 7;
        case 'tonal':
          out[at] = numberParam(params, 'shadows', 0);
          out[at + 1] = numberParam(params, 'midtones', 0);
          out[at + 2] = numberParam(params, 'highlights', 0);
          return 3;
        default:
          return 0;
      }
    }
  }
}

/** The shader's name for a plan: its step kinds in order (parameters are uniforms). */
function signature(steps: readonly PlanStep[]): string {
  return steps.map((s) => (s.kind === 'effect' ? s.type : s.kind)).join(',');
}

function fragmentSource(steps: readonly PlanStep[]): string {
  let at = 0;
  let row = 0;
  const body: string[] = [];
  for (const step of steps) {
    const { code, count } = stepCode(step, at, row);
    body.push(code);
    at += count;
    if (step.kind === 'table') row++;
  }
  return `${HEADER}
void main() {
  ivec2 ip = ivec2(gl_FragCoord.xy);
  // The picture's row at this fragment: the passes draw it bottom up, as a canvas shows it, and the
  // pass that is read back top down. The uploaded frame holds the picture's rows top down, a
  // pass's output texture as the pass drew them.
  int row = u_rowsUp > 0.5 ? ip.y : int(u_height) - 1 - ip.y;
  vec2 px = vec2(float(ip.x), float(row));
  ip.y = u_flip > 0.5 ? row : int(u_height) - 1 - row;
  vec4 c = texelFetch(u_src, ip, 0);
  if (u_unpremultiply > 0.5 && c.a > 0.0) c.rgb = q3(c.rgb / c.a);
  ${body.join('\n  ')}
  // whole levels plus a quarter: the same byte whether the target rounds or truncates
  c = (floor(clamp(c, 0.0, 1.0) * 255.0 + 0.5) + 0.25) / 255.0;
  // straight colour, for the next pass and for the read-back alike
  outColor = c;
}`;
}

interface Program {
  program: WebGLProgram;
  params: WebGLUniformLocation | null;
  hsl: WebGLUniformLocation | null;
  height: WebGLUniformLocation | null;
  unpremultiply: WebGLUniformLocation | null;
  flip: WebGLUniformLocation | null;
  rowsUp: WebGLUniformLocation | null;
}

/**
 * The plan cut into shader passes, each within the shader's limits (parameters, tables, one look-up
 * table). The passes hand over 8-bit textures, which is what the steps round to anyway.
 */
function fitsShader(steps: readonly PlanStep[]): boolean {
  let params = 0;
  let tables = 0;
  let luts = 0;
  let hsls = 0;
  for (const step of steps) {
    params += 12;
    if (step.kind === 'table') tables++;
    if (step.kind === 'lut') luts++;
    if (step.kind === 'hsl') hsls++;
  }
  return params <= MAX_PARAMS && tables <= MAX_TABLES && luts <= 1 && hsls <= 1;
}

// The passes of recent plans (plans are kept, so a paused clip cuts its plan once).
const cuts = new WeakMap<readonly PlanStep[], PlanStep[][]>();

function passesOf(steps: readonly PlanStep[]): PlanStep[][] {
  const known = cuts.get(steps);
  if (known) return known;
  const passes: PlanStep[][] = [[]];
  for (const step of steps) {
    const current = passes[passes.length - 1]!;
    if (current.length > 0 && !fitsShader([...current, step])) passes.push([step]);
    else current.push(step);
  }
  cuts.set(steps, passes);
  return passes;
}

export class GlPictureProcessor {
  private readonly programs = new Map<string, Program>();
  private readonly params = new Float32Array(MAX_PARAMS);
  private readonly hslParams = new Float32Array(24);
  private readonly hslOrder = new Float32Array(24);
  private readonly tableBytes = new Uint8Array(256 * 4 * MAX_TABLES);
  /** The plan table each row of the tables texture holds now. */
  private readonly tableRows: (Uint8Array | undefined)[] = [];
  private source: WebGLTexture | null = null;
  private sourceSize = '';
  /** Textures and framebuffers a pass writes for the next, two in turn, and the one read back, of the source's size. */
  private between: ({ texture: WebGLTexture; framebuffer: WebGLFramebuffer } | undefined)[] = [];
  private tables: WebGLTexture | null = null;
  private lutTexture: WebGLTexture | null = null;
  private lutData: LUTSettings['data'] | null = null;
  private lutSize = 0;
  private lost = false;
  private pixels: ImageData | null = null;
  private bytes: Uint8Array | null = null;
  private words: Uint32Array | null = null;
  private readonly pictures: (OffscreenCanvasRenderingContext2D | undefined)[] = [];
  private turn = 0;
  private queue: Promise<unknown> = Promise.resolve();
  /** Whether bitmaps reach a texture premultiplied (the upload flags do not apply to them). */
  private premultipliedBitmaps = false;

  private constructor(
    readonly canvas: GlCanvas,
    private readonly gl: WebGL2RenderingContext,
  ) {
    canvas.addEventListener('webglcontextlost', () => {
      this.lost = true;
    });
  }

  /** The processor on a new WebGL2 context, or null where the engine has none. */
  static create(): GlPictureProcessor | null {
    const attributes: WebGLContextAttributes = { alpha: true, premultipliedAlpha: true, preserveDrawingBuffer: false, antialias: false, depth: false, stencil: false };
    const made = (canvas: GlCanvas | null) => {
      const gl = canvas?.getContext('webgl2', attributes) as WebGL2RenderingContext | null | undefined;
      return canvas && gl ? new GlPictureProcessor(canvas, gl) : null;
    };
    try {
      // An offscreen canvas first; WebKit gives WebGL2 to document canvases only unless told otherwise.
      const offscreen = typeof OffscreenCanvas !== 'undefined' ? made(new OffscreenCanvas(1, 1)) : null;
      return offscreen ?? (typeof document !== 'undefined' ? made(document.createElement('canvas')) : null);
    } catch {
      return null;
    }
  }

  /**
   * Finds out whether a bitmap made with the default options reaches a texture premultiplied: the
   * upload flags do not apply to bitmaps, so the shader then divides by alpha itself.
   */
  async prepare(): Promise<void> {
    const gl = this.gl;
    const bitmap = await createImageBitmap(new ImageData(new Uint8ClampedArray([200, 100, 50, 128]), 1, 1));
    const texture = gl.createTexture()!;
    const framebuffer = gl.createFramebuffer()!;
    try {
      gl.bindTexture(gl.TEXTURE_2D, texture);
      gl.pixelStorei(gl.UNPACK_PREMULTIPLY_ALPHA_WEBGL, false);
      gl.texImage2D(gl.TEXTURE_2D, 0, gl.RGBA8, 1, 1, 0, gl.RGBA, gl.UNSIGNED_BYTE, bitmap);
      gl.bindFramebuffer(gl.FRAMEBUFFER, framebuffer);
      gl.framebufferTexture2D(gl.FRAMEBUFFER, gl.COLOR_ATTACHMENT0, gl.TEXTURE_2D, texture, 0);
      const got = new Uint8Array(4);
      gl.readPixels(0, 0, 1, 1, gl.RGBA, gl.UNSIGNED_BYTE, got);
      this.premultipliedBitmaps = got[0]! < 150;
    } finally {
      gl.bindFramebuffer(gl.FRAMEBUFFER, null);
      gl.deleteFramebuffer(framebuffer);
      gl.deleteTexture(texture);
      bitmap.close();
    }
  }

  /** Whether the context still works (a lost context makes the caller fall back). */
  isUsable(): boolean {
    return !this.lost && !this.gl.isContextLost();
  }

  private compile(steps: readonly PlanStep[]): Program {
    const key = signature(steps);
    const known = this.programs.get(key);
    if (known) return known;
    const gl = this.gl;
    const shader = (type: number, text: string) => {
      const s = gl.createShader(type)!;
      gl.shaderSource(s, text);
      gl.compileShader(s);
      if (!gl.getShaderParameter(s, gl.COMPILE_STATUS)) throw new Error(`Shader error: ${gl.getShaderInfoLog(s) ?? ''}`);
      return s;
    };
    const program = gl.createProgram()!;
    gl.attachShader(program, shader(gl.VERTEX_SHADER, VERTEX));
    gl.attachShader(program, shader(gl.FRAGMENT_SHADER, fragmentSource(steps)));
    gl.linkProgram(program);
    if (!gl.getProgramParameter(program, gl.LINK_STATUS)) throw new Error(`Program link error: ${gl.getProgramInfoLog(program) ?? ''}`);
    gl.useProgram(program);
    gl.uniform1i(gl.getUniformLocation(program, 'u_src'), 0);
    gl.uniform1i(gl.getUniformLocation(program, 'u_tables'), 1);
    gl.uniform1i(gl.getUniformLocation(program, 'u_lut'), 2);
    const made = {
      program,
      params: gl.getUniformLocation(program, 'u_p4'),
      hsl: gl.getUniformLocation(program, 'u_hsl'),
      height: gl.getUniformLocation(program, 'u_height'),
      unpremultiply: gl.getUniformLocation(program, 'u_unpremultiply'),
      flip: gl.getUniformLocation(program, 'u_flip'),
      rowsUp: gl.getUniformLocation(program, 'u_rowsUp'),
    };
    this.programs.set(key, made);
    return made;
  }

  private texture(unit: number, existing: WebGLTexture | null, target: number): WebGLTexture {
    const gl = this.gl;
    const texture = existing ?? gl.createTexture()!;
    gl.activeTexture(gl.TEXTURE0 + unit);
    gl.bindTexture(target, texture);
    if (!existing) {
      gl.texParameteri(target, gl.TEXTURE_MIN_FILTER, gl.NEAREST);
      gl.texParameteri(target, gl.TEXTURE_MAG_FILTER, gl.NEAREST);
      gl.texParameteri(target, gl.TEXTURE_WRAP_S, gl.CLAMP_TO_EDGE);
      gl.texParameteri(target, gl.TEXTURE_WRAP_T, gl.CLAMP_TO_EDGE);
      if (target === gl.TEXTURE_3D) gl.texParameteri(target, gl.TEXTURE_WRAP_R, gl.CLAMP_TO_EDGE);
    }
    return texture;
  }

  private uploadLut(lut: LUTSettings): void {
    const gl = this.gl;
    const fresh = !this.lutTexture;
    this.lutTexture = this.texture(2, this.lutTexture, gl.TEXTURE_3D);
    if (!fresh && this.lutData === lut.data && this.lutSize === lut.size) return;
    const n = lut.size;
    gl.pixelStorei(gl.UNPACK_ALIGNMENT, 4);
    gl.texImage3D(gl.TEXTURE_3D, 0, gl.RGBA32UI, n, n, n, 0, gl.RGBA_INTEGER, gl.UNSIGNED_INT, packedLut(lut.data, n));
    this.lutData = lut.data;
    this.lutSize = n;
  }

  /**
   * Runs the plan's steps over the frame and hands back the picture on a 2D canvas the processor
   * keeps (two in turn), valid until the run after next. Runs one at a time. Throws on a shader
   * failure or a lost context (the caller falls back to the CPU).
   */
  run(image: GlSource | ImageData, width: number, height: number, steps: readonly PlanStep[]): Promise<OffscreenCanvas> {
    const turn = this.queue.then(() => this.runNow(image, width, height, steps));
    this.queue = turn.catch(() => undefined);
    return turn;
  }

  private async runNow(image: GlSource | ImageData, width: number, height: number, steps: readonly PlanStep[]): Promise<OffscreenCanvas> {
    if (!this.isUsable()) throw new Error('WebGL2 context lost');
    const pixels = this.pixelsOf(width, height);
    // A canvas or a bitmap goes up as bytes: handing the element to the context costs a readback
    // and a conversion of its own in some engines, many times the copy.
    let copied = image instanceof ImageData ? null : await copyPictureBytes(image, pixels.data, true);
    // Premultiplied bytes lose a translucent pixel's colour; such a picture goes up as it is.
    if (copied === 'premultiplied' && !this.opaque()) copied = null;
    const gl = this.gl;
    if (!this.isUsable()) throw new Error('WebGL2 context lost');

    gl.pixelStorei(gl.UNPACK_FLIP_Y_WEBGL, false);
    gl.pixelStorei(gl.UNPACK_PREMULTIPLY_ALPHA_WEBGL, false);
    gl.pixelStorei(gl.UNPACK_COLORSPACE_CONVERSION_WEBGL, gl.NONE);
    gl.pixelStorei(gl.UNPACK_ALIGNMENT, 4);
    const size = `${width}x${height}`;
    const fresh = !this.source || this.sourceSize !== size;
    if (fresh) this.dropTextures();
    this.source = this.texture(0, fresh ? null : this.source, gl.TEXTURE_2D);
    if (fresh) {
      gl.texStorage2D(gl.TEXTURE_2D, 1, gl.RGBA8, width, height);
      this.sourceSize = size;
    }
    if (copied) gl.texSubImage2D(gl.TEXTURE_2D, 0, 0, 0, width, height, gl.RGBA, gl.UNSIGNED_BYTE, this.bytes!);
    else gl.texSubImage2D(gl.TEXTURE_2D, 0, 0, 0, width, height, gl.RGBA, gl.UNSIGNED_BYTE, image as TexImageSource);
    const unpremultiply = copied ? false : this.premultipliedBitmaps && typeof ImageBitmap !== 'undefined' && image instanceof ImageBitmap;

    const passes = passesOf(steps);
    gl.disable(gl.BLEND);
    gl.viewport(0, 0, width, height);
    for (let index = 0; index < passes.length; index++) {
      const last = index === passes.length - 1;
      const input = index === 0 ? this.source : this.between[(index - 1) % 2]!.texture;
      gl.activeTexture(gl.TEXTURE0);
      gl.bindTexture(gl.TEXTURE_2D, input);
      this.draw(passes[index]!, width, height, index === 0 && unpremultiply, index === 0, last, this.target(last ? 2 : index % 2, width, height));
    }
    // The last pass drew the picture's rows top down, straight colour: read back as they are.
    gl.bindFramebuffer(gl.FRAMEBUFFER, this.between[2]!.framebuffer);
    gl.pixelStorei(gl.PACK_ALIGNMENT, 4);
    gl.readPixels(0, 0, width, height, gl.RGBA, gl.UNSIGNED_BYTE, this.bytes!);
    gl.bindFramebuffer(gl.FRAMEBUFFER, null);
    this.turn ^= 1;
    const ctx = this.pictureSurface(this.turn, width, height);
    ctx.putImageData(pixels, 0, 0);
    return ctx.canvas;
  }

  /** Whether the picture is one this processor handed out. */
  handedOut(image: unknown): boolean {
    return this.pictures.some((ctx) => ctx?.canvas === image);
  }

  /** The frame's bytes on the way up and the picture's on the way back: one buffer, kept while the size stays. */
  private pixelsOf(width: number, height: number): ImageData {
    if (!this.pixels || this.pixels.width !== width || this.pixels.height !== height) {
      this.pixels = new ImageData(width, height);
      this.bytes = new Uint8Array(this.pixels.data.buffer);
      // alpha is each word's high byte, as typed arrays are little-endian on every engine's platforms
      this.words = new Uint32Array(this.pixels.data.buffer);
    }
    return this.pixels;
  }

  /** Whether every pixel in the buffer is opaque. */
  private opaque(): boolean {
    const words = this.words!;
    for (let i = 0; i < words.length; i++) if (words[i]! < 0xff000000) return false;
    return true;
  }

  /**
   * 2D canvas `slot` of the pair that hand out pictures, at the frame's size. Its pixels stay in
   * memory: they arrive from memory, and the compositor's own surfaces keep theirs there too, where an
   * accelerated canvas (WebKitGTK's, on a software GL) would take each frame up and read it back.
   */
  private pictureSurface(slot: number, width: number, height: number): OffscreenCanvasRenderingContext2D {
    let ctx = this.pictures[slot];
    if (!ctx) {
      ctx = new OffscreenCanvas(width, height).getContext('2d', { willReadFrequently: true })!;
      this.pictures[slot] = ctx;
    }
    if (ctx.canvas.width !== width || ctx.canvas.height !== height) {
      ctx.canvas.width = width;
      ctx.canvas.height = height;
    }
    return ctx;
  }

  /** Framebuffer `slot` (0 and 1 hand over between passes, 2 is read back), made at the source's size on first need. */
  private target(slot: number, width: number, height: number): WebGLFramebuffer {
    const gl = this.gl;
    let made = this.between[slot];
    if (!made) {
      const texture = gl.createTexture()!;
      gl.activeTexture(gl.TEXTURE3);
      gl.bindTexture(gl.TEXTURE_2D, texture);
      gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_MIN_FILTER, gl.NEAREST);
      gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_MAG_FILTER, gl.NEAREST);
      gl.texStorage2D(gl.TEXTURE_2D, 1, gl.RGBA8, width, height);
      const framebuffer = gl.createFramebuffer()!;
      gl.bindFramebuffer(gl.FRAMEBUFFER, framebuffer);
      gl.framebufferTexture2D(gl.FRAMEBUFFER, gl.COLOR_ATTACHMENT0, gl.TEXTURE_2D, texture, 0);
      gl.bindFramebuffer(gl.FRAMEBUFFER, null);
      made = { texture, framebuffer };
      this.between[slot] = made;
    }
    return made.framebuffer;
  }

  private dropTextures(): void {
    const gl = this.gl;
    if (this.source) gl.deleteTexture(this.source);
    this.source = null;
    for (const b of this.between) {
      if (!b) continue;
      gl.deleteFramebuffer(b.framebuffer);
      gl.deleteTexture(b.texture);
    }
    this.between = [];
  }

  /** One pass over the texture bound to unit 0, into the framebuffer; the last draws rows top down for the read-back. */
  private draw(steps: readonly PlanStep[], width: number, height: number, unpremultiply: boolean, flip: boolean, last: boolean, into: WebGLFramebuffer): void {
    const gl = this.gl;
    const program = this.compile(steps);
    gl.useProgram(program.program);
    let at = 0;
    let rows = 0;
    let changed = false;
    for (const step of steps) {
      if (step.kind === 'table') {
        // A plan's tables are made once per setting, so a row whose table is the one it holds is up to date.
        if (this.tableRows[rows] !== step.tables) {
          for (let v = 0; v < 256; v++) {
            const o = (rows * 256 + v) * 4;
            this.tableBytes[o] = step.tables[step.tables[256 + v]!]!;
            this.tableBytes[o + 1] = step.tables[step.tables[512 + v]!]!;
            this.tableBytes[o + 2] = step.tables[step.tables[768 + v]!]!;
            this.tableBytes[o + 3] = 255;
          }
          this.tableRows[rows] = step.tables;
          changed = true;
        }
        rows++;
      }
      if (step.kind === 'lut') this.uploadLut(step.lut);
      if (step.kind === 'hsl') {
        // hue, saturation and lightness of each range side by side
        hslArgs(step.hsl, this.hslOrder);
        for (let k = 0; k < 8; k++) for (let j = 0; j < 3; j++) this.hslParams[k * 3 + j] = this.hslOrder[j * 8 + k]!;
        gl.uniform3fv(program.hsl, this.hslParams);
      }
      at += stepParams(step, this.params, at, width, height);
    }
    if (rows > 0) {
      const first = !this.tables;
      this.tables = this.texture(1, this.tables, gl.TEXTURE_2D);
      if (first) gl.texStorage2D(gl.TEXTURE_2D, 1, gl.RGBA8, 256 * MAX_TABLES, 1);
      if (first || changed) gl.texSubImage2D(gl.TEXTURE_2D, 0, 0, 0, 256 * rows, 1, gl.RGBA, gl.UNSIGNED_BYTE, this.tableBytes.subarray(0, rows * 1024));
    }
    gl.uniform4fv(program.params, this.params);
    gl.uniform1f(program.height, height);
    gl.uniform1f(program.unpremultiply, unpremultiply ? 1 : 0);
    gl.uniform1f(program.flip, flip ? 1 : 0);
    gl.uniform1f(program.rowsUp, last ? 1 : 0);
    gl.bindFramebuffer(gl.FRAMEBUFFER, into);
    gl.drawArrays(gl.TRIANGLES, 0, 3);
    gl.bindFramebuffer(gl.FRAMEBUFFER, null);
  }

  dispose(): void {
    const gl = this.gl;
    for (const p of this.programs.values()) gl.deleteProgram(p.program);
    this.programs.clear();
    this.dropTextures();
    for (const t of [this.tables, this.lutTexture]) if (t) gl.deleteTexture(t);
    this.tables = this.lutTexture = null;
    this.tableRows.length = 0;
    this.lutData = null;
  }
}

let shared: GlPictureProcessor | null | undefined;

let preparing: Promise<GlPictureProcessor | null> | null = null;

/** The page's one WebGL2 picture processor, prepared, or null where WebGL2 is missing. */
export function getGlPictureProcessor(): Promise<GlPictureProcessor | null> {
  if (preparing && shared !== undefined && (!shared || shared.isUsable())) return preparing;
  shared = GlPictureProcessor.create();
  const made = shared;
  preparing = made
    ? made.prepare().then(
        () => made,
        (error: unknown) => {
          console.warn('[VideoEffectsEngine] WebGL2 context could not be prepared:', error);
          return null;
        },
      )
    : Promise.resolve(null);
  return preparing;
}
