// An export larger than its project with "Enhance Quality (Upscaling)" on, in both engines: the
// frames are drawn at the project's size and enlarged by the upscaling kernel in its worker; the
// file has the export's size (ffprobe) and its picture is the source enlarged (PSNR against
// Debian's ffmpeg's Lanczos scaling of the same picture).
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { launchBrowser, loadPageStores, openApp, startViteServer, waitForEditor, type AppPage, type RunningServer, type TestBrowser } from './harness';
import { TIMELINE_STORES, type TimelineStores } from './timeline-stores';
import { exportProjectInPage } from './export-in-page';

type PageWindow = { __stores: TimelineStores & { upscaling: typeof import('@/engines/upscaling/upscaling-engine') } };

const [PW, PH] = [320, 180];
const [EW, EH] = [640, 360];

function rgbOf(args: string[]): Buffer {
  return execFileSync('/usr/bin/ffmpeg', ['-v', 'error', ...args, '-frames:v', '1', '-f', 'rawvideo', '-pix_fmt', 'rgb24', '-'], { maxBuffer: 1 << 26 });
}

function psnr(a: Buffer, b: Buffer): number {
  let squared = 0;
  for (let i = 0; i < a.length; i++) squared += (a[i]! - b[i]!) ** 2;
  return 10 * Math.log10((255 * 255) / Math.max(1e-9, squared / a.length));
}

