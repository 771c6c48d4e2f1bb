// Effect and transition settings as the paused preview and the exported file show them: Sharpen's
// radius, Film Grain's size, Chromatic Aberration's angle, a wipe's softness and a particle effect's
// blend mode. Each setting has its own slot of time in one project, next to its neutral setting;
// the file is exported once and read back with Debian's ffmpeg. A first case holds the WebAssembly
// kernels to the script passes on the new settings, and the WebGL grain to its size.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { ENGINE, WEB_ROOT, launchBrowser, loadPageStores, openEditorPage, startViteServer, type AppPage, type RunningServer, type TestBrowser } from './harness';
import { TIMELINE_STORES, type TimelineStores } from './timeline-stores';
import { exportProjectInPage } from './export-in-page';

type PageWindow = {
  __stores: TimelineStores & {
    fx: typeof import('@/engines/effects/video-effects-engine');
    picture: typeof import('@/engines/effects/clip-picture');
    particles: typeof import('@/engines/particles/particle-engine');
    presets: typeof import('@/services/presets/particle-presets');
  };
};

// The exported file is kept in test-results/effect-params/ (effect-params-shell/ in the shell).
const OUTPUT = path.join(WEB_ROOT, 'test-results', ENGINE === 'shell' ? 'effect-params-shell' : 'effect-params');
const W = 320;
const H = 180;
const SLOT = 0.5;
/** Where a slot is read: six frames into it. */
const AT = 0.2;

type Picture = 'texture' | 'grey' | 'square' | 'red' | 'blue';
type Slot =
  | { picture: Picture; effect?: { type: string; params: Record<string, unknown> } }
  | { wipe: number }
  | { particles: 'normal' | 'add' | 'multiply' | 'screen' };

/** Each slot in time order; a wipe takes two slots (the red clip, then the blue one, read at the cut). */
const SLOTS: Record<string, Slot> = {
  texture: { picture: 'texture' },
  sharpen1: { picture: 'texture', effect: { type: 'sharpen', params: { amount: 100, radius: 1 } } },
  sharpen5: { picture: 'texture', effect: { type: 'sharpen', params: { amount: 100, radius: 5 } } },
  grain1: { picture: 'grey', effect: { type: 'grain', params: { amount: 100, size: 1 } } },
  grain4: { picture: 'grey', effect: { type: 'grain', params: { amount: 100, size: 4 } } },
  aberration0: { picture: 'square', effect: { type: 'chromatic-aberration', params: { amount: 20, angle: 0 } } },
  aberration90: { picture: 'square', effect: { type: 'chromatic-aberration', params: { amount: 20, angle: 90 } } },
  wipeHard: { wipe: 0 },
  wipeSoft: { wipe: 0.5 },
  normal: { particles: 'normal' },
  add: { particles: 'add' },
  multiply: { particles: 'multiply' },
  screen: { particles: 'screen' },
};
const NAMES = Object.keys(SLOTS);
const startOf = (name: string) => NAMES.slice(0, NAMES.indexOf(name)).reduce((t, n) => t + ('wipe' in SLOTS[n]! ? 2 : 1) * SLOT, 0);
/** The time a slot is read at: a wipe at its cut (progress 0.5). */
const timeOf = (name: string) => startOf(name) + ('wipe' in SLOTS[name]! ? SLOT : AT);

const RED = [208, 32, 32];
const BLUE = [32, 64, 208];
const PARTICLE = '#ffff00';

/** RGB of a frame, three bytes a pixel. */
type Rgb = Uint8Array;

const rgbOf = (rgba: ArrayLike<number>): Rgb => {
  const out = new Uint8Array((rgba.length / 4) * 3);
  for (let i = 0, j = 0; i < rgba.length; i += 4, j += 3) out.set([rgba[i]!, rgba[i + 1]!, rgba[i + 2]!], j);
  return out;
};

function psnr(a: Rgb, b: Rgb): number {
  let squared = 0;
  for (let i = 0; i < a.length; i++) squared += (a[i]! - b[i]!) ** 2;
  return 10 * Math.log10((255 * 255) / Math.max(1e-9, squared / a.length));
}

