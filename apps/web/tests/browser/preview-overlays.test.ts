// The stage overlays in a real engine: the crop editor on a loaded picture, the motion-path
// editor's line, marker and edits, and the processing cover.
// Mouse input is dispatched as DOM events in the page, so every case runs in both engines.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { makeFixture } from '../fixtures/media-fixtures';
import { openModulePage, type ModulePage } from './module-page';

type Overlays = typeof import('../fixtures/preview-overlays');

describe('stage overlays in a real engine', () => {
  let page: ModulePage;

  const videoName = 'crop-4x3-2s.webm'; // the page's address of it is spelled out in its case

  beforeAll(async () => {
    makeFixture(videoName, ['-f', 'lavfi', '-i', 'color=c=0x2060a0:size=320x240:rate=10:duration=2', '-c:v', 'libvpx', '-b:v', '100k', '-f', 'webm']);
    page = await openModulePage({ ov: '/tests/fixtures/preview-overlays.tsx' });
  });

  afterAll(() => page?.close());

  it('reshapes the crop to "9:16" and drags "nw" down to its 0.05 × 0.05 floor', async () => {
    const result = await page.run(async () => {
      const { h, mount, until, drag, pngOf, CropModeView } = (window as unknown as { ov: Overlays }).ov;
      const changes: unknown[] = [];
      let completed = 0;
      const clip = { id: 'c1', transform: { position: { x: 0, y: 0 }, scale: { x: 1, y: 1 }, rotation: 0, anchor: { x: 0.5, y: 0.5 }, opacity: 1 } };
      const view = mount(
        h(CropModeView, {
          clip: clip as never,
          sourceUrl: pngOf(320, 180),
          mediaType: 'image',
          currentTime: 0,
          displayWidth: 640,
          displayHeight: 400,
          onCropChange: (c) => changes.push(c),
          onComplete: () => completed++,
          onCancel: () => {},
        }),
        640,
        400,
      );
      const button = (label: string) => [...view.host.querySelectorAll('button')].find((b) => b.textContent === label)!;
      await until(() => button('Apply') && !button('Apply').disabled);
      const media = view.host.querySelector('[data-testid="crop-media"]') as HTMLElement;
      const shown = [media.dataset.width, media.dataset.height].map(Number);
      button('9:16').click();
      await until(() => changes.length === 1);
      button('Reset crop').click();
      await until(() => changes.length === 2);
      drag(view.host.querySelector('[data-testid="crop-handle-nw"]')!, 5000, 5000);
      await until(() => changes.length === 3);
      const cropRect = view.host.querySelector('[data-testid="crop-rect"]') as HTMLElement;
      const rect = await until(() => {
        const r = cropRect.getBoundingClientRect();
        return r.width < 100 ? r : null;
      });
      button('Apply').click();
      await until(() => completed === 1);
      view.unmount();
      return { shown, changes, rectWidth: rect.width, loadingGone: true };
    });
    expect(result.shown).toEqual([640, 360]);
    expect(result.changes[0]).toEqual({ x: 0.21875, y: 0, width: 0.5625, height: 1 });
    expect(result.changes[1]).toEqual({ x: 0, y: 0, width: 1, height: 1 });
    for (const [k, v] of Object.entries({ x: 0.95, y: 0.95, width: 0.05, height: 0.05 })) expect((result.changes[2] as Record<string, number>)[k]).toBeCloseTo(v, 9);
    expect(result.rectWidth).toBeCloseTo(0.05 * 640, 3);
    expect(result.changes[3]).toEqual(result.changes[2]);
  });

  it('sizes a video by its metadata and seeks it to the given time', async () => {
    const result = await page.run(async () => {
      const { h, mount, until, CropModeView } = (window as unknown as { ov: Overlays }).ov;
      // the fixture written before the page opened (the page function cannot take the test's values)
      const url = '/tests/fixtures/generated/crop-4x3-2s.webm';
      const clip = { id: 'c3', transform: { position: { x: 0, y: 0 }, scale: { x: 1, y: 1 }, rotation: 0, anchor: { x: 0.5, y: 0.5 }, opacity: 1 } };
      const noop = () => {};
      const view = mount(
        h(CropModeView, { clip: clip as never, sourceUrl: url, mediaType: 'video', currentTime: 1.5, displayWidth: 640, displayHeight: 400, onCropChange: noop, onComplete: noop, onCancel: noop }),
        640,
        400,
      );
      const video = (await until(() => view.host.querySelector('video'))) as HTMLVideoElement;
      await until(() => [...view.host.querySelectorAll('button')].find((b) => b.textContent === 'Apply' && !b.disabled), 20_000);
      await until(() => Math.abs(video.currentTime - 1.5) < 0.01, 20_000);
      const media = view.host.querySelector('[data-testid="crop-media"]') as HTMLElement;
      const shown = [media.dataset.width, media.dataset.height].map(Number);
      const attributes = [video.muted, video.preload];
      view.unmount();
      return { shown, attributes };
    });
    expect(result.shown).toEqual([480, 360]);
    expect(result.attributes).toEqual([true, 'metadata']);
  });

  it('ends loading on a picture that cannot load, with the error logged', async () => {
    const result = await page.run(async () => {
      const { h, mount, until, CropModeView } = (window as unknown as { ov: Overlays }).ov;
      const logged: string[] = [];
      const error = console.error;
      console.error = (...args: unknown[]) => logged.push(String(args[0]));
      const clip = { id: 'c2', transform: { position: { x: 0, y: 0 }, scale: { x: 1, y: 1 }, rotation: 0, anchor: { x: 0.5, y: 0.5 }, opacity: 1 } };
      const noop = () => {};
      const view = mount(
        h(CropModeView, { clip: clip as never, sourceUrl: 'data:image/png;base64,AAAA', mediaType: 'image', currentTime: 0, displayWidth: 320, displayHeight: 240, onCropChange: noop, onComplete: noop, onCancel: noop }),
        320,
        240,
      );
      await until(() => [...view.host.querySelectorAll('button')].find((b) => b.textContent === 'Apply' && !b.disabled));
      console.error = error;
      const text = view.host.textContent;
      view.unmount();
      return { logged, stillLoading: text?.includes('Loading video...') };
    });
    expect(result.logged).toContain('[CropModeView] Image load error');
    expect(result.stillLoading).toBe(false);
  });

  it('draws a two-point path with its handles, the playhead marker halfway, and reports edits', async () => {
    const result = await page.run(async () => {
      const { h, mount, until, drag, mouse, generateBezierPath, generateDefaultControlPoints, sampleMotionPath, MotionPathOverlay } = (window as unknown as { ov: Overlays }).ov;
      const points = generateDefaultControlPoints([
        { x: 0, y: 0, time: 0 },
        { x: 100, y: 0, time: 1 },
      ]);
      const events: unknown[][] = [];
      const props = (disabled: boolean) => ({
        path: { enabled: true, showPath: true, points },
        width: 1920,
        height: 1080,
        currentTime: 5,
        clipDuration: 10,
        disabled,
        onPointMove: (...a: unknown[]) => events.push(['move', ...a]),
        onPointAdd: (p: unknown) => events.push(['add', p]),
        onPointRemove: (i: number) => events.push(['remove', i]),
        onControlPointMove: (...a: unknown[]) => events.push(['cp', ...a]),
      });
      // shown at half the output size: one screen pixel is two output pixels
      const view = mount(h(MotionPathOverlay, props(false)), 960, 540);
      const q = (id: string) => view.host.querySelectorAll(`[data-testid="${id}"]`);
      const marker = (await until(() => q('motion-path-playhead')[0])) as SVGGElement;
      const line = q('motion-path-line')[0]!.getAttribute('d');
      const markerAt = [Number(marker.dataset.x), Number(marker.dataset.y)];
      // a click on the line 30 % of the way along, 3 screen pixels below it (mouse positions are whole pixels)
      const svg = q('motion-path-overlay')[0]!.getBoundingClientRect();
      mouse(q('motion-path-hit')[0]!, 'click', { x: Math.round(svg.left) + 495, y: Math.round(svg.top) + 273 });
      const [first, second] = [...q('motion-path-point')];
      mouse(second!, 'contextmenu');
      drag(first!, 10, -5);
      await until(() => q('motion-path-cp2').length === 1);
      drag(q('motion-path-cp2')[0]!, 4, 4);
      const labels = [...q('motion-path-point')].map((g) => g.textContent);
      view.render(h(MotionPathOverlay, props(true)));
      const blocked = await until(() => getComputedStyle(q('motion-path-editor')[0]!).pointerEvents === 'none' && 'none');
      view.unmount();
      return {
        handles: points.map((p) => p.controlPoints),
        sample: sampleMotionPath(points, 0.5),
        short: generateBezierPath([
          { x: 0, y: 0, time: 0 },
          { x: 30, y: 0, time: 1 },
        ]),
        line,
        markerAt,
        events,
        labels,
        blocked,
        svgWidth: svg.width,
      };
    });
    expect(result.handles[0]!.cp2.x).toBeCloseTo(33.33, 2);
    expect(result.handles[1]!.cp1.x).toBeCloseTo(66.67, 2);
    expect([result.handles[0]!.cp2.y, result.handles[1]!.cp1.y]).toEqual([0, 0]);
    expect(result.sample).toEqual({ x: 50, y: 0, rotation: 0 });
    expect(result.short).toBe('M 0 0 C 10 0, 20 0, 30 0');
    expect(result.line).toBe(`M 960 540 C ${960 + 100 / 3} 540, ${960 + 200 / 3} 540, 1060 540`);
    expect(result.markerAt[0]).toBeCloseTo(1010, 6);
    expect(result.markerAt[1]).toBeCloseTo(540, 6);
    const [add, ...rest] = result.events;
    expect(add![0]).toBe('add');
    expect(add![1]).toEqual({ x: expect.closeTo(30, 6), y: expect.closeTo(6, 6), time: expect.closeTo(0.3, 6) });
    // the context menu on a two-point path removes nothing; drags move by screen delta × 2
    expect(rest.filter((e) => e[0] === 'remove')).toEqual([]);
    expect(rest.filter((e) => e[0] === 'move').at(-1)).toEqual(['move', 0, 20, -10]);
    expect(rest.filter((e) => e[0] === 'cp').at(-1)).toEqual(['cp', 0, 'cp2', expect.closeTo(100 / 3 + 8, 6), 8]);
    expect(result.labels).toEqual(['S0%', 'E100%']);
    expect(result.blocked).toBe('none');
    expect(result.svgWidth).toBe(960);
  });

  it('stores progress 150 as 100 and shows the overall progress of the active tasks', async () => {
    const result = await page.run(async () => {
      const { h, mount, until, useProcessingTaskStore, ProcessingOverlay } = (window as unknown as { ov: Overlays }).ov;
      const store = useProcessingTaskStore.getState;
      const view = mount(h(ProcessingOverlay), 640, 360);
      const a = store().addTask('c', 'background-removal');
      store().updateTaskProgress(a, 150);
      const clamped = store().tasks.get(a)!.progress;
      store().updateTaskProgress(a, 30);
      const b = store().addTask('c', 'effects');
      store().updateTaskProgress(b, 61);
      store().completeTask(store().addTask('c', 'auto-reframe'));
      const overall = store().getOverallProgress();
      const shown = await until(() => view.host.querySelector('[data-testid="processing-progress"]')?.textContent === '46%' && view.host.textContent);
      store().completeTask(a);
      store().completeTask(b);
      await until(() => !view.host.querySelector('[data-testid="processing-overlay"]'));
      view.unmount();
      return { clamped, overall, shown };
    });
    expect(result.clamped).toBe(100);
    expect(result.overall).toEqual({ total: 2, completed: 1, progress: 46 });
    expect(result.shown).toContain('2 tasks in progress');
  });
});
