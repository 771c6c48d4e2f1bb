// Stabilisation and background removal through the inspector, end to end. A camera shaking over a still scene (the fixture
// script's moving crop of one frame) is stabilised by the Stabilization section over the clip's trimmed range, and exported;
// Debian's ffmpeg measures the motion between frames of the export with vid.stab's own detection, against the same range of
// the source. In the desktop shell the section runs vid.stab; in a plain browser it runs the in-app stabiliser, which the
// shell lane runs as well through the section's own call. Background removal with a solid colour, set in the Background
// Removal section, paints the exported frame's background in that colour and keeps the rest of the frame as it was.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { ENGINE, SHELL_DRIVER, installPageHelpers, launchBrowser, loadPageStores, openApp, openShellPage, startViteServer, waitForEditor, type AppPage, type RunningServer, type TestBrowser } from './harness';
import { FIXTURES_DIR, FIXTURES_URL_PATH, ensureMediaFixtures } from '../fixtures/media-fixtures';
import { READY_WAIT_MS, elementReady, untilReady } from './page-ready';

const SHAKY = 'shaky-still-4s.mp4';
const W = 480;
const H = 360;

type Stores = {
  project: typeof import('@/state/project-store').useProjectStore;
  ui: typeof import('@/state/ui-store').useUIStore;
  engines: typeof import('@/state/engine-store').useEngineStore;
  scene: typeof import('../fixtures/render-scene');
  memory: typeof import('../fixtures/export-in-memory');
  section: typeof import('@/editor/inspector/sections/StabilizationSection');
  vidstab: typeof import('@/engines/stabilization/vidstab-engine');
};
type PageWindow = Window & { __stores: Stores; fixture(name: string, type: string): Promise<File> };

