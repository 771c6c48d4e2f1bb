// Driven by bench/compose-backends.sh, once per engine (VEXMOOR_ENGINE). A frame of three 1920×1080
// layers (one full frame, two insets at 40 %), drawn on WebGL2 as textured quads with blending into
// a 1080p target (with the layers' textures kept, and uploaded anew each frame as decoded pictures
// are), against the same frame drawn on a 2D canvas in memory from canvases in memory. Medians in the
// same run, with the load average.
import { loadAverage as load, openHarnessPage } from './lib/harness-page.mjs';

const FRAMES = Number(process.env.COMPOSE_BENCH_FRAMES ?? 15);
const { page, close } = await openHarnessPage();
try {
  const before = load();
  const r = await page.evaluate(async (frames) => {
    const W = 1920;
    const H = 1080;
    const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
    const time = (f) => {
      f();
      const times = [];
      for (let i = 0; i < frames; i++) {
        const t0 = performance.now();
        f();
        times.push(performance.now() - t0);
      }
      return median(times);
    };
    const bytes = new Uint8Array(W * H * 4);
    for (let i = 0; i < bytes.length; i++) bytes[i] = i % 4 === 3 ? 255 : (i * 7) & 255;
    const insets = [
      [0, 0, 1, 1],
      [0.05, 0.55, 0.45, 0.95],
      [0.55, 0.55, 0.95, 0.95],
    ];

    const canvas = document.createElement('canvas');
    canvas.width = W;
    canvas.height = H;
    const gl = canvas.getContext('webgl2', { antialias: false, depth: false, stencil: false, preserveDrawingBuffer: false });
    let glFigures = null;
    if (gl) {
      const shader = (type, text) => {
        const s = /** @type {WebGLShader} */ (gl.createShader(type));
        gl.shaderSource(s, text);
        gl.compileShader(s);
        return s;
      };
      const program = gl.createProgram();
      gl.attachShader(program, shader(gl.VERTEX_SHADER, '#version 300 es\nin vec2 p; out vec2 uv; uniform vec4 r;\nvoid main() { uv = p; gl_Position = vec4(mix(r.xy, r.zw, p) * 2.0 - 1.0, 0.0, 1.0); }'));
      gl.attachShader(program, shader(gl.FRAGMENT_SHADER, '#version 300 es\nprecision mediump float; in vec2 uv; uniform sampler2D t; out vec4 o;\nvoid main() { o = texture(t, uv); }'));
      gl.bindAttribLocation(program, 0, 'p');
      gl.linkProgram(program);
      gl.useProgram(program);
      gl.bindBuffer(gl.ARRAY_BUFFER, gl.createBuffer());
      gl.bufferData(gl.ARRAY_BUFFER, new Float32Array([0, 0, 1, 0, 0, 1, 1, 1]), gl.STATIC_DRAW);
      gl.enableVertexAttribArray(0);
      gl.vertexAttribPointer(0, 2, gl.FLOAT, false, 0, 0);
      const textures = insets.map(() => {
        const t = gl.createTexture();
        gl.bindTexture(gl.TEXTURE_2D, t);
        gl.texStorage2D(gl.TEXTURE_2D, 1, gl.RGBA8, W, H);
        gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_MIN_FILTER, gl.LINEAR);
        gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_MAG_FILTER, gl.LINEAR);
        gl.texSubImage2D(gl.TEXTURE_2D, 0, 0, 0, W, H, gl.RGBA, gl.UNSIGNED_BYTE, bytes);
        return t;
      });
      const rect = gl.getUniformLocation(program, 'r');
      gl.enable(gl.BLEND);
      gl.blendFunc(gl.ONE, gl.ONE_MINUS_SRC_ALPHA);
      const pixel = new Uint8Array(4);
      const frame = (upload) => {
        gl.viewport(0, 0, W, H);
        gl.clear(gl.COLOR_BUFFER_BIT);
        insets.forEach((r, k) => {
          gl.bindTexture(gl.TEXTURE_2D, textures[k]);
          if (upload) gl.texSubImage2D(gl.TEXTURE_2D, 0, 0, 0, W, H, gl.RGBA, gl.UNSIGNED_BYTE, bytes);
          gl.uniform4fv(rect, r);
          gl.drawArrays(gl.TRIANGLE_STRIP, 0, 4);
        });
        gl.readPixels(0, 0, 1, 1, gl.RGBA, gl.UNSIGNED_BYTE, pixel); // the frame has been drawn
      };
      glFigures = { kept: time(() => frame(false)), uploaded: time(() => frame(true)) };
    }

    const out = /** @type {OffscreenCanvasRenderingContext2D} */ (new OffscreenCanvas(W, H).getContext('2d', { willReadFrequently: true }));
    const layers = insets.map(() => {
      const c = /** @type {OffscreenCanvasRenderingContext2D} */ (new OffscreenCanvas(W, H).getContext('2d', { willReadFrequently: true }));
      c.putImageData(new ImageData(new Uint8ClampedArray(bytes), W, H), 0, 0);
      return c.canvas;
    });
    const memory = time(() => {
      out.clearRect(0, 0, W, H);
      insets.forEach(([x0, y0, x1, y1], k) => out.drawImage(layers[k], x0 * W, y0 * H, (x1 - x0) * W, (y1 - y0) * H));
      out.getImageData(0, 0, 1, 1);
    });
    return { gl: glFigures, memory };
  }, FRAMES);
  const engine = process.env.VEXMOOR_ENGINE === 'shell' ? 'shell (WebKitGTK)' : 'headless Chromium';
  console.log(`[bench:compose-backends] ${engine}, a frame of three 1080p layers, medians; load ${before} → ${load()}`);
  console.log(`  2D canvas in memory            ${r.memory.toFixed(1).padStart(7)} ms   1.00×`);
  if (!r.gl) console.log('  WebGL2: no context in this engine');
  else {
    console.log(`  WebGL2, textures kept          ${r.gl.kept.toFixed(1).padStart(7)} ms   ${(r.memory / r.gl.kept).toFixed(2)}× the canvas`);
    console.log(`  WebGL2, textures uploaded      ${r.gl.uploaded.toFixed(1).padStart(7)} ms   ${(r.memory / r.gl.uploaded).toFixed(2)}× the canvas`);
  }
} finally {
  await close();
}
