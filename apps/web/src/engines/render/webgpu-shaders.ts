/** WGSL programs of the WebGPU backend: the three draw programs and the two compute passes. */

const LAYER_BINDINGS = /* wgsl */ `
@group(1) @binding(0) var layerSampler: sampler;
@group(1) @binding(1) var layerTexture: texture_2d<f32>;
`;

/** The quad (±1, ±1) in six vertices; (−1, −1) samples (0, 1), so the texture is upright. */
const QUAD_CORNERS = /* wgsl */ `
fn quad_corner(index: u32) -> vec2<f32> {
  var corners = array<vec2<f32>, 6>(
    vec2<f32>(-1.0, -1.0), vec2<f32>(1.0, -1.0), vec2<f32>(-1.0, 1.0),
    vec2<f32>(-1.0, 1.0), vec2<f32>(1.0, -1.0), vec2<f32>(1.0, 1.0)
  );
  return corners[index];
}
`;

/**
 * The vertex stage of the layer programs: the quad through the layer matrix (`uniforms.matrix`),
 * with its texture coordinate and its quad-local position.
 */
const QUAD_VERTEX_STAGE = /* wgsl */ `
${LAYER_BINDINGS}
${QUAD_CORNERS}
struct VertexOut {
  @builtin(position) position: vec4<f32>,
  @location(0) uv: vec2<f32>,
  @location(1) local: vec2<f32>,
};

@vertex
fn vs_main(@builtin(vertex_index) index: u32) -> VertexOut {
  let p = quad_corner(index);
  var out: VertexOut;
  out.position = uniforms.matrix * vec4<f32>(p, 0.0, 1.0);
  out.uv = vec2<f32>((p.x + 1.0) * 0.5, (1.0 - p.y) * 0.5);
  out.local = p;
  return out;
}
`;

export const compositeShaderSource = /* wgsl */ `
struct LayerUniforms {
  opacity: f32,
  padding: vec3<f32>,
};
@group(0) @binding(0) var<uniform> layer: LayerUniforms;
${LAYER_BINDINGS}
struct VertexOut {
  @builtin(position) position: vec4<f32>,
  @location(0) uv: vec2<f32>,
};

@vertex
fn vs_main(@builtin(vertex_index) index: u32) -> VertexOut {
  var corners = array<vec2<f32>, 3>(vec2<f32>(-1.0, -1.0), vec2<f32>(3.0, -1.0), vec2<f32>(-1.0, 3.0));
  let p = corners[index];
  var out: VertexOut;
  out.position = vec4<f32>(p, 0.0, 1.0);
  out.uv = vec2<f32>((p.x + 1.0) * 0.5, (1.0 - p.y) * 0.5);
  return out;
}

@fragment
fn fs_main(in: VertexOut) -> @location(0) vec4<f32> {
  let texel = textureSample(layerTexture, layerSampler, in.uv);
  return vec4<f32>(texel.rgb, texel.a * layer.opacity);
}
`;

export const transformShaderSource = /* wgsl */ `
struct TransformUniforms {
  matrix: mat4x4<f32>,
  opacity: f32,
  borderRadius: f32,
  cropX: f32,
  cropY: f32,
  cropWidth: f32,
  cropHeight: f32,
  padding: vec2<f32>,
};
@group(0) @binding(0) var<uniform> uniforms: TransformUniforms;
${QUAD_VERTEX_STAGE}
@fragment
fn fs_main(in: VertexOut) -> @location(0) vec4<f32> {
  let uv = vec2<f32>(uniforms.cropX + in.uv.x * uniforms.cropWidth, uniforms.cropY + in.uv.y * uniforms.cropHeight);
  let texel = textureSample(layerTexture, layerSampler, uv);
  return vec4<f32>(texel.rgb, texel.a * uniforms.opacity);
}
`;

export const borderRadiusShaderSource = /* wgsl */ `
struct BorderRadiusUniforms {
  matrix: mat4x4<f32>,
  opacity: f32,
  radius: f32,
  aspectRatio: f32,
  smoothness: f32,
};
@group(0) @binding(0) var<uniform> uniforms: BorderRadiusUniforms;
${QUAD_VERTEX_STAGE}
@fragment
fn fs_main(in: VertexOut) -> @location(0) vec4<f32> {
  let texel = textureSample(layerTexture, layerSampler, in.uv);
  let r = 2.0 * clamp(uniforms.radius, 0.0, 0.5);
  let q = abs(in.local) - vec2<f32>(1.0, 1.0) + vec2<f32>(r, r);
  let d = min(max(q.x, q.y), 0.0) + length(max(q, vec2<f32>(0.0, 0.0))) - r;
  let coverage = 1.0 - smoothstep(-uniforms.smoothness, uniforms.smoothness, d);
  return vec4<f32>(texel.rgb, texel.a * uniforms.opacity * coverage);
}
`;

const COMPUTE_BINDINGS = /* wgsl */ `
struct Dimensions {
  width: u32,
  height: u32,
  padding0: u32,
  padding1: u32,
};
@group(0) @binding(0) var inputTexture: texture_2d<f32>;
@group(0) @binding(1) var outputTexture: texture_storage_2d<rgba8unorm, write>;
@group(0) @binding(3) var<uniform> dims: Dimensions;
`;

