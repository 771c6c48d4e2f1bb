// The audio mixer's faders, pan and master as project data, in the running editor of both engines: set
// through the mixer's own controls, heard in the export (WAV, and one MP4) as Debian's ffmpeg measures
// it, taken by the preview's audio graph while playing, taken back by undo, and read again from the
// strip after the page is reloaded and the saved project recovered.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { loadPageStores, openEditorPage, useBrowserAndServer, waitForEditor, waitForSplashGone, ENGINE, SHELL_DRIVER, type AppPage } from './harness';
import { TIMELINE_STORES, type TimelineStores } from './timeline-stores';
import { exportProjectInPage, exportWavInPage, ffmpegReport } from './export-in-page';
import { ensureMediaFixtures, FIXTURES_URL_PATH } from '../fixtures/media-fixtures';

type Graph = typeof import('@/engines/audio/realtime-audio-graph');
type PageWindow = { __stores: TimelineStores & { graph: Graph }; __VEXMOOR_SAVE_NOW__(): Promise<void> };
const STORES = { ...TIMELINE_STORES, graph: ['/src/engines/audio/realtime-audio-graph.ts'] } as const;

/** A 2 s stereo 1 kHz tone, the same on both sides. */
const TONE = 'tone-1khz-2s.wav';

/** ffmpeg's mean level in dB over every channel of a file. */
function meanDb(file: string): number {
  const match = /mean_volume:\s*(-?[\d.]+|-inf) dB/.exec(ffmpegReport(['-i', file, '-af', 'volumedetect']));
  return !match || match[1] === '-inf' ? -Infinity : Number(match[1]);
}

/** ffmpeg's RMS level in dB of each channel of a file (astats); -Infinity for a silent channel. */
function channelRmsDb(file: string): number[] {
  const report = ffmpegReport(['-i', file, '-af', 'astats']);
  return report
    .split(/Channel: \d+/)
    .slice(1)
    .map((part) => /RMS level dB:\s*(-?[\d.]+|-inf)/.exec(part)?.[1] ?? '-inf')
    .map((v) => (v === '-inf' ? -Infinity : Number(v)));
}

