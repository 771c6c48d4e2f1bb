// Animation and per-clip sound set in the inspector, in both engines: an entry "Fade" and an exit
// "Slide Right" show in the paused preview as in the exported file at the same times; a brightness
// keyframed in the Keyframes section changes the exported picture between its keyframes; a title
// follows its motion path and blurs by its keyframes in preview and export alike; and an
// equaliser on the first of two pieces of a tone leaves the second alone in the preview (its sound
// tapped from the preview's master output while it plays over the cut) as in the export. Files are
// read back with Debian's ffmpeg.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { launchBrowser, loadPageStores, startViteServer, openEditorPage, type AppPage, type RunningServer, type TestBrowser } from './harness';
import { TIMELINE_STORES, type TimelineStores } from './timeline-stores';
import { openInspectorSection } from './inspector-page';
import { exportProjectInPage, exportWavInPage, frameLumas, levelDbOf } from './export-in-page';
import { ensureMediaFixtures, FIXTURES_URL_PATH } from '../fixtures/media-fixtures';
import { centreWhenDrawn } from './page-ready';
import { pagePointer, pointerUnavailable } from './page-pointer';

type Extra = {
  graph: typeof import('@/engines/audio/realtime-audio-graph');
  clock: typeof import('@/engines/audio/master-clock');
};
type PageWindow = { __stores: TimelineStores & Extra };

const WIDTH = 320;
const HEIGHT = 180;
const RATE = 30;

/** The button under a scope labelled so, else the first whose text that is (evaluated in the page). */
const FIND_BUTTON = `(scope, label) => { const all = [...document.querySelectorAll(scope + ' button')]; return all.find((b) => b.getAttribute('aria-label') === label) ?? all.find((b) => (b.textContent ?? '').trim() === label); }`;

/** Where the bright pixels of RGBA or grey pixels sit (mean x, as a fraction of the width) and the brightest one. */
const BRIGHT_OF = `(data, width, step) => { let sum = 0; let count = 0; let peak = 0; for (let i = 0; i < data.length; i += step) { const v = data[i]; peak = Math.max(peak, v); if (v > 60) { sum += ((i / step) % width) / width; count++; } } return { x: count ? sum / count : -1, peak }; }`;

/** The mean Rec. 601 luma, as `frameLumas` takes it of a file's frames. */
const LUMA_OF = `(data) => { let sum = 0; for (let i = 0; i < data.length; i += 4) sum += 0.299 * data[i] + 0.587 * data[i + 1] + 0.114 * data[i + 2]; return sum / (data.length / 4); }`;