export const effectsComputeShaderSource = /* wgsl */ `
struct EffectParams {
  brightness: f32,
  contrast: f32,
  saturation: f32,
  hue: f32,
  temperature: f32,
  tint: f32,
  shadows: f32,
  highlights: f32,
};
${COMPUTE_BINDINGS}
@group(0) @binding(2) var<uniform> params: EffectParams;

fn rgb_to_hsv(c: vec3<f32>) -> vec3<f32> {
  let maxC = max(c.r, max(c.g, c.b));
  let minC = min(c.r, min(c.g, c.b));
  let delta = maxC - minC;
  var h = 0.0;
  var s = 0.0;
  if (delta > 0.00001) {
    s = delta / maxC;
    if (maxC == c.r) {
      h = (c.g - c.b) / delta;
      if (c.g < c.b) { h = h + 6.0; }
    } else if (maxC == c.g) {
      h = 2.0 + (c.b - c.r) / delta;
    } else {
      h = 4.0 + (c.r - c.g) / delta;
    }
    h = h / 6.0;
  }
  return vec3<f32>(h, s, maxC);
}

fn hsv_to_rgb(c: vec3<f32>) -> vec3<f32> {
  let h = c.x * 6.0;
  let s = c.y;
  let v = c.z;
  let sector = floor(h);
  let f = h - sector;
  let p = v * (1.0 - s);
  let q = v * (1.0 - s * f);
  let t = v * (1.0 - s * (1.0 - f));
  let i = i32(sector) % 6;
  if (i == 0) { return vec3<f32>(v, t, p); }
  if (i == 1) { return vec3<f32>(q, v, p); }
  if (i == 2) { return vec3<f32>(p, v, t); }
  if (i == 3) { return vec3<f32>(p, q, v); }
  if (i == 4) { return vec3<f32>(t, p, v); }
  return vec3<f32>(v, p, q);
}

fn luma(c: vec3<f32>) -> f32 {
  return 0.299 * c.r + 0.587 * c.g + 0.114 * c.b;
}

@compute @workgroup_size(16, 16)
fn main(@builtin(global_invocation_id) id: vec3<u32>) {
  if (id.x >= dims.width || id.y >= dims.height) { return; }
  let coord = vec2<i32>(id.xy);
  let texel = textureLoad(inputTexture, coord, 0);
  var rgb = texel.rgb;
  if (abs(params.brightness) > 0.001) {
    rgb = clamp(rgb + vec3<f32>(params.brightness), vec3<f32>(0.0), vec3<f32>(1.0));
  }
  if (abs(params.contrast - 1.0) > 0.001) {
    rgb = clamp((rgb - vec3<f32>(0.5)) * params.contrast + vec3<f32>(0.5), vec3<f32>(0.0), vec3<f32>(1.0));
  }
  if (abs(params.saturation - 1.0) > 0.001) {
    let l = luma(rgb);
    rgb = clamp(vec3<f32>(l) + (rgb - vec3<f32>(l)) * params.saturation, vec3<f32>(0.0), vec3<f32>(1.0));
  }
  if (abs(params.hue) > 0.001) {
    var hsv = rgb_to_hsv(rgb);
    hsv.x = fract(hsv.x + params.hue / 360.0);
    rgb = hsv_to_rgb(hsv);
  }
  if (abs(params.temperature) > 0.001) {
    let t = params.temperature;
    if (t > 0.0) {
      rgb = vec3<f32>(min(1.0, rgb.r + 0.2 * t), min(1.0, rgb.g + 0.1 * t), max(0.0, rgb.b - 0.2 * t));
    } else {
      rgb = vec3<f32>(max(0.0, rgb.r + 0.2 * t), max(0.0, rgb.g + 0.05 * t), min(1.0, rgb.b - 0.2 * t));
    }
  }
  if (abs(params.tint) > 0.001) {
    let n = params.tint;
    rgb = clamp(rgb + vec3<f32>(0.1 * n, -0.2 * n, 0.1 * n), vec3<f32>(0.0), vec3<f32>(1.0));
  }
  if (abs(params.shadows) > 0.001 || abs(params.highlights) > 0.001) {
    let l = luma(rgb);
    let shadowWeight = 1.0 - smoothstep(0.0, 0.33, l);
    let highlightWeight = smoothstep(0.66, 1.0, l);
    let lift = (params.shadows * shadowWeight + params.highlights * highlightWeight) * 0.3;
    rgb = clamp(rgb + vec3<f32>(lift), vec3<f32>(0.0), vec3<f32>(1.0));
  }
  textureStore(outputTexture, coord, vec4<f32>(rgb, texel.a));
}
`;

export const blurComputeShaderSource = /* wgsl */ `
struct BlurParams {
  radius: f32,
  sigma: f32,
  directionX: f32,
  directionY: f32,
};
${COMPUTE_BINDINGS}
@group(0) @binding(2) var<uniform> blur: BlurParams;

@compute @workgroup_size(16, 16)
fn main(@builtin(global_invocation_id) id: vec3<u32>) {
  if (id.x >= dims.width || id.y >= dims.height) { return; }
  let coord = vec2<i32>(id.xy);
  if (blur.radius < 0.5) {
    textureStore(outputTexture, coord, textureLoad(inputTexture, coord, 0));
    return;
  }
  let reach = i32(min(blur.radius, 20.0));
  let sigma = max(blur.sigma, blur.radius / 3.0);
  let norm = 1.0 / (sqrt(2.0 * 3.14159265) * sigma);
  let last = vec2<i32>(i32(dims.width) - 1, i32(dims.height) - 1);
  var sum = vec4<f32>(0.0);
  var weights = 0.0;
  for (var i = -reach; i <= reach; i = i + 1) {
    let offset = vec2<i32>(i32(blur.directionX * f32(i)), i32(blur.directionY * f32(i)));
    let at = clamp(coord + offset, vec2<i32>(0, 0), last);
    let w = exp(-f32(i * i) / (2.0 * sigma * sigma)) * norm;
    sum = sum + textureLoad(inputTexture, at, 0) * w;
    weights = weights + w;
  }
  textureStore(outputTexture, coord, sum / weights);
}
`;