describe('mixer faders, pan and master in the project', () => {
  const env = useBrowserAndServer();
  let page: AppPage;
  let trackId = '';
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'vexmoor-mixer-'));

  beforeAll(async () => {
    ensureMediaFixtures();
    page = await openEditorPage(env.browser, env.server);
    await loadPageStores(page, STORES);
    trackId = await page.evaluate(async (url) => {
      const { project, ui } = (window as unknown as PageWindow).__stores;
      project.getState().createNewProject('Mixer');
      const blob = await (await fetch(url)).blob();
      const imported = await project.getState().importMedia(new File([blob], 'tone.wav', { type: 'audio/wav' }));
      if (!imported.success) throw new Error(imported.error?.message ?? 'import failed');
      const added = await project.getState().addClipToNewTrack(project.getState().project.mediaLibrary.items[0]!.id, 0);
      if (!added.success) throw new Error(added.error?.message ?? 'add failed');
      ui.getState().setPanelVisible('audioMixer', true);
      return project.getState().project.timeline.tracks.find((t) => t.type === 'audio')!.id;
    }, `${FIXTURES_URL_PATH}/${TONE}`);
    await page.waitForFunction((id) => document.querySelector(`[data-testid="channel-strip-${id}"]`) !== null, trackId, { timeout: 60_000 });
  }, 240_000);

  afterAll(() => fs.rmSync(dir, { recursive: true, force: true }));

  /** Moves a mixer range as a user's input does: its value, then the input event React reads. */
  const setRange = (control: 'Volume fader' | 'Pan control' | 'Master volume fader', value: number) =>
    page.evaluate(
      ({ id, control, value }) => {
        const scope = control === 'Master volume fader' ? document.querySelector('[data-testid="master-strip"]') : document.querySelector(`[data-testid="channel-strip-${id}"]`);
        const input = scope!.querySelector<HTMLInputElement>(`input[aria-label="${control}"]`)!;
        Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!.call(input, String(value));
        input.dispatchEvent(new Event('input', { bubbles: true }));
      },
      { id: trackId, control, value },
    );

  /** What the track's strip and the master strip read. */
  const readouts = () =>
    page.evaluate((id) => {
      const strip = document.querySelector(`[data-testid="channel-strip-${id}"]`)!;
      const master = document.querySelector('[data-testid="master-strip"]')!;
      const text = (node: Element | null) => node?.textContent?.trim() ?? null;
      return { db: text(strip.querySelector('[data-testid="db-readout"]')), pan: text(strip.querySelector('[data-testid="pan-readout"]')), master: text(master.querySelector('[data-testid="db-readout"]')) };
    }, trackId);

  const setMix = async (mix: { volume: number; pan: number; master: number }) => {
    await setRange('Volume fader', mix.volume);
    await setRange('Pan control', mix.pan);
    await setRange('Master volume fader', mix.master);
  };

  let reference = { mean: 0, channels: [0, 0] };

  it('exports the mix the faders, pan and master set', async () => {
    await setMix({ volume: 1, pan: 0, master: 1 });
    const plain = await exportWavInPage(page, dir, 'reference');
    reference = { mean: meanDb(plain), channels: channelRmsDb(plain) };
    expect(reference.channels).toHaveLength(2);
    expect(Math.abs(reference.channels[0]! - reference.channels[1]!)).toBeLessThan(0.1);

    const cases: { name: string; mix: { volume: number; pan: number; master: number }; readout: { db: string; pan: string; master: string }; mp4?: boolean; check(file: string): void }[] = [
      {
        name: 'track at −6 dB',
        mix: { volume: 0.5, pan: 0, master: 1 },
        readout: { db: '-6.0 dB', pan: 'C', master: '+0.0 dB' },
        check: (file) => expect(meanDb(file) - reference.mean).toBeCloseTo(-6, 0),
      },
      {
        // Fully left at −6 dB: both sides of the tone into the left (+6 dB) at half the gain, the right silent.
        name: 'track at −6 dB and L 100, in an MP4',
        mix: { volume: 0.5, pan: -1, master: 1 },
        readout: { db: '-6.0 dB', pan: 'L 100', master: '+0.0 dB' },
        mp4: true,
        check: (file) => {
          const [left, right] = channelRmsDb(file);
          expect(right).toBeLessThan(-80);
          expect(left! - reference.channels[0]!).toBeCloseTo(0, 0);
        },
      },
      {
        name: 'track at −∞',
        mix: { volume: 0, pan: 0, master: 1 },
        readout: { db: '-∞ dB', pan: 'C', master: '+0.0 dB' },
        check: (file) => expect(meanDb(file)).toBeLessThan(-80),
      },
      {
        name: 'master at −6 dB',
        mix: { volume: 1, pan: 0, master: 0.5 },
        readout: { db: '+0.0 dB', pan: 'C', master: '-6.0 dB' },
        check: (file) => expect(meanDb(file) - reference.mean).toBeCloseTo(-6, 0),
      },
    ];
    for (const [index, { name, mix, readout, mp4, check }] of cases.entries()) {
      await setMix(mix);
      expect(await readouts(), name).toEqual(readout);
      const file = mp4 ? await exportProjectInPage(page, { width: 320, height: 180 }, dir, `case-${index}`) : await exportWavInPage(page, dir, `case-${index}`);
      check(file);
    }
  }, 300_000);

  it('plays the preview through the same values, and one undo takes a fader drag back there too', async () => {
    await setMix({ volume: 0.5, pan: -1, master: 0.5 });
    const graphMix = () =>
      page.evaluate((id) => {
        const graph = (window as unknown as PageWindow).__stores.graph.getRealtimeAudioGraph();
        return [graph.getTrackVolume(id), graph.getTrackPan(id), graph.getMasterVolume()];
      }, trackId);
    await page.evaluate(() => {
      const { view } = (window as unknown as PageWindow).__stores;
      view.getState().setPlayheadPosition(0);
      view.getState().play();
    });
    await expect.poll(graphMix, { timeout: 60_000 }).toEqual([0.5, -1, 0.5]);
    // A drag of the fader from −6 dB to +6 dB in three moves: one step.
    await page.evaluate((id) => {
      const input = document.querySelector(`[data-testid="channel-strip-${id}"] input[aria-label="Volume fader"]`)!;
      input.dispatchEvent(new PointerEvent('pointerdown', { bubbles: true }));
    }, trackId);
    for (const value of [1, 1.5, 2]) await setRange('Volume fader', value);
    await page.evaluate(() => window.dispatchEvent(new PointerEvent('pointerup', { bubbles: true })));
    await expect.poll(graphMix, { timeout: 60_000 }).toEqual([2, -1, 0.5]);
    await page.evaluate(async () => void (await (window as unknown as PageWindow).__stores.project.getState().undo()));
    expect(await readouts()).toEqual({ db: '-6.0 dB', pan: 'L 100', master: '-6.0 dB' });
    // The graph takes the undone value while playing, from the project alone.
    await expect.poll(graphMix, { timeout: 60_000 }).toEqual([0.5, -1, 0.5]);
    // The step before it: the pan, from the centre to L 100.
    await page.evaluate(async () => void (await (window as unknown as PageWindow).__stores.project.getState().undo()));
    expect(await readouts()).toEqual({ db: '-6.0 dB', pan: 'C', master: '-6.0 dB' });
    await expect.poll(graphMix, { timeout: 60_000 }).toEqual([0.5, 0, 0.5]);
    await page.evaluate(() => (window as unknown as PageWindow).__stores.view.getState().pause());
  }, 180_000);

  // A reload keeps the save only on a real profile: in the shell that needs the control driver.
  it.skipIf(ENGINE === 'shell' && SHELL_DRIVER === 'webdriver')('reads −6.0 dB and L 100 again after a reload', async () => {
    await setMix({ volume: 0.5, pan: -1, master: 0.5 });
    await page.evaluate(() => (window as unknown as PageWindow).__VEXMOOR_SAVE_NOW__());
    await page.reload();
    await waitForEditor(page);
    await page.waitForFunction(() => document.body.innerText.includes('Recover Your Work'), undefined, { timeout: 60_000 });
    await page.evaluate(() => [...document.querySelectorAll('button')].find((b) => b.textContent?.trim() === 'Recover Project')!.click());
    await waitForSplashGone(page);
    await loadPageStores(page, STORES);
    await page.waitForFunction(() => (window as unknown as PageWindow).__stores.project.getState().project.name === 'Mixer', undefined, { timeout: 60_000 });
    await page.evaluate(() => (window as unknown as PageWindow).__stores.ui.getState().setPanelVisible('audioMixer', true));
    await page.waitForFunction((id) => document.querySelector(`[data-testid="channel-strip-${id}"]`) !== null, trackId, { timeout: 60_000 });
    expect(await readouts()).toEqual({ db: '-6.0 dB', pan: 'L 100', master: '-6.0 dB' });
  }, 180_000);
});