describe('upscaled export', () => {
  let browser: TestBrowser;
  let server: RunningServer;
  let page: AppPage;
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'vexmoor-upscaled-export-'));

  beforeAll(async () => {
    [browser, server] = await Promise.all([launchBrowser(), startViteServer()]);
    page = await browser.newPage();
    await page.addInitScript('window.__import = (path) => import(path);');
    await openApp(page, server, '#/editor');
    await waitForEditor(page);
    await page.evaluate(async () => {
      const load = (window as unknown as { __import(p: string): Promise<unknown> }).__import;
      await load('/src/engines/export/export-engine.ts');
    });
    await loadPageStores(page, { ...TIMELINE_STORES, upscaling: ['/src/engines/upscaling/upscaling-engine.ts'] });
  }, 180_000);

  afterAll(async () => {
    await browser?.close();
    await server?.close();
    fs.rmSync(dir, { recursive: true, force: true });
  });

  it('writes the export size, enlarged from the project-size frame by the kernel', async () => {
    // A picture of the project's size with soft gradients, discs and thin diagonal strokes, made in
    // the page, imported as a 1 s clip; its PNG comes back for ffmpeg.
    const png = await page.evaluate(
      async ({ width, height }) => {
        const { project, fixtures } = (window as unknown as PageWindow).__stores;
        const canvas = new OffscreenCanvas(width, height);
        const ctx = canvas.getContext('2d')!;
        const gradient = ctx.createLinearGradient(0, 0, width, height);
        gradient.addColorStop(0, '#203080');
        gradient.addColorStop(1, '#e0a040');
        ctx.fillStyle = gradient;
        ctx.fillRect(0, 0, width, height);
        for (let i = 0; i < 6; i++) {
          ctx.fillStyle = `hsl(${i * 60} 70% 55%)`;
          ctx.beginPath();
          ctx.arc(40 + i * 48, 60 + (i % 2) * 60, 22, 0, Math.PI * 2);
          ctx.fill();
        }
        ctx.strokeStyle = '#ffffff';
        ctx.lineWidth = 2;
        for (let x = -100; x < width; x += 30) {
          ctx.beginPath();
          ctx.moveTo(x, height);
          ctx.lineTo(x + 80, 120);
          ctx.stroke();
        }
        const blob = await canvas.convertToBlob({ type: 'image/png' });
        const empty = fixtures.makeProject([], []);
        project.getState().loadProject({ ...empty, settings: { ...empty.settings, width, height }, textClips: [], shapeClips: [], svgClips: [], stickerClips: [] });
        const imported = await project.getState().importMedia(new File([blob], 'picture.png', { type: 'image/png' }));
        if (!imported.success) throw new Error(imported.error?.message ?? 'import failed');
        const media = project.getState().project.mediaLibrary.items[0]!;
        const added = await project.getState().addClipToNewTrack(media.id, 0);
        if (!added.success) throw new Error(added.error?.message ?? 'add failed');
        project.setState((s) => ({
          project: { ...s.project, timeline: { ...s.project.timeline, tracks: s.project.timeline.tracks.map((t) => ({ ...t, clips: t.clips.map((c) => ({ ...c, duration: 1, outPoint: (c.inPoint ?? 0) + 1 })) })) } },
        }));
        const bytes = new Uint8Array(await blob.arrayBuffer());
        let text = '';
        for (let i = 0; i < bytes.length; i += 0x8000) text += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
        return btoa(text);
      },
      { width: PW, height: PH },
    );
    const source = path.join(dir, 'source.png');
    fs.writeFileSync(source, Buffer.from(png, 'base64'));

    const file = await exportProjectInPage(page, { width: EW, height: EH }, dir, 'upscaled', { upscaling: { enabled: true, quality: 'quality', sharpening: 0.3 } });
    const kernel = await page.evaluate(() => {
      const engine = (window as unknown as PageWindow).__stores.upscaling.getUpscalingEngine();
      return { ready: engine.isInitialized(), ran: engine.getLastProcessingTime() > 0 };
    });
    expect(kernel).toEqual({ ready: true, ran: true });

    const probe = JSON.parse(execFileSync('/usr/bin/ffprobe', ['-v', 'error', '-select_streams', 'v:0', '-show_entries', 'stream=width,height,nb_frames', '-of', 'json', file], { encoding: 'utf8' })) as {
      streams: { width: number; height: number }[];
    };
    expect(probe.streams[0]).toMatchObject({ width: EW, height: EH });
    const exported = rgbOf(['-ss', '0.5', '-i', file]);
    const reference = rgbOf(['-i', source, '-vf', `scale=${EW}:${EH}:flags=lanczos`]);
    const score = psnr(exported, reference);
    console.log(`upscaled export against ffmpeg's Lanczos: PSNR ${score.toFixed(1)} dB`);
    expect(score).toBeGreaterThanOrEqual(30);
  }, 240_000);

  it('reuses its two buffers from frame to frame, and falls back to the 2D canvas when its worker fails', async () => {
    const result = await page.evaluate(async () => {
      const { upscaling } = (window as unknown as PageWindow).__stores;
      const settings = { enabled: true, quality: 'fast' as const, sharpening: 0 };
      const canvas = new OffscreenCanvas(4, 2);
      const ctx = canvas.getContext('2d')!;
      ctx.fillStyle = '#ff0000';
      ctx.fillRect(0, 0, 4, 2);
      // A stand-in worker that paints every answer green and hands the buffers back as a worker would.
      const seen: ArrayBuffer[][] = [];
      const working = new upscaling.UpscalingEngine({
        run: async (job) => {
          if (!job.picture) return { id: 1 };
          seen.push([job.picture.src, job.picture.out]);
          new Uint32Array(job.picture.out).fill(0xff00ff00);
          return { id: 1, src: job.picture.src, out: job.picture.out, ran: true };
        },
      });
      const failing = new upscaling.UpscalingEngine({ run: async () => ({ id: 1, error: 'no kernel' }) });
      const started = [await working.initialize(), await failing.initialize()];
      const pixel = (image: CanvasImageSource) => {
        const read = new OffscreenCanvas(8, 4).getContext('2d')!;
        read.drawImage(image, 0, 0);
        return Array.from(read.getImageData(5, 3, 1, 1).data);
      };
      const first = pixel(await working.upscaleFrame(canvas, 8, 4, settings));
      const second = pixel(await working.upscaleFrame(canvas, 8, 4, settings));
      const fallback = await failing.upscaleFrame(canvas, 8, 4, settings);
      const same = await working.upscaleFrame(canvas, 4, 2, settings);
      return {
        started,
        pixels: [first, second],
        reused: seen.length === 2 && seen[0]![0] === seen[1]![0] && seen[0]![1] === seen[1]![1],
        fallback: { size: [(fallback as OffscreenCanvas).width, (fallback as OffscreenCanvas).height], pixel: pixel(fallback) },
        unchangedAtItsOwnSize: same === canvas,
      };
    });
    expect(result).toEqual({
      started: [true, false],
      pixels: [
        [0, 255, 0, 255],
        [0, 255, 0, 255],
      ],
      reused: true,
      fallback: { size: [8, 4], pixel: [255, 0, 0, 255] },
      unchangedAtItsOwnSize: true,
    });
  });
});
