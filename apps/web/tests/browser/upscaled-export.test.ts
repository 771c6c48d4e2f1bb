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
});
