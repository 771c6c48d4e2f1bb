// Screen recording in the running editor. Chromium runs with fake capture devices that grant every
// request: 10 s recorded, 5 s paused and 3 s more read about 13 s; cancelling ends every track; a
// share ended from outside still delivers its recording, which joins the library with a thumbnail;
// a start that fails leaves no share, microphone or camera live. Where the web view lacks what
// recording needs (feature-tested), the dialog names what is missing and offers no start; where it
// has no screen to share (the shell under Xvfb) those cases skip. The web view's own recorder is
// also run on a painted canvas standing in for the share (both engines): a share ended from the
// platform's control comes in whole, named and typed as the recorder wrote it (WebM in Chromium,
// MP4 in the shell) and read back with ffprobe; a recorder that writes no video (measured in the
// shell on Debian 12: WebKitGTK's video branch needs GStreamer's "autovideoflip", which 1.22 lacks)
// gives "Recording failed" and adds nothing.
import { execFileSync } from 'node:child_process';
import { mkdtempSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { beforeAll, describe, expect, it } from 'vitest';
import { loadPageStores, openApp, useBrowserAndServer, waitForEditor, waitForSplashGone, type AppPage } from './harness';
import { elementReady, testIdReady, untilReady } from './page-ready';

type Stores = {
  project: typeof import('@/state/project-store').useProjectStore;
  recording: typeof import('@/state/recording-store').useRecordingStore;
  recorderModule: typeof import('@/engines/recording/screen-recorder');
  notices: typeof import('@/ui/toast/notification-store').useNotificationStore;
};
/** What the recorder reported, each with the page's wall time (Date.now) when it did. */
type Heard = { start: number | null; pause: { at: number; duration: number } | null; resume: number | null; durations: [number, number][] };
type PageWindow = Window & { __stores: Stores; __heard: Heard };
const STORES = {
  project: ['/src/state/project-store.ts', 'useProjectStore'],
  recording: ['/src/state/recording-store.ts', 'useRecordingStore'],
  recorderModule: ['/src/engines/recording/screen-recorder.ts'],
  notices: ['/src/ui/toast/notification-store.ts', 'useNotificationStore'],
} as const;

/**
 * Stands in for the platform's share: a painted canvas with a tone, recorded by the web view's own
 * MediaRecorder. Returns whether that recorder writes any video data from such a stream in 1.5 s of
 * recording (the shell's GStreamer may lack an element its video branch needs).
 */
const installCanvasShare = (page: AppPage) =>
  page.evaluate(async () => {
    const share = () => {
      const canvas = document.createElement('canvas');
      canvas.width = 320;
      canvas.height = 240;
      const paint = canvas.getContext('2d')!;
      let frame = 0;
      const timer = setInterval(() => {
        paint.fillStyle = `hsl(${(frame++ * 9) % 360} 80% 50%)`;
        paint.fillRect(0, 0, 320, 240);
      }, 33);
      const video = canvas.captureStream(30);
      const audio = new AudioContext();
      const tone = audio.createOscillator();
      const sink = audio.createMediaStreamDestination();
      tone.connect(sink);
      tone.start();
      const stream = new MediaStream([...video.getVideoTracks(), ...sink.stream.getAudioTracks()]);
      stream.getVideoTracks()[0]!.addEventListener('ended', () => {
        clearInterval(timer);
        void audio.close();
      });
      return stream;
    };
    const devices = navigator.mediaDevices as MediaDevices & { __real?: MediaDevices['getDisplayMedia'] };
    devices.__real ??= devices.getDisplayMedia;
    devices.getDisplayMedia = async () => share();
    const { recorderModule } = (window as unknown as PageWindow).__stores;
    const probe = share();
    const recorder = new MediaRecorder(probe, { mimeType: recorderModule.getBestMimeType() });
    let bytes = 0;
    recorder.ondataavailable = (event) => (bytes += event.data.size);
    const stopped = new Promise((resolve) => recorder.addEventListener('stop', resolve, { once: true }));
    recorder.start(500);
    await new Promise((resolve) => setTimeout(resolve, 1500));
    recorder.stop();
    await stopped;
    probe.getTracks().forEach((track) => track.stop());
    probe.getVideoTracks()[0]!.dispatchEvent(new Event('ended'));
    return bytes > 0;
  });

const openRecorder = async (page: AppPage) => {
  await elementReady(page, '[aria-label="Menu"]');
  await page.evaluate(() => {
    document.querySelector<HTMLElement>('[aria-label="Menu"]')!.click();
  });
  await untilReady(page, 'drew the menu\'s "Screen recorder" item', () => [...document.querySelectorAll('[role="menu"] button')].some((b) => b.textContent === 'Screen recorder'));
  await page.evaluate(() => [...document.querySelectorAll<HTMLElement>('[role="menu"] button')].find((b) => b.textContent === 'Screen recorder')!.click());
  await testIdReady(page, 'screen-recording-dialog');
};
const clickButton = (page: AppPage, label: string) =>
  page.evaluate((text) => {
    const hit = [...document.querySelectorAll<HTMLElement>('button')].find((b) => b.textContent?.trim() === text || b.getAttribute('aria-label') === text);
    if (!hit) throw new Error(`no button "${text}"`);
    hit.click();
  }, label);
/**
 * Starts a recording from the open dialog. Where the engine has the interfaces but no screen to
 * share (the shell under Xvfb), the request fails and the dialog must say it is the screen capture
 * that is unavailable: then the test skips with that reason.
 */
async function startFromDialog(page: AppPage, skip: (reason: string) => never): Promise<void> {
  await clickButton(page, 'Start Recording');
  await page.waitForFunction(() => document.querySelector('[data-testid="recording-controls"], [data-testid="recording-error"]') !== null, undefined, { timeout: 60_000 });
  const error = await page.evaluate(() => document.querySelector('[data-testid="recording-error"]')?.textContent ?? null);
  if (error === null) return;
  expect(error).toContain('Screen capture is unavailable in this window');
  const held = await page.evaluate(() => (window as unknown as PageWindow).__stores.recording.getState().screenStream);
  expect(held).toBeNull();
  await clickButton(page, 'Cancel');
  skip(`this web view offers no screen to capture: ${error}`);
}
/** Clicks a button and returns the page's wall time just before and just after the click's handlers ran. */
const clickTimed = (page: AppPage, label: string) =>
  page.evaluate((text) => {
    const hit = [...document.querySelectorAll<HTMLElement>('button')].find((b) => b.textContent?.trim() === text || b.getAttribute('aria-label') === text);
    if (!hit) throw new Error(`no button "${text}"`);
    const before = Date.now();
    hit.click();
    return [before, Date.now()] as const;
  }, label);
const status = (page: AppPage) => page.evaluate(() => (window as unknown as PageWindow).__stores.recording.getState().status);

describe('screen recording', () => {
  const run = useBrowserAndServer({ chromiumArgs: ['--use-fake-device-for-media-stream', '--use-fake-ui-for-media-stream', '--auto-accept-this-tab-capture'] });
  let page: AppPage;
  let missing: string[] = [];

  beforeAll(async () => {
    page = await run.browser.newPage();
    await page.playwright?.setViewportSize({ width: 1400, height: 900 });
    await page.addInitScript('window.__import = (p) => import(p);');
    await openApp(page, run.server, '#/editor');
    await waitForEditor(page);
    await waitForSplashGone(page);
    await loadPageStores(page, STORES);
    missing = await page.evaluate(() => (window as unknown as PageWindow).__stores.recorderModule.getCaptureSupport().missing);
  });

  it('names what this web view lacks when it cannot record', async (context) => {
    if (missing.length === 0) context.skip('this web view offers everything a screen recording needs');
    await openRecorder(page);
    const box = await page.evaluate(() => document.querySelector('[data-testid="recording-unsupported"]')?.textContent ?? '');
    expect(box).toContain('Screen recording not supported');
    for (const name of missing) expect(box).toContain(name);
    const startDisabled = await page.evaluate(() => [...document.querySelectorAll<HTMLButtonElement>('button')].find((b) => b.textContent?.includes('Start Recording'))!.disabled);
    expect(startDisabled).toBe(true);
    await clickButton(page, 'Cancel');
    await page.waitForFunction(() => document.querySelector('[data-testid="screen-recording-dialog"]') === null);
  });

  it('records 10 s, pauses 5 s and records 3 s more as about 13 s, then imports a share ended from outside', async (context) => {
    if (missing.length > 0) context.skip(`this web view cannot record: it offers no ${missing.join(', no ')}`);
    await openRecorder(page);
    await clickButton(page, 'Microphone');
    // The recorder's own reports, stamped with the page's wall time as they come: what the recording
    // counts is checked against them, not against how soon the page got round to a click.
    const startClicked = await page.evaluate(() => {
      const w = window as unknown as PageWindow;
      const recorder = w.__stores.recorderModule.screenRecorder;
      const heard: Heard = { start: null, pause: null, resume: null, durations: [] };
      w.__heard = heard;
      recorder.on('start', () => (heard.start = Date.now()));
      recorder.on('pause', () => (heard.pause = { at: Date.now(), duration: recorder.elapsed() }));
      recorder.on('resume', () => (heard.resume = Date.now()));
      recorder.on('duration', (duration) => void heard.durations.push([Date.now(), duration]));
      return Date.now();
    });
    await startFromDialog(page, (reason) => context.skip(reason));
    await page.waitForFunction(() => (window as unknown as PageWindow).__stores.recording.getState().duration >= 10_000, undefined, { timeout: 60_000 });
    const [pauseBefore, pauseAfter] = await clickTimed(page, 'Pause recording');
    await page.waitForFunction((until) => Date.now() >= until, pauseAfter + 5_000, { timeout: 30_000 });
    const [resumeBefore, resumeAfter] = await clickTimed(page, 'Resume recording');
    const heard = await page.evaluate(() => (window as unknown as PageWindow).__heard);
    const report = JSON.stringify({ startClicked, pauseBefore, pauseAfter, resumeBefore, resumeAfter, ...heard, durations: heard.durations.length });
    // The clicks reached the recorder at once, and it had recorded 10 s before the pause.
    expect(heard.start, report).not.toBeNull();
    expect(heard.pause?.at, report).toBeGreaterThanOrEqual(pauseBefore);
    expect(heard.pause?.at, report).toBeLessThanOrEqual(pauseAfter);
    expect(heard.resume, report).toBeGreaterThanOrEqual(resumeBefore);
    expect(heard.resume, report).toBeLessThanOrEqual(resumeAfter);
    expect(heard.pause!.duration, report).toBeGreaterThanOrEqual(10_000);
    // Standing still during the pause: every duration reported then is the one at the pause.
    const duringPause = heard.durations.filter(([at]) => at > pauseAfter && at < resumeBefore).map(([, duration]) => duration);
    expect(duringPause.length, report).toBeGreaterThan(0);
    expect(new Set(duringPause), report).toEqual(new Set([heard.pause!.duration]));
    await page.waitForFunction((target) => (window as unknown as PageWindow).__stores.recording.getState().duration >= target, heard.pause!.duration + 3_000, { timeout: 60_000 });
    // About 13 s: the recording counts the wall time since it started less the pause, bounded by the
    // stamps that bracket its start (the Start click, the start report), its pause and its resume.
    const [readAt, total] = await page.evaluate(() => {
      const now = Date.now();
      return [now, (window as unknown as PageWindow).__stores.recorderModule.screenRecorder.elapsed(now)] as const;
    });
    expect(total).toBeGreaterThanOrEqual(13_000);
    expect(total, report).toBeLessThanOrEqual(readAt - startClicked - (resumeBefore - pauseAfter));
    expect(total, report).toBeGreaterThanOrEqual(readAt - heard.start! - (resumeAfter - pauseBefore));

    // The user ends the share through the platform's control: the track stops and says it ended.
    const tracks = await page.evaluate(() => {
      const { recording } = (window as unknown as PageWindow).__stores;
      const screen = recording.getState().screenStream!;
      const video = screen.getVideoTracks()[0]!;
      video.stop();
      video.dispatchEvent(new Event('ended'));
      return screen.getTracks().length;
    });
    expect(tracks).toBeGreaterThan(0);
    await page.waitForFunction(
      () => (window as unknown as PageWindow).__stores.project.getState().project.mediaLibrary.items.some((m) => m.name.startsWith('Screen_') && m.thumbnailUrl),
      undefined,
      { timeout: 60_000 },
    );
    const imported = await page.evaluate(() => {
      const item = (window as unknown as PageWindow).__stores.project.getState().project.mediaLibrary.items.find((m) => m.name.startsWith('Screen_'))!;
      return { type: item.type, duration: item.metadata.duration, dialog: document.querySelector('[data-testid="screen-recording-dialog"]') !== null };
    });
    expect(imported.type).toBe('video');
    expect(imported.dialog).toBe(false);
    expect(await status(page)).toBe('idle');
  });

  it('cancelling ends the screen, microphone and camera tracks', async (context) => {
    if (missing.length > 0) context.skip(`this web view cannot record: it offers no ${missing.join(', no ')}`);
    await openRecorder(page);
    await page.evaluate(() => {
      const { recording } = (window as unknown as PageWindow).__stores;
      recording.getState().setAudioOption('microphone', true);
      recording.getState().setWebcamOption('enabled', true);
    });
    await startFromDialog(page, (reason) => context.skip(reason));
    const ended = await page.evaluate(async () => {
      const { recording, recorderModule } = (window as unknown as PageWindow).__stores;
      const held = recorderModule.screenRecorder as unknown as Record<string, MediaStream | null>;
      const streams = [held.screenStream, held.micStream, held.webcamStream].filter((s): s is MediaStream => s !== null);
      const kinds = streams.flatMap((s) => s.getTracks().map((t) => t.kind));
      [...document.querySelectorAll<HTMLElement>('button')].find((b) => b.getAttribute('aria-label') === 'Cancel recording')!.click();
      await new Promise((r) => setTimeout(r, 0));
      return { kinds, states: streams.flatMap((s) => s.getTracks().map((t) => t.readyState)), status: recording.getState().status };
    });
    expect(ended.kinds.filter((k) => k === 'video')).toHaveLength(2);
    expect(ended.kinds).toContain('audio');
    expect(ended.states.every((s) => s === 'ended')).toBe(true);
    expect(ended.status).toBe('idle');
  });

  it('a start that fails releases the share, microphone and camera; Start again and Cancel leave no track live', async (context) => {
    if (missing.length > 0) context.skip(`this web view cannot record: it offers no ${missing.join(', no ')}`);
    // Every stream the platform grants is kept for the test, and the first recorder cannot be made.
    await page.evaluate(() => {
      const w = window as unknown as PageWindow & { __granted: MediaStream[]; __restoreCapture: () => void };
      const devices = navigator.mediaDevices;
      const display = devices.getDisplayMedia.bind(devices);
      const user = devices.getUserMedia.bind(devices);
      w.__granted = [];
      devices.getDisplayMedia = async (constraints) => {
        const stream = await display(constraints);
        w.__granted.push(stream);
        return stream;
      };
      devices.getUserMedia = async (constraints) => {
        const stream = await user(constraints);
        w.__granted.push(stream);
        return stream;
      };
      const Real = window.MediaRecorder;
      let refuse = true;
      window.MediaRecorder = class extends Real {
        constructor(stream: MediaStream, options?: MediaRecorderOptions) {
          if (refuse) {
            refuse = false;
            throw new DOMException('This recorder cannot be made', 'NotSupportedError');
          }
          super(stream, options);
        }
      };
      w.__restoreCapture = () => {
        window.MediaRecorder = Real;
        devices.getDisplayMedia = display;
        devices.getUserMedia = user;
      };
      const { recording } = w.__stores;
      recording.getState().setAudioOption('microphone', true);
      recording.getState().setWebcamOption('enabled', true);
    });
    const states = () =>
      page.evaluate(() => (window as unknown as { __granted: MediaStream[] }).__granted.flatMap((stream) => stream.getTracks().map((track) => `${track.kind}:${track.readyState}`)));
    try {
      await openRecorder(page);
      await clickButton(page, 'Start Recording');
      await testIdReady(page, 'recording-error');
      const error = await page.evaluate(() => document.querySelector('[data-testid="recording-error"]')!.textContent ?? '');
      if (error.includes('Screen capture is unavailable in this window')) {
        await clickButton(page, 'Cancel');
        context.skip(`this web view offers no screen to capture: ${error}`);
      }
      expect(error).toContain('This recorder cannot be made');
      const afterFailure = await states();
      expect(afterFailure.filter((s) => s.startsWith('video'))).toHaveLength(2);
      expect(afterFailure.every((s) => s.endsWith(':ended')), afterFailure.join(', ')).toBe(true);
      // Start again from a dialog opened afresh, then Cancel.
      await clickButton(page, 'Cancel');
      await page.waitForFunction(() => document.querySelector('[data-testid="screen-recording-dialog"]') === null);
      await openRecorder(page);
      await startFromDialog(page, (reason) => context.skip(reason));
      await clickButton(page, 'Cancel recording');
      const afterCancel = await states();
      expect(afterCancel.length).toBe(afterFailure.length * 2);
      expect(afterCancel.every((s) => s.endsWith(':ended')), afterCancel.join(', ')).toBe(true);
      expect(await status(page)).toBe('idle');
    } finally {
      await page.evaluate(() => (window as unknown as { __restoreCapture: () => void }).__restoreCapture());
    }
  });

  it('a share ended from the platform\'s control imports all that was recorded, named and typed as the recorder wrote it', async () => {
    const writesVideo = await installCanvasShare(page);
    const before = await page.evaluate(() => (window as unknown as PageWindow).__stores.project.getState().project.mediaLibrary.items.map((m) => m.id));
    await page.evaluate(() => {
      const { notices, recording } = (window as unknown as PageWindow).__stores;
      notices.getState().clearAll();
      // The screen alone: earlier cases may have left the microphone and the camera chosen.
      recording.getState().setAudioOption('microphone', false);
      recording.getState().setWebcamOption('enabled', false);
    });
    await openRecorder(page);
    await clickButton(page, 'Start Recording');
    await testIdReady(page, 'recording-controls');
    await page.waitForFunction(() => (window as unknown as PageWindow).__stores.recording.getState().duration >= 3_000, undefined, { timeout: 60_000 });
    // The user ends the share through the platform's control: the track stops and says it ended.
    const elapsed = await page.evaluate(() => {
      const { recording, recorderModule } = (window as unknown as PageWindow).__stores;
      const video = recording.getState().screenStream!.getVideoTracks()[0]!;
      const at = recorderModule.screenRecorder.elapsed();
      video.stop();
      video.dispatchEvent(new Event('ended'));
      return at / 1000;
    });
    const mimeType = await page.evaluate(() => (window as unknown as PageWindow).__stores.recorderModule.getBestMimeType());
    if (!writesVideo) {
      // A web view whose recorder writes no video: the user is told, and nothing joins the library.
      await page.waitForFunction(() => (window as unknown as PageWindow).__stores.notices.getState().notifications.length > 0, undefined, { timeout: 60_000 });
      const told = await page.evaluate(() => ({
        notices: (window as unknown as PageWindow).__stores.notices.getState().notifications.map((n) => [n.type, n.title, n.message]),
        items: (window as unknown as PageWindow).__stores.project.getState().project.mediaLibrary.items.length,
      }));
      expect(told.notices).toEqual([['error', 'Recording failed', 'No video data was captured. Please try again.']]);
      expect(told.items).toBe(before.length);
      return;
    }
    await page.waitForFunction(
      (known) => {
        const { project, notices } = (window as unknown as PageWindow).__stores;
        return notices.getState().notifications.length > 0 && project.getState().project.mediaLibrary.items.some((m) => !known.includes(m.id) && m.thumbnailUrl && m.metadata.duration > 0);
      },
      before,
      { timeout: 60_000 },
    );
    const item = await page.evaluate(async (known) => {
      const { project, notices } = (window as unknown as PageWindow).__stores;
      const found = project.getState().project.mediaLibrary.items.find((m) => !known.includes(m.id))!;
      const bytes = new Uint8Array(await found.blob!.arrayBuffer());
      let text = '';
      for (let at = 0; at < bytes.length; at += 0x8000) text += String.fromCharCode(...bytes.subarray(at, at + 0x8000));
      return { name: found.name, type: found.blob!.type, duration: found.metadata.duration, data: btoa(text), notices: notices.getState().notifications.map((n) => [n.type, n.title, n.message]) };
    }, before);
    const mp4 = mimeType === 'video/mp4';
    expect(item.name).toMatch(mp4 ? /^Screen_\d{8}T\d{6}\.mp4$/ : /^Screen_\d{8}T\d{6}\.webm$/);
    expect(item.type.split(';')[0]).toBe(mp4 ? 'video/mp4' : 'video/webm');
    expect(item.notices).toEqual([['success', '1 recording imported!', 'Screen recording added to assets.']]);
    const file = path.join(mkdtempSync(path.join(tmpdir(), 'vexmoor-recording-')), item.name);
    writeFileSync(file, Buffer.from(item.data, 'base64'));
    const probed = JSON.parse(execFileSync('ffprobe', ['-v', 'error', '-show_entries', 'format=format_name', '-of', 'json', file], { encoding: 'utf8' })) as { format: { format_name: string } };
    expect(probed.format.format_name).toBe(mp4 ? 'mov,mp4,m4a,3gp,3g2,mj2' : 'matroska,webm');
    // The last second delivered after the share ended is in the file: it is as long as the recording ran.
    expect(Math.abs(item.duration - elapsed), JSON.stringify({ duration: item.duration, elapsed })).toBeLessThanOrEqual(0.1);
  });
});
