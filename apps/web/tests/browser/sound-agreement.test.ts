// The preview hears what the export writes, in both engines: the preview's master output is tapped
// while the timeline plays (`sound-tap.ts`) and written as a file, the project's sound is exported as
// WAV through the app's own decoding, and Debian's ffmpeg decodes both for the same measures. Cases:
// the mixer's faders, pan and master (and a hidden track); a fader moved and a track muted while playing; a Delay on
// a clip at 2× and on a reversed one; and an AAC file, whose decoders must agree to the sample.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { launchBrowser, loadPageStores, startViteServer, openEditorPage, type AppPage, type RunningServer, type TestBrowser } from './harness';
import { TIMELINE_STORES, type TimelineStores } from './timeline-stores';
import { exportWavInPage } from './export-in-page';
import { onsets, rmsDb, samplesOf, tapPreview, writeTapWav, type TapHookWindow } from './sound-tap';
import { ensureMediaFixtures, FIXTURES_URL_PATH } from '../fixtures/media-fixtures';

type Extra = { graph: typeof import('@/engines/audio/realtime-audio-graph'); speed: typeof import('@/project/speed') };
type PageWindow = { __stores: TimelineStores & Extra };
type Fields = Partial<import('@/project/types').Clip>;

const db = (gain: number) => 20 * Math.log10(gain);