describe('animation and per-clip sound through the inspector', () => {
  let browser: TestBrowser;
  let server: RunningServer;
  let page: AppPage;
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'vexmoor-clip-animation-'));

  beforeAll(async () => {
    ensureMediaFixtures();
    [browser, server] = await Promise.all([launchBrowser({ chromiumArgs: ['--autoplay-policy=no-user-gesture-required'] }), startViteServer()]);
    page = await openEditorPage(browser, server);
    // The export and audio modules first, so the development server has optimised their dependencies.
    await page.evaluate(async () => {
      const load = (window as unknown as { __import(p: string): Promise<unknown> }).__import;
      await Promise.all(['/src/engines/export/export-engine.ts', '/src/engines/audio/audio-engine.ts'].map((p) => load(p)));
    });
    await loadPageStores(page, { ...TIMELINE_STORES, graph: ['/src/engines/audio/realtime-audio-graph.ts'], clock: ['/src/engines/audio/master-clock.ts'] });
  }, 180_000);

  afterAll(async () => {
    await browser?.close();
    await server?.close();
    fs.rmSync(dir, { recursive: true, force: true });
  });

  /**
   * An empty 320x180 project with one clip at 0 on a track of its own: a picture of one colour
   * (made in the page) or a fixture file; the clip lasts `duration` s. Returns the clip's id.
   */
  async function load(source: { colour: string } | { file: string }, duration: number): Promise<string> {
    return page.evaluate(
      async ({ source, duration, width, height, prefix }) => {
        const { project, ui, view, fixtures } = (window as unknown as PageWindow).__stores;
        const empty = fixtures.makeProject([], []);
        project.getState().loadProject({ ...empty, settings: { ...empty.settings, width, height }, textClips: [], shapeClips: [], svgClips: [], stickerClips: [] });
        ui.getState().clearSelection();
        view.getState().seekTo(0);
        let file: File;
        if ('colour' in source) {
          const canvas = new OffscreenCanvas(width, height);
          const ctx = canvas.getContext('2d')!;
          ctx.fillStyle = source.colour;
          ctx.fillRect(0, 0, width, height);
          file = new File([await canvas.convertToBlob({ type: 'image/png' })], 'picture.png', { type: 'image/png' });
        } else {
          file = new File([await (await fetch(`${prefix}/${source.file}`)).blob()], source.file, { type: 'audio/wav' });
        }
        const imported = await project.getState().importMedia(file);
        if (!imported.success) throw new Error(imported.error?.message ?? 'import failed');
        const media = project.getState().project.mediaLibrary.items[0]!;
        const added = await project.getState().addClipToNewTrack(media.id, 0);
        if (!added.success) throw new Error(added.error?.message ?? 'add failed');
        const clip = project.getState().project.timeline.tracks[0]!.clips[0]!;
        project.setState((s) => ({
          project: {
            ...s.project,
            timeline: {
              ...s.project.timeline,
              tracks: s.project.timeline.tracks.map((t) => ({ ...t, clips: t.clips.map((c) => (c.id === clip.id ? { ...c, duration, outPoint: (c.inPoint ?? 0) + duration } : c)) })),
            },
          },
        }));
        return clip.id;
      },
      { source, duration, width: WIDTH, height: HEIGHT, prefix: FIXTURES_URL_PATH },
    );
  }

  const openSection = (clipId: string, tab: string, sectionId: string) => openInspectorSection(page, clipId, tab, sectionId);

  /** Clicks the button under `scope` labelled `label`, else the first whose text it is, once there is one. */
  async function click(scope: string, label: string) {
    const arg = { finder: FIND_BUTTON, scope, label };
    type Arg = typeof arg;
    await page.waitForFunction((a: Arg) => ((0, eval)(a.finder) as (s: string, l: string) => unknown)(a.scope, a.label) !== undefined, arg, { timeout: 60_000 });
    await page.evaluate((a: Arg) => void ((0, eval)(a.finder) as (s: string, l: string) => HTMLButtonElement)(a.scope, a.label).click(), arg);
  }

  /** Sets a form control as typing or choosing would: the native setter, then the events React listens to. */
  async function setControl(selector: string, index: number, value: string) {
    await page.waitForFunction(([sel, i]) => document.querySelectorAll(sel).length > i, [selector, index] as const, { timeout: 60_000 });
    await page.evaluate(
      ([sel, i, v]) => {
        const element = document.querySelectorAll(sel)[i] as HTMLInputElement | HTMLSelectElement;
        const proto = element instanceof HTMLSelectElement ? HTMLSelectElement.prototype : HTMLInputElement.prototype;
        Object.getOwnPropertyDescriptor(proto, 'value')!.set!.call(element, v);
        element.dispatchEvent(new Event('input', { bubbles: true }));
        element.dispatchEvent(new Event('change', { bubbles: true }));
      },
      [selector, index, value] as const,
    );
  }

  const keyframesOf = (clipId: string) =>
    page.evaluate((id) => ((window as unknown as PageWindow).__stores.project.getState().getClip(id)?.keyframes ?? []).map((k) => ({ property: k.property, time: k.time, value: k.value })), clipId);

  /** The paused preview's mean luma with the playhead at t. */
  const previewLuma = (t: number) =>
    page.evaluate(
      ({ t, lumaOf }) => {
        const { view } = (window as unknown as PageWindow).__stores;
        if (view.getState().playheadPosition !== t) view.getState().seekTo(t);
        const canvas = document.querySelector('[data-testid="stage-canvas"]') as HTMLCanvasElement | null;
        if (!canvas || canvas.width === 0) return -1;
        return ((0, eval)(lumaOf) as (d: Uint8ClampedArray) => number)(canvas.getContext('2d')!.getImageData(0, 0, canvas.width, canvas.height).data);
      },
      { t, lumaOf: LUMA_OF },
    );

  it('shows an entry fade and an exit slide to the right in the preview as in the export, at the same times', async () => {
    const clip = await load({ colour: '#e0a030' }, 4);
    await openSection(clip, 'animate', 'transitions');
    await click('[data-testid="entry-animation"]', 'Fade');
    await click('[data-testid="exit-animation"]', 'Slide Right');
    await click('[data-section-id="transitions"]', 'Apply Entry/Exit Animations');
    await expect.poll(async () => (await keyframesOf(clip)).map((k) => k.property).sort(), { timeout: 30_000 }).toEqual(['opacity', 'opacity', 'position.x', 'position.x']);

    const lumas = frameLumas(await exportProjectInPage(page, { width: WIDTH, height: HEIGHT }, dir, 'entry-exit'));
    expect(lumas.length).toBeGreaterThanOrEqual(4 * RATE - 1);
    // Times on frames of the export; 1.5 s shows the clip whole, as a reference for either side.
    const times = [0.1, 0.2, 0.4, 3.2, 3.5, 3.8];
    const shown = (t: number) => lumas[Math.round(t * RATE)]! / lumas[1.5 * RATE]!;
    // The fade rises, the slide uncovers the frame from the left.
    expect(shown(0.1)).toBeLessThan(0.7);
    expect(shown(0.4)).toBeGreaterThan(shown(0.1) + 0.1);
    expect(shown(3.8)).toBeLessThan(0.7);
    expect(shown(3.2)).toBeGreaterThan(shown(3.8) + 0.1);

    await expect.poll(() => previewLuma(1.5), { timeout: 120_000 }).toBeGreaterThan(100);
    const whole = await previewLuma(1.5);
    for (const t of times) {
      await expect
        .poll(async () => Math.abs((await previewLuma(t)) / whole - shown(t)), { timeout: 120_000, message: `the preview at ${t} s against the export's ${shown(t).toFixed(3)}` })
        .toBeLessThan(0.05);
    }
  }, 300_000);

  it('changes the exported picture between the keyframes of a brightness set in the Keyframes section', async () => {
    const clip = await load({ colour: '#a0a0a0' }, 3);
    await openSection(clip, 'animate', 'keyframes');
    await click('[data-section-id="keyframes"]', 'Animate Property');
    await click('[role="listbox"][aria-label="Animate Property"]', 'Brightness');
    await page.evaluate(() => (window as unknown as PageWindow).__stores.view.getState().seekTo(0.5));
    await click('[data-section-id="keyframes"]', 'Add Keyframe at 0.50s');
    await page.evaluate(() => (window as unknown as PageWindow).__stores.view.getState().seekTo(2.5));
    await click('[data-section-id="keyframes"]', 'Add Keyframe at 2.50s');
    await setControl('[data-section-id="keyframes"] input[aria-label="Keyframe value"]', 1, '-80');
    await expect.poll(() => keyframesOf(clip), { timeout: 30_000 }).toEqual([
      { property: 'effect.brightness', time: 0.5, value: 0 },
      { property: 'effect.brightness', time: 2.5, value: -80 },
    ]);

    const lumas = frameLumas(await exportProjectInPage(page, { width: WIDTH, height: HEIGHT }, dir, 'brightness'));
    const at = (t: number) => lumas[Math.round(t * RATE)]! / lumas[0.5 * RATE]!;
    // Brightness −80 scales the picture by 0.2: linear from 1 at 0.5 s to 0.2 at 2.5 s, held outside.
    for (const t of [0.2, 1, 1.5, 2, 2.8]) expect(at(t), `at ${t} s`).toBeCloseTo(1 - 0.8 * Math.min(1, Math.max(0, (t - 0.5) / 2)), 1);
    expect(at(1)).toBeGreaterThan(at(1.5));
    expect(at(1.5)).toBeGreaterThan(at(2));
  }, 300_000);

  it.skipIf(pointerUnavailable() !== null)('keys opacity through the property picker and eases a keyframe through the easing picker by the pointer; the lane draws the curve', async () => {
    const clip = await load({ colour: '#808080' }, 3);
    await openSection(clip, 'animate', 'keyframes');
    const pointer = await pagePointer(page);
    const section = '[data-section-id="keyframes"]';
    await pointer.click(await centreWhenDrawn(page, `${section} button`, 'Animate Property'));
    await pointer.click(await centreWhenDrawn(page, '[role="listbox"] [role="option"]', 'Opacity'));
    for (const t of [0.5, 2.5]) {
      await page.evaluate((t) => (window as unknown as PageWindow).__stores.view.getState().seekTo(t), t);
      await pointer.click(await centreWhenDrawn(page, `${section} button`, `Add Keyframe at ${t.toFixed(2)}s`));
    }
    await expect.poll(() => keyframesOf(clip), { timeout: 30_000 }).toEqual([
      { property: 'opacity', time: 0.5, value: 1 },
      { property: 'opacity', time: 2.5, value: 1 },
    ]);
    // The lane of the clip's keyframes, and the middle of the curve between the two.
    const trackId = await page.evaluate((id) => {
      const { project, view } = (window as unknown as PageWindow).__stores;
      const track = project.getState().getClip(id)!.trackId;
      view.getState().setTrackExpanded(track, true);
      return track;
    }, clip);
    expect(trackId).toBeTruthy();
    const middle = () =>
      page.evaluate((id) => {
        const d = document.querySelector(`[data-testid="keyframe-lane-${id}"] path`)?.getAttribute('d');
        if (!d) return null;
        const points = d.split(' ');
        return Number(points[Math.floor(points.length / 2)]!.split(',')[1]);
      }, clip);
    await expect.poll(middle, { timeout: 30_000 }).not.toBeNull();
    const straight = (await middle())!;

    await pointer.click(await centreWhenDrawn(page, `${section} [data-testid="easing-picker"]`));
    await pointer.click(await centreWhenDrawn(page, '[role="listbox"] [role="option"]', 'Out Bounce'));
    await expect
      .poll(() => page.evaluate((id) => (window as unknown as PageWindow).__stores.project.getState().getClip(id)!.keyframes.map((k) => k.easing), clip), { timeout: 30_000 })
      .toEqual(['easeOutBounce', 'linear']);
    // The choice closed the list (it fades out).
    await expect.poll(() => page.evaluate(() => document.querySelector('[role="listbox"]') === null), { timeout: 30_000 }).toBe(true);
    // Half-way, the bounce is three quarters of its way: the curve's middle stands higher in the lane.
    await expect.poll(async () => straight - ((await middle()) ?? straight), { timeout: 30_000 }).toBeGreaterThan(3);
  }, 300_000);

  it('moves a title along its motion path and blurs it by its keyframes in the preview as in the export', async () => {
    const clip = await page.evaluate(async ({ width, height }) => {
      const { project, fixtures } = (window as unknown as PageWindow).__stores;
      const empty = fixtures.makeProject([], []);
      project.getState().loadProject({ ...empty, settings: { ...empty.settings, width, height }, textClips: [], shapeClips: [], svgClips: [], stickerClips: [] });
      await project.getState().addTrack('text');
      const track = project.getState().project.timeline.tracks[0]!;
      const text = project.getState().createTextClip(track.id, 0, 'MOVE', 2, { fontSize: 40, color: '#ffffff', fontFamily: 'Inter' })!;
      project.getState().updateClipTransform(text.id, { position: { x: 0.25, y: 0.5 } } as never);
      // 160 px to the right over the clip; blur from 0 to 6 px.
      project.getState().setClipMotionPath(text.id, { enabled: true, pathType: 'linear', points: [{ x: 0, y: 0, time: 0 }, { x: 160, y: 0, time: 1 }], showPath: false, autoOrient: false, alignOrigin: [0.5, 0.5] });
      project.getState().setClipKeyframesOfAnyKind(text.id, [
        { id: 'b0', property: 'effect.blur', time: 0, value: 0, easing: 'linear' },
        { id: 'b1', property: 'effect.blur', time: 2, value: 6, easing: 'linear' },
      ]);
      return text.id;
    }, { width: WIDTH, height: HEIGHT });
    expect(clip).toBeTruthy();
    const file = await exportProjectInPage(page, { width: WIDTH, height: HEIGHT }, dir, 'title-path');
    const exported = (t: number) => {
      const raw = execFileSync('/usr/bin/ffmpeg', ['-v', 'error', '-i', file, '-vf', `select=eq(n\\,${Math.round(t * RATE)}),format=gray`, '-frames:v', '1', '-f', 'rawvideo', '-'], { maxBuffer: 1 << 24 });
      return ((0, eval)(BRIGHT_OF) as (d: Uint8Array, w: number, s: number) => { x: number; peak: number })(raw, WIDTH, 1);
    };
    const [start, end] = [exported(0.1), exported(1.8)];
    // The title travels right by about 0.85 × 160 px of the 320, and its brightest pixel dims as it blurs.
    expect(end.x - start.x).toBeGreaterThan(0.35);
    expect(end.peak).toBeLessThan(start.peak - 40);
    const preview = (t: number) =>
      page.evaluate(
        ({ t, brightOf }) => {
          const { view } = (window as unknown as PageWindow).__stores;
          if (view.getState().playheadPosition !== t) view.getState().seekTo(t);
          const canvas = document.querySelector('[data-testid="stage-canvas"]') as HTMLCanvasElement | null;
          if (!canvas || canvas.width === 0) return { x: -1, peak: 0 };
          return ((0, eval)(brightOf) as (d: Uint8ClampedArray, w: number, s: number) => { x: number; peak: number })(canvas.getContext('2d')!.getImageData(0, 0, canvas.width, canvas.height).data, canvas.width, 4);
        },
        { t, brightOf: BRIGHT_OF },
      );
    for (const [t, want] of [[0.1, start], [1.8, end]] as const) {
      await expect.poll(async () => Math.abs((await preview(t)).x - want.x), { timeout: 120_000, message: `the title's place in the preview at ${t} s` }).toBeLessThan(0.04);
      await expect.poll(async () => Math.abs((await preview(t)).peak - want.peak), { timeout: 120_000, message: `the title's brightest pixel in the preview at ${t} s` }).toBeLessThan(40);
    }
  }, 300_000);

  it('keeps an equaliser on one clip out of the next clip in the preview, as in the export (100 ms after the cut)', async () => {
    const first = await load({ file: 'tone-1khz-2s.wav' }, 2);
    const cut = 1;
    await page.evaluate(async ({ id, cut }) => {
      const split = await (window as unknown as PageWindow).__stores.project.getState().splitClip(id, cut);
      if (!split.success) throw new Error(split.error?.message ?? 'split failed');
    }, { id: first, cut });
    await openSection(first, 'audio', 'audio-effects');
    await setControl('[data-section-id="audio-effects"] input[aria-label="1kHz"]', 0, '-12');
    await click('[data-section-id="audio-effects"]', 'Equalizer');
    const bands = () =>
      page.evaluate(() =>
        (window as unknown as PageWindow).__stores.project
          .getState()
          .project.timeline.tracks[0]!.clips.map((c) => c.audioEffects.filter((e) => e.type === 'eq').map((e) => (e.params.bands as { frequency: number; gain: number }[]).find((b) => b.frequency === 1000)?.gain)),
      );
    await expect.poll(bands, { timeout: 30_000 }).toEqual([[-12], []]);

    const exported = await exportWavInPage(page, dir, 'eq-cut');
    const windows = { before: [cut - 0.3, cut - 0.2], after: [cut, cut + 0.1], later: [cut + 0.3, cut + 0.4] } as const;
    const inExport = Object.fromEntries(Object.entries(windows).map(([k, [a, b]]) => [k, levelDbOf(exported, a, b)])) as Record<keyof typeof windows, number>;
    expect(inExport.later - inExport.before).toBeGreaterThan(9);

    // Plays from 0.3 s with the master output tapped (each block with its context frame), and reads
    // each window's level at the timeline times the clock maps it to. A clip's sound starts where
    // the graph scheduled it: at its start, or, when the scheduler reached it late (a busy page, or
    // its sound still decoding), at the clock's time then, from the position it would have reached.
    // Each window starts no earlier than its clip's sound (the first window is the first clip's,
    // the other two the second's), and the play runs until the last window has passed.
    const inPreview = await page.evaluate(
        async ({ windows }) => {
          const { view, graph: graphModule, clock: clockModule } = (window as unknown as PageWindow).__stores;
          const graph = graphModule.getRealtimeAudioGraph();
          const clock = clockModule.getMasterClock();
          const context = graph.getAudioContext();
          const w = window as unknown as { __tapReady?: Promise<void> };
          w.__tapReady ??= context.audioWorklet.addModule(
            URL.createObjectURL(
              new Blob(
                [
                  `registerProcessor('level-tap', class extends AudioWorkletProcessor {
                    constructor() { super(); this.block = new Float32Array(4096); this.filled = 0; this.start = 0; }
                    process(inputs) {
                      const samples = inputs[0] && inputs[0][0];
                      if (this.filled === 0) this.start = currentFrame;
                      if (samples) this.block.set(samples, this.filled); else this.block.fill(0, this.filled, this.filled + 128);
                      this.filled += 128;
                      if (this.filled === this.block.length) { this.port.postMessage({ start: this.start, samples: this.block }, [this.block.buffer]); this.block = new Float32Array(4096); this.filled = 0; }
                      return true;
                    }
                  });`,
                ],
                { type: 'application/javascript' },
              ),
            ),
          );
          await w.__tapReady;
          const tap = new AudioWorkletNode(context, 'level-tap', { numberOfInputs: 1, numberOfOutputs: 1, outputChannelCount: [1] });
          const silent = context.createGain();
          silent.gain.value = 0;
          const blocks: { start: number; samples: Float32Array }[] = [];
          tap.port.onmessage = (event: MessageEvent<{ start: number; samples: Float32Array }>) => void blocks.push(event.data);
          graph.getMasterGain().connect(tap);
          tap.connect(silent).connect(context.destination);
          const offsets: number[] = [];
          // Where each clip's sound starts on the timeline, as the graph scheduled it.
          const sounding: { clipId: string; from: number }[] = [];
          const schedule = graph.scheduleClip.bind(graph);
          graph.scheduleClip = (clip) => {
            sounding.push({ clipId: clip.clipId, from: Math.max(clip.startTime, clock.currentTime) });
            schedule(clip);
          };
          const startOf = (clip: 0 | 1) => {
            const track = (window as unknown as PageWindow).__stores.project.getState().project.timeline.tracks[0]!;
            const id = [...track.clips].sort((a, b) => a.startTime - b.startTime)[clip]!.id;
            return sounding.find((s) => s.clipId === id)?.from;
          };
          const placed = (window: readonly [number, number], from: number | undefined): [number, number] =>
            from === undefined || from <= window[0] ? [window[0], window[1]] : [from, from + window[1] - window[0]];
          const placedWindows = () => {
            const [first, second] = [startOf(0), startOf(1)];
            const after = placed(windows.after, second);
            return { before: placed(windows.before, first), after, later: placed(windows.later, after[0] + 0.3), first, second };
          };
          view.getState().seekTo(0.3);
          view.getState().play();
          try {
            await new Promise<void>((resolve) => {
              const tick = () => {
                if (view.getState().playbackState === 'playing' && clock.isPlaying && context.state === 'running') offsets.push(clock.currentTime - context.currentTime * clock.rate);
                const { first, second, later } = placedWindows();
                const past = first !== undefined && second !== undefined && view.getState().playheadPosition >= later[1] + 0.05;
                if (view.getState().playbackState !== 'playing' || past) resolve();
                else requestAnimationFrame(tick);
              };
              requestAnimationFrame(tick);
            });
          } finally {
            view.getState().pause();
            graph.scheduleClip = schedule;
          }
          const placedAt = placedWindows();
          // Every block of the run has been posted once the context has run a little past it.
          const end = context.currentTime;
          while (blocks.length === 0 || (blocks[blocks.length - 1]!.start + 4096) / context.sampleRate < end) await new Promise((r) => setTimeout(r, 20));
          graph.getMasterGain().disconnect(tap);
          tap.disconnect();
          offsets.sort((a, b) => a - b);
          const offset = offsets[Math.floor(offsets.length / 2)] ?? NaN;
          const level = ([a, b]: readonly [number, number]) => {
            const from = Math.round((a - offset) * context.sampleRate);
            const to = Math.round((b - offset) * context.sampleRate);
            let sum = 0;
            let count = 0;
            for (const block of blocks) {
              for (let i = Math.max(from, block.start); i < Math.min(to, block.start + block.samples.length); i++) {
                sum += block.samples[i - block.start]! ** 2;
                count++;
              }
            }
            return count === to - from && sum > 0 ? 10 * Math.log10(sum / count) : -Infinity;
          };
          // A window's level over its 5 ms stretches that sound at all: a source the scheduler started
          // late on a stalled page leaves silence, which is not the colour this case is about.
          const heardIn = ([a, b]: readonly [number, number]) => {
            const parts = Array.from({ length: Math.round((b - a) / 0.005) }, (_, i) => level([a + i * 0.005, a + (i + 1) * 0.005]));
            const heard = parts.filter((dB) => dB > -50);
            const mean = heard.length > 0 ? 10 * Math.log10(heard.reduce((s, dB) => s + 10 ** (dB / 10), 0) / heard.length) : -Infinity;
            return { dB: mean, heard: heard.length / parts.length };
          };
          const [before, after, later] = [heardIn(placedAt.before), heardIn(placedAt.after), heardIn(placedAt.later)];
          return { before: before.dB, after: after.dB, later: later.dB, heard: [before.heard, after.heard, later.heard], offsets: offsets.length, windows: placedAt };
        },
        { windows },
      );
    const report = JSON.stringify({ inExport, inPreview });
    // The first clip's sound began before its window ended, so the window is the first clip's.
    expect(inPreview.windows.before[1], report).toBeLessThanOrEqual(cut);
    expect(inPreview.later - inPreview.before, report).toBeGreaterThan(9);
    // The 100 ms from the second clip's start sound as the export's after the cut: the second clip
    // plain, not through the equaliser, and sounding all through once it has begun.
    for (const heard of inPreview.heard) expect(heard, report).toBeGreaterThanOrEqual(0.9);
    expect(Math.abs(inPreview.after - inExport.after), report).toBeLessThan(1.5);
    expect(Math.abs(inPreview.before - inExport.before), report).toBeLessThan(1.5);
  }, 300_000);
});