/** Pearson correlation of each inner pixel's luma with its right-hand neighbour's, and the luma's spread. */
function grainOf(f: Rgb): { correlation: number; spread: number; mean: number } {
  const luma = (x: number, y: number) => {
    const i = (y * W + x) * 3;
    return 0.299 * f[i]! + 0.587 * f[i + 1]! + 0.114 * f[i + 2]!;
  };
  const a: number[] = [];
  const b: number[] = [];
  for (let y = 8; y < H - 8; y++)
    for (let x = 8; x < W - 9; x++) {
      a.push(luma(x, y));
      b.push(luma(x + 1, y));
    }
  const mean = (v: number[]) => v.reduce((s, x) => s + x, 0) / v.length;
  const [ma, mb] = [mean(a), mean(b)];
  let num = 0;
  let da = 0;
  let db = 0;
  for (let i = 0; i < a.length; i++) {
    num += (a[i]! - ma) * (b[i]! - mb);
    da += (a[i]! - ma) ** 2;
    db += (b[i]! - mb) ** 2;
  }
  return { correlation: num / Math.sqrt(da * db), spread: Math.sqrt(da / a.length), mean: ma };
}

/** The box [x0, y0, x1, y1] of the pixels whose channel `c` is over half. */
function planeBox(f: Rgb, c: number): number[] {
  const box = [Infinity, Infinity, -1, -1];
  for (let y = 0; y < H; y++)
    for (let x = 0; x < W; x++)
      if (f[(y * W + x) * 3 + c]! > 128) box.splice(0, 4, Math.min(box[0]!, x), Math.min(box[1]!, y), Math.max(box[2]!, x), Math.max(box[3]!, y));
  return box;
}

/** How far the blue plane's square lies from the red plane's, along x and y. */
function planeShift(f: Rgb): [number, number] {
  const [red, blue] = [planeBox(f, 0), planeBox(f, 2)];
  return [blue[0]! - red[0]!, blue[1]! - red[1]!];
}

/** Along the middle row: the columns that are neither the blue (incoming) nor the red (outgoing) clip, and how much of each shows. */
function wipeOf(f: Rgb): { between: number; blue: number; red: number } {
  const near = (i: number, c: number[]) => Math.hypot(f[i]! - c[0]!, f[i + 1]! - c[1]!, f[i + 2]! - c[2]!) < 40;
  let between = 0;
  let blue = 0;
  let red = 0;
  const y = H / 2;
  for (let x = 0; x < W; x++) {
    const i = (y * W + x) * 3;
    if (near(i, BLUE)) blue++;
    else if (near(i, RED)) red++;
    else between++;
  }
  return { between, blue, red };
}

/** The mean colour of the 7 × 7 pixels at the frame's centre. */
function centreOf(f: Rgb): number[] {
  const sum = [0, 0, 0];
  for (let y = H / 2 - 3; y <= H / 2 + 3; y++) for (let x = W / 2 - 3; x <= W / 2 + 3; x++) for (let c = 0; c < 3; c++) sum[c] = sum[c]! + f[(y * W + x) * 3 + c]!;
  return sum.map((v) => Math.round(v / 49));
}

/** What a particle slot must show at the centre: the yellow particle over the grey clip by its mode. */
const PARTICLE_CENTRE: Record<string, number[]> = {
  normal: [255, 255, 0],
  add: [255, 255, 128],
  multiply: [128, 128, 0],
  screen: [255, 255, 128],
};

