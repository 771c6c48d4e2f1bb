// The inspector's audio tools on real sound, in both engines: music ducked under an espeak-ng voice,
// the voice's pauses cut (and one Ctrl+Z bringing the clips back), and a hum-and-hiss recording
// cleaned. Each runs through the sections' own buttons; the result is exported as WAV and measured
// with Debian's ffmpeg.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { launchBrowser, loadPageStores, startViteServer, openEditorPage, type AppPage, type RunningServer, type TestBrowser } from './harness';
import { TIMELINE_STORES, type TimelineStores } from './timeline-stores';
import { openInspectorSection } from './inspector-page';
import { exportWavInPage, ffmpegReport, levelDbOf } from './export-in-page';
import { ensureMediaFixtures, FIXTURES_DIR, FIXTURES_URL_PATH } from '../fixtures/media-fixtures';

type Extra = {
  audio: typeof import('@/engines/audio/audio-engine');
  exporting: typeof import('@/engines/export/export-engine');
};
type PageWindow = { __stores: TimelineStores & Extra };

/** ffmpeg's silences of a file below −40 dB lasting 0.5 s or more: [start, end, duration]. */
function silencesOf(file: string): { start: number; end: number; duration: number }[] {
  const report = ffmpegReport(['-i', file, '-af', 'silencedetect=n=-40dB:d=0.5']);
  const starts = [...report.matchAll(/silence_start: ([\d.]+)/g)].map((m) => Number(m[1]));
  const ends = [...report.matchAll(/silence_end: ([\d.]+) \| silence_duration: ([\d.]+)/g)].map((m) => [Number(m[1]), Number(m[2])] as const);
  return starts.map((start, i) => ({ start, end: ends[i]?.[0] ?? Infinity, duration: ends[i]?.[1] ?? Infinity }));
}

/** The sound spans between a file's silences. */
function soundSpans(file: string): [number, number][] {
  const spans: [number, number][] = [];
  let at = 0;
  for (const { start, end } of silencesOf(file)) {
    if (start > at) spans.push([at, start]);
    at = end;
  }
  return spans.filter(([a, b]) => b - a > 0.3);
}