/** The mean motion between frames of a file, in pixels: per frame the median of vid.stab's local motions. */
function meanMotion(file: string, scratch: string): number {
  const trf = path.join(scratch, `${path.basename(file)}.trf`);
  execFileSync('/usr/bin/ffmpeg', ['-v', 'error', '-y', '-i', file, '-vf', `vidstabdetect=result=${trf}`, '-f', 'null', '-']);
  const median = (v: number[]) => [...v].sort((a, b) => a - b)[Math.floor(v.length / 2)]!;
  const motions = fs
    .readFileSync(trf, 'utf8')
    .split('\n')
    .filter((line) => line.startsWith('Frame'))
    .map((line) => [...line.matchAll(/\(LM (-?\d+) (-?\d+)/g)].map((m) => [Number(m[1]), Number(m[2])] as const))
    .filter((vectors) => vectors.length > 0)
    .map((vectors) => Math.hypot(median(vectors.map((v) => v[0])), median(vectors.map((v) => v[1]))));
  expect(motions.length, `vidstabdetect measured nothing in ${file}`).toBeGreaterThan(10);
  return motions.reduce((s, m) => s + m, 0) / motions.length;
}

describe('stabilisation in the inspector', () => {
  let browser: TestBrowser | undefined;
  let server: RunningServer;
  let page: AppPage;
  const work = fs.mkdtempSync(path.join(os.tmpdir(), 'vexmoor-stabilize-'));

  beforeAll(async () => {
    ensureMediaFixtures();
    server = await startViteServer();
    // In the shell (its control driver) the test server's page gets the command channel, as the editor's own page has it.
    if (ENGINE === 'shell' && SHELL_DRIVER === 'control') page = await openShellPage({ ownOrigin: new URL(server.url).origin });
    else page = await (browser = await launchBrowser()).newPage();
    await page.playwright?.setViewportSize({ width: 1600, height: 1000 });
    await installPageHelpers(page, FIXTURES_URL_PATH);
    await openApp(page, server, '#/editor');
    await waitForEditor(page);
    await page.waitForFunction(() => document.querySelector('[data-testid="splash-screen"]') === null, undefined, { timeout: 60_000 });
    await loadPageStores(page, {
      project: ['/src/state/project-store.ts', 'useProjectStore'],
      ui: ['/src/state/ui-store.ts', 'useUIStore'],
      engines: ['/src/state/engine-store.ts', 'useEngineStore'],
      scene: ['/tests/fixtures/render-scene.ts'],
      memory: ['/tests/fixtures/export-in-memory.ts'],
      section: ['/src/editor/inspector/sections/StabilizationSection.tsx'],
      vidstab: ['/src/engines/stabilization/vidstab-engine.ts'],
    });
  }, 300_000);
  afterAll(async () => {
    await page?.close();
    await browser?.close();
    await server?.close();
    fs.rmSync(work, { recursive: true, force: true });
  });

  const waitFor = (selector: string, timeout = READY_WAIT_MS) => elementReady(page, selector, timeout);
  const click = async (selector: string) => {
    await waitFor(selector);
    await page.evaluate((s) => document.querySelector(s)!.dispatchEvent(new MouseEvent('click', { bubbles: true, cancelable: true })), selector);
  };
  const clickText = async (text: string, within: string) => {
    await untilReady(
      page,
      `drew the "${text}" button in ${within}`,
      ([t, w]) => [...(document.querySelector(w)?.querySelectorAll('button') ?? [])].some((b) => b.textContent?.trim() === t),
      [text, within] as const,
    );
    await page.evaluate(
      ([t, w]) => {
        const hit = [...document.querySelector(w)!.querySelectorAll('button')].find((b) => b.textContent?.trim() === t);
        if (!hit) throw new Error('no button ' + t);
        hit.dispatchEvent(new MouseEvent('click', { bubbles: true, cancelable: true }));
      },
      [text, within] as const,
    );
  };

  /** Places the shaky clip, trimmed to 1..3 s of its source, alone on the timeline and selects it. */
  async function placeShakyClip(tab = 'speed'): Promise<string> {
    return page.evaluate(
      async ([name, w, h, tab]) => {
        const { project, ui, scene } = (window as unknown as PageWindow).__stores;
        const file = await (window as unknown as PageWindow).fixture(name, 'video/mp4');
        const media = scene.mediaItem('video', file, w, h, 4);
        media.metadata.frameRate = 30;
        const clip = scene.clip(media, 0, 2, { inPoint: 1, outPoint: 3 });
        project.getState().loadProject(scene.project(w, h, [scene.track('video', [clip])], [media]));
        ui.getState().select({ type: 'clip', id: clip.id, trackId: project.getState().project.timeline.tracks[0]!.id });
        ui.getState().setInspectorActiveTab(tab);
        return clip.id;
      },
      [SHAKY, W, H, tab] as const,
    );
  }

  /** Exports the timeline at 30 fps through the editor's export engine; the file's path. */
  async function exportTimeline(name: string): Promise<string> {
    const exported = await page.evaluate(async ([w, h]) => {
      const { project, engines, memory } = (window as unknown as PageWindow).__stores;
      const engine = engines.getState().getExportEngine();
      if (!engine) throw new Error('no export engine');
      if (!engine.isInitialized()) await engine.initialize();
      const settings = await memory.webVideoSettings(w, h);
      const destination = memory.memoryDestination();
      type Run = AsyncGenerator<unknown, { success: boolean; blob?: Blob; error?: { message?: string } }>;
      const exporter = engine as unknown as { exportVideo(p: unknown, s: unknown, d: unknown): Run };
      const result = await memory.finished(exporter.exportVideo(project.getState().project, { ...settings, width: w, height: h, frameRate: 30, bitrate: 8000 }, destination));
      if (!result.success) throw new Error(`export failed: ${result.error?.message ?? 'unknown'}`);
      return { base64: memory.base64Of(await memory.exportedBytes(result, destination)), extension: settings.format };
    }, [W, H] as const);
    const file = path.join(work, `${name}.${exported.extension}`);
    fs.writeFileSync(file, Buffer.from(exported.base64, 'base64'));
    return file;
  }

  /** Waits for the section to show the clip stabilised; the stages seen on the way (an error box fails). */
  async function waitForStabilized(): Promise<Set<string>> {
    const stages = new Set<string>();
    await expect
      .poll(
        async () => {
          const now = await page.evaluate(() => {
            const section = document.querySelector('[data-testid="stabilization-section"]')!;
            return { status: section.querySelector('[role="status"]')?.textContent ?? '', done: [...section.querySelectorAll('button')].some((b) => b.textContent === 'Re-stabilize'), error: section.querySelector('.text-red-400')?.textContent ?? null };
          });
          for (const stage of ['Analyzing motion...', 'Stabilizing video...']) if (now.status.includes(stage)) stages.add(stage);
          if (now.error) throw new Error(now.error);
          return now.done;
        },
        { timeout: 300_000, interval: 100 },
      )
      .toBe(true);
    return stages;
  }

  const stabilizationOf = (id: string) => page.evaluate((clipId) => (window as unknown as PageWindow).__stores.project.getState().getClip(clipId)?.stabilization, id);
  const toggleSwitch = () => click('[data-testid="stabilization-section"] [role="switch"]');

  it('stabilises the trimmed clip (vid.stab in the shell, the in-app stabiliser in both) and exports it with at least half less motion between frames', async () => {
    const clipId = await placeShakyClip();
    await waitFor('[data-section-id="stabilization"]');
    await clickText('Stabilization', '[data-section-id="stabilization"]');
    await waitFor('[data-testid="stabilization-section"]');
    const shell = await page.evaluate(() => typeof (window as { __VEXMOOR__?: { core?: { invoke?: unknown } } }).__VEXMOOR__?.core?.invoke === 'function');
    const sourceRange = path.join(work, 'source-range.mp4');
    execFileSync('/usr/bin/ffmpeg', ['-v', 'error', '-y', '-ss', '1', '-i', path.join(FIXTURES_DIR, SHAKY), '-t', '2', '-c:v', 'libx264', '-preset', 'veryfast', '-crf', '15', sourceRange]);
    const before = meanMotion(sourceRange, work);
    const exportedBefore = meanMotion(await exportTimeline('unstabilised'), work);
    expect(exportedBefore).toBeGreaterThan(before * 0.7);
    const figures = [`source range ${before.toFixed(2)} px`, `exported unstabilised ${exportedBefore.toFixed(2)} px`];

    if (shell) {
      await toggleSwitch();
      const stages = await waitForStabilized();
      expect(stages.size, `stages seen: ${[...stages].join(', ')}`).toBeGreaterThan(0);
      expect(await stabilizationOf(clipId)).toMatchObject({ enabled: true, strength: 50, cropMode: 'auto', analyzed: true });
      const after = meanMotion(await exportTimeline('vidstab'), work);
      figures.push(`vid.stab ${after.toFixed(2)} px`);
      expect(after).toBeLessThan(before * 0.5);
      // Switched off, the clip is drawn from its own media again.
      await toggleSwitch();
      await expect.poll(async () => (await stabilizationOf(clipId))?.enabled).toBe(false);
      expect(meanMotion(await exportTimeline('switched-off'), work)).toBeGreaterThan(before * 0.7);
      // The in-app stabiliser through the section's own call, with vid.stab's file put away.
      await page.evaluate(async (id) => {
        const { section, vidstab } = (window as unknown as PageWindow).__stores;
        vidstab.getVidstabEngine().removeStabilized(id);
        await section.stabilizeClipInApp(id, { strength: 50, cropMode: 'auto' });
      }, clipId);
    } else {
      // A plain browser has no vid.stab: the switch runs the in-app stabiliser.
      await toggleSwitch();
      expect([...(await waitForStabilized())]).toEqual(['Analyzing motion...']);
    }
    const record = await stabilizationOf(clipId);
    expect(record).toMatchObject({ enabled: true, strength: 50, cropMode: 'auto', analyzed: true, analysisVersion: 3, profile: { sourceStartTime: 1, duration: 2, analysisDimensions: { width: W, height: H } } });
    expect(record?.profile?.corrections).toHaveLength(61);
    const inApp = meanMotion(await exportTimeline('in-app'), work);
    figures.push(`in-app ${inApp.toFixed(2)} px (zoom ${record?.profile?.corrections[0]?.scale.toFixed(3)})`);
    console.log(`[stabilize] motion between frames: ${figures.join(', ')}`);
    expect(inApp).toBeLessThan(before * 0.5);
  }, 900_000);

  it('background removal with a solid colour paints the exported background in it and keeps the rest of the frame', async () => {
    await placeShakyClip('effects');
    await waitFor('[data-section-id="background-removal"]');
    await clickText('Background Removal', '[data-section-id="background-removal"]');
    await waitFor('[data-testid="background-removal-section"]');
    const before = await exportTimeline('before-removal');
    await click('[data-testid="background-removal-section"] button[aria-label="Background removal"]');
    // The set-up ends with the switch on (or the failed task's toast).
    await expect
      .poll(
        () =>
          page.evaluate(() => {
            const failed = [...document.querySelectorAll('[role="status"], [role="alert"], li')].some((n) => n.textContent?.includes('Processing Failed'));
            if (failed) throw new Error('background removal did not start');
            return document.querySelector('[data-testid="background-removal-section"] button[aria-label="Background removal"]')?.textContent;
          }),
        { timeout: 120_000, interval: 100 },
      )
      .toBe('On');
    await clickText('Color', '[data-testid="background-removal-section"]');
    await click('[data-testid="background-removal-section"] button[aria-label="#ff00ff"]');
    const after = await exportTimeline('after-removal');

    const frameAt = (file: string) => execFileSync('/usr/bin/ffmpeg', ['-v', 'error', '-ss', '1', '-i', file, '-frames:v', '1', '-f', 'rawvideo', '-pix_fmt', 'rgb24', '-'], { maxBuffer: 64 << 20 });
    const [a, b] = [frameAt(before), frameAt(after)];
    expect(b.length).toBe(W * H * 3);
    // Pixels painted in the chosen colour that were something else before; the rest against the source.
    let painted = 0;
    let kept = 0;
    let keptDiff = 0;
    const isMagenta = (f: Buffer, i: number) => f[i]! > 215 && f[i + 1]! < 40 && f[i + 2]! > 215;
    const difference = (i: number) => Math.abs(b[i]! - a[i]!) + Math.abs(b[i + 1]! - a[i + 1]!) + Math.abs(b[i + 2]! - a[i + 2]!);
    for (let i = 0; i < b.length; i += 3) {
      if (isMagenta(b, i)) {
        if (!isMagenta(a, i) && difference(i) > 90) painted++;
      } else {
        kept++;
        keptDiff += difference(i);
      }
    }
    const pixels = W * H;
    console.log(`[background] painted magenta ${((100 * painted) / pixels).toFixed(1)} % of the frame; kept pixels ${kept}, mean difference ${(keptDiff / Math.max(1, kept) / 3).toFixed(1)}`);
    // Behind the subject the picture is the chosen colour; what the model keeps stays as it was (pixels
    // at the subject's soft edge are a mix).
    expect(painted / pixels).toBeGreaterThan(0.3);
    if (kept > pixels * 0.02) expect(keptDiff / kept / 3).toBeLessThan(20);
  }, 600_000);
});
