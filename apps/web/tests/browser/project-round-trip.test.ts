// A project file written and opened again in the running editor, in Chromium and in the shell lane,
// over a clip that carries every kind of data the inspector sets: video effects and a key, a grade,
// a mask, keyframes, a speed curve, 3D, blending, emphasis, a motion path, audio effects with noise
// reduction, stabilisation, ducking, a transition to the clip after it, a styled title above it, an
// adjustment layer and a particle effect. Once reopened (another project opened between), every field
// is as saved, and the exported frames match the ones exported before (PSNR at least 40 dB).
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { installPageHelpers, loadPageStores, openApp, useBrowserAndServer, waitForEditor, waitForSplashGone, type AppPage } from './harness';
import { FIXTURES_URL_PATH, MEDIA_MODULES, ensureMediaFixtures, makeFixture } from '../fixtures/media-fixtures';
import { TIMELINE_STORES, type TimelineStores } from './timeline-stores';
import { handFiles } from './page-ready';
import { exportProjectInPage } from './export-in-page';
import type { FullProject } from '@/project/types';

type PageWindow = Window & { __stores: TimelineStores; __import(path: string): Promise<unknown> };

const W = 320;
const H = 180;
const SOURCE = 'round-trip-bars-3s.webm';
const TIMES = [0.5, 1.3, 2.2];

/** Each kind of data the fixture's clips carry: where the saved project holds it. */
const KINDS: [string, (p: SavedProject) => unknown][] = [
  ['video effects', (p) => clip(p).effects.map((e) => e.type)],
  ['colour grading', (p) => clip(p).colorGrading],
  ['masks', (p) => clip(p).masks],
  ['keyframes', (p) => clip(p).keyframes],
  ['speed curve', (p) => clip(p).speedKeyframes],
  ['3D', (p) => [clip(p).transform.rotate3d, clip(p).transform.perspective]],
  ['blending', (p) => [clip(p).blendMode, clip(p).blendOpacity]],
  ['emphasis', (p) => clip(p).emphasisAnimation],
  ['motion path', (p) => clip(p).motionPath],
  ['audio effects and noise reduction', (p) => clip(p).audioEffects.map((e) => e.type)],
  ['stabilisation', (p) => clip(p).stabilization],
  ['ducking', (p) => [clip(p).metadata?.audioDucking, clip(p).automation]],
  ['transitions', (p) => p.timeline.tracks.flatMap((t) => t.transitions ?? [])],
  ['text styles', (p) => p.textClips[0]?.style],
  ['adjustment layers', (p) => p.adjustmentLayers],
  ['particle effects', (p) => p.particleEffects],
];

type SavedProject = FullProject;
const clip = (p: SavedProject) => p.timeline.tracks.flatMap((t) => t.clips).find((c) => c.id === 'rt-clip')!;

