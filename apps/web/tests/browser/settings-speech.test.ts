// Keys, speech and the sound library end to end through the interface, on a profile that outlives a
// restart: the master password is set and an ElevenLabs key stored in Settings, the browser (or the
// shell) is started again on the same profile, the vault unlocked, speech generated from a relay on
// 127.0.0.1 and added to the timeline, a built-in music loop added from the sound panel and heard in
// the preview, and the export read back with Debian's ffmpeg: the speech is the relay's tone and the
// loop is there after it. In the shell lane a second case does the vault part on the shell's own
// scheme, with the front end embedded in the binary.
//
// The two cases run at once: each starts its own browser or shell on a profile of its own and shares
// nothing with the other but the development server and the relay (which only the first case's routes
// answer). The first case waits most of its time on the sound library's catalogue being made in its
// page; the second is done within that wait instead of after it.
import { afterAll, beforeAll, describe, it } from 'vitest';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { ENGINE, SHELL_DRIVER, SHELL_ORIGIN, TOUR_SEEN_INIT_SCRIPT, chromiumPage, installPageHelpers, openShellPage, startViteServer, waitForEditor, waitForSplashGone, type AppPage, type RunningServer } from './harness';
import { launchKillableChromium } from './killable-browser';
import { caseLaps } from './case-laps';
import { startMockServer, type MockServer } from '../mock-http-server';

const PASSWORD = 'a long master password';
const KEY = 'xi-e2e-key-000000000000WXYZ';
const TONE_HZ = 660;
const TONE_SECONDS = 1.5;
const RATE = 48_000;

/** A mono 16-bit WAV of a sine at `hz`. */
function toneWav(hz: number, seconds: number): Uint8Array {
  const frames = Math.round(seconds * RATE);
  const buffer = Buffer.alloc(44 + frames * 2);
  buffer.write('RIFF', 0);
  buffer.writeUInt32LE(36 + frames * 2, 4);
  buffer.write('WAVEfmt ', 8);
  buffer.writeUInt32LE(16, 16);
  buffer.writeUInt16LE(1, 20);
  buffer.writeUInt16LE(1, 22);
  buffer.writeUInt32LE(RATE, 24);
  buffer.writeUInt32LE(RATE * 2, 28);
  buffer.writeUInt16LE(2, 32);
  buffer.writeUInt16LE(16, 34);
  buffer.write('data', 36);
  buffer.writeUInt32LE(frames * 2, 40);
  for (let i = 0; i < frames; i++) buffer.writeInt16LE(Math.round(Math.sin((2 * Math.PI * hz * i) / RATE) * 0.5 * 32767), 44 + i * 2);
  return new Uint8Array(buffer);
}

/** Power of `hz` in the samples (Goertzel), per sample. */
function goertzel(samples: Float32Array, hz: number, rate: number): number {
  const k = (2 * Math.cos((2 * Math.PI * hz) / rate));
  let s1 = 0;
  let s2 = 0;
  for (const x of samples) {
    const s = x + k * s1 - s2;
    s2 = s1;
    s1 = s;
  }
  return (s1 * s1 + s2 * s2 - k * s1 * s2) / (samples.length * samples.length);
}

const rms = (samples: Float32Array) => Math.sqrt(samples.reduce((sum, x) => sum + x * x, 0) / Math.max(1, samples.length));

/** A page on `profile` that a restart on the same profile finds again. */
interface ProfilePage {
  page: AppPage;
  /** Ends the browser (or shell) as a user closes it, so everything it stored is on disk. */
  close(): Promise<void>;
}

async function openOnProfile(profile: string): Promise<ProfilePage> {
  if (ENGINE === 'shell') {
    const page = await openShellPage({ profile });
    return { page, close: () => page.close() };
  }
  const browser = await launchKillableChromium(profile);
  const raw = browser.context.pages()[0] ?? (await browser.context.newPage());
  const page = chromiumPage(raw, false);
  await page.addInitScript(TOUR_SEEN_INIT_SCRIPT);
  return {
    page,
    close: () => browser.close(),
  };
}

// ---- the interface, driven by DOM events (the shell's WebDriver has no pointer actions) ----