/** What each slot must show; `of` gives another slot's frame from the same source. `tolerance` widens the bounds for the compressed file. */
function expectations(f: Rgb, name: string, of: (slot: string) => Rgb | undefined, tolerance: number): string[] {
  const faults: string[] = [];
  const want = (ok: boolean, what: string, seen: unknown) => void (ok || faults.push(`${name}: ${what} (${JSON.stringify(seen)})`));
  switch (name) {
    case 'texture':
      want(grainOf(f).mean > 60 && grainOf(f).mean < 200 && grainOf(f).spread > 20, 'the textured picture', grainOf(f));
      break;
    case 'sharpen1':
    case 'sharpen5': {
      // sharpened, and at radius 5 unlike at radius 1
      const scores = [of('texture'), name === 'sharpen5' ? of('sharpen1') : undefined].map((other) => (other ? psnr(f, other) : 0));
      want(scores.every((score) => score < 40), 'a frame other than the plain picture (and than at radius 1): PSNR under 40 dB', scores);
      break;
    }
    case 'grain1': {
      const g = grainOf(f);
      want(Math.abs(g.mean - 128) < 8 && g.spread > 3 && g.correlation < 0.25 + tolerance, 'fine grain on the grey', g);
      break;
    }
    case 'grain4': {
      const [g, fine] = [grainOf(f), of('grain1') && grainOf(of('grain1')!)];
      want(Math.abs(g.mean - 128) < 8 && g.spread > 3 && g.correlation > 0.6 && (!fine || g.correlation > fine.correlation + 0.2), 'coarser grain than at size 1', { g, fine });
      break;
    }
    case 'aberration0':
    case 'aberration90': {
      const [dx, dy] = planeShift(f);
      const [ex, ey] = name === 'aberration0' ? [20, 0] : [0, 20];
      want(Math.abs(dx - ex) <= 1 + tolerance * 4 && Math.abs(dy - ey) <= 1 + tolerance * 4, `blue ${ex}, ${ey} px from red`, [dx, dy]);
      break;
    }
    case 'wipeHard':
    case 'wipeSoft': {
      const w = wipeOf(f);
      if (name === 'wipeHard') want(w.between <= 2 + tolerance * 8 && Math.abs(w.blue - W / 2) <= 4 + tolerance * 8, 'blue on the left half, red on the right, a step between', w);
      else want(w.between >= 100 && w.blue > 20 && w.red > 20, 'a graded band between blue and red', w);
      break;
    }
    default: {
      const centre = centreOf(f);
      const expected = PARTICLE_CENTRE[name]!;
      want(centre.every((v, i) => Math.abs(v - expected[i]!) <= 6 + tolerance * 20), `a particle of ${JSON.stringify(expected)} at the centre`, centre);
    }
  }
  return faults;
}