describe('a project file written and opened again (running editor)', () => {
  const run = useBrowserAndServer();
  let page: AppPage;
  const work = fs.mkdtempSync(path.join(os.tmpdir(), 'vexmoor-round-trip-'));
  let saved: SavedProject;
  let reopened: SavedProject;
  let framesBefore: Buffer[];
  let framesAfter: Buffer[];

  const frames = async (name: string) => {
    const file = await exportProjectInPage(page, { width: W, height: H }, work, name);
    return TIMES.map((t) => execFileSync('/usr/bin/ffmpeg', ['-v', 'error', '-ss', String(t), '-i', file, '-frames:v', '1', '-vf', `scale=${W}:${H}`, '-f', 'rawvideo', '-pix_fmt', 'rgb24', '-']));
  };
  /**
   * The open project as its file keeps it, without what belongs to the page's session: its clock and
   * the addresses of pictures made for the media (thumbnails), and a media item's "not a placeholder",
   * which reopening writes out.
   */
  const full = () =>
    page.evaluate(
      () =>
        JSON.parse(
          JSON.stringify((window as unknown as PageWindow).__stores.project.getState().getFullProject(), (key, value: unknown) => {
            if (key === 'modifiedAt' || (key === 'isPlaceholder' && value === false)) return undefined;
            return typeof value === 'string' && value.startsWith('blob:') ? 'blob:' : value;
          }),
        ) as SavedProject,
    );

  beforeAll(async () => {
    ensureMediaFixtures();
    makeFixture(SOURCE, ['-f', 'lavfi', '-i', 'testsrc2=size=320x180:rate=10:duration=3', '-f', 'lavfi', '-i', 'sine=frequency=440:duration=3', '-c:v', 'libvpx', '-b:v', '500k', '-c:a', 'libopus', '-shortest', '-f', 'webm']);
    page = await run.browser.newPage();
    await page.playwright?.setViewportSize({ width: 1600, height: 1000 });
    await installPageHelpers(page, FIXTURES_URL_PATH);
    await openApp(page, run.server, '#/editor');
    await waitForEditor(page);
    // The development server optimises the media and export modules' dependencies on first use and reloads.
    await page.evaluate(async (paths) => {
      const load = (window as unknown as PageWindow).__import;
      await Promise.allSettled(paths.map((p) => load(p)));
    }, [...MEDIA_MODULES, '/src/engines/export/export-engine.ts', '/src/project/storage/project-serializer.ts', '/src/state/slices/compounds.ts', '/src/services/presets/particle-presets.ts']);
    await page.reload();
    await waitForEditor(page);
    await waitForSplashGone(page);
    await loadPageStores(page, TIMELINE_STORES);

    await page.evaluate(([w, h]) => (window as unknown as PageWindow).__stores.project.getState().createNewProject('Round trip', { width: w, height: h }), [W, H] as const);
    await handFiles(page, '[data-testid="assets-file-input"]', [{ name: SOURCE, type: 'video/webm' }]);
    await page.waitForFunction(() => (window as unknown as PageWindow).__stores.project.getState().project.mediaLibrary.items.length === 1, undefined, { timeout: 120_000 });
    const built = await page.evaluate(async () => {
      const w = window as unknown as PageWindow;
      const { project } = w.__stores;
      const s = () => project.getState();
      const { publishAdjustmentLayers } = (await w.__import('/src/state/slices/compounds.ts')) as typeof import('@/state/slices/compounds');
      const { useEngineStore } = (await w.__import('/src/state/engine-store.ts')) as typeof import('@/state/engine-store');
      const presets = (await w.__import('/src/services/presets/particle-presets.ts')) as typeof import('@/services/presets/particle-presets');
      const media = s().project.mediaLibrary.items[0]!;
      await s().addClipToNewTrack(media.id, 0);
      const video = s().project.timeline.tracks.find((t) => t.type === 'video')!;
      const first = video.clips[0]!;
      // The clip after it, for the transition between them.
      await s().addClip(video.id, media.id, first.duration);
      const second = s().getTrack(video.id)!.clips.find((c) => c.id !== first.id)!;
      const id = first.id;
      const problems: string[] = [];
      const check = (what: string, ok: unknown) => void (ok ? undefined : problems.push(what));
      check('effect', s().addVideoEffect(id, 'brightness', { value: 12 }));
      check('key', s().addVideoEffect(id, 'chromaKey', { keyColor: { r: 0, g: 0, b: 1 }, tolerance: 0.2, edgeSoftness: 0.1, spillSuppression: 0.5 }));
      check('grade', s().updateColorGrading(id, { temperature: 25, tint: -10 }));
      check('mask', s().setClipMasks(id, [{ id: 'rt-mask', clipId: id, type: 'shape', path: { points: [{ x: 0.1, y: 0.1 }, { x: 0.8, y: 0.15 }, { x: 0.85, y: 0.9 }, { x: 0.15, y: 0.8 }], closed: true }, feathering: 12, inverted: false, expansion: 0, opacity: 1, keyframes: [] }] as never));
      check('keyframes', s().updateClipKeyframes(id, [
        { id: 'rt-k1', time: 0, property: 'opacity', value: 1, easing: 'linear' },
        { id: 'rt-k2', time: 2, property: 'opacity', value: 0.6, easing: 'linear' },
      ] as never));
      check('speed curve', s().changeClipFields([{ clipId: id, fields: { speedKeyframes: [{ id: 'rt-s1', time: 0, speed: 1, easing: 'linear' }, { id: 'rt-s2', time: 1, speed: 1.25, easing: 'linear' }] } as never }]));
      check('3D', s().updateClipRotate3D(id, { x: 10, y: 25, z: 0 }) && s().updateClipPerspective(id, 900));
      check('blend', s().updateClipBlendMode(id, 'screen') && s().updateClipBlendOpacity(id, 85));
      check('emphasis', s().updateClipEmphasisAnimation(id, { type: 'pulse', speed: 1, intensity: 0.3, loop: true } as never));
      check('motion path', s().setClipMotionPath(id, { enabled: true, pathType: 'linear', points: [{ x: 0, y: 0, time: 0 }, { x: 40, y: 20, time: 1 }] as never, showPath: true, autoOrient: false, alignOrigin: [0.5, 0.5] }));
      check('reverb', s().addAudioEffect(id, { id: 'rt-reverb', type: 'reverb', params: { mix: 0.25 }, enabled: true } as never));
      check('noise reduction', s().addAudioEffect(id, { id: 'rt-noise', type: 'noiseReduction', params: { threshold: -45, reduction: 0.6, attack: 0.01, release: 0.1, focus: 'hum' }, enabled: true } as never));
      check('stabilisation', s().updateClipStabilization(id, { enabled: true, strength: 60 }));
      check('ducking', s().setClipAudioDucking(id, { enabled: true, sourceTrackId: null, threshold: -30, reduction: 0.7, attack: 0.1, release: 0.3, holdTime: 0.2 }, [{ time: 0, value: 1 }, { time: 2, value: 0.4 }]));
      check('transition', s().addClipTransition({ id: 'rt-wipe', clipAId: id, clipBId: second.id, type: 'wipe', duration: 0.5, params: { direction: 'left', softness: 0.2 } }));
      await s().addTrack('text');
      const text = s().project.timeline.tracks.find((t) => t.type === 'text')!;
      const title = s().createTextClip(text.id, 0, 'Round trip', 3, { fontFamily: 'DejaVu Sans', fontSize: 36, color: '#ffff00' });
      check('title', title && s().updateTextStyle(title.id, { strokeWidth: 3, strokeColor: '#000000', backgroundColor: '#202080' }));
      const layers = await useEngineStore.getState().getAdjustmentLayerEngine();
      if (layers) {
        layers.createAdjustmentLayer(video.id, 0.5, { duration: 1, name: 'Adjustment 1' });
        publishAdjustmentLayers(project.setState, project.getState, layers);
      } else problems.push('no adjustment layer engine');
      // Three still particles at the frame's centre, so every export draws them alike.
      const config = {
        ...presets.DEFAULT_PARTICLE_CONFIG,
        particleCount: 3, emissionRate: 120, speed: 0, speedVariance: 0, gravity: 0, turbulence: 0, emissionShape: 'point' as const, emissionRadius: 0,
        colors: ['#ff8000'], size: { min: 20, max: 20 }, opacity: { start: 1, end: 1 }, lifetime: { min: 5000, max: 5000 }, fadeIn: 0, fadeOut: 0,
      };
      s().setParticleEffects([{ id: 'rt-particles', clipId: id, type: 'dissolve', startTime: 0, duration: 3, config, enabled: true }]);
      return { id, problems };
    });
    expect(built.problems).toEqual([]);
    // The table names the clip by a fixed id.
    saved = await full();
    saved = JSON.parse(JSON.stringify(saved).split(built.id).join('rt-clip')) as SavedProject;
    framesBefore = await frames('before');

    // Written as a file, another project opened, and the file opened again as the project dialog opens one.
    const text = await page.evaluate(async () => {
      const w = window as unknown as PageWindow;
      const { projectFileText } = (await w.__import('/src/project/storage/project-serializer.ts')) as typeof import('@/project/storage/project-serializer');
      const s = w.__stores.project.getState();
      return projectFileText(s.getFullProject());
    });
    const problems = await page.evaluate(async (fileText) => {
      const w = window as unknown as PageWindow;
      const { readProjectFile } = (await w.__import('/src/project/storage/project-serializer.ts')) as typeof import('@/project/storage/project-serializer');
      const { project } = w.__stores;
      project.getState().createNewProject('Between');
      const read = readProjectFile(fileText);
      if (!read.project) return read.validation.errors;
      await project.getState().loadProject(read.project);
      await project.getState().mediaRestored();
      return [...read.validation.errors, ...read.validation.warnings];
    }, text);
    expect(problems).toEqual([]);
    reopened = await full();
    reopened = JSON.parse(JSON.stringify(reopened).split(built.id).join('rt-clip')) as SavedProject;
    framesAfter = await frames('after');
  }, 900_000);

  afterAll(() => fs.rmSync(work, { recursive: true, force: true }));

  it.each(KINDS)('%s: the fixture carries it, and the reopened project holds it as saved', (_kind, read) => {
    const value = read(saved);
    expect(value === undefined || (Array.isArray(value) && (value.length === 0 || value.every((v) => v === undefined)))).toBe(false);
    expect(read(reopened)).toEqual(value);
  });

  it('every field of the reopened project is as saved', () => {
    expect(reopened).toEqual(saved);
  });

  it.each(TIMES.map((t, i) => [t, i]))('the exported frame at %s s matches the one exported before (PSNR ≥ 40 dB)', (_t, i) => {
    const a = framesBefore[i]!;
    const b = framesAfter[i]!;
    expect(a.length).toBe(W * H * 3);
    expect(b.length).toBe(a.length);
    let squared = 0;
    for (let k = 0; k < a.length; k++) squared += (a[k]! - b[k]!) ** 2;
    const mse = squared / a.length;
    const psnr = mse === 0 ? Infinity : 10 * Math.log10((255 * 255) / mse);
    expect(psnr).toBeGreaterThanOrEqual(40);
  });
});