/** Clicks the first visible button (or element matching `selector`) whose text or title is `label`. */
function click(page: AppPage, label: string, selector = 'button, [role="button"], [role="tab"], [role="menuitem"]') {
  return page.waitForFunction(
    ({ label, selector }) => {
      const candidates = [...document.querySelectorAll<HTMLElement>(selector)].filter((el) => (el.textContent?.trim() === label || el.title === label || el.getAttribute('aria-label') === label) && el.getClientRects().length > 0);
      const target = candidates.find((el) => !(el as HTMLButtonElement).disabled);
      if (!target) return false;
      target.click();
      return true;
    },
    { label, selector },
    { timeout: 60_000 },
  );
}

const clickTestId = (page: AppPage, id: string) =>
  page.waitForFunction(
    (id) => {
      const el = document.querySelector<HTMLElement>(`[data-testid="${id}"]`);
      if (!el || (el as HTMLButtonElement).disabled) return false;
      el.click();
      return true;
    },
    id,
    { timeout: 120_000 },
  );

/** Types into the field found by placeholder or accessible label, as React hears typing. */
function type(page: AppPage, field: string, value: string) {
  return page.waitForFunction(
    ({ field, value }) => {
      const el = [...document.querySelectorAll<HTMLInputElement | HTMLTextAreaElement>('input, textarea')].find((e) => e.placeholder === field || e.getAttribute('aria-label') === field);
      if (!el) return false;
      const setter = Object.getOwnPropertyDescriptor(Object.getPrototypeOf(el), 'value')!.set!;
      setter.call(el, value);
      el.dispatchEvent(new Event('input', { bubbles: true }));
      return true;
    },
    { field, value },
    { timeout: 30_000 },
  );
}

const seeText = (page: AppPage, text: string, timeout = 60_000) => page.waitForFunction((text) => document.body.innerText.includes(text), text, { timeout });

async function openSettings(page: AppPage, tab: 'General' | 'API Keys') {
  await click(page, 'Menu');
  await click(page, 'Settings');
  await seeText(page, 'Configure preferences and manage API keys for external services.');
  await click(page, tab, '[role="tab"]');
}

const closeDialog = (page: AppPage) =>
  page.evaluate(() => {
    document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
    document.activeElement?.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
  });

async function setUpVaultAndKey(page: AppPage) {
  await click(page, 'Set Up Master Password');
  await type(page, 'Min. 8 characters', PASSWORD);
  await type(page, 'Repeat password', PASSWORD);
  await clickTestId(page, 'master-password-submit');
  await seeText(page, '0 keys stored', 120_000);
  await clickTestId(page, 'add-key-elevenlabs');
  await type(page, 'Paste your API key here', `  ${KEY}  `);
  await click(page, 'Save Key');
  await seeText(page, '1 key stored');
}

async function unlock(page: AppPage) {
  await seeText(page, 'Session Locked');
  await click(page, 'Unlock');
  await type(page, 'Enter master password', PASSWORD);
  await clickTestId(page, 'master-password-submit');
  await seeText(page, '1 key stored', 120_000);
  await click(page, 'Show key');
  await page.waitForFunction(() => document.querySelector('[data-testid="key-value-elevenlabs"]')?.textContent === `${'•'.repeat(28)}WXYZ`);
}

type PageWindow = Window & { __import(path: string): Promise<unknown> };
type Stores = { project: typeof import('@/state/project-store').useProjectStore };