describe('the preview sounds as the export', () => {
  let browser: TestBrowser;
  let server: RunningServer;
  let page: AppPage;
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'vexmoor-sound-agreement-'));

  beforeAll(async () => {
    ensureMediaFixtures();
    [browser, server] = await Promise.all([launchBrowser({ chromiumArgs: ['--autoplay-policy=no-user-gesture-required'] }), startViteServer()]);
    page = await openEditorPage(browser, server);
    await loadPageStores(page, { ...TIMELINE_STORES, graph: ['/src/engines/audio/realtime-audio-graph.ts'], speed: ['/src/project/speed.ts'] });
  }, 180_000);

  afterAll(async () => {
    await browser?.close();
    await server?.close();
    fs.rmSync(dir, { recursive: true, force: true });
  });

  /** A new project holding one clip of the fixture at 0 on a track of its own, with the fields given (its length what its speed record gives); the track's id. */
  const loadClip = (fixture: string, type: string, fields: Fields = {}) =>
    page.evaluate(
      async ({ url, name, type, fields }) => {
        const { project, graph, speed } = (window as unknown as PageWindow).__stores;
        project.getState().createNewProject('Sound');
        const file = new File([await (await fetch(url)).blob()], name, { type });
        const imported = await project.getState().importMedia(file);
        if (!imported.success) throw new Error(imported.error?.message ?? 'import failed');
        const added = await project.getState().addClipToNewTrack(project.getState().project.mediaLibrary.items[0]!.id, 0);
        if (!added.success) throw new Error(added.error?.message ?? 'add failed');
        project.setState((s) => ({
          project: {
            ...s.project,
            timeline: {
              ...s.project.timeline,
              tracks: s.project.timeline.tracks.map((t) => ({
                ...t,
                clips: t.clips.map((c) => {
                  const next = { ...c, ...fields };
                  return { ...next, duration: speed.playbackDuration(next) };
                }),
              })),
            },
          },
        }));
        // The context running before the first play: one still waiting for its device joins late by design.
        await graph.getRealtimeAudioGraph().getAudioContext().resume();
        const track = project.getState().project.timeline.tracks.find((t) => t.clips.length > 0)!;
        return { trackId: track.id, clipId: track.clips[0]!.id, duration: track.clips[0]!.duration };
      },
      { url: `${FIXTURES_URL_PATH}/${fixture}`, name: fixture, type, fields },
    );

  /** The export (app decoders) and the preview's tap over [0, to) of the open project, as samples at 48 kHz. */
  const both = async (name: string, to: number) => {
    const exported = samplesOf(await exportWavInPage(page, dir, `${name}-export`, { appDecoders: true }));
    const recording = await tapPreview(page, 0, to);
    const preview = samplesOf(writeTapWav(recording, to, dir, `${name}-preview`));
    return { exported, preview, recording };
  };

  it('the mixer\'s faders, pan and master, and a hidden track, give the same levels in the preview and the export', async () => {
    const { trackId } = await loadClip('tone-1khz-2s.wav', 'audio/wav');
    // The tone is the same on both sides; levels in dB against the unity mix. A stereo source panned
    // by p < 0 folds the right into the left (cos of (p + 1)·π/2) and keeps sin of it on the right.
    const cases = [
      { name: 'unity', mix: { volume: 1, pan: 0, master: 1 }, expected: [0, 0] },
      { name: 'track and master at 0.5', mix: { volume: 0.5, pan: 0, master: 0.5 }, expected: [db(0.25), db(0.25)] },
      { name: 'hard left', mix: { volume: 1, pan: -1, master: 1 }, expected: [db(2), -Infinity] },
      { name: 'fader 2, pan 0.5, master 0.7', mix: { volume: 2, pan: 0.5, master: 0.7 }, expected: [db(1.4 * Math.SQRT1_2), db(1.4 * (1 + Math.SQRT1_2))] },
      { name: 'on a hidden track', mix: { volume: 1, pan: 0, master: 1, hidden: true }, expected: [0, 0] },
    ];
    let unity = [0, 0];
    for (const { name, mix, expected } of cases) {
      await page.evaluate(
        async ({ trackId, mix }) => {
          const { project } = (window as unknown as PageWindow).__stores;
          const store = project.getState();
          store.setTrackVolume(trackId, mix.volume);
          store.setTrackPan(trackId, mix.pan);
          store.setMasterVolume(mix.master);
          await store.hideTrack(trackId, mix.hidden ?? false);
        },
        { trackId, mix },
      );
      const { exported, preview } = await both(name.replace(/\W+/g, '-'), 1.8);
      const levels = (s: typeof exported) => [rmsDb(s.left, s.rate, 0.3, 1.5), rmsDb(s.right, s.rate, 0.3, 1.5)];
      const [exportLevels, previewLevels] = [levels(exported), levels(preview)];
      if (name === 'unity') unity = exportLevels;
      const report = `${name}: export ${exportLevels.map((v) => v.toFixed(2))} preview ${previewLevels.map((v) => v.toFixed(2))} unity ${unity.map((v) => v.toFixed(2))}`;
      expected.forEach((want, c) => {
        if (want === -Infinity) {
          // The silent side: at least 40 dB below the sounding one, in both.
          expect(exportLevels[c]! - exportLevels[1 - c]!, report).toBeLessThan(-40);
          expect(previewLevels[c]! - previewLevels[1 - c]!, report).toBeLessThan(-40);
        } else {
          expect(Math.abs(exportLevels[c]! - unity[c]! - want), report).toBeLessThan(0.5);
          expect(Math.abs(previewLevels[c]! - exportLevels[c]!), report).toBeLessThan(0.5);
        }
      });
    }
  }, 600_000);

  it.each([
    { name: 'the fader to −6 dB', control: 'input[aria-label="Volume fader"]', gain: 0.5 },
    { name: 'the mute button', control: 'button[aria-label="Mute track"]', gain: 0 },
  ])('a mixer move while playing is heard at once, gliding without a step, the clip playing on ($name)', async ({ control, gain }) => {
    const { trackId } = await loadClip('tone-1khz-8s.wav', 'audio/wav');
    const selector = `[data-testid="channel-strip-${trackId}"] ${control}`;
    await page.evaluate((selector) => {
      const { ui } = (window as unknown as PageWindow).__stores;
      ui.getState().setPanelVisible('audioMixer', true);
      return new Promise<void>((resolve) => {
        const seen = () => (document.querySelector(selector) ? resolve() : requestAnimationFrame(seen));
        seen();
      });
    }, selector);
    // At 0.8 s the control is moved (or pressed) as a user's input does, once.
    await page.evaluate((selector) => {
      const { graph } = (window as unknown as PageWindow).__stores;
      const context = graph.getRealtimeAudioGraph().getAudioContext();
      let done = false;
      (window as unknown as TapHookWindow).__tapHook = (playhead) => {
        if (done || playhead < 0.8) return;
        done = true;
        const target = document.querySelector<HTMLInputElement | HTMLButtonElement>(selector)!;
        const at = Math.round(context.currentTime * context.sampleRate);
        if (target instanceof HTMLInputElement) {
          Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!.call(target, '0.5');
          target.dispatchEvent(new Event('input', { bubbles: true }));
        } else target.click();
        return [at];
      };
    }, selector);
    let recording;
    try {
      // The move is made at the first frame the page draws from 0.8 s on, later on a busy machine: the
      // recording holds 0.8 s after it, which the 8 s tone fills.
      recording = await tapPreview(page, 0, 1.6, 0.8);
    } finally {
      await page.evaluate(() => delete (window as unknown as TapHookWindow).__tapHook);
    }
    const { rate, startFrame, left, marks, scheduled } = recording;
    expect(marks).toHaveLength(1);
    const change = (marks[0]! - startFrame) / rate;
    const level = (from: number, to: number) => rmsDb(left, rate, change + from, change + to);
    const report = JSON.stringify({ change, scheduled, mark: marks[0], before: level(-0.3, -0.05), after: level(0.5, 0.7) });
    // The clip plays on: nothing is scheduled again from the move on.
    expect(scheduled.length, report).toBeGreaterThan(0);
    expect(scheduled.filter((frame) => frame >= marks[0]!), report).toEqual([]);
    if (gain > 0) expect(Math.abs(level(0.5, 0.7) - level(-0.3, -0.05) - db(gain)), report).toBeLessThan(0.5);
    else expect(level(0.5, 0.7) - level(-0.3, -0.05), report).toBeLessThan(-60);
    // The envelope, one period of the tone at a time, relative to the level before the change.
    const period = Math.round(rate / 1000);
    const before = 10 ** (level(-0.3, -0.05) / 20);
    const envelope: { t: number; g: number }[] = [];
    for (let t = change - 0.01; t < change + 0.5; t += period / rate) envelope.push({ t: t - change, g: 10 ** (rmsDb(left, rate, t, t + period / rate) / 20) / before });
    const gliding = envelope.filter((e) => e.g < 0.95 && e.g > gain + 0.05);
    const arrived = envelope.find((e) => e.g <= gain + 0.05);
    const shape = JSON.stringify(envelope.map((e) => [+e.t.toFixed(4), +e.g.toFixed(3)]));
    // While it plays: the new level arrives after the move with the clip playing on (how soon depends on how busy
    // the machine is: the page reads the move's time on its own thread); without a click: over several periods,
    // not in one step.
    expect(arrived?.t ?? Infinity, shape).toBeLessThan(0.5);
    expect(gliding.length, shape).toBeGreaterThanOrEqual(4);
  }, 300_000);

  it.each([
    { name: 'at 2×', fields: { inPoint: 0, outPoint: 4, speed: 2, pitchCorrection: false }, time: 0.1 },
    { name: 'reversed at 1×', fields: { inPoint: 0, outPoint: 4, reversed: true }, time: 0.25 },
  ])('a Delay echoes each click at its time and level in both ($name)', async ({ name, fields, time }) => {
    const { clipId, duration } = await loadClip('click-120bpm-8s.wav', 'audio/wav', fields);
    await page.evaluate(
      ({ clipId, time }) => {
        const { project } = (window as unknown as PageWindow).__stores;
        if (!project.getState().addAudioEffect(clipId, { id: 'echo', type: 'delay', enabled: true, params: { time, feedback: 0, wetLevel: 0.3 } })) throw new Error('no delay');
      },
      { clipId, time },
    );
    const { exported, preview } = await both(`delay-${name.replace(/\W+/g, '-')}`, duration - 0.05);
    // Bursts above −26 dB; the louder ones are the clicks (dry 0.7), each followed by its echo (wet 0.3).
    const echoes = (s: typeof exported) => {
      const starts = onsets(s.left, s.rate, 0.05, 0.04).filter((t) => t > 0.02 && t < duration - 0.4);
      const burst = (t: number) => rmsDb(s.left, s.rate, t, t + 0.008);
      const found: { offset: number; level: number }[] = [];
      for (const t of starts) {
        const echo = starts.find((u) => u > t + 0.04 && u < t + time + 0.03);
        if (echo !== undefined && burst(t) > burst(echo)) found.push({ offset: echo - t, level: burst(echo) - burst(t) });
      }
      return found;
    };
    const median = (values: number[]) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)] ?? NaN;
    const [e, p] = [echoes(exported), echoes(preview)];
    const report = JSON.stringify({ export: e.slice(0, 4), preview: p.slice(0, 4), counts: [e.length, p.length] });
    expect(e.length, report).toBeGreaterThanOrEqual(3);
    expect(p.length, report).toBeGreaterThanOrEqual(3);
    const [eo, po] = [median(e.map((x) => x.offset)), median(p.map((x) => x.offset))];
    const [el, pl] = [median(e.map((x) => x.level)), median(p.map((x) => x.level))];
    expect(Math.abs(eo - time), report).toBeLessThan(0.005);
    expect(Math.abs(po - eo), report).toBeLessThan(0.005);
    expect(Math.abs(el - db(0.3 / 0.7)), report).toBeLessThan(1.5);
    expect(Math.abs(pl - el), report).toBeLessThan(1.5);
  }, 300_000);

  it('an AAC file is the same samples in the preview and the export: each beep starts at the same time in both', async () => {
    await loadClip('beeps-aac-4s.mp4', 'video/mp4');
    const { exported, preview } = await both('aac', 3.5);
    const beeps = (s: typeof exported) => onsets(s.left, s.rate, 0.03, 0.3).filter((t) => t > 0.5 && t < 3.5);
    const [e, p] = [beeps(exported), beeps(preview)];
    const report = JSON.stringify({ export: e, preview: p });
    expect(e, report).toHaveLength(3);
    expect(p, report).toHaveLength(3);
    e.forEach((t, k) => {
      expect(Math.abs(t - Math.round(t)), report).toBeLessThan(0.025);
      expect(Math.abs(p[k]! - t), report).toBeLessThan(0.002);
    });
  }, 300_000);
});