describe('effect and transition settings in the preview and the export', () => {
  let browser: TestBrowser;
  let server: RunningServer;
  let page: AppPage;
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'vexmoor-effect-params-'));

  beforeAll(async () => {
    [browser, server] = await Promise.all([launchBrowser(), startViteServer()]);
    page = await openEditorPage(browser, server);
    await page.evaluate(async () => {
      const load = (window as unknown as { __import(p: string): Promise<unknown> }).__import;
      await load('/src/engines/export/export-engine.ts');
    });
    await loadPageStores(page, {
      ...TIMELINE_STORES,
      fx: ['/src/engines/effects/video-effects-engine.ts'],
      picture: ['/src/engines/effects/clip-picture.ts'],
      particles: ['/src/engines/particles/particle-engine.ts'],
      presets: ['/src/services/presets/particle-presets.ts'],
    });
  }, 180_000);

  afterAll(async () => {
    await browser?.close();
    await server?.close();
    fs.rmSync(dir, { recursive: true, force: true });
  });

  it('gives the script passes\' pixels from the kernels at every radius and angle, and coarser WebGL grain at a larger size', async () => {
    const result = await page.evaluate(async () => {
      const { fx, picture } = (window as unknown as PageWindow).__stores;
      let seed = 5;
      const random = () => ((seed = (seed * 1103515245 + 12345) % 2147483648) / 2147483648) * 256;
      const [w, h] = [41, 29];
      const data = new Uint8ClampedArray(w * h * 4);
      for (let i = 0; i < w * h; i++) data.set([random(), random(), random(), 255], i * 4);
      const image = await createImageBitmap(new ImageData(data, w, h));
      const pixelsOf = (canvas: CanvasImageSource & { width: number; height: number }) => {
        const ctx = new OffscreenCanvas(canvas.width, canvas.height).getContext('2d')!;
        ctx.drawImage(canvas, 0, 0);
        return ctx.getImageData(0, 0, canvas.width, canvas.height).data;
      };
      const cases = [
        ...[0.3, 1, 1.5, 2.5, 5, 10].map((radius) => ({ type: 'sharpen', params: { amount: 80, radius } })),
        ...[0, 45, 90, 200, 300].map((angle) => ({ type: 'chromatic-aberration', params: { amount: 9, angle } })),
      ];
      const engines = { script: new fx.VideoEffectsEngine({ pixelBackend: 'script', useGPU: false }), wasm: new fx.VideoEffectsEngine({ pixelBackend: 'wasm', useGPU: false }) };
      await Promise.all(Object.values(engines).map((e) => e.initialize()));
      const mismatches: Record<string, number> = {};
      for (const c of cases) {
        const effects = [{ ...c, enabled: true }];
        const [s, k] = [await picture.processClipPicture(engines.script, image, { effects }), await picture.processClipPicture(engines.wasm, image, { effects })];
        const [a, b] = [pixelsOf(s!), pixelsOf(k!)];
        mismatches[`${c.type} ${JSON.stringify(c.params)}`] = a.reduce((n, v, i) => n + (v !== b[i] ? 1 : 0), 0);
      }
      // Grain on the WebGL path, where there is one: the neighbours' correlation of a flat grey.
      const gpu = new fx.VideoEffectsEngine();
      await gpu.initialize();
      const gl = gpu.getPictureProcessor();
      let webgl: { ran: boolean; correlation: number[] } | null = null;
      if (gl) {
        const [gw, gh] = [128, 96];
        const grey = await createImageBitmap(new ImageData(new Uint8ClampedArray(gw * gh * 4).fill(128), gw, gh));
        const correlation: number[] = [];
        let ran = true;
        for (const size of [1, 4]) {
          const out = await picture.processClipPicture(gpu, grey, { effects: [{ type: 'grain', enabled: true, params: { amount: 100, size } }] });
          ran &&= gl.handedOut(out);
          const d = pixelsOf(out!);
          const a: number[] = [];
          const b: number[] = [];
          for (let y = 0; y < gh; y++)
            for (let x = 0; x + 1 < gw; x++) {
              a.push(d[(y * gw + x) * 4]!);
              b.push(d[(y * gw + x + 1) * 4]!);
            }
          const m = (v: number[]) => v.reduce((s, x) => s + x, 0) / v.length;
          const [ma, mb] = [m(a), m(b)];
          const cov = a.reduce((s, v, i) => s + (v - ma) * (b[i]! - mb), 0);
          const va = a.reduce((s, v) => s + (v - ma) ** 2, 0);
          const vb = b.reduce((s, v) => s + (v - mb) ** 2, 0);
          correlation.push(cov / Math.sqrt(va * vb));
        }
        webgl = { ran, correlation };
      }
      return { kinds: [engines.script.getPixelBackend(), engines.wasm.getPixelBackend()], mismatches, webgl };
    });
    expect(result.kinds).toEqual(['script', 'wasm']);
    expect(Object.values(result.mismatches).some((n) => n > 0), JSON.stringify(result.mismatches)).toBe(false);
    // Chromium's WebGL runs on SwiftShader; in an engine without it the canvas path (covered below) draws grain.
    if (ENGINE === 'chromium') expect(result.webgl).not.toBeNull();
    console.log(`${ENGINE}: WebGL grain ${JSON.stringify(result.webgl)}`);
    if (result.webgl?.ran) {
      const [fine, coarse] = result.webgl.correlation;
      expect(fine).toBeLessThan(0.2);
      expect(coarse).toBeGreaterThan(0.6);
    }
  }, 120_000);

  it('shows each setting as its label promises in the paused preview and the file, alike', async () => {
    await page.evaluate(
      async ({ slots, names, slot, width, height, red, blue, particle }) => {
        const { project, ui, view, fixtures, particles, presets } = (window as unknown as PageWindow).__stores;
        const empty = fixtures.makeProject([], []);
        project.getState().loadProject({ ...empty, settings: { ...empty.settings, width, height }, textClips: [], shapeClips: [], svgClips: [], stickerClips: [] });
        ui.getState().clearSelection();
        view.getState().seekTo(0);
        const paint = async (draw: (ctx: OffscreenCanvasRenderingContext2D) => void) => {
          const canvas = new OffscreenCanvas(width, height);
          const ctx = canvas.getContext('2d')!;
          draw(ctx);
          return canvas.convertToBlob({ type: 'image/png' });
        };
        const flat = (colour: string) => (ctx: OffscreenCanvasRenderingContext2D) => {
          ctx.fillStyle = colour;
          ctx.fillRect(0, 0, width, height);
        };
        const pictures: Record<string, Blob> = {
          texture: await paint((ctx) => {
            const g = ctx.createLinearGradient(0, 0, width, height);
            g.addColorStop(0, '#203080');
            g.addColorStop(1, '#e0a040');
            ctx.fillStyle = g;
            ctx.fillRect(0, 0, width, height);
            for (let i = 0; i < 6; i++) {
              ctx.fillStyle = `hsl(${i * 60} 70% 55%)`;
              ctx.beginPath();
              ctx.arc(30 + i * 52, 60 + (i % 2) * 60, 20, 0, Math.PI * 2);
              ctx.fill();
            }
            ctx.strokeStyle = '#ffffff';
            ctx.lineWidth = 2;
            for (let x = -100; x < width; x += 24) {
              ctx.beginPath();
              ctx.moveTo(x, height);
              ctx.lineTo(x + 80, 100);
              ctx.stroke();
            }
          }),
          grey: await paint(flat('#808080')),
          square: await paint((ctx) => {
            flat('#000000')(ctx);
            ctx.fillStyle = '#ffffff';
            ctx.fillRect(width / 2 - 30, height / 2 - 30, 60, 60);
          }),
          red: await paint(flat(`rgb(${red.join(',')})`)),
          blue: await paint(flat(`rgb(${blue.join(',')})`)),
        };
        const mediaOf: Record<string, string> = {};
        for (const [name, blob] of Object.entries(pictures)) {
          const imported = await project.getState().importMedia(new File([blob], `${name}.png`, { type: 'image/png' }));
          if (!imported.success) throw new Error(imported.error?.message ?? 'import failed');
          mediaOf[name] = project.getState().project.mediaLibrary.items.at(-1)!.id;
        }
        // One track of image clips, a slot each (two for a wipe).
        type Placed = { id: string; picture: string; start: number };
        const placed: Placed[] = [];
        let t = 0;
        for (const name of names) {
          const s = slots[name]!;
          if ('wipe' in s) {
            placed.push({ id: `${name}-a`, picture: 'red', start: t }, { id: `${name}-b`, picture: 'blue', start: t + slot });
            t += 2 * slot;
          } else {
            placed.push({ id: name, picture: 'picture' in s ? s.picture : 'grey', start: t });
            t += slot;
          }
        }
        const track = fixtures.makeProject([{ id: 'v1', clips: placed.map((p) => ({ id: p.id, mediaId: mediaOf[p.picture]!, start: p.start, duration: slot })) }]).timeline.tracks[0]!;
        project.setState((state) => ({ project: { ...state.project, timeline: { ...state.project.timeline, tracks: [track], duration: t } } }));
        const s = project.getState();
        for (const name of names) {
          const setting = slots[name]!;
          if ('picture' in setting && setting.effect && !s.addVideoEffect(name, setting.effect.type, setting.effect.params)) throw new Error(`no ${setting.effect.type} on ${name}`);
          if ('wipe' in setting) {
            const added = s.addClipTransition({ id: `${name}-wipe`, clipAId: `${name}-a`, clipBId: `${name}-b`, type: 'wipe', duration: slot, params: { direction: 'left', softness: setting.wipe } });
            if (!added) throw new Error(`no wipe on ${name}`);
          }
          if ('particles' in setting) {
            const start = placed.find((p) => p.id === name)!.start;
            // Three still particles at the frame's centre for the slot, opaque and yellow.
            const config = {
              ...presets.DEFAULT_PARTICLE_CONFIG,
              particleCount: 3,
              emissionRate: 120,
              speed: 0,
              speedVariance: 0,
              gravity: 0,
              turbulence: 0,
              emissionShape: 'point' as const,
              emissionRadius: 0,
              colors: [particle],
              size: { min: 40, max: 40 },
              opacity: { start: 1, end: 1 },
              lifetime: { min: 1000, max: 1000 },
              fadeIn: 0,
              fadeOut: 0,
              blendMode: setting.particles,
            };
            particles.getParticleEngine().addEffect({ id: `particles-${name}`, clipId: name, type: 'dissolve', startTime: start, duration: slot, config, enabled: true });
          }
        }
      },
      { slots: SLOTS, names: NAMES, slot: SLOT, width: W, height: H, red: RED, blue: BLUE, particle: PARTICLE },
    );

    // The paused preview, slot by slot, read off the stage once it shows what its setting promises:
    // the particles are drawn into the stage's frame, as into the export's.
    const preview = (t: number) =>
      page.evaluate(
        async ({ t, width }) => {
          const { view } = (window as unknown as PageWindow).__stores;
          view.getState().seekTo(t);
          const canvas = document.querySelector('[data-testid="stage-canvas"]') as HTMLCanvasElement | null;
          if (!canvas || canvas.width !== width) return null;
          return Array.from(canvas.getContext('2d')!.getImageData(0, 0, canvas.width, canvas.height).data);
        },
        { t, width: W },
      );
    const shown = new Map<string, Rgb>();
    for (const name of NAMES) {
      await expect
        .poll(
          async () => {
            const seen = await preview(timeOf(name));
            if (!seen) return ['the stage has no frame of the project size'];
            const frame = rgbOf(seen);
            shown.set(name, frame);
            return expectations(frame, name, (other) => shown.get(other), 0);
          },
          { timeout: 60_000, interval: 200, message: `the paused preview of "${name}"` },
        )
        .toEqual([]);
    }

    const file = await exportProjectInPage(page, { width: W, height: H }, dir, 'effect-params');
    fs.mkdirSync(OUTPUT, { recursive: true });
    fs.copyFileSync(file, path.join(OUTPUT, path.basename(file)));
    const exported = new Map<string, Rgb>();
    for (const name of NAMES) {
      const raw = execFileSync('/usr/bin/ffmpeg', ['-v', 'error', '-ss', timeOf(name).toFixed(3), '-i', file, '-frames:v', '1', '-f', 'rawvideo', '-pix_fmt', 'rgb24', '-'], { maxBuffer: 1 << 24 });
      exported.set(name, new Uint8Array(raw));
    }
    const measures = (of: Map<string, Rgb>) => ({
      grain: ['grain1', 'grain4'].map((n) => grainOf(of.get(n)!)).map((g) => +g.correlation.toFixed(2)),
      sharpen: +psnr(of.get('sharpen1')!, of.get('sharpen5')!).toFixed(1),
      aberration: ['aberration0', 'aberration90'].map((n) => planeShift(of.get(n)!)),
      wipe: ['wipeHard', 'wipeSoft'].map((n) => wipeOf(of.get(n)!).between),
      particles: ['normal', 'add', 'multiply', 'screen'].map((n) => centreOf(of.get(n)!)),
    });
    console.log(`${ENGINE}: preview ${JSON.stringify(measures(shown))}; file ${JSON.stringify(measures(exported))}`);
    const faults = NAMES.flatMap((name) => expectations(exported.get(name)!, name, (other) => exported.get(other), 0.25));
    expect(faults, 'the exported file').toEqual([]);

    // The file shows each setting as the preview does: a frame of the file is nearer to the
    // preview of its own setting than to that of its neutral neighbour, and the measures agree.
    const closer = (name: string, other: string) => psnr(exported.get(name)!, shown.get(name)!) - psnr(exported.get(name)!, shown.get(other)!);
    const nearer = { sharpen5: closer('sharpen5', 'sharpen1'), sharpen1: closer('sharpen1', 'sharpen5') };
    expect(Object.values(nearer).every((dB) => dB > 1), `the file's frame nearer to the preview of its own radius: ${JSON.stringify(nearer)}`).toBe(true);
    for (const name of ['aberration0', 'aberration90']) {
      const [p, e] = [planeShift(shown.get(name)!), planeShift(exported.get(name)!)];
      expect({ name, near: Math.abs(p[0] - e[0]) <= 2 && Math.abs(p[1] - e[1]) <= 2 }).toEqual({ name, near: true });
    }
    for (const name of ['wipeHard', 'wipeSoft']) {
      const [p, e] = [wipeOf(shown.get(name)!), wipeOf(exported.get(name)!)];
      expect({ name, blue: Math.abs(p.blue - e.blue) <= 8, red: Math.abs(p.red - e.red) <= 8 }).toEqual({ name, blue: true, red: true });
    }
    for (const name of ['normal', 'add', 'multiply', 'screen']) {
      const [p, e] = [centreOf(shown.get(name)!), centreOf(exported.get(name)!)];
      expect({ name, near: p.every((v, i) => Math.abs(v - e[i]!) <= 12) }).toEqual({ name, near: true });
    }
  }, 300_000);
});