describe.skipIf(ENGINE === 'shell' && SHELL_DRIVER === 'webdriver')(`keys, speech and sounds end to end in ${ENGINE}`, () => {
  let server: RunningServer;
  let relay: MockServer;
  const work = fs.mkdtempSync(path.join(os.tmpdir(), 'vexmoor-speech-'));

  beforeAll(async () => {
    [server, relay] = await Promise.all([startViteServer(), startMockServer()]);
    relay.routes.set('GET /api/proxy/elevenlabs/voices', () => ({ body: { voices: [{ voice_id: 'mock-voice', name: 'Mock Voice', category: 'premade', labels: { accent: 'neutral' } }] } }));
    relay.routes.set('GET /api/proxy/elevenlabs/models', () => ({ body: [{ model_id: 'eleven_v3', name: 'Eleven v3', can_do_text_to_speech: true }] }));
    relay.routes.set('POST /api/proxy/elevenlabs/text-to-speech/mock-voice', () => ({ body: toneWav(TONE_HZ, TONE_SECONDS), headers: { 'Content-Type': 'audio/wav' } }));
  });
  afterAll(async () => {
    await relay?.close();
    await server?.close();
    fs.rmSync(work, { recursive: true, force: true });
  });

  it.concurrent('keeps a key across a restart, speaks through the relay, adds a music loop, and exports both', async ({ expect }) => {
    const profile = fs.mkdtempSync(path.join(work, 'profile-'));
    const laps = caseLaps(`speech in ${ENGINE}`);

    // First run: the relay address, the master password and the key.
    const first = await openOnProfile(profile);
    try {
      await installPageHelpers(first.page);
      await first.page.goto(`${server.url}/#/editor`);
      await waitForEditor(first.page);
      // The development server optimises the modules met first and reloads once: let it settle.
      await first.page.evaluate(async () => {
        const load = (window as unknown as PageWindow).__import;
        await Promise.allSettled(['/src/engines/export/export-engine.ts', '/src/engines/sound-library/sound-library-engine.ts', '/src/engines/audio/realtime-audio-graph.ts'].map((p) => load(p)));
      });
      laps.lap('start');
      await first.page.reload();
      await waitForEditor(first.page);
      await waitForSplashGone(first.page);
      laps.lap('reload');
      await openSettings(first.page, 'General');
      await type(first.page, 'Relay address', relay.base);
      await click(first.page, 'API Keys', '[role="tab"]');
      laps.lap('settings');
      await setUpVaultAndKey(first.page);
      laps.lap('vault');
      expect(first.page.logs.join('\n')).not.toContain(KEY);
    } finally {
      await first.close();
    }

    laps.lap('close');
    // Second run on the same profile.
    const second = await openOnProfile(profile);
    const { page } = second;
    try {
      await installPageHelpers(page);
      await page.goto(`${server.url}/#/editor`);
      await waitForEditor(page);
      // The built-in sound library synthesises its whole catalogue before the sound panel lists any of
      // it (minutes on a loaded machine): started now, as the editor's own engine, it makes the catalogue
      // while the vault is unlocked and the speech made; the panel then waits on the same run.
      await page.evaluate(async () => {
        const { useEngineStore } = (await (window as unknown as PageWindow).__import('/src/state/engine-store.ts')) as typeof import('@/state/engine-store');
        void useEngineStore.getState().getSoundLibraryEngine();
      });
      await waitForSplashGone(page);
      laps.lap('restart');
      const secure = await page.evaluate(() => ({ secure: window.isSecureContext, subtle: typeof crypto.subtle?.deriveKey }));
      expect(secure).toEqual({ secure: true, subtle: 'function' });
      await page.evaluate(async () => {
        const w = window as unknown as PageWindow & { __stores: Stores };
        w.__stores = { project: ((await w.__import('/src/state/project-store.ts')) as { useProjectStore: Stores['project'] }).useProjectStore };
        w.__stores.project.getState().createNewProject('Speech');
      });
      await openSettings(page, 'API Keys');
      await unlock(page);
      await closeDialog(page);
      await page.waitForFunction(() => document.querySelector('[data-testid="settings-dialog"]') === null);
      laps.lap('unlock');

      // Speech from the relay, onto the timeline.
      await clickTestId(page, 'assets-tab-ai');
      await clickTestId(page, 'ai-tool-tts');
      await page.waitForFunction(() => document.querySelector('[data-testid="tts-provider-elevenlabs"]')?.getAttribute('aria-pressed') === 'true').catch(async (error: unknown) => {
        const stored = await page.evaluate(() => [localStorage.getItem('vexmoor-settings'), localStorage.getItem('vexmoor-service-settings'), document.querySelector('[data-testid="tts-provider-elevenlabs"]')?.getAttribute('title')]);
        throw new Error(`ElevenLabs is not the provider: ${JSON.stringify(stored)}: ${String(error)}`);
      });
      await click(page, 'Browse & search voices');
      await clickTestId(page, 'voice-mock-voice');
      await type(page, 'Enter the text you want to convert to speech...', 'Hello from the relay.');
      await clickTestId(page, 'tts-generate');
      await page.waitForFunction(() => document.querySelector('[data-testid="tts-audio-card"]') !== null, undefined, { timeout: 60_000 });
      const speechRequest = relay.requests.find((r) => r.method === 'POST');
      expect(speechRequest?.headers['x-proxy-api-key']).toBe(KEY);
      expect(JSON.parse(speechRequest!.body.toString())).toMatchObject({ text: 'Hello from the relay.', model_id: 'eleven_v3' });
      laps.lap('speech');
      await clickTestId(page, 'tts-add-to-timeline');
      const clips = () =>
        page.evaluate(() =>
          (window as unknown as { __stores: Stores }).__stores.project
            .getState()
            .project.timeline.tracks.flatMap((track) => track.clips.map((clip) => ({ type: track.type, start: clip.startTime, duration: clip.duration, mediaId: clip.mediaId }))),
        );
      await expect.poll(clips, { timeout: 60_000 }).toHaveLength(1);
      const names = () => page.evaluate(() => (window as unknown as { __stores: Stores }).__stores.project.getState().project.mediaLibrary.items.map((item) => item.name));
      expect((await names())[0]).toMatch(/^Mock Voice_\d+\.wav$/);

      laps.lap('on timeline');
      // The shortest built-in music loop, from the sound panel.
      await click(page, 'Back to AI Tools');
      await clickTestId(page, 'ai-tool-music');
      const loop = await page.evaluate(async () => {
        const { useEngineStore } = (await (window as unknown as PageWindow).__import('/src/state/engine-store.ts')) as typeof import('@/state/engine-store');
        const library = await useEngineStore.getState().getSoundLibraryEngine();
        await library.ensureInitialized();
        const [shortest] = library.getMusic().sort((a, b) => a.duration - b.duration);
        return { id: shortest!.id, name: shortest!.name, duration: shortest!.duration };
      });
      laps.lap('library');
      await clickTestId(page, `sound-add-${loop.id}`);
      await expect.poll(clips, { timeout: 60_000 }).toHaveLength(2);
      const [speech, music] = (await clips()) as { type: string; start: number; duration: number }[];
      expect(speech!.type).toBe('audio');
      expect(music).toMatchObject({ type: 'audio', start: expect.closeTo(speech!.start + speech!.duration, 2) });

      laps.lap('loop added');
      // The loop plays in the preview: played from the start, the preview's master output carries
      // sound once the playhead is inside the loop.
      const heard = await page.evaluate(
        async ({ from, to }) => {
          const w = window as unknown as PageWindow;
          const { getRealtimeAudioGraph } = (await w.__import('/src/engines/audio/realtime-audio-graph.ts')) as typeof import('@/engines/audio/realtime-audio-graph');
          const { useTimelineViewStore } = (await w.__import('/src/state/timeline-view-store.ts')) as typeof import('@/state/timeline-view-store');
          const graph = getRealtimeAudioGraph();
          const analyser = graph.getAudioContext().createAnalyser();
          analyser.fftSize = 2048;
          graph.getMasterGain().connect(analyser);
          const view = useTimelineViewStore;
          view.getState().seekTo(0);
          (document.activeElement as HTMLElement | null)?.blur?.();
          window.dispatchEvent(new KeyboardEvent('keydown', { key: ' ', code: 'Space', bubbles: true, cancelable: true }));
          const samples = new Float32Array(analyser.fftSize);
          let peak = 0;
          let inside = 0;
          let furthest = 0;
          // Waits on the playhead itself; the bound only ends a run that stopped moving.
          const until = performance.now() + 120_000;
          while (performance.now() < until && view.getState().playbackState === 'playing') {
            await new Promise((resolve) => setTimeout(resolve, 40));
            const position = view.getState().playheadPosition;
            furthest = Math.max(furthest, position);
            if (position < from) continue;
            if (position > to) break;
            analyser.getFloatTimeDomainData(samples);
            inside++;
            for (const v of samples) peak = Math.max(peak, Math.abs(v));
            if (peak > 0.01 && inside >= 3) break;
          }
          view.getState().pause();
          graph.getMasterGain().disconnect(analyser);
          return { peak, inside, furthest, state: graph.getAudioContext().state };
        },
        { from: music!.start + 0.15, to: music!.start + music!.duration - 0.05 },
      );
      expect(heard.inside, JSON.stringify(heard)).toBeGreaterThan(0);
      expect(heard.peak, JSON.stringify(heard)).toBeGreaterThan(0.01);

      laps.lap('played');
      // The export, read back with ffmpeg.
      const exported = await page.evaluate(async () => {
        const w = window as unknown as PageWindow & { __stores: Stores };
        const { useEngineStore } = (await w.__import('/src/state/engine-store.ts')) as typeof import('@/state/engine-store');
        const engine = useEngineStore.getState().getExportEngine();
        if (!engine) throw new Error('no export engine');
        if (!engine.isInitialized()) await engine.initialize();
        const avc = await VideoEncoder.isConfigSupported({ codec: 'avc1.42001f', width: 320, height: 180 }).then((r) => r.supported === true, () => false);
        const settings = avc ? { format: 'mp4' as const, codec: 'h264' as const } : { format: 'webm' as const, codec: 'vp9' as const };
        const chunks: { at: number; bytes: Uint8Array }[] = [];
        let position = 0;
        const destination = {
          seek: async (at: number) => {
            position = at;
          },
          write: async (data: ArrayBuffer | ArrayBufferView) => {
            const bytes = data instanceof ArrayBuffer ? new Uint8Array(data.slice(0)) : new Uint8Array(data.buffer.slice(data.byteOffset, data.byteOffset + data.byteLength));
            chunks.push({ at: position, bytes });
            position += bytes.byteLength;
          },
          close: async () => undefined,
          abort: async () => undefined,
        };
        type Run = AsyncGenerator<unknown, { success: boolean; blob?: Blob; error?: { message?: string } }>;
        const exporter = engine as unknown as { exportVideo(p: unknown, s: unknown, d: unknown): Run };
        const run = exporter.exportVideo(w.__stores.project.getState().project, { ...settings, width: 320, height: 180, frameRate: 30 }, destination);
        let step = await run.next();
        while (!step.done) step = await run.next();
        if (!step.value.success) throw new Error(`export failed: ${step.value.error?.message ?? 'unknown'}`);
        let bytes: Uint8Array;
        if (step.value.blob) bytes = new Uint8Array(await step.value.blob.arrayBuffer());
        else {
          bytes = new Uint8Array(chunks.reduce((end, c) => Math.max(end, c.at + c.bytes.byteLength), 0));
          for (const c of chunks) bytes.set(c.bytes, c.at);
        }
        let text = '';
        for (let i = 0; i < bytes.length; i += 0x8000) text += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
        return { base64: btoa(text), extension: settings.format };
      });
      laps.lap('export');
      const file = path.join(work, `speech.${exported.extension}`);
      fs.writeFileSync(file, Buffer.from(exported.base64, 'base64'));
      const pcm = execFileSync('/usr/bin/ffmpeg', ['-v', 'error', '-i', file, '-vn', '-ac', '1', '-ar', String(RATE), '-f', 'f32le', '-'], { maxBuffer: 1 << 28 });
      const audio = new Float32Array(pcm.buffer, pcm.byteOffset, Math.floor(pcm.byteLength / 4));
      const span = (from: number, to: number) => audio.subarray(Math.round(from * RATE), Math.round(to * RATE));
      const spoken = span(speech!.start + 0.2, speech!.start + TONE_SECONDS - 0.2);
      const tone = goertzel(spoken, TONE_HZ, RATE);
      const off = Math.max(goertzel(spoken, 440, RATE), goertzel(spoken, 880, RATE), goertzel(spoken, 1000, RATE));
      expect(tone, 'the relay\'s 660 Hz tone in the speech').toBeGreaterThan(100 * off);
      expect(rms(spoken)).toBeGreaterThan(0.1);
      const looped = span(music!.start + 0.1, music!.start + Math.min(loop.duration, 3) - 0.1);
      expect(rms(looped), 'the music loop in the export').toBeGreaterThan(0.01);
      laps.lap('checked');
    } finally {
      await second.close();
      laps.done();
    }
  }, 900_000);

  // The shell's own scheme serves the embedded front end: Web Crypto and the vault work there.
  it.skipIf(ENGINE !== 'shell').concurrent('keeps the vault on the shell\'s own scheme across a restart', async ({ expect }) => {
    const profile = fs.mkdtempSync(path.join(work, 'scheme-profile-'));
    const first = await openOnProfile(profile);
    try {
      await first.page.goto(`${SHELL_ORIGIN}/#/editor`);
      await waitForEditor(first.page);
      expect(await first.page.evaluate(() => window.isSecureContext && typeof crypto.subtle?.deriveKey === 'function')).toBe(true);
      await waitForSplashGone(first.page);
      await openSettings(first.page, 'API Keys');
      await setUpVaultAndKey(first.page);
    } finally {
      await first.close();
    }
    const second = await openOnProfile(profile);
    try {
      await second.page.goto(`${SHELL_ORIGIN}/#/editor`);
      await waitForEditor(second.page);
      await waitForSplashGone(second.page);
      await openSettings(second.page, 'API Keys');
      await unlock(second.page);
    } finally {
      await second.close();
    }
  }, 600_000);
});