describe('audio tools through the inspector', () => {
  let browser: TestBrowser;
  let server: RunningServer;
  let page: AppPage;
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'vexmoor-audio-tools-'));

  beforeAll(async () => {
    ensureMediaFixtures();
    [browser, server] = await Promise.all([launchBrowser(), startViteServer()]);
    page = await openEditorPage(browser, server);
    await loadPageStores(page, { ...TIMELINE_STORES, audio: ['/src/engines/audio/audio-engine.ts'], exporting: ['/src/engines/export/export-engine.ts'] });
  }, 180_000);

  afterAll(async () => {
    await browser?.close();
    await server?.close();
    fs.rmSync(dir, { recursive: true, force: true });
  });

  /** An empty project, then each file on a new audio track at 0; the clips' ids in track order. */
  async function load(files: string[]): Promise<string[]> {
    return page.evaluate(
      async ({ urls }) => {
        const { project, ui, fixtures } = (window as unknown as PageWindow).__stores;
        project.getState().loadProject({ ...fixtures.makeProject([], []), textClips: [], shapeClips: [], svgClips: [], stickerClips: [] });
        ui.getState().clearSelection();
        const ids: string[] = [];
        for (const url of urls) {
          const name = url.slice(url.lastIndexOf('/') + 1);
          const blob = await (await fetch(url)).blob();
          const imported = await project.getState().importMedia(new File([blob], name, { type: 'audio/wav' }));
          if (!imported.success) throw new Error(imported.error?.message ?? 'import failed');
          const media = project.getState().project.mediaLibrary.items.find((item) => item.name === name)!;
          const added = await project.getState().addClipToNewTrack(media.id, 0);
          if (!added.success) throw new Error(added.error?.message ?? 'add failed');
          const track = project.getState().project.timeline.tracks.find((t) => t.clips.some((c) => c.mediaId === media.id))!;
          ids.push(track.clips[0]!.id);
        }
        return ids;
      },
      { urls: files.map((f) => `${FIXTURES_URL_PATH}/${f}`) },
    );
  }

  const openSection = (clipId: string, sectionId: string) => openInspectorSection(page, clipId, 'audio', sectionId);

  /** Clicks the first button (or switch) inside the section whose text or label is `label`. */
  async function click(sectionId: string, label: string) {
    await page.waitForFunction(
      ([sid, text]) => [...document.querySelectorAll(`[data-section-id="${sid}"] button`)].some((b) => (b.textContent ?? '').trim() === text || b.getAttribute('aria-label') === text),
      [sectionId, label] as const,
      { timeout: 60_000 },
    );
    await page.evaluate(
      ([sid, text]) => {
        const button = [...document.querySelectorAll(`[data-section-id="${sid}"] button`)].find((b) => (b.textContent ?? '').trim() === text || b.getAttribute('aria-label') === text) as HTMLButtonElement;
        button.click();
      },
      [sectionId, label] as const,
    );
  }

  async function clickTestId(testId: string) {
    await page.waitForFunction((id) => document.querySelector(`[data-testid="${id}"]`) !== null, testId, { timeout: 60_000 });
    await page.evaluate((id) => (document.querySelector(`[data-testid="${id}"]`) as HTMLButtonElement).click(), testId);
  }

  const exportWav = (name: string) => exportWavInPage(page, dir, name.replace(/\.wav$/, ''));

  it('ducks the music under the voice by at least 10 dB, measured on the export', async () => {
    const [music] = await load(['music-bed-12s.wav', 'voice-pauses.wav']);
    await openSection(music!, 'audio-ducking');
    await click('audio-ducking', 'Ducking');
    const voiceTrack = await page.evaluate(() => (window as unknown as PageWindow).__stores.project.getState().project.timeline.tracks[1]!.id);
    await clickTestId(`trigger-track-${voiceTrack}`);
    await click('audio-ducking', 'Apply Ducking');
    await expect.poll(() => page.evaluate((id) => (window as unknown as PageWindow).__stores.project.getState().getClip(id)?.automation?.volume?.length ?? 0, music!), { timeout: 120_000 }).toBeGreaterThan(0);
    // The voice is muted for the measurement: what is left is the music alone.
    await page.evaluate(() => {
      const { project } = (window as unknown as PageWindow).__stores;
      const voice = project.getState().project.timeline.tracks[1]!;
      project.setState((s) => ({ project: { ...s.project, timeline: { ...s.project.timeline, tracks: s.project.timeline.tracks.map((t) => (t.id === voice.id ? { ...t, muted: true } : t)) } } }));
    });
    const file = await exportWav('ducked.wav');
    const speech = soundSpans(path.join(FIXTURES_DIR, 'voice-pauses.wav'));
    expect(speech.length).toBe(3);
    // Middles of the phrases against middles of the pauses between them, clear of attack and release.
    const under = speech.map(([a, b]) => levelDbOf(file, a + 0.3, b - 0.3));
    const between = [0, 1].map((i) => levelDbOf(file, speech[i]![1] + 0.6, speech[i + 1]![0] - 0.3));
    for (const u of under) for (const b of between) expect(b - u).toBeGreaterThanOrEqual(10);
    // The switch says what is heard: off, the music plays at its own level throughout; one undo ducks it again.
    const depth = (wav: string) => {
      const u = speech.map(([a, b]) => levelDbOf(wav, a + 0.3, b - 0.3));
      const b = [0, 1].map((i) => levelDbOf(wav, speech[i]![1] + 0.6, speech[i + 1]![0] - 0.3));
      return Math.min(...b) - Math.max(...u);
    };
    await click('audio-ducking', 'Ducking');
    await page.waitForFunction(() => document.querySelector('[data-section-id="audio-ducking"]')?.textContent?.includes('Ducking Disabled'), undefined, { timeout: 60_000 });
    expect(Math.abs(depth(await exportWav('switched-off.wav')))).toBeLessThan(1);
    await page.evaluate(async () => void (await (window as unknown as PageWindow).__stores.project.getState().undo()));
    await page.waitForFunction(() => document.querySelector('[data-section-id="audio-ducking"]')?.textContent?.includes('Ducking Applied'), undefined, { timeout: 60_000 });
    expect(depth(await exportWav('switched-back.wav'))).toBeGreaterThanOrEqual(10);
  }, 300_000);

  it('cuts the voice’s pauses: the export is shorter by them, and one Ctrl+Z restores the clip', async () => {
    const [voice] = await load(['voice-pauses.wav']);
    const before = await page.evaluate(() => (window as unknown as PageWindow).__stores.project.getState().project.timeline.tracks[0]!.clips.map((c) => [c.startTime, c.duration]));
    await openSection(voice!, 'auto-cut-silence');
    await click('auto-cut-silence', 'Analyze');
    await page.waitForFunction(() => [...document.querySelectorAll('[data-section-id="auto-cut-silence"] button')].some((b) => /^Cut \d+$/.test((b.textContent ?? '').trim())), undefined, { timeout: 120_000 });
    const label = await page.evaluate(() => [...document.querySelectorAll('[data-section-id="auto-cut-silence"] button')].map((b) => (b.textContent ?? '').trim()).find((t) => /^Cut \d+$/.test(t))!);
    await click('auto-cut-silence', label);
    const clips = () => page.evaluate(() => (window as unknown as PageWindow).__stores.project.getState().project.timeline.tracks[0]!.clips.map((c) => [c.startTime, c.duration]));
    await expect.poll(async () => (await clips()).length, { timeout: 60_000 }).toBeGreaterThan(1);
    const file = await exportWav('cut.wav');
    const probed = Number(execFileSync('ffprobe', ['-v', 'error', '-show_entries', 'format=duration', '-of', 'csv=p=0', file], { encoding: 'utf8' }));
    const source = path.join(FIXTURES_DIR, 'voice-pauses.wav');
    const sourceDuration = Number(execFileSync('ffprobe', ['-v', 'error', '-show_entries', 'format=duration', '-of', 'csv=p=0', source], { encoding: 'utf8' }));
    // The pauses of the source (silences of 0.5 s or more), each kept 0.1 s at either side.
    const silences = silencesOf(source).map((silence) => silence.duration);
    const cut = silences.map((d) => d - 0.2).filter((d) => d >= 0.5).reduce((a, b) => a + b, 0);
    expect(cut).toBeGreaterThan(3);
    expect(Math.abs(sourceDuration - probed - cut)).toBeLessThan(0.5);
    await page.evaluate(() => void window.dispatchEvent(new KeyboardEvent('keydown', { key: 'z', ctrlKey: true, bubbles: true, cancelable: true })));
    await expect.poll(clips, { timeout: 30_000 }).toEqual(before);
  }, 300_000);

  it('lowers the noise floor of a hum-and-hiss recording by at least 10 dB in the export and keeps the voice', async () => {
    const [recording] = await load(['hum-noise-voice-8s.wav']);
    await openSection(recording!, 'background-noise-removal');
    await clickTestId('noise-preset-whiteNoise');
    await page.waitForFunction(() => (document.querySelector('[data-section-id="background-noise-removal"]')?.textContent ?? '').includes('applied to this clip'), undefined, { timeout: 120_000 });
    const file = await exportWav('cleaned.wav');
    const source = path.join(FIXTURES_DIR, 'hum-noise-voice-8s.wav');
    // The recording holds voice-pauses.wav from 0.4 s on, 1 s late and cut at 7.5 s: its phrases
    // speak over 1.1–3.7 s and 6.0–7.5 s. Before, between and after them it is hum and hiss only.
    for (const [a, b] of [[0.2, 0.9], [4, 5.7], [7.6, 7.95]] as const) expect(levelDbOf(source, a, b) - levelDbOf(file, a, b)).toBeGreaterThanOrEqual(10);
    expect(levelDbOf(source, 1.5, 3.3) - levelDbOf(file, 1.5, 3.3)).toBeLessThan(6);
  }, 300_000);
});
